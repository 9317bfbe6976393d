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

LAUNCHER = """
<node>
  <interface name="org.a11y.Bus">
    <method name="GetAddress"><arg type="s" direction="out"/></method>
  </interface>
  <interface name="org.a11y.Status">
    <property name="IsEnabled" type="b" access="readwrite"/>
    <property name="ScreenReaderEnabled" type="b" access="readwrite"/>
  </interface>
</node>
"""


def stand_for_launcher(address, then):
    """Owns org.a11y.Bus on the session bus, naming `address`; calls `then` once it is owned, and
    exits 1 when another owns it."""
    interfaces = Gio.DBusNodeInfo.new_for_xml(LAUNCHER).interfaces
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(connection, sender, path, interface, method, parameters, invocation):
        invocation.return_value(GLib.Variant("(s)", (address,)))

    def get(connection, sender, path, interface, name):
        return GLib.Variant("b", True)

    def set_(connection, sender, path, interface, name, value):
        return True

    for interface in interfaces:
        session.register_object("/org/a11y/bus", interface, call, get, set_)
    Gio.bus_own_name_on_connection(session, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: then(), lambda *_: os._exit(1))


def stand_for_mute_launcher(then):
    """Owns org.a11y.Bus on the session bus and never answers a call there; calls `then` once it is
    owned, and exits 1 when another owns it."""
    interfaces = Gio.DBusNodeInfo.new_for_xml(LAUNCHER).interfaces
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    unanswered = []

    def call(connection, sender, path, interface, method, parameters, invocation):
        print("asked " + interface + "." + method, flush=True)
        unanswered.append(invocation)

    # Without getter and setter, property reads and writes come to `call` too.
    for interface in interfaces:
        session.register_object("/org/a11y/bus", interface, call, None, None)
    Gio.bus_own_name_on_connection(session, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: then(), lambda *_: os._exit(1))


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
