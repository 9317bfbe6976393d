"""The main loop of the desktop tests' GTK helper programs.

"ready" is said from the running loop, so that what a program set up before is served by then.
The program requires its GTK version before it imports this.
"""
from gi.repository import GLib, Gtk


def run_saying_ready():
    def announce():
        print("ready", flush=True)
        return False

    GLib.idle_add(announce)
    Gtk.main()
