#!/usr/bin/env python3
"""Checks the owner comments of the console's machine record (`zandev_pstate` in
console/runtime/machine.h) against the writes of the sources, run by CTest (label "layers").

  owners.py ROOT             the check
  owners.py --self-test      the check on small trees made here: each kind of write below,
                             planted in a file its group does not name, fails; named, it passes
  owners.py --list ROOT      every write it finds, as "file:line: field (kind)"

The record's groups: a comment block that holds "Owner:" starts a group, and its fields are the
declarations up to the next such block. A group's writers are the files its heading block names,
as paths from console/ ("shell/update.cpp") or from the root ("console/shell/update.cpp",
"programs/zandev_wiring.cpp"); a folder written with its final "/" ("console/editors/") names
every file below it. A comment on a field's line, or a block right above a field inside a group,
names writers of that field alone. The comment above the struct names the files that write the
whole record at once (the zeroing at start-up, a clear by offset). It fails too on a path in
those comments that is no file or folder of the tree, on a file they name that writes none of
what it is named for (the group's fields, the field, the whole record), and on a line of the
record it reads no field in, so a moved file, a write taken away or an unusual declaration
cannot leave a comment wrong or a field unchecked.

What it reads as a write of a field F, in every .cpp and .h of console/, programs/ and tools/
but tests and fuzz targets (comments and strings left out), with regular expressions:
  - `pstate.F = ...`, any compound assignment (`+=`, `|=`, `<<=` ...), `++` and `--` either
    side, with any subscripts between (`pstate.F[i][j] = ...`);
  - the same through a name bound to the record: a `zandev_pstate &m` or `zandev_pstate *p`
    that is not const, a variable or a parameter anywhere in the file (`m.F = ...`,
    `p->F++`);
  - the field's storage (`&pstate.F`, `&pstate.F[i]`, an array field not subscripted down to
    one element) given to a call, but where the callee cannot write through it: the C
    library's readers (strcmp, strlen ...), the source arguments of memcpy, memmove, snprintf
    and their kind, and a function whose parameter at that place is const in every declaration
    of its name at a line's start in the console's, programs' and tools' sources and the
    engine's headers (a function declared nowhere may write);
  - one element given where such a declaration takes a reference that is not const, and to
    std::swap, std::exchange or std::atomic_ref (but a `.load()` at once);
  - a pointer or reference bound to the field's storage that is not const
    (`int *cr = pstate.clip_rect;`, `int32_t &x = pstate.F;`, `for (int32_t &v : pstate.F)`),
    and a function that returns the field as a reference or pointer that is not const;
  - a pointer to the member, `&zandev_pstate::F`: the file writes through it;
  - the whole record: `memset`, `memcpy` or `memmove` into `&pstate` or a name bound to it, a
    cast of one to bytes, or an assignment to `pstate` or through a pointer to it.
A write through the owner's functions (a poke through runtime/mem.cpp's `zandev_poke`) is that
owner's, read in its file through its parameter. Not read: a write through a pointer or
reference kept past the statement that took it (a member of another record holding `&pstate.F`),
and a write inside a macro's expansion where the macro is used.
"""

import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from layers import strip_comments_and_strings  # noqa: E402

MACHINE = "console/runtime/machine.h"
RECORD = "zandev_pstate"
CONSOLE = "console"
WRITERS_FOLDERS = (CONSOLE, "programs", "tools")
SKIPPED = ("/tests/", "/fuzz/")

# The C library's calls that write through an argument, by the places of the arguments they
# write; every other argument of theirs, and every argument of the readers below, is read.
C_WRITERS = {"memset": {0}, "memcpy": {0}, "memmove": {0}, "strcpy": {0}, "strncpy": {0}, "strcat": {0},
             "strncat": {0}, "snprintf": {0}, "sprintf": {0}, "vsnprintf": {0}, "vsprintf": {0},
             "strftime": {0}, "fgets": {0}, "fread": {0}, "sscanf": set(range(1, 32))}
C_READERS = {"strcmp", "strncmp", "strlen", "strnlen", "strchr", "strrchr", "strstr", "memcmp", "memchr",
             "atoi", "atol", "strtol", "strtoul", "strtod", "printf", "fprintf", "puts", "fputs", "fwrite",
             "strspn", "strcspn", "strcasecmp", "strncasecmp", "sizeof", "std::string", "string",
             "string_view", "std::string_view"}


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


