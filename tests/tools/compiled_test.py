#!/usr/bin/env python3
"""The checks of compiled.py on small trees made here, parsed by libclang as the build would:
the path check finds a "/" put after a folder in each spelling it names (and in one no list names),
and passes counts, addresses, fixed folders and the path module; the include check finds an
include up the order or of programs/ in any spelling the preprocessor resolves; the write check
finds every open for writing, whatever namespace or alias names it, and passes reads."""

import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compiled  # noqa: E402
from layers_test import make_tree  # noqa: E402

compiled.load_clang()


def findings(files, only, allowed=None):
    """("file:line", the check's words) of each problem a check finds in a tree of `files`."""
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        jobs = compiled.jobs_of_files(root, set(only))
        problems = compiled.run(root, jobs, allowed={} if allowed is None else allowed, allowed_joins={})
    return sorted(p.split(": ")[0] for p in problems if not p.startswith(("engine/path.cpp",)))


def slips(name, files):
    """"file:line" of each line of a planted file marked "// slip"."""
    return sorted(f"{name}:{n}" for n, line in enumerate(files[name].splitlines(), 1) if line.endswith("// slip"))


JOINS = {
    "console/shell/joins.cpp": """#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
std::string a, b;
const char *ca, *cb;
char buf[256];
int note(const char *format, ...);
void joins() {
  std::string s1 = a + "/" + b;
  std::string s2 = std::string(ca) + '/' + cb;
  snprintf(buf, sizeof buf, "%s/%s", ca, cb);
  snprintf(buf, sizeof buf, "%s%s%s", ca, "/", cb);
  std::string s3 = a;
  s3.append("/");
  s3 += "/";
  std::filesystem::path p = std::filesystem::path(a) / b;
  std::string s4 = a + "/label.png";
  std::sprintf(buf, "%.*s/%s", 3, ca, cb);
  std::strcat(buf, "/");
}
void unlisted() {
  std::ostringstream out;
  out << a << '/' << b;
  note("%s/%s", ca, cb);
  std::string s6 = a;
  s6.push_back('/');
  size_t n = strlen(buf);
  buf[n] = '/';
  std::memcpy(buf + n, "/", 2);
  snprintf(buf, sizeof buf, "%s%s%s", ca, n && ca[n - 1] == '/' ? "" : "/", cb);
}
""",
    # what is no join of a computed folder: counts, addresses, fixed folders, comparisons
    "console/shell/plain.cpp": """#include <cstdio>
#include <string>
#include "engine/path.h"
std::string a, b;
char buf[256];
void plain(int x, int y) {
  snprintf(buf, sizeof buf, "%d/%d", x, y);
  snprintf(buf, sizeof buf, "%s/get.php?lid=%s", a.c_str(), b.c_str());
  snprintf(buf, sizeof buf, "/%s", a.c_str());
  std::string s = "hub/" + a;
  std::string t = kelm_join_path(a, b);
  bool root = a == "/" || a.back() == '/';
  (void)root;
  std::string u = "/" + a;
  const char *shown = "a + \\"/\\" + b";
  (void)shown;
}
""",
    "engine/path.h": "#pragma once\n#include <string>\n#include <string_view>\n"
                     "std::string kelm_join_path(std::string_view folder, std::string_view name);\n",
    "engine/path.cpp": "#include \"engine/path.h\"\nstd::string kelm_join_path(std::string_view f, "
                       "std::string_view n) { return std::string(f) + \"/\" + std::string(n); }\n",
    "console/shell/tests/joins_test.cpp": "#include <string>\nstd::string j(std::string a) { return a + \"/x\"; }\n",
}


class PathCheck(unittest.TestCase):
    def test_finds_each_join_by_hand_it_names(self):
        found = findings(JOINS, ["paths"])
        listed = [11, 12, 13, 14, 16, 17, 18, 19, 20, 21]
        unlisted = [25, 26, 28, 30, 31, 32]
        self.assertEqual(found, sorted(f"console/shell/joins.cpp:{n}" for n in listed + unlisted))

    def test_an_allowed_join_passes_and_one_that_is_gone_is_named(self):
        allowed = {("console/shell/joins.cpp", "joins"): "being split", ("engine/gone.cpp", "join"): "gone"}
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, JOINS)
            problems = compiled.run(root, compiled.jobs_of_files(root, {"paths"}), allowed={}, allowed_joins=allowed)
        found = sorted(p.split(": ")[0] for p in problems)
        self.assertEqual(found, ["console/shell/joins.cpp:%d" % n for n in (25, 26, 28, 30, 31, 32)] +
                         ["engine/gone.cpp"], problems)


