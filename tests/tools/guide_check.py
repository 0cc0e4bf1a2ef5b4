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
      a guide that puts a name in the wrong file in each of twenty-three wordings, on its line, and
      one that puts a name in a file that only calls it; and the true place in the wordings the
      check reads must pass.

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
  - a claim that a name is in a file or folder does not hold: the file (or a file below the
    folder) must define the name, not only call or mention it (a function, variable, field,
    type, macro, enumerator or test of C++; a function, local or field of Lua; a target,
    function or variable of CMake; a function, class or variable of Python or of a shell
    script). The claims read are a name (or several, joined by "," "and" "or", each perhaps with
    what it does in brackets) and then "in", "is in", "is defined in", "lives in", "at",
    "inside", "under", "of", "from" (and their kin, "in the file") and the file, or the file
    alone in brackets after the name ("`a` (`f`)"); a name and a file joined by any other
    wording that ends in a word of place ("`a`, which the prompt calls, is in `f`"), or a file
    and then a name ("`f` (`a`)", "`f`'s `a`", "`f`: `a`", "see `f` for `a`", "`f` holds `a`",
    "In `f`, `a`"), fails as a wording the check cannot read. Each error gives the line of the
    guide it stands on.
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
CLAIM_TOKEN = re.compile(r"`[^`]+`|[()]|[\w'+-]+|[.,;:!?]")
JOINERS = {"and", "or", ",", "beside"}
CLAIMED_FILE = re.compile(r"[\w./-]+\.(?:cpp|h|lua|py|txt|cmake|sh|mjs)")
CLAIMED_FOLDER = re.compile(r"[\w.-]+(?:/[\w.-]+)*/")
# The wordings of a claim that the check reads: the name, then (after what it does, in brackets)
# one of these, then the file or folder: "`a` in `f`", "`a` is defined in `f`", "`a`, declared
# in the header `f`", "`a` at `f`", "`a` under `f/`", "`a` of `f`", "`a` from `f`" ...
READ_WORDING = re.compile(
    r"^(?:, )?(?:(?:which|that) )?(?:(?:is|are) )?(?:(?:defined|declared|implemented|kept|found|written|located"
    r"|lives?|sits?|resides?) )?(?:in|at|inside|under|within|from|of)"
    r"(?: the (?:file|header|folder|module|source|script|library))?$")
# Words that put a name in a place: a wording that holds one, between a name and a file, and that
# the check does not read, fails ("`a`, which the prompt calls, is in `f`": say "`a` in `f`").
LOCATION_WORDS = {"in", "at", "under", "inside", "within", "from", "of", "see", "lives", "live", "defined",
                  "declared", "implemented", "located", "sits", "sit", "resides", "reside", "kept", "holds",
                  "hold", "has", "have", "defines", "define", "declares", "contains", "contain", "home"}
# Wordings that give the file first: "`f` (`a`)", "`f`'s `a`", "see `f` for `a`", "`f` holds `a`".
FILE_FIRST = {"(", "'s", "holds", "has", "defines", "declares", "contains", "for", "keeps", ":"}
# A place said first, at the start of a sentence, then the name: "In `f`, `a` ...".
LEADS = {"In", "At", "Inside", "Under", "Within", "From"}
# How far apart a name and a file may stand and still be read as one claim, in words.
CLAIM_REACH = 8


FILE_KIND = re.compile(r"dat|png|txt|lua|cpp|h|py|md|vok|vqu|tvq|kq|json|html|js|mjs|zip|so|qoi|tga|xm|wav|rom"
                       r"|sh|cmake|ini|cfg|log|bin|gif|bmp")


def claimed_name(span):
    """The name a span claims is in a file: `f`, `f()`, `table[]`, the test `Suite.Name` and the
    field `ui.accepts` by their last part; None for a shape of code or a placeholder."""
    m = re.fullmatch(r"(?:[A-Za-z_]\w*\.)?([A-Za-z_]\w*)(?:\(\)|\[\])?", span)
    if m and "." in span and FILE_KIND.fullmatch(m.group(1)):
        return None  # a file's name (`sysrom.dat`), not a field or a test
    return m.group(1) if m and not PLACEHOLDER.search(m.group(1)) else None


def is_place(span):
    return bool(CLAIMED_FILE.fullmatch(span) or ("/" in span and CLAIMED_FOLDER.fullmatch(span)))


