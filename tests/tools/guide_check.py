#!/usr/bin/env python3
"""Checks the maintainer's guide (docs/maintaining.md) against the code, run by CTest (label
"layers").

  guide_check.py ROOT
  guide_check.py --self-test ROOT
      The check itself: a guide in which one table and one test are renamed must fail on each.

Fails, naming each mismatch, when
  - a row of the guide's tables of services names a table that the header it names does not
    declare, or an installer (a `name (file, ...)` pair of the row) that none of the files or
    folders it names holds;
  - a service table in force in the code (a ServiceTable defined outside the tests) is missing
    from the guide's tables;
  - a test the guide names does not exist: `Suite.Name` must be a GoogleTest test of the tree,
    `layers.name` a CTest test of tests/layers.
"""
import os
import re
import sys

GUIDE = "docs/maintaining.md"
SOURCE_DIRS = ("engine", "console", "workstation", "programs", "tools", "data", "tests")
ROW = re.compile(r"^\s{4}(\w+) \(([^)\s]+)\)\s+(.*)$")
PAIR = re.compile(r"(\w+) \(([^)]+)\)")
TABLE_DEFINITION = re.compile(r"ServiceTable<(\w+)>\s+\w+\s*[({]")
TEST_NAME = re.compile(r"`([A-Z]\w*)\.([A-Z]\w*)`")
LAYERS_TEST = re.compile(r"`(layers\.\w+)`")
GTEST = re.compile(r"\bTEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)")


def sources(root):
    for top in SOURCE_DIRS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if d != "node_modules"]
            for name in files:
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(folder, name)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def holds(root, place, word):
    """Whether the file `place`, or a source file below the folder `place`, has `word`."""
    path = os.path.join(root, place)
    pattern = re.compile(r"\b%s\b" % re.escape(word))
    if os.path.isfile(path):
        return bool(pattern.search(read(path)))
    if os.path.isdir(path):
        for folder, _, files in os.walk(path):
            for name in files:
                if name.endswith((".cpp", ".h")) and pattern.search(read(os.path.join(folder, name))):
                    return True
    return False


def table_rows(guide):
    """The rows of the guide's tables of services: (line number, table, header, rest)."""
    rows, inside = [], False
    for number, line in enumerate(guide.splitlines(), 1):
        if re.match(r"^\s{4}table \(header\)", line):
            inside = True
            continue
        if inside and not line.strip():
            inside = False
        if inside:
            m = ROW.match(line)
            if m:
                rows.append((number, *m.groups()))
            else:
                rows.append((number, None, None, line))
    return rows


def check(root, guide=None):
    if guide is None:
        guide = read(os.path.join(root, GUIDE))
    problems = []
    listed = set()
    for number, table, header, rest in table_rows(guide):
        where = "%s:%d" % (GUIDE, number)
        if table is None:
            problems.append("%s: a row of a table of services that reads as no table: %s" % (where, rest.strip()))
            continue
        listed.add(table)
        if not os.path.isfile(os.path.join(root, header)):
            problems.append("%s: %s: no header %s" % (where, table, header))
        elif not re.search(r"\bstruct %s\b" % table, read(os.path.join(root, header))):
            problems.append("%s: %s is not declared in %s" % (where, table, header))
        for installer, places in PAIR.findall(rest):
            places = [p.strip() for p in places.split(",")]
            missing = [p for p in places if not os.path.exists(os.path.join(root, p))]
            if missing:
                problems.append("%s: %s: no such file or folder: %s" % (where, table, ", ".join(missing)))
            elif not any(holds(root, p, installer) for p in places):
                problems.append("%s: %s: %s is not in %s" % (where, table, installer, ", ".join(places)))

    gtests = set()
    in_force = {}
    for path in sources(root):
        text = read(path)
        gtests.update(GTEST.findall(text))
        if "/tests/" in path.replace(os.sep, "/"):
            continue
        for table in TABLE_DEFINITION.findall(text):
            in_force.setdefault(table, os.path.relpath(path, root))
    for table, path in sorted(in_force.items()):
        if table not in listed:
            problems.append("%s: the table %s (%s) is missing from the guide's tables" % (GUIDE, table, path))

    for suite, name in TEST_NAME.findall(guide):
        if (suite, name) not in gtests:
            problems.append("%s: names the test %s.%s, which does not exist" % (GUIDE, suite, name))
    layers = read(os.path.join(root, "tests/layers/CMakeLists.txt"))
    for name in LAYERS_TEST.findall(guide):
        if not re.search(r"NAME %s\b" % re.escape(name), layers):
            problems.append("%s: names the check %s, which tests/layers does not define" % (GUIDE, name))
    return problems


def self_test(root):
    """A renamed table and a renamed test are each found; the guide as it is passes."""
    guide = read(os.path.join(root, GUIDE))
    failures = check(root, guide)
    table = next(t for _, t, _, _ in table_rows(guide) if t)
    suite, name = TEST_NAME.findall(guide)[0]
    for old, new in (("    %s (" % table, "    %sX (" % table), ("`%s.%s`" % (suite, name), "`%s.%sX`" % (suite, name))):
        if not any(new.strip(" (`") in p for p in check(root, guide.replace(old, new, 1))):
            failures.append("the check missed %s renamed to %s" % (old.strip(" (`"), new.strip(" (`")))
    return failures


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--self-test":
        problems = self_test(sys.argv[2])
    elif len(sys.argv) == 2:
        problems = check(sys.argv[1])
    else:
        print(__doc__)
        return 2
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