# Spellings of a join that hide the "/" or where it goes: a constant, a macro, a temporary, a
# path's own members, C calls that write past the start of a buffer, the "/" written as an
# escape or a raw string, through an output iterator, as a piece of a list that a fold puts
# together, in a macro of another header (each line a slip).
HIDDEN_JOINS = {
    "console/shell/join_macro.h": '#pragma once\n#define JOIN_PATH(a, b) ((a) + "/" + (b))\n',
    "console/shell/hidden.cpp": """#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <numeric>
#include <ostream>
#include <string>
#include <string_view>
#include "console/shell/join_macro.h"
#define SEP "/"
constexpr const char *kSep = "/";
static const std::string kSepText = "/";
constexpr char kSlash = '/';
constexpr std::string_view kSepView = "/";
static const char kJoin[] = "%s/%s";
std::string d, n;
const char *cd, *cn;
char o[256];
void hidden(size_t k) {
  std::string a = d + kSep + n;  // slip
  std::string b = d + std::string("/") + n;  // slip
  std::string c = d + SEP + n;  // slip
  std::string e = d + kSepText + n;  // slip
  std::string f = d + kSlash + n;  // slip
  auto p = std::filesystem::path(d).append(n);  // slip
  std::filesystem::path q(d);
  q /= n;  // slip
  q.concat(kSepView);  // slip
  sprintf(o + strlen(o), "/%s", cn);  // slip
  snprintf(o + k, sizeof o - k, "/%s", cn);  // slip
  char *x = stpcpy(o, cd);
  x = stpcpy(x, "/");  // slip
  strncpy(o + k, "/", 2);  // slip
  std::strcat(o, kSep);  // slip
  snprintf(o, sizeof o, kJoin, cd, cn);  // slip
  std::string g = d + std::string(1, '/') + n;  // slip
  memset(o + k, '/', 1);  // slip
  std::string i = d + kSepText.c_str() + n;  // slip
  stpcpy(stpcpy(o, cd), SEP);  // slip
  std::string j = d;
  j.insert(j.size(), kSep);  // slip
  j.resize(j.size() + 1, kSlash);  // slip
  j.append(1, '/');  // slip
  j.push_back(std::filesystem::path::preferred_separator);  // slip
  j.replace(j.size(), 0, "/");  // slip
  *(o + k) = '/';  // slip
  char *end = o + strlen(o);
  snprintf(end, sizeof o - k, "/%s", cn);  // slip
  std::string h = d + "\\x2f" + n;  // slip
  std::string l = d + '\\57' + n;  // slip
  std::string m = d + "\\057" + n;  // slip
  std::string r = d + u8"\\u002f" + n;  // slip
  std::string s = d + R"(/)" + n;  // slip
  *std::back_inserter(j) = '/';  // slip
  std::string pieces[] = {d, "/", n};  // slip
  std::string t = std::accumulate(std::begin(pieces), std::end(pieces), std::string());
  std::string u = JOIN_PATH(d, n);  // slip
}
void streamed(std::ostream &out, std::streambuf &buf) {
  out << d;
  out.put('/');  // slip
  out.write(kSep, 1);  // slip
  buf.sputc(kSlash);  // slip
}
// in templates, where the types wait for the arguments
auto join = [](auto a, auto b) { return a + "/" + b; };  // slip
template <class S>
S join_of(S a, S b) {
  return a + kSep + b;  // slip
}
""",
    # the same calls where no folder comes before the "/": all pass
    "console/shell/plain_too.cpp": """#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
constexpr const char *kExt = ".png";
constexpr const char *kRoot = "/";
std::string d;
const char *cn;
char o[256];
void plain_too(size_t k, char *dst) {
  std::string a = d + kExt;
  std::string b = kRoot + d;
  strcpy(dst, "/");
  stpcpy(o, cn);
  std::filesystem::path q(d);
  q.concat(kExt);
  snprintf(o + k, sizeof o - k, ".%s", cn);
  strcpy(o + k, "...");
  char *start = o;
  strcpy(start, "/");
  std::string c = std::string("/") + d;
  std::string e = d + "\\\\x2f";
  std::string f = d + '\\56' + "\\x2e";
  *std::back_inserter(d) = '.';
  std::string pieces[] = {"a", "/", "b"}, others[] = {d, d};
}
""",
}


