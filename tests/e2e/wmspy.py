#!/usr/bin/env python3
"""Usage: wmspy.py WINDOW

Prints, one a line and as they come, the client messages that the program owning WINDOW (an X
window id, decimal or 0x...) sends to the root window to ask the window manager for something:
the message's type, then its data, each word named where it is an atom ("_NET_WM_STATE 1
_NET_WM_STATE_DEMANDS_ATTENTION 0 ..."). What a program asks shows here whatever the window
manager then makes of it. Runs until it is killed.
"""
import sys

from Xlib import X, display, error


def main():
    window = int(sys.argv[1], 0)
    d = display.Display()
    root = d.screen().root
    # Requests go to the root with one of these masks or the other.
    root.change_attributes(event_mask=X.SubstructureNotifyMask | X.StructureNotifyMask)
    d.sync()
    print("ready", flush=True)

    def name(value):
        if value == 0:
            return "0"
        try:
            return d.get_atom_name(value)
        except error.XError:
            return str(value)

    while True:
        event = d.next_event()
        if event.type != X.ClientMessage or event.window.id != window:
            continue
        words = event.data[1] if event.data[0] == 32 else []
        print(" ".join([name(event.client_type)] + [name(w) if i else str(w) for i, w in enumerate(words)]), flush=True)


if __name__ == "__main__":
    main()
