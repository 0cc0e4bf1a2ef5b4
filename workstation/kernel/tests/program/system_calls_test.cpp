// The system calls that reach past the kernel, through the real program headless: the working
// folder, paths and mounts of the file layer, settings, user sessions, sockets and the
// synthesiser's status values.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "workstation/kernel/tests/program/headless_fixture.h"

namespace {

TEST_F(Headless, WorkingFolderAndPaths) {
  const std::string out = run_to_exit(std::string(kShow) + R"lua(
show("start", pwd())
show("cd folder", cd("/system"))
show("pwd", pwd(), _pwd())
show("cd file", cd("/system/boot.lua"))
show("cd under a file", cd("/system/boot.lua/x/y"))
show("cd missing", cd("nowhere"))
show("cd illegal", cd("no spaces"))
show("cd number", cd(12))
show("cd nothing", cd())
show("kept", pwd())
show("fullpath", fullpath("a/./b/../c.lua"), _fullpath("/x//y/"), fullpath("../../.."))
show("fullpath url", fullpath("https://h.example/a/../b"), fullpath("x:/y"))
show("fullpath illegal", fullpath("a b"), fullpath({}))
show("cd up", _cd(".."), pwd())
show("cd relative", cd("system"), pwd())
show("raw", cd("any text: at all", true), pwd())
local long = string.rep("a", 256)
cd(long, true) show("raw 256", #pwd())
show("raw 257", cd(string.rep("b", 257), true), pwd() == long)
show("raw after long", cd("b", true), pwd())
cd(long, true)
local deep = "/ram/" .. string.rep("d", 200)
local at255 = deep .. "/" .. string.rep("e", 49)
local at256 = deep .. "/" .. string.rep("e", 50)
local at257 = at255 .. "/f"
mkdir(deep) mkdir(at255) mkdir(at256) mkdir(at257)
show("folded 255", cd(at255), #pwd())
cd(long, true)
show("folded 256", cd(at256), pwd() == long)
show("folded 257", cd(at257), pwd() == long)
-- a program written as `if cd(p) then ... end` sees every failure as one
show("failures first", type(cd("/nothere")), type(cd(at257)), type(cd("/system/boot.lua")), cd("/ram") == nil)
show("userland", _normalise_userland_path("a//b/./c/../d/"), _normalise_userland_path("/../.."),
  _normalise_userland_path("x://h/../.."), _normalise_userland_path(nil))
show("norm", norm("/a/./b"))
show("name 254", #_normalise_userland_path("/x/" .. string.rep("n", 254)))
show("name 255", _normalise_userland_path("/x/" .. string.rep("n", 255)))
)lua");
  EXPECT_EQ(out,
            "start: /\n"
            "cd folder: (none)\n"
            "pwd: /system /system\n"
            "cd file: path not found\n"
            "cd under a file: path not found\n"
            "cd missing: path not found\n"
            "cd illegal: path not found\n"
            "cd number: path not found\n"
            "cd nothing: (none)\n"
            "kept: /system\n"
            "fullpath: /system/a/c.lua /x/y /\n"
            "fullpath url: https://h.example/a/../b\n"  // then nothing for an illegal path
            "fullpath illegal: nil\n"
            "cd up: nil /\n"
            "cd relative: nil /system\n"
            "raw: nil any text: at all\n"
            "raw 256: 256\n"
            "raw 257: path not found true\n"
            "raw after long: nil b\n"
            "folded 255: nil 255\n"
            "folded 256: path not found true\n"
            "folded 257: path not found true\n"
            "failures first: string string string true\n"
            "userland: a/b/d / x://\n"
            ":: collapse: [/a/./b]\n"
            "  left segment: a  -> /a\n"
            "  skipped .  -> /a\n"
            "  left segment: b  -> /a/b\n"
            "  --> [/a/b]\n"
            "norm: /a/b\n"
            "name 254: 257\n"
            "name 255: nil bad path: a name of 255 characters or more\n")
      << out;
}

// A date conversion is copied into a buffer of 4 bytes ('%', up to two characters, the
// NUL): the list of conversions keeps it to two, so one of one and one of two characters fill
// it when they end the format, and one cut by the format's end or not in the list is refused.
TEST_F(Headless, DateConversionsFillTheirCopyAtTheFormatsEnd) {
  const std::string out = run_to_exit(std::string(kShow) + R"lua(
show("one", date("!%y", 0))
show("two", date("!%Ey", 0), date("!%Ey|%OS", 0))
show("cut", pcall(date, "!%E", 0))
show("not listed", pcall(date, "!%Ez", 0))
)lua");
  EXPECT_EQ(out,
            "one: 70\n"
            "two: 70 70|00\n"
            "cut: false bad argument #1 to 'date' (invalid conversion specifier '%E')\n"
            "not listed: false bad argument #1 to 'date' (invalid conversion specifier '%Ez')\n");
}

// An active session "u1" whose data is the object text {a=1} in base64, and a second one; the online hosts
// point at a closed local port so nothing leaves the machine.
void write_sessions(const std::string &home) {
  ASSERT_TRUE(
      vt_test::write_file(home + "/h/user_sessions.txt", "u1|1|tok1|ann|e2E9MX0=|\nu2|0|tok2|bob||\n"));
  ASSERT_TRUE(
      vt_test::write_file(home + "/h/tarvolin_config.txt", "mount / " + home +
                                                               "/h/drive\nweb_host http://127.0.0.1:9\n"
                                                               "channel_host http://127.0.0.1:9\n" +
                                                               kOwnCount));
}

TEST_F(Headless, MountsSessionsSocketsAndSettingsWithTheSandbox) {
  mkdir((home + "/h").c_str(), 0755);
  mkdir((home + "/h/drive").c_str(), 0755);
  write_sessions(home);
  const std::string out = run_to_exit(std::string(kShow) + R"lua(
show("mount", mount("/m", "/system"), _mount("/n", 5))
show("mount bad target", mount("/m2", "/" .. string.rep("z", 255)), mount("/m3", "/system", string.rep("z", 255)))
show("through the mount", cd("/m"), pwd(), cd("/n"))
local names = ls("/m")
show("listed", names[1])
cd("/")
show("session", stat(64), stat(65), _kstat(800), _kstat(805), _kstat(1))
show("session data", stat(66).a)
local ids = stat(70)
show("loaded", #ids, ids[1], ids[2])
local mine = _create_udp_socket(9, "127.0.0.1")
mkdir("/system/sub")
local c = _create_process_from_code([[
printh("child mount: " .. tostring(mount("/s", "/system")))
printh("child cd: " .. tostring((cd("/system/sub"))) .. " " .. pwd())
_apply_system_settings({network_access = false})
local s = _create_udp_socket(9, "127.0.0.1")
printh("sandboxed: " .. tostring(_kstat(800)) .. " " .. tostring(stat(64)) .. " " .. stat(40) .. " " .. stat(41)
  .. " " .. stat(42) .. " " .. stat(43))
while true do flip() end
]], "c", "/c.lua", "sb")
_run_process_slice(c, 0.5)
show("sandboxed mount", cd("/s"))
show("sockets", stat(40), stat(41), stat(42), stat(43))
_apply_system_settings({network_access = false})
show("network off", stat(64), _kstat(800), stat(66), #stat(70))
_apply_system_settings({network_access = 1, [1] = true, unknown = 3})
show("network on", stat(64))
_apply_system_settings("no")
)lua");
  EXPECT_EQ(out,
            "mount: nil\n"
            "mount bad target: mount: bad path: a name of 255 characters or more\n"
            "through the mount: nil /m path not found\n"
            "listed: boot.lua\n"
            "session: u1 ann tok1 nil\n"
            "session data: 1\n"
            "loaded: 2 u1 u2\n"
            "child mount: mount: permission denied: a sandboxed program mounts nothing\n"
            "child cd: nil /system/sub\n"
            "sandboxed: nil u1 0.0 1.0 0.0 0.0\n"
            "sandboxed mount: path not found\n"
            "sockets: 2.0 1.0 0.0 0.0\n"
            "network off: nil nil nil 2\n"
            "network on: u1\n"
            "** lua54__apply_system_settings failed; not a table\n")
      << out;
}

TEST_F(Headless, SynthesiserStatusForTheAudioOwnerOnly) {
  const std::string out = run_to_exit(std::string(kShow) + kSineMusic + R"lua(
show("silent", stat(466), stat(464), stat(498))
music(0)
for f = 1, 10 do flip() end
local mask = stat(464)
local c = 0
while mask > 0 and mask & (1 << c) == 0 do c += 1 end
show("playing", stat(466), math.type(stat(466)), mask > 0, math.type(mask), stat(498) > 0, math.type(stat(498)))
show("channel", stat(400 + c, 1), stat(400 + c, 4), stat(400 + c, 14), stat(400 + c, -1), stat(400 + c, 28))
local n = stat(400 + c, 19, 0x90000)
local loud = 0
for i = 0, 2 * n - 1 do if peek2(0x90000 + 2 * i) != 0 then loud += 1 end end
show("channel output", math.type(n), n > 0, n == stat(400 + c, 8), loud > n / 2, peek2(0x90000 + 4 * n))
local m = stat(465, 0, 0xA0000)
show("last mix", math.type(m), m >= 0)
show("other codes", stat(430), stat(497), stat(499))
local child = _create_process_from_code([[
printh("not the owner: " .. stat(400, 1) .. " " .. stat(464) .. " " .. stat(465) .. " " .. stat(466)
  .. " " .. tostring(stat(498) > 0))
]], "c", "/c.lua")
_run_process_slice(child, 0.5)
music(-1)
note()
for f = 1, 30 do flip() end
show("stopped", stat(466), stat(464), stat(498))
)lua");
  EXPECT_EQ(out,
            "silent: -1 0 0\n"
            "playing: 0 integer true integer true integer\n"
            "channel: 0.0 60.0 64.0 -1.0 -1.0\n"  // instrument, pitch, mix volume; bad fields
            "channel output: float true true true 0\n"
            "last mix: float true\n"
            "other codes: -1.0 -1.0 1.0\n"
            "not the owner: -1.0 -1.0 -1.0 -1.0 true\n"
            "stopped: -1 0 0\n")
      << out;
}

TEST_F(Headless, AppliedSettingsReachTheMixer) {
  // muted from Lua while the music plays: the device hears nothing
  const std::string raw_path = home + "/out.raw";
  auto r = boot(std::string(kSineMusic) + R"lua(
_apply_system_settings({mute_audio = true})
music(0)
for f = 1, 40 do flip() end
printh("sounding " .. tostring(stat(498) > 0))
)lua" + kShutDown,
                vt_test::bin_path("tarvolin"), {},
                {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw_path, "SDL_VIDEODRIVER=dummy"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "sounding true\n");
  const std::string raw = vt_test::read_file(raw_path);
  ASSERT_GT(raw.size(), 44100u);
  EXPECT_EQ(raw.find_first_not_of('\0'), std::string::npos);
}

}  // namespace

namespace {

// Lines printed with printh and a folding traced with norm, as Lua string literals: controls of
// both ranges, alone and as UTF-8 characters, bytes that are no UTF-8, and text that is.
constexpr const char *kHostText = R"lua(
local lines = {
  "\x9b2J\x9bH", "a\27[31mb\7", "a\127b", "a\xc2\x9bb\xc2\x85", "tab\tkept",
  "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0", "\xc3(", "\xc0\xaf", "\xed\xa0\x80",
  "\xf4\x90\x80\x80", "\xff\xfe", "ab\xe2\x82",
}
for i, s in ipairs(lines) do printh(TAG .. i .. ":" .. s) end
norm("/a\x9b/../b\27")
)lua";

}  // namespace

// Text a sandboxed program sends the host's terminal (printh, norm's trace) and the log shows
// every control of the terminal's (C0, DEL, C1 as a byte or a UTF-8 character) and every byte
// that is no UTF-8 as '?', one for each byte or character, while UTF-8 text passes. The system's
// and the person's own programs print as they wrote.
TEST_F(Headless, TextASandboxSendsTheHostShowsNoControls) {
  const std::string out = run_to_exit(std::string(kRunToEnd) + R"lua(
local text = [==[)lua" + std::string(kHostText) +
                                      R"lua(]==]
run_to_end(_create_process_from_code("TAG = 'S'\n" .. text ..
  "_create_process_from_code('', 'n\\x9b\\27]0;x\\7', '/apps/s/c.lua')\n" ..
  "error('e\\x9b[2J\\xc2\\x9b')", "s", "/apps/s/main.lua", "sb"))
run_to_end(_create_process_from_code("TAG = 'O'\n" .. text, "o", "/apps/o/main.lua"))
)lua");
  const struct {
    const char *sandboxed, *ordinary;
  } kCases[] = {
      {"?2J?H",
       "\x9b"
       "2J\x9bH"},
      {"a?[31mb?", "a\x1b[31mb\x07"},
      {"a?b",
       "a\x7f"
       "b"},
      {"a?b?",
       "a\xc2\x9b"
       "b\xc2\x85"},
      {"tab\tkept", "tab\tkept"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
      {"?(", "\xc3("},
      {"??", "\xc0\xaf"},
      {"???", "\xed\xa0\x80"},
      {"????", "\xf4\x90\x80\x80"},
      {"??", "\xff\xfe"},
      {"ab??", "ab\xe2\x82"},
  };
  int i = 0;
  for (const auto &c : kCases) {
    i++;
    EXPECT_NE(out.find("S" + std::to_string(i) + ":" + c.sandboxed + "\n"), std::string::npos) << i << "\n"
                                                                                               << out;
    EXPECT_NE(out.find("O" + std::to_string(i) + ":" + c.ordinary + "\n"), std::string::npos) << i << "\n"
                                                                                              << out;
  }
  // norm's trace of each: the sandbox's shows '?'
  EXPECT_NE(out.find(":: collapse: [/a?/../b?]\n  left segment: a?  -> /a?\n"), std::string::npos) << out;
  EXPECT_NE(out.find(":: collapse: [/a\x9b/../b\x1b]\n"), std::string::npos) << out;
  // the log: the name of a process it made and its error, as it wrote them, less the controls
  const std::string logged = log();
  EXPECT_NE(logged.find(" n??]0;x? /apps/s/c.lua\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("e?[2J?"), std::string::npos) << logged;
  for (const char c : logged)
    EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f ||
                 static_cast<unsigned char>(c) == 0x9b)
        << static_cast<int>(static_cast<unsigned char>(c));
}

// The end of a boot script that has made ids 2 and 3 (the window manager) idle, then `busy` (an
// ordinary program), and holds a program's code in `reader`: in each of 25 frames `busy` runs a
// slice, then `reader` run sandboxed (TAG "S") and as an ordinary program (TAG "O"), each with
// PROG a program path in its own folder.
constexpr const char *kReaders = R"lua(
local s = _create_process_from_code("TAG, PROG = 'S', '/apps/s/c.lua'\n" .. reader, "s", "/apps/s/main.lua", "sb")
local o = _create_process_from_code("TAG, PROG = 'O', '/apps/o/c.lua'\n" .. reader, "o", "/apps/o/main.lua")
for i = 1, 25 do
  _run_process_slice(busy, 0.3)
  _run_process_slice(s, 0.3)
  _run_process_slice(o, 0.3)
  flip()
end
)lua";

// The machine's byte buffers follow every program's work too (each key typed elsewhere makes
// messages): a sandbox reads only its program tree's figures, the same whether the program run
// before it in the frame holds many buffers or none, and they rise with a child it makes (its
// tree's work), while an ordinary program reads the machine's.
TEST_F(Headless, ASandboxReadsOnlyItsOwnTreesBufferFigures) {
  const std::string out = run_to_exit(R"lua(
-- the least and most of each figure over 20 frames, then the figures around making a child
local reader = [[
local lo, hi = {math.huge, math.huge}, {0, 0}
for f = 1, 20 do
  for i = 1, 2 do
    local v = stat(307 + i)
    lo[i], hi[i] = min(lo[i], v), max(hi[i], v)
  end
  flip()
end
printh(string.format("%s %d %d %d %d", TAG, lo[1], hi[1], lo[2], hi[2]))
local n, bytes = stat(308), stat(309)
_create_process_from_code("while true do flip() end", "c", PROG)
printh(string.format("%s child %d %d", TAG, stat(308) - n, stat(309) - bytes))
]]
for i = 1, 2 do _create_process_from_code("while true do flip() end", "idle", "/idle.lua") end
-- in every other frame, a hundred RAM files, which the next one deletes
local busy = _create_process_from_code([[
local f = 0
while true do
  f += 1
  for i = 1, 100 do
    if f % 2 == 1 then store("/ram/b" .. i .. ".txt", string.rep("b", 1000)) else _fdelete("/ram/b" .. i .. ".txt") end
  end
  flip()
end
]], "busy", "/busy.lua")
)lua" + std::string(kReaders));
  long long s_lo = -1, s_hi = -1, s_bytes_lo = -1, s_bytes_hi = -1, o_lo = -1, o_hi = -1, o_bytes_lo = -1,
            o_bytes_hi = -1, s_more = -1, s_more_bytes = -1;
  ASSERT_EQ(
      sscanf(out.c_str() + out.find("S "), "S %lld %lld %lld %lld", &s_lo, &s_hi, &s_bytes_lo, &s_bytes_hi),
      4)
      << out;
  ASSERT_EQ(
      sscanf(out.c_str() + out.find("O "), "O %lld %lld %lld %lld", &o_lo, &o_hi, &o_bytes_lo, &o_bytes_hi),
      4)
      << out;
  ASSERT_EQ(sscanf(out.c_str() + out.find("S child "), "S child %lld %lld", &s_more, &s_more_bytes), 2)
      << out;
  // the other program's hundred files (two buffers each) show in the machine's figures only
  EXPECT_GE(o_hi - o_lo, 200) << out;
  EXPECT_GE(o_bytes_hi - o_bytes_lo, 100000) << out;
  EXPECT_EQ(s_lo, s_hi) << out;
  EXPECT_EQ(s_bytes_lo, s_bytes_hi) << out;
  // the sandbox's figures are its tree's: the machine's run to thousands of buffers
  EXPECT_LT(s_hi, o_lo) << out;
  // a child is the tree's own work: its inbox and the rest of its record
  EXPECT_GE(s_more, 2) << out;
  EXPECT_GT(s_more_bytes, 0) << out;
}

// The machine's CPU figures rise with every program's work, and so with each key the person
// types into another window: a sandbox reads only its own, the same whether the program run
// before it in the frame worked hard or not, while an ordinary program reads the machine's.
// And a sandbox's clock (its messages' send times) stands still within a frame.
TEST_F(Headless, ASandboxReadsOnlyItsOwnCpuFiguresAndAFrameClock) {
  const std::string out = run_to_exit(R"lua(
-- the most each figure read in the frames the other program worked hard, and in the others
local reader = [[
local most, f = {busy = {0, 0, 0}, idle = {0, 0, 0}}, 0
while f < 20 do
  f += 1
  local m = {}
  send_message(pid(), m)
  local t0 = m._sent_t
  for i = 1, 3000 do end
  send_message(pid(), m)
  local r = most[f % 2 == 1 and "busy" or "idle"]
  r[1], r[2], r[3] = max(r[1], stat(301)), max(r[2], stat(304)), max(r[3], m._sent_t - t0)
  flip()
end
for _, k in ipairs{"busy", "idle"} do
  local r = most[k]
  printh(string.format("%s %s %.4f %.4f %d", TAG, k, r[1], r[2], r[3]))
end
-- the end of a child it ran is told at the frame's start too
while _read_message() do end
local m = {}
send_message(pid(), m)
local c = _create_process_from_code("", "c", PROG)
for i = 1, 3000 do end
_run_process_slice(c, 0.1)
for e in _read_message do
  if e.event == "child_completed" then printh(TAG .. " child " .. (e._sent_t - m._sent_t)) end
end
]]
-- ids 2 and 3 (the window manager) stay idle
for i = 1, 2 do _create_process_from_code("while true do flip() end", "idle", "/idle.lua") end
local busy = _create_process_from_code([[
local f = 0
while true do f += 1 if f % 2 == 1 then for i = 1, 6000 do end end flip() end
]], "busy", "/busy.lua")
)lua" + std::string(kReaders));
  const auto read = [&](const std::string &head, double *cpu, double *since_flip) {
    const size_t at = out.find(head + " ");
    int ms = -1;
    if (at == std::string::npos ||
        sscanf(out.c_str() + at + head.size(), "%lf %lf %d", cpu, since_flip, &ms) != 3)
      ADD_FAILURE() << head << "\n" << out;
    return ms;
  };
  double s_busy = 0, s_idle = 0, o_busy = 0, o_idle = 0, s_busy_flip = 0, s_idle_flip = 0, unused = 0;
  EXPECT_EQ(read("S busy", &s_busy, &s_busy_flip), 0) << "no time passed within a frame\n" << out;
  EXPECT_EQ(read("S idle", &s_idle, &s_idle_flip), 0) << out;
  read("O busy", &o_busy, &unused);
  read("O idle", &o_idle, &unused);
  // the other program's work is about 0.04 of a frame: the machine's figure shows it, the
  // sandbox's own figures do not
  EXPECT_GT(o_busy - o_idle, 0.02) << out;
  EXPECT_LT(std::abs(s_busy - s_idle), 0.005) << out;
  EXPECT_LT(std::abs(s_busy_flip - s_idle_flip), 0.005) << out;
  EXPECT_NE(out.find("S child 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("O child "), std::string::npos) << out;
}
