#!/usr/bin/python3
"""Another GTK 3 application copying text: it takes the clipboard over from whoever holds it.

Options: --text TEXT (what it copies), --after MS (it copies MS milliseconds after the clipboard's
next change of owner; without it, on SIGUSR1).
Prints "ready" once it watches the clipboard, then "took:MS:AT" once it owns it, MS being the X
server's milliseconds from the change of owner it followed to its own (on SIGUSR1, from the last
change before the signal) and AT the server's time of its own. Both are when the changes reached
the server, not the timestamps their owners named (GTK asks the server for one before it takes the
selection; a loaded machine can hold it up between the two). Serves the text until killed.
"""
import argparse
import signal
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402
from gtk_main import run_saying_ready  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--text", required=True)
    parser.add_argument("--after", type=int)
    options = parser.parse_args()
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    followed = []  # the server times at which others changed the owner
    taking = []  # set between this one's take and the change of owner it makes

    def take():
        taking.append(True)
        clipboard.set_text(options.text, -1)
        return False

    def on_owner_change(_, event):
        if taking and Gdk.selection_owner_get(Gdk.SELECTION_CLIPBOARD) is not None:
            taking.clear()
            print("took:%d:%d" % (event.time - followed[-1] if followed else 0, event.time), flush=True)
            return
        followed.append(event.time)
        if options.after is not None and len(followed) == 1:
            GLib.timeout_add(options.after, take)

    clipboard.connect("owner-change", on_owner_change)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, lambda: take() or GLib.SOURCE_CONTINUE)

    # GTK's first copy takes tens of milliseconds; one to a selection nobody reads makes the next
    # one quick.
    Gtk.Clipboard.get(Gdk.Atom.intern("TARNWELL_TAKER_WARM_UP", False)).set_text(options.text, -1)

    run_saying_ready()


if __name__ == "__main__":
    sys.exit(main())
