/*
 * Follows the main window's folded state and workspace over the caller's xcb connection, and asks
 * the window manager to bring the window back. No reply is waited for: a request's sequence number
 * is kept as a cookie, and its reply is polled for on later native events and whenever askBack()
 * or tellsWorkspaces() is called. Properties can be read only once their atoms are known, so
 * takeAtoms() runs ahead of take(). A cookie of 0 means nothing is outstanding, and a value of -1
 * that nothing is known.
 */
#include "platform/X11Word.h"

#include <QEvent>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <xcb/xcbext.h>

namespace vigla {

namespace {
constexpr std::uint32_t FromApplication = 1; // EWMH's source indication
// Held in 64 bits, so 4294967295 stays apart from -1, the mark of an unknown value.
constexpr std::int64_t AllDesktops = 0xFFFFFFFF;
} // namespace

X11Word::X11Word(xcb_connection_t* connection, std::function<void(bool)> said)
    : c_(connection)
    , said_(std::move(said))
{
    // In the order of enum Atom, whose values index both atomCookies_ and atoms_.
    const std::array<const char*, AtomCount> names { "_NET_ACTIVE_WINDOW", "_NET_WM_DESKTOP", "_NET_CURRENT_DESKTOP" };
    for (std::size_t i = 0; i < names.size(); ++i)
        atomCookies_[i] = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]).sequence;
    // xcb only queues requests, and no wait for a reply would push these out.
    xcb_flush(c_);
    // The application object must exist here, and still when the destructor takes the filter out.
    qGuiApp->installNativeEventFilter(this);
}

X11Word::~X11Word()
{
    qGuiApp->removeNativeEventFilter(this);
    // The connection is not closed here, so replies still due would otherwise pile up in it
    // uncollected.
    for (unsigned int& cookie : atomCookies_)
        discard(cookie);
    discard(current_.cookie);
    discard(desktop_.cookie);
}

void X11Word::watch(QWindow* window)
{
    // A QPointer: a window destroyed meanwhile reads as null and is not touched.
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    desktop_.value = -1;
    if (window_)
        window_->installEventFilter(this);
}

bool X11Word::eventFilter(QObject* watched, QEvent* event)
{
    // Qt reads WM_STATE and _NET_WM_STATE_HIDDEN on each change and reports the window minimised
    // or not; its answer to our own request reaches the QWindow only, as a spontaneous event.
    if (watched == window_ && event->type() == QEvent::WindowStateChange && event->spontaneous()) {
        read(desktop_, windowId(), WmDesktop); // where the manager keeps it, for its return
        said_(window_->windowStates().testFlag(Qt::WindowMinimized));
    }
    return QObject::eventFilter(watched, event);
}

xcb_window_t X11Word::windowId() const
{
    // winId() would create a native window where there is none, hence the look at handle() first.
    // With XCB_WINDOW_NONE, read() and askBack() do nothing.
    return window_ && window_->handle() ? static_cast<xcb_window_t>(window_->winId()) : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_window_t X11Word::root() const
{
    return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
}

void X11Word::discard(unsigned int& cookie)
{
    if (cookie)
        xcb_discard_reply(c_, cookie);
    cookie = 0;
}

void X11Word::takeAtoms()
{
    for (std::size_t i = 0; i < atoms_.size(); ++i) {
        if (!atomCookies_[i])
            continue;
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        // A return of 0 means the answer is still on its way, and the cookie is kept for the next
        // call. After an error the reply is null and the atom stays XCB_ATOM_NONE.
        if (!xcb_poll_for_reply(c_, atomCookies_[i], &reply, &error))
            continue;
        // Answered or failed, asked once: a failed name leaves that request unsent.
        atomCookies_[i] = 0;
        if (reply)
            atoms_[i] = static_cast<xcb_intern_atom_reply_t*>(reply)->atom;
        std::free(reply);
        std::free(error);
        // The first read has to wait for the atom; later ones follow the property's change events
        // in nativeEventFilter().
        if (i == CurrentDesktop && atoms_[i] != XCB_ATOM_NONE)
            read(current_, root(), CurrentDesktop);
    }
}

void X11Word::read(Cardinal& property, xcb_window_t window, Atom atom)
{
    if (window == XCB_WINDOW_NONE || atoms_[atom] == XCB_ATOM_NONE)
        return;
    discard(property.cookie); // a newer value is asked for
    // One 32-bit unit from offset 0 holds the whole CARDINAL.
    property.cookie = xcb_get_property(c_, 0, window, atoms_[atom], XCB_ATOM_CARDINAL, 0, 1).sequence;
    xcb_flush(c_);
}

void X11Word::take(Cardinal& property)
{
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!property.cookie || !xcb_poll_for_reply(c_, property.cookie, &reply, &error))
        return;
    property.cookie = 0;
    // Reset first, so a failed request or a property that is gone, of another type or too short
    // counts as unknown instead of leaving the old value.
    property.value = -1;
    if (auto* r = static_cast<xcb_get_property_reply_t*>(reply);
        r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        property.value = *static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    std::free(reply);
    std::free(error);
}

bool X11Word::nativeEventFilter(const QByteArray& type, void* message, qintptr*)
{
    if (type != "xcb_generic_event_t")
        return false;
    // Replies come before the events the server sent after them: whatever was asked is here by now.
    takeAtoms();
    take(current_);
    take(desktop_);
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client: 156 & 0x7f gives 28, the same property
    // change.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
    // Unresolved entries of atoms_ are XCB_ATOM_NONE too and would match.
    if (notify->atom == XCB_ATOM_NONE)
        return false;
    if (notify->atom == atoms_[CurrentDesktop] && notify->window == root())
        read(current_, root(), CurrentDesktop);
    else if (notify->atom == atoms_[WmDesktop] && notify->window == windowId())
        read(desktop_, windowId(), WmDesktop);
    // The event is only observed; Qt still has to handle it.
    return false;
}

void X11Word::send(xcb_window_t window, Atom type, std::uint32_t data0, std::uint32_t data1)
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atoms_[type];
    message.data.data32[0] = data0;
    message.data.data32[1] = data1;
    // Addressed to the root with the substructure masks, which is how a window manager receives
    // requests; message.window says which window is meant.
    xcb_send_event(c_, 0, root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message));
}

// Answers from what has arrived by now, so it is false until a first value has been collected.
bool X11Word::tellsWorkspaces()
{
    takeAtoms();
    take(current_);
    return current_.value >= 0;
}

// With the user on workspace 2 and the window left on 0, the requests are: move to 2, map,
// activate. If either workspace is unknown, the move is left out.
void X11Word::askBack()
{
    const xcb_window_t window = windowId();
    if (window == XCB_WINDOW_NONE)
        return;
    takeAtoms();
    take(current_);
    take(desktop_);
    // Left on another workspace, the window would come back where the user no longer is; one the
    // user put on every workspace stays so.
    if (atoms_[WmDesktop] != XCB_ATOM_NONE && current_.value >= 0 && desktop_.value >= 0
        && desktop_.value != AllDesktops && desktop_.value != current_.value)
        send(window, WmDesktop, static_cast<std::uint32_t>(current_.value), FromApplication);
    xcb_map_window(c_, window);
    if (atoms_[ActiveWindow] != XCB_ATOM_NONE)
        send(window, ActiveWindow, FromApplication, XCB_CURRENT_TIME);
    xcb_flush(c_);
}

} // namespace vigla
