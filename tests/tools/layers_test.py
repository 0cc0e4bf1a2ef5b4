#!/usr/bin/env python3
"""The checks of layers.py on small trees made here. The include check: it finds an include of
the tree's headers up the order (programs/ among them) or into the other program in either
form, and by "../". The path check: it finds a second fold of "..", in C++ strings and in C
strings, and passes names refused and the path module's own calls. The SDL check on a tree made here: it finds
SDL's headers outside the host layers and the programs, and only there. The link-order check
on a small build file: it finds an archive that calls SDL after SDL's library, in any link step.
The exit check on a tree made here: it finds every exit outside a file that defines main, the
places that ended the programs before main installed their ends among them."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import layers  # noqa: E402

def make_tree(root, files):
    for rel, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
        with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
            f.write(text)


def found_in(files, check):
    """The places ("file:line") a check finds in a tree made of `files`."""
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        return sorted(p.split(": ")[0] for p in check(root))


class ExitCheck(unittest.TestCase):
    def test_finds_exits_outside_the_programs_main_files(self):
        files = {
            "console/shell/update.cpp": "void f() {\n  if (done) exit(0);\n}\n",
            "console/lua/ltoken.cpp": "void g() { std::exit(1); }\n// exit(1) in a comment\n",
            "workstation/host/host.cpp": "void h() { ::exit(1); quick_exit(2); }\n",
            # the places that ended the programs before their ends were installed by main
            "workstation/kernel/boot.cpp": "void end(int status) { exit(status); }\n",
            "engine/lifecycle.cpp": "void fatal() {\n  kelm_exit();\n  std::exit(1);\n}\n",
            "workstation/kernel/proc.cpp": "void k() { os_exit(1); app.exit(1); puts(\"exit(1)\"); _exit(1); }\n",
            "programs/tarvolin_main.cpp": "void end(int s) { std::exit(s); }\nint main() { end(0); }\n",
            "console/shell/tests/run_test.cpp": "void t() { exit(3); }\n",
        }
        found = found_in(files, layers.check_exits)
        self.assertEqual(found, ["console/lua/ltoken.cpp:1", "console/shell/update.cpp:2",
                                 "engine/lifecycle.cpp:3", "workstation/host/host.cpp:1",
                                 "workstation/kernel/boot.cpp:1"])


GUIDE_ORDERS = ("Order of the console's layers, lowest first: engine, console/lua, console/runtime, console/shell, "
                "programs, tools.\n\n"
                "Order of the workstation's layers, lowest first: engine, workstation/kernel, workstation/fs, programs, "
                "tools.\n")


class IncludeCheck(unittest.TestCase):
    def test_finds_includes_of_the_trees_headers_in_either_form(self):
        files = {
            "docs/maintaining.md": GUIDE_ORDERS,
            "engine/path.h": "", "console/lua/lua.h": "", "console/runtime/run.h": "",
            "console/shell/zandev.h": "", "workstation/fs/pdisk.h": "", "workstation/kernel/proc.h": "",
            # the other program by angle brackets, an upper layer by angle brackets and by "../"
            "console/shell/boot.cpp": "#include <workstation/fs/pdisk.h>\n",
            "console/runtime/api.cpp": "#include <stdio.h>\n#include <console/shell/zandev.h>\n"
                                       "#include \"../shell/zandev.h\"\n",
            "engine/kelm.cpp": "#include <console/runtime/run.h>\n",
            "workstation/kernel/boot.cpp": "#  include <workstation/fs/pdisk.h>\n",
            # programs/ from the engine and the kernel, by angle brackets and by quotes
            "programs/zandev_wiring.h": "", "engine/lifecycle.cpp": "#include <programs/zandev_wiring.h>\n",
            "workstation/kernel/start.cpp": "#include \"programs/zandev_wiring.h\"\n",
            # a test that starts the real program includes its wiring
            "console/shell/tests/boot_test.cpp": "#include <programs/zandev_wiring.h>\n",
            # downward, beside the file, the system's, and commented out: all pass
            "console/runtime/run.cpp": "#include \"run.h\"\n#include <engine/path.h>\n"
                                       "#include \"console/lua/lua.h\"\n#include <SDL2/SDL.h>\n"
                                       "// #include <console/shell/zandev.h>\n",
            "workstation/fs/pdisk.cpp": "#include <workstation/kernel/proc.h>\n#include \"pdisk.h\"\n",
        }
        found = found_in(files, layers.check_includes)
        self.assertEqual(found, ["console/runtime/api.cpp:2", "console/runtime/api.cpp:3",
                                 "console/shell/boot.cpp:1", "engine/kelm.cpp:1", "engine/lifecycle.cpp:1",
                                 "workstation/kernel/boot.cpp:1", "workstation/kernel/start.cpp:1"])


class PathCheck(unittest.TestCase):
    FILES = {
        # a second join that folds ".." itself: both findings
        "console/shell/paths.cpp": """
