#!/usr/bin/env python3
"""Layer checks of the source tree, run by CTest (label "layers").

  layers.py sources ROOT
      Fails when a source file under engine/, console/, workstation/, programs/ or tools/
      declares a weak symbol (the weak attribute in any spelling, or #pragma weak).

  layers.py binaries --nm NM --lib ARCHIVE... --bin PROGRAM...
      Fails when a program has an undefined weak symbol of the project's own: one whose name is
      defined in one of the project's libraries, or carries a project prefix, or is a C++
      function outside the standard library. The toolchain's and the C library's own weak
      references (__gmon_start__, _ITM_*, __cxa_finalize, pthread and sanitizer hooks) are C
      names with none of these marks; the compiler's weak reference to the initialisation
      function of a thread_local defined in another file (_ZTH...) is not a declaration of
      ours and is left out too.

  layers.py includes ROOT
      Reads the order of each program's layers from the Layout section of the maintainer's guide
      (docs/maintaining.md) and fails on any include of a header of the tree, in either form
      ("..." or <...>, found as the compiler finds it: beside the file, then from the root), that
      points to a later layer, to a folder of the program that the order does not name, or into
      the other program (and from the engine into either). programs/ and tools/ close both
      orders: no layer includes them, but a test that starts the real program may include its
      wiring. compiled.py does the same from what the preprocessor itself included. The console's tests are checked too; the workstation's tests boot the whole
      machine and may include any of its layers.

  layers.py links --nm NM LAYER=ARCHIVE...
      Fails when a library needs a symbol that only a library of a later layer defines: a call
      up the order without an include.

  layers.py sdl ROOT
      Fails on an SDL header included anywhere in the tree but the two host layers and the
      programs' entry points: engine/platform/ (the console's, and what both programs share),
      workstation/host/ (the workstation's), programs/, and the tests of those: the engine's
      tests folder holds the platform layer's, and the system cartridge's tests
      (data/tarvolin/tests/) are the workstation program's, pressing keys through SDL's queue
      as a user would. Everything else reaches the host through those layers' own names. Outside
      those places and the tests (which start the programs with SDL's drivers chosen), an SDL
      name in the code (SDL_..., SDLK_...) or an SDL_ environment variable read by its quoted
      name fails too.

  layers.py link-order --nm NM BUILD.NINJA
      Fails when a program's link line, in any configuration, puts an archive that calls SDL
      after SDL's own library: a linker that drops a shared library nothing has needed yet,
      or that reads each archive once, leaves those calls undefined. The order does not
      depend on the build type, so the sanitizer build's file proves the release one.

  layers.py tools-without-sdl --readelf READELF PROGRAM...
      Fails when a tool needs SDL's shared library (a DT_NEEDED entry): the tools use the
      engine's files, images and log, never its window, and loading SDL and the libraries it
      brings would cost every short run its start-up time.

  layers.py paths ROOT
      Fails on a function outside the path module (engine/path.cpp) that folds ".." itself (a
      step compared with ".." that takes the step before it off), but for the few PATH_ALLOWED
      names. Tests and fuzz harnesses are not looked at. Joins of a folder and a name, and
      writes outside the saver, are found by compiled.py, which reads the code as the compiler
      does.

  layers.py exits ROOT
      Fails on a call of exit (also std::exit, ::exit, quick_exit) anywhere in the sources but
      a file that defines main. Each program's main file defines its own end and installs it in
      the engine's program services (engine/program.h): the engine's fatal error and quit, the
      key viewer, and the workstation's exit and fatal end call it once they have kept the
      user's work, and the console's start-up returns its status to main. So nothing ends by
      a way that skips what those keep. The immediate ends (_exit, _Exit), which must skip
      every clean-up (a signal handler, a worker stuck in a library), are not calls of exit.
      Tests, fuzz harnesses and benchmarks are not looked at.
  layers.py cartridge ROOT
      Fails on a bare number in the system cartridge's Lua (data/tarvolin/system) where the
      kernel gives a name: a message sent to a process by its number (send_message(3, ...)),
      a process state compared by number (_process_state(id) == 1), a status value asked for
      by number (stat(320)), or a comparison of pid() or a message's sender with a number.
      The names are the tables every process gets: PID, PROC, STAT and SYSPATH.
  layers.py cartridge-paths ROOT
      Fails on a folder and a name joined by hand in the system cartridge's Lua outside
      lib/drive.lua, whose join is the one: a "/" after computed text with more after it
      (a .. "/" .. b, a .. "/name"), a format that puts a "/" after a conversion
      (string.format("%s/%s", ...), ("%s/x"):format(...)), or steps joined by "/"
      (table.concat(parts, "/")). A "/" before a count (#list, a number) shows a count. The
      start-up code every process runs (CARTRIDGE_EVERY_PROCESS) does not load drive.lua.
  layers.py registers ROOT
      Fails on a bare address of the console's register page (0x5F00-0x5FFF) in the console's
      code outside its memory map (console/runtime/mem.h names them, mem.cpp is the map).
      Comments and texts may give addresses; tests are not looked at.
"""

