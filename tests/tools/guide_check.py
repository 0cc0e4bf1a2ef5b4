#!/usr/bin/env python3
"""Checks the maintainer's guide (docs/maintaining.md) against the code, run by CTest (label
"layers").

  guide_check.py ROOT
  guide_check.py --self-test ROOT
      The check itself: a guide in which a table, a test, a file, a function, a label, a test
      program, a fuzz target and a name of a stand-in's column are each renamed must fail on
      each, and so must a guide that says a function is in another file; and so must the guide
      as it is over a tree in which a file it names, or a function of its prose or of a stand-in's
      column, was renamed (this file, which lists those names, stays as it is); and so must
      a guide that says where a name is in another form than "`name` in `file`", on its line.

Fails, naming each mismatch, when
  - a row of the guide's tables of services names a table that the header it names does not
    declare, or an installer (a `name (file, ...)` pair of the row) that none of the files or
    folders it names holds;
  - a service table in force in the code (a ServiceTable defined outside the tests) is missing
    from the guide's tables;
  - a test the guide names does not exist: `Suite.Name` must be a GoogleTest test of the tree,
    `layers.name` a CTest test of tests/layers;
  - any other name the guide gives does not exist: every path, file, function or other code
    name, label, test program and build target written in backticks, every fuzz target it
    names anywhere (its table of them included), the labels of its `ctest -L` lines and the
    folders of its Layout. A path is found from the root, or as the end of a path of the tree
    (`kernel/libapi.cpp` after the workstation's folder has been named); a bare file name
    anywhere in the tree, or in quotes in the code (a file a program makes: "log.txt"); a code
    name as a word of a source, script or CMake file other than this one (its self-test's list
    of names is no evidence);
  - a name in any column of the guide's blocks and tables (installers, stand-ins, fuzz targets'
    forms) does not exist: every word joined by "_" and every file name;
  - a claim that a name is in a file does not hold: "`a` in `f.cpp`", "`a` (what it does) and
    `b` in `f.cpp`": the file has the name; or a location is given in any other form ("`a` of
    `f.cpp`", "`f.cpp` (`a`)", "in the same file", "is in the file", "is defined in", "lives
    in" ...), which the check cannot read. Each error gives the line of the guide it stands on.
"""
import fnmatch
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

# Folders of the tree that hold none of its names: the build folders, version control.
SKIPPED_DIRS = {".git", "build", "node_modules", "__pycache__"}
# Files whose words count as names of the code (sources, scripts, build files, data texts).
WORD_FILES = (".cpp", ".h", ".lua", ".py", ".txt", ".cmake", ".sh", ".mjs", ".js", ".html")
# A file name the code gives in quotes ("log.txt"): a file a program makes as it runs.
QUOTED_FILE = re.compile(r'"(?:[^"\n]*/)?([\w-]+\.(?:txt|lua|html|md))"')
# This check's own file: the names its self-test lists are no evidence that the code has them.
SELF = "tests/tools/guide_check.py"
NOT_COUNTED = {SELF}
FUZZ_TARGET = re.compile(r"\b\w+_fuzz\b")
# What reads as a name of the code or a file in a block or a table of the guide: a word joined by
# "_" (a function, a setting, a prefix), or a file name with its extension.
BLOCK_NAME = re.compile(r"(?<![\w./-])(?:[A-Za-z]\w*_\w*|[\w-]+\.(?:cpp|h|lua|py|txt|sh|md|html|mjs))(?![\w/])")
CTEST_LABEL = re.compile(r"\bctest\b[^`\n]*?\s-L\s+([\w-]+)")
LABEL_WORD = re.compile(r"^[a-z]+(?:-[a-z]+)+$")
# Words of the guide that stand for what a maintainer adds (the new function foo, the command
# bar and their arguments), not for names of the code.
PLACEHOLDER = re.compile(r"(^|_)(foo|bar)$|^(ARG|GROUP|CMD_[AB]|PROGRAM|N)$")
# What lives only in a build folder: the guide names these as the build makes them.
BUILD_OUTPUTS = {"web/", "web/player/", "corpus/", "zandev.dat", "tarvolin.dat",
                 "Testing/Temporary/CTestCostData.txt"}
# The host's libraries and Debian's programs that the guide names.
HOST_NAMES = {"libcurl.so.4", "lua5.2", "lua5.4", "ldd", "ctest", "make", "node"}


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def sources(root):
    for top in SOURCE_DIRS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if d != "node_modules"]
            for name in files:
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(folder, name)