std::string join_folder(const std::string &folder, const std::string &name) {
  std::string r = folder;
  if (r.empty() || r.back() != '/') r += '/';
  r += name;
  std::vector<std::string> parts;
  for (const std::string &step : split(r)) {
    if (step == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(step);
    }
  }
  return glue(parts);
}
""",
        "workstation/fs/names.cpp": """
namespace {
// C strings: strcmp and a cut at the last slash
void up(char *path, const char *step) {
  if (strcmp(step, "..") == 0) {
    char *slash = strrchr(path, '/');
    if (slash) *slash = 0;
  }
}
}  // namespace
int host_file(char *out, const char *folder, const char *name) {
  size_t n = strlen(folder);
  return snprintf(out, 1024, "%s%s%s", folder, n && folder[n - 1] == '/' ? "" : "/", name);
}
""",
        # what is no folding or joining: a name refused, a folder given its final slash, the
        # module's own calls, a comment
        "console/carts/plain.cpp": """
bool plain(const std::string &s) { return s != "." && s != ".." && s.rfind('/') == std::string::npos; }
std::string folder_of(std::string f) {
  if (f.empty() || f.back() != '/') f += '/';
  return f;
}
std::string folded(const char *p) {
  std::vector<std::string_view> steps;
  if (kelm_fold_path(steps, p) > 0) return "";  // a ".." pops nothing here: parts.pop_back()
  return kelm_join_steps(steps);
}
std::string entry(const char *folder, const char *name) { return kelm_join_path(folder, name); }
const char *shown = "if (s == \"..\") parts.pop_back();";
""",
        "engine/path.cpp": """
void fold(std::vector<std::string> &parts, const std::string &step) {
  if (step == "..") parts.pop_back();
}
""",
        "console/shell/tests/paths_test.cpp": """
