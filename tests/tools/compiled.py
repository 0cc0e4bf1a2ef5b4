#!/usr/bin/env python3
"""Checks of the sources read as the compiler reads them, run by CTest (label "layers").

  compiled.py ROOT BUILD
      Parses every source file of the programs' folders (engine/, console/, workstation/,
      programs/, tools/; not their tests or fuzz harnesses) with the flags of BUILD's
      compile_commands.json, through libclang's Python bindings (Debian's python3-clang-14), and
      fails on each of these, in the files parsed and in the project's headers they include:

      paths:    a folder and a name joined outside the path module (engine/path.cpp): a string
                or character literal that begins or ends with "/" put together with something
                that is not a literal (+, +=, <<, append, push_back, insert, a '/' stored into a
                buffer, strcat, memcpy and their kin), a "/" beside a conversion of a format
                ("%s/%s", "{}/{}") or a "/" piece given to a formatting call, and every "/" of
                std::filesystem::path. A "/" between two numbers ("%d/%d") is a count, not a
                path.
      includes: a header of the tree included, as the preprocessor found it (any spelling, a
                macro, through another header), from a layer below it in the orders of the
                guide's Layout, into the other program, or from the engine into either;
                programs/ and tools/ stand above every layer of both programs.
      writes:   a file opened for writing by any spelling the compiler resolves (fopen and its
                kin with a "w", "a", "x" or "+" mode or a mode that is no literal, open and
                openat with writing flags or flags that are no literals, creat, mkstemp,
                tmpfile, an ofstream or fstream of any name, a filesystem copy) outside the
                engine's saver and the places layers.WRITE_ALLOWED lists.

  compiled.py --files ROOT [--only CHECK]
      The same over every .cpp file below ROOT, parsed with -std=c++20 -I ROOT (the checks'
      own tests run it on small trees they make).

Without libclang's bindings it says so and fails: the checks never pass unchecked.
"""

import json
import os
import re
import shlex
import sys
from concurrent.futures import ProcessPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import layers  # noqa: E402

DEBIAN_BINDINGS = "/usr/lib/python3/dist-packages"


def load_clang():
    """libclang's bindings, from wherever this Python finds them or from where Debian installs
    them; exits with the reason when they are missing."""
    try:
        import clang.cindex as cindex
    except ImportError:
        sys.path.append(DEBIAN_BINDINGS)
        try:
            import clang.cindex as cindex
        except ImportError:
            raise SystemExit("compiled.py: libclang's Python bindings are missing (Debian's python3-clang-14; "
                             "scripts/install-deps installs it): the checks that read the code as the "
                             "compiler does cannot run")
    try:
        cindex.Index.create()
    except Exception as e:  # the bindings without their library
        raise SystemExit(f"compiled.py: libclang cannot be loaded ({e}): install python3-clang-14")
    return cindex


CHECKS = ("paths", "includes", "writes")
PATH_MODULE = ("engine/path.cpp", "engine/path.h")
# Joins by hand that stay for a while, (file, function) to why. Each goes once its file is split.
PATH_ALLOWED: dict = {}

# Calls that put text together, by the name the compiler resolved.
TEXT_OPERATORS = {"operator+", "operator+=", "operator<<"}
PATH_OPERATORS = {"operator/", "operator/="}
TEXT_MEMBERS = {"append", "push_back", "insert", "emplace_back"}
C_BUILDERS = {"strcat", "strncat", "strlcat", "memcpy", "memmove",
              "wcscat", "wcsncat"}
FORMATTERS = {"format", "format_to", "format_to_n", "vformat", "vformat_to"}
# Mode and flag positions of the openers (see layers.py), and what always makes a file.
MODE_ARGUMENT = layers.MODE_ARGUMENT
FLAGS_ARGUMENT = layers.FLAGS_ARGUMENT
CREATES = set(layers.CREATES)
WRITE_FLAGS = layers.WRITE_FLAGS
COPIES = {"copy", "copy_file", "copy_symlink"}
STREAM_TYPE = re.compile(r"^(?:const\s+)?std::(?:__\w+::)?basic_(?:o?fstream|filebuf)<")


