#include "platform/Application.h"

#include "platform/Boxes.h"

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace vigla {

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

constexpr std::uint32_t IconicState = 3; // ICCCM 4.1.3.1

} // namespace

// Reads the window manager's word on the main window each time it changes: the window's
// PropertyNotify for WM_STATE or _NET_WM_STATE, then both properties, their replies collected
// without waiting on the X server (Qt's own reader thread takes them off the socket).
class TApplication::X11Watch : public QAbstractNativeEventFilter
{
public:
    X11Watch(TApplication& app, xcb_connection_t* connection)
        : app_(app)
        , c_(connection)
    {
        const std::array<const char*, 4> names { "WM_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
            "_NET_ACTIVE_WINDOW" };
        for (std::size_t i = 0; i < names.size(); ++i)
            atomCookies_[i]
                = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]).sequence;
        xcb_flush(c_);
        poll_.setInterval(2);
        QObject::connect(&poll_, &QTimer::timeout, &app_, [this] { step(); });
        qGuiApp->installNativeEventFilter(this);
    }
    ~X11Watch() override
    {
        qGuiApp->removeNativeEventFilter(this);
        for (unsigned int& cookie : atomCookies_)
            discard(cookie);
        discard(wmStateCookie_);
        discard(netStateCookie_);
    }
    X11Watch(const X11Watch&) = delete;
    X11Watch& operator=(const X11Watch&) = delete;

    // A change is being read: its answer is still to come.
    bool reading() const { return dirty_ || wmStateCookie_ || netStateCookie_; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
        const QWidget* window = app_.mainWindow_;
        if (!window || notify->window != window->internalWinId())
            return false;
        // Until the atoms are known, any change of the window's properties is worth a look.
        if (!atomsKnown() || notify->atom == atoms_[0] || notify->atom == atoms_[1]) {
            dirty_ = true;
            step();
        }
        return false;
    }

    // The window asked back, as Qt asks it (ICCCM's map, EWMH's activation), without Qt's waits
    // for the server; Qt's own requests follow and find it done.
    void askBack()
    {
        const auto window = static_cast<xcb_window_t>(app_.mainWindow_ ? app_.mainWindow_->internalWinId() : 0);
        if (!window)
            return;
        xcb_map_window(c_, window);
        takeAtoms();
        if (atoms_[3] != XCB_ATOM_NONE) {
            xcb_client_message_event_t message {};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window;
            message.type = atoms_[3];
            message.data.data32[0] = 1; // from an application
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
            xcb_send_event(c_, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                reinterpret_cast<const char*>(&message));
        }
        xcb_flush(c_);
    }

private:
    bool atomsKnown() const { return atoms_[3] != XCB_ATOM_NONE; }

    void discard(unsigned int& cookie)
    {
        if (cookie)
            xcb_discard_reply(c_, cookie);
        cookie = 0;
    }

    // The reply to `cookie` if it has come, freed by the caller; nothing (the cookie kept) if not.
    template <typename Reply> Reply* take(unsigned int& cookie, bool& arrived)
    {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        arrived = cookie && xcb_poll_for_reply(c_, cookie, &reply, &error);
        if (arrived)
            cookie = 0;
        std::free(error);
        return static_cast<Reply*>(reply);
    }

    void step()
    {
        if (!atomsKnown())
            takeAtoms();
        if (atomsKnown() && dirty_ && !wmStateCookie_ && !netStateCookie_) {
            dirty_ = false;
            const auto window = static_cast<xcb_window_t>(app_.mainWindow_ ? app_.mainWindow_->internalWinId() : 0);
            if (window) {
                wmStateCookie_ = xcb_get_property(c_, 0, window, atoms_[0], XCB_ATOM_ANY, 0, 2).sequence;
                netStateCookie_ = xcb_get_property(c_, 0, window, atoms_[1], XCB_ATOM_ATOM, 0, 64).sequence;
                xcb_flush(c_);
            }
        }
        if (wmStateCookie_ || netStateCookie_)
            takeStates();
        const bool waiting = !atomsKnown() || reading();
        if (waiting && !poll_.isActive())
            poll_.start();
        else if (!waiting)
            poll_.stop();
    }

    void takeAtoms()
    {
        for (std::size_t i = 0; i < atoms_.size(); ++i) {
            bool arrived = false;
            if (auto* reply = take<xcb_intern_atom_reply_t>(atomCookies_[i], arrived)) {
                atoms_[i] = reply->atom;
                std::free(reply);
            }
        }
    }

    void takeStates()
    {
        bool arrived = false;
        if (auto* reply = take<xcb_get_property_reply_t>(wmStateCookie_, arrived)) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            iconic_ = reply->format == 32 && xcb_get_property_value_length(reply) >= 4 && data[0] == IconicState;
            std::free(reply);
        } else if (arrived) {
            iconic_ = false;
        }
        if (auto* reply = take<xcb_get_property_reply_t>(netStateCookie_, arrived)) {
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int n = reply->format == 32 ? xcb_get_property_value_length(reply) / 4 : 0;
            hidden_ = std::find(data, data + n, atoms_[2]) != data + n;
            std::free(reply);
        } else if (arrived) {
            hidden_ = false;
        }
        if (!reading())
            app_.windowManagerSays(iconic_ || hidden_);
    }

    TApplication& app_;
    xcb_connection_t* const c_;
    std::array<unsigned int, 4> atomCookies_ {};
    std::array<xcb_atom_t, 4> atoms_ { XCB_ATOM_NONE, XCB_ATOM_NONE, XCB_ATOM_NONE, XCB_ATOM_NONE };
    unsigned int wmStateCookie_ = 0;
    unsigned int netStateCookie_ = 0;
    bool dirty_ = false; // changed since the last read was sent
    bool iconic_ = false;
    bool hidden_ = false;
    QTimer poll_;
};

