#pragma once
// The program's one window.
#include "platform/Application.h"
#include "platform/Launcher.h"
#include "platform/MediaPlayer.h"
#include "platform/Notifier.h"
#include "platform/OpenDialog.h"
#include "platform/Timer.h"
#include "reminder/DateTime.h"
#include "reminder/Key.h"
#include "reminder/Profile.h"
#include "reminder/Regional.h"
#include "reminder/Text.h"
#include "window/Attention.h"
#include "window/SoundStop.h"

#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QScrollArea;

namespace Ui {
class TForm1;
}

namespace vigla {
class TMaskEdit;
class TPanel;
} // namespace vigla

// What the window reaches of the machine; tests hand in their own.
struct TForm1Services
{
    vigla::Clock clock = vigla::systemClock;
    std::unique_ptr<vigla::Launcher> launcher = std::make_unique<vigla::ProcessLauncher>();
    std::unique_ptr<vigla::AudioPlayer> player; // the real player when empty
    std::unique_ptr<vigla::Notifier> notifier; // the desktop's notifications when empty
};

class TForm1 : public QMainWindow
{
    Q_OBJECT

public:
    explicit TForm1(vigla::TApplication& application, TForm1Services services = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    const std::unique_ptr<Ui::TForm1> ui;

    // The components, in the order of the stored layout.
    QFrame* const Panel2;
    QScrollArea* const ScrollBox1;
    QLabel* const Label1;
    vigla::TMaskEdit* const MaskEdit1;
    QPushButton* const BtOk;
    QPushButton* const BtEsci;
    QLineEdit* const Edit1;
    QLabel* const Label2;
    QCheckBox* const ChBxSuono;
    QCheckBox* const ChBxPgm;
    QLineEdit* const Programma;
    QLineEdit* const Suono;
    vigla::AudioPlayer* MediaPlayer1;
    QPushButton* const ApriSuono;
    QPushButton* const ApriPgm;
    vigla::TOpenDialog OpenDialog2;
    vigla::TOpenDialog OpenDialog3;
    vigla::TPanel* const Panel3;
    vigla::TTimer Timer1;
    QMenuBar* const MainMenu1;
    QMenu* const File1;
    QAction* const About1;
    QAction* const N1;
    QAction* const Esci1;
    vigla::TMaskEdit* const MaskEdit2;
    QPushButton* const Btpiu;
    QPushButton* const Btmeno;

    bool Test() const;
    vigla::Text DataOra(const vigla::DueTexts& due) const;
    void FormCreate();
    void Timer1Timer();
    void BtEsciClick();
    void BtOkClick();
    void ApriSuonoClick();
    void ApriPgmClick();
    void Esci1Click();
    void About1Click();
    void FormActivate();
    void BtpiuClick();
    void BtmenoClick();

    const vigla::ReminderState& reminder() const { return reminder_; }
    const vigla::Attention& attention() const { return attention_; }
    vigla::Attention& attention() { return attention_; }
    const std::string& IniFileName() const { return iniFileName_; }
    static QString aboutText();
    // The ding the program brings, where it was installed or built.
    static QString defaultSoundFile();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void errorBox(const QString& text);
    void placeAligned();
    void connectHandlers();
    // Silences the alarm's sound, and cancels one still waiting for the window's paint.
    void stopSound();
    template <typename Handler> auto guard(Handler handler);

    vigla::TApplication& application_;
    const vigla::Regional regional_ = vigla::Regional::program();
    const vigla::Clock clock_;
    const std::unique_ptr<vigla::Launcher> launcher_;
    const std::unique_ptr<vigla::AudioPlayer> player_;
    vigla::ReminderState reminder_;
    vigla::DateValue dueMoment_ = 0; // of the armed reminder, for the notice of a late one
    vigla::Attention attention_;
    vigla::SoundStop soundStop_;
    std::uint64_t soundCall_ = 0; // the firing whose sound may still start
    std::string iniFileName_;
    std::optional<vigla::SettingsFile> settingsFile_;
    QString caption_;
    bool activated_ = false;
};

// The one window of the running program.
extern TForm1* Form1;
