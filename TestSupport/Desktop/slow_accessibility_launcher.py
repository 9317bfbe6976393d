#!/usr/bin/python3
"""A desktop's accessibility bus launcher that answers for its status at once and gives its bus's
address only after a delay, as a launcher still busy at a login does, in front of a working
accessibility bus of its own.

Starts an accessibility bus (dbus-daemon with at-spi2-core's configuration) and its registry there,
owns org.a11y.Bus on the session bus, and prints "ready ADDRESS" once all three are up. Its
org.a11y.Status says accessibility is on and no screen reader runs; each GetAddress is answered
--delay seconds after it came. Exits 1 when another launcher owns org.a11y.Bus or the bus does not
start.
"""
import argparse
import subprocess
import sys

from gi.repository import Gio, GLib

from accessibility_launcher import own_launcher_name

BUS_CONFIG = "/usr/share/defaults/at-spi2/accessibility.conf"
# How long the bus and its registry may take to start, in milliseconds.
START_LIMIT_MS = 15000


def start_bus():
    """The accessibility bus's process and address, its registry started there."""
    bus = subprocess.Popen(["dbus-daemon", "--config-file=" + BUS_CONFIG, "--nofork", "--print-address"],
                           stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    connection = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    # The registry looks for its bus as every client does: told where it is, it asks no launcher.
    connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "UpdateActivationEnvironment", GLib.Variant("(a{ss})", ({"AT_SPI_BUS_ADDRESS": address},)),
                         None, Gio.DBusCallFlags.NONE, START_LIMIT_MS, None)
    connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "StartServiceByName", GLib.Variant("(su)", ("org.a11y.atspi.Registry", 0)),
                         GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, START_LIMIT_MS, None)
    return bus, address


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--delay", type=float, required=True)
    options = parser.parse_args()
    try:
        bus, address = start_bus()
    except GLib.Error as error:
        print("unavailable:" + error.message, flush=True)
        return 1

    def call(connection, sender, path, interface, method, parameters, invocation):
        def answer():
            invocation.return_value(GLib.Variant("(s)", (address,)))
            return GLib.SOURCE_REMOVE

        GLib.timeout_add(int(options.delay * 1000), answer)

    def get(connection, sender, path, interface, name):
        return GLib.Variant("b", name == "IsEnabled")

    own_launcher_name(call, get, None, lambda: print("ready " + address, flush=True))
    try:
        GLib.MainLoop().run()
    finally:
        bus.terminate()


if __name__ == "__main__":
    sys.exit(main())