# ---------------------------------------------------------------------------------------------
# The record and its owner comments

NAMED_PATH = re.compile(r"(?<![\w/.-])((?:[a-z_]+/)+(?:[\w-]+\.(?:cpp|h))?)")


class Record:
    """The record's fields (name: number of subscripts), its groups (owners, fields) and the
    files that write the whole record, as machine.h's comments say."""

    def __init__(self, root, text, console_dirs):
        self.root = root
        self.dims = {}
        self.group_of = {}  # field: group index
        self.groups = []  # [{"line", "title", "owners": set, "fields": []}]
        self.field_owners = {}  # field: set of files named on its own line or just above it
        self.record_owners = set()
        self.problems = []
        self.console_dirs = console_dirs
        lines = text.splitlines()
        start = next(i for i, line in enumerate(lines) if re.match(r"^struct %s\s*\{" % RECORD, line))
        above = []
        i = start - 1
        while i >= 0 and lines[i].lstrip().startswith("//"):
            above.insert(0, (i + 1, lines[i]))
            i -= 1
        self.record_owners = self.owners_in(above)
        block, block_ended = [], False
        i = start + 1
        while i < len(lines) and not lines[i].startswith("};"):
            line, number = lines[i], i + 1
            stripped = line.strip()
            if stripped.startswith("//"):
                if block_ended:
                    block = []
                block_ended = False
                block.append((number, line))
            elif not stripped:
                block_ended = bool(block)
            else:
                heading = any("Owner:" in text for _, text in block)
                marker = bool(block) and block[0][1].strip().startswith("// ---")
                near = set()
                if heading:
                    title = " ".join(text.strip().lstrip("/ ") for _, text in block)
                    self.groups.append({"line": block[0][0], "title": title.split(".")[0],
                                        "owners": self.owners_in(block), "fields": []})
                elif block and not block_ended and not marker:
                    near = self.owners_in(block)  # a block right above a field names its writers
                code, _, comment = line.partition("//")
                trailing = self.owners_in([(number, "//" + comment)]) if comment else set()
                fields = self.fields_of(code)
                if not fields:
                    self.problems.append("%s:%d: reads no field in %s" % (MACHINE, number, code.strip()))
                for name, subscripts in fields:
                    if not self.groups:
                        self.problems.append("%s:%d: %s stands before the first group's Owner line"
                                             % (MACHINE, number, name))
                        continue
                    self.dims[name] = subscripts
                    self.group_of[name] = len(self.groups) - 1
                    self.groups[-1]["fields"].append(name)
                    self.field_owners[name] = trailing | near
                block, block_ended = [], False
            i += 1

    @staticmethod
    def fields_of(code):
        code = code.strip().rstrip(";")
        if not code or code.startswith(("#", "public", "private")):
            return []
        # "int32_t a, b;", "KelmBitmap *a, *b;", "char x[4][65];"
        m = re.match(r"^(?:[\w:<>]+\s+)+", code)
        if not m:
            return []
        rest = code[m.end():]
        out = []
        for part in rest.split(","):
            part = part.strip().lstrip("*").strip()
            pm = re.match(r"^(\w+)\s*((?:\[[^\]]*\]\s*)*)$", part)
            if pm:
                out.append((pm.group(1), pm.group(2).count("[")))
        return out

    def owners_in(self, block):
        """The files and folders that the comment lines of `block` name: paths from console/, or
        from the root for the console's, the programs' and the tools' folders."""
        owners = set()
        for number, line in block:
            comment = line.split("//", 1)[1] if "//" in line else line
            for path in NAMED_PATH.findall(comment):
                path = path.rstrip(".")
                top = path.split("/", 1)[0]
                if top in WRITERS_FOLDERS:
                    full = path
                elif top in self.console_dirs:
                    full = CONSOLE + "/" + path
                else:
                    continue  # a path of no source folder ("0x5F00/...", a cart's name)
                if full.endswith((".cpp", ".h")):
                    if not os.path.isfile(os.path.join(self.root, full)):
                        self.problems.append("%s:%d: names %s, which is no file of the tree" % (MACHINE, number, full))
                    owners.add(full)
                else:
                    if not os.path.isdir(os.path.join(self.root, full)):
                        self.problems.append("%s:%d: names %s, which is no folder of the tree"
                                             % (MACHINE, number, full))
                    owners.add(full.rstrip("/") + "/")
        return owners

    def group_names(self, field, path):
        """Whether the group of `field` (or the field's own comment) names the file `path`."""
        g = self.groups[self.group_of[field]]
        return names(g["owners"] | self.field_owners.get(field, set()), path)


