#!/usr/bin/python3
"""Plays logind on a test bus: owns org.freedesktop.login1 and announces suspends.

Usage: fake_logind.py ADDRESS STATE... where each STATE is "sleep" (PrepareForSleep(true)) or
"resume" (PrepareForSleep(false)), sent in order once the name is owned; then prints "emitted" and
stays until it is stopped.
"""
import sys

from gi.repository import Gio, GLib


def main():
    address, states = sys.argv[1], sys.argv[2:]
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                  GLib.Variant("(su)", ("org.freedesktop.login1", 4)), None, Gio.DBusCallFlags.NONE, -1, None)
    for state in states:
        bus.emit_signal(None, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                        GLib.Variant("(b)", (state == "sleep",)))
    bus.flush_sync(None)
    print("emitted", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