import argparse
import os
import re
import subprocess
import sys

SOURCE_FOLDERS = ["engine", "console", "workstation", "programs", "tools"]
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inl")
PROJECT_PREFIXES = ("kelm_", "kq_", "kqf_", "kqlua", "zandev_", "cvok", "cmusic_", "tv_", "tvlua", "vt_")

WEAK_PATTERNS = [
    re.compile(r"__attribute__\s*\(\((?:[^()]|\([^()]*\))*\b(?:__)?weak(?:__)?\b"),
    re.compile(r"\[\[\s*(?:gnu|__gnu__)\s*::\s*(?:__)?weak(?:__)?\s*\]\]"),
    re.compile(r"^\s*#\s*pragma\s+weak\b", re.M),
]


def blank_quoted(text, i, out, keep_columns=False):
    """Blanks the quoted literal that starts at i (it ends at its closing quote or before the
    line's end) and returns where it ends; the same in C++ and Lua. With keep_columns the literal
    keeps its quotes and its length, its inside spaces."""
    c, j, n = text[i], i + 1, len(text)
    while j < n and text[j] != c and text[j] != "\n":
        j += 2 if text[j] == "\\" else 1
    j = min(j, n)
    closed = j < n and text[j] == c
    inside = text[i + 1:j]
    if keep_columns:
        out.append(c + blank_lines(inside, True) + (c if closed else ""))
    else:
        out.append(c + c + "\n" * inside.count("\n"))
    return j + 1 if closed else j


def blank_lines(text, keep_columns):
    """What stands for a comment or a raw string's inside: its line breaks, and with keep_columns
    a space for each other character."""
    return re.sub(r"[^\n]", " ", text) if keep_columns else "\n" * text.count("\n")


def strip_comments_and_strings(text, keep_columns=False, keep_literals=False):
    """The text with comments and string and character literals blanked out, lines kept. With
    keep_columns every character keeps its place too (a literal keeps its quotes), so what is
    found in the result can be read at the same place in the text; with keep_literals too the
    literals stay as they are and only the comments go."""
    keep_columns = keep_columns or keep_literals
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(blank_lines(text[i:j], keep_columns))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(blank_lines(text[i:j], keep_columns))
            i = j
        elif c == '"' and re.search(r"(?:^|[^A-Za-z0-9_])(?:u8|u|U|L)?R$", text[max(0, i - 3):i]):
            # A raw string: R"delim( ... )delim" may hold quotes and line breaks.
            open_paren = text.find("(", i)
            close = ")" + text[i + 1:open_paren] + '"'
            j = text.find(close, open_paren + 1)
            j = n if j < 0 else j + len(close)
            out.append(text[i:j] if keep_literals else
                       '"' + blank_lines(text[i + 1:j - 1], True) + '"' if keep_columns
                       else '""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = blank_quoted(text, i, out, keep_columns)
            if keep_literals:
                out[-1] = text[i:j]
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def source_files(root, folders):
    for folder in folders:
        top = os.path.join(root, folder)
        for path, dirs, files in os.walk(top):
            dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not d.startswith("build"))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(path, name)


def code_includes(path, pattern):
    """The matches of an include pattern in a file that stand in its code, not inside a
    comment, each with its line number."""
    with open(path, encoding="utf-8", errors="replace") as f:
        raw = f.read()
    code_lines = strip_comments_and_strings(raw).splitlines()
    for m in pattern.finditer(raw):
        line = raw.count("\n", 0, m.start()) + 1
        if code_lines[line - 1].lstrip().startswith("#"):
            yield line, m


# Where an SDL header may be included: the host layers, the programs, and their tests.
SDL_ALLOWED = ("engine/platform/", "engine/tests/", "workstation/host/", "programs/", "data/tarvolin/tests/")
SDL_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"](?:SDL2/)?SDL[\w.]*\.h[>"]', re.M)


SDL_NAME = re.compile(r"\bSDLK?_\w+")
SDL_VARIABLE = re.compile(r'"(SDL_[A-Z0-9_]+)')


def check_sdl(root):
    problems = []
    tops = sorted(d for d in os.listdir(root)
                  if os.path.isdir(os.path.join(root, d)) and not d.startswith(".") and not d.startswith("build"))
    for path in source_files(root, tops):
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        if rel.startswith(SDL_ALLOWED):
            continue
        for line, m in code_includes(path, SDL_INCLUDE):
            problems.append(f"{rel}:{line}: includes SDL outside the host layers: {m.group(0).strip()}")
        if "tests" in rel.split("/"):
            continue  # tests start the programs with SDL's drivers chosen, as a user would
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
        raw_lines = raw.splitlines()
        for i, code in enumerate(strip_comments_and_strings(raw).splitlines()):
            if code.lstrip().startswith("#"):
                continue  # an include is the check above
            names = SDL_NAME.findall(code)
            # a quoted SDL_ name in a string that stands in the code: an environment variable
            if '""' in code:
                names += SDL_VARIABLE.findall(raw_lines[i])
            for name in names:
                problems.append(f"{rel}:{i + 1}: SDL's {name} outside the host layers: {raw_lines[i].strip()}")
    return problems


