#!/usr/bin/env python3
"""Cross-check of the code generator: for stock-syntax scripts, every function's sequence of
(line, opcode) in `tvlua --list` must equal the one Debian's luac5.4 lists (the dialect only
renumbers opcodes, and names are compared). Exits 0 (skipped) when luac5.4 is missing."""
import os
import re
import shutil
import subprocess
import sys


def functions(lines, header, instr):
    funcs, cur = [], None
    for line in lines:
        if header(line):
            cur = []
            funcs.append(cur)
            continue
        m = instr.match(line)
        if m and cur is not None:
            cur.append(" ".join(m.group(1).split()))
    return funcs


def main():
    tvlua, folder = sys.argv[1], sys.argv[2]
    luac = shutil.which("luac5.4")
    if luac is None:
        print("skipped: no luac5.4")
        return 0
    failed = 0
    for name in sorted(f for f in os.listdir(folder) if f.endswith(".lua")):
        path = os.path.join(folder, name)
        stock = subprocess.run([luac, "-l", "-p", path], capture_output=True, text=True).stdout
        ours = subprocess.run([tvlua, "--list", path], capture_output=True, text=True).stdout
        a = functions(stock.splitlines(), lambda l: l.startswith(("main <", "function <")),
                      re.compile(r"\s+\d+\s+(\[\d+\]\s+\w+)"))
        b = functions(ours.splitlines(), lambda l: l.startswith("function <"),
                      re.compile(r"\d+ (\[\d+\] \w+)"))
        if not a or a != b:
            failed += 1
            print(f"FAIL {name}: {len(a)} stock functions, {len(b)} listed")
            for i, (x, y) in enumerate(zip(a, b)):
                if x != y:
                    print(f"  function {i}: stock {x}\n  function {i}: ours  {y}")
                    break
        else:
            print(f"ok   {name} ({len(a)} functions)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