class Tree:
    """What the guide's names are checked against: the tree's files and folders (relative to
    the root), the words of its sources, its build targets, labels and tests. A self-test takes
    a file out of it to stand for a rename."""

    def __init__(self, root):
        self.root = root
        self.paths = set()  # files and folders, "a/b.cpp" and "a/" forms
        self.names = set()  # bare file and folder names
        self.file_words = {}  # the words of each file that counts, by its path
        self.written_files = set()  # file names the code gives in quotes: what the programs make
        self.cmake = []
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS]
            rel = os.path.relpath(folder, root).replace(os.sep, "/")
            if rel != ".":
                self.paths.add(rel + "/")
                self.names.add(os.path.basename(rel))
            for name in files:
                path = name if rel == "." else rel + "/" + name
                self.paths.add(path)
                self.names.add(name)
                if name.endswith(WORD_FILES) or name == "Makefile" or "." not in name:
                    try:
                        text = read(os.path.join(folder, name))
                    except OSError:
                        continue
                    self.file_words[path] = set(re.findall(r"\w+", text))
                    if path not in NOT_COUNTED:
                        self.written_files.update(QUOTED_FILE.findall(text))
                    if name == "CMakeLists.txt" or name.endswith(".cmake"):
                        self.cmake.append(text)
        self.words = counted_words(self.file_words)
        self.labels = set()
        self.targets = set()
        for text in self.cmake:
            self.labels.update(re.findall(r"\bLABELS?\s+\"?([a-z][\w-]*)", text))
            self.targets.update(expand_targets(text))
        makefile = os.path.join(root, "Makefile")
        self.make_targets = set(re.findall(r"^([\w-]+):", read(makefile), re.M)) if os.path.isfile(makefile) else set()

    def without(self, path):
        """The same tree with the file `path` gone (renamed away)."""
        other = object.__new__(Tree)
        other.__dict__.update(self.__dict__)
        other.paths = self.paths - {path}
        name = os.path.basename(path)
        if not any(p.endswith("/" + name) or p == name for p in other.paths):
            other.names = self.names - {name}
        return other

    def without_word(self, word):
        """The same tree with `word` renamed in every file of the code: the check's own file is
        no code and keeps it."""
        other = object.__new__(Tree)
        other.__dict__.update(self.__dict__)
        other.file_words = {path: words if path == SELF else words - {word}
                            for path, words in self.file_words.items()}
        other.words = counted_words(other.file_words)
        return other

    def files_named(self, name):
        """The files of the tree a path or a bare file name of the guide names."""
        return [p for p in self.paths if p == name or p.endswith("/" + name)]

    def has_path(self, path):
        """A path of the tree, from its root or as the end of a longer path; globs match."""
        path = path.rstrip(".,;:")
        if any(c in path for c in "*?["):
            return any(fnmatch.fnmatch(p, path) or fnmatch.fnmatch(p, "*/" + path) for p in self.paths)
        for form in {path, path.rstrip("/") + "/"} if not path.endswith("/") else {path}:
            if form in self.paths or any(p.endswith("/" + form) for p in self.paths):
                return True
        return False


def counted_words(file_words):
    return set().union(*(words for path, words in file_words.items() if path not in NOT_COUNTED))


def expand_targets(text):
    """The test programs and fuzz targets a CMake file defines, with each foreach list of the
    file expanded into the names formed from it."""
    lists = {}
    for var, items in re.findall(r"foreach\(\s*(\w+)\s+([^)]*)\)", text):
        lists.setdefault(var, []).extend(items.split())
    made = set()
    for name in re.findall(r"\bNAME\s+([\w${}]+)", text):
        found = re.findall(r"\$\{(\w+)\}", name)
        if not found:
            made.add(name)
            continue
        var = found[0]
        for item in lists.get(var, []):
            made.add(name.replace("${%s}" % var, item))
    # A module folder with tests makes <library>_tests.
    for name in re.findall(r"vt_add_module\(NAME\s+(\w+)", text):
        made.add(name)
        made.add(name + "_tests")
    return made


def brace_expand(path):
    m = re.search(r"\{([^}]*)\}", path)
    if not m:
        return [path]
    return [path[: m.start()] + part + path[m.end():] for part in m.group(1).split(",")]


