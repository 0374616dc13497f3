#include "platform/Application.h"

#include "platform/X11Word.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace vigla {

using fold::Action;
using fold::Event;

namespace {

TApplication::Desktop runningDesktop()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb"))
        return TApplication::Desktop::X11;
    if (platform.startsWith(QLatin1String("wayland")))
        return TApplication::Desktop::Wayland;
    return TApplication::Desktop::None;
}

xcb_connection_t* x11Connection()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

TApplication::TApplication(QObject* parent, int foldCheckMs)
    : QObject(parent)
    , desktop_(runningDesktop())
{
    foldCheck_.setSingleShot(true);
    foldCheck_.setInterval(foldCheckMs);
    foldCheck_.setTimerType(Qt::PreciseTimer); // the moment it ends, not a coarse one near it
    connect(&foldCheck_, &QTimer::timeout, this, [this] { feed(Event::CheckEnded); });
    if (desktop_ == Desktop::X11)
        if (xcb_connection_t* connection = x11Connection())
            x11_ = std::make_unique<X11Word>(connection, [this](bool folded) { windowManagerSays(folded); });
}

TApplication::~TApplication() = default;

TApplication::Fold TApplication::fold() const
{
    switch (stage_) {
    case Stage::Shown:
        return Fold::Shown;
    case Stage::Hidden:
        return Fold::Hidden;
    default:
        return Fold::Minimised;
    }
}

void TApplication::setTitle(const QString& title)
{
    title_ = title;
    reports_.setTitle(title);
    if (!mainWindow_)
        return;
    mainWindow_->setWindowIconText(title_);
    if (stage_ != Stage::Shown)
        mainWindow_->setWindowTitle(title_);
}

void TApplication::setMainWindow(QWidget* window)
{
    if (mainWindow_)
        mainWindow_->removeEventFilter(this);
    mainWindow_ = window;
    stage_ = Stage::Shown;
    foldCheck_.stop();
    if (x11_)
        x11_->watch(window ? window->windowHandle() : nullptr);
    if (mainWindow_) {
        mainWindow_->installEventFilter(this);
        mainWindow_->setWindowIconText(title_);
    }
}

void TApplication::wearTitle()
{
    // Task bars show the title of a folded window; the icon shows its icon name. Both carry ours.
    mainWindow_->setWindowTitle(title_);
    mainWindow_->setWindowIconText(title_);
}

void TApplication::feed(Event event)
{
    if (!mainWindow_)
        return;
    const Stage was = stage_;
    const fold::Step step = fold::next(was, event);
    stage_ = step.stage;
    if (stage_ != Stage::Asked)
        foldCheck_.stop();
    if (was == Stage::Shown && stage_ != Stage::Shown)
        caption_ = mainWindow_->windowTitle();
    if (stage_ != Stage::Shown && (was == Stage::Shown || event == Event::Ok || event == Event::OkUnseen))
        wearTitle();
    if (was != Stage::Shown && stage_ == Stage::Shown)
        mainWindow_->setWindowTitle(caption_);
    switch (step.action) {
    case Action::Minimise:
        mainWindow_->showMinimized();
        flushRequests();
        // The manager answers by folding the window; one that has not done so by then never will.
        if (stage_ == Stage::Asked)
            foldCheck_.start();
        break;
    case Action::Hide:
        mainWindow_->hide();
        break;
    case Action::None:
        break;
    }
}

void TApplication::minimize()
{
    // On Wayland a compositor that folds the toplevel takes the keyboard from it; a window without
    // the keyboard at Ok can show nothing either way.
    const bool unseen = desktop_ == Desktop::Wayland && mainWindow_ && !mainWindow_->isActiveWindow();
    feed(unseen ? Event::OkUnseen : Event::Ok);
}

void TApplication::windowManagerSays(bool folded)
{
    feed(folded ? Event::ManagerFolded : Event::ManagerUnfolded);
}

TApplication::Return TApplication::restore(
    bool toFront, const std::function<void()>& meanwhile, const QString& activationToken)
{
    const Stage was = stage_;
    // On Wayland nothing says whether an inactive window is still up: the user may have folded it
    // from the compositor's own controls since.
    const bool unsure
        = mainWindow_ && desktop_ == Desktop::Wayland && was == Stage::Shown && !mainWindow_->isActiveWindow();
    if (!mainWindow_ || (was == Stage::Shown && !unsure && !toFront)) {
        if (meanwhile)
            meanwhile();
        return Return::AlreadyUp;
    }
    feed(Event::Return);
    // On X11 the return is asked of the server at once; elsewhere Qt's requests are the only ones.
    const bool asked = x11_ && (was != Stage::Shown || toFront);
    if (asked) {
        x11_->askBack();
        if (meanwhile)
            meanwhile();
    }
    // Wayland has no request that takes a toplevel back from the compositor's fold: a new
    // toplevel is what every compositor puts on screen. So too for a window the user asks for on
    // an X11 manager that tells of no workspaces (sway's XWayland): it may be on one the user left,
    // and the focus there still says active.
    const bool anew = desktop_ == Desktop::Wayland
        ? (was == Stage::Asked || was == Stage::Folded || was == Stage::Silent || unsure)
        : (toFront && x11_ && was == Stage::Shown && !x11_->tellsWorkspaces());
    if (anew)
        mainWindow_->hide();
    mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
    mainWindow_->show();
    mainWindow_->raise();
    // A Wayland compositor gives the focus only for a token of the user's own input: the one the
    // notice's click came with, which Qt 6.4 hands to xdg-activation from the environment (and then
    // unsets). A firing comes with no input and so with no token, and the protocol has no other way
    // to the front: the urgency and the notice tell the user then. On X11 this is EWMH's activation.
    const bool withToken = desktop_ == Desktop::Wayland && !activationToken.isEmpty();
    if (withToken)
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    mainWindow_->activateWindow();
    if (withToken)
        qunsetenv("XDG_ACTIVATION_TOKEN"); // used or not, it was for this click alone
    flushRequests();
    if (!asked && meanwhile)
        meanwhile();
    return was == Stage::Shown && !unsure ? Return::AlreadyUp : Return::CameBack;
}

void TApplication::flushRequests() const
{
    // Sent now, not when the event loop next runs: whatever the caller does next (start a
    // program) comes after the display server has the request.
    if (x11_)
        x11_->flush();
}

bool TApplication::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != mainWindow_)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Show:
        // The window's own handle exists from its first showing on.
        if (x11_ && x11_->watched() != mainWindow_->windowHandle())
            x11_->watch(mainWindow_->windowHandle());
        break;
    case QEvent::WindowDeactivate:
        if (desktop_ == Desktop::Wayland)
            feed(Event::KeyboardLost);
        break;
    case QEvent::WindowActivate:
        if (desktop_ == Desktop::Wayland)
            feed(Event::KeyboardBack);
        break;
    case QEvent::WindowStateChange:
        // Without the manager's word read off the window, a state change from outside (a task
        // bar, the manager's button) is the sign of a fold.
        if (desktop_ != Desktop::Wayland && !x11_)
            feed(mainWindow_->isMinimized() ? Event::StateMinimised : Event::StateNormal);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vigla