PLACE_WORDS = {"the", "a", "file", "header", "folder", "module", "source", "script", "library", "its", "own"}


def last_word(words):
    """The word that puts what comes before it in the place after it: the last one but the words
    that say what the place is ("in the file")."""
    rest = [w for w in words if w != ","]
    while rest and rest[-1] in PLACE_WORDS:
        rest.pop()
    return rest[-1] if rest else None


class ClaimState:
    """What one level of brackets of a paragraph has seen: the names waiting for their place, the
    words since the last of them, and the place last named with the words since."""

    def __init__(self):
        self.names, self.words = [], []
        self.place, self.after_place, self.see = None, [], False
        self.owner, self.only_place, self.lead = None, None, None  # the names before a bracket, a file alone in it


def claims(paragraph):
    """(name, place, offset) of each claim of a paragraph that a name is in a file or folder, in a
    wording the check reads; and (offset, words) of each location given in a wording it does not
    read. The offset is the place's (or the name's) in the paragraph."""
    found, others = [], []
    stack = [ClaimState()]
    previous = None
    for m in CLAIM_TOKEN.finditer(paragraph):
        token = m.group()
        state = stack[-1]
        span = token[1:-1] if token.startswith("`") else None
        if token == "(":
            stack.append(ClaimState())
            if state.place and not state.after_place:
                stack[-1].place, stack[-1].after_place = state.place, ["("]
            if state.names and not state.words:
                # "`a` (`f`)", "`a` (in `f`)": the names the bracket is about wait in it too
                stack[-1].owner, stack[-1].names = state.names, list(state.names)
            previous = token
            continue
        if token == ")":
            if len(stack) > 1:
                inner = stack.pop()
                if inner.owner and inner.only_place:
                    found += [(name, inner.only_place[0], inner.only_place[1]) for name in inner.owner]
            previous = token
            continue  # what stands in brackets is no part of the words around them
        if token in (".", "!", "?", ";") and (previous is None or not previous.startswith("`") or token != "."):
            stack[-1] = ClaimState()
            previous = token
            continue
        if span is not None and is_place(span):
            state.only_place = (span, m.start()) if state.owner and previous == "(" else None
            if state.names:
                wording = " ".join(state.words).replace(" , ", ", ")
                if READ_WORDING.match(wording):
                    found += [(name, span, m.start()) for name in state.names]
                elif len(state.words) <= CLAIM_REACH and last_word(state.words) in LOCATION_WORDS:
                    others.append((m.start(), "`%s` %s `%s`" % (state.names[-1], wording, span)))
            state.names, state.words = [], []
            state.place, state.after_place, state.see = span, [], previous == "see"
            state.lead = previous
            previous = token
            continue
        state.only_place = None  # more than the file in the bracket: no claim of "`a` (`f`)"
        name = claimed_name(span) if span is not None else None
        if name is not None:
            if state.place and len(state.after_place) <= 4 and (
                    state.see or set(state.after_place) & FILE_FIRST
                    or state.lead in LEADS and state.after_place in ([","], [":"])):
                first = state.after_place[0] if state.after_place else ""
                others.append((m.start(), "`%s` %s`%s`" % (
                    state.place, " ".join(state.after_place) + " " if first != "(" else "(", span)))
                state.place = None
            if state.names and all(w in JOINERS for w in state.words):
                state.names.append(name)
            else:
                state.names = [name]
            state.words = []
        elif span is not None:
            state.names, state.words = [], []  # a shape of code or a command: no name
        else:
            word = token.lower()
            if state.names:
                state.words.append(word)
            if state.place:
                state.after_place.append(word)
        previous = token
    return found, others


def paragraphs_of(guide):
    """(offset, text) of each paragraph of the guide and of each item of its lists."""
    start = 0
    for m in re.finditer(r"\n\s*\n|\n(?=\s*- )", guide):
        yield start, guide[start:m.start()]
        start = m.end()
    yield start, guide[start:]


