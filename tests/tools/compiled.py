#!/usr/bin/env python3
"""Checks of the sources read as the compiler reads them, run by CTest (label "layers").

  compiled.py [--release-flags FLAGS] ROOT BUILD
      Parses every source file of the programs' folders (engine/, console/, workstation/,
      programs/, tools/; not their tests or fuzz harnesses) with the flags of BUILD's
      compile_commands.json, through libclang's Python bindings (Debian's python3-clang-14), and
      again with a release build's flags (FLAGS, CMake's CMAKE_CXX_FLAGS_RELEASE, in place of the
      optimisation and sanitizer flags) where the file or a header of the tree it reads holds a
      preprocessor condition other than its include guard; and fails on each of these, in the
      files parsed and in the project's headers they include:

      paths:    a folder and a name joined outside the path module (engine/path.cpp): a string
                or character literal that begins or ends with "/" put together with something
                that is not a literal (+, +=, <<, append, insert, push_back, resize, a '/' stored
                into a buffer, strcat, memcpy and their kin), a "/" beside a conversion of a
                format ("%s/%s", "{}/{}") or a "/" piece given to a formatting call; the literal
                also when a constant, a macro or a temporary holds it (kSep, SEP,
                std::string("/"), std::string(1, '/'), its c_str()); a "/" written past the start
                of a buffer (o + k, &o[k], the end stpcpy returned) by strcpy, strncpy, stpcpy,
                memcpy, memset, sprintf, snprintf and their kin; every append, /= and / of
                std::filesystem::path; the "/" spelt as an escape ("\\x2f", '\\57') or a raw
                string; a '/' stored through an output iterator (back_inserter); a "/" between
                two computed pieces of a list ({d, "/", n}); in templates and generic lambdas
                too. A "/" between two numbers ("%d/%d") is a count, not a path. Not caught
                (docs/maintaining.md lists them): a folder that already ends in "/" put before
                a name, a "/" computed or handed to a helper that puts it in.
      includes: a header of the tree included, as the preprocessor found it (any spelling, a
                macro, through another header, under either build's flags), from a layer below
                it in the orders of the guide's Layout, into the other program, or from the
                engine into either; programs/ and tools/ stand above every layer of both
                programs. The include flags of the compile commands (-include, -I and their kin)
                and of the build files of those folders (include_directories,
                target_include_directories, -include and -I in options, generator expressions
                too) count as includes of what they name.
      writes:   a file made, opened for writing, resized or replaced by any spelling the compiler
                resolves, in templates too (fopen and its kin, SDL_RWFromFile and gzopen with a
                "w", "a", "x" or "+" mode, a mode that is no literal or a condition one of whose
                modes writes; open and openat with writing flags or
                flags that are no literals; creat, mkstemp, tmpfile; an ofstream or fstream of
                any name, also made by make_unique or emplace; a filesystem copy; truncate,
                ftruncate, fallocate, resize_file; rename, link, symlink and their filesystem
                forms), and any of those functions taken as a value (a function pointer,
                std::invoke, std::function), outside the engine's saver and the places
                layers.WRITE_ALLOWED lists.

  compiled.py --files ROOT [--only CHECK]
      The same over every .cpp file below ROOT, parsed with -std=c++20 -I ROOT and again with
      -DNDEBUG -O3 (the checks' own tests run it on small trees they make).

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
TEXT_MEMBERS = {"append", "push_back", "insert", "emplace_back", "concat", "resize", "replace", "put", "write",
                "sputc", "sputn"}
C_BUILDERS = {"strcat", "strncat", "strlcat", "memcpy", "memmove",
              "wcscat", "wcsncat"}
# C functions that copy to where they are pointed: a "/" copied past the start of a buffer (o + k,
# &o[k], the end another of them returned) joins what is there with what follows.
C_COPIERS = {"strcpy", "strncpy", "strlcpy", "stpcpy", "stpncpy", "memcpy", "memmove", "mempcpy", "memccpy",
             "memset", "wcscpy", "wcsncpy", "wcpcpy", "wcpncpy", "wmemcpy", "wmempcpy", "wmemset", "sprintf",
             "snprintf", "vsprintf", "vsnprintf", "swprintf", "vswprintf", "format_to", "format_to_n"}
# Those that return the end of what they wrote: a pointer variable given to one is such an end.
C_CHAINERS = {"stpcpy", "stpncpy", "mempcpy", "wcpcpy", "wcpncpy", "wmempcpy"}
# Iterators that write what is stored through them onto the end of a text or a stream.
OUTPUT_ITERATOR = re.compile(r"\b(?:back_insert_iterator|insert_iterator|ostream_iterator|ostreambuf_iterator)\b")

# Members of std::filesystem::path that put a "/" between what it holds and what is given.
PATH_APPENDS = {"append", "operator/=", "operator/"}
FORMATTERS = {"format", "format_to", "format_to_n", "vformat", "vformat_to"}
# Mode and flag positions of the openers (see layers.py), and what always makes a file.
MODE_ARGUMENT = dict(layers.MODE_ARGUMENT, SDL_RWFromFile=1, SDL_IOFromFile=1, gzopen=1, freopen64=1)
FLAGS_ARGUMENT = dict(layers.FLAGS_ARGUMENT, posix_spawn_file_actions_addopen=3)
CREATES = set(layers.CREATES)
WRITE_FLAGS = layers.WRITE_FLAGS
COPIES = {"copy", "copy_file", "copy_symlink"}
# The C library's calls that change a file by its name or descriptor without opening it: what
# cuts or grows one, and what puts a file under a name (over what was there).
RESIZES = {"truncate", "truncate64", "ftruncate", "ftruncate64", "fallocate", "fallocate64",
           "posix_fallocate", "posix_fallocate64"}
PLACES = {"rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat", "mknod", "mknodat",
          "mkfifo", "mkfifoat"}
# The same of std::filesystem.
FS_WRITES = {"resize_file": "resizes a file", "rename": "puts a file under a name",
             "create_symlink": "makes a file", "create_hard_link": "makes a file",
             "create_directory_symlink": "makes a file"}
# Every function that writes a file by the calls above: taken as a value (a function pointer,
# std::invoke, std::function, a table of them) what it is called with cannot be read, so taking
# it is a write.
OPENERS = set(MODE_ARGUMENT) | set(FLAGS_ARGUMENT) | CREATES | RESIZES | PLACES
# Calls that make an object in place of the type they are given (make_unique<std::ofstream>(p)).
MADE_IN_PLACE = {"make_unique", "make_shared", "allocate_shared", "construct_at", "emplace", "emplace_back",
                 "emplace_front", "try_emplace", "emplace_hint"}
STREAM_TYPE = re.compile(r"^(?:const\s+)?std::(?:__\w+::)?basic_(?:o?fstream|filebuf)<")


# What stands beside an expression in the tree but is none of its value: the names a cast or a
# constructor is written with.
NAME_REFERENCES = ("NAMESPACE_REF", "TYPE_REF", "TEMPLATE_REF")
# Calls that give the text of a string they are called on.
TEXT_OF = {"c_str", "data", "string", "native", "generic_string", "u8string"}


def expressions(cursor):
    return [c for c in cursor.get_children() if c.kind.name not in NAME_REFERENCES]


def unwrapped(cursor):
    """An expression under its implicit conversions."""
    while cursor.kind.name == "UNEXPOSED_EXPR" and len(expressions(cursor)) == 1:
        cursor = expressions(cursor)[0]
    return cursor


def held_constant(ref, kinds):
    """A variable that holds a fixed value: const, constexpr or a pointer to const text."""
    if ref is None or ref.kind != kinds.VAR_DECL:
        return False
    shown = ref.type.spelling
    return ref.type.is_const_qualified() or shown.startswith("const ")


NUMERIC_ESCAPE = re.compile(r"\\(\\|x[0-9a-fA-F]+|[0-7]{1,3}|u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8})")


def unescaped(text):
    """A literal's text with its numeric escapes ("\\x2f", "\\57", "\\u002f") read as the characters
    they stand for; "\\n" and the other letter escapes, and an escaped backslash, stay as written."""
    def one(m):
        e = m.group(1)
        if e == "\\":
            return m.group(0)
        code = int(e[1:], 16) if e[0] in "xuU" else int(e, 8)
        return chr(code) if code < 0x110000 else m.group(0)
    return NUMERIC_ESCAPE.sub(one, text)


def literal_value(cursor, kinds, depth=0):
    """The text of a string or character literal under implicit conversions and brackets, a
    std::string or string_view made of one (also of a count and a character), a constant or a
    macro that holds one, or None."""
    while depth < 8:
        if cursor.kind == kinds.STRING_LITERAL:
            tokens = [t.spelling for t in cursor.get_tokens()]
            quoted = tokens
            if not tokens or not all(t.endswith('"') for t in tokens):  # the literal a macro expands to
                quoted = [cursor.spelling]
            return "".join(re.sub(r'^(?:u8|u|U|L)?R"[^(]*\(|\)[^)]*"$', "", t) if re.match(r'^(?:u8|u|U|L)?R"', t)
                           else unescaped(re.sub(r'^(?:u8|u|U|L)?"|"$', "", t)) for t in quoted)
        if cursor.kind == kinds.CHARACTER_LITERAL:
            tokens = [t.spelling for t in cursor.get_tokens()]
            if tokens and tokens[0].startswith(("'", "u'", "U'", "L'", "u8'")):
                return unescaped(re.sub(r"^\w*'|'$", "", tokens[0]))
            try:
                return chr(int(cursor.spelling or "0"))
            except ValueError:
                return None
        if cursor.kind == kinds.DECL_REF_EXPR:
            ref = cursor.referenced
            if not held_constant(ref, kinds):
                return None
            values = expressions(ref)
            if not values:
                return None
            cursor, depth = values[-1], depth + 1
            continue
        children = expressions(cursor)
        if cursor.kind == kinds.CONDITIONAL_OPERATOR and len(children) == 3:
            # cond ? "" : "/": the separator put in where the folder lacks one
            branches = [literal_value(c, kinds, depth + 1) for c in children[1:]]
            if None in branches:
                return None
            return next((b for b in branches if b.startswith("/")), branches[0])
        if cursor.kind == kinds.CALL_EXPR and cursor.spelling in TEXT_OF and children \
                and children[0].kind == kinds.MEMBER_REF_EXPR:
            inner = expressions(children[0])
            if len(inner) != 1:
                return None
            cursor, depth = inner[0], depth + 1
            continue
        if cursor.kind == kinds.CALL_EXPR and cursor.spelling in ("basic_string", "basic_string_view") \
                and len(children) >= 2 and unwrapped(children[0]).kind == kinds.INTEGER_LITERAL:
            one = literal_value(children[1], kinds, depth + 1)  # std::string(1, '/')
            return one if one is not None and len(one) == 1 else None
        if cursor.kind in (kinds.UNEXPOSED_EXPR, kinds.PAREN_EXPR, kinds.CALL_EXPR, kinds.INIT_LIST_EXPR,
                           kinds.CXX_FUNCTIONAL_CAST_EXPR, kinds.CSTYLE_CAST_EXPR, kinds.CXX_STATIC_CAST_EXPR) \
                and len(children) == 1:
            if cursor.kind == kinds.CALL_EXPR and cursor.spelling not in ("basic_string", "basic_string_view", "path", ""):
                return None
            cursor = children[0]
            continue
        if cursor.kind == kinds.CALL_EXPR and cursor.spelling in ("basic_string", "basic_string_view") and children:
            cursor = children[0]
            continue
        return None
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
    """The name of the function a call calls: as resolved, or in a template as written."""
    ref = call.referenced
    if ref is not None:
        return ref.spelling
    if call.spelling:
        return call.spelling
    written = dependent_callee(call)
    return written.spelling if written is not None else ""


def dependent_callee(call):
    """In a template, the name a call that waits for its arguments' types is written with (the
    overloads of fopen in fopen(p, "w") with p of a template's type)."""
    children = list(call.get_children())
    first = unwrapped(children[0]) if children else None
    while first is not None and first.kind.name == "DECL_REF_EXPR" and not first.spelling:
        inner = list(first.get_children())
        first = inner[0] if len(inner) == 1 else None
    return first if first is not None and first.kind.name == "OVERLOADED_DECL_REF" else None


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


