#include "window/Unit1.h"

#include "mask/MaskRules.h"
#include "platform/Ansi.h"
#include "platform/Boxes.h"
#include "platform/CommandLine.h"
#include "platform/Places.h"
#include "reminder/Error.h"
#include "reminder/Profile.h"
#include "ui_Unit1.h"
#include "window/AfterPaint.h"
#include "window/MaskEdit.h"
#include "window/Messages.h"
#include "window/OneLine.h"
#include "window/Panel.h"
#include "window/PngIcon.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <exception>
#include <utility>
#include <vector>

TForm1* Form1 = nullptr;

using namespace vigla;

namespace {

// The room the command line of a started program has.
constexpr qsizetype MaxCommandLine = 79;

Ui::TForm1* setUp(QMainWindow* window)
{
    auto* ui = new Ui::TForm1;
    ui->setupUi(window);
    return ui;
}

// "Greater than a single blank", byte by byte: neither empty nor a lone blank.
bool hasText(const QString& text)
{
    return text > QLatin1String(" ");
}

// The file's reading drops the blanks at a value's ends, where a masked field keeps its empty
// positions: they are given back where they are all that tells the value from the field's own
// form (" 9.30", "  .  "), so the program's own texts are stored and keyed again as they were.
// Any other text is kept as it was read.
QString storedFieldText(const TMaskEdit* field, const Text& stored)
{
    const MaskRules rules(toAnsi(field->editMask()), TMaskEdit::DateSeparator, TMaskEdit::TimeSeparator);
    const std::string aligned = rules.aligned(stored);
    const std::size_t first = aligned.find_first_not_of(' ');
    const bool blanksAtEndsOnly
        = first != std::string::npos && aligned.substr(first, aligned.find_last_not_of(' ') + 1 - first) == stored;
    return fromAnsi(blanksAtEndsOnly ? aligned : stored);
}

QString compilerThanks()
{
#if defined(__GNUC__) && !defined(__clang__)
    return QStringLiteral("Si ringrazia la Free Software Foundation di Boston per l'uso del compilatore GCC %1.")
        .arg(QStringLiteral(__VERSION__));
#else
    return QStringLiteral("Si ringrazia la comunit\u00e0 del software libero di tutto il mondo per l'uso del "
                          "compilatore %1.")
        .arg(QStringLiteral(__VERSION__));
#endif
}

} // namespace

template <typename Handler> auto TForm1::guard(Handler handler)
{
    return [this, handler] { guarded(handler, [this](const QString& message) { application_.showMessage(message); }); };
}

TForm1::TForm1(TApplication& application, TForm1Services services, QWidget* parent)
    : QMainWindow(parent)
    , ui(setUp(this))
    , Panel2(ui->Panel2)
    , ScrollBox1(ui->ScrollBox1)
    , Label1(ui->Label1)
    , MaskEdit1(ui->MaskEdit1)
    , BtOk(ui->BtOk)
    , BtEsci(ui->BtEsci)
    , Edit1(ui->Edit1)
    , Label2(ui->Label2)
    , ChBxSuono(ui->ChBxSuono)
    , ChBxPgm(ui->ChBxPgm)
    , Programma(ui->Programma)
    , Suono(ui->Suono)
    , MediaPlayer1(nullptr)
    , ApriSuono(ui->ApriSuono)
    , ApriPgm(ui->ApriPgm)
    , OpenDialog2(QStringLiteral("Suoni|*.wav|Tutto|*.*"), QStringLiteral("wav"), this)
    , OpenDialog3(QStringLiteral("Programmi|*.exe;*.bat;*.com|Tutto|*.*"), QStringLiteral("exe"), this)
    , Panel3(ui->Panel3)
    , Timer1(this)
    , MainMenu1(ui->MainMenu1)
    , File1(ui->File1)
    , About1(ui->About1)
    , N1(ui->File1->actions().at(1))
    , Esci1(ui->Esci1)
    , MaskEdit2(ui->MaskEdit2)
    , Btpiu(ui->Btpiu)
    , Btmeno(ui->Btmeno)
    , application_(application)
    , clock_(std::move(services.clock))
    , launcher_(std::move(services.launcher))
    , player_(services.player ? std::move(services.player)
                              : std::make_unique<TMediaPlayer>(QFile::decodeName(soundModuleFile())))
    , attention_(application, ui->Edit1, std::move(services.notifier))
    , soundStop_(this, attention_.hold(), [this] { stopSound(); })
{
    MediaPlayer1 = player_.get();
    // The sound's failure comes after the firing's tick, from the sound's own thread.
    MediaPlayer1->setFailureReport([this](const Error& e) { application_.reportLater(messageOf(e)); });
    N1->setObjectName(QStringLiteral("N1"));
    OpenDialog2.setObjectName(QStringLiteral("OpenDialog2"));
    OpenDialog3.setObjectName(QStringLiteral("OpenDialog3"));
    Timer1.setObjectName(QStringLiteral("Timer1"));
    OpenDialog2.setOwner(this);
    OpenDialog3.setOwner(this);
    OpenDialog2.setTitle(openDialogTitle());
    OpenDialog3.setTitle(openDialogTitle());

    setWindowIcon(pngIcon({ QStringLiteral(":/icons/vigla.png") }));
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(13);
    setFont(font);
    ScrollBox1->setFocusPolicy(Qt::NoFocus);
    Edit1->setMaxLength(static_cast<int>(MaxProfileValue));
    // One line each; the message is stored in the settings file's code page, so only what it holds.
    Edit1->setValidator(new OneLineValidator(true, Edit1));
    Programma->setValidator(new OneLineValidator(false, Programma));
    Suono->setValidator(new OneLineValidator(false, Suono));
    Suono->setText(defaultSoundFile());

    // The stored layout gives the client area under the menu bar; the frame is the window manager's.
    move(131, 94);
    resize(485, MainMenu1->sizeHint().height() + 198);
    centralWidget()->installEventFilter(this);

    application_.setMainWindow(this);
    connectHandlers();
    guard([this] { FormCreate(); })();
    Timer1.setInterval(1000);
    Timer1.setEnabled(true);
}

