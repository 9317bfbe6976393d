#!/usr/bin/python3
"""Names the desktop's accessibility bus, the process that serves it and its launcher, for a test
that stops one of them.

Asks the session bus's org.a11y.Bus for the accessibility bus's address (which starts the desktop's
launcher and bus when none runs yet), then that bus for its own process and the session bus for the
launcher's, and prints "bus ADDRESS PID LAUNCHER_PID". With --screen-reader on it first tells the
launcher that a screen reader runs (org.a11y.Status.ScreenReaderEnabled), as a screen reader does at
its start; with --screen-reader off, that none runs and nothing asks toolkits to expose themselves
(org.a11y.Status.IsEnabled too), as on a desktop where nobody switched accessibility on. Prints
"unavailable:<why>" and exits 1 when any of them does not answer.
"""
import argparse
import sys

from gi.repository import Gio, GLib

# How long either may take to answer, in milliseconds.
ANSWER_LIMIT_MS = 15000


def ask(connection, name, path, interface, method, arguments, answer):
    return connection.call_sync(name, path, interface, method, arguments, GLib.VariantType(answer),
                                Gio.DBusCallFlags.NONE, ANSWER_LIMIT_MS, None).unpack()[0]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--screen-reader", choices=["on", "off"])
    options = parser.parse_args()
    try:
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        if options.screen_reader is not None:
            running = options.screen_reader == "on"
            properties = ["ScreenReaderEnabled"] if running else ["ScreenReaderEnabled", "IsEnabled"]
            for name in properties:
                session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                  GLib.Variant("(ssv)", ("org.a11y.Status", name, GLib.Variant("b", running))),
                                  None, Gio.DBusCallFlags.NONE, ANSWER_LIMIT_MS, None)
        address = ask(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, "(s)")
        bus = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None,
            None)
        # The bus answers for its own name with its own process.
        pid = ask(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetConnectionUnixProcessID", GLib.Variant("(s)", ("org.freedesktop.DBus",)), "(u)")
        launcher = ask(session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", GLib.Variant("(s)", ("org.a11y.Bus",)), "(u)")
    except GLib.Error as error:
        print("unavailable:" + error.message, flush=True)
        return 1
    print("bus %s %d %d" % (address, pid, launcher), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