def literal_value(cursor, kinds):
    """The text of a string or character literal under implicit conversions and brackets (and a
    std::string made of one), or None."""
    while True:
        if cursor.kind == kinds.STRING_LITERAL:
            tokens = [t.spelling for t in cursor.get_tokens()]
            return "".join(re.sub(r'^(?:u8|u|U|L)?R?"|"$', "", t) for t in tokens if t.endswith('"')) \
                if tokens else cursor.spelling.strip('"')
        if cursor.kind == kinds.CHARACTER_LITERAL:
            tokens = [t.spelling for t in cursor.get_tokens()]
            return tokens[0].strip("'") if tokens else None
        children = list(cursor.get_children())
        if cursor.kind == kinds.CONDITIONAL_OPERATOR and len(children) == 3:
            # cond ? "" : "/": the separator put in where the folder lacks one
            branches = [literal_value(c, kinds) for c in children[1:]]
            if None in branches:
                return None
            return next((b for b in branches if b.startswith("/")), branches[0])
        if cursor.kind in (kinds.UNEXPOSED_EXPR, kinds.PAREN_EXPR, kinds.CALL_EXPR,
                           kinds.CXX_FUNCTIONAL_CAST_EXPR, kinds.CSTYLE_CAST_EXPR) and len(children) == 1:
            if cursor.kind == kinds.CALL_EXPR and cursor.spelling not in ("basic_string", "basic_string_view", ""):
                return None
            cursor = children[0]
            continue
        if cursor.kind == kinds.CALL_EXPR and cursor.spelling in ("basic_string", "basic_string_view") and children:
            cursor = children[0]
            continue
        return None


def is_literal(cursor, kinds):
    if literal_value(cursor, kinds) is not None:
        return True
    return cursor.kind in (kinds.INTEGER_LITERAL, kinds.FLOATING_LITERAL, kinds.CXX_BOOL_LITERAL_EXPR,
                           kinds.CXX_NULL_PTR_LITERAL_EXPR)


def slash_after(text):
    """Whether a literal put after computed text begins with the "/" that joins them: not a line
    of text, an address or a comment's "//"."""
    return text is not None and text.startswith("/") and not text.startswith("//") and "://" not in text \
        and "\\n" not in text and "\n" not in text


def callee_name(call):
    ref = call.referenced
    return ref.spelling if ref is not None else call.spelling


def callee_is_variadic(call, kinds):
    ref = call.referenced
    if ref is None or ref.kind not in (kinds.FUNCTION_DECL, kinds.CXX_METHOD, kinds.FUNCTION_TEMPLATE):
        return False
    try:
        return ref.type.is_function_variadic()
    except Exception:
        return False


def arguments(call, kinds):
    """The operands of a call: its arguments, and for a member call the object it is called on."""
    args = list(call.get_arguments())
    if call.spelling in TEXT_MEMBERS or not args:
        children = list(call.get_children())
        if children and children[0].kind == kinds.MEMBER_REF_EXPR:
            args = list(children[0].get_children())[:1] + args
    return args


def join_of(call, kinds):
    """Why the call puts a "/" after computed text (a folder) by hand, or None."""
    name = callee_name(call)
    if name in PATH_OPERATORS and "path" in (call.type.spelling or ""):
        return "std::filesystem::path's / operator"
    args = arguments(call, kinds)
    if len(args) < 2:
        return None
    values = [literal_value(a, kinds) for a in args]
    computed = [v is None and not is_literal(a, kinds) for a, v in zip(args, values)]
    if name in TEXT_OPERATORS or name in TEXT_MEMBERS or name in C_BUILDERS:
        # the literal after the folder: the right operand, the appended text, what is copied in
        for i, v in enumerate(values):
            if i > 0 and slash_after(v) and any(computed[:i]):
                return f'"{v}" after a folder ({name})'
        return None
    if name in FORMATTERS or callee_is_variadic(call, kinds):
        formats = [i for i, v in enumerate(values) if v is not None and layers.CONVERSION.search(v)]
        for i, v in enumerate(values):
            if v is None or "/" not in v or not any(computed) or "\\n" in v:
                continue  # (a line of text is no path)
            if layers.slash_after_a_conversion(v):
                return f'the format "{v}"'
            if formats and i > formats[0] and slash_after(v) and computed[i - 1] and not layers.CONVERSION.search(v):
                return f'the piece "{v}" after a folder'
    return None