TForm1::~TForm1()
{
    if (application_.mainWindow() == this)
        application_.setMainWindow(nullptr);
}

void TForm1::connectHandlers()
{
    connect(BtOk, &QPushButton::clicked, this, guard([this] { BtOkClick(); }));
    connect(BtEsci, &QPushButton::clicked, this, guard([this] { BtEsciClick(); }));
    connect(ApriSuono, &QPushButton::clicked, this, guard([this] { ApriSuonoClick(); }));
    connect(ApriPgm, &QPushButton::clicked, this, guard([this] { ApriPgmClick(); }));
    connect(Btpiu, &QPushButton::clicked, this, guard([this] { BtpiuClick(); }));
    connect(Btmeno, &QPushButton::clicked, this, guard([this] { BtmenoClick(); }));
    connect(Esci1, &QAction::triggered, this, guard([this] { Esci1Click(); }));
    connect(About1, &QAction::triggered, this, guard([this] { About1Click(); }));
    // A tick never shows a box itself: the clock must keep running while a report is open.
    connect(&Timer1, &TTimer::timeout, this, [this] {
        guarded([this] { Timer1Timer(); }, [this](const QString& message) { application_.reportLater(message); });
    });
    // The user answered the notice: the alarm has been heard.
    connect(&attention_.notifier(), &Notifier::activated, this, [this] { stopSound(); });
    connect(&attention_.notifier(), &Notifier::dismissed, this, [this] { stopSound(); });
    for (TMaskEdit* field : { MaskEdit1, MaskEdit2 })
        connect(field, &TMaskEdit::invalidInput, this,
            [this](const QString& message) { application_.reportLater(message); });
}

bool TForm1::Test() const
{
    return vigla::Test(reminder_, regional_, clock_);
}

Text TForm1::DataOra(const DueTexts& due) const
{
    return vigla::DataOra(due, regional_);
}

void TForm1::FormCreate()
{
    setWindowTitle(application_.title());
    caption_ = windowTitle();
    // The folder is held open from now on: Ok writes in it even if it is renamed or replaced.
    settingsFile_.emplace();
    iniFileName_ = settingsFile_->path();
    // A file that cannot be read is said once the window is up, and the fields stay as with none.
    std::optional<ProfileError> unread;
    const StoredTexts stored = settingsFile_->read(unread);
    if (unread)
        application_.reportLater(messageOf(*unread));
    MaskEdit2->setFieldText(storedFieldText(MaskEdit2, stored.date));
    MaskEdit1->setFieldText(storedFieldText(MaskEdit1, stored.time));
    OneLineValidator::setStoredText(Edit1, fromAnsi(stored.message));
}

void TForm1::Timer1Timer()
{
    if (!reminder_.Armed) {
        Panel3->setText(fromAnsi(formatMoment(currentMoment(clock_), regional_)));
        return;
    }
    if (!Test())
        return;

    reminder_.Armed = false;
    // Asked of the display server, and sent, before the program starts: it maps the window first.
    const TApplication::Return back = application_.restore(false, [this] {
        if (ChBxPgm->isChecked() && hasText(Programma->text())) {
            const QString commandLine = Programma->text();
            // A cut command line would start another program: a long one is refused instead.
            if (commandLine.size() > MaxCommandLine)
                application_.reportLater(commandLineTooLong(MaxCommandLine));
            else
                launcher_->start(commandLine);
        }
    });
    // Told after the program's start, which it would otherwise hold up; still before any input.
    attention_.call(Edit1->text(), dueMoment_, currentMoment(clock_), back);
    if (ChBxSuono->isChecked() && hasText(Suono->text())) {
        MediaPlayer1->setFileName(Suono->text());
        // Started once the window is seen, so that nothing of the sound competes with its drawing;
        // unless stopped meanwhile (a new Ok straight after the firing).
        const std::uint64_t call = ++soundCall_;
        afterFirstPaint(this, [this, call] {
            if (call != soundCall_)
                return;
            MediaPlayer1->play();
            soundStop_.arm();
        });
    }
}