def check_name(tree, word):
    """Why `word`, a name the guide gives, names nothing of the tree; None when it is there."""
    word = word.strip("()[],;:")
    if not word or PLACEHOLDER.search(word) or word in HOST_NAMES or word.startswith("-"):
        return None
    if word.startswith("build/"):
        target = word.rstrip("/").rsplit("/", 1)[-1]
        if FUZZ_TARGET.fullmatch(target) or target in ("tvlua", "zandev", "tarvolin", "kqlua"):
            return None if target in tree.targets or target in tree.words else "no program %s" % target
        return None
    if word in BUILD_OUTPUTS:
        return None
    if FUZZ_TARGET.fullmatch(word):
        return None if word in tree.targets else "no fuzz target %s" % word
    if re.fullmatch(r"\w+_tests", word):
        return None if word in tree.targets else "no test program %s" % word
    if "/" in word:
        if re.match(r"^\w+://", word):
            return None
        return None if tree.has_path(word) else "no such file or folder %s" % word
    if re.fullmatch(r"[\w.-]+\.(cpp|h|lua|py|txt|sh|md|html|mjs)", word):
        return None if word in tree.names or word in tree.written_files else "no file %s" % word
    if LABEL_WORD.match(word):
        return None if word in tree.labels or word in tree.paths else "no label %s" % word
    if re.fullmatch(r"[A-Za-z_]\w*", word):
        return None if word in tree.words else "no function or name %s in the code" % word
    return None


def names_in_span(span):
    """The words of one backticked span that name something: every word of a plain name or
    path; of a command line, its program, its paths and its label."""
    words = span.split()
    if not words:
        return []
    if words[0] == "make" and len(words) == 2:
        return [("make", words[1])]
    if words[0] == "ctest":
        return [("label", w) for i, w in enumerate(words) if i > 0 and words[i - 1] == "-L"]
    if words[0] == "help" or span.startswith(("load ", "{", "command(", "int ", "prompt_only<")):
        # What is typed into a program, and shapes of code to write.
        inner = re.findall(r"\b(kq_\w+|lua54_\w+|lua_State)\b", span)
        return [("name", w) for w in inner]
    if len(words) == 1:
        w = words[0]
        if re.fullmatch(r"\w+\.\w+", w) and not re.search(r"\.(cpp|h|lua|py|txt|sh|md|dat|html|mjs)$", w):
            return []  # a field of a table (KEYS.code, ui.keymap), a Suite.Name test (checked above)
        if "=" in w or "|" in w or w.startswith("@") or w.endswith("[]"):
            w = re.split(r"[=|(\[]", w.lstrip("@"))[0]
        return [("name", w)]
    return [("name", w) for w in words if "/" in w or FUZZ_TARGET.fullmatch(w)] + [("name", words[0])]


def check_names(tree, guide):
    problems = []
    lines = guide.splitlines()
    for number, line in enumerate(lines, 1):
        where = "%s:%d" % (GUIDE, number)
        spans = re.findall(r"`([^`]+)`", line)
        if SHADOWED_ENTRY.match(line):
            spans = spans[:1]  # the second span is a line of code as the mutants script prints it
        for span in spans:
            for kind, word in names_in_span(span):
                if kind == "make":
                    if word not in tree.make_targets:
                        problems.append("%s: names make %s, which the Makefile does not have" % (where, word))
                    continue
                if kind == "label":
                    if word not in tree.labels:
                        problems.append("%s: names the label %s, which no test has" % (where, word))
                    continue
                why = check_name(tree, word)
                if why:
                    problems.append("%s: names `%s`: %s" % (where, span, why))
        # The fuzz targets and ctest labels of the guide's blocks and tables, not only its spans,
        # and every code name and file name in any of their columns (a stand-in's text too).
        if not line.startswith("    ") or "`" in line:
            continue
        for word in BLOCK_NAME.findall(re.sub(r"\S*(?:\*|://)\S*", "", line)):
            why = check_name(tree, word)
            if why:
                problems.append("%s: names %s: %s" % (where, word, why))
        for target in FUZZ_TARGET.findall(line):
            if target not in tree.targets:
                problems.append("%s: names the fuzz target %s, which the build does not define" % (where, target))
        for label in CTEST_LABEL.findall(line):
            if label not in tree.labels:
                problems.append("%s: names the label %s, which no test has" % (where, label))
    # The Layout's folders: the first column of its block.
    inside = False
    for number, line in enumerate(lines, 1):
        if line.startswith("## Layout"):
            inside = True
            continue
        if inside and line.startswith("#"):
            break
        m = re.match(r"^\s{4}(\S+)\s", line) if inside else None
        if m:
            for path in brace_expand(m.group(1)):
                if not tree.has_path(path):
                    problems.append("%s: the Layout names %s, which the tree does not have" % ("%s:%d" % (GUIDE, number), path))
    return problems


