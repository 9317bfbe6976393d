#!/usr/bin/python3
"""A background program that announces an accessibility focus from a window it never shows, as a
clipboard manager's server does while the user selects text in another application.

Announces that the field of its hidden window gained the keyboard focus once it runs, printing
"ready", and again on each SIGUSR1: a program just started can go unheard on the accessibility bus.
The X input focus never moves: the window is never mapped.
"""
import signal
import sys

import gi

gi.require_version("Atk", "1.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Atk, GLib, Gtk  # noqa: E402


def main():
    window = Gtk.Window(title="Clipboard history")
    field = Gtk.Entry()
    window.add(field)
    accessible = field.get_accessible()

    def announce():
        accessible.notify_state_change(Atk.StateType.FOCUSED, True)
        return GLib.SOURCE_CONTINUE

    def start():
        announce()
        print("ready", flush=True)
        return GLib.SOURCE_REMOVE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, announce)
    GLib.idle_add(start)
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
