#!/usr/bin/python3
"""Names the desktop's accessibility bus and the process that serves it, for a test that stops it.

Asks the session bus's org.a11y.Bus for the accessibility bus's address (which starts the desktop's
bus when none runs yet), then that bus for its own process, and prints "bus ADDRESS PID". Prints
"unavailable:<why>" and exits 1 when either does not answer.
"""
import sys

from gi.repository import Gio, GLib

# How long either may take to answer, in milliseconds.
ANSWER_LIMIT_MS = 15000


def ask(connection, name, path, interface, method, arguments, answer):
    return connection.call_sync(name, path, interface, method, arguments, GLib.VariantType(answer),
                                Gio.DBusCallFlags.NONE, ANSWER_LIMIT_MS, None).unpack()[0]


def main():
    try:
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = ask(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, "(s)")
        bus = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None,
            None)
        # The bus answers for its own name with its own process.
        pid = ask(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetConnectionUnixProcessID", GLib.Variant("(s)", ("org.freedesktop.DBus",)), "(u)")
    except GLib.Error as error:
        print("unavailable:" + error.message, flush=True)
        return 1
    print("bus %s %d" % (address, pid), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