# An entry of the shadowed bounds' list: a file, then a mutant's line of code.
SHADOWED_ENTRY = re.compile(r"^- `[^`]+` `")
CLAIM_TOKEN = re.compile(r"`[^`]+`|[()]|[\w'+.-]+|[,;:]")
JOINERS = {"and", "or", ",", "beside"}
CLAIMED_FILE = re.compile(r"[\w./-]+\.(?:cpp|h|lua|py|txt|cmake|sh|mjs)")


def claimed_name(span):
    """The name a span claims is in a file: `f`, `f()`, `table[]`, the test `Suite.Name` and the
    field `ui.accepts` by their last part; None for a shape of code or a placeholder."""
    m = re.fullmatch(r"(?:[A-Za-z_]\w*\.)?([A-Za-z_]\w*)(?:\(\)|\[\])?", span)
    return m.group(1) if m and not PLACEHOLDER.search(m.group(1)) else None


# The one form of a claim that a name is in a file: "`a` in `f.cpp`", also of several names
# ("`a`, `b` and `c` in `f.cpp`") and with what a name does between ("`a` (what it does) in
# `f.cpp`"). A location said any other way ("`a` of `f.cpp`", "`f.cpp` (`a`)", "in the same
# file", "`a` is in the file `f.cpp`", "is defined in", "lives in") is not read, so it fails.
LOCATION_PHRASE = re.compile(
    r"\b(?:(?:is|are)\s+(?:(?:defined|declared|implemented|kept|found|written|located)\s+)?in"
    r"|(?:defined|declared|implemented|located)\s+in|lives?\s+in|sits?\s+in|resides?\s+in)"
    r"\s+(?:the\s+)?(?:(?:file|header|folder|module|source)\s+)?`[^`]+`")


def claims(paragraph, last_file=None):
    """(name, file, offset) of each claim of a paragraph that a name is in a file, in the one
    form; and (offset, words) of each location said in another form. The offset is the file's
    place in the paragraph."""
    found, others = [], []
    pending = [[]]  # the names waiting for their file, one list a depth of parentheses
    after_file = [None]  # the file a depth of parentheses opened right after
    previous = None
    for m in CLAIM_TOKEN.finditer(paragraph):
        token = m.group()
        span = token[1:-1] if token.startswith("`") else None
        if token == "(":
            is_file = previous is not None and previous.startswith("`") and CLAIMED_FILE.fullmatch(previous[1:-1])
            after_file.append(previous[1:-1] if is_file else None)
            pending.append([])
        elif token == ")":
            inner, opened_after_file = pending.pop(), after_file.pop()
            if len(pending) == 0:
                pending, after_file = [[]], [None]
            if opened_after_file and inner:
                others.append((m.start(), "`%s` (`%s`)" % (opened_after_file, inner[0])))
            token = previous  # the names before the parentheses still wait for their file
        elif span and CLAIMED_FILE.fullmatch(span):
            if previous == "in":
                found += [(name, span, m.start()) for name in pending[-1]]
            elif previous == "of" and pending[-1]:
                others.append((m.start(), "`%s` of `%s`" % (pending[-1][0], span)))
            pending[-1] = []
        elif span:
            name = claimed_name(span)
            joined = previous in JOINERS or previous in ("in", "of") or previous is None
            if not joined or previous in ("in", "of"):
                pending[-1] = []
            if name:
                pending[-1].append(name)
            elif not joined:
                pending[-1] = []
        elif token == "file" and previous == "same":
            if pending[-1]:
                others.append((m.start(), "`%s` in the same file" % pending[-1][0]))
            pending[-1] = []
        elif token not in JOINERS and token not in ("in", "of", "the", "same"):
            pending[-1] = []
        previous = token
    for m in LOCATION_PHRASE.finditer(paragraph):
        others.append((m.start(), " ".join(m.group().split())))
    return found, others


def paragraphs_of(guide):
    """(offset, text) of each paragraph of the guide and of each item of its lists."""
    start = 0
    for m in re.finditer(r"\n\s*\n|\n(?=\s*- )", guide):
        yield start, guide[start:m.start()]
        start = m.end()
    yield start, guide[start:]


