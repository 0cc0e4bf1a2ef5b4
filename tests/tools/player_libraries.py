#!/usr/bin/env python3
"""The shared libraries that the plain programs (each also the Linux player of the carts it
exports) load by name: each must come with a fresh Debian desktop, or be one whose package the
README tells the user to install. Anything else fails, naming the library.

    player_libraries.py README PROGRAM...
"""
import re
import subprocess
import sys

# On every Debian 12 desktop (the GNOME and Xfce tasks both bring them).
DESKTOP = {
    "linux-vdso.so.1", "ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6", "libdl.so.2",
    "libpthread.so.0", "librt.so.1", "libz.so.1", "libasound.so.2", "libpulse.so.0",
    "libpulse-simple.so.0", "libsamplerate.so.0", "libX11.so.6", "libXext.so.6",
    "libXcursor.so.1", "libXi.so.6", "libXfixes.so.3", "libXrandr.so.2", "libXss.so.1",
    "libdrm.so.2", "libgbm.so.1", "libwayland-egl.so.1", "libwayland-client.so.0",
    "libwayland-cursor.so.0", "libxkbcommon.so.0", "libdecor-0.so.0",
}
# Debian ships these without a static archive: the README names their packages.
LISTED = {"libzip.so.4": "libzip4", "liblodepng.so.0": "liblodepng0", "libbloom.so.1": "libbloom1"}
# Only the sanitizer builds of the tests need these.
SANITIZER = re.compile(r"^lib(asan|ubsan|stdc\+\+|gcc_s)\.so")


def needed(program):
    out = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def main():
    readme = open(sys.argv[1], encoding="utf-8").read()
    installs = " ".join(re.findall(r"apt-get install ([^\n#]+)", readme)).split()
    failures, bad = [], 0
    for program in sys.argv[2:]:
        missing = [lib for lib in needed(program)
                   if lib not in DESKTOP and not SANITIZER.match(lib)
                   and not (lib in LISTED and LISTED[lib] in installs)]
        for lib in missing:
            failures.append(f"{program} needs {lib}: link it from a static archive, or name its "
                            "package in the README's install line for players")
        bad += 1 if missing else 0
    for f in failures:
        print(f)
    print(f"{len(sys.argv) - 2 - bad} passed, {bad} failed")
    return 1 if bad else 0

if __name__ == "__main__":
    sys.exit(main())