def check_sources(root):
    problems = []
    for path in source_files(root, SOURCE_FOLDERS):
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
        code = strip_comments_and_strings(raw)
        for pattern in WEAK_PATTERNS:
            for m in pattern.finditer(code):
                line = code.count("\n", 0, m.start()) + 1
                rel = os.path.relpath(path, root)
                problems.append(f"{rel}:{line}: weak symbol: {raw.splitlines()[line - 1].strip()}")
    return problems


def nm_symbols(nm, path, *flags):
    """(type, name) of each symbol nm lists; undefined ones have no address."""
    result = subprocess.run([nm, *flags, path], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{nm} failed on {path}: {result.stderr.strip()}")
    symbols = []
    for line in result.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols.append((parts[1], parts[2]))
        elif len(parts) == 2:
            symbols.append((parts[0], parts[1]))
    return symbols


def demangle(names):
    if not names:
        return {}
    result = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True)
    lines = result.stdout.splitlines() if result.returncode == 0 else names
    return dict(zip(names, lines))


def base_name(demangled):
    """The unqualified name of a function or object: "a::b(int)" gives "b"."""
    name = demangled.split("@")[0]
    depth, cut = 0, len(name)
    for i, c in enumerate(name):  # cut at the parameter list, outside template arguments
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0:
            cut = i
            break
    name = re.sub(r"<.*>", "", name[:cut])
    return name.split("::")[-1].strip()


STD_MANGLED = ("_ZNSt", "_ZNKSt", "_ZSt", "_ZNSa", "_ZNSs", "_ZNKSs", "_ZN9__gnu_cxx", "_ZNK9__gnu_cxx",
               "_ZN10__cxxabiv1", "_ZTVN10__cxxabiv1", "_ZdlPv", "_Znwm", "_Znam", "_ZdaPv")


def check_binaries(nm, libs, bins):
    defined = set()
    for lib in libs:
        if not os.path.exists(lib):
            print(f"note: {lib} is not built; its names are not looked for")
            continue
        names = [n for t, n in nm_symbols(nm, lib, "--defined-only") if t not in "wvU"]
        defined.update(base_name(d) for d in demangle(names).values())
    problems = []
    for binary in bins:
        weak = [n for t, n in nm_symbols(nm, binary, "--undefined-only") if t in "wv"]
        names = demangle(weak)
        for raw in weak:
            if raw.startswith("_ZTH"):
                continue  # the compiler's thread_local initialisation hook
            shown = names.get(raw, raw)
            base = base_name(shown)
            ours = (
                base in defined
                or base.startswith(PROJECT_PREFIXES)
                or raw.startswith(PROJECT_PREFIXES)
                or (raw.startswith("_Z") and not raw.startswith(STD_MANGLED))
            )
            if ours:
                problems.append(f"{os.path.basename(binary)}: undefined weak symbol {shown}")
    return problems


# The two programs' layer orders, each read from its line in the guide's Layout; a program's
# folders are checked against its own order, and neither program includes the other.
PROGRAMS = {
    "console": ("Order of the console's layers, lowest first: ", True),
    "workstation": ("Order of the workstation's layers, lowest first: ", False),
}

# The maintainer's guide, whose Layout names the orders.
GUIDE = "docs/maintaining.md"


def read_order(root, program="console"):
    with open(os.path.join(root, GUIDE), encoding="utf-8") as f:
        text = f.read()
    line = PROGRAMS[program][0]
    m = re.search(r"^" + re.escape(line) + r"(.+?)\.\s*$", text, re.M)
    if not m:
        raise SystemExit(f"{GUIDE}: no line \"{line}...\"")
    order = [part.strip().rstrip("/") for part in m.group(1).split(",")]
    if "engine" not in order:
        raise SystemExit(f"{GUIDE}: the order of the {program}'s layers does not start from the engine")
    return order


def layer_of(path, order, program="console"):
    """The layer index of a path relative to the root in a program's order, None outside the
    program and the engine, -1 for a folder of the program that the order does not name."""
    parts = path.split("/")
    if parts[0] in order:  # the engine below, the programs' entry points and the tools above
        return order.index(parts[0])
    if parts[0] == program and len(parts) > 1:
        folder = program + "/" + parts[1]
        return order.index(folder) if folder in order else -1
    return None


# Both forms, "..." and <...>; spaces and tabs only: a blank line before the include must not
# become part of the match.
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"\n]+)"|<([^>\n]+)>)', re.M)