def check_claims(root, tree, guide):
    """Each claim of the guide that a name is in a file: the file (any of the tree's files a bare
    name names) has the name; and every location the guide gives is in the one form."""
    problems = []
    for offset, paragraph in paragraphs_of(guide):
        found, others = claims(paragraph)
        for name, place, at in found:
            files = tree.files_named(place)
            if files and not any(holds(root, f, name) for f in files):
                line = guide.count("\n", 0, offset + at) + 1
                problems.append("%s:%d: says `%s` is in `%s`, which does not have it" % (GUIDE, line, name, place))
        for at, words in others:
            line = guide.count("\n", 0, offset + at) + 1
            problems.append("%s:%d: says where a name is in another form than \"`name` in `file`\": %s"
                            % (GUIDE, line, words))
    return problems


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


def check(root, guide=None, tree=None):
    if guide is None:
        guide = read(os.path.join(root, GUIDE))
    if tree is None:
        tree = Tree(root)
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
    problems.extend(check_names(tree, guide))
    problems.extend(check_claims(root, tree, guide))
    return problems


def renamed_form(name):
    """The name as a rename would leave it, its kind kept: a letter more before its ending."""
    m = re.search(r"(_fuzz|_tests|\.\w+)$", name)
    return name[: m.start()] + "s" + m.group(1) if m else name + "s"


def self_test(root):
    """Each kind of name, renamed in the guide, is found; so is a file the guide names that
    was renamed in the tree; the guide as it is passes."""
    guide = read(os.path.join(root, GUIDE))
    tree = Tree(root)
    failures = check(root, guide, tree)
    table = next(t for _, t, _, _ in table_rows(guide) if t)
    suite, name = TEST_NAME.findall(guide)[0]
    renames = [("    %s (" % table, "    %sX (" % table), ("`%s.%s`" % (suite, name), "`%s.%sX`" % (suite, name))]
    # A file, a path, a function, a test program, a label and a fuzz target of the prose, a fuzz
    # target of its table and a name in a stand-in's column: the first place each is written.
    for old in ("sfx_keys.cpp", "console/editors/views.cpp", "process_editor_keypresses", "kq_audio_tests",
                "ws-net", "kq_lua_load_fuzz", "kq_lua_token_fuzz", "make fuzz", "ctest -L web", "output_basename"):
        if old not in guide:
            failures.append("the self-test's name %s is no longer in the guide" % old)
            continue
        renames.append((old, renamed_form(old)))
    renames.append(("    console/carts ", "    console/cart "))  # a folder of the Layout
    for old, new in renames:
        shown = new.strip(" (`")
        if not any(shown.split()[-1] in p for p in check(root, guide.replace(old, new, 1), tree)):
            failures.append("the check missed %s renamed to %s" % (old.strip(" (`"), shown))
    # A file renamed in the tree (the guide unchanged).
    renamed = tree.without("console/editors/sfx_keys.cpp")
    if not any("sfx_keys.cpp" in p for p in check(root, guide, renamed)):
        failures.append("the check missed console/editors/sfx_keys.cpp renamed in the tree")
    # Names renamed in the code (the guide unchanged): a function of the prose, which this file
    # lists above, and a name of a stand-in's column.
    for word in ("process_editor_keypresses", "output_basename"):
        if word not in tree.words:
            failures.append("the self-test's name %s is no longer in the code" % word)
        elif not any(word in p for p in check(root, guide, tree.without_word(word))):
            failures.append("the check missed %s renamed in the code" % word)
    # A function said to be in another file than its own.
    claim = re.compile(r"(`capture_keys` \(the function\s+keys and ctrl\+6\.\.0\)\s+in\s+`console/shell/)update\.cpp`")
    moved = claim.sub(r"\1prompt.cpp`", guide, 1)
    if not claim.search(guide):
        failures.append("the self-test's claim about capture_keys is no longer in the guide")
    elif not any("`capture_keys` is in `console/shell/prompt.cpp`" in p for p in check(root, moved, tree)):
        failures.append("the check missed capture_keys moved to console/shell/prompt.cpp in the guide")
    # The same claim in other forms: each fails, on the line the claim stands on.
    line = guide[:claim.search(guide).start()].count("\n") + 1 if claim.search(guide) else 0
    for other in (r"`capture_keys` is in the file `console/shell/update.cpp`",
                  r"`capture_keys` is defined in `console/shell/update.cpp`",
                  r"`capture_keys` lives in `console/shell/update.cpp`",
                  r"`capture_keys` of `console/shell/update.cpp`",
                  r"`console/shell/update.cpp` (`capture_keys`)"):
        changed = claim.sub(other.replace("\\", "\\\\"), guide, 1)
        if not any(p.startswith("%s:%d: says where a name is in another form" % (GUIDE, line))
                   for p in check(root, changed, tree)):
            failures.append("the check missed the claim worded %s (or gave another line than %d)" % (other, line))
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