def names(owners, path):
    return any(path == o or (o.endswith("/") and path.startswith(o)) for o in owners)


def read_record(root):
    top = os.path.join(root, CONSOLE)
    console_dirs = {d for d in os.listdir(top) if os.path.isdir(os.path.join(top, d))}
    return Record(root, read(os.path.join(root, MACHINE)), console_dirs)


# ---------------------------------------------------------------------------------------------
# The writes of the sources

ASSIGNMENT = re.compile(r"\s*(?:<<=|>>=|[-+*/%&|^]=|=(?!=)|\+\+|--)")
PREFIX_STEP = re.compile(r"(?:\+\+|--)\s*$")


def close_of(code, i):
    """The index just past the bracket that closes the one at i."""
    pairs = {"[": "]", "(": ")", "{": "}"}
    depth, opening, closing = 0, code[i], pairs[code[i]]
    j = i
    while j < len(code):
        if code[j] == opening:
            depth += 1
        elif code[j] == closing:
            depth -= 1
            if depth == 0:
                return j + 1
        j += 1
    return len(code)


def enclosing_call(code, at):
    """(callee, argument index, place of its "(") of the call whose argument list holds `at`
    directly, or None."""
    depth, j, index = 0, at - 1, 0
    while j >= 0:
        c = code[j]
        if c in ")]}":
            depth += 1
        elif c in "([{":
            if depth == 0:
                if c != "(":
                    return None
                m = re.search(r"((?:[A-Za-z_]\w*::)*[A-Za-z_]\w*)\s*(?:<[^<>()]*>)?\s*$", code[:j])
                if m and m.group(1) in KEYWORDS:
                    return None  # a condition's parentheses, not a call
                return (m.group(1), index, j) if m else None
            depth -= 1
        elif c == "," and depth == 0:
            index += 1
        elif c == ";" and depth == 0:
            return None
        j -= 1
    return None


def statement_start(code, at):
    j = at - 1
    depth = 0
    while j >= 0:
        c = code[j]
        if c in ")]":
            depth += 1
        elif c in "([":
            if depth == 0:
                return j + 1
            depth -= 1
        elif c in ";{}" and depth == 0:
            return j + 1
        j -= 1
    return 0


KEYWORDS = {"if", "while", "for", "switch", "return", "sizeof", "catch", "alignof", "decltype", "case",
            "throw", "new", "delete", "else", "do", "static_assert", "noexcept"}
# A function's declaration or definition: at a line's start, a type, then the name and "(".
FUNCTION_DECLARATION = re.compile(r"^[ \t]*(?:(?:static|inline|extern|constexpr|virtual|friend)\s+)*"
                                  r"(?!(?:%s)\b)(?:[\w:<>]+\s+)*[\w:<>]+(?:\s*[*&]+\s*|\s+)(?:\w+::)*(\w+)\s*\("
                                  % "|".join(KEYWORDS),
                                  re.M)


class Callees:
    """Whether a function of the tree may write through its argument at a place, by the
    parameters of every declaration of its name found at a line's start in the console's
    sources and the engine's headers."""

    def __init__(self, texts):
        self.params = {}
        for code in texts:
            for m in FUNCTION_DECLARATION.finditer(code):
                name = m.group(1)
                if name in KEYWORDS:
                    continue
                self.params.setdefault(name, []).append(split_top(code[m.end():close_of(code, m.end() - 1) - 1]))

    def declared(self, name, index):
        return [p[index] for p in self.params.get(name, []) if index < len(p)]

    def writes(self, name, index):
        """Storage (an array or an address) given at `index`: written unless every declaration
        found takes it as const; a function not found may write it."""
        base = name.split("::")[-1]
        if base in C_READERS or name in C_READERS:
            return False
        if base in C_WRITERS:
            return index in C_WRITERS[base]
        found = self.declared(base, index)
        if not found:
            return True
        return any(("*" in p or "&" in p or "[" in p) and not re.search(r"\bconst\b", p) for p in found)

    def takes_reference(self, name, index):
        """One element given at `index`: written where a declaration takes a reference that is
        not const there (std::swap both, std::exchange and std::atomic_ref the first)."""
        base = name.split("::")[-1]
        if base == "swap":
            return index in (0, 1)
        if base in ("exchange", "atomic_ref"):
            return index == 0
        return any(re.search(r"(?<!&)&(?!&)", p) and not re.search(r"\bconst\b", p)
                   for p in self.declared(base, index))