def past_the_start(dest, kinds, chained, depth=0):
    """Whether a destination points past the start of a buffer: o + k, &o[k], what a copier that
    returns its end gave, and (for those copiers) a pointer variable, which holds such an end."""
    while dest.kind in (kinds.UNEXPOSED_EXPR, kinds.PAREN_EXPR, kinds.CSTYLE_CAST_EXPR) and len(expressions(dest)) == 1:
        dest = expressions(dest)[0]
    tokens = [t.spelling for t in dest.get_tokens()]
    if dest.kind == kinds.BINARY_OPERATOR and ("+" in tokens or "-" in tokens):
        return True
    if dest.kind == kinds.UNARY_OPERATOR and tokens[:1] == ["&"] and "[" in tokens:
        return tokens[-2:-1] != ["0"]
    if dest.kind == kinds.CALL_EXPR and callee_name(dest) in C_CHAINERS | {"back_inserter"}:
        return True
    if dest.kind != kinds.DECL_REF_EXPR or dest.type.get_canonical().kind.name != "POINTER":
        return False
    if chained:
        return True
    # a pointer made past the start where it is declared: char *end = o + strlen(o)
    ref = dest.referenced
    start = expressions(ref) if ref is not None and ref.kind == kinds.VAR_DECL else []
    return bool(start) and depth < 4 and past_the_start(start[-1], kinds, False, depth + 1)


