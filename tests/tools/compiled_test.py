#!/usr/bin/env python3
"""The checks of compiled.py on small trees made here, parsed by libclang as the build would:
the path check finds a "/" put after a folder in every spelling (and in one no list names),
and passes counts, addresses, fixed folders and the path module; the include check finds an
include up the order or of programs/ in any spelling the preprocessor resolves; the write check
finds every open for writing, whatever namespace or alias names it, and passes reads."""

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
    def test_finds_every_join_by_hand_in_any_spelling(self):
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


if __name__ == "__main__":
    unittest.main()