def split_top(text):
    parts, depth, cur = [], 0, []
    for c in text:
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        if c == "," and depth == 0:
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(c)
    if "".join(cur).strip():
        parts.append("".join(cur))
    return parts


def writes_in(path, code, record, callees):
    """(line, field or None for the whole record, kind) of each write the file makes."""
    found = []
    line_at = lambda i: code.count("\n", 0, i) + 1  # noqa: E731
    aliases = {"pstate"}
    for m in re.finditer(r"(?<!const )\b%s\s*([&*])\s*(\w+)" % RECORD, code):
        aliases.add(m.group(2))
    aliases.discard(RECORD)
    ref = re.compile(r"(?<![\w.>])(%s)\s*(\.|->)\s*(\w+)" % "|".join(sorted(aliases)))
    for m in ref.finditer(code):
        base, arrow, field = m.groups()
        if field not in record.dims:
            continue
        if base == "pstate" and arrow == "->":
            continue
        j = m.end()
        subscripts = 0
        while True:
            k = j
            while k < len(code) and code[k] in " \t\n":
                k += 1
            if k < len(code) and code[k] == "[":
                j = close_of(code, k)
                subscripts += 1
            else:
                break
        after = code[j:j + 64]
        rest = code[j:].lstrip()
        if rest.startswith(("->", ".")) and not rest.startswith("..."):
            continue  # a member of what a pointer field points to
        before = code[:m.start()].rstrip()
        kind = None
        if ASSIGNMENT.match(after) and not re.match(r"\s*==", after):
            kind = "assignment"
        elif PREFIX_STEP.search(before):
            kind = "step"
        elif re.search(r"\bsizeof\s*\(?\s*$", before):
            continue
        else:
            unary_address = (re.search(r"(?:^|[^&\w\s)\]])\s*&$", before) or re.search(r"\breturn\s*&$", before)
                             or re.search(r"\(\s*(?:const\s+)?[\w:]+\s*\*+\s*\)\s*&$", before))  # after a cast
            storage = bool(unary_address) or subscripts < record.dims[field]
            if storage:
                call = enclosing_call(code, m.start())
                statement = code[statement_start(code, m.start()):m.start()]
                if call:
                    if callees.writes(call[0], call[1]):
                        kind = "given to %s" % call[0]
                elif re.search(r"\breturn\s*&?\s*$", statement):
                    head = code[:statement_start(code, m.start())]
                    fn = re.search(r"([\w:<>]+(?:\s*[*&])+)\s*(?:\w+::)*\w+\s*\([^()]*\)\s*(const\s*)?\{\s*$", head)
                    if fn and not re.search(r"\bconst\b", fn.group(1)):
                        kind = "returned to be written"
                elif re.search(r"[*&]\s*\w+\s*=\s*&?\s*$", statement) and not re.search(r"\bconst\b", statement):
                    kind = "bound to a pointer"
                elif re.search(r"&\s*\w+\s*:\s*$", statement) and not re.search(r"\bconst\b", statement):
                    kind = "its elements bound by a range for"
            else:
                # One element: written where a reference that is not const is bound to it.
                call = enclosing_call(code, m.start())
                statement = code[statement_start(code, m.start()):m.start()]
                if call:
                    after_call = code[close_of(code, call[2]):].lstrip()
                    loaded = call[0].endswith("atomic_ref") and after_call.startswith(".load(")
                    if callees.takes_reference(call[0], call[1]) and not loaded:
                        kind = "given by reference to %s" % call[0]
                elif re.search(r"[\w>]\s*&\s*\w+\s*=\s*$", statement) and not re.search(r"\bconst\b", statement):
                    kind = "bound to a reference"
                elif re.search(r"\breturn\s*$", statement):
                    head = code[:statement_start(code, m.start())]
                    fn = re.search(r"([\w:<>]+\s*&)\s*(?:\w+::)*\w+\s*\([^()]*\)\s*(const\s*)?\{\s*$", head)
                    if fn and not re.search(r"\bconst\b", fn.group(1)):
                        kind = "returned to be written"
        if kind:
            found.append((line_at(m.start()), field, kind))
    for m in re.finditer(r"&\s*%s\s*::\s*(\w+)" % RECORD, code):
        if m.group(1) in record.dims:
            found.append((line_at(m.start()), m.group(1), "pointer to the member"))
    names_of_record = "|".join(sorted(aliases))
    whole = re.compile(r"\b(?:memset|memcpy|memmove)\s*\(\s*(?:\([^()]*\)\s*)?&?\s*(?:%s)\b(?!\s*(?:\.|->|\[))"
                       r"|\b(?:reinterpret_cast|static_cast)\s*<[^>]*>\s*\(\s*&?\s*(?:%s)\s*\)"
                       r"|(?<![\w.>])pstate\s*=(?!=)|\*\s*(?:%s)\s*=(?!=)"
                       % (names_of_record, names_of_record, names_of_record))
    for m in whole.finditer(code):
        found.append((line_at(m.start()), None, "the whole record"))
    return found