def included_file(root, rel, m):
    """The file of the tree (relative to the root) that an include names, as the compiler finds
    it: a quoted name beside the including file first, then from the root (the one include
    folder of the project); an angle-bracket name from the root. None for a header of the system
    or of a library."""
    quoted, angled = m.group(1), m.group(2)
    tries = [os.path.join(os.path.dirname(rel), quoted), quoted] if quoted else [angled]
    for candidate in tries:
        candidate = os.path.normpath(candidate).replace(os.sep, "/")
        if not candidate.startswith("../") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def check_includes(root):
    problems = []
    for program, (_, with_tests) in PROGRAMS.items():
        problems += check_program_includes(root, program, read_order(root, program), with_tests)
    return problems


def check_program_includes(root, program, order, with_tests):
    """The includes of the engine and of one program's folders against its order. The
    workstation's tests boot the whole machine and may include any of its layers."""
    other_program = "workstation" if program == "console" else "console"
    problems = []
    folders = ["engine", program] if program == "console" else [program]
    for path in source_files(root, folders):
        rel = os.path.relpath(path, root)
        if not with_tests and "tests" in rel.split("/"):
            continue
        own = layer_of(rel, order, program)
        if own == -1:
            problems.append(f"{rel}: folder {'/'.join(rel.split('/')[:2])} is not in the guide's order")
            continue
        for line, m in code_includes(path, INCLUDE):
            written = m.group(1) or m.group(2)
            target = included_file(root, rel, m)
            if target is None:
                continue  # the system's and the libraries' headers
            if target.startswith(other_program + "/"):
                problems.append(f"{rel}:{line}: includes the {other_program}: {written}")
                continue
            if "tests" in rel.split("/") and target.startswith("programs/"):
                continue  # a test that starts the real program calls its wiring, as main does
            other = layer_of(target, order, program)
            if other is None:
                continue  # test support outside the programs' folders
            if other == -1:
                problems.append(f"{rel}:{line}: includes {written}, a folder not in the guide's order")
            elif other > own:
                problems.append(f"{rel}:{line}: includes {written} ({order[other]} comes after {order[own]})")
    return problems


def check_links(nm, layered):
    order, defined_by, needed = [], {}, {}
    for item in layered:
        layer, _, archive = item.partition("=")
        order.append(layer)
        for t, n in nm_symbols(nm, archive):
            if t == "U":
                needed.setdefault(layer, set()).add(n)
            elif t not in "wv" and t.isupper():
                defined_by.setdefault(n, set()).add(layer)
    problems = []
    for layer in order:
        own = order.index(layer)
        for name in sorted(needed.get(layer, ())):
            owners = defined_by.get(name)
            if not owners or any(order.index(o) <= own for o in owners):
                continue
            shown = demangle([name]).get(name, name)
            problems.append(f"{layer} needs {shown}, defined only in {', '.join(sorted(owners))}")
    return problems


SDL_LIBRARY = re.compile(r"(?:^|/)libSDL2(?:-2\.0)?\.(?:so[.0-9]*|a)$|^-lSDL2$")
LINK_STEP = re.compile(r"^build (\S+).*?: \w*EXECUTABLE_LINKER\w*")


def link_lines(ninja_text):
    """{program: [link items in order]} from a build.ninja written by CMake."""
    lines, current = {}, None
    for line in ninja_text.replace("$\n", "").splitlines():
        m = LINK_STEP.match(line)
        if m:
            current = m.group(1)
        elif current and line.startswith("  LINK_LIBRARIES = "):
            lines[current] = line.split("=", 1)[1].split()
        elif not line.startswith("  "):
            current = None
    return lines


def check_link_order(lines, calls_sdl):
    """Each program whose link line has SDL's library followed by an archive that calls it."""
    problems = []
    for program, items in sorted(lines.items()):
        sdl = [i for i, item in enumerate(items) if SDL_LIBRARY.search(item)]
        if not sdl:
            continue
        late = [item for item in items[sdl[-1] + 1:] if item.endswith(".a")]
        for archive in dict.fromkeys(late):
            calls = calls_sdl(archive)
            if calls is None:
                problems.append(f"{program}: {archive} is not built, so what it calls is not known")
            elif calls:
                problems.append(f"{program}: {archive} calls SDL but comes after {items[sdl[-1]]}")
    return problems


def archive_calls_sdl(nm, build_dir):
    """Whether an archive of the link line (relative to the build) calls SDL; None when it is
    not there to look at."""
    cache = {}

    def calls(archive):
        path = os.path.join(build_dir, archive)
        if path not in cache:
            cache[path] = None if not os.path.exists(path) else any(
                t == "U" and n.startswith("SDL_") for t, n in nm_symbols(nm, path))
        return cache[path]
    return calls


def check_tools_without_sdl(readelf, programs):
    problems = []
    for program in programs:
        result = subprocess.run([readelf, "-d", program], capture_output=True, text=True)
        if result.returncode != 0:
            raise SystemExit(f"{readelf} failed on {program}: {result.stderr.strip()}")
        for needed in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", result.stdout):
            if SDL_LIBRARY.search(needed):
                problems.append(f"{os.path.basename(program)} needs {needed}: "
                                "a tool calls no SDL and must not load it")
    return problems


