#!/usr/bin/env python3
"""Usage: iconicwm.py LOG

A window manager of the tests' own that minimises as mutter does an X window: asked to iconify
(WM_CHANGE_STATE with IconicState), it sets WM_STATE Iconic and _NET_WM_STATE_HIDDEN and leaves
the window mapped. A map request or _NET_ACTIVE_WINDOW makes it Normal and gives it the focus. It
keeps _NET_CLIENT_LIST (the task list) and _NET_ACTIVE_WINDOW, reparents nothing, and appends to
LOG one line per change it makes ("normal ID", "iconic ID", "withdrawn ID", "unlisted ID"). It
prints "ready" once it manages the screen, and runs until it is killed.
"""
import sys

from Xlib import X, Xatom, display, error

NORMAL, ICONIC, WITHDRAWN = 1, 3, 0


def main():
    log = open(sys.argv[1], "a", encoding="utf-8")
    d = display.Display()
    root = d.screen().root
    atom = lambda name: d.intern_atom(name)
    WM_STATE, WM_CHANGE_STATE = atom("WM_STATE"), atom("WM_CHANGE_STATE")
    NET_WM_STATE, HIDDEN = atom("_NET_WM_STATE"), atom("_NET_WM_STATE_HIDDEN")
    ACTIVE, CLIENTS = atom("_NET_ACTIVE_WINDOW"), atom("_NET_CLIENT_LIST")
    CHECK, SUPPORTED = atom("_NET_SUPPORTING_WM_CHECK"), atom("_NET_SUPPORTED")
    NAME, UTF8 = atom("_NET_WM_NAME"), atom("UTF8_STRING")

    caught = []
    root.change_attributes(
        event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask, onerror=lambda *e: caught.append(e))
    d.sync()
    if caught:
        sys.exit("iconicwm: another window manager runs")
    check = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent, override_redirect=True)
    for w in (root, check):
        w.change_property(CHECK, Xatom.WINDOW, 32, [check.id])
    check.change_property(NAME, UTF8, 8, b"iconicwm")
    root.change_property(
        SUPPORTED, Xatom.ATOM, 32, [NET_WM_STATE, HIDDEN, ACTIVE, CLIENTS, CHECK, atom("_NET_WM_STATE_DEMANDS_ATTENTION")])
    clients = []

    def note(what, wid):
        log.write(f"{what} {wid}\n")
        log.flush()

    def net_states(w):
        p = w.get_full_property(NET_WM_STATE, Xatom.ATOM)
        return list(p.value) if p else []

    def set_net_states(w, states):
        w.change_property(NET_WM_STATE, Xatom.ATOM, 32, states)

    def publish():
        root.change_property(CLIENTS, Xatom.WINDOW, 32, [w.id for w in clients])

    def activate(w):
        w.change_property(WM_STATE, WM_STATE, 32, [NORMAL, 0])
        set_net_states(w, [s for s in net_states(w) if s != HIDDEN])
        w.set_input_focus(X.RevertToPointerRoot, X.CurrentTime)
        root.change_property(ACTIVE, Xatom.WINDOW, 32, [w.id])
        note("normal", w.id)

    def iconify(w):
        # Kept mapped, as mutter keeps a minimised X window.
        w.change_property(WM_STATE, WM_STATE, 32, [ICONIC, 0])
        set_net_states(w, [s for s in net_states(w) if s != HIDDEN] + [HIDDEN])
        root.change_property(ACTIVE, Xatom.WINDOW, 32, [X.NONE])
        d.set_input_focus(X.PointerRoot, X.RevertToPointerRoot, X.CurrentTime)
        note("iconic", w.id)

    def forget(wid):
        for w in list(clients):
            if w.id == wid:
                clients.remove(w)
                publish()
                note("unlisted", wid)

    print("ready", flush=True)
    while True:
        e = d.next_event()
        try:
            if e.type == X.MapRequest:
                e.window.map()
                if all(w.id != e.window.id for w in clients):
                    clients.append(e.window)
                    publish()
                activate(e.window)
            elif e.type == X.ConfigureRequest:
                values = {k: getattr(e, k) for k in ("x", "y", "width", "height", "border_width")}
                mask = e.value_mask & (X.CWX | X.CWY | X.CWWidth | X.CWHeight | X.CWBorderWidth)
                e.window.configure(**{k: v for k, v in values.items() if mask & {
                    "x": X.CWX, "y": X.CWY, "width": X.CWWidth, "height": X.CWHeight,
                    "border_width": X.CWBorderWidth}[k]})
            elif e.type == X.UnmapNotify and e.event.id == root.id:
                if any(w.id == e.window.id for w in clients):
                    e.window.change_property(WM_STATE, WM_STATE, 32, [WITHDRAWN, 0])
                    note("withdrawn", e.window.id)
                    forget(e.window.id)
            elif e.type == X.DestroyNotify:
                forget(e.window.id)
            elif e.type == X.ClientMessage:
                data = e.data[1]
                if e.client_type == WM_CHANGE_STATE and data[0] == ICONIC:
                    iconify(e.window)
                elif e.client_type == ACTIVE:
                    activate(e.window)
                elif e.client_type == NET_WM_STATE:
                    states = net_states(e.window)
                    for s in (data[1], data[2]):
                        if not s:
                            continue
                        on = s in states
                        want = {0: False, 1: True, 2: not on}.get(data[0], on)
                        if want and not on:
                            states.append(s)
                        elif on and not want:
                            states.remove(s)
                    set_net_states(e.window, states)
            d.flush()
        except error.XError:
            pass  # a window gone meanwhile


if __name__ == "__main__":
    main()