def join_of(call, kinds):
    """Why the call puts a "/" after computed text (a folder) by hand, or None."""
    name = callee_name(call)
    ref = call.referenced
    if name in PATH_OPERATORS and "path" in (call.type.spelling or ""):
        return "std::filesystem::path's / operator"
    if name in PATH_APPENDS and ref is not None and "filesystem" in qualified_name(ref):
        return f"std::filesystem::path's {name}"
    args = arguments(call, kinds)
    if len(args) < 2:
        return None
    if name == "operator=" and literal_value(args[-1], kinds) == "/" \
            and OUTPUT_ITERATOR.search(args[0].type.get_canonical().spelling or ""):
        return "'/' written through an output iterator"
    values = [literal_value(a, kinds) for a in args]
    computed = [v is None and not is_literal(a, kinds) for a, v in zip(args, values)]
    if name in C_COPIERS and past_the_start(args[0], kinds, name in C_CHAINERS):
        # the first text written there: the copied one, or what the format begins with
        texts = [(i, v) for i, v in enumerate(values) if i > 0 and v is not None]
        if texts:
            i, first = texts[0]
            if layers.CONVERSION.match(first) and i + 1 < len(values) and values[i + 1] is not None:
                first = values[i + 1]  # "%s" filled with "/"
            if slash_after(first):
                return f'"{first}" written after the text already in a buffer ({name})'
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


