#!/usr/bin/python3
"""The desktop's password prompter for tests: owns its bus name, writes one line per call it
receives to argv[1] and refuses each, so that a keyring that wants to ask gives up at once.
With argv[2] "hold" it leaves the calls unanswered, as a user who has not answered yet, until
SIGUSR1 refuses them all."""
import signal
import sys

import dbus
import dbus.lowlevel
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.gnome.keyring.SystemPrompter"
LOG = sys.argv[1]
HOLD = len(sys.argv) > 2 and sys.argv[2] == "hold"
held = []


def refuse(bus, message):
    bus.send_message(dbus.lowlevel.ErrorMessage(
        message, "org.freedesktop.DBus.Error.AccessDenied", "no prompts in tests"))


def on_message(bus, message):
    if not isinstance(message, dbus.lowlevel.MethodCallMessage):
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    if message.get_interface() == "org.freedesktop.DBus.Peer":
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    with open(LOG, "a") as f:
        f.write("%s.%s\n" % (message.get_interface(), message.get_member()))
    if HOLD:
        held.append(message)
    else:
        refuse(bus, message)
    return dbus.lowlevel.HANDLER_RESULT_HANDLED


def answer_held():
    global HOLD
    HOLD = False
    while held:
        refuse(bus, held.pop(0))
    return GLib.SOURCE_REMOVE


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
bus.add_message_filter(on_message)
if bus.request_name(NAME) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    sys.exit(1)
open(LOG, "a").close()
print("ready", flush=True)
loop = GLib.MainLoop()
signal.signal(signal.SIGTERM, lambda *args: loop.quit())
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, answer_held)
loop.run()