def store_of_slash(assign, kinds):
    """A '/' stored into an element of a buffer (buf[n] = '/', *p++ = '/')."""
    children = list(assign.get_children())
    if len(children) != 2:
        return None
    tokens = [t.spelling for t in assign.get_tokens()]
    if "=" not in tokens or tokens[tokens.index("=") - 1:tokens.index("=")] == ["="]:
        return None
    target, value = children
    # an element at an index, or *p++: the end of what is built. (*c = '/' turns a separator
    # round in place.)
    if target.kind != kinds.ARRAY_SUBSCRIPT_EXPR and not (
            target.kind == kinds.UNARY_OPERATOR and "++" in [t.spelling for t in target.get_tokens()]):
        return None
    v = literal_value(value, kinds)
    return "'/' stored into a buffer" if v == "/" else None


def mode_of(arg, kinds):
    return literal_value(arg, kinds)


def write_of(call, kinds):
    """Why the call opens a file for writing, or None."""
    ref = call.referenced
    name = callee_name(call)
    if ref is not None and ref.kind == kinds.CONSTRUCTOR:
        parent = ref.semantic_parent
        shown = parent.type.get_canonical().spelling if parent is not None else ""
        if STREAM_TYPE.match(shown) or re.match(r"^std::(?:__\w+::)?basic_(?:o?fstream|filebuf)<", shown):
            return "a stream that writes"
        return None
    args = list(call.get_arguments())
    qualified = qualified_name(ref)
    if name in COPIES and "filesystem" in qualified:
        return "a filesystem copy"
    if name in CREATES:
        return "makes a file"
    if name == "open" and ref is not None and ref.kind == kinds.CXX_METHOD and "basic_" in qualified:
        return "a stream that writes" if re.search(r"basic_(?:o?fstream|filebuf)", qualified) else None
    if ref is not None and ref.kind == kinds.CXX_METHOD:
        return None
    if name in MODE_ARGUMENT:
        position = MODE_ARGUMENT[name]
        if len(args) <= position:
            return None
        mode = mode_of(args[position], kinds)
        if mode is None:
            return "a mode that is not a literal"
        return f'mode "{mode}"' if mode[:1] in "wax" or "+" in mode else None
    if name in FLAGS_ARGUMENT:
        position = FLAGS_ARGUMENT[name]
        if len(args) <= position:
            return None
        written = written_arguments(call)
        if len(written) <= position:
            return "flags that are not literal"
        words = [w for w in written[position] if re.match(r"[A-Za-z_]", w)]
        if any(not w.startswith("O_") for w in words):
            return "flags that are not literal"
        found = sorted(set(words) & WRITE_FLAGS)
        return "flags " + " | ".join(found) if found else None
    return None


def written_arguments(call):
    """The tokens of each argument as the call is written (a macro's name, not what it expands
    to), split at the commas outside brackets."""
    tokens = [t.spelling for t in call.get_tokens()]
    if "(" not in tokens:
        return []
    args, depth, current = [], 0, []
    for t in tokens[tokens.index("("):]:
        if t in ("(", "[", "{"):
            depth += 1
            if depth == 1:
                continue
        elif t in (")", "]", "}"):
            depth -= 1
            if depth == 0:
                args.append(current)
                break
        elif t == "," and depth == 1:
            args.append(current)
            current = []
            continue
        current.append(t)
    return args


def qualified_name(ref):
    parts = []
    while ref is not None and ref.spelling and ref.kind.name != "TRANSLATION_UNIT":
        parts.append(ref.spelling)
        ref = ref.semantic_parent
    return "::".join(reversed(parts))


def stream_declared(var, kinds):
    """A variable of an ofstream or fstream type, whatever name it is written by."""
    shown = var.type.get_canonical().spelling
    return "a stream that writes" if STREAM_TYPE.match(shown) else None