def pieces_of_a_join(init, kinds):
    """A list of texts that holds a "/" between two computed pieces ({d, "/", n}), to be put
    together by a fold (std::accumulate) or a loop."""
    items = expressions(init)
    values = [literal_value(i, kinds) for i in items]
    for k in range(1, len(items) - 1):
        if values[k] == "/" and values[k - 1] is None and values[k + 1] is None \
                and not is_literal(items[k - 1], kinds) and not is_literal(items[k + 1], kinds):
            return '"/" between two pieces of a list'
    return None


def dependent_join(op, kinds):
    """In a template, a "/" put after a folder by +, += or << whose types wait for the template's
    arguments (a + "/" + b in a generic lambda)."""
    if op.type.spelling != "<dependent type>":
        return None
    children = expressions(op)
    if len(children) != 2:
        return None
    left, right = children
    after = [t.spelling for t in op.get_tokens() if t.extent.start.offset >= left.extent.end.offset]
    if not after or after[0] not in ("+", "+=", "<<"):
        return None
    v = literal_value(right, kinds)
    if slash_after(v) and literal_value(left, kinds) is None and not is_literal(left, kinds):
        return f'"{v}" after a folder ({after[0]})'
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
    written = [t.spelling for t in target.get_tokens()] if target.kind == kinds.UNARY_OPERATOR else []
    if target.kind != kinds.ARRAY_SUBSCRIPT_EXPR and not ("++" in written or written[:1] == ["*"] and "+" in written):
        return None  # (*(p + n) = '/' too)
    v = literal_value(value, kinds)
    return "'/' stored into a buffer" if v == "/" else None


