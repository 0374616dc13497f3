#!/usr/bin/python3
"""A notification server of the tests' own: owns org.freedesktop.Notifications on the session bus
and appends each Notify and CloseNotification call to RECORD, one JSON object a line. SIGUSR1 makes
it pick the last notice shown as a user clicking it would, as a server of the notifications' protocol
1.2 does: ActivationToken(id, token) first, a token of its own made for that click (recorded with
it), then ActionInvoked(id, "default"); SIGUSR2 the same click from an older server, with no token.
Usage: notifyd.py RECORD  (it prints "ready" on stdout once it owns the name). NOTIFYD_CAPS, when set,
is the comma-separated list its GetCapabilities answers (by default "actions,body": no markup). Needs Debian's
python3-dbus and python3-gi: run it with /usr/bin/python3."""
import json
import os
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.record = record
        self.last = 0
        self.next_id = 1
        self.clicks = 0

    def write(self, entry):
        with open(self.record, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        nid = int(replaces_id) or self.next_id
        self.next_id = max(self.next_id, nid + 1)
        self.last = nid
        self.write({"call": "Notify", "id": nid, "app_name": str(app_name), "replaces_id": int(replaces_id),
                    "app_icon": str(app_icon), "summary": str(summary), "body": str(body),
                    "actions": [str(a) for a in actions],
                    "hints": {str(k): (int(v) if isinstance(v, (dbus.Byte, int)) else str(v))
                              for k, v in hints.items()},
                    "urgency_type": type(hints.get("urgency")).__name__,
                    "expire_timeout": int(expire_timeout)})
        return dbus.UInt32(nid)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.write({"call": "CloseNotification", "id": int(nid)})
        self.NotificationClosed(nid, dbus.UInt32(3))

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return os.environ.get("NOTIFYD_CAPS", "actions,body").split(",")

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["vigla-test", "Vigla", "1", "1.2"]

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActivationToken(self, nid, token):
        pass

    def invoke(self, with_token=True):
        self.clicks += 1
        token = f"vigla-test-{os.getpid()}-{self.clicks}" if with_token else ""
        self.write({"call": "ActionInvoked", "id": self.last, "token": token})
        if token:
            self.ActivationToken(dbus.UInt32(self.last), token)
        self.ActionInvoked(dbus.UInt32(self.last), "default")
        return True


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, sys.argv[1])
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, server.invoke)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, lambda: server.invoke(with_token=False))
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    print("ready", flush=True)
    loop.run()
    del name


if __name__ == "__main__":
    main()
