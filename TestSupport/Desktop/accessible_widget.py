#!/usr/bin/python3
"""Finds a widget of a running application through the accessibility bus, as a screen reader does.

Options: --pid PID (the application's process), --role ROLE (the widget's role name, such as
"text"), --name NAME (its accessible name; any when not given), --beside NAME (look only under the
parent of the first showing widget named NAME: in a row, the row's other parts), --beside-role ROLE
(that widget's role, when given), --focused (wait
until the widget has the keyboard focus), --press (do the widget's first action, as a screen
reader's "press" does, wherever it lies in a scrolled view), --absent (wait until a reading of the
tree that the application's changes did not cut short finds no such widget), --limit SECONDS (how
long to look; 30 when not given).
Prints "at:<x> <y>" (the centre of the widget on the screen) once the application shows it, or,
with --focused, "focused" once it has the focus, or, with --press, "pressed" once it was pressed,
or, with --absent, "absent" once it is gone; exits 1 with "none" when the limit passes first,
and 2 with "unavailable:<why>" when this machine has no accessibility bindings.
"""
import argparse
import sys
import time

from atspi_tree import Atspi, GLib, application_of, showing

# How often the tree is read again while the widget is not there yet.
LOOK_AGAIN_MS = 50


def find(node, role, name):
    """The first showing widget below `node`, depth first, with `role` and `name` (each when given)."""
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is None or not showing(child):
            continue
        if (role is None or child.get_role_name() == role) and (name is None or child.get_name() == name):
            return child
        found = find(child, role, name)
        if found is not None:
            return found
    return None


def look(options):
    """The line to print once the widget is as asked; None while it is not."""
    try:
        application = application_of(options.pid)
        scope = application
        if application is not None and options.beside is not None:
            neighbour = find(application, options.beside_role, options.beside)
            scope = neighbour.get_parent() if neighbour is not None else None
        widget = find(scope, options.role, options.name) if scope is not None else None
    except GLib.Error:
        return None  # the tree changed while it was read: neither there nor gone
    if options.absent:
        return "absent" if widget is None and application is not None else None
    if widget is None:
        return None
    if options.focused:
        return "focused" if widget.get_state_set().contains(Atspi.StateType.FOCUSED) else None
    if options.press:
        if not widget.get_state_set().contains(Atspi.StateType.ENABLED):
            return None
        try:
            return "pressed" if widget.do_action(0) else None
        except GLib.Error:
            return None
    extents = widget.get_extents(Atspi.CoordType.SCREEN)
    if extents.width <= 0 or extents.height <= 0:
        return None
    return "at:%d %d" % (extents.x + extents.width // 2, extents.y + extents.height // 2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--role", required=True)
    parser.add_argument("--name")
    parser.add_argument("--beside")
    parser.add_argument("--beside-role")
    parser.add_argument("--focused", action="store_true")
    parser.add_argument("--press", action="store_true")
    parser.add_argument("--absent", action="store_true")
    parser.add_argument("--limit", type=float, default=30)
    options = parser.parse_args()

    Atspi.init()
    deadline = time.monotonic() + options.limit
    loop = GLib.MainLoop()
    answer = []

    def check():
        line = look(options)
        if line is not None or time.monotonic() > deadline:
            answer.append(line)
            loop.quit()
            return False
        return True

    GLib.timeout_add(LOOK_AGAIN_MS, check)
    loop.run()
    print(answer[0] if answer[0] is not None else "none", flush=True)
    return 0 if answer[0] is not None else 1


if __name__ == "__main__":
    sys.exit(main())