# Write-mode opens that stay outside the saver: (file, text of the line) and why.
SAVER = "engine/save.cpp"
WRITE_ALLOWED = {
    ("engine/host_file.cpp", "::open(path, flags"):
        "the one opener of host files: the flags come from its caller's mode, and what is no "
        "regular file is refused",
    ("engine/host_file.cpp", "::fdopen(fd, mode)"):
        "the stream over that opener's descriptor, in its caller's mode",
    ("engine/disk.cpp", "kelm_open_host_file(path, mode)"):
        "the engine's file stream over a host file, in its caller's mode: each caller's mode is "
        "looked at where it calls kelm_fopen",
    ("engine/platform/audio.cpp", "std::tmpfile()"):
        "an unnamed temporary that holds the audio driver's messages while it starts and is gone "
        "once closed: it has no name, so it replaces no one's file",
    ("engine/kelm.cpp", "O_APPEND"):
        "the console's log.txt, appended line by line by every console that shares the folder",
    ("engine/kelm.cpp", "fdopen(fd, \"a\")"):
        "the console's log.txt, as a stream over that appending descriptor",
    ("engine/kelm.cpp", "ftruncate(fd, 0)"):
        "the console's log.txt, started afresh by the one console that finds no other holding it",
    ("workstation/fs/pdisk_file.cpp", "ftruncate(fileno(h)"):
        "the saver's own temporary of a copy, cut to the length copied before it is committed",
    ("workstation/kernel/host_services.cpp", "fopen(path, \"w\")"):
        "the workstation's log.txt, written line by line as the program runs",
    ("workstation/fs/retrace.cpp", "O_APPEND"):
        "the file history's day log: an append-only log whose every event is one write",
    ("console/shell/activity_log.cpp", "fopen(path, \"a\")"):
        "the activity log, append-only",
    ("console/runtime/api_system.cpp", "kelm_open_host_file(path, \"ab\")"):
        "printh without overwrite appends to the cart's own log file",
    ("console/shell/arguments.cpp", "serial_out_file = fopen"):
        "the serial output file is a stream the cart writes for as long as it runs",
}