def check_claims(root, tree, guide):
    """Each claim of the guide that a name is in a file or folder: the file (any of the tree's
    files a bare name names), or a file below the folder, defines the name; and every location
    the guide gives is in a wording the check reads."""
    problems = []
    for offset, paragraph in paragraphs_of(guide):
        found, others = claims(paragraph)
        for name, place, at in found:
            files = tree.files_named(place.rstrip("/") + ("/" if place.endswith("/") else ""))
            if files and not any(defines(root, f, name) for f in files):
                line = guide.count("\n", 0, offset + at) + 1
                mentioned = any(holds(root, f, name) for f in files)
                problems.append("%s:%d: says `%s` is in `%s`, which %s" % (
                    GUIDE, line, name, place, "only uses it: it is defined elsewhere" if mentioned
                    else "does not have it"))
        for at, words in others:
            line = guide.count("\n", 0, offset + at) + 1
            problems.append("%s:%d: says where a name is in a wording the check cannot read (%s): say "
                            "\"`name` in `file`\"" % (GUIDE, line, words))
    return problems


# The words before a name that make it no declaration: return foo(x); is a call.
NOT_A_TYPE = (r"(?<![\w.>-])(?!(?:return|else|new|delete|throw|case|goto|sizeof|co_return|co_yield|co_await|not|and"
              r"|or|do|typeid|alignof|decltype|noexcept)\b)")


def definition_patterns(path, word):
    """What defines `word` in a file of the kind of `path`: a function, variable, type, macro or
    test of C++; a function, local or field of Lua; a target, function or variable of CMake; a
    function, class or variable of Python; a function or variable of a shell script."""
    w = re.escape(word)
    if path.endswith((".cpp", ".h", ".c", ".hpp", ".inl")):
        declared = r"(?:[\w>*&\]]|::)\s*"
        return [
            r"#\s*define\s+%s\b" % w,
            r"\b(?:struct|class|union|enum(?:\s+class)?|namespace|concept)\s+(?:\[\[[^\]]*\]\]\s*)?%s\b" % w,
            r"\busing\s+%s\s*=" % w,
            r"\btypedef\b[^;]*\b%s\s*;" % w,
            r"\btypedef\b[^;]*\(\s*\*\s*%s\s*\)" % w,
            # a function: a type (or a qualifier) before it, its parameters, then its body or (in a
            # header, or extern) its end
            NOT_A_TYPE + r"(?:[A-Za-z_]\w*|[*&>])[ \t*&]+(?:\w+::)*%s\s*\([^;{}]*\)[^;{}=]*(?:\{|;|:[^:])" % w,
            # a variable or a field: a type before it, then its value, its size or its end
            NOT_A_TYPE + r"(?:[A-Za-z_]\w*|[*&>\]])[ \t*&]+(?:\w+::)*%s\s*(?:=[^=]|\[|;|\{|,|:\s*\d)" % w,
            # an enumerator, and a test
            r"\benum\b[^;{]*\{[^}]*\b%s\b" % w,
            r"\b(?:TEST|TEST_F|TEST_P|BENCHMARK)\(\s*\w+\s*,\s*%s\s*\)|\b(?:TEST|TEST_F|TEST_P)\(\s*%s\s*," % (w, w),
            r"\bBENCHMARK\(\s*%s\s*\)" % w,
        ]
    if path.endswith(".lua"):
        return [r"\bfunction\s+(?:[\w.]+[.:])?%s\b" % w, r"\blocal\s+(?:function\s+)?(?:[\w\s,]*,\s*)?%s\b" % w,
                r"(?:^|[\s{,;])(?:[\w.]+\.)?%s\s*=[^=]" % w, r"\[\"%s\"\]\s*=" % w]
    if path.endswith((".txt", ".cmake")):
        return [r"\b(?:add_library|add_executable|add_custom_target|function|macro|set|option|vt_add_module"
                r"|add_test|ExternalProject_Add)\s*\(\s*(?:NAME\s+)?%s\b" % w, r"\bNAME\s+%s\b" % w]
    if path.endswith(".py"):
        return [r"^\s*(?:def|class)\s+%s\b" % w, r"^\s*%s\s*=" % w]
    if path.endswith(".sh") or "." not in os.path.basename(path):
        return [r"^\s*(?:function\s+)?%s\s*\(\s*\)" % w, r"^\s*(?:local\s+|export\s+)?%s=" % w,
                r"^%s:" % w]
    return [r"\b%s\b" % w]


