#!/usr/bin/python3
"""The desktop's password prompter for tests: owns its bus name, writes one line per call it
receives to argv[1] and refuses each, so that a keyring that wants to ask gives up at once."""
import signal
import sys

import dbus
import dbus.lowlevel
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.gnome.keyring.SystemPrompter"
LOG = sys.argv[1]


def on_message(bus, message):
    if not isinstance(message, dbus.lowlevel.MethodCallMessage):
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    if message.get_interface() == "org.freedesktop.DBus.Peer":
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    with open(LOG, "a") as f:
        f.write("%s.%s\n" % (message.get_interface(), message.get_member()))
    bus.send_message(dbus.lowlevel.ErrorMessage(
        message, "org.freedesktop.DBus.Error.AccessDenied", "no prompts in tests"))
    return dbus.lowlevel.HANDLER_RESULT_HANDLED


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
bus.add_message_filter(on_message)
if bus.request_name(NAME) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    sys.exit(1)
open(LOG, "a").close()
print("ready", flush=True)
loop = GLib.MainLoop()
signal.signal(signal.SIGTERM, lambda *args: loop.quit())
loop.run()