def mode_of(arg, kinds):
    """Every mode an argument can give: both branches of a condition (m ? "r" : "w")."""
    arg = unwrapped(arg)
    while arg.kind == kinds.PAREN_EXPR and len(expressions(arg)) == 1:
        arg = unwrapped(expressions(arg)[0])
    if arg.kind == kinds.CONDITIONAL_OPERATOR and len(expressions(arg)) == 3:
        return [m for branch in expressions(arg)[1:] for m in mode_of(branch, kinds)]
    return [literal_value(arg, kinds)]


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
    if not args and ref is None:
        args = expressions(call)[1:]  # a call in a template: its children after the callee
    qualified = qualified_name(ref)
    if name in COPIES and "filesystem" in qualified:
        return "a filesystem copy"
    if name in FS_WRITES and "filesystem" in qualified:
        return f"std::filesystem::{name} {FS_WRITES[name]}"
    if name in MADE_IN_PLACE and re.search(r"basic_(?:o?fstream|filebuf)<", call.type.get_canonical().spelling):
        return f"a stream that writes, made by {name}"
    if name in CREATES:
        return "makes a file"
    if name in RESIZES and from_the_system(ref):
        return f"{name} resizes a file"
    if name in PLACES and from_the_system(ref):
        return f"{name} puts a file under a name"
    if name == "open" and ref is not None and ref.kind == kinds.CXX_METHOD and "basic_" in qualified:
        return "a stream that writes" if re.search(r"basic_(?:o?fstream|filebuf)", qualified) else None
    if ref is not None and ref.kind == kinds.CXX_METHOD:
        return None
    if name in MODE_ARGUMENT:
        position = MODE_ARGUMENT[name]
        if len(args) <= position:
            return None
        modes = mode_of(args[position], kinds)
        if None in modes:
            return "a mode that is not a literal"
        return next((f'mode "{m}"' for m in modes if m[:1] in "wax" or "+" in m), None)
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


def from_the_system(ref):
    """Whether a function is declared outside the tree (the C library's, not a project's own
    function of the same name)."""
    if ref is None or ref.location.file is None:
        return True
    name = os.path.normpath(ref.location.file.name)
    return name.startswith(("/usr/", "/lib")) or "/include/" in name


def opener_taken(ref_expr, kinds):
    """Why a reference to a function that writes files, not called where it is named, is a write."""
    ref = ref_expr.referenced
    if ref is None:
        return None
    name = ref.spelling
    if ref.kind == kinds.FUNCTION_DECL and (name in OPENERS and (name in MODE_ARGUMENT or from_the_system(ref))
                                            or name in FS_WRITES and "filesystem" in qualified_name(ref)):
        return f"{name} taken as a value (a pointer, std::invoke): what it opens cannot be read"
    if ref.kind == kinds.CXX_METHOD and name == "open" and re.search(r"basic_(?:o?fstream|filebuf)",
                                                                     qualified_name(ref)):
        return "a writing stream's open taken as a value"
    return None


