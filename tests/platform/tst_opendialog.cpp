// The file-open dialog: its filters, its test seam, and the real QFileDialog it shows, driven from
// timers on the offscreen platform (the test's environment sets QT_QPA_PLATFORM=offscreen; run by
// hand, set it yourself). Every real dialog is closed by the test, or rejected after a bound.
#include "BoxAnswers.h"
#include "platform/OpenDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

using vigla::TOpenDialog;

namespace {

// Labels and patterns alternate between the bars, with semicolons inside a pattern list. The first
// pair is the one a dialog starts on, and "*.*" turns into "*" in the names Qt gets, so this reads
// "Suoni (*.wav)" and "Tutto (*)".
const QString kSounds = QStringLiteral("Suoni|*.wav|Tutto|*.*");
const QString kPrograms = QStringLiteral("Programmi|*.exe;*.bat;*.com|Tutto|*.*");
constexpr int kLoadTimeout = 10000; // ms, for the dialog to list its directory
constexpr int kBound = 60000; // ms a dialog may stay open before it is rejected regardless

// Rejecting one modal widget makes the one beneath it active, so the loop works down the stack
// until none is left.
void closeModals()
{
    // Bounded because a widget may refuse to close and stay active, which would otherwise spin
    // here for good.
    for (int i = 0; i < 10; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // reject() ends a dialog's exec() with the rejected result; other modal widgets have only
        // close().
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
}

// Runs `drive` on the file dialog that comes up. A dialog left open by a failing drive is rejected
// at once, one left open otherwise when the bound runs out.
class DialogDriver : public QObject
{
public:
    // Build the driver before calling execute(): that call blocks in the dialog's own event loop,
    // and it is there that these timers fire.
    explicit DialogDriver(std::function<void(QFileDialog*)> drive)
        : drive_(std::move(drive))
    {
        connect(&poll_, &QTimer::timeout, this, &DialogDriver::poll);
        poll_.start(10);
        // Counted from construction, not from when the dialog appears. With this as context
        // object, the shot is dropped if the driver is destroyed first.
        QTimer::singleShot(kBound, this, [this] {
            timedOut = true;
            closeModals();
        });
    }
    // Tests check both flags after execute(), since its result alone does not tell whether the
    // drive ran or the bound ended the dialog.
    bool found = false;
    bool timedOut = false;

private:
    void poll()
    {
        // Any other modal widget gives null here, and polling goes on until a visible file dialog
        // is the active one.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before the drive, not after: the drive's QTRY waits run the event loop, where
        // another tick would start the same drive again inside itself.
        poll_.stop();
        found = true;
        drive_(dialog);
        // A failed QCOMPARE or QVERIFY in the drive returns from the lambda only. The dialog would
        // still be open and execute() still blocked, so it is closed here.
        if (QTest::currentTestFailed())
            closeModals();
    }

    std::function<void(QFileDialog*)> drive_;
    QTimer poll_;
};

// Null when neither view is visible. The lookup goes by the object names in Qt's own widget
// dialog, so it finds nothing in a native one.
QAbstractItemView* shownView(QFileDialog* dialog)
{
    for (const char* name : { "listView", "treeView" }) {
        auto* view = dialog->findChild<QAbstractItemView*>(QLatin1String(name));
        if (view && view->isVisible())
            return view;
    }
    return nullptr;
}

// The entries the dialog's view shows for its directory, in order, each marked if it cannot be picked.
QString shownEntries(QFileDialog* dialog)
{
    // The file system model fills in the background, so a single call may see a partial list;
    // callers repeat it until it matches or kLoadTimeout passes.
    QStringList entries;
    QAbstractItemView* view = shownView(dialog);
    if (!view)
        return QStringLiteral("(no view)");
    // Rows are counted under the view's root, the directory shown, and not under the model's top.
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
        const QModelIndex index = view->model()->index(row, 0, root);
        // Both flags are needed to pick an entry; one lacking either would read "note.txt
        // (disabled)" and so fail a comparison with the plain name.
        const bool pickable = (index.flags() & Qt::ItemIsEnabled) && (index.flags() & Qt::ItemIsSelectable);
        entries << index.data().toString() + (pickable ? QString() : QStringLiteral(" (disabled)"));
    }
    return entries.join(u", ");
}

// Null when the dialog has no button box or the box lacks that button.
QPushButton* button(QFileDialog* dialog, QDialogButtonBox::StandardButton which)
{
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    return box ? box->button(which) : nullptr;
}

} // namespace

