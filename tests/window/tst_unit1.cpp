// The main window's handlers, driven through their seams: a clock the test sets, a launcher and a
// player that record, modal boxes answered by a watcher.
#include "BoxAnswers.h"
#include "platform/Ansi.h"
#include "reminder/Profile.h"
#include "window/MaskEdit.h"
#include "window/Panel.h"
#include "window/Unit1.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vigla;

namespace {

// Drives the main window through replaceable services and checks what it shows, stores, starts and
// plays. One World per test holds the time the window reads and the log that the recording
// launcher, player and notifier write to. init() prepares a fresh current directory, application
// and World, then makeForm() builds a window on them, and the test sets the fields, confirms,
// moves the clock and ticks. Most tests stop the window's own timer and call its handler, so that
// a tick comes exactly when wanted. Reports, painting and the end of the input hold come through
// the event loop, which is why those checks poll.
struct World
{
    // What the window's clock returns. It stands still until a test sets it again, however long
    // the test really takes.
    DateValue now = 0;
    QStringList events; // what the launcher and the player were asked, in order
    // Makes the player's play() and check() report a missing sound. It can be switched in the
    // middle of a test, as when a file disappears between Ok and the firing.
    bool failOpen = false;
    int closes = 0; // the player's close() calls, not among the events
    QStringList checks; // the files the player was asked to check, not among the events
    bool playing = false; // from the player's play() to its close()
    QStringList notices; // what the desktop's notifications were asked
    // Has to be set before a program is started, because the launcher asks it whether the window
    // is folded.
    TApplication* app = nullptr;
    void set(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
    {
        // A date value and a time of day add up to one moment, so the parts can be encoded apart.
        now = encodeDate(y, mo, d) + encodeTime(h, mi, s);
    }
};

// Notes each command line instead of running it. A start made while the application is still
// folded gets a mark, so a test that expects the plain text also proves that the window was
// restored first.
class RecordingLauncher : public Launcher
{
public:
    explicit RecordingLauncher(World& w)
        : w_(w)
    {
    }
    void start(const QString& commandLine) override
    {
        w_.events << QStringLiteral("start %1%2").arg(commandLine, w_.app->isMinimized() ? " (folded)" : "");
    }

private:
    World& w_;
};

// Stands in for the sound device. It keeps the order of opening and playing in the log, and
// reports failures later as the window must expect them.
class RecordingPlayer : public AudioPlayer
{
public:
    explicit RecordingPlayer(World& w)
        : w_(w)
    {
    }
    void setFileName(const QString& f) override { file_ = f; }
    QString fileName() const override { return file_; }
    // As the real player: the failure comes later, from the event loop.
    void play() override
    {
        // Logged before the outcome is known: a failed sound leaves "open" without "play" behind
        // it.
        w_.events << "open " + file_;
        if (!w_.failOpen) {
            w_.events << QStringLiteral("play");
            w_.playing = true;
            return;
        }
        // The failure must not reach the window inside its own call to play(), so it is only
        // queued here.
        reportLater();
    }
    void close() override
    {
        // Counted apart from the events because the tests care that the sound was closed by a
        // certain moment, not how often. They compare the count before and after.
        ++w_.closes;
        w_.playing = false;
    }
    void check() override
    {
        // Kept out of the events so that a test can show that a sound was checked and yet nothing
        // was opened.
        w_.checks << file_;
        if (w_.failOpen)
            reportLater();
    }
    void setFailureReport(FailureReport report) override { report_ = std::move(report); }

private:
    void reportLater()
    {
        // The report and the file name are copied into the queued call. A later setFileName(), or
        // the end of the player, does not change what is reported.
        QTimer::singleShot(0, [report = report_, file = file_] {
            report(DeviceError(Failure::SoundMissing, { .path = file.toStdString() }));
        });
    }

    World& w_;
    QString file_;
    FailureReport report_;
};

// Logs notices and withdrawals in one list, so their order can be compared. Tests emit its signals
// themselves to play the user's click on a notice or its dismissal.
class RecordingNotifier : public Notifier
{
public:
    explicit RecordingNotifier(World& w)
        : w_(w)
    {
    }
    // Summary and body are joined with a bar, as in "Vigla | Pane", so that one comparison covers
    // both.
    void notify(const QString& summary, const QString& body) override { w_.notices << summary + " | " + body; }
    void withdraw() override { w_.notices << QStringLiteral("withdraw"); }
    using Notifier::activated;

private:
    World& w_;
};

// Returns an empty array for a file that cannot be opened, so a missing file and an empty one look
// the same to the caller.
QByteArray slurp(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Every slot gets its own directory, application and World from init(). Windows are local to the
// slots, so they are gone before cleanup() takes the application from under them.
class TestUnit1 : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    // The directory to return to: the tests' own directory cannot stay current once it is removed.
    QString oldDir_;
    std::unique_ptr<TApplication> app_;
    // The recorders hold references to this object. init() therefore assigns a new value to it in
    // place, and it must outlive every window.
    World world_;
    // Not owned: the window has the notifier, so the pointer is good only as long as that window
    // lives. makeForm() sets it anew.
    RecordingNotifier* notifier_ = nullptr; // the last window's

    // A window as the program makes it, in a fresh current directory holding `ini` (when given).
    std::unique_ptr<TForm1> makeForm(const QByteArray& ini = {}, bool show = true)
    {
        // Null and empty differ: the default argument writes no file at all, while an empty but
        // non-null array would write an empty one.
        if (!ini.isNull()) {
            QFile f(dir_->filePath("VIGLA.INI"));
            f.open(QIODevice::WriteOnly);
            f.write(ini);
        }
        // The window gets its clock, launcher, player and notifier from here, so a test touches
        // neither the real time, nor other programs, nor the sound device, nor the desktop.
        TForm1Services services;
        services.clock = [this] { return world_.now; };
        services.launcher = std::make_unique<RecordingLauncher>(world_);
        services.player = std::make_unique<RecordingPlayer>(world_);
        auto notifier = std::make_unique<RecordingNotifier>(world_);
        // The plain pointer has to be taken before the move below, which leaves the local one
        // empty.
        notifier_ = notifier.get();
        services.notifier = std::move(notifier);
        auto form = std::make_unique<TForm1>(*app_, std::move(services));
        if (show) {
            // Showing the window and running the queued events lets it fill an empty date field
            // with today's date. A test that needs the state before that passes show as false.
            form->show();
            QCoreApplication::processEvents();
        }
        return form;
    }
    QString iniPath() const { return dir_->filePath("VIGLA.INI"); }

    // Sends text the way an input method does, with an empty composition and a commit. No key
    // press goes with it, so whatever filters only key events would miss it.
    static void commit(QWidget* w, const QString& text)
    {
        QInputMethodEvent e(QString(), {});
        e.setCommitString(text);
        QCoreApplication::sendEvent(w, &e);
    }
    static void drop(QWidget* w, const QString& text)
    {
        QMimeData mime;
        mime.setText(text);
        const QPointF at = w->rect().center();
        // A drop is preceded by an enter event, as in a real drag: the widget decides there
        // whether it takes the data.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &enter);
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &dropped);
    }

private slots:
    // Qt Test runs this before every row of every slot, so no row sees the files, title or log of
    // another.
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        oldDir_ = QDir::currentPath();
        // The window keeps its settings in the current directory, so this must come before any
        // window is made.
        QDir::setCurrent(dir_->path());
        app_ = std::make_unique<TApplication>();
        app_->setTitle("Vigla");
        world_ = World {};
        // The reset above cleared the pointer, so it is set again after it, never before.
        world_.app = app_.get();
        // 5 December 1995, 9:00. The tests' default date "05/12/95" and the "951205" at the start
        // of their due keys follow from this moment.
        world_.set(1995, 12, 5, 9, 0, 0);
    }
    void cleanup()
    {
        // The directory is left first, and only then are the application and the directory let go.
        QDir::setCurrent(oldDir_);
        app_.reset();
        dir_.reset();
    }