class Reader:
    """What one parsed file gives each check: (check, file, line, text, key text, why)."""

    def __init__(self, root, cindex, only):
        self.root = root.rstrip("/") + "/"
        self.cindex = cindex
        self.only = only
        self.kinds = cindex.CursorKind
        self.found = []

    def rel(self, location):
        f = location.file
        if f is None:
            return None
        name = os.path.normpath(f.name)
        return name[len(self.root):] if name.startswith(self.root) else None

    def counted(self, rel):
        parts = rel.split("/")
        return parts[0] in layers.SOURCE_FOLDERS and "tests" not in parts and "fuzz" not in parts

    def add(self, check, cursor, why):
        rel = self.rel(cursor.location)
        start, end = cursor.extent.start.line, cursor.extent.end.line
        self.found.append((check, rel, cursor.location.line, start, end, why))

    def walk(self, cursor, rel, function):
        kinds = self.kinds
        kind = cursor.kind
        if kind in (kinds.FUNCTION_DECL, kinds.CXX_METHOD, kinds.CONSTRUCTOR, kinds.DESTRUCTOR,
                    kinds.FUNCTION_TEMPLATE, kinds.LAMBDA_EXPR, kinds.CONVERSION_FUNCTION):
            if kind != kinds.LAMBDA_EXPR:
                function = cursor.spelling
        if kind == kinds.CALL_EXPR:
            if "paths" in self.only and rel not in PATH_MODULE:
                why = join_of(cursor, kinds)
                if why:
                    self.add("paths", cursor, f"{function or 'the file'} joins a folder and a name by hand ({why}): "
                                              "use kelm_join_path (engine/path.h)")
            if "writes" in self.only:
                why = write_of(cursor, kinds)
                if why:
                    self.add("writes", cursor, f"a file opened for writing ({why}) outside the saver (engine/save.h)")
        elif kind in (kinds.BINARY_OPERATOR, kinds.COMPOUND_ASSIGNMENT_OPERATOR) and "paths" in self.only \
                and rel not in PATH_MODULE:
            why = store_of_slash(cursor, kinds)
            if why:
                self.add("paths", cursor, f"{function or 'the file'} joins a folder and a name by hand ({why}): "
                                          "use kelm_join_path (engine/path.h)")
        elif kind == kinds.VAR_DECL and "writes" in self.only:
            if stream_declared(cursor, kinds) and not any(c.kind == kinds.CALL_EXPR for c in cursor.get_children()):
                self.add("writes", cursor, "a file opened for writing (a stream that writes) outside the saver "
                                           "(engine/save.h)")
        for child in cursor.get_children():
            self.walk(child, rel, function)

    def read(self, tu):
        kinds = self.kinds
        for top in tu.cursor.get_children():
            rel = self.rel(top.location)
            if rel is None or not self.counted(rel):
                continue
            self.walk(top, rel, None)
        if "includes" in self.only:
            for inclusion in tu.get_includes():
                source = self.rel(inclusion.location)
                target = inclusion.include and os.path.normpath(inclusion.include.name)
                if source is None or not target or not target.startswith(self.root) or not self.counted(source):
                    continue
                self.found.append(("includes", source, inclusion.location.line, inclusion.location.line,
                                   inclusion.location.line, target[len(self.root):]))
        return self.found