def defines(root, place, word):
    """Whether the file `place`, or a file below the folder `place`, defines `word` (not only
    names or calls it)."""
    path = os.path.join(root, place)
    if os.path.isfile(path):
        text = read(path)
        if word not in text:
            return False
        code = strip_comments(path, text)
        return any(re.search(p, code, re.M) for p in definition_patterns(path, word))
    if os.path.isdir(path):
        for folder, dirs, files in os.walk(path):
            dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS]
            for name in files:
                if name.endswith((".cpp", ".h", ".lua", ".py", ".cmake")) or name == "CMakeLists.txt":
                    if defines(root, os.path.relpath(os.path.join(folder, name), root), word):
                        return True
    return False


LUA_CODE = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|--\[(=*)\[.*?\]\1\]|--[^\n]*|\[(=*)\[.*?\]\2\]', re.S)
C_CODE = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|/\*.*?\*/|//[^\n]*', re.S)


def strip_comments(path, text):
    """The code of a file without its comments (its strings kept as they are): a name in a comment
    defines nothing."""
    def drop(m):
        t = m.group()
        return t if t[0] in "\"'" or t.startswith("[") else "\n" * t.count("\n")
    if path.endswith(".lua"):
        return LUA_CODE.sub(drop, text)
    if path.endswith((".py", ".txt", ".cmake", ".sh")) or "." not in os.path.basename(path):
        return re.sub(r"(?m)^\s*#[^\n]*", "", text)
    return C_CODE.sub(drop, text)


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
    # The same false claim in other wordings: each fails, on the line the claim stands on, read or
    # said to be a wording the check cannot read; the true claim in the wordings it reads passes.
    line = guide[:claim.search(guide).start()].count("\n") + 1 if claim.search(guide) else 0
    wrong = "`console/shell/prompt.cpp`"
    for other in ("`capture_keys` is in the file " + wrong,
                  "`capture_keys` is defined in " + wrong,
                  "`capture_keys` lives in " + wrong,
                  "`capture_keys` sits in " + wrong,
                  "`capture_keys` at " + wrong,
                  "`capture_keys` inside " + wrong,
                  "`capture_keys` under `console/runtime/`",
                  "`capture_keys` from " + wrong,
                  "`capture_keys` of " + wrong,
                  "see `capture_keys` in " + wrong,
                  "see " + wrong + " for `capture_keys`",
                  wrong + " (`capture_keys`)",
                  wrong + "'s `capture_keys`",
                  wrong + ": `capture_keys`",
                  wrong + " holds `capture_keys`",
                  "`capture_keys`, which the prompt calls, is in " + wrong,
                  "`capture_keys` is, for now, in " + wrong,
                  "`capture_keys` can be found in " + wrong,
                  "`capture_keys` (" + wrong + ")",
                  "`capture_keys` (in " + wrong + ")",
                  "`capture_keys` (see " + wrong + ")",
                  "In " + wrong + ", `capture_keys`",
                  wrong + " defines `capture_keys`"):
        changed = claim.sub(lambda m: other, guide, 1)
        if not any(p.startswith("%s:%d: " % (GUIDE, line)) and "capture_keys" in p for p in check(root, changed, tree)):
            failures.append("the check missed the false claim worded %s (or gave another line than %d)" % (other, line))
    for same in ("`capture_keys` is defined in `console/shell/update.cpp`", "`capture_keys` at `console/shell/update.cpp`",
                 "`capture_keys` under `console/shell/`", "`capture_keys` of `update.cpp`",
                 "`capture_keys` (`console/shell/update.cpp`)"):
        problems = [p for p in check(root, claim.sub(lambda m: same, guide, 1), tree) if p.startswith("%s:%d: " % (GUIDE, line))]
        if problems:
            failures.append("the check refused the true claim worded %s: %s" % (same, problems[0]))
    # A name the file only calls: the claim needs the file to define it.
    # A name the file only calls: the claim needs the file to define it (a call after a type's
    # name or after return is no definition).
    for name, place in (("kelm_join_path", "workstation/fs/export.cpp"),
                        ("kelm_path_within", "workstation/fs/pdisk_path.cpp")):
        called = claim.sub(lambda m: "`%s` in `%s`" % (name, place), guide, 1)
        if not any("`%s` is in `%s`, which only uses it" % (name, place) in p for p in check(root, called, tree)):
            failures.append("the check missed %s said to be in %s, which only calls it" % (name, place))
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
