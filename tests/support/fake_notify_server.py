#!/usr/bin/python3
"""A small org.freedesktop.Notifications server for tests: one JSON line per call in argv[1]."""
import json
import os
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"
LOG = sys.argv[1]


def log(record):
    with open(LOG, "a") as f:
        f.write(json.dumps(record) + "\n")


class Server(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 1

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        # A test may change them while the server runs: a file named in the environment.
        path = os.environ.get("ZL_FAKE_NOTIFY_CAPABILITIES_FILE")
        if path and os.path.exists(path):
            with open(path) as f:
                return f.read().strip().split(",")
        return ["body"]

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        nid = int(replaces_id) or self.next_id
        self.next_id += 1
        log({"call": "Notify", "id": nid, "app_name": str(app_name), "summary": str(summary),
             "body": str(body), "hints": {str(k): str(v) for k, v in hints.items()
                                          if isinstance(v, dbus.String)}})
        return dbus.UInt32(nid)

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        log({"call": "CloseNotification", "id": int(nid)})

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        log({"call": "GetServerInformation"})
        return ("zl-fake-notifyd", "test", "1.0", "1.2")


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
server = Server(bus)
name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
loop = GLib.MainLoop()
signal.signal(signal.SIGTERM, lambda *a: loop.quit())
print("ready", flush=True)
loop.run()
