#!/usr/bin/python3
"""An accessibility bus that takes connections and never answers a client's registration, as the
bus the desktop starts at login can leave a client waiting.

Listens on $XDG_RUNTIME_DIR/silent-accessibility-bus and prints "ready ADDRESS" once it does. Prints
"registering" each time a client asks to register (the bus's Hello), which it never answers. On
SIGUSR1 it hangs up on every client, as a bus that restarts does, and goes on listening.

With --named-by-session-bus it first takes the name org.a11y.Bus on the session bus and gives its
address to whoever asks there (org.a11y.Bus.GetAddress), as the desktop's bus launcher does; it does
not say that accessibility is enabled (org.a11y.Status), so toolkits that wait for that stay away.
"""
import os
import signal
import sys

from gi.repository import Gio, GLib

LAUNCHER_INTERFACE = """
<node>
  <interface name="org.a11y.Bus">
    <method name="GetAddress"><arg type="s" name="address" direction="out"/></method>
  </interface>
</node>
"""


def name_on_session_bus(address):
    """Takes org.a11y.Bus on the session bus, answering GetAddress with `address`; the connection."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    info = Gio.DBusNodeInfo.new_for_xml(LAUNCHER_INTERFACE).interfaces[0]

    def call(connection, sender, path, interface, method, parameters, invocation):
        invocation.return_value(GLib.Variant("(s)", (address,)))

    session.register_object("/org/a11y/bus", info, call, None, None)
    reply = session.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "RequestName", GLib.Variant("(su)", ("org.a11y.Bus", 4)), GLib.VariantType("(u)"),
                              Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:
        raise SystemExit("org.a11y.Bus is taken on the session bus")
    return session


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
    # Held while it listens: the name goes with the connection.
    session = name_on_session_bus(server.get_client_address()) if "--named-by-session-bus" in sys.argv else None
    print("ready " + server.get_client_address(), flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