class HiddenJoins(unittest.TestCase):
    def test_a_slash_held_in_a_constant_or_a_temporary_or_written_past_the_start_is_a_join(self):
        found = findings(HIDDEN_JOINS, ["paths"])
        self.assertEqual(found, slips("console/shell/hidden.cpp", HIDDEN_JOINS))


INCLUDES = {
    "docs/maintaining.md": "Order of the console's layers, lowest first: engine, console/lua, console/runtime, "
                           "console/shell, programs, tools.\n\nOrder of the workstation's layers, lowest first: "
                           "engine, workstation/kernel, workstation/fs, programs, tools.\n",
    "engine/path.h": "#pragma once\n", "console/lua/lua.h": "#pragma once\n",
    "console/shell/zandev.h": "#pragma once\n", "workstation/fs/pdisk.h": "#pragma once\n",
    "workstation/kernel/proc.h": "#pragma once\n#include \"workstation/fs/pdisk.h\"\n",
    "programs/zandev_wiring.h": "#pragma once\n", "programs/tarvolin_wiring.h": "#pragma once\n",
    "tools/driver.h": "#pragma once\n",
    # the engine and the kernel including programs/ by angle brackets, by quotes and by a macro;
    # the kernel reaching the file layer through a header of its own
    "engine/kelm.cpp": "#include <programs/zandev_wiring.h>\n",
    "workstation/kernel/boot.cpp": "#include \"programs/tarvolin_wiring.h\"\n#define WIRING <tools/driver.h>\n"
                                   "#include WIRING\n#include \"proc.h\"\n",
    "console/runtime/api.cpp": "#include \"../shell/zandev.h\"\n#include <workstation/fs/pdisk.h>\n",
    "tools/driver.cpp": "#include <programs/zandev_wiring.h>\n",
    # downward: all pass
    "console/shell/boot.cpp": "#include <console/lua/lua.h>\n#include \"engine/path.h\"\n#include <cstdio>\n",
    "programs/zandev_main.cpp": "#include \"programs/zandev_wiring.h\"\n#include <console/shell/zandev.h>\n",
    "console/shell/tests/boot_test.cpp": "#include <programs/zandev_wiring.h>\n",
}


class IncludeCheck(unittest.TestCase):
    def test_finds_includes_up_the_order_as_the_preprocessor_resolves_them(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, INCLUDES)
            problems = compiled.run(root, compiled.jobs_of_files(root, {"includes"}), allowed={}, allowed_joins={})
        found = sorted(p.split(": ")[0] for p in problems)
        self.assertEqual(found, ["console/runtime/api.cpp:1", "console/runtime/api.cpp:2", "engine/kelm.cpp:1",
                                 "workstation/kernel/boot.cpp:1", "workstation/kernel/boot.cpp:3",
                                 "workstation/kernel/proc.h:2"], problems)


WRITES = {
    "console/shell/notes.cpp": """#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
using namespace std;
using Out = std::ofstream;
void save(const char *path, const char *mode, int flags) {
  FILE *f = fopen(path, "wb");
  ofstream o(path);
  Out o2(path);
  fstream both(path);
  int fd = open(path,
                O_RDWR | O_TRUNC);
  int fd2 = ::open(path, flags);
  FILE *g = std::fopen(path, mode);
  freopen(path, "a", stdout);
  std::filesystem::copy_file(path, "x");
  FILE *t = tmpfile();
  ofstream later;
  later.open(path);
  (void)f; (void)fd; (void)fd2; (void)g; (void)t;
}
void read(const char *path) {
  FILE *f = fopen(path, "rb");
  ifstream in(path);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  (void)f; (void)fd;
}
""",
    "console/shell/log.cpp": "#include <cstdio>\nvoid log_line(const char *p) { if (FILE *f = fopen(p, \"a\")) fclose(f); }\n",
    "engine/save.cpp": "#include <fcntl.h>\nint create(const char *t) { return ::open(t, O_WRONLY | O_CREAT | O_EXCL, 0666); }\n",
    "console/shell/tests/notes_test.cpp": "#include <cstdio>\nvoid t() { fopen(\"x\", \"w\"); }\n",
}