def callee_reference(call, kinds):
    """The reference a call names its function by (under implicit conversions), or None."""
    children = list(call.get_children())
    first = children[0] if children else None
    while first is not None and first.kind == kinds.UNEXPOSED_EXPR:
        inner = list(first.get_children())
        first = inner[0] if len(inner) == 1 else None
    if first is not None and first.kind == kinds.DECL_REF_EXPR and not first.spelling:
        return dependent_callee(call)
    if first is None or first.kind not in (kinds.DECL_REF_EXPR, kinds.OVERLOADED_DECL_REF):
        return None
    # (a constructor's first child is its first argument: std::function<...> f = creat)
    called, named = call.referenced, first.referenced
    if first.kind == kinds.OVERLOADED_DECL_REF or called is None or named is None:
        return first
    return first if named == called else None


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
        self.callees = set()  # where each called function is named: a call, not a value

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
            callee = callee_reference(cursor, kinds)
            if callee is not None:
                self.callees.add((callee.location.line, callee.location.column, callee.location.offset))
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
            why = store_of_slash(cursor, kinds) or dependent_join(cursor, kinds)
            if why:
                self.add("paths", cursor, f"{function or 'the file'} joins a folder and a name by hand ({why}): "
                                          "use kelm_join_path (engine/path.h)")
        elif kind == kinds.INIT_LIST_EXPR and "paths" in self.only and rel not in PATH_MODULE:
            why = pieces_of_a_join(cursor, kinds)
            if why:
                self.add("paths", cursor, f"{function or 'the file'} joins a folder and a name by hand ({why}): "
                                          "use kelm_join_path (engine/path.h)")
        elif kind in (kinds.DECL_REF_EXPR, kinds.OVERLOADED_DECL_REF) and "writes" in self.only \
                and (cursor.location.line, cursor.location.column, cursor.location.offset) not in self.callees:
            if kind == kinds.DECL_REF_EXPR:
                why = opener_taken(cursor, kinds)
            else:
                why = (f"{cursor.spelling} taken as a value (a pointer, std::invoke): what it opens cannot be "
                       "read") if cursor.spelling in OPENERS else None
            if why:
                self.add("writes", cursor, f"a file opened for writing ({why}) outside the saver (engine/save.h)")
        elif kind == kinds.USING_DECLARATION:
            return  # names a function, calls or takes nothing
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
                # (the file itself, not a link to it placed in a lower layer's folder)
                target = inclusion.include and os.path.realpath(inclusion.include.name)
                if source is None or not target or not target.startswith(self.root) or not self.counted(source):
                    continue
                self.found.append(("includes", source, inclusion.location.line, inclusion.location.line,
                                   inclusion.location.line, target[len(self.root):]))
        return self.found


# The flags of a release build that change what the preprocessor reads, beside the Debug build's
# (CMake's CMAKE_CXX_FLAGS_RELEASE; the tests' CMake file gives the build's own).
RELEASE_FLAGS = "-O3 -DNDEBUG"
INCLUDE_FLAGS = ("-I", "-isystem", "-iquote", "-idirafter", "-include", "-imacros")


def parse_arguments(entry, release_flags=RELEASE_FLAGS):
    """What libclang needs of a compile command, for the build's own flags and for a release
    build's: the language standard, the include folders, forced includes and macros, and the
    optimisation and sanitizer flags (which define macros a file can ask about); and each
    include flag as (flag, path). The code generator's other flags are another compiler's."""
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    out, flags, i = [], [], 1
    folder = entry.get("directory", "")
    while i < len(args):
        a = args[i]
        if a in INCLUDE_FLAGS + ("-D", "-U") and i + 1 < len(args):
            out += args[i:i + 2]
            if a in INCLUDE_FLAGS:
                flags.append((a, os.path.join(folder, args[i + 1])))
            i += 2
            continue
        joined = next((f for f in INCLUDE_FLAGS if a.startswith(f) and len(a) > len(f)), None)
        if joined:
            flags.append((joined, os.path.join(folder, a[len(joined):])))
        if joined or a.startswith(("-D", "-U", "-std=", "-O", "-fsanitize=")):
            out.append(a)
        i += 1
    release = [a for a in out if not a.startswith(("-O", "-fsanitize="))]
    release += [a for a in shlex.split(release_flags) if a.startswith(("-D", "-U", "-O"))]
    return out, release, flags


