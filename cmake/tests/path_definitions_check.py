#!/usr/bin/env python3
"""Fails when a macro whose value names a path inside the checkout is defined for more than one
source file.

ccache rewrites include paths relative to the checkout but hashes a macro's value as it is, so such
a macro makes every file it reaches miss the cache in a clone elsewhere; tarnwell_path_definition
gives the path to the one file that reads it.

Usage: path_definitions_check.py <compile_commands.json> <checkout folder>
Exit status 0 when each such macro reaches one file, 1 (naming the macros and a few of their
files) when one reaches more, 2 when the arguments or the file are unusable.
"""
import collections
import json
import shlex
import sys


def checkout_macros(commands, checkout):
    """{macro name: [source files]} for each -D whose value contains `checkout`."""
    files = collections.defaultdict(list)
    for entry in commands:
        for argument in shlex.split(entry["command"]):
            if argument.startswith("-D") and "=" in argument and checkout in argument:
                files[argument[2:].split("=", 1)[0]].append(entry["file"])
    return files


def main(arguments):
    if len(arguments) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with open(arguments[1], encoding="utf-8") as stream:
            commands = json.load(stream)
    except (OSError, ValueError) as error:
        print(f"cannot read {arguments[1]}: {error}", file=sys.stderr)
        return 2
    shared = {macro: files for macro, files in checkout_macros(commands, arguments[2]).items()
              if len(files) > 1}
    for macro, files in sorted(shared.items()):
        print(f"{macro} names a path in the checkout and reaches {len(files)} files, e.g. {files[:3]}: "
              "give it to the one file that reads it with tarnwell_path_definition")
    return 1 if shared else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