TApplication::TApplication(QObject* parent)
    : QObject(parent)
    , desktop_(runningDesktop())
{
    foldCheck_.setSingleShot(true);
    foldCheck_.setInterval(FoldCheckMs);
    foldCheck_.setTimerType(Qt::PreciseTimer); // the moment it ends, not a coarse one near it
    connect(&foldCheck_, &QTimer::timeout, this, [this] { judgeFold(); });
    if (desktop_ == Desktop::X11)
        if (xcb_connection_t* connection = x11Connection())
            x11_ = std::make_unique<X11Watch>(*this, connection);
}

TApplication::~TApplication() = default;

void TApplication::setTitle(const QString& title)
{
    title_ = title;
    if (!mainWindow_)
        return;
    mainWindow_->setWindowIconText(title_);
    if (fold_ != Fold::Shown)
        mainWindow_->setWindowTitle(title_);
}

void TApplication::setMainWindow(QWidget* window)
{
    if (mainWindow_)
        mainWindow_->removeEventFilter(this);
    mainWindow_ = window;
    fold_ = Fold::Shown;
    word_ = Word::Awaited;
    if (mainWindow_) {
        mainWindow_->installEventFilter(this);
        mainWindow_->setWindowIconText(title_);
    }
}

void TApplication::folded()
{
    if (fold_ == Fold::Shown) {
        caption_ = mainWindow_->windowTitle();
        fold_ = Fold::Minimised;
    }
    // Task bars show the title of a folded window; the icon shows its icon name. Both carry ours.
    mainWindow_->setWindowTitle(title_);
    mainWindow_->setWindowIconText(title_);
}

void TApplication::unfolded()
{
    foldCheck_.stop();
    word_ = Word::Awaited;
    if (fold_ == Fold::Shown)
        return;
    fold_ = Fold::Shown;
    mainWindow_->setWindowTitle(caption_);
}

void TApplication::minimize()
{
    if (!mainWindow_)
        return;
    folded();
    fold_ = Fold::Minimised;
    word_ = Word::Awaited;
    activeWhenAsked_ = mainWindow_->isActiveWindow();
    mainWindow_->showMinimized();
    flushRequests();
    // The manager answers by folding the window; one that has not done so by then never will.
    foldCheck_.start();
}

void TApplication::judgeFold()
{
    if (!mainWindow_ || fold_ != Fold::Minimised || word_ != Word::Awaited)
        return;
    switch (desktop_) {
    case Desktop::X11:
        // A change still being read decides, once read: windowManagerSays() comes back here.
        if (x11_ && x11_->reading())
            return;
        break;
    case Desktop::Wayland:
        // A compositor that folds the toplevel takes the keyboard from it; one that keeps it
        // active (sway) ignored the request. Not active when asked, nothing tells either way.
        if (!(activeWhenAsked_ && mainWindow_->isActiveWindow())) {
            word_ = Word::Silent;
            return;
        }
        break;
    case Desktop::None:
        break;
    }
    fold_ = Fold::Hidden;
    mainWindow_->hide();
}

