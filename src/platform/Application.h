#pragma once
// What the form library's application object gave the program: its title, folding the main window
// to its icon and back, and the standard error report.
#include "platform/Fold.h"
#include "platform/Reports.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QWidget;

namespace vigla {

class X11Word;

class TApplication : public QObject
{
    Q_OBJECT

public:
    using Stage = fold::Stage;
    // Where the main window is, as the form sees it.
    enum class Fold {
        Shown, // on screen, as far as the desktop says
        Minimised, // asked to minimise (by Ok), or minimised by the window manager or a task bar
        Hidden, // withdrawn by the program where the desktop did not minimise it
    };
    // Which desktop answers the fold, and how.
    enum class Desktop {
        X11, // the window manager's word on the window: WM_STATE and _NET_WM_STATE
        Wayland, // no answer to a minimise; the toplevel's activation shows what the compositor did
        None, // no window manager (the offscreen platform): nothing ever folds
    };
    // What restore() found.
    enum class Return {
        AlreadyUp, // the window was on screen: nothing changed
        CameBack, // it was minimised or hidden and has been asked back
    };

    // How long the desktop has to fold the window before it is hidden instead.
    static constexpr int FoldCheckMs = 1000;

    // `foldCheckMs`: that time, shorter where a test plays the desktop.
    explicit TApplication(QObject* parent = nullptr, int foldCheckMs = FoldCheckMs);
    ~TApplication() override;

    QString title() const { return title_; }
    // Shown under the icon (the window's icon name) and, while folded, as the window's title.
    void setTitle(const QString& title);

    void setMainWindow(QWidget* window);
    QWidget* mainWindow() const { return mainWindow_; }

    // Asks the desktop to minimise the window. Where the desktop's answer shows that it did not
    // (no iconic state once the manager had its chance; on Wayland, the toplevel still active),
    // the window is hidden instead.
    void minimize();
    // Back in its former place and size, on the user's workspace, raised and active, the caption its
    // own again; nothing when it is up already, unless `toFront` (the user asked for it, from the
    // notice). `meanwhile` runs once the return is asked of the display server and sent, before
    // Qt's own part of it, which waits on the server: a program started there finds the window
    // mapping. `activationToken`: the desktop's token for the user's input that asked for the
    // window (Wayland), if any.
    Return restore(
        bool toFront = false, const std::function<void()>& meanwhile = {}, const QString& activationToken = {});
    bool isMinimized() const { return stage_ != Stage::Shown; }
    Fold fold() const;
    Stage stage() const { return stage_; }

    // The desktop that answers, as the running platform says; tests play another.
    Desktop desktop() const { return desktop_; }
    void setDesktop(Desktop desktop) { desktop_ = desktop; }
    // The window manager's word on the window, as Qt reads it off the window (X11); tests play it.
    void windowManagerSays(bool folded);

    // The standard error report: a modal box captioned with the title, the message with a full stop.
    void showMessage(const QString& message) { reports_.show(message); }
    // The same, after the running handler has returned; reports queued together come one after the other.
    void reportLater(const QString& message) { reports_.later(message); }

    // The caption and text of a report, as the box shows them.
    QString reportCaption() const { return reports_.caption(); }
    static QString reportText(const QString& message) { return Reports::text(message); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void feed(fold::Event event);
    void wearTitle();
    void flushRequests() const;

    QString title_;
    QPointer<QWidget> mainWindow_;
    QString caption_; // the main window's own caption, given back when it comes back from the icon
    Desktop desktop_;
    Stage stage_ = Stage::Shown;
    QTimer foldCheck_;
    std::unique_ptr<X11Word> x11_;
    Reports reports_;
};

} // namespace vigla
