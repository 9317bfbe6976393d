"""The desktop's accessibility bus launcher as the desktop tests' helper programs stand for it: its
D-Bus interfaces, and owning its name on the session bus.
"""
import os

from gi.repository import Gio

INTERFACES = """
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


def own_launcher_name(call, get, set_, then):
    """Serves the launcher's interfaces at /org/a11y/bus on the session bus with `call`, `get` and
    `set_` (where `get` or `set_` is None, property reads or writes come to `call`) and owns
    org.a11y.Bus; calls `then` once it is owned, and exits 1 when another owns it."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for interface in Gio.DBusNodeInfo.new_for_xml(INTERFACES).interfaces:
        session.register_object("/org/a11y/bus", interface, call, get, set_)
    Gio.bus_own_name_on_connection(session, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: then(), lambda *_: os._exit(1))