class WriteCheck(unittest.TestCase):
    def test_finds_every_write_by_any_name_and_only_those(self):
        allowed = {("console/shell/log.cpp", 'fopen(p, "a")'): "an append-only log",
                   ("console/shell/gone.cpp", "fopen"): "removed since"}
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, WRITES)
            problems = compiled.run(root, compiled.jobs_of_files(root, {"writes"}), allowed=allowed,
                                    allowed_joins={})
        found = sorted(p.split(": ")[0] for p in problems)
        lines = [8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20]
        self.assertEqual(found, sorted(["console/shell/gone.cpp"] + [f"console/shell/notes.cpp:{n}" for n in lines]),
                         problems)


# Includes that only another build's flags make (a release build's NDEBUG and optimisation, an
# include flag of a build file): each line marked is a slip.
FLAGGED_INCLUDES = dict(INCLUDES, **{
    "console/lua/release.cpp": "#ifdef NDEBUG\n#include \"console/shell/zandev.h\"  // slip\n#endif\n",
    "console/lua/optimised.cpp": "#if defined(__OPTIMIZE__)\n#include <console/shell/zandev.h>  // slip\n#endif\n",
    "console/lua/debug.cpp": "#ifndef NDEBUG\n#include <console/shell/zandev.h>  // slip\n#endif\n",
    "console/lua/lua_guarded.h": "#ifndef LUA_GUARDED_H\n#define LUA_GUARDED_H\n#ifdef NDEBUG\n"
                                 "#include \"console/shell/zandev.h\"  // slip\n#endif\n#endif\n",
    "console/lua/uses_guarded.cpp": "#include \"console/lua/lua_guarded.h\"\n",
    "console/lua/CMakeLists.txt": "add_library(kq_lua STATIC lua.cpp)\n"
                                  "target_include_directories(kq_lua PUBLIC ${CMAKE_SOURCE_DIR})\n"
                                  "target_compile_options(kq_lua PRIVATE\n"
                                  "  $<$<CONFIG:Release>:-include ${CMAKE_SOURCE_DIR}/console/shell/zandev.h>)  # slip\n"
                                  "target_include_directories(kq_lua PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../shell)  # slip\n"
                                  "include_directories(../../engine)\n",
    "console/shell/CMakeLists.txt": "target_include_directories(kq_shell PRIVATE ${CMAKE_SOURCE_DIR}/console/lua)\n",
})


class FlaggedIncludes(unittest.TestCase):
    def test_an_include_of_a_release_build_or_of_a_build_file_is_checked_as_one(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, FLAGGED_INCLUDES)
            problems = compiled.run(root, compiled.jobs_of_files(root, {"includes"}), allowed={}, allowed_joins={})
        found = sorted(p.split(": ")[0] for p in problems)
        planted = [s for name in FLAGGED_INCLUDES if "// slip" in FLAGGED_INCLUDES[name]
                   for s in slips(name, FLAGGED_INCLUDES)]
        planted += ["console/lua/CMakeLists.txt:4", "console/lua/CMakeLists.txt:5"]
        old = ["console/runtime/api.cpp:1", "console/runtime/api.cpp:2", "engine/kelm.cpp:1",
               "workstation/kernel/boot.cpp:1", "workstation/kernel/boot.cpp:3", "workstation/kernel/proc.h:2"]
        self.assertEqual(found, sorted(planted + old), problems)
        self.assertTrue(any("the build's flag -include console/shell/zandev.h" in p for p in problems), problems)

    def test_a_link_in_a_lower_layer_to_a_higher_header_is_an_include_of_that_header(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, dict(INCLUDES, **{"console/lua/by_link.cpp": "#include \"console/lua/zandev.h\"\n"}))
            os.symlink("../shell/zandev.h", os.path.join(root, "console/lua/zandev.h"))
            problems = compiled.run(root, compiled.jobs_of_files(root, {"includes"}), allowed={}, allowed_joins={})
        self.assertIn("console/lua/by_link.cpp:1: includes console/shell/zandev.h (console/shell comes after "
                      "console/lua) [includes]", problems)

    def test_the_include_flags_of_the_compile_commands_are_checked_as_includes(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, INCLUDES)
            root = os.path.realpath(root)
            build = os.path.join(root, "build")
            os.makedirs(build)
            entries = [{"directory": build, "file": os.path.join(root, "engine/kelm.cpp"),
                        "command": f"c++ -I{root} -I{build}/generated -include {root}/console/shell/zandev.h "
                                   f"-I {root}/workstation/fs -std=c++20 -c {root}/engine/kelm.cpp"},
                       {"directory": build, "file": os.path.join(root, "console/shell/boot.cpp"),
                        "command": f"c++ -I{root} -I{root}/console/lua -std=c++20 -c {root}/console/shell/boot.cpp"}]
            with open(os.path.join(build, "compile_commands.json"), "w") as f:
                json.dump(entries, f)
            problems = compiled.run(root, compiled.jobs_of_build(root, build, {"includes"}), allowed={},
                                    allowed_joins={})
        self.assertEqual(sorted(p.split(" [")[0] for p in problems),
                         ["engine/kelm.cpp: the build's flag -I workstation/fs/ includes the workstation: "
                          "workstation/fs/",
                          "engine/kelm.cpp: the build's flag -include console/shell/zandev.h includes "
                          "console/shell/zandev.h (console/shell comes after engine)",
                          "engine/kelm.cpp:1: includes programs/zandev_wiring.h (programs comes after engine)"],
                         problems)


