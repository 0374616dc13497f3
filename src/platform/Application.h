#pragma once
// What the form library's application object gave the program: its title, folding the main window
// to its icon and back, and the standard error report.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

class QWidget;

namespace vigla {

class TApplication : public QObject
{
    Q_OBJECT

public:
    // Where the main window is.
    enum class Fold {
        Shown, // on screen, as far as the desktop says
        Minimised, // asked to minimise (by Ok), or minimised by the window manager or a task bar
        Hidden, // withdrawn by the program where the desktop did not minimise it
    };
    // What the desktop said of the last minimise.
    enum class Word {
        Awaited, // nothing yet: the manager's answer is still to come
        Folded, // the manager folded it (X11: WM_STATE Iconic; Wayland: the toplevel let go of the keyboard)
        Silent, // no answer can come (Wayland, where the window was not active when asked)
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

    explicit TApplication(QObject* parent = nullptr);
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
    // Back in its former place and size, raised and active, the caption its own again; nothing when
    // it is up already, unless `toFront` (the user asked for it, from the notice). `meanwhile` runs
    // once the return is asked of the display server and sent, before Qt's own part of it, which
    // waits on the server: a program started there finds the window mapping. `activationToken`:
    // the desktop's token for the user's input that asked for the window (Wayland), if any.
    Return restore(
        bool toFront = false, const std::function<void()>& meanwhile = {}, const QString& activationToken = {});
    bool isMinimized() const { return fold_ != Fold::Shown; }
    Fold fold() const { return fold_; }
    Word word() const { return word_; }

    // The desktop that answers, as the running platform says; tests play another.
    Desktop desktop() const { return desktop_; }
    void setDesktop(Desktop desktop) { desktop_ = desktop; }
    // The window manager's word on the window, read from it whenever it changes (X11); tests play it.
    void windowManagerSays(bool folded);

    // The standard error report: a modal box captioned with the title, the message with a full stop.
    void showMessage(const QString& message);
    // The same, after the running handler has returned; reports queued together come one after the other.
    void reportLater(const QString& message);

    // The caption and text of a report, as the box shows them.
    QString reportCaption() const;
    static QString reportText(const QString& message);

    // How long the desktop has to fold the window before it is hidden instead.
    static constexpr int FoldCheckMs = 1000;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class X11Watch;

    void folded();
    void unfolded();
    void judgeFold();
    void waylandEvent(const QEvent* event);
    void flushRequests() const;

    QString title_;
    QPointer<QWidget> mainWindow_;
    QString caption_; // the main window's own caption, given back when it comes back from the icon
    Desktop desktop_;
    Fold fold_ = Fold::Shown;
    Word word_ = Word::Awaited;
    bool activeWhenAsked_ = false; // Wayland: the sign that a compositor ignored the minimise
    QTimer foldCheck_;
    std::unique_ptr<X11Watch> x11_;
    QStringList pending_;
    bool reporting_ = false;
};

} // namespace vigla