void TForm1::BtEsciClick()
{
    stopSound();
    close();
    // A window the desktop hid at the fold is closed without Qt seeing its last window go, and an
    // assistive tool can still press Esci on it.
    QCoreApplication::quit();
}

void TForm1::BtOkClick()
{
    // A new confirmation silences the last alarm, and one whose sound has not started yet.
    stopSound();
    reminder_.Armed = false;
    application_.setTitle(caption_ + QStringLiteral(" - ") + Edit1->text().left(10));

    // Each text read once: the checks, the key and the moment all come from what was read.
    DueTexts due { toAnsi(MaskEdit2->fieldText()), toAnsi(MaskEdit1->fieldText()), {}, {} };
    try {
        due.scannedTime = parseTime(due.time, regional_);
    } catch (const ConvertError&) {
        errorBox(QStringLiteral("ATTENZIONE: L'ORA \u00e9 errata. Correggerla!"));
        MaskEdit1->setFocus();
    }
    try {
        due.scannedDate = parseDate(due.date, regional_, clock_);
    } catch (const ConvertError&) {
        errorBox(QStringLiteral("ATTENZIONE: La DATA \u00e9 errata. Correggerla!"));
        MaskEdit2->setFocus();
    }
    reminder_.Armed = due.scannedTime && due.scannedDate;
    reminder_.DueKey = DataOra(due);
    dueMoment_ = reminder_.Armed ? dueMoment(due.scannedDate->fields, due.scannedTime->fields, clock_) : 0;
    if (reminder_.Armed)
        application_.minimize();
    // What can be known of the sound now is said now, not at the minute; the reminder stays set.
    if (reminder_.Armed && ChBxSuono->isChecked() && hasText(Suono->text())) {
        MediaPlayer1->setFileName(Suono->text());
        MediaPlayer1->check();
    }
    if (settingsFile_)
        settingsFile_->write({ due.date, due.time, toAnsi(Edit1->text()) });
}

void TForm1::ApriSuonoClick()
{
    OpenDialog2.setInitialDirectory(QFileInfo(Suono->text()).absolutePath());
    if (OpenDialog2.execute())
        Suono->setText(OpenDialog2.fileName());
}

void TForm1::ApriPgmClick()
{
    // The field holds a command line, as the launcher reads it: its program is the first word.
    // File names, so they cross as the file system names them (a chosen name outside Windows-1252
    // is kept as it is).
    const std::vector<std::string> words = splitCommandLine(QFile::encodeName(Programma->text()).toStdString());
    OpenDialog3.setInitialDirectory(
        words.empty() ? QString() : QFileInfo(QFile::decodeName(words.front().c_str())).absolutePath());
    if (OpenDialog3.execute())
        Programma->setText(
            QFile::decodeName(quoteCommandWord(QFile::encodeName(OpenDialog3.fileName()).toStdString()).c_str()));
}

void TForm1::Esci1Click()
{
    BtEsciClick();
}

QString TForm1::aboutText()
{
    return QStringLiteral("Programma scritto da Team Vigla.\r\n") + compilerThanks()
        + QStringLiteral("\r\n Ciao Vigla !!");
}

void TForm1::About1Click()
{
    MessageBoxes::exec({ QMessageBox::NoIcon, QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
        aboutText(), { QStringLiteral("&OK") }, this });
}

void TForm1::FormActivate()
{
    if (toAnsi(MaskEdit2->fieldText()) > "00/00/00")
        return;
    MaskEdit2->setFieldText(fromAnsi(formatDate(currentDate(clock_), regional_)));
}

void TForm1::BtpiuClick()
{
    MaskEdit2->setFieldText(fromAnsi(stepDate(toAnsi(MaskEdit2->fieldText()), Step::Forward, regional_, clock_)));
}

void TForm1::BtmenoClick()
{
    MaskEdit2->setFieldText(fromAnsi(stepDate(toAnsi(MaskEdit2->fieldText()), Step::Backward, regional_, clock_)));
}

QString TForm1::defaultSoundFile()
{
    return QFile::decodeName(dingFile());
}

void TForm1::stopSound()
{
    ++soundCall_;
    soundStop_.disarm();
    MediaPlayer1->close();
}

void TForm1::errorBox(const QString& text)
{
    MessageBoxes::exec({ QMessageBox::Critical, QStringLiteral("Error"), text, { QStringLiteral("&Retry") }, this });
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only the first showing counts: Qt activates the window again after each of its boxes.
    if (!activated_) {
        activated_ = true;
        QTimer::singleShot(0, this, guard([this] { FormActivate(); }));
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == centralWidget() && event->type() == QEvent::Resize)
        placeAligned();
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::placeAligned()
{
    // Panel2 holds the bottom edge and Panel3 its right end; the scroll box takes the rest.
    const QSize client = centralWidget()->size();
    Panel2->setGeometry(0, client.height() - Panel2->height(), client.width(), Panel2->height());
    Panel3->move(Panel2->width() - 1 - Panel3->width(), Panel3->y());
    ScrollBox1->setGeometry(0, 0, client.width(), client.height() - Panel2->height());
}