def console_sources(root):
    """The sources that may write the record: the console's, and the programs' and tools' above
    it, but tests and fuzz targets."""
    for top in WRITERS_FOLDERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                if name.endswith((".cpp", ".h")) and not any(s in "/" + path for s in SKIPPED):
                    yield path


def all_writes(root, record):
    texts = {p: strip_comments_and_strings(read(os.path.join(root, p)), keep_columns=True)
             for p in console_sources(root)}
    headers = []
    for folder, _, files in os.walk(os.path.join(root, "engine")):
        headers += [strip_comments_and_strings(read(os.path.join(folder, n)), keep_columns=True)
                    for n in files if n.endswith(".h") and "/tests" not in folder]
    callees = Callees(list(texts.values()) + headers)
    out = []
    for path, code in texts.items():
        for line, field, kind in writes_in(path, code, record, callees):
            out.append((path, line, field, kind))
    return out


def check(root):
    record = read_record(root)
    problems = list(record.problems)
    writes = all_writes(root, record)
    for path, line, field, kind in writes:
        if field is None:
            if not names(record.record_owners, path):
                problems.append("%s:%d: writes the whole machine record (%s), and the comment above %s "
                                "in %s does not name the file" % (path, line, kind, RECORD, MACHINE))
        elif not record.group_names(field, path):
            g = record.groups[record.group_of[field]]
            problems.append("%s:%d: writes pstate.%s (%s), and its group in %s (line %d, \"%s\") does not "
                            "name the file" % (path, line, field, kind, MACHINE, g["line"], g["title"]))
    # The other way: a file a comment names as a writer writes what it is named for, so a
    # comment does not outlive a write taken away.
    by_group, by_field, whole = {}, {}, set()
    for path, _, field, _ in writes:
        if field is None:
            whole.add(path)
        else:
            by_group.setdefault(record.group_of[field], set()).add(path)
            by_field.setdefault(field, set()).add(path)
    for index, g in enumerate(record.groups):
        for owner in sorted(o for o in g["owners"] if not o.endswith("/")):
            if owner not in by_group.get(index, set()):
                problems.append("%s:%d: the group \"%s\" names %s, which writes none of its fields"
                                % (MACHINE, g["line"], g["title"], owner))
    for field, named in sorted(record.field_owners.items()):
        for owner in sorted(o for o in named if not o.endswith("/")):
            if owner not in by_field.get(field, set()):
                problems.append("%s: the comment of %s names %s, which does not write it" % (MACHINE, field, owner))
    for owner in sorted(o for o in record.record_owners if not o.endswith("/")):
        if owner not in whole:
            problems.append("%s: the comment above %s names %s, which does not write the whole record"
                            % (MACHINE, RECORD, owner))
    return problems


# ---------------------------------------------------------------------------------------------
# Self-test

