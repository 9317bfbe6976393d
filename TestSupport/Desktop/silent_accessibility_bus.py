#!/usr/bin/python3
"""An accessibility bus that takes connections and never answers a client's registration, as the
bus the desktop starts at login can leave a client waiting.

Listens on $XDG_RUNTIME_DIR/silent-accessibility-bus and prints "ready ADDRESS" once it does. Prints
"registering" each time a client asks to register (the bus's Hello), which it never answers. On
SIGUSR1 it hangs up on every client, as a bus that restarts does, and goes on listening.

With --launcher it also stands for the desktop's bus launcher on the session bus, before printing
"ready": it owns org.a11y.Bus, whose GetAddress names this bus and whose org.a11y.Status says
accessibility is on. With --mute-launcher it owns org.a11y.Bus and answers nothing there, as a
launcher that hangs: it prints "asked INTERFACE.MEMBER" for each call, property reads included.
"""
import argparse
import os
import signal
import sys

from gi.repository import Gio, GLib

from accessibility_launcher import own_launcher_name


def stand_for_launcher(address, then):
    """Owns org.a11y.Bus on the session bus, naming `address`; calls `then` once it is owned, and
    exits 1 when another owns it."""

    def call(connection, sender, path, interface, method, parameters, invocation):
        invocation.return_value(GLib.Variant("(s)", (address,)))

    def get(connection, sender, path, interface, name):
        return GLib.Variant("b", True)

    def set_(connection, sender, path, interface, name, value):
        return True

    own_launcher_name(call, get, set_, then)


def stand_for_mute_launcher(then):
    """Owns org.a11y.Bus on the session bus and never answers a call there; calls `then` once it is
    owned, and exits 1 when another owns it."""
    unanswered = []

    def call(connection, sender, path, interface, method, parameters, invocation):
        print("asked " + interface + "." + method, flush=True)
        unanswered.append(invocation)

    # Without getter and setter, property reads and writes come to `call` too.
    own_launcher_name(call, None, None, then)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", action="store_true")
    parser.add_argument("--mute-launcher", action="store_true")
    options = parser.parse_args()
    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "silent-accessibility-bus")
    if os.path.exists(path):
        os.unlink(path)
    server = Gio.DBusServer.new_sync("unix:path=" + path, Gio.DBusServerFlags.NONE, Gio.dbus_generate_guid(), None,
                                     None)
    clients = []

    def swallow(connection, message, incoming):
        if incoming and message.get_member() == "Hello":
            print("registering", flush=True)
        return None

    def accept(server, connection):
        connection.add_filter(swallow)
        clients.append(connection)
        return True

    def hang_up():
        for connection in clients:
            connection.close_sync(None)
        clients.clear()
        return GLib.SOURCE_CONTINUE

    server.connect("new-connection", accept)
    server.start()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, hang_up)
    address = server.get_client_address()

    def ready():
        print("ready " + address, flush=True)

    if options.launcher:
        stand_for_launcher(address, ready)
    elif options.mute_launcher:
        stand_for_mute_launcher(ready)
    else:
        ready()
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