void up(std::vector<std::string> &parts, const std::string &step) { if (step == "..") parts.pop_back(); }
""",
    }

    def test_finds_folding_outside_the_path_module(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, self.FILES)
            found = sorted(p.split(": ")[0] + " " + p.split(": ")[1].split(" ", 1)[1]
                           for p in layers.check_paths(root, {}))
        self.assertEqual(found, [
            'console/shell/paths.cpp:2 folds ".." itself (kelm_fold_path, kelm_fold_step)',
            'workstation/fs/names.cpp:4 folds ".." itself (kelm_fold_path, kelm_fold_step)',
        ])

    def test_an_allowed_fold_passes_and_one_that_is_gone_is_named(self):
        allowed = {("workstation/fs/names.cpp", "up"): "a host file", ("engine/gone.cpp", "join"): "gone"}
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, self.FILES)
            problems = layers.check_paths(root, allowed)
        self.assertFalse(any("names.cpp" in p for p in problems), problems)
        self.assertIn("engine/gone.cpp: the allowed path work of join is no longer there: drop it from the list",
                      problems)


class CartridgeCheck(unittest.TestCase):
    def test_finds_bare_pids_states_and_stat_codes_in_code_only(self):
        files = {
            "data/tarvolin/system/lib/work.lua": "send_message(3, { event = \"work\" })\n"
                                                  "send_message(PID.wm, {})\n",
            "data/tarvolin/system/boot.lua": "if _process_state(id) == 0 then end\n"
                                             "if _process_state(id) == PROC.running then end\n",
            "data/tarvolin/system/wm/wm.lua": "if stat(320) == 1 then end\nx = mystat(3) + obj:stat(1)\n"
                                              "-- send_message(3, {}) in a comment\n"
                                              "--[[ stat(5)\n stat(1) ]]\ns = \"stat(1)\" .. [[send_message(3,]]\n"
                                              "if m._from ~= 3 then end\n",
        }
        found = found_in(files, layers.check_cartridge)
        self.assertEqual(found, ["data/tarvolin/system/boot.lua:1", "data/tarvolin/system/lib/work.lua:1",
                                 "data/tarvolin/system/wm/wm.lua:1", "data/tarvolin/system/wm/wm.lua:7"])


class CartridgePathCheck(unittest.TestCase):
    def test_finds_joins_by_hand_in_every_spelling_outside_drive(self):
        files = {
            "data/tarvolin/system/apps/code.lua": "local p = folder .. \"/\" .. name\n"
                                                   "local q = cart .. \"/main.lua\"\n"
                                                   "local r = string.format(\"%s/%s\", a, b)\n"
                                                   "local s = (\"%s/label.qoi\"):format(cart)\n"
                                                   "local t = table.concat(parts, \"/\")\n"
                                                   "local u = concat(parts, '/', 2)\n"
                                                   "local v = a .. '/' .. b\n",
            # a count, a folder given its "/" to compare under it, a fixed folder, an address, the
            # root's name, comments and strings: no join
            "data/tarvolin/system/apps/gfxed.lua": "local c = n .. \"/\" .. #list\nlocal d = bank .. \"/\" .. 7\n"
                                                   "if p:sub(1, #f + 1) == f .. \"/\" then end\n"
                                                   "local e = \"/system/\" .. name\n"
                                                   "local g = string.format(\"%d/%d\", i, n)\n"
                                                   "local h = (\"%s/get?id=%s\"):format(host, id)\n"
                                                   "-- folder .. \"/\" .. name\n"
                                                   "local s = \"a .. \\\"/\\\" .. b\"\n",
            "data/tarvolin/system/lib/drive.lua": "function join(f, n) return f .. \"/\" .. n end\n",
            "data/tarvolin/system/lib/cart.lua": "local g = folder .. \"/gfx/0.gfx\"\n",
        }
        found = found_in(files, layers.check_cartridge_paths)
        self.assertEqual(found, [f"data/tarvolin/system/apps/code.lua:{n}" for n in range(1, 8)])


class RegisterCheck(unittest.TestCase):
    def test_finds_bare_register_addresses_in_console_code_only(self):
        files = {
            "console/runtime/gfxapi.cpp": "int v = ram[0x5F59];\nint w = ram[REG_OUTSIDE_SPRITE]; // 0x5F59\n",
            "console/shell/screen.cpp": "/* 0x5F70 */ int b = peek(0x5f70 + y);\nint x = 0x5F700; int y = 0x4F70;\n",
            "console/shell/help.cpp": "const char *t = \"?peek(0x5f25)\";\n",
            "console/runtime/mem.h": "enum { REG_PAGE = 0x5F00 };\n",
            "console/runtime/mem.cpp": "poke(0x5F36, 0);\n",
            "console/runtime/tests/mem_test.cpp": "EXPECT_EQ(peek(0x5F25), 6);\n",
            "workstation/kernel/video.cpp": "int a = 0x5F00;\n",
        }
        found = found_in(files, layers.check_registers)
        self.assertEqual(found, ["console/runtime/gfxapi.cpp:1", "console/shell/screen.cpp:1"])


class SdlCheck(unittest.TestCase):
    def test_finds_sdl_headers_names_and_variables_only_outside_the_host_layers(self):
        files = {
            "workstation/kernel/input.cpp": "#include <SDL.h>\n",
            "console/runtime/button.cpp": "#include <stdio.h>\n  #  include <SDL2/SDL_scancode.h>\n",
            "console/shell/note.cpp": "// #include <SDL.h>\n/* #include \"SDL_events.h\" */\n",
            "engine/platform/video.cpp": "#include <SDL.h>\n",
            "workstation/host/input.cpp": "#include <SDL.h>\n",
            "workstation/host/tests/keys.h": "#include <SDL.h>\n",
            "programs/main.cpp": "#include \"SDL.h\"\n",
            "console/audio/control.cpp": "// SDL_AUDIODRIVER names the driver\nauto d = getenv(\"SDL_AUDIODRIVER\");\n",
            "workstation/kernel/keys.cpp": "int k = SDLK_a;\nint w = my_SDL_x; /* SDL_Window */\n",
            "console/shell/tests/run_test.cpp": "env = {\"SDL_VIDEODRIVER=dummy\"};\n",
            "engine/platform/audio.cpp": "auto d = getenv(\"SDL_AUDIODRIVER\"); SDL_Init(0);\n",
        }
        found = found_in(files, layers.check_sdl)
        self.assertEqual(found, ["console/audio/control.cpp:2", "console/runtime/button.cpp:2",
                                 "workstation/kernel/input.cpp:1", "workstation/kernel/keys.cpp:1"])


class LinkOrderCheck(unittest.TestCase):
    NINJA = """build bin/good_tests pkg/good[1]_tests.cmake: CXX_EXECUTABLE_LINKER__good_tests_Release a.o $
    b.o
  FLAGS = -O3
  LINK_LIBRARIES = top/libshell.a  engine/libkelm.a  /usr/lib/libSDL2.so  lua/liblua.a
  OBJECT_DIR = x

build top/libshell.a: CXX_STATIC_LIBRARY_LINKER__shell_Release c.o
  LINK_LIBRARIES = engine/libkelm.a  /usr/lib/libSDL2.so  engine/libkelm.a

build bin/late: CXX_EXECUTABLE_LINKER__late_Debug d.o
  LINK_LIBRARIES = top/libshell.a  /usr/lib/libSDL2.so  top/libshell.a  engine/libkelm.a  gone/libgone.a

build bin/static: CXX_EXECUTABLE_LINKER__static_Debug e.o
  LINK_LIBRARIES = engine/libkelm.a  /usr/lib/libSDL2.a  -lSDL2  lua/liblua.a
"""

    def test_finds_each_archive_calling_sdl_after_its_library(self):
        lines = layers.link_lines(self.NINJA)
        self.assertEqual(sorted(lines), ["bin/good_tests", "bin/late", "bin/static"])
        known = {"top/libshell.a": False, "engine/libkelm.a": True, "lua/liblua.a": False}
        problems = layers.check_link_order(lines, known.get)
        self.assertEqual(problems, [
            "bin/late: engine/libkelm.a calls SDL but comes after /usr/lib/libSDL2.so",
            "bin/late: gone/libgone.a is not built, so what it calls is not known",
        ])


if __name__ == "__main__":
    unittest.main()