# A call that opens a file with a mode ("w", "ab", "r+" ...), the position of its mode among its
# arguments; one with open(2)'s flags, the position of its flags; one that always makes a file.
# compiled.py finds them as the compiler resolves them.
MODE_ARGUMENT = {"fopen": 1, "fopen64": 1, "fdopen": 1, "freopen": 1, "kelm_fopen": 1, "kelm_open_host_file": 1}
FLAGS_ARGUMENT = {"open": 1, "open64": 1, "openat": 2, "openat64": 2}
CREATES = ("creat", "creat64", "mkstemp", "mkostemp", "mkstemps", "mkostemps", "tmpfile", "tmpfile64")
WRITE_FLAGS = {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND", "O_TMPFILE"}


def call_arguments(code, paren):
    """(start, end) of each argument of the call whose "(" stands at `paren` of code whose
    literals keep their columns, split at the commas outside brackets; None when it does not
    close."""
    depth, args, begin = 0, [], paren + 1
    for k in range(paren, len(code)):
        ch = code[k]
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
            if depth == 0:
                args.append((begin, k))
                return args
        elif ch == "," and depth == 1:
            args.append((begin, k))
            begin = k + 1
    return None


def unless_allowed(findings, allowed, gone):
    """The problems of `findings` ((the allowances that cover it, its problem) pairs) that no
    allowance covers, and for each allowance that covered nothing the problem `gone` makes of it:
    a list names only what is still there."""
    problems, used = [], set()
    for keys, problem in findings:
        if keys:
            used.update(keys)
        else:
            problems.append(problem)
    return problems + [gone(key) for key in sorted(set(allowed) - used)]


def function_bodies(code):
    """(name, start, end) of each function defined in C++ code whose literals keep their columns:
    the body's braces, lambdas and blocks inside it included. Namespaces, linkage blocks and
    records are looked into; other braces outside a function (a table's initialiser) are not
    bodies."""
    found, stack, i = [], [], 0
    while True:
        m = re.compile(r"[{}]").search(code, i)
        if not m:
            return found
        i = m.end()
        if m.group() == "}":
            if stack:
                kind, name, start = stack.pop()
                if kind == "function":
                    found.append((name, start, m.start() + 1))
            continue
        if any(kind != "container" for kind, _, _ in stack):
            stack.append(("block", None, m.start()))
            continue
        head = code[max(code.rfind(";", 0, m.start()), code.rfind("{", 0, m.start()),
                        code.rfind("}", 0, m.start())) + 1:m.start()]
        head = re.sub(r"^\s*#.*$", "", head, flags=re.M)
        if re.match(r"\s*(?:namespace\b|extern\s+\"|(?:template\s*<[^{]*>\s*)?(?:struct|class|union)\b)", head):
            stack.append(("container", None, m.start()))
            continue
        signature = re.search(r"([~\w:]+)\s*\([^{]*\)[\s\w&:<>*,-]*$", head)
        stack.append(("function", signature.group(1), m.start()) if signature else ("block", None, m.start()))


# The path module: the one place that folds "." and "..". A step compared with ".." that takes
# the step before it off is that work done again. (Joins are compiled.py's: it reads them as the
# compiler does.)
PATH_MODULE = ("engine/path.cpp", "engine/path.h")
DOTDOT = re.compile(r"""(?:==|!=)\s*"\.\."|"\.\."\s*(?:==|!=)|\b(?:strn?cmp|compare|memcmp)\s*\([^;]*"\.\.\"""")
TAKES_STEP_OFF = re.compile(r"\b(?:pop_back|erase|resize|remove_suffix|strrchr|memrchr|rfind|find_last_of)\s*\("
                            r"|\*\s*\w+\s*=\s*(?:0|'\\0')\s*;|\w+\[[^\]]*\]\s*=\s*(?:0|'\\0')\s*;|--")
# Folds allowed outside the path module, (file, function) to why: none, every fold goes through
# engine/path.h (kelm_fold_path, kelm_folded_path).
PATH_ALLOWED: dict = {}


def guarded_text(body, at):
    """What a condition at `at` guards: the code after it to the end of its block, or over the
    next two statements."""
    close = body.find("}", at)
    close = len(body) if close < 0 else close
    ends = [m.end() for m in re.finditer(";", body[at:close])]
    return body[at:at + ends[2]] if len(ends) > 2 else body[at:close]


def conditions_on_dotdot(code, body):
    """Where the code each condition that compares a step with ".." guards begins: just after
    the condition of its if."""
    for m in DOTDOT.finditer(body):
        for cond in reversed(list(re.finditer(r"\bif\s*\(", code[:m.start()]))):
            args = call_arguments(code, cond.end() - 1)
            if args and args[-1][1] > m.start():
                yield args[-1][1] + 1
                break


def path_findings(raw):
    """(line, function, what) of each function of a source text that folds ".." itself."""
    code = strip_comments_and_strings(raw, keep_columns=True)
    text = strip_comments_and_strings(raw, keep_literals=True)
    found = []
    for name, start, end in function_bodies(code):
        body = text[start:end]
        line = code.count("\n", 0, start) + 1
        if any(TAKES_STEP_OFF.search(guarded_text(body, after)) for after in conditions_on_dotdot(code[start:end], body)):
            found.append((line, name, 'folds ".." itself (kelm_fold_path, kelm_fold_step)'))
    return found


def check_paths(root, allowed=None):
    allowed = PATH_ALLOWED if allowed is None else allowed
    findings = []
    for path in source_files(root, SOURCE_FOLDERS):
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        parts = rel.split("/")
        if rel in PATH_MODULE or "tests" in parts or "fuzz" in parts:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
        findings += [([(rel, name)] if (rel, name) in allowed else [],
                      f"{rel}:{line}: {name} {what}: paths are folded in engine/path.h")
                     for line, name, what in path_findings(raw)]
    return unless_allowed(findings, allowed, lambda key: f"{key[0]}: the allowed path work of {key[1]} is no "
                                                         "longer there: drop it from the list")


EXIT_CALL = re.compile(r"(?<![A-Za-z0-9_.>])(?:std::|::)?(?:quick_)?exit\s*\(")
MAIN_DEFINITION = re.compile(r"^\s*int\s+main\s*\(", re.M)


def check_exits(root):
    problems = []
    for path in source_files(root, SOURCE_FOLDERS):
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        parts = rel.split("/")
        if "tests" in parts or "fuzz" in parts:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
        code = strip_comments_and_strings(raw)
        if MAIN_DEFINITION.search(code):
            continue
        raw_lines = raw.splitlines()
        for i, line in enumerate(code.splitlines()):
            if EXIT_CALL.search(line):
                problems.append(f"{rel}:{i + 1}: exits outside the program's own end (engine/program.h): "
                                f"{raw_lines[i].strip()}")
    return problems


CARTRIDGE = "data/tarvolin/system"
CARTRIDGE_NUMBERS = [
    (re.compile(r"\bsend_message\s*\(\s*\d"), "a process by its number: use PID"),
    (re.compile(r"\b_process_state\s*\([^()]*\)\s*(?:==|~=|!=)\s*\d"), "a process state by its number: use PROC"),
    (re.compile(r"(?<![\w.:])stat\s*\(\s*\d"), "a status value by its number: use STAT"),
    (re.compile(r"(?:\bpid\s*\(\s*\)|\b_from)\s*(?:==|~=|!=|<=|>=|<|>)\s*\d"), "a process by its number: use PID"),
]


def strip_lua(text):
    """Lua text with comments and string literals blanked out, lines kept."""
    out = []
    i, n = 0, len(text)
    long_open = re.compile(r"\[(=*)\[")
    while i < n:
        if text.startswith("--", i):
            m = long_open.match(text, i + 2)
            if m:
                close = "]" + m.group(1) + "]"
                j = text.find(close, m.end())
                j = n if j < 0 else j + len(close)
                out.append("\n" * text.count("\n", i, j))
                i = j
            else:
                j = text.find("\n", i)
                i = n if j < 0 else j
            continue
        m = long_open.match(text, i) if text[i] == "[" else None
        if m:
            close = "]" + m.group(1) + "]"
            j = text.find(close, m.end())
            j = n if j < 0 else j + len(close)
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
            continue
        c = text[i]
        if c in "\"'":
            i = blank_quoted(text, i, out)
            continue
        out.append(c)
        i += 1
    return "".join(out)


# A conversion of a printf or Lua format, or a {} field of std::format, and those that are numbers.
CONVERSION = re.compile(r"%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|j|z|t|L)?[diouxXeEfFgGaAcspnq]"
                        r"|\{[^{}]*\}")
NUMBER = re.compile(r"%[^%]*[diouxXeEfFgGaA]$|\{:?[^{}]*[dxXfeg]?\}$")


def slash_after_a_conversion(fmt):
    """Whether a format puts a "/" right after a conversion: what the conversion writes is a
    folder. A "/" between two numbers ("%d/%d") is a count, and an address with a query or a
    scheme is no path of the host."""
    if "?" in fmt or "://" in fmt:
        return False
    spans = {m.end(): m.group() for m in CONVERSION.finditer(fmt)}
    for i, ch in enumerate(fmt):
        if ch != "/" or i not in spans:
            continue
        after = CONVERSION.match(fmt, i + 1)
        if NUMBER.search(spans[i]) and ((after and NUMBER.search(after.group())) or fmt[i + 1:i + 2].isdigit()):
            continue
        return True
    return False


# The system cartridge's one join of a folder and a name: join in lib/drive.lua. Elsewhere a "/"
# after computed text and before more of it, a format that puts one after a conversion, or a
# table of steps joined by "/" is that join done again. A "/" before a count (#list, a number) is
# a count shown.
CARTRIDGE_PATH_MODULE = CARTRIDGE + "/lib/drive.lua"
# The start-up code every process runs, a user's program among them (head.lua, and launch.lua and
# cart.lua which launch puts before every program): loading drive.lua there would give every
# program its globals, so their few joins of a program's folder and a fixed part name stay.
CARTRIDGE_EVERY_PROCESS = {CARTRIDGE + "/lib/" + name for name in ("head.lua", "launch.lua", "cart.lua")}
LUA_STRING = r"(?:\"(?:[^\"\\\n]|\\.)*\"|'(?:[^'\\\n]|\\.)*')"
LUA_SLASH_AFTER = re.compile(r"\.\.\s*([\"'])(/[^\"'\n]*)\1(\s*\.\.\s*(\S))?")
LUA_FORMAT = re.compile(r"(?:\bstring\.format\s*\(|:format\s*\()\s*(" + LUA_STRING + ")")
LUA_FORMAT_METHOD = re.compile(r"(" + LUA_STRING + r")\s*\)?\s*:\s*format\s*\(")
LUA_CONCAT = re.compile(r"\b(?:table\.)?concat\s*\([^,()]*(?:\([^()]*\)[^,()]*)*,\s*([\"'])/\1")


def strip_lua_comments(text):
    """Lua text with its comments blanked out and its strings kept, lines kept."""
    out, i, n = [], 0, len(text)
    long_open = re.compile(r"\[(=*)\[")
    while i < n:
        if text.startswith("--", i):
            m = long_open.match(text, i + 2)
            j = (text.find("]" + m.group(1) + "]", m.end()) if m else text.find("\n", i))
            j = n if j < 0 else (j + len(m.group(1)) + 2 if m else j)
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif text[i] in "\"'":
            j = i + 1
            while j < n and text[j] not in (text[i], "\n"):
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            m = long_open.match(text, i) if text[i] == "[" else None
            if m:
                j = text.find("]" + m.group(1) + "]", m.end())
                j = n if j < 0 else j + len(m.group(1)) + 2
                out.append('""' + "\n" * text.count("\n", i, j))
                i = j
            else:
                out.append(text[i])
                i += 1
    return "".join(out)


def lua_joins(code_line):
    """Why a line of the cartridge's Lua joins a folder and a name by hand, or None."""
    for m in LUA_SLASH_AFTER.finditer(code_line):
        piece, more, next_char = m.group(2), m.group(3), m.group(4)
        if piece == "/" and not more:
            continue  # a folder given its "/" to compare paths under it
        if next_char and (next_char == "#" or next_char.isdigit()):
            continue  # a count: "3/8"
        return f'"{piece}" after a folder'
    for m in list(LUA_FORMAT.finditer(code_line)) + list(LUA_FORMAT_METHOD.finditer(code_line)):
        fmt = m.group(1)[1:-1]
        if slash_after_a_conversion(fmt):
            return f"the format {m.group(1)}"
    if LUA_CONCAT.search(code_line):
        return 'steps joined by "/"'
    return None


def cartridge_files(root):
    """(path relative to the root, text) of each Lua file of the system cartridge."""
    for path, dirs, files in os.walk(os.path.join(root, CARTRIDGE)):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in sorted(files):
            if name.endswith(".lua"):
                full = os.path.join(path, name)
                with open(full, encoding="utf-8", errors="replace") as f:
                    yield os.path.relpath(full, root).replace(os.sep, "/"), f.read()


def check_cartridge_paths(root):
    problems = []
    for rel, raw in cartridge_files(root):
        if rel == CARTRIDGE_PATH_MODULE or rel in CARTRIDGE_EVERY_PROCESS:
            continue
        raw_lines = raw.splitlines()
        for i, line in enumerate(strip_lua_comments(raw).splitlines()):
            why = lua_joins(line)
            if why:
                problems.append(f"{rel}:{i + 1}: joins a folder and a name by hand ({why}): use join "
                                f"({CARTRIDGE_PATH_MODULE}): {raw_lines[i].strip()}")
    return problems


def check_cartridge(root):
    problems = []
    for rel, raw in cartridge_files(root):
        raw_lines = raw.splitlines()
        for i, line in enumerate(strip_lua(raw).splitlines()):
            for pattern, why in CARTRIDGE_NUMBERS:
                if pattern.search(line):
                    problems.append(f"{rel}:{i + 1}: {why}: {raw_lines[i].strip()}")
    return problems


REGISTER_MAP = ("console/runtime/mem.h", "console/runtime/mem.cpp")
REGISTER_ADDRESS = re.compile(r"(?<![\w.])0[xX]5[fF][0-9a-fA-F]{2}(?![\w.])")


def check_registers(root):
    problems = []
    for path in source_files(root, ["console"]):
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        if rel in REGISTER_MAP or "tests" in rel.split("/") or "fuzz" in rel.split("/"):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            raw = f.read()
        raw_lines = raw.splitlines()
        for i, line in enumerate(strip_comments_and_strings(raw).splitlines()):
            if REGISTER_ADDRESS.search(line):
                problems.append(f"{rel}:{i + 1}: a register by its bare address (name it in "
                                f"console/runtime/mem.h): {raw_lines[i].strip()}")
    return problems


def main():
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="check", required=True)
    p = sub.add_parser("sources")
    p.add_argument("root")
    p = sub.add_parser("binaries")
    p.add_argument("--nm", default="nm")
    p.add_argument("--lib", action="append", default=[])
    p.add_argument("--bin", action="append", default=[], required=True)
    p = sub.add_parser("includes")
    p.add_argument("root")
    p = sub.add_parser("links")
    p.add_argument("--nm", default="nm")
    p.add_argument("layered", nargs="+", help="LAYER=ARCHIVE, lowest layer first")
    p = sub.add_parser("link-order")
    p.add_argument("--nm", default="nm")
    p.add_argument("ninja_file")
    p = sub.add_parser("tools-without-sdl")
    p.add_argument("--readelf", default="readelf")
    p.add_argument("programs", nargs="+")
    p = sub.add_parser("paths")
    p.add_argument("root")
    p = sub.add_parser("sdl")
    p.add_argument("root")
    p = sub.add_parser("exits")
    p.add_argument("root")
    p = sub.add_parser("cartridge")
    p.add_argument("root")
    p = sub.add_parser("cartridge-paths")
    p.add_argument("root")
    p = sub.add_parser("registers")
    p.add_argument("root")
    args = parser.parse_args()

    if args.check == "sources":
        problems = check_sources(args.root)
    elif args.check == "binaries":
        problems = check_binaries(args.nm, args.lib, args.bin)
    elif args.check == "includes":
        problems = check_includes(args.root)
    elif args.check == "paths":
        problems = check_paths(args.root)
    elif args.check == "sdl":
        problems = check_sdl(args.root)
    elif args.check == "link-order":
        with open(args.ninja_file, encoding="utf-8") as f:
            lines = link_lines(f.read())
        if not lines:
            raise SystemExit(f"no link step found in {args.ninja_file}")
        problems = check_link_order(lines, archive_calls_sdl(args.nm, os.path.dirname(args.ninja_file)))
    elif args.check == "tools-without-sdl":
        problems = check_tools_without_sdl(args.readelf, args.programs)
    elif args.check == "exits":
        problems = check_exits(args.root)
    elif args.check == "cartridge":
        problems = check_cartridge(args.root)
    elif args.check == "cartridge-paths":
        problems = check_cartridge_paths(args.root)
    elif args.check == "registers":
        problems = check_registers(args.root)
    else:
        problems = check_links(args.nm, args.layered)
    return report(problems)


def report(problems):
    """Prints each problem, or "ok"; the exit status."""
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problem(s)")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