SELF_MACHINE = """\
// The record. A reboot (console/shell/update.cpp) clears part of it by offset.
struct zandev_pstate {
  // --- Kept ---

  // The draw state. Owner: runtime/gfxapi.cpp; the browser (browser/input.cpp) sets the clip.
  int32_t clip_rect[4];
  int32_t pen_colour;
  int32_t camera_x, camera_y;
  int32_t display_mode;  // the reset's scramble (shell/screen.cpp) picks one too
  // The prompt (shell/prompt.cpp) sets this one alone.
  int32_t line_x;

  // The prompt's line. Owner: shell/prompt.cpp.
  char command_line[256];
  int32_t command_cursor;

  // The memory. Owner: runtime/mem.cpp.
  uint8_t ram_image[65536];
  int32_t btn_state[8][8];
};
"""

SELF_FILES = {
    "console/runtime/gfxapi.cpp": "void f() { pstate.pen_colour = 3; pstate.clip_rect[2] += 1; }\n",
    "console/browser/input.cpp": "void g() { int *c = pstate.clip_rect; c[0] = 0; }\n",
    "console/shell/screen.cpp": "void s() { pstate.display_mode = 2; }\n",
    "console/shell/prompt.cpp": "void p() { snprintf(pstate.command_line, 256, \"%s\", x);\n"
                                "  pstate.command_cursor++; pstate.line_x = 1; }\n",
    "console/shell/update.cpp": "void r() { memset(reinterpret_cast<char *>(&pstate) + 8, 0, 64); }\n",
    "console/runtime/mem.cpp": "void poke(zandev_pstate *machine, int a, int v) { machine->ram_image[a] = v; }\n"
                               "void reg(int a, int v) { zandev_pstate &m = pstate; m.btn_state[a][0] = v; }\n",
    "console/runtime/mem.h": "void poke(zandev_pstate *machine, int a, int v);\n"
                             "void show(const char *text);\nvoid fill(char *text);\nvoid take(int32_t &v);\n"
                             "void look(const int32_t &v);\n",
    # reads, which pass anywhere
    "console/shell/commands.cpp": "void c() {\n"
                                  "  if (pstate.pen_colour == 3 && pstate.clip_rect[0] <= 2) show(pstate.command_line);\n"
                                  "  const int *c = pstate.clip_rect; poke(&pstate, 1, pstate.camera_x);\n"
                                  "  // pstate.pen_colour = 4;\n  print(\"pstate.pen_colour = 4\");\n"
                                  "  memcpy(buf, pstate.command_line, sizeof pstate.command_line);\n"
                                  "  look(pstate.camera_y); for (const int32_t &v : pstate.clip_rect) show(v);\n"
                                  "  int l = std::atomic_ref<int32_t>(pstate.line_x).load();\n}\n",
    "console/shell/tests/prompt_test.cpp": "void t() { pstate.pen_colour = 9; }\n",
}

# Each planted in console/shell/commands.cpp, which no group names: each must fail there.
SELF_SLIPS = [
    ("an assignment", "pstate.pen_colour = 5;"),
    ("an assignment to an element", "pstate.clip_rect[pstate.pen_colour & 3] = 5;"),
    ("a compound assignment", "pstate.camera_x -= 2;"),
    ("a shift assignment", "pstate.camera_y <<= 1;"),
    ("a step after", "pstate.command_cursor--;"),
    ("a step before", "++pstate.camera_y;"),
    ("a field's memset", "memset(pstate.command_line, 0, 4);"),
    ("a field's address to memset", "memset(&pstate.clip_rect, 0, 16);"),
    ("a copy into a field", "strncpy(pstate.command_line, \"x\", 2);"),
    ("an array given to a function of the tree that writes", "fill(pstate.command_line);"),
    ("an element's address given", "fill((char *)&pstate.clip_rect[1]);"),
    ("a pointer bound to a field", "int32_t *p = &pstate.pen_colour; *p = 1;"),
    ("a reference bound to a field", "int32_t &r = pstate.camera_x; r = 1;"),
    ("an alias of the record", "zandev_pstate &m = pstate; m.camera_x = 1;"),
    ("a pointer to the record", "zandev_pstate *q = &pstate; q->pen_colour = 1;"),
    ("a pointer to the member", "int32_t zandev_pstate::*f = &zandev_pstate::line_x;"),
    ("the whole record cleared", "memset(&pstate, 0, sizeof pstate);"),
    ("the whole record assigned", "pstate = zandev_pstate{};"),
    ("the whole record cleared through a pointer", "zandev_pstate *q = &pstate; memset(q, 0, sizeof *q);"),
    ("the whole record assigned through a pointer", "zandev_pstate *q = &pstate; *q = zandev_pstate{};"),
    ("an assignment split over lines", "pstate.camera_x\n\n      =\n 4;"),
    ("a field of two dimensions by a row", "memset(pstate.btn_state[1], 0, 32);"),
    ("a range for over a field's elements", "for (int32_t &v : pstate.clip_rect) v = -1;"),
    ("one element given by reference", "take(pstate.camera_x);"),
    ("a swap", "std::swap(pstate.camera_x, pstate.camera_y);"),
    ("a store through an atomic reference", "std::atomic_ref<int32_t>(pstate.line_x).store(1);"),
    ("a reference returned to be written", "} int32_t &at() { return pstate.line_x;"),
    ("an array given to a function the tree does not declare", "unknown_fill(pstate.command_line);"),
]