void TApplication::windowManagerSays(bool folded)
{
    if (!mainWindow_ || fold_ == Fold::Hidden)
        return; // withdrawn by us: the manager's WM_STATE follows, and says nothing new
    if (folded) {
        // By Ok's request, or by the manager's own button or a task bar.
        foldCheck_.stop();
        this->folded();
        word_ = Word::Folded;
    } else if (fold_ == Fold::Minimised && word_ == Word::Folded) {
        unfolded(); // taken back by the user
    } else if (fold_ == Fold::Minimised && !foldCheck_.isActive()) {
        judgeFold(); // the answer the check waited for: not folded
    }
}

void TApplication::waylandEvent(const QEvent* event)
{
    if (event->type() == QEvent::WindowDeactivate && fold_ == Fold::Minimised && word_ == Word::Awaited) {
        // The compositor folded the toplevel: it no longer has the keyboard.
        foldCheck_.stop();
        word_ = Word::Folded;
    } else if (event->type() == QEvent::WindowActivate && fold_ == Fold::Minimised && word_ != Word::Awaited) {
        // The only sign that the user took the window back from the compositor's fold.
        unfolded();
    }
}

TApplication::Return TApplication::restore(
    bool toFront, const std::function<void()>& meanwhile, const QString& activationToken)
{
    const Fold was = fold_;
    // On Wayland nothing says whether an inactive window is still up: the user may have folded it
    // from the compositor's own controls since.
    const bool unsure
        = mainWindow_ && desktop_ == Desktop::Wayland && was == Fold::Shown && !mainWindow_->isActiveWindow();
    if (!mainWindow_ || (was == Fold::Shown && !unsure && !toFront)) {
        if (meanwhile)
            meanwhile();
        return Return::AlreadyUp;
    }
    // On X11 the return is asked of the server at once; elsewhere Qt's requests are the only ones.
    const bool asked = x11_ && was != Fold::Shown;
    if (asked) {
        x11_->askBack();
        unfolded();
        if (meanwhile)
            meanwhile();
    }
    // Wayland has no request that takes a toplevel back from the compositor's fold: a new
    // toplevel is what every compositor puts on screen.
    if (desktop_ == Desktop::Wayland && (was == Fold::Minimised || unsure))
        mainWindow_->hide();
    mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
    mainWindow_->show();
    unfolded();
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
    return was == Fold::Shown && !unsure ? Return::AlreadyUp : Return::CameBack;
}

void TApplication::flushRequests() const
{
    // Sent now, not when the event loop next runs: whatever the caller does next (start a
    // program) comes after the display server has the request.
    if (xcb_connection_t* connection = x11_ ? x11Connection() : nullptr)
        xcb_flush(connection);
}

bool TApplication::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != mainWindow_)
        return QObject::eventFilter(watched, event);
    if (desktop_ == Desktop::Wayland) {
        waylandEvent(event);
    } else if (!x11_ && event->type() == QEvent::WindowStateChange) {
        // Without the manager's word read off the window, a state change from outside (a task
        // bar, the manager's button) is the sign of a fold; Ok's own request is not an answer.
        const bool minimized = mainWindow_->isMinimized();
        if (minimized ? fold_ == Fold::Shown : (fold_ == Fold::Minimised && word_ == Word::Folded))
            windowManagerSays(minimized);
    }
    return QObject::eventFilter(watched, event);
}

QString TApplication::reportCaption() const
{
    return title_.left(63);
}

QString TApplication::reportText(const QString& message)
{
    return message + QLatin1Char('.');
}

void TApplication::showMessage(const QString& message)
{
    // No parent: the report must show even while the main window is folded to its icon.
    MessageBoxes::exec({ QMessageBox::Critical, reportCaption(), reportText(message), {}, nullptr });
}

void TApplication::reportLater(const QString& message)
{
    pending_ << message;
    if (pending_.size() > 1 || reporting_)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // One box at a time: a report queued while another is open waits for it to close.
            reporting_ = true;
            while (!pending_.isEmpty())
                showMessage(pending_.takeFirst());
            reporting_ = false;
        },
        Qt::QueuedConnection);
}

} // namespace vigla
