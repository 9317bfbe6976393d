#!/usr/bin/python3
"""Copies an image as a GTK 3 application does: Gtk.Clipboard.set_image, which offers it in every
encoding GdkPixbuf writes, each made on request.

Options: --size WIDTH HEIGHT (3840 2160 unless told). Prints "ready" once it owns the clipboard,
then serves it until killed.
"""
import argparse
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402
from gtk_main import run_saying_ready  # noqa: E402


def picture(width, height):
    """Bands and gradients, compressible as a screenshot is, with every pixel told apart."""
    rows = []
    for y in range(height):
        band = (y // 90) * 37 % 256
        row = bytearray(width * 3)
        row[0::3] = bytes((x * 255 // width) for x in range(width))
        row[1::3] = bytes(((x // 64) * 29 + band) % 256 for x in range(width))
        row[2::3] = bytes([y * 255 // height]) * width
        rows.append(bytes(row))
    data = GLib.Bytes.new(b"".join(rows))
    return GdkPixbuf.Pixbuf.new_from_bytes(data, GdkPixbuf.Colorspace.RGB, False, 8, width, height, width * 3)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", nargs=2, type=int, default=[3840, 2160])
    options = parser.parse_args()
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    clipboard.set_image(picture(*options.size))

    run_saying_ready()


if __name__ == "__main__":
    sys.exit(main())