// The slots share one directory, filled once by initTestCase() and left unchanged by the rest.
// Tests with a real dialog follow one order: set up TOpenDialog, construct a DialogDriver, then
// call execute(), which returns once the drive has closed the dialog.
class TstOpenDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    // Does not ask whether the file exists, so it also serves for names meant to be missing.
    QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // On Unix the Owner and User flags both set the owner's bits, giving mode 0600 here and
        // 0700 for the executable one.
        const QFile::Permissions plain = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
        const QFile::Permissions executable = plain | QFile::ExeOwner | QFile::ExeUser;
        const struct
        {
            // Only "script" is executable, so a.exe, b.bat and c.com can be listed as programs
            // only by their patterns. "DONG.WAV" tests matching without regard to case, and
            // "campana" is a file with neither extension nor execute permission.
            const char* name;
            QFile::Permissions permissions;
        } files[] = { { "script", executable }, { "note.txt", plain }, { "a.exe", plain }, { "b.bat", plain },
            { "c.com", plain }, { "ding.wav", plain }, { "DONG.WAV", plain }, { "campana", plain } };
        for (const auto& f : files) {
            QFile file(path(QLatin1String(f.name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\nexit 0\n");
            file.close();
            QVERIFY(file.setPermissions(f.permissions));
        }
        // A directory is listed under each filter, which lets typedName() wait for "sub" whatever
        // its row's filter.
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("sub")));
    }

    void nameFilters_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("sounds") << kSounds << QStringList { "Suoni (*.wav)", "Tutto (*)" };
        QTest::newRow("programs") << kPrograms << QStringList { "Programmi (*.exe *.bat *.com)", "Tutto (*)" };
        // "*.*" is replaced inside a longer list too, leaving its neighbour "*.txt" in place.
        QTest::newRow("every file among others") << "Misti|*.txt;*.*" << QStringList { "Misti (*.txt *)" };
        // Blanks around labels and patterns go, the empty pattern between the semicolons is
        // dropped, and the closing bar starts no further entry.
        QTest::newRow("blanks and empty patterns")
            << " Testi | *.txt ; ;*.doc|" << QStringList { "Testi (*.txt *.doc)" };
        // The empty field still counts as Vuoto's patterns, so that entry is dropped and "Testi"
        // stays a label.
        QTest::newRow("entry without patterns") << "Vuoto||Testi|*.txt" << QStringList { "Testi (*.txt)" };
        QTest::newRow("label alone") << "Testi" << QStringList {};
        QTest::newRow("empty") << "" << QStringList {};
    }
    void nameFilters()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, expected);
        QCOMPARE(TOpenDialog::nameFilters(filter), expected);
    }

    void showsAsProgram_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shown");
        QTest::newRow("executable without extension") << "script" << true;
        QTest::newRow("directory") << "sub" << true;
        QTest::newRow("plain file") << "note.txt" << false;
        QTest::newRow("program type, not executable") << "a.exe" << false; // its entry's patterns show it
        QTest::newRow("missing") << "missing" << false;
    }
    void showsAsProgram()
    {
        QFETCH(QString, name);
        QFETCH(bool, shown);
        QCOMPARE(TOpenDialog::showsAsProgram(QFileInfo(path(name))), shown);
    }

    // Answers are queued for the class, not for one dialog: sounds takes the first two and
    // programs the third. The queue must end empty, or a later test's execute() would take a
    // leftover answer where it expects a real dialog.
    void queuedAnswersAreTakenInOrderWithoutADialog()
    {
        DialogDriver guard([](QFileDialog*) { QFAIL("a dialog was shown"); });
        TOpenDialog sounds(kSounds, QStringLiteral("wav"));
        TOpenDialog programs(kPrograms, QStringLiteral("exe"));
        TOpenDialog::answerNext(QStringLiteral("/tmp/suoni/campana.wav"));
        TOpenDialog::cancelNext();
        TOpenDialog::answerNext(QStringLiteral("/usr/bin/xmessage"));
        QCOMPARE(TOpenDialog::pendingAnswers(), 3);

        QVERIFY(sounds.execute());
        QCOMPARE(sounds.fileName(), QString("/tmp/suoni/campana.wav"));
        QCOMPARE(TOpenDialog::pendingAnswers(), 2);
        // A queued cancel acts like a real one: execute() is false and the earlier file name
        // stays.
        QVERIFY(!sounds.execute());
        QCOMPARE(sounds.fileName(), QString("/tmp/suoni/campana.wav"));
        QVERIFY(programs.execute());
        QCOMPARE(programs.fileName(), QString("/usr/bin/xmessage"));
        QCOMPARE(TOpenDialog::pendingAnswers(), 0);
        QVERIFY(!guard.found);
    }

    void programsEntryShowsExecutables()
    {
        QWidget owner;
        TOpenDialog programs(kPrograms, QStringLiteral("exe"));
        programs.setOwner(&owner);
        programs.setTitle(QStringLiteral("Apri"));
        programs.setInitialDirectory(dir_.path());
        // In the order the view sorts them: the directory first, then files by name without regard
        // to case. "script" is here for its permission, the other files for their extension.
        const QStringList asPrograms { "sub", "a.exe", "b.bat", "c.com", "script" };
        const QString everything = "sub, a.exe, b.bat, c.com, campana, ding.wav, DONG.WAV, note.txt, script";

        DialogDriver driver([&](QFileDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QString("Apri"));
            QCOMPARE(dialog->parentWidget(), &owner);
            // The steps below reach the combo box, view and name field as child widgets, which
            // only Qt's own dialog has.
            QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
            QCOMPARE(dialog->directory().absolutePath(), dir_.path());
            QCOMPARE(dialog->nameFilters(), TOpenDialog::nameFilters(kPrograms));
            QCOMPARE(dialog->selectedNameFilter(), QString("Programmi (*.exe *.bat *.com)"));
            QTRY_COMPARE_WITH_TIMEOUT(shownEntries(dialog), asPrograms.join(", "), kLoadTimeout);

            // Switched by the keyboard, as the user would, there and back.
            auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            QVERIFY(types);
            // A key press makes the combo box emit its activated signal, which setting the index
            // from code would not.
            QTest::keyClick(types, Qt::Key_Down);
            QCOMPARE(dialog->selectedNameFilter(), QString("Tutto (*)"));
            QTRY_COMPARE_WITH_TIMEOUT(shownEntries(dialog), everything, kLoadTimeout);
            QTest::keyClick(types, Qt::Key_Up);
            QTRY_COMPARE_WITH_TIMEOUT(shownEntries(dialog), asPrograms.join(", "), kLoadTimeout);

            QAbstractItemView* view = shownView(dialog);
            // The list was just compared with asPrograms, so the position there, 4 for "script",
            // is also its row in the view.
            const QModelIndex script = view->model()->index(asPrograms.indexOf("script"), 0, view->rootIndex());
            // The click goes to the viewport, whose coordinates visualRect() uses.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(script).center());
            QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), QString("script"));
            QPushButton* open = button(dialog, QDialogButtonBox::Open);
            QVERIFY(open && open->isEnabled());
            open->click();
        });
        QVERIFY(programs.execute());
        QVERIFY(driver.found && !driver.timedOut);
        QCOMPARE(programs.fileName(), path("script"));
    }

    void soundsEntryShowsWavesAndCancelKeepsTheFile()
    {
        TOpenDialog sounds(kSounds, QStringLiteral("wav"));
        sounds.setInitialDirectory(dir_.path());
        // This answer gives the dialog a file name without showing it. It also empties the queue,
        // so the second execute() opens a real dialog, whose cancel must leave that name alone.
        TOpenDialog::answerNext(QStringLiteral("/tmp/suoni/campana.wav"));
        QVERIFY(sounds.execute());

        DialogDriver driver([&](QFileDialog* dialog) {
            QCOMPARE(dialog->parentWidget(), nullptr);
            QCOMPARE(dialog->selectedNameFilter(), QString("Suoni (*.wav)"));
            QTRY_COMPARE_WITH_TIMEOUT(shownEntries(dialog), QString("sub, ding.wav, DONG.WAV"), kLoadTimeout);
            QPushButton* cancel = button(dialog, QDialogButtonBox::Cancel);
            QVERIFY(cancel);
            cancel->click();
        });
        QVERIFY(!sounds.execute());
        QVERIFY(driver.found && !driver.timedOut);
        QCOMPARE(sounds.fileName(), QString("/tmp/suoni/campana.wav"));
    }

    void typedName_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("defaultExt");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        auto row = [](const char* name, const QString& filter, const char* ext, const char* typed, const char* chosen) {
            QTest::newRow(name) << filter << QString(ext) << QString(typed) << QString(chosen);
        };
        row("sound with its extension", kSounds, "wav", "ding.wav", "ding.wav");
        row("sound gets the default extension", kSounds, "wav", "ding", "ding.wav");
        // "campana" exists as typed, so no extension is added, whereas "ding" exists only as
        // "ding.wav".
        row("an existing extensionless sound stays", kSounds, "wav", "campana", "campana");
        row("missing sound, extension added", kSounds, "wav", "nulla", "nulla.wav");
        row("missing sound with an extension", kSounds, "wav", "nulla.mp3", "nulla.mp3");
        // The extension is added as given, not taken from the directory: the result is "DONG.wav"
        // although the file there is "DONG.WAV".
        row("upper-case file typed without extension", kSounds, "wav", "DONG", "DONG.wav");
        row("program without extension", kPrograms, "exe", "script", "script");
        row("program type typed in full", kPrograms, "exe", "a.exe", "a.exe");
        // With "exe" as default extension the typed name stays bare, unlike "nulla" above, which
        // gets ".wav".
        row("missing program, no .exe added", kPrograms, "exe", "manca", "manca");
    }
    // Nothing typed is refused: no box, the name as typed, the default extension where it has none.
    void typedName()
    {
        QFETCH(QString, filter);
        QFETCH(QString, defaultExt);
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        TOpenDialog dialog(filter, defaultExt);
        dialog.setInitialDirectory(dir_.path());
        BoxAnswers boxes;

        DialogDriver driver([&](QFileDialog* shown) {
            // Typing starts only once the directory is listed.
            QTRY_VERIFY_WITH_TIMEOUT(shownEntries(shown).split(", ").contains("sub"), kLoadTimeout);
            auto* edit = shown->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            QTest::keyClicks(edit, typed);
            QCOMPARE(edit->text(), typed);
            button(shown, QDialogButtonBox::Open)->click();
            // Still visible means Open refused the name. Cancelling makes execute() return false,
            // so the row fails at once and does not wait for the bound.
            if (shown->isVisible())
                button(shown, QDialogButtonBox::Cancel)->click();
        });
        QCOMPARE(dialog.execute(), true);
        QVERIFY(driver.found && !driver.timedOut);
        QCOMPARE(dialog.fileName(), path(chosen));
        QCOMPARE(boxes.seen.size(), 0);
    }

    void startDirectory_data()
    {
        QTest::addColumn<QString>("initial");
        QTest::addColumn<bool>("inFixture"); // else the current directory
        QTest::newRow("given") << "fixture" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("missing") << "fixture/missing" << false;
    }
    void startDirectory()
    {
        QFETCH(QString, initial);
        QFETCH(bool, inFixture);
        // Were the two the same, the rows would pass whichever directory the dialog chose.
        QVERIFY(QDir::currentPath() != dir_.path());
        TOpenDialog dialog(kSounds, QStringLiteral("wav"));
        // The rows use "fixture" as a placeholder: "fixture/missing" becomes a path below the
        // temporary directory that does not exist, and the empty string stays empty.
        dialog.setInitialDirectory(QString(initial).replace("fixture", dir_.path()));
        const QString expected = inFixture ? dir_.path() : QDir::currentPath();

        DialogDriver driver([&](QFileDialog* shown) {
            QCOMPARE(shown->directory().absolutePath(), expected);
            button(shown, QDialogButtonBox::Cancel)->click();
        });
        QVERIFY(!dialog.execute());
        QVERIFY(driver.found && !driver.timedOut);
    }

    void ownerClosedWhileTheDialogRuns()
    {
        QPointer<QWidget> owner = new QWidget;
        TOpenDialog dialog(kSounds, QStringLiteral("wav"));
        dialog.setOwner(owner);
        dialog.setInitialDirectory(dir_.path());

        // The dialog is a child of its owner, so this destroys it while its exec() is still
        // running. execute() must notice, return false and leave the file name empty.
        DialogDriver driver([&](QFileDialog*) { delete owner; });
        QVERIFY(!dialog.execute());
        QVERIFY(driver.found && !driver.timedOut);
        QVERIFY(!owner);
        QCOMPARE(dialog.fileName(), QString());
    }
};

QTEST_MAIN(TstOpenDialog)
#include "tst_opendialog.moc"