# Writes by calls that resize, replace or make a file, by another library's opener, and by an
# opener taken as a value (each line a slip); reads, and a function of the tree that shares a name
# with the C library's, pass.
HIDDEN_WRITES = {
    "console/shell/hidden_writes.cpp": """#include <fcntl.h>
#include <cstdlib>
#include <spawn.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
struct SDL_RWops;
extern "C" SDL_RWops *SDL_RWFromFile(const char *file, const char *mode);
struct gzFile_s;
extern "C" gzFile_s *gzopen(const char *path, const char *mode);
namespace undo {
void truncate(int *list, int size);
}
void w(const char *p, int fd, const char *mode) {
  truncate(p, 0);  // slip
  ftruncate(fd, 10);  // slip
  std::filesystem::resize_file(p, 0);  // slip
  SDL_RWFromFile(p, "wb");  // slip
  SDL_RWFromFile(p, "a+b");  // slip
  SDL_RWFromFile(p, mode);  // slip
  FILE *(*op)(const char *, const char *) = fopen;  // slip
  op(p, "w");
  std::invoke(std::fopen, p, "w");  // slip
  auto opener = &::open;  // slip
  std::function<int(const char *, mode_t)> make = creat;  // slip
  rename(p, "x");  // slip
  std::filesystem::rename(p, "x");  // slip
  auto s = std::make_unique<std::ofstream>(p);  // slip
  std::optional<std::fstream> both;
  both.emplace(p);  // slip
  fopen(p, fd ? "r" : "w");  // slip
  gzopen(p, "wb9");  // slip
  char name[] = "/tmp/xXXXXXX";
  mkstemp(name);  // slip
  symlink(p, name);  // slip
  fallocate(fd, 0, 0, 10);  // slip
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_addopen(&actions, 1, p, O_WRONLY | O_CREAT, 0644);  // slip
  posix_fallocate(fd, 0, 10);  // slip
  link(p, "y");  // slip
  std::filesystem::create_symlink(p, "z");  // slip
  (void)opener;
}
template <class P>
void later(P p) {
  fopen(p, "ab");  // slip
  rename(p, p);  // slip
}
void r(const char *p, int *list) {
  SDL_RWFromFile(p, "rb");
  std::invoke(fclose, fopen(p, "r"));
  std::ifstream in(p);
  auto s = std::make_unique<std::ifstream>(p);
  undo::truncate(list, 1);
  std::filesystem::path q(p);
  (void)std::filesystem::file_size(q);
}
""",
}


class HiddenWrites(unittest.TestCase):
    def test_every_call_that_makes_resizes_or_replaces_a_file_by_any_spelling_is_a_write(self):
        name = "console/shell/hidden_writes.cpp"
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, HIDDEN_WRITES)
            problems = compiled.run(root, compiled.jobs_of_files(root, {"writes"}), allowed={}, allowed_joins={})
        self.assertEqual(sorted(p.split(": ")[0] for p in problems), slips(name, HIDDEN_WRITES), problems)


if __name__ == "__main__":
    unittest.main()