CONDITIONAL = re.compile(r"^[ \t]*#[ \t]*(if|ifdef|ifndef|elif|elifdef|elifndef)\b[ \t]*(\w*)", re.M)
_conditional_cache: dict = {}


def has_conditionals(path):
    """Whether a file holds a preprocessor condition other than its include guard: a file whose
    reading can change with the flags of the build."""
    if path not in _conditional_cache:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            text = ""
        found = False
        for m in CONDITIONAL.finditer(text):
            rest = text[m.end():].lstrip()
            if m.group(1) == "ifndef" and re.match(r"#[ \t]*define[ \t]+%s\b" % re.escape(m.group(2)), rest):
                continue  # the guard: #ifndef X then #define X
            found = True
            break
        _conditional_cache[path] = found
    return _conditional_cache[path]


def parse_and_read(cindex, index, root, path, args, only, shown):
    """What the checks find in one parse of a file, with the parse's errors; and the files of the
    tree it read."""
    try:
        tu = index.parse(path, args=args, options=0)
    except cindex.TranslationUnitLoadError as e:
        return [("error", os.path.relpath(path, root), 0, 0, 0, f"libclang could not parse it{shown}: {e}")], []
    found = Reader(root, cindex, only).read(tu)
    errors = [d for d in tu.diagnostics if d.severity >= cindex.Diagnostic.Error]
    if errors:
        d = errors[0]
        where = os.path.relpath(d.location.file.name, root) if d.location.file else os.path.relpath(path, root)
        found.append(("error", where, d.location.line, d.location.line, d.location.line,
                      f"does not parse as the compiler reads it{shown} ({d.spelling}): the checks cannot read it"))
    read_files = {path} | {os.path.normpath(i.include.name) for i in tu.get_includes()
                           if i.include and os.path.normpath(i.include.name).startswith(root.rstrip("/") + "/")}
    return found, read_files


def read_one(job):
    """One file parsed with the build's flags, and again with a release build's where the file or
    a header of the tree it reads holds a condition (#ifdef NDEBUG ...); with the include flags
    its compile command gives it."""
    root, path, args, release, flags, skipped, only = job
    cindex = load_clang()
    index = cindex.Index.create()
    found, read_files = parse_and_read(cindex, index, root, path, args, only, "")
    if release != args and any(has_conditionals(f) for f in read_files):
        more, _ = parse_and_read(cindex, index, root, path, release, only, " with a release build's flags")
        found += more
    if "includes" in only:
        rel = os.path.relpath(path, root)
        for flag, target in flags:
            target = os.path.normpath(os.path.realpath(target))
            if target == root or not target.startswith(root + "/") or target.startswith(skipped):
                continue
            target = target[len(root) + 1:] + ("/" if os.path.isdir(target) else "")
            found.append(("includes", rel, 0, 0, 0, f"{flag} {target}"))
    return found


def jobs_of_build(root, build, only, release_flags=RELEASE_FLAGS):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    jobs, seen = [], set()
    root = os.path.realpath(root)
    skipped = (os.path.realpath(build) + "/", os.path.join(root, "build") + "/")
    for entry in entries:
        path = os.path.realpath(os.path.join(entry.get("directory", ""), entry["file"]))
        rel = os.path.relpath(path, root)
        parts = rel.split("/")
        if parts[0] not in layers.SOURCE_FOLDERS or "tests" in parts or "fuzz" in parts or path in seen:
            continue
        seen.add(path)
        args, release, flags = parse_arguments(entry, release_flags)
        jobs.append((root, path, args, release, flags, skipped, only))
    if not jobs:
        raise SystemExit(f"compiled.py: {build}/compile_commands.json names no source of the tree")
    return jobs


