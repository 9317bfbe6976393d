#!/usr/bin/python3
"""An accessibility bus that takes connections and never answers a client's registration, as the
bus the desktop starts at login can leave a client waiting.

Listens on $XDG_RUNTIME_DIR/silent-accessibility-bus and prints "ready ADDRESS" once it does. Prints
"registering" each time a client asks to register (the bus's Hello), which it never answers. On
SIGUSR1 it hangs up on every client, as a bus that restarts does, and goes on listening.
"""
import os
import signal
import sys

from gi.repository import Gio, GLib


def main():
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
    print("ready " + server.get_client_address(), flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