def self_test():
    failures = []

    def run(files):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                    f.write(text)
            return check(root)

    base = dict(SELF_FILES)
    base[MACHINE] = SELF_MACHINE
    problems = run(base)
    if problems:
        failures.append("the small tree, every write named, fails: %s" % "; ".join(problems))
    for what, slip in SELF_SLIPS:
        files = dict(base)
        files["console/shell/commands.cpp"] += "void planted() { %s }\n" % slip
        problems = run(files)
        if not any(p.startswith("console/shell/commands.cpp:") for p in problems):
            failures.append("the check missed %s in a file its group does not name: %s" % (what, slip))
        # The same write in a file that the group names, or the comment above the record, passes
        # (the pointer-to-member and alias slips name their fields in runtime/mem.cpp's group too).
    # A write named only on another field's line fails: screen.cpp may pick display_mode alone.
    files = dict(base)
    files["console/shell/screen.cpp"] += "void t() { pstate.pen_colour = 1; }\n"
    if not any(p.startswith("console/shell/screen.cpp:") and "pen_colour" in p for p in run(files)):
        failures.append("the check took a writer named on display_mode's line for one of pen_colour")
    # The prompt named above line_x writes line_x, not pen_colour.
    files = dict(base)
    files["console/shell/prompt.cpp"] += "void u() { pstate.pen_colour = 1; }\n"
    if not any(p.startswith("console/shell/prompt.cpp:") and "pen_colour" in p for p in run(files)):
        failures.append("the check took a writer named above line_x for one of pen_colour")
    # A group, a field's comment or the record's comment that names a file writing none of
    # what it is named for fails.
    named_too = (("group", "Owner: shell/prompt.cpp.", "Owner: shell/prompt.cpp, shell/commands.cpp."),
                 ("field", "(shell/screen.cpp) picks", "(shell/screen.cpp, shell/commands.cpp) picks"),
                 ("record", "(console/shell/update.cpp)", "(console/shell/update.cpp, shell/commands.cpp)"))
    for what, old, new in named_too:
        text = SELF_MACHINE.replace(old, new)
        files = dict(base)
        files[MACHINE] = text
        if not any("names console/shell/commands.cpp" in p for p in run(files)):
            failures.append("the check passed a %s's comment naming a file that writes none of it" % what)
    # A group that names a file the console does not have fails.
    files = dict(base)
    files[MACHINE] = SELF_MACHINE.replace("Owner: shell/prompt.cpp.", "Owner: shell/prompts.cpp.")
    if not any("shell/prompts.cpp" in p for p in run(files)):
        failures.append("the check passed an owner line that names no file")
    # A test that writes the record is not the console's code.
    if any("tests/" in p for p in run(base)):
        failures.append("the check read a test as a writer")
    return failures


def main():
    args = sys.argv[1:]
    if args == ["--self-test"]:
        failures = self_test()
        for f in failures:
            print(f)
        return 1 if failures else 0
    if len(args) == 2 and args[0] == "--list":
        record = read_record(args[1])
        for path, line, field, kind in all_writes(args[1], record):
            print("%s:%d: %s (%s)" % (path, line, field or "the whole record", kind))
        return 0
    if len(args) != 1:
        print(__doc__)
        return 2
    problems = check(args[0])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
