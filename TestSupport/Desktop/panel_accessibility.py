#!/usr/bin/python3
"""Watches a running application's floating panel through the accessibility bus, as a screen reader does.

Options: --pid PID (the application's process), --title NAME (the name of the label that marks the
panel state to watch, such as "Listening...").
Prints "ready" once it listens to the bus. Each time a showing label named NAME comes into the
application's tree, prints "showing:" and a JSON list of [role, name] of every showing element of
that label's window, in tree order, and counts the "showing" state changes of the application's
elements that follow that reading. On SIGUSR1 it prints "changes:" and a JSON object {"total": the
count up to then, "names": the names of the elements that changed} and exits.
Exits 2 with "unavailable:<why>" when this machine has no accessibility bindings; the test that
started it ends it otherwise.
"""
import argparse
import json
import signal
import sys

from atspi_tree import Atspi, GLib, application_of, showing

# How often the tree is read again for the label.
LOOK_AGAIN_MS = 50


def showing_below(node):
    """Every showing element below `node`, depth first; a hidden element hides its children."""
    found = []
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is None or not showing(child):
            continue
        found.append(child)
        found.extend(showing_below(child))
    return found


def window_of(node):
    """The top-level window `node` belongs to: the ancestor whose parent is the application."""
    while True:
        parent = node.get_parent()
        if parent is None or parent.get_role() == Atspi.Role.APPLICATION:
            return node
        node = parent


def find_title(pid, title):
    """The window of the first showing label of `pid` named `title`, or None."""
    application = application_of(pid)
    if application is None:
        return None
    for element in showing_below(application):
        if element.get_role() == Atspi.Role.LABEL and element.get_name() == title:
            return window_of(element)
    return None


class ShowingChanges:
    """The "showing" state changes on the bus, in their order. The handler asks the application
    nothing: a question per event would fall behind the events themselves."""

    def __init__(self, pid):
        self.pid = pid
        self.heard = []
        self.since = 0
        self.listener = Atspi.EventListener.new(lambda event: self.heard.append(event.source))
        self.listener.register("object:state-changed:showing")

    def mark(self, then):
        """Calls `then` once every change the application sent before now has been heard.

        The caller has just had an answer from the application, so its earlier events wait in the
        connection's queue; a callback of low priority runs only once no message waits."""
        GLib.idle_add(then, priority=GLib.PRIORITY_LOW)

    def start(self):
        """Counts from here on."""
        self.since = len(self.heard)
        return False

    def summary(self):
        per_element = {}
        for source in self.heard[self.since:]:
            per_element[source] = per_element.get(source, 0) + 1
        ours = []
        for source, count in per_element.items():
            try:
                if source.get_process_id() == self.pid:
                    ours.append((source.get_name(), count))
            except GLib.Error:
                pass  # gone already: whose it was cannot be told
        return {
            "total": sum(count for _, count in ours),
            "names": sorted({name for name, _ in ours}),
        }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--title", required=True)
    options = parser.parse_args()

    # Without Atspi.event_main the states are read from the application, not from a cache that the
    # events themselves keep, and every event on the bus is heard.
    Atspi.init()
    changes = ShowingChanges(options.pid)
    loop = GLib.MainLoop()
    watched = [None]

    def look():
        try:
            window = find_title(options.pid, options.title)
            shown = [[e.get_role_name(), e.get_name()] for e in showing_below(window)] if window else None
        except GLib.Error:
            return True  # the tree changed while it was read: look again
        if shown is not None and watched[0] is None:
            print("showing:" + json.dumps(shown), flush=True)
            changes.mark(changes.start)
        watched[0] = window if shown is not None else None
        return True

    def report():
        print("changes:" + json.dumps(changes.summary()), flush=True)
        loop.quit()
        return False

    def stop():
        if watched[0] is not None:
            watched[0].get_state_set()  # an answer from the application
        changes.mark(report)
        return False

    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGUSR1, stop)
    # Below the bus's own messages, as the marks are: reading the tree never holds them back.
    GLib.timeout_add(LOOK_AGAIN_MS, look, priority=GLib.PRIORITY_LOW)
    print("ready", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
