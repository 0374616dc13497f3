#pragma once
// The X11 window manager's word on the main window, and the requests that bring it back.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <array>
#include <cstdint>
#include <functional>
#include <xcb/xcb.h>

namespace vigla {

class X11Word : public QObject, public QAbstractNativeEventFilter
{
public:
    // `said(folded)` each time the manager folds the window or makes it normal again.
    X11Word(xcb_connection_t* connection, std::function<void(bool)> said);
    ~X11Word() override;
    X11Word(const X11Word&) = delete;
    X11Word& operator=(const X11Word&) = delete;

    void watch(QWindow* window);
    QWindow* watched() const { return window_; }

    // The window asked back, as Qt asks it (ICCCM's map, EWMH's activation), without Qt's waits for
    // the server, and first onto the workspace the user is on.
    void askBack();
    void flush() const { xcb_flush(c_); }
    // Whether the manager tells of its workspaces (EWMH's _NET_CURRENT_DESKTOP).
    bool tellsWorkspaces();

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum Atom { ActiveWindow, WmDesktop, CurrentDesktop, AtomCount };
    // A CARDINAL property being read: the reply collected whenever it has come, never waited for.
    struct Cardinal
    {
        unsigned int cookie = 0;
        std::int64_t value = -1; // none known
    };

    xcb_window_t windowId() const;
    xcb_window_t root() const;
    void takeAtoms();
    void read(Cardinal& property, xcb_window_t window, Atom atom);
    void take(Cardinal& property);
    void discard(unsigned int& cookie);
    void send(xcb_window_t window, Atom type, std::uint32_t data0, std::uint32_t data1);

    xcb_connection_t* const c_;
    std::function<void(bool)> said_;
    QPointer<QWindow> window_;
    std::array<unsigned int, AtomCount> atomCookies_ {};
    std::array<xcb_atom_t, AtomCount> atoms_ {};
    Cardinal current_; // the root's _NET_CURRENT_DESKTOP
    Cardinal desktop_; // the window's _NET_WM_DESKTOP
};

} // namespace vigla