    // One row per control: its object name, class, the named ancestor that holds it, its place and
    // its first text. Places are relative to the direct parent, so Panel3 at 299, 1 is measured
    // within Panel2.
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        const auto row = [](const char* n, const char* c, const char* p, QRect g, const char* t) {
            QTest::newRow(n) << QString(n) << QString(c) << QString(p) << g << QString::fromUtf8(t);
        };
        row("Panel2", "QFrame", "ClientArea", { 0, 157, 485, 41 }, "");
        row("Panel3", "vigla::TPanel", "Panel2", { 299, 1, 185, 39 }, "");
        row("ScrollBox1", "QScrollArea", "ClientArea", { 0, 0, 485, 157 }, "");
        row("Label1", "QLabel", "ScrollBox1", { 16, 16, 91, 16 }, "Ora di Avvio .:");
        // The empty time field reads as blanks around its separator, not as an empty text.
        row("MaskEdit1", "vigla::TMaskEdit", "ScrollBox1", { 110, 16, 51, 24 }, "  .  ");
        row("Edit1", "QLineEdit", "ScrollBox1", { 110, 45, 337, 24 }, "");
        // Not a design text: the window filled in the clock's date when makeForm() showed it.
        row("MaskEdit2", "vigla::TMaskEdit", "ScrollBox1", { 176, 16, 65, 24 }, "05/12/95");
        row("Btpiu", "QPushButton", "ScrollBox1", { 243, 16, 12, 12 }, "+");
        row("Btmeno", "QPushButton", "ScrollBox1", { 243, 28, 12, 12 }, "-");
        row("BtOk", "QPushButton", "ScrollBox1", { 266, 16, 89, 25 }, "&Ok");
        row("BtEsci", "QPushButton", "ScrollBox1", { 358, 16, 89, 25 }, "&Esci");
        row("Label2", "QLabel", "ScrollBox1", { 27, 45, 80, 16 }, "Messaggio.:");
        row("ChBxSuono", "QCheckBox", "ScrollBox1", { 36, 97, 71, 17 }, "Suono.:");
        row("Suono", "QLineEdit", "ScrollBox1", { 110, 97, 305, 24 }, "");
        // The empty text here is not compared: the field starts with the installed sound's path,
        // which depends on the installation. startUpReadsTheSettingsFile() checks its ending.
        row("ApriSuono", "QPushButton", "ScrollBox1", { 427, 97, 20, 20 }, "?");
        row("ChBxPgm", "QCheckBox", "ScrollBox1", { 10, 126, 97, 17 }, "Programma:");
        row("Programma", "QLineEdit", "ScrollBox1", { 110, 126, 305, 24 }, "");
        row("ApriPgm", "QPushButton", "ScrollBox1", { 427, 126, 20, 20 }, "?");
    }
    // Finds each control by its object name and holds it against its row. The kind of control
    // decides how its text is read; a plain frame or a panel has no text check.
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        const auto form = makeForm();
        auto* w = form->findChild<QWidget*>(name);
        QVERIFY(w);
        QCOMPARE(QString(w->metaObject()->className()), className);
        QCOMPARE(w->geometry(), geometry);
        // The scroll box holds its controls in its scrolled client.
        QWidget* holder = w->parentWidget();
        // The climb ends at the expected holder, at the window or above the last parent. Only the
        // first of these passes, unless the form itself were the one named.
        while (holder && holder->objectName() != parent && holder != form.get())
            holder = holder->parentWidget();
        QVERIFY2(holder && holder->objectName() == parent, qPrintable(name));
        // The masked field is tried first because it is a QLineEdit too, and its text() shows the
        // mask's placeholders where fieldText() gives blanks.
        if (auto* mask = qobject_cast<TMaskEdit*>(w))
            QCOMPARE(mask->fieldText(), text);
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            QCOMPARE(b->text(), text);
        else if (auto* l = qobject_cast<QLabel*>(w))
            QCOMPARE(l->text(), text);
        else if (auto* e = qobject_cast<QLineEdit*>(w); e && name != "Suono")
            QCOMPARE(e->text(), text);
        if (auto* b = qobject_cast<QPushButton*>(w))
            QVERIFY(!b->isDefault() && !b->autoDefault());
        if (auto* c = qobject_cast<QCheckBox*>(w))
            QVERIFY(!c->isChecked());
    }

    // Checks what the layout table does not cover: the window itself, the menu, the Tab order, the
    // names read out by assistive tools, the file choosers and the timer.
    void windowMenuAndTabOrder()
    {
        const auto form = makeForm();
        QCOMPARE(form->windowTitle(), QString("Vigla"));
        QCOMPARE(form->objectName(), QString("Form1"));
        // The two strips stacked: 157 for the scroll box and 41 for the panel below it make 198.
        QCOMPARE(form->centralWidget()->size(), QSize(485, 198));
        QCOMPARE(form->pos(), QPoint(131, 94));
        QVERIFY(!form->windowIcon().isNull());
        QCOMPARE(form->font().pixelSize(), 13);
        // The colon in the mask stands for the separator; the field itself shows a point, as in
        // "09.30".
        QCOMPARE(form->MaskEdit1->editMask(), QString("!90:00;1;_"));
        QCOMPARE(form->MaskEdit2->editMask(), QString("!99/99/00;1;_"));
        QCOMPARE(form->Panel3->text(), QString()); // empty until the first tick

        QCOMPARE(form->MainMenu1->actions().size(), 1);
        QCOMPARE(form->File1->title(), QString("&File"));
        const QList<QAction*> items = form->File1->actions();
        // The separator counts as an action, so two commands make three items.
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0]->text(), QString("&About"));
        QVERIFY(items[1]->isSeparator());
        QCOMPARE(items[1]->objectName(), QString("N1"));
        QCOMPARE(items[2]->text(), QString("&Esci"));

        // The order a user meets with Tab, beginning with the field the loop starts from.
        const QStringList order { "MaskEdit1", "Edit1", "MaskEdit2", "Btpiu", "Btmeno", "BtOk", "BtEsci", "ChBxSuono",
            "Suono", "ApriSuono", "ChBxPgm", "Programma", "ApriPgm" };
        QWidget* w = form->MaskEdit1;
        // Starts at 1 because the first step already leaves MaskEdit1. At i = 13 the remainder is
        // 0, so the last step must lead back to MaskEdit1 and the ring is proved closed.
        for (int i = 1; i <= order.size(); ++i) {
            w = w->nextInFocusChain();
            // The focus chain also links widgets that Tab passes over, such as labels and frames;
            // these are skipped, as are the hidden ones.
            while (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(form.get()))
                w = w->nextInFocusChain();
            QCOMPARE(w->objectName(), order[i % order.size()]);
        }

        // The two lists run in parallel: each name belongs to the field at the same index.
        const QStringList names { "Ora di Avvio", "Messaggio", "Data", "Suono", "Programma", "Orologio" };
        const QList<QWidget*> fields { form->MaskEdit1, form->Edit1, form->MaskEdit2, form->Suono, form->Programma,
            form->Panel3 };
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(fields[i]->accessibleName(), names[i]);
        // A filter is a run of label and pattern pairs split by bars, here "Suoni" with *.wav and
        // "Tutto" with *.*.
        QCOMPARE(form->OpenDialog2.filter(), QString("Suoni|*.wav|Tutto|*.*"));
        QCOMPARE(form->OpenDialog2.defaultExt(), QString("wav"));
        QCOMPARE(form->OpenDialog3.filter(), QString("Programmi|*.exe;*.bat;*.com|Tutto|*.*"));
        QCOMPARE(form->OpenDialog3.defaultExt(), QString("exe"));
        QCOMPARE(form->Timer1.interval(), 1000);
        QVERIFY(form->Timer1.isEnabled());
    }

    // File contents, and what the date, time and message fields must show after the start. Line
    // ends are LF in some rows and CR LF in others, and both have to be read.
    void startUpReadsTheSettingsFile_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("message");
        QTest::newRow("none") << QByteArray() << "05/12/95"
                              << "  .  "
                              << "";
        QTest::newRow("valid") << QByteArray("[VIGLA]\r\nData=24/12/95\r\nOra=18.45\r\nMessaggio=Chiamare\r\n")
                               << "24/12/95"
                               << "18.45"
                               << "Chiamare";
        // Impossible values are shown as they were stored, so the user can correct them; only Ok
        // judges them.
        QTest::newRow("invalidTextsComeBack")
            << QByteArray("[VIGLA]\nData=31/02/95\nOra=25.61\nMessaggio=x\n") << "31/02/95"
            << "25.61"
            << "x";
        QTest::newRow("notFittingThePattern") << QByteArray("[VIGLA]\nData=99/99/99/99\nOra=abc\n") << "99/99/99/99"
                                              << "abc"
                                              << "";
        // The file is in Windows-1252: byte E9 is é and byte 80 is the euro sign.
        QTest::newRow("ansiByte") << QByteArray("[VIGLA]\nMessaggio=Caff\xE9 \x80 5\n") << "05/12/95"
                                  << "  .  " << QString::fromUtf8("Caffé € 5");
        // Blanks and one pair of quotes around a value are not part of it; a masked field gets back
        // the blanks of its empty positions.
        QTest::newRow("blanksAroundValues")
            << QByteArray("[VIGLA]\nData = 15/03/27\t\nOra= 9.30 \nMessaggio = Chiamare Mario \n") << "15/03/27"
            << " 9.30"
            << "Chiamare Mario";
        // Just one pair of quotes is taken off, single or double. The message ""m"" loses the
        // outer pair and keeps "m" with the inner one.
        QTest::newRow("quotedValues") << QByteArray("[VIGLA]\nData=\"15/03/27\"\nOra='10.00'\nMessaggio=\"\"m\"\"\n")
                                      << "15/03/27"
                                      << "10.00"
                                      << "\"m\"";
        QTest::newRow("untouchedFieldsAsWritten")
            << QByteArray("[VIGLA]\r\nData=15/03/27\r\nOra=  .  \r\n") << "15/03/27"
            << "  .  "
            << "";
        // A date starting with a blank counts as not filled in, so today's date takes its place,
        // as it does for the zero date in the next row.
        QTest::newRow("blankLedDateGivesWay") << QByteArray("[VIGLA]\nData= 1/01/96\n") << "05/12/95"
                                              << "  .  "
                                              << "";
        QTest::newRow("zeroDateGivesWay") << QByteArray("[VIGLA]\nData=00/00/00\n") << "05/12/95"
                                          << "  .  "
                                          << "";
    }
    void startUpReadsTheSettingsFile()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QString, message);
        const auto form = makeForm(ini);
        QCOMPARE(form->MaskEdit2->fieldText(), date);
        QCOMPARE(form->MaskEdit1->fieldText(), time);
        QCOMPARE(form->Edit1->text(), message);
        // The program's path has symbolic links resolved, while the temporary directory's name may
        // contain one, so the canonical form is compared.
        QCOMPARE(QString::fromStdString(form->IniFileName()), QDir(dir_->path()).canonicalPath() + "/VIGLA.INI");
        QVERIFY(form->Suono->text().endsWith("/share/vigla/ding.wav"));
    }

    // A stored text of another writer's form, edited: its digits stay in their groups, and Ok arms
    // what the field shows, or refuses a text the field could not place.
    void aStoredTextEditedKeepsItsGroups_data()
    {
        QTest::addColumn<QByteArray>("date");
        QTest::addColumn<QByteArray>("time");
        QTest::addColumn<bool>("inDate"); // the keys go to the date field, else to the time field
        QTest::addColumn<QTestEventList>("keys");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("key"); // empty where Ok refuses
        // The key sequences build on one another: End and Backspace remove the last character, and
        // the copies then type a 5 or a 6 in its place.
        QTestEventList endBackspace;
        endBackspace.addKeyClick(Qt::Key_End);
        endBackspace.addKeyClick(Qt::Key_Backspace);
        QTestEventList five = endBackspace;
        five.addKeyClick(Qt::Key_5);
        QTestEventList six = endBackspace;
        six.addKeyClick(Qt::Key_6);
        // Removes the first character, for the row whose date has a letter before the day.
        QTestEventList homeDelete;
        homeDelete.addKeyClick(Qt::Key_Home);
        homeDelete.addKeyClick(Qt::Key_Delete);
        QTestEventList typed;
        typed.addKeyClick(Qt::Key_Home);
        typed.addKeyClicks(QStringLiteral("0930"));
        auto row = [](const char* name, const char* date, const char* time, bool inDate, const QTestEventList& keys,
                       const char* shown, const char* key) {
            QTest::newRow(name) << QByteArray(date) << QByteArray(time) << inDate << keys << QString::fromLatin1(shown)
                                << QString::fromLatin1(key);
        };
        // "1:30" is placed as " 1.30"; Backspace takes the 0 and the 5 makes it " 1.35". The
        // single-digit hour stays in its own group, and the due key pads it to "01.35".
        row("1:30", "05/12/95", "1:30", false, five, " 1.35", "951205 01.35");
        row("9:30", "05/12/95", "9:30", false, five, " 9.35", "951205 09.35");
        row("9h30", "05/12/95", "9h30", false, five, " 9.35", "951205 09.35");
        row("9.30, its blank trimmed", "05/12/95", "9.30", false, five, " 9.35", "951205 09.35");
        row("the untouched time, its blanks trimmed", "05/12/95", ".", false, typed, "09.30", "951205 09.30");
        // The one-digit day gets a blank before it, and the typed 6 changes the year: " 5/12/96"
        // gives the key 961205.
        row("5.12.95", "5.12.95", "09.30", true, six, " 5/12/96", "961205 09.30");
        row("5-12-95", "5-12-95", "09.30", true, six, " 5/12/96", "961205 09.30");
        // The literal is split after the escape because a hexadecimal escape takes in every hex
        // digit that follows; joined, the 1 would become part of it.
        row("an accented letter before the day",
            "\xe9"
            "1/02/27",
            "09.30", true, homeDelete, " 1/02/27", "270201 09.30");
        // No keys are sent: the mask shows an empty time although the file held just a point, and
        // Ok refuses it.
        row("the untouched time, trimmed, left alone", "05/12/95", ".", false, {}, "  .  ", "");
        row("9.30, trimmed, left alone", "05/12/95", "9.30", false, {}, " 9.30", "951205 09.30");
        // Without a separator the digits cannot be assigned to hours and minutes. The typed 5
        // changes nothing, and Ok refuses the text.
        row("a time that cannot be placed", "05/12/95", "930", false, five, "930", "");
        // Too long for the pattern, so the key changes nothing, yet it is a readable date and Ok
        // arms the reminder for 24 December 2024.
        row("a date that cannot be placed", "24/12/2024", "09.30", true, six, "24/12/2024", "241224 09.30");
    }
    void aStoredTextEditedKeepsItsGroups()
    {
        QFETCH(QByteArray, date);
        QFETCH(QByteArray, time);
        QFETCH(bool, inDate);
        QFETCH(QTestEventList, keys);
        QFETCH(QString, shown);
        QFETCH(QString, key);
        const auto form = makeForm("[VIGLA]\r\nData=" + date + "\r\nOra=" + time + "\r\nMessaggio=\r\n");
        // The key 951205 01.35 lies before the clock's 9:00, so a real tick after Ok would fire
        // the reminder and disarm it before it is checked.
        form->Timer1.setEnabled(false);
        TMaskEdit* field = inDate ? form->MaskEdit2 : form->MaskEdit1;
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        keys.simulate(field);
        // text() shows empty positions as underscores, fieldText() as blanks.
        QCOMPARE(field->text(), QString(shown).replace(' ', '_'));
        // A field left alone may still hand back its stored text in the writer's form, such as
        // "9.30" without its blank, so fieldText() is compared only after an edit.
        if (!keys.isEmpty())
            QCOMPARE(field->fieldText(), shown);
        // The watcher has to exist before the click: a modal box does not return until something
        // answers it.
        BoxAnswers boxes;
        form->BtOkClick();
        QCOMPARE(form->reminder().Armed, !key.isEmpty());
        QCOMPARE(boxes.seen.size(), key.isEmpty() ? 1 : 0);
        if (!key.isEmpty())
            QCOMPARE(QString::fromStdString(form->reminder().DueKey), key);
    }

    void activationFillsTheDateOnlyOnce()
    {
        auto form = makeForm({}, false);
        QCOMPARE(form->MaskEdit2->fieldText(), QString("  /  /  ")); // not yet shown
        form->show();
        // The date comes with the activation, which arrives through the event loop, so the check
        // polls for it.
        QTRY_COMPARE(form->MaskEdit2->fieldText(), QString("05/12/95"));
        // Boxes and folding bring the window back to the front; the date the user emptied stays empty.
        form->MaskEdit2->setFieldText("");
        BoxAnswers boxes;
        form->About1Click();
        app_->minimize();
        app_->restore();
        form->hide();
        form->show();
        QCoreApplication::processEvents();
        QCOMPARE(form->MaskEdit2->fieldText(), QString("  /  /  "));
    }

    // Steps across the end of a year and both kinds of February: 1996 has a 29th, 1995 has not.
    // The last row keeps a year written as 00 in its two digits.
    void dateButtonsStepTheDate_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("to");
        QTest::newRow("yearEnd") << "31/12/95" << true << "01/01/96";
        QTest::newRow("leapDayBack") << "01/03/96" << false << "29/02/96";
        QTest::newRow("noLeapBack") << "01/03/95" << false << "28/02/95";
        QTest::newRow("century1900") << "05/12/00" << true << "06/12/00";
    }
    void dateButtonsStepTheDate()
    {
        QFETCH(QString, from);
        QFETCH(bool, forward);
        QFETCH(QString, to);
        const auto form = makeForm();
        form->MaskEdit2->setFieldText(from);
        QTest::mouseClick(forward ? form->Btpiu : form->Btmeno, Qt::LeftButton);
        QCOMPARE(form->MaskEdit2->fieldText(), to);
    }

    // A date that cannot be read has no next day: the click reports it in one box and leaves the
    // field as it was. The report ends with a full stop that the message text itself does not
    // have.
    void dateButtonOnAnUnparsableDateReports()
    {
        const auto form = makeForm();
        form->MaskEdit2->setFieldText("");
        BoxAnswers boxes;
        QTest::mouseClick(form->Btpiu, Qt::LeftButton);
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].caption, QString("Vigla"));
        QCOMPARE(boxes.seen[0].text, QString("'  /  /  ' is not a valid date."));
        QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes.seen[0].buttons, QStringList { "OK" });
        QCOMPARE(form->MaskEdit2->fieldText(), QString("  /  /  "));
    }

    void reportCaptionIsTheTitleCutTo63()
    {
        // A title of 70 characters goes in; the box caption keeps the first 63.
        app_->setTitle(QString(70, 'x'));
        BoxAnswers boxes;
        app_->showMessage("Guasto");
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].caption, QString(63, 'x'));
        QCOMPARE(boxes.seen[0].text, QString("Guasto."));
        QVERIFY(boxes.seen[0].parentless);
    }

    // Each chooser takes the next prepared answer instead of opening a dialog. A chosen file
    // replaces the field's text, and a cancelled dialog leaves it alone.
    void fileChoosersFillTheirFields()
    {
        const auto form = makeForm();
        TOpenDialog::answerNext("/tmp/suoni/campana.wav");
        QTest::mouseClick(form->ApriSuono, Qt::LeftButton);
        QCOMPARE(form->Suono->text(), QString("/tmp/suoni/campana.wav"));
        TOpenDialog::cancelNext();
        QTest::mouseClick(form->ApriSuono, Qt::LeftButton);
        QCOMPARE(form->Suono->text(), QString("/tmp/suoni/campana.wav"));
        TOpenDialog::answerNext("/usr/bin/xmessage");
        QTest::mouseClick(form->ApriPgm, Qt::LeftButton);
        QCOMPARE(form->Programma->text(), QString("/usr/bin/xmessage"));
        TOpenDialog::cancelNext();
        QTest::mouseClick(form->ApriPgm, Qt::LeftButton);
        QCOMPARE(form->Programma->text(), QString("/usr/bin/xmessage"));
        // Every prepared answer has been used, so each of the four clicks did ask its chooser.
        QCOMPARE(TOpenDialog::pendingAnswers(), 0);
        // Choosing a file does not tick the box beside it; the user still decides whether it is
        // used.
        QVERIFY(!form->ChBxSuono->isChecked() && !form->ChBxPgm->isChecked());
    }

    void aboutBox()
    {
        const auto form = makeForm();
        BoxAnswers boxes;
        form->About1->trigger();
        QCOMPARE(boxes.seen.size(), 1);
        // The caption is the name of the running executable, which here is the test's own.
        QCOMPARE(boxes.seen[0].caption, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        QCOMPARE(boxes.seen[0].icon, QMessageBox::NoIcon);
        QCOMPARE(boxes.seen[0].buttons, QStringList { "&OK" });
        const QStringList lines = boxes.seen[0].text.split("\r\n");
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith("Programma scritto da ") && lines[0].endsWith('.'));
        QVERIFY(lines[1].startsWith("Si ringrazia la ") && lines[1].contains(" di ")
            && lines[1].contains(" per l'uso del compilatore ") && lines[1].endsWith('.'));
        // The macro is expanded in the test, so the check holds when program and test are built
        // with the same compiler.
        QVERIFY(lines[1].contains(QString(__VERSION__)));
        QVERIFY(lines[2].startsWith(" Ciao ") && lines[2].endsWith(" !!"));
    }

    void exitsCloseTheWindow()
    {
        // The button and the menu command must do the same, and each gets a new window because the
        // first is closed by then.
        for (const bool fromMenu : { false, true }) {
            const auto form = makeForm();
            QVERIFY(form->isVisible());
            if (fromMenu)
                form->Esci1->trigger();
            else
                QTest::mouseClick(form->BtEsci, Qt::LeftButton);
            QVERIFY(!form->isVisible());
            QVERIFY(!QFile::exists(iniPath())); // nothing is saved on the way out
        }
    }

    // The field takes what the settings file's code page can hold: é and € stay, and the snowman
    // turns into a question mark.
    void messageFieldHoldsWhatTheSettingsFileCan()
    {
        const auto form = makeForm();
        form->Edit1->setFocus();
        QTest::keyClicks(form->Edit1, "Caff");
        // keyClicks refuses non-ASCII: such characters go as key events with their text.
        QTest::sendKeyEvent(QTest::Click, form->Edit1, Qt::Key_Eacute, QString::fromUtf8("é"), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Click, form->Edit1, Qt::Key_unknown, QString::fromUtf8("€"), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Click, form->Edit1, Qt::Key_unknown, QString::fromUtf8("☃"), Qt::NoModifier);
        // what the code page lacks is kept as a '?', typed as pasted
        QCOMPARE(form->Edit1->text(), QString::fromUtf8("Caffé€?"));
        QTest::keyClicks(form->Edit1, QString(100, 'x'));
        // Seven characters were there already, so 72 of the 100 typed fit before the limit of 79.
        QCOMPARE(form->Edit1->text().size(), 79);
    }

    void pasteIsOneLine_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("text");
        auto row = [](const char* name, const char* field, const QString& clip, const QString& text) {
            QTest::newRow(name) << QString(field) << clip << text;
        };
        row("message, CR LF", "Edit1", "riga1\r\nriga2", "riga1 riga2");
        // A lone CR, a lone LF and a tab become one blank each, while the CR LF pair of the row
        // above makes a single blank, not two.
        row("message, CR and LF alone, a tab", "Edit1", "a\rb\nc\td", "a b c d");
        // Only the escape character itself is dropped. The "[0m" after it is ordinary text and
        // stays.
        row("message, other controls dropped", "Edit1", QString::fromUtf8("x\x01\x1b[0my\x7f\u0090z"), "x[0myz");
        // The emoji takes two UTF-16 units, but it becomes one question mark, not two.
        row("message, what the code page lacks", "Edit1", QString::fromUtf8(" Zoë א 😀 ok"),
            QString::fromUtf8(" Zoë ? ? ok"));
        row("message, the limit", "Edit1", QString(100, u'x'), QString(79, u'x'));
        // The line break at the end becomes a blank as well; it is not trimmed away.
        row("program", "Programma", "/usr/bin/xmessage\n-center ciao\n", "/usr/bin/xmessage -center ciao ");
        // Unlike the message, the command line is not limited to the code page, so the Hebrew
        // letter survives.
        row("program keeps what the code page lacks", "Programma", QString::fromUtf8("/opt/א\r\n"),
            QString::fromUtf8("/opt/א "));
        row("sound", "Suono", "/tmp/a\r\nb.wav", "/tmp/a b.wav");
        row("time, a trailing line break", "MaskEdit1", "09.30\r\n", "09.30");
        // The line break becomes a blank in a place where the mask wants something else, so the
        // whole paste is refused and the field stays empty.
        row("date, a line break within refused as a blank there is", "MaskEdit2", "05/12\n/95", "  /  /  ");
    }
    // What a paste brings is made one line in each text field; the fields start empty.
    void pasteIsOneLine()
    {
        QFETCH(QString, field);
        QFETCH(QString, clip);
        QFETCH(QString, text);
        const auto form = makeForm();
        auto* edit = form->findChild<QLineEdit*>(field);
        QVERIFY(edit);
        // A masked field is emptied through its own setter. The date field in particular starts
        // with today's date, which would otherwise mix with the paste.
        if (auto* mask = qobject_cast<TMaskEdit*>(edit))
            mask->setFieldText({});
        else
            edit->clear();
        edit->setFocus();
        QGuiApplication::clipboard()->setText(clip);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        auto* mask = qobject_cast<TMaskEdit*>(edit);
        QCOMPARE(mask ? mask->fieldText() : edit->text(), text);
    }

    void confirmingArmsFoldsAndStores_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        QTest::newRow("empty") << ""
                               << "Vigla - ";
        QTest::newRow("short") << "Pane"
                               << "Vigla - Pane";
        // The title takes the first ten characters of the message: "Chiamare" is eight, the blank
        // and the "l" complete them.
        QTest::newRow("long") << "Chiamare la banca"
                              << "Vigla - Chiamare l";
        QTest::newRow("ansi") << QString::fromUtf8("Caffé alle dieci") << QString::fromUtf8("Vigla - Caffé alle");
    }
    // Follows one good Ok through all its effects: the reminder armed, the titles changed, the
    // window folded and the settings stored. Restoring then brings the plain window title back.
    void confirmingArmsFoldsAndStores()
    {
        QFETCH(QString, message);
        QFETCH(QString, title);
        const auto form = makeForm();
        form->MaskEdit1->setFieldText("09.30");
        form->Edit1->setText(message);
        BoxAnswers boxes;
        QTest::mouseClick(form->BtOk, Qt::LeftButton);
        QCOMPARE(boxes.seen.size(), 0);
        QVERIFY(form->reminder().Armed);
        // The due key is the two-digit year, month and day, then the time, so it sorts in order of
        // time within a century.
        QCOMPARE(QString::fromStdString(form->reminder().DueKey), QString("951205 09.30"));
        QCOMPARE(app_->title(), title);
        QVERIFY(app_->isMinimized());
        QCOMPARE(form->windowIconText(), title);
        QCOMPARE(form->windowTitle(), title); // task bars show the folded window's title
        // The exact bytes of the file: CR LF line ends, the keys in this order and the message in
        // the code page.
        QByteArray expected
            = QByteArray("[VIGLA]\r\nData=05/12/95\r\nOra=09.30\r\nMessaggio=") + toAnsi(message).c_str() + "\r\n";
        QCOMPARE(slurp(iniPath()), expected);

        app_->restore();
        QVERIFY(!app_->isMinimized());
        QCOMPARE(form->windowTitle(), QString("Vigla"));
        // The icon text keeps the long form after the restore; only the window title goes back.
        QCOMPARE(form->windowIconText(), title);
    }

    void wrongTextsShowTheirBoxes_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("focus");
        const QString hour = QString::fromUtf8("ATTENZIONE: L'ORA é errata. Correggerla!");
        const QString day = QString::fromUtf8("ATTENZIONE: La DATA é errata. Correggerla!");
        QTest::newRow("untouchedTime") << ""
                                       << "05/12/95" << QStringList { hour } << "MaskEdit1";
        QTest::newRow("hour25") << "25.00"
                                << "05/12/95" << QStringList { hour } << "MaskEdit1";
        QTest::newRow("feb31") << "09.30"
                               << "31/02/95" << QStringList { day } << "MaskEdit2";
        // The time and the date are both checked even when the first fails, so there are two
        // boxes, the time's first, and the focus ends in the date field.
        QTest::newRow("bothEmpty") << ""
                                   << "" << QStringList { hour, day } << "MaskEdit2";
    }
    // Presses Ok with texts that cannot be a moment and checks the boxes, where the focus lands,
    // and that nothing is armed or folded although the texts are saved.
    void wrongTextsShowTheirBoxes()
    {
        QFETCH(QString, time);
        QFETCH(QString, date);
        QFETCH(QStringList, boxes);
        QFETCH(QString, focus);
        const auto form = makeForm();
        form->MaskEdit1->setFieldText(time);
        form->MaskEdit2->setFieldText(date);
        form->Edit1->setText("m");
        BoxAnswers watcher;
        QTest::mouseClick(form->BtOk, Qt::LeftButton);
        // The counts are compared first, since the loop below indexes the seen boxes by the
        // expected ones.
        QCOMPARE(watcher.seen.size(), boxes.size());
        for (int i = 0; i < boxes.size(); ++i) {
            QCOMPARE(watcher.seen[i].text, boxes[i]);
            QCOMPARE(watcher.seen[i].caption, QString("Error"));
            QCOMPARE(watcher.seen[i].icon, QMessageBox::Critical);
            QCOMPARE(watcher.seen[i].buttons, QStringList { "&Retry" });
        }
        // The focus widget can be null; an empty name then fails the comparison instead of
        // crashing the test.
        QCOMPARE(form->focusWidget() ? form->focusWidget()->objectName() : QString(), focus);
        QVERIFY(!form->reminder().Armed);
        QVERIFY(!app_->isMinimized());
        QCOMPARE(app_->title(), QString("Vigla - m")); // changed before the checks
        // Stored as typed, the empty date too: the window did not refill it behind the box.
        const QByteArray stored = slurp(iniPath());
        QVERIFY(stored.contains(QByteArray::fromStdString("\r\nOra=" + toAnsi(form->MaskEdit1->fieldText()) + "\r\n")));
        QVERIFY(
            stored.contains(QByteArray::fromStdString("\r\nData=" + toAnsi(form->MaskEdit2->fieldText()) + "\r\n")));
    }

    // Folded other than by Ok (the window manager's button, a task bar: a state change that arrives
    // from outside), the window shows the application title all the same.
    void foldedByOthersShowsTheTitle()
    {
        const auto form = makeForm();
        BoxAnswers boxes;
        form->Edit1->setText("Promemoria lungo");
        QTest::mouseClick(form->BtOk, Qt::LeftButton); // the empty time fails; the title is set
        QCOMPARE(boxes.seen.size(), 1);
        const QString title = "Vigla - Promemoria";
        QCOMPARE(form->windowTitle(), QString("Vigla"));
        // Changes the state on the window itself and not through the application object, which
        // therefore has to notice it from the event.
        form->setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(form->isMinimized());
        QCOMPARE(form->windowTitle(), title);
        QCOMPARE(form->windowIconText(), title);
        form->setWindowState(Qt::WindowNoState);
        QTRY_VERIFY(!form->isMinimized());
        QCOMPARE(form->windowTitle(), QString("Vigla"));
        QCOMPARE(form->windowIconText(), title);
    }

    void aFailedWriteIsReportedAndTheReminderStaysArmed()
    {
        const auto form = makeForm();
        // A directory of that name makes the write fail. It is made after the window, so reading
        // the settings at the start did not meet it.
        QDir(dir_->path()).mkdir("VIGLA.INI");
        form->MaskEdit1->setFieldText("09.30");
        BoxAnswers boxes;
        QTest::mouseClick(form->BtOk, Qt::LeftButton);
        QCOMPARE(boxes.seen.size(), 1);
        QVERIFY2(
            boxes.seen[0].text.contains(iniPath()) && boxes.seen[0].text.endsWith(QString::fromUtf8("è una cartella.")),
            qPrintable(boxes.seen[0].text));
        QVERIFY(boxes.seen[0].parentless); // shown although the window is folded
        QVERIFY(form->reminder().Armed);
    }

    void aFifoIsReportedAtStartUpAndRefusedByOk()
    {
        const QByteArray fifo = QFile::encodeName(iniPath());
        // The FIFO must be there before the window is made, since the start-up read is the first
        // thing under test. Opening a FIFO for plain reading would wait until a writer comes.
        QCOMPARE(::mkfifo(fifo.constData(), 0666), 0);
        // Should the program wait on the FIFO, a writer comes after a while and ends the wait: the
        // test fails instead of hanging.
        std::atomic<bool> done = false, waited = false;
        std::thread watchdog([&] {
            for (int i = 0; !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // 200 rounds of 50 ms are about ten seconds. Until then the watchdog only sleeps,
                // and later it tries once per round until it is told to stop.
                if (i < 200 || done)
                    continue;
                waited = true;
                // Opening without blocking fails when nobody reads, so the watchdog cannot get
                // stuck itself. When a reader does wait, opening and closing gives it an end of
                // file.
                const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        // Made before the window, because the report about the unreadable file comes with the
        // start.
        BoxAnswers boxes;
        const auto form = makeForm();
        QTRY_COMPARE(boxes.seen.size(), 1);
        form->MaskEdit1->setFieldText("09.30");
        QTest::mouseClick(form->BtOk, Qt::LeftButton);
        done = true;
        // Once the thread has ended, the flag it may have set is final and can be checked.
        watchdog.join();
        QVERIFY2(!waited, "the program waited on the FIFO");
        QVERIFY(form->isVisible());
        QCOMPARE(form->Edit1->text(), QString()); // as with no file
        QCOMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen[0].text,
            QString::fromUtf8("Impossibile leggere le impostazioni dal file '%1': non è un file regolare.")
                .arg(iniPath()));
        QCOMPARE(boxes.seen[1].text,
            QString::fromUtf8("Impossibile salvare le impostazioni nel file '%1': non è un file regolare.")
                .arg(iniPath()));
        // A failed save does not undo the reminder: it was set for this run even though it was not
        // stored.
        QVERIFY(form->reminder().Armed);
        struct stat st
        {
        };
        // The FIFO is still one: the save neither replaced it with a regular file nor removed it.
        QVERIFY(::stat(fifo.constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }

    // Walks one reminder through its life with a hand-moved clock: set, one second early, due, and
    // one second after. The log shows the order of the program and the sound.
    void tickFiresOnceRestoresThenProgramThenSound()
    {
        const auto form = makeForm();
        // From here only the direct calls tick; the real timer could otherwise fire the reminder
        // between two checks.
        form->Timer1.setEnabled(false);
        form->Timer1Timer();
        // The clock writes the hour without a leading zero, unlike the time field.
        QCOMPARE(form->Panel3->text(), QString("05/12/95 9.00.00"));

        form->MaskEdit1->setFieldText("09.30");
        form->ChBxPgm->setChecked(true);
        form->Programma->setText("/usr/bin/xmessage ciao");
        form->ChBxSuono->setChecked(true);
        form->Suono->setText("/tmp/ding.wav");
        form->BtOkClick();
        QVERIFY(app_->isMinimized());

        // One second before the moment nothing may happen yet: the comparison is with 9.30, and
        // the clock reads 9.29.
        world_.set(1995, 12, 5, 9, 29, 59);
        form->Timer1Timer();
        QVERIFY(form->reminder().Armed);
        QCOMPARE(form->Panel3->text(), QString("05/12/95 9.00.00")); // left alone while waiting
        QVERIFY(world_.events.isEmpty());

        world_.set(1995, 12, 5, 9, 30, 0);
        form->Timer1Timer();
        QVERIFY(!form->reminder().Armed);
        QVERIFY(!app_->isMinimized());
        // The sound waits for the restored window to be painted.
        QCOMPARE(world_.events, (QStringList { "start /usr/bin/xmessage ciao" }));
        // The sound is expected only after the event loop has run, and the comparison of the whole
        // list also fixes its place after the program.
        QTRY_COMPARE(world_.events, (QStringList { "start /usr/bin/xmessage ciao", "open /tmp/ding.wav", "play" }));
        QCOMPARE(form->windowTitle(), QString("Vigla"));

        world_.set(1995, 12, 5, 9, 30, 1);
        // Disarmed, the tick goes back to running the clock panel and must not start or play
        // anything again.
        form->Timer1Timer();
        QCOMPARE(world_.events.size(), 3); // once only
        QCOMPARE(form->Panel3->text(), QString("05/12/95 9.30.01"));
    }

    // Which pairs of tick box and text count as something to do. The expected events are the
    // complete log, so an empty list means nothing was even tried.
    void tickRunsOnlyWhatIsTickedAndFilled_data()
    {
        QTest::addColumn<bool>("program");
        QTest::addColumn<QString>("programText");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<QString>("soundText");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("bothUnticked") << false << "/bin/true" << false << "/tmp/a.wav" << QStringList {};
        QTest::newRow("emptyProgram") << true << "" << false << "" << QStringList {};
        // A single blank in the sound field counts as empty.
        QTest::newRow("loneBlankSound") << false << "" << true << " " << QStringList {};
        // The command line is passed on as written. The two blanks in the expected text are the
        // log's own and the one the user typed.
        QTest::newRow("blankLedProgram") << true << " /bin/true" << false << "" << QStringList { "start  /bin/true" };
        QTest::newRow("soundOnly") << false << "/bin/true" << true << "/tmp/a.wav"
                                   << QStringList { "open /tmp/a.wav", "play" };
        // A slash and 78 letters make 79 characters, the longest command line that is still
        // started.
        QTest::newRow("program79") << true << "/" + QString(78, 'p') << false << ""
                                   << QStringList { "start /" + QString(78, 'p') };
    }
    void tickRunsOnlyWhatIsTickedAndFilled()
    {
        QFETCH(bool, program);
        QFETCH(QString, programText);
        QFETCH(bool, sound);
        QFETCH(QString, soundText);
        QFETCH(QStringList, events);
        const auto form = makeForm();
        form->Timer1.setEnabled(false);
        // Ok accepts a moment that has gone by: 08.00 is armed at 9:00 and comes due with the next
        // tick.
        form->MaskEdit1->setFieldText("08.00"); // already past: due at the next tick
        form->ChBxPgm->setChecked(program);
        form->Programma->setText(programText);
        form->ChBxSuono->setChecked(sound);
        form->Suono->setText(soundText);
        BoxAnswers boxes;
        form->BtOkClick();
        QVERIFY(form->reminder().Armed);
        form->Timer1Timer();
        QVERIFY(!form->reminder().Armed);
        QVERIFY(!app_->isMinimized());
        QTRY_COMPARE(world_.events, events);
        QTest::qWait(200); // long past the latest the sound may wait: nothing more comes
        QCOMPARE(world_.events, events);
        QCOMPARE(boxes.seen.size(), 0);
    }

    // Makes both actions of one firing fail and checks that both are reported, program first,
    // while the clock panel keeps running behind the boxes.
    void failuresOfAFiringAreReportedAfterTheTickAndTheClockGoesOn()
    {
        const auto form = makeForm();
        form->Timer1.setEnabled(false);
        form->MaskEdit1->setFieldText("08.00");
        form->ChBxPgm->setChecked(true);
        // A slash and 79 letters make 80 characters, one more than is accepted.
        form->Programma->setText("/" + QString(79, 'p'));
        form->ChBxSuono->setChecked(true);
        form->Suono->setText("/tmp/manca.wav");
        form->BtOkClick();
        world_.failOpen = true; // found at the firing, not at Ok: the file went in between

        BoxAnswers boxes;
        // The reports wait for the tick to return; while they are open the real timer keeps the clock.
        boxes.answerWhen = [&] { return form->Panel3->text() == "05/12/95 9.00.07"; };
        form->Timer1.setEnabled(true);
        world_.set(1995, 12, 5, 9, 0, 7);
        // The timer ticks once per real second, and the two boxes come one after the other, so the
        // time allowed is generous.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 2, 15000);
        QCOMPARE(world_.events, (QStringList { "open /tmp/manca.wav" })); // the long command line is not started
        QCOMPARE(boxes.seen[0].text,
            QString::fromUtf8("Il programma non è stato avviato: la riga di comando supera i 79 caratteri."));
        QCOMPARE(boxes.seen[1].text, QString("Impossibile aprire il suono '/tmp/manca.wav': il file non esiste."));
        QCOMPARE(boxes.seen[1].caption, app_->title().left(63));
        QVERIFY(!form->reminder().Armed);
        QCOMPARE(form->Panel3->text(), QString("05/12/95 9.00.07"));
    }

    // A new Ok, right or wrong, silences the sound of the alarm before anything else.
    void confirmationStopsTheSound_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("armed");
        QTest::newRow("valid") << "23.59" << true;
        QTest::newRow("wrong time") << "25.00" << false;
    }
    // Lets an alarm sound, then presses Ok again and compares the player's close count before the
    // click, while the box is open and after it.
    void confirmationStopsTheSound()
    {
        QFETCH(QString, time);
        QFETCH(bool, armed);
        const auto form = makeForm();
        form->Timer1.setEnabled(false);
        form->ChBxSuono->setChecked(true);
        form->Suono->setText("/tmp/lungo.wav");
        form->MaskEdit1->setFieldText("08.00");
        form->BtOkClick();
        form->Timer1Timer();
        QTRY_COMPARE(world_.events, (QStringList { "open /tmp/lungo.wav", "play" })); // once the window is drawn

        QTRY_VERIFY(!form->attention().hold().isOn()); // a user's Ok, not stray input at the return
        form->MaskEdit1->setFieldText(time);
        const int before = world_.closes;
        // Stays at -1 if no box appears, which could not pass for a real count.
        int closedAtBox = -1;
        BoxAnswers boxes;
        // Called while the box is still open, so it records whether the sound was closed by then
        // and not merely afterwards.
        boxes.answerWhen = [&] {
            closedAtBox = world_.closes;
            return true;
        };
        QTest::mouseClick(form->BtOk, Qt::LeftButton);
        QVERIFY(world_.closes > before);
        QCOMPARE(form->reminder().Armed, armed);
        QCOMPARE(boxes.seen.size(), armed ? 0 : 1);
        if (!armed)
            QVERIFY(closedAtBox > before); // silent before the box asks for attention
        QCOMPARE(world_.events.size(), 2); // nothing opened or played anew
    }

    // The alarm's sound stopped as an alarm is: by the user's first key or click in the window once
    // the input held at the return is over, by the notice's click or its dismissal, by Esci and by
    // a new Ok. A key or click still does its own work.
    void theUserStopsTheSound_data()
    {
        QTest::addColumn<QString>("how");
        for (const char* how : { "click", "key", "notice clicked", "notice dismissed", "Esci", "Ok" })
            QTest::newRow(how) << QString(how);
    }
    // Brings the alarm to the point where it sounds, lets the input hold run out, then does one of
    // the six things and expects silence.
    void theUserStopsTheSound()
    {
        QFETCH(QString, how);
        const auto form = makeForm();
        form->Timer1.setEnabled(false);
        form->ChBxSuono->setChecked(true);
        form->Suono->setText("/tmp/lungo.wav");
        form->MaskEdit1->setFieldText("08.00");
        form->Edit1->setText("Pane");
        form->BtOkClick();
        form->Timer1Timer();
        QVERIFY(form->attention().hold().isOn());
        // These two come while input is held: they must neither cancel the sound still to come nor
        // change the text.
        QTest::mouseClick(form->Edit1, Qt::LeftButton);
        QTest::keyClick(form->Edit1, Qt::Key_X);
        QTRY_VERIFY(world_.playing); // held input before the sound leaves it to start
        QTRY_VERIFY(!form->attention().hold().isOn());
        QVERIFY(world_.playing);

        if (how == "click") {
            QTest::mouseClick(form->Edit1, Qt::LeftButton);
        } else if (how == "key") {
            // End puts the cursor after "Pane", so the x that follows lands at the end. Both keys
            // do their normal work although the first has silenced the alarm.
            QTest::keyClick(form->Edit1, Qt::Key_End);
            QTest::keyClick(form->Edit1, Qt::Key_X);
            QCOMPARE(form->Edit1->text(), QString("Panex"));
        } else if (how == "notice clicked") {
            emit notifier_->activated(QString());
        } else if (how == "notice dismissed") {
            emit notifier_->dismissed();
        } else if (how == "Esci") {
            form->BtEsciClick();
        } else {
            form->BtOkClick();
        }
        QVERIFY(!world_.playing);
        // Stopping adds no event. Ok arms 08.00 again, already past, but with the timer off no
        // tick plays it a second time.
        QCOMPARE(world_.events, (QStringList { "open /tmp/lungo.wav", "play" }));
    }

    // "Close, play": a new Ok right after the firing, before the window has been painted, cancels
    // the sound that was waiting for the paint.
    void okRightAfterTheFiringCancelsTheSoundToCome()
    {
        const auto form = makeForm();
        form->Timer1.setEnabled(false);
        form->ChBxSuono->setChecked(true);
        form->Suono->setText("/tmp/lungo.wav");
        form->MaskEdit1->setFieldText("08.00");
        form->BtOkClick();
        form->Timer1Timer();
        form->MaskEdit1->setFieldText("23.59");
        form->BtOkClick(); // from the same turn of the event loop: nothing painted yet
        QVERIFY(form->reminder().Armed);
        // Objects of this name are the pending waits for the first paint. When none is left, a
        // sound that had not been cancelled would have been started.
        QTRY_VERIFY(form->findChildren<QObject*>("afterFirstPaint").isEmpty());
        QCOMPARE(world_.events, QStringList {});
        QVERIFY(!world_.playing);
    }

    // Ok with the sound ticked checks it at once (the report comes from the event loop, as the
    // player's does), and the reminder stays set; nothing is checked when there is nothing to play
    // or nothing is set.
    void okChecksTheSound_data()
    {
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("sound");
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("checks");
        // Each row gives the tick box, the sound, the time, whether the player would fail, and the
        // files it must have been asked to check. Rows that fail but check nothing prove that no
        // report comes unasked.
        QTest::newRow("fine") << true << "/tmp/a.wav"
                              << "09.30" << false << QStringList { "/tmp/a.wav" };
        QTest::newRow("missing") << true << "/tmp/manca.wav"
                                 << "09.30" << true << QStringList { "/tmp/manca.wav" };
        QTest::newRow("unticked") << false << "/tmp/manca.wav"
                                  << "09.30" << true << QStringList {};
        QTest::newRow("lone blank") << true << " "
                                    << "09.30" << true << QStringList {};
        QTest::newRow("wrong time") << true << "/tmp/manca.wav"
                                    << "25.00" << true << QStringList {};
    }
    void okChecksTheSound()
    {
        QFETCH(bool, ticked);
        QFETCH(QString, sound);
        QFETCH(QString, time);
        QFETCH(bool, fails);
        QFETCH(QStringList, checks);
        const auto form = makeForm();
        form->Timer1.setEnabled(false);
        form->ChBxSuono->setChecked(ticked);
        form->Suono->setText(sound);
        form->MaskEdit1->setFieldText(time);
        world_.failOpen = fails;
        BoxAnswers boxes;
        form->BtOkClick();
        // The request itself is made during the click, so it can be compared at once; only its
        // result comes later.
        QCOMPARE(world_.checks, checks);
        // A report is due only if the player fails and was asked at all.
        const bool reported = fails && !checks.isEmpty();
        const qsizetype before = boxes.seen.size(); // the wrong time's own box
        if (reported) {
            QTRY_COMPARE(boxes.seen.size(), before + 1);
            QCOMPARE(
                boxes.seen.last().text, QString("Impossibile aprire il suono '/tmp/manca.wav': il file non esiste."));
            QVERIFY(form->reminder().Armed);
        }
        QCOMPARE(world_.events, QStringList {}); // checked, not played
    }

    // At the return: the notice, the focus on the message, and a second during which keys and
    // clicks do nothing; then the window is the user's again, and the notice goes.
    void firingTellsTheUserAndHoldsStrayInput()
    {
        const auto form = makeForm();
        form->Timer1.setEnabled(false);
        form->MaskEdit1->setFieldText("09.30");
        form->Edit1->setText("Pane");
        form->BtOk->setFocus(); // where a keyboard confirmation leaves it
        form->BtOkClick();
        // A copy of the file as Ok left it: an Ok that slipped through the hold would save again,
        // perhaps with changed fields.
        const QByteArray stored = slurp(iniPath());
        world_.set(1995, 12, 5, 9, 30, 0);
        form->Timer1Timer();
        QVERIFY(!app_->isMinimized());
        QCOMPARE(world_.notices, QStringList { "Vigla | Pane" });
        QCOMPARE(form->focusWidget(), form->Edit1);

        QVERIFY(form->attention().hold().isOn());
        // Each of these would do something in a free window: press the focused Ok, reach it by its
        // shortcut, click it, or type into the message.
        QTest::keyClick(form->BtOk, Qt::Key_Space);
        QTest::keyClick(form.get(), Qt::Key_O, Qt::AltModifier);
        QTest::mouseClick(form->BtOk, Qt::LeftButton);
        QTest::keyClick(form->Edit1, Qt::Key_X);
        // Text that comes without a key press of its own: an input method's, a drop.
        commit(form->Edit1, QStringLiteral("\u00e9"));
        commit(form->MaskEdit1, QStringLiteral("1"));
        // A drop arrives by the mouse without any typing, so it needs to be held as well.
        drop(form->Edit1, QStringLiteral("zz"));
        QVERIFY(!form->reminder().Armed);
        QVERIFY(!app_->isMinimized());
        QCOMPARE(form->Edit1->text(), QString("Pane"));
        QCOMPARE(form->MaskEdit1->fieldText(), QString("09.30"));
        QCOMPARE(slurp(iniPath()), stored);
        QCOMPARE(world_.notices.size(), 1); // held input is not the user coming back
        // The hold covers the main window only: a box asking to be answered must take keys at
        // once.
        QLineEdit report; // another window of the program, such as a report shown at the firing
        report.show();
        QTest::keyClick(&report, Qt::Key_A);
        QCOMPARE(report.text(), QString("a"));

        // The hold ends by itself, so the test waits for it before acting as the user.
        QTRY_VERIFY(!form->attention().hold().isOn());
        QTest::keyClick(form->Edit1, Qt::Key_X);
        QCOMPARE(form->Edit1->text(), QString("Panex"));
        commit(form->Edit1, QStringLiteral("\u00e9"));
        QCOMPARE(form->Edit1->text(), QString("Panex\u00e9"));
        // Composed into a masked field, as typed: a letter refused, a digit over the next one.
        form->MaskEdit1->setCursorPosition(0);
        commit(form->MaskEdit1, QStringLiteral("\u00e9"));
        commit(form->MaskEdit1, QStringLiteral("1"));
        // From "09.30" with the cursor at the start, the é is refused and the 1 replaces the 0.
        QCOMPARE(form->MaskEdit1->fieldText(), QString("19.30"));
        // The first real input after the hold counts as the user's return and withdraws the
        // notice.
        QCOMPARE(world_.notices, (QStringList { "Vigla | Pane", "withdraw" }));
        QTest::mouseClick(form->BtOk, Qt::LeftButton);
        QVERIFY(form->reminder().Armed);
        QCOMPARE(world_.notices.size(), 2); // withdrawn once
    }

    // A firing never takes what the user is doing: only a window that comes back from folded or
    // hidden holds its input and puts the keyboard in the message, and then never out of a masked
    // field that refuses to be left. The notice and the caption come at every firing. The window
    // manager's word is played as the X11 one reads it off the window.
    void aFiringTakesNothingFromTheUser_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("field"); // the field with the focus at the moment
        QTest::addColumn<bool>("incomplete"); // the time field changed and left incomplete
        QTest::addColumn<bool>("back"); // whether the window comes back
        // Four window states with three fields each make twelve rows, and the two incomplete ones
        // below make fourteen.
        for (const char* state : { "up", "folded by Ok", "folded by the manager", "hidden" }) {
            const bool back = QByteArray(state) != "up";
            for (const char* field : { "Edit1", "Programma", "MaskEdit1" })
                QTest::addRow("%s, %s", state, field) << state << field << false << back;
        }
        // Ok refuses an incomplete time: only a window up or folded without Ok can hold one.
        QTest::addRow("up, MaskEdit1 incomplete") << "up"
                                                  << "MaskEdit1" << true << false;
        QTest::addRow("folded by the manager, MaskEdit1 incomplete") << "folded by the manager"
                                                                     << "MaskEdit1" << true << true;
    }
    void aFiringTakesNothingFromTheUser()
    {
        QFETCH(QString, state);
        QFETCH(QString, field);
        QFETCH(bool, incomplete);
        QFETCH(bool, back);
        // Chosen before the window is made; from then on the test speaks for the window manager
        // through windowManagerSays().
        app_->setDesktop(TApplication::Desktop::X11);
        const auto form = makeForm();
        form->Timer1.setEnabled(false);
        form->activateWindow();
        // The focus checks need an active window, so the test waits for it before giving a field
        // the focus.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        auto* focus = form->findChild<QWidget*>(field);
        QVERIFY(focus);
        form->MaskEdit1->setFieldText("09.00"); // due at the next tick
        form->Edit1->setText("Pane");
        form->Programma->setText("prog");
        focus->setFocus();
        BoxAnswers boxes;
        form->BtOkClick();
        QVERIFY(form->reminder().Armed);
        if (state == "hidden") {
            // Here the window manager never answers the fold, and the application ends up hiding
            // the window by itself.
            QTRY_COMPARE(app_->fold(), TApplication::Fold::Hidden);
        } else {
            // The window manager confirms the fold that Ok asked for. Without this word the window
            // would count as ignored and be hidden.
            app_->windowManagerSays(true);
            if (state != "folded by Ok") {
                app_->windowManagerSays(false); // taken back by the user
                QVERIFY(!app_->isMinimized());
                // The focus is set again after the window returns, because this is where the user
                // would be at the firing.
                focus->setFocus();
                if (incomplete) {
                    // Emptying the field and typing one digit leaves "1 .  ", a changed text that
                    // the masked field will not let the focus leave.
                    form->MaskEdit1->setFieldText("");
                    QTest::keyClick(form->MaskEdit1, Qt::Key_1);
                    QCOMPARE(form->MaskEdit1->fieldText(), QString("1 .  "));
                }
                if (state == "folded by the manager")
                    app_->windowManagerSays(true);
            }
        }
        // Makes sure that the preparation produced the state the row names: folded or hidden
        // exactly where the window has to come back.
        QCOMPARE(app_->isMinimized(), back);
        const QString textBefore = form->Programma->text() + form->Edit1->text();

        form->Timer1Timer();
        QVERIFY(!app_->isMinimized());
        QVERIFY(form->isVisible());
        QCOMPARE(form->windowTitle(), QString("Vigla"));
        QCOMPARE(world_.notices, QStringList { "Vigla | Pane" });
        QCOMPARE(form->attention().hold().isOn(), back);
        // The message gets the focus only when the window comes back and the field can be left;
        // otherwise it stays where it was.
        QCOMPARE(form->focusWidget(), back && !incomplete ? form->Edit1 : focus);
        // A report would be queued by the focus leaving the field: none comes.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(boxes.seen.size(), 0);
        QCOMPARE(form->Programma->text() + form->Edit1->text(), textBefore);
        if (incomplete)
            QCOMPARE(form->MaskEdit1->fieldText(), QString("1 .  "));
        // Up, the window takes the very next key where the user types.
        if (!back && focus != form->MaskEdit1) {
            // The masked field is left out because its mask would refuse the letter.
            QTest::keyClick(focus, Qt::Key_X);
            QVERIFY(qobject_cast<QLineEdit*>(focus)->text().endsWith('x'));
        }
    }

    // The notice says by how much a reminder fires late, counted from its moment (the two-digit
    // year of the settings in the present's century).
    void aLateFiringSaysHowLate()
    {
        world_.set(2031, 7, 19, 8, 59, 50);
        // The year 31 is read as 2031, since the clock stands in 2031, and byte E8 is è in the
        // file's code page.
        const auto form = makeForm("[VIGLA]\r\nData=19/07/31\r\nOra=09.00\r\nMessaggio=Caff\xe8\r\n");
        form->Timer1.setEnabled(false);
        form->BtOkClick();
        // From 9:00:00 to 9:12:20 are 740 seconds, which the notice tells as 12 full minutes.
        world_.set(2031, 7, 19, 9, 12, 20); // the machine slept across the moment
        form->Timer1Timer();
        QCOMPARE(world_.notices, QStringList { QString::fromUtf8("Vigla | Caffè (in ritardo di 12 minuti)") });
    }

    // A click on the notice must work however the window was folded: it restores and shows it, and
    // takes back the notice that has served its purpose.
    void theNoticesActionBringsTheWindowBack()
    {
        const auto form = makeForm();
        form->Timer1.setEnabled(false);
        form->MaskEdit1->setFieldText("09.00");
        form->BtOkClick();
        form->Timer1Timer();
        QCOMPARE(world_.notices.size(), 1);
        app_->minimize(); // folded again before the user saw it
        QVERIFY(app_->isMinimized());
        emit notifier_->activated(QString());
        QVERIFY(!app_->isMinimized());
        QVERIFY(form->isVisible());
        QCOMPARE(form->windowTitle(), QString("Vigla"));
        QCOMPARE(world_.notices.last(), QString("withdraw"));
    }

    // A window manager that leaves the window on screen (Weston's for XWayland; here the offscreen
    // platform, which has none): once it had its chance the window is hidden, and shown again.
    void aFoldTheWindowManagerIgnoresHidesTheWindow()
    {
        const auto form = makeForm();
        form->MaskEdit1->setFieldText("10.00");
        form->BtOkClick();
        // The application counts as folded as soon as Ok returns. The window disappears only
        // later, and that change must not alter the state.
        QVERIFY(app_->isMinimized());
        QTRY_VERIFY(!form->isVisible());
        QVERIFY(app_->isMinimized());
        QCOMPARE(form->windowTitle(), QString("Vigla - "));
        // Restoring has to show a window that was hidden, not just one that was minimized.
        app_->restore();
        QVERIFY(form->isVisible());
        QVERIFY(!app_->isMinimized());
        QCOMPARE(form->windowTitle(), QString("Vigla"));
    }

    // There is one reminder at a time: a new Ok overwrites the due moment, and the earlier one
    // must not fire any more.
    void aSecondConfirmationReplacesTheFirst()
    {
        const auto form = makeForm();
        form->Timer1.setEnabled(false);
        form->ChBxPgm->setChecked(true);
        form->Programma->setText("/bin/true");
        form->MaskEdit1->setFieldText("09.10");
        form->BtOkClick();
        app_->restore();
        form->MaskEdit1->setFieldText("09.20");
        form->BtOkClick();
        QCOMPARE(QString::fromStdString(form->reminder().DueKey), QString("951205 09.20"));
        // 9:15 lies after the first moment, 9.10, and before the second, 9.20, so an event here
        // could only come from the replaced reminder.
        world_.set(1995, 12, 5, 9, 15);
        form->Timer1Timer();
        QVERIFY(world_.events.isEmpty());
        world_.set(1995, 12, 5, 9, 20);
        form->Timer1Timer();
        QCOMPARE(world_.events, QStringList { "start /bin/true" });
    }
};

// Creates the application object that widgets need, once for all the slots, and runs them with its
// event loop available.
QTEST_MAIN(TestUnit1)
#include "tst_unit1.moc"
