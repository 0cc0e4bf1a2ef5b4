#!/usr/bin/env python3
"""Differential test: every script of a folder must print the same through kqlua as
through the stock interpreter.

  run_diff.py KQLUA LUA52 FOLDER

The scripts are integer-valued, stock-syntax Lua whose values stay well inside the 16.16
range, so the dialect's documented differences (fixed-point numbers, number text, no
position prefix on runtime errors, hash order) do not show. They print with printh(v) and
use the console's names for coroutines; the stock interpreter gets those names from a
prelude.
"""
import os
import subprocess
import sys
import difflib

PRELUDE = ("printh = print cocreate = coroutine.create coresume = coroutine.resume "
           "costatus = coroutine.status yield = coroutine.yield")


def main():
    kqlua, lua52, folder = sys.argv[1:4]
    if not os.access(lua52, os.X_OK):
        print(f"{lua52} not found: skipped")
        return 77
    failed = 0
    scripts = sorted(f for f in os.listdir(folder) if f.endswith(".lua"))
    for name in scripts:
        path = os.path.join(folder, name)
        a = subprocess.run([kqlua, path], capture_output=True, timeout=120)
        b = subprocess.run([lua52, "-e", PRELUDE, path], capture_output=True, timeout=120)
        problems = []
        if a.returncode != 0:
            problems.append(f"kqlua exit {a.returncode}: {a.stderr.decode(errors='replace')}")
        if b.returncode != 0:
            problems.append(f"lua5.2 exit {b.returncode}: {b.stderr.decode(errors='replace')}")
        if a.stdout != b.stdout:
            problems.append("".join(difflib.unified_diff(
                b.stdout.decode(errors="replace").splitlines(True),
                a.stdout.decode(errors="replace").splitlines(True), "lua5.2", "kqlua")))
        if problems:
            failed += 1
            print(f"FAIL {name}\n" + "".join(problems))
        else:
            print(f"ok   {name}")
    print(f"{len(scripts) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
