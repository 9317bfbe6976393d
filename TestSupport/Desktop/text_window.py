#!/usr/bin/python3
"""A GTK 3 window with one text field, the target of the desktop tests.

Prints "ready" once the field has the keyboard focus, then "text:<contents>" after every change.
Options: --window-class NAME (the window's X class), --text TEXT (initial contents), --select START END
(a selection made when ready), --password (the field hides its text), --terminal (the window
pastes on Control+Shift+V, as a terminal does, and reports "key:control+v" for a plain Control+V),
--second-field (a second, empty field below the first, reported as "text2:<contents>"; Tab reaches it),
--paste-times (reports "paste-key:<X server time>" for each Control+V pressed, before the field
pastes).
SIGUSR1 takes the focus off the field and gives it back, the selection as it was made when ready: a
window just started can lose its first focus announcement on a loaded machine, and a listener on the
accessibility bus then never hears of the field.
"""
import argparse
import signal
import sys
import warnings

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--window-class", dest="window_class", default="TarnwellTextWindow")
    parser.add_argument("--text", default="")
    parser.add_argument("--select", nargs=2, type=int)
    parser.add_argument("--password", action="store_true")
    parser.add_argument("--terminal", action="store_true")
    parser.add_argument("--second-field", dest="second_field", action="store_true")
    parser.add_argument("--paste-times", dest="paste_times", action="store_true")
    options = parser.parse_args()

    window = Gtk.Window(title="Tarnwell test window")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        window.set_wmclass(options.window_class.lower(), options.window_class)
    window.set_default_size(400, 80)
    entry = Gtk.Entry()
    entry.set_text(options.text)
    entry.set_visibility(not options.password)

    def report(*_):
        print("text:" + entry.get_text(), flush=True)

    entry.connect("changed", report)
    if options.second_field:
        second = Gtk.Entry()
        second.connect("changed", lambda *_: print("text2:" + second.get_text(), flush=True))
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        box.pack_start(entry, False, False, 0)
        box.pack_start(second, False, False, 0)
        window.add(box)
    else:
        window.add(entry)

    def on_key(_, event):
        state = event.state & (Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.SHIFT_MASK)
        key = Gdk.keyval_to_lower(event.keyval)
        if options.paste_times and key == Gdk.KEY_v and state == Gdk.ModifierType.CONTROL_MASK:
            print("paste-key:%d" % event.time, flush=True)
        if not options.terminal:
            return False
        if key == Gdk.KEY_v and state == Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.SHIFT_MASK:
            clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
            clipboard.request_text(lambda _, text: entry.set_text(entry.get_text() + (text or "")))
            return True
        if key == Gdk.KEY_v and state == Gdk.ModifierType.CONTROL_MASK:
            print("key:control+v", flush=True)
            return True
        return False

    window.connect("key-press-event", on_key)

    ready = []

    def place_selection():
        if options.select:
            entry.select_region(*options.select)
        else:
            entry.set_position(-1)

    def on_focus(*_):
        if ready:
            return False
        ready.append(True)
        place_selection()
        print("ready", flush=True)
        return False

    def focus_again():
        window.set_focus(None)
        entry.grab_focus()
        place_selection()
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, focus_again)

    entry.connect("focus-in-event", on_focus)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    window.present()
    entry.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