def parse_arguments(entry):
    """What libclang needs of a compile command: the language standard, the include folders and
    the macros (the code generator's and the sanitizers' flags are another compiler's)."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out, i = [], 1
    while i < len(args):
        a = args[i]
        if a in ("-I", "-D", "-U", "-isystem", "-iquote", "-include"):
            out += args[i:i + 2]
            i += 2
            continue
        if a.startswith(("-I", "-D", "-U", "-std=", "-isystem", "-iquote")):
            out.append(a)
        i += 1
    return out


def read_one(job):
    root, path, args, only = job
    cindex = load_clang()
    index = cindex.Index.create()
    try:
        tu = index.parse(path, args=args, options=0)
    except cindex.TranslationUnitLoadError as e:
        return [("error", os.path.relpath(path, root), 0, 0, 0, f"libclang could not parse it: {e}")]
    found = Reader(root, cindex, only).read(tu)
    errors = [d for d in tu.diagnostics if d.severity >= cindex.Diagnostic.Error]
    if errors:
        d = errors[0]
        where = os.path.relpath(d.location.file.name, root) if d.location.file else os.path.relpath(path, root)
        found.append(("error", where, d.location.line, d.location.line, d.location.line,
                      f"does not parse as the compiler reads it ({d.spelling}): the checks cannot read it"))
    return found


def jobs_of_build(root, build, only):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    jobs, seen = [], set()
    root = os.path.realpath(root)
    for entry in entries:
        path = os.path.realpath(os.path.join(entry.get("directory", ""), entry["file"]))
        rel = os.path.relpath(path, root)
        parts = rel.split("/")
        if parts[0] not in layers.SOURCE_FOLDERS or "tests" in parts or "fuzz" in parts or path in seen:
            continue
        seen.add(path)
        jobs.append((root, path, parse_arguments(entry), only))
    if not jobs:
        raise SystemExit(f"compiled.py: {build}/compile_commands.json names no source of the tree")
    return jobs


def jobs_of_files(root, only):
    root = os.path.realpath(root)
    return [(root, path, ["-x", "c++", "-std=c++20", "-I" + root], only)
            for path in layers.source_files(root, layers.SOURCE_FOLDERS) if path.endswith(".cpp")]


def line_text(root, rel, start, end, cache):
    if rel not in cache:
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            cache[rel] = f.read().splitlines()
    lines = cache[rel]
    return " ".join(l.strip() for l in lines[start - 1:end])


def include_problem(root, rel, written_target):
    """Why a file of the tree may not include another, or None."""
    parts = rel.split("/")
    target = written_target
    if parts[0] in ("programs", "tools"):
        top = target.split("/")[0]
        if top != parts[0] and top in ("programs", "tools") and not (parts[0] == "tools" and top == "programs"):
            return f"includes {target} (tools/ comes after programs/)"
        return None
    for program, _ in layers.PROGRAMS.items():
        if parts[0] not in ("engine", program):
            continue
        order = layers.read_order(root, program)
        own = layers.layer_of(rel, order, program)
        other_program = "workstation" if program == "console" else "console"
        if target.startswith(other_program + "/"):
            return f"includes the {other_program}: {target}"
        other = layers.layer_of(target, order, program)
        if other is None:
            continue
        if own == -1:
            return f"folder {'/'.join(parts[:2])} is not in the guide's order"
        if other == -1:
            return f"includes {target}, a folder not in the guide's order"
        if other > own:
            return f"includes {target} ({order[other]} comes after {order[own]})"
    return None


def check(root, jobs, workers=None):
    """Problems of each check, in the order of CHECKS, from the parse of every job."""
    root = os.path.realpath(root)
    workers = workers or min(len(jobs), os.cpu_count() or 2)
    results = []
    if workers > 1:
        with ProcessPoolExecutor(max_workers=workers) as pool:
            for found in pool.map(read_one, jobs, chunksize=1):
                results.extend(found)
    else:
        for job in jobs:
            results.extend(read_one(job))
    cache, seen, problems, writes, joins = {}, set(), [], [], []
    for check_name, rel, line, start, end, why in sorted(set(results), key=lambda r: (CHECKS.index(r[0]) if r[0] in CHECKS else -1, r[1], r[2])):
        if (check_name, rel, line, why) in seen:
            continue
        seen.add((check_name, rel, line, why))
        if check_name == "error":
            problems.append(f"{rel}:{line}: {why}")
        elif check_name == "includes":
            why = include_problem(root, rel, why)
            if why:
                problems.append(f"{rel}:{line}: {why} [includes]")
        elif check_name == "writes":
            if rel == layers.SAVER:
                continue
            text = line_text(root, rel, start, end, cache)
            writes.append((rel, line, text, why))
        else:
            joins.append((rel, line, why, line_text(root, rel, line, line, cache)))
    return problems, writes, joins


def write_problems(writes, allowed):
    findings = [([key for key in allowed if key[0] == rel and key[1] in text],
                 f"{rel}:{line}: {why}: {text} [writes]") for rel, line, text, why in writes]
    return layers.unless_allowed(findings, allowed, lambda key: f"{key[0]}: the allowed write \"{key[1]}\" is no "
                                                                "longer there: drop it from the list [writes]")


def join_problems(joins, allowed):
    findings = [([key for key in allowed if key[0] == rel and why.startswith(key[1] + " joins")],
                 f"{rel}:{line}: {why}: {text} [paths]") for rel, line, why, text in joins]
    return layers.unless_allowed(findings, allowed, lambda key: f"{key[0]}: the allowed join of {key[1]} is no "
                                                                "longer there: drop it from the list [paths]")


def run(root, jobs, allowed=None, allowed_joins=None):
    """The problems of every check. The allowances are the tree's unless given (a test's tree
    gives its own)."""
    problems, writes, joins = check(root, jobs)
    return (problems + join_problems(joins, PATH_ALLOWED if allowed_joins is None else allowed_joins) +
            write_problems(writes, layers.WRITE_ALLOWED if allowed is None else allowed))


def main(argv):
    only = set(CHECKS)
    if "--only" in argv:
        i = argv.index("--only")
        only = set(argv[i + 1].split(","))
        del argv[i:i + 2]
    if len(argv) == 2 and argv[0] == "--files":
        load_clang()
        problems = run(argv[1], jobs_of_files(argv[1], only))
    elif len(argv) == 2:
        load_clang()
        problems = run(argv[0], jobs_of_build(argv[0], argv[1], only))
    else:
        print(__doc__)
        return 2
    return layers.report(problems)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