def jobs_of_files(root, only):
    root = os.path.realpath(root)
    args = ["-x", "c++", "-std=c++20", "-I" + root]
    return [(root, path, args, args + ["-DNDEBUG", "-O3"], [], (os.path.join(root, "build") + "/",), only)
            for path in layers.source_files(root, layers.SOURCE_FOLDERS) if path.endswith(".cpp")]


# Include flags as the build files write them (include_directories, target_include_directories,
# -include and -I in compile options, a release build's generator expressions too), with the
# folders CMake names by its variables resolved.
CMAKE_INCLUDES = re.compile(r"\b(?:target_)?include_directories\s*\(([^)]*)\)", re.I)
CMAKE_FLAG = re.compile(r"(-include|-imacros|-iquote|-isystem|-idirafter|-I)\s*(\S+)")
CMAKE_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "SYSTEM", "BEFORE", "AFTER"}


def cmake_include_flags(root):
    """("includes", build file, line, ..., "flag target") of each include flag of the build files of
    the programs' folders that names a place of the tree."""
    found = []
    root = os.path.realpath(root)
    for top in layers.SOURCE_FOLDERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if d not in ("tests", "fuzz") and not d.startswith((".", "build"))]
            for name in files:
                if name != "CMakeLists.txt" and not name.endswith(".cmake"):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = re.sub(r"#[^\n]*", "", f.read())
                places = []
                for m in CMAKE_INCLUDES.finditer(text):
                    words = m.group(1).split()
                    if m.group(0).lower().startswith("target_"):
                        words = words[1:]
                    places += [(m.start(), "-I", w) for w in words if w not in CMAKE_KEYWORDS]
                places += [(m.start(), m.group(1), m.group(2)) for m in CMAKE_FLAG.finditer(text)]
                for at, flag, word in places:
                    word = re.sub(r"^\$<[^:>]*:|>+$|^\"|\"$", "", word)
                    for var in ("CMAKE_SOURCE_DIR", "PROJECT_SOURCE_DIR", "VT_SOURCE_DIR"):
                        word = word.replace("${%s}" % var, root)
                    for var in ("CMAKE_CURRENT_SOURCE_DIR", "CMAKE_CURRENT_LIST_DIR"):
                        word = word.replace("${%s}" % var, folder)
                    if "$" in word or not word:
                        continue  # a place another variable holds: read from the compile commands
                    target = os.path.normpath(os.path.join(folder, word))
                    if target == root or not target.startswith(root + "/"):
                        continue
                    target = target[len(root) + 1:] + ("/" if os.path.isdir(target) else "")
                    line = text.count("\n", 0, at) + 1
                    found.append(("includes", rel, line, line, line, f"{flag} {target}"))
    return found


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
    if any("includes" in job[-1] for job in jobs):
        results.extend(cmake_include_flags(root))
    cache, seen, problems, writes, joins = {}, set(), [], [], []
    for check_name, rel, line, start, end, why in sorted(set(results), key=lambda r: (CHECKS.index(r[0]) if r[0] in CHECKS else -1, r[1], r[2])):
        if (check_name, rel, line, why) in seen:
            continue
        seen.add((check_name, rel, line, why))
        if check_name == "error":
            problems.append(f"{rel}:{line}: {why}")
        elif check_name == "includes" and " " in why:  # a flag of the build: -include, -I
            flag, target = why.split(" ", 1)
            problem = include_problem(root, rel, target)
            if problem:
                at = f"{rel}:{line}" if line else rel
                problems.append(f"{at}: the build's flag {flag} {target} {problem} [includes]")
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
    release_flags = RELEASE_FLAGS
    if "--release-flags" in argv:
        i = argv.index("--release-flags")
        release_flags = argv[i + 1]
        del argv[i:i + 2]
    if len(argv) == 2 and argv[0] == "--files":
        load_clang()
        problems = run(argv[1], jobs_of_files(argv[1], only))
    elif len(argv) == 2:
        load_clang()
        problems = run(argv[0], jobs_of_build(argv[0], argv[1], only, release_flags))
    else:
        print(__doc__)
        return 2
    return layers.report(problems)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
