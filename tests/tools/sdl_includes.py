#!/usr/bin/env python3
"""Fails on an SDL header included by a source file under the folders given.

  sdl_includes.py ROOT FOLDER...

The host (window, events, audio device) is met in the host layers only; everything above
them names keys, events and devices through the engine's own headers. Any #include whose
header name starts with SDL (<SDL.h>, <SDL2/SDL_scancode.h>, "SDL_events.h" ...) counts.
"""

import os
import re
import sys

SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inl")
SDL_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](?:SDL2/)?SDL[^>"]*[>"]', re.M)


def sdl_includes(root, folders):
    problems = []
    for folder in folders:
        for path, dirs, files in os.walk(os.path.join(root, folder)):
            dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not d.startswith("build"))
            for name in sorted(files):
                if not name.endswith(SUFFIXES):
                    continue
                full = os.path.join(path, name)
                with open(full, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in SDL_INCLUDE.finditer(text):
                    line = text.count("\n", 0, m.start()) + 1
                    problems.append(f"{os.path.relpath(full, root)}:{line}: {m.group(0).strip()}")
    return problems


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    problems = sdl_includes(argv[1], argv[2:])
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} SDL include(s) outside the host layers")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
