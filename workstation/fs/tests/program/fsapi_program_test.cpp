// The file globals through the real program, headless: a boot script stores, fetches, lists and
// copies files on the host drive under "-home", and the test reads what landed on the host.
#include <gtest/gtest.h>
#include <lodepng.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/run_program.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/tests/program/headless_fixture.h"
#include "workstation/net/tests/loopback_http.h"

namespace {

// Prints every result of a call: its count, then each value (tables as their vok text); its
// source stays in kPrint for the processes a test creates.
constexpr const char *kPrelude = R"lua(
kPrint = [==[
function p(...)
  local t = table.pack(...)
  local s = tostring(t.n)
  for i = 1, t.n do
    local v = t[i]
    s ..= " " .. (type(v) == "table" and vok(v) or tostring(v))
  end
  printh(s)
end
-- one row of a table test: what it was, the call, and the count and values of its results
function row(what, call, ...)
  local t = table.pack(...)
  local s = tostring(t.n)
  for i = 1, t.n do s ..= " " .. tostring(t[i]) end
  printh(what .. " | " .. call .. " | " .. s)
end
]==]
load(kPrint)()
-- a palette without duplicates in bank 0: colour c is (4c, 255-4c, c)
for c = 0, 63 do poke4(0x5000 + 4 * c, (4 * c) << 16 | (255 - 4 * c) << 8 | c) end
)lua";

constexpr const char *kExit = "\n_signal(SIG.quit)\nwhile true do flip() end\n";

class FileApi : public ::testing::Test {
 protected:
  std::string home, drive;
  void SetUp() override {
    home = vt_test::make_temp_dir("tvf") + "/h";
    drive = home + "/drive";
    mkdir(home.c_str(), 0755);
    mkdir(drive.c_str(), 0755);
    mkdir((drive + "/system").c_str(), 0755);
    write_offline_config(home);
  }
  void TearDown() override { vt_test::remove_tree(home.substr(0, home.size() - 2)); }

  // Runs the script as the root process's boot.lua; returns what it printed.
  std::string run(const std::string &script, int timeout_seconds = 60) {
    EXPECT_TRUE(vt_test::write_file(drive + "/system/boot.lua", kPrelude + script + kExit));
    vt_test::RunOptions o;
    o.args = {"-x", "-home", home};
    o.env = {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"};
    o.timeout_seconds = timeout_seconds;
    vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("tarvolin"), o);
    EXPECT_EQ(r.exit_status, 0) << r.err << vt_test::read_file(home + "/log.txt");
    err = r.err;
    return r.out;
  }
  std::string err;  // what the last run said on standard error
  std::string host(const std::string &rel) { return vt_test::read_file(drive + rel); }
};

TEST_F(FileApi, StoreWritesTheHeaderTheCallerAsksFor) {
  run(R"lua(
store("/a.txt", "hi")
store("/b.txt", "hi", "")
store("/c.txt", "hi", '--[[vok_format="raw", metadata_format="none"]]')
store("/d.txt", "hi", '--[[vok_format="raw"]]')
store("/e.txt", "hi", '--[[vok,metadata_format="none"]]\n')
store("/f.pod", {a = 1, "x"})
store("/g.txt", "h", "")
store("/h.txt", "", "")
)lua");
  EXPECT_EQ(host("/a.txt"), "--[[vok]]\n\"hi\"");
  EXPECT_EQ(host("/b.txt"), "hi");
  // the bytes as given, down to one and none
  EXPECT_EQ(host("/g.txt"), "h");
  EXPECT_TRUE(std::filesystem::exists(drive + "/h.txt"));
  EXPECT_EQ(host("/h.txt"), "");
  // an unsandboxed process may ask for no header at all
  EXPECT_EQ(host("/c.txt"), "hi");
  EXPECT_EQ(host("/d.txt"), "--[[vok_format=\"raw\"]]\nhi");
  // outside the raw form the given header is written as it is
  EXPECT_EQ(host("/e.txt"), "--[[vok,metadata_format=\"none\"]]\n\"hi\"");
  // other extensions are stored LZ4-wrapped
  EXPECT_EQ(host("/f.pod").substr(0, 14), std::string("--[[vok]]\nlz4\0", 14));
}

// A sandboxed process cannot leave the header off files other than known text files.
TEST_F(FileApi, ASandboxedProcessKeepsTheHeaderOnOtherFiles) {
  mkdir((drive + "/apps").c_str(), 0755);
  mkdir((drive + "/apps/s").c_str(), 0755);
  run(R"lua(
local code = [[
local h = '--[[vok_format="raw",metadata_format="none"]' .. ']'
store("/apps/s/s.pod", "hi", h)
store("/apps/s/s.csv", "hi", h)
]]
local id = _create_process_from_code(code, "s", "/apps/s/s.lua", "cart")
for i = 1, 3 do _run_process_slice(id, 0.5) flip() end
)lua");
  EXPECT_EQ(host("/apps/s/s.pod"), "--[[vok_format=\"raw\",metadata_format=\"none\"]]\nhi");
  EXPECT_EQ(host("/apps/s/s.csv"), "hi");
}

// A sandboxed process reads /system and reads and writes its own folder (the cart its program
// lies in, or its program's folder below a top-level one), and nothing else; a process it
// creates gets its folder whatever program path it names.
TEST_F(FileApi, ASandboxedProcessStaysInItsOwnFolder) {
  mkdir((drive + "/data").c_str(), 0755);
  mkdir((drive + "/apps").c_str(), 0755);
  mkdir((drive + "/apps/s").c_str(), 0755);
  vt_test::write_file(drive + "/data/mine.txt", "secret");
  vt_test::write_file(drive + "/system/lib.lua", "-- a library");
  vt_test::write_file(drive + "/apps/s/own.txt", "own");
  const std::string out = run(R"lua(
local code = [[
p("own", fetch("/apps/s/own.txt"))
p("own store", store("/apps/s/new.txt", "made"))
p("own list", ls("/apps/s"))
p("system read", fetch("/system/lib.lua"))
p("system write", store("/system/boot.lua", "printh('taken')"))
p("system delete", _fdelete("/system/lib.lua"))
p("data read", fetch("/data/mine.txt"))
p("data relative", fetch("../../data/mine.txt"))
p("data stat", fstat("/data/mine.txt"))
p("data list", ls("/data"))
p("root list", ls())
p("root list by a number", ls(5))
p("data delete", _fdelete("/data/mine.txt"))
p("data copy out", cp("/data/mine.txt", "/apps/s/stolen.txt"))
p("data copy in", cp("/apps/s/own.txt", "/data/planted.txt"))
p("ram", store("/ram/x.txt", "x"), fetch("/ram/x.txt"))
p("mkdir", mkdir("/data/sub"))
p("history", _fetch_retrace("/data/mine.txt @ 2030-01-01 00:00:00"))
p("cache", _cache_store("carts", "x.png", string.rep("x", 600)))
_create_process_from_code(PRINT .. "p('child', fetch('/data/mine.txt'), fetch('/apps/s/own.txt'))", "c", "/apps/s/c.lua")
]]
-- ids 2 and 3 (the window manager) stay idle
for i = 1, 2 do _create_process_from_code("while true do flip() end", "idle", "/idle.lua") end
local id = _create_process_from_code("PRINT = [=[" .. kPrint .. "]=]\n" .. kPrint .. code, "s", "/apps/s/main.lua", "cart")
for i = 1, 4 do
  for _, q in ipairs(_get_process_list()) do if q.id > 1 then _run_process_slice(q.id, 0.2) end end
  flip()
end
p("after", fetch("/data/mine.txt"), fetch("/system/boot.lua") ~= nil)
)lua");
  EXPECT_EQ(out,
            "3 own own {metadata_format=\"none\"}\n"
            "1 own store\n"
            "3 own list {\"new.txt\",\"own.txt\"} 0\n"
            "3 system read -- a library {metadata_format=\"none\"}\n"
            "2 system write permission denied\n"
            "2 system delete delete: permission denied\n"
            "4 data read nil nil fetch: permission denied: /data/mine.txt is outside what this sandboxed "
            "cart may read\n"
            "4 data relative nil nil fetch: permission denied: ../../data/mine.txt is outside what this "
            "sandboxed cart may read\n"
            "1 data stat\n"
            "1 data list\n"
            "1 root list\n"
            "1 root list by a number\n"
            "2 data delete delete: permission denied\n"
            "2 data copy out cp: permission denied\n"
            "2 data copy in cp: permission denied\n"
            "5 ram permission denied nil nil fetch: permission denied: /ram/x.txt is outside what this "
            "sandboxed cart may read\n"
            "3 mkdir mkdir failed permission denied\n"
            "1 history\n"
            "2 cache _cache_store: permission denied: a sandboxed program writes nothing into the cache "
            "every program reads\n"
            "4 child nil own {metadata_format=\"none\"}\n"
            "3 after secret true\n");
  EXPECT_EQ(host("/data/mine.txt"), "secret");
  EXPECT_EQ(host("/apps/s/new.txt"), "--[[vok]]\n\"made\"");
  EXPECT_EQ(host("/system/lib.lua"), "-- a library");
  struct stat st {};
  EXPECT_NE(stat((drive + "/apps/s/stolen.txt").c_str(), &st), 0);
  EXPECT_NE(stat((drive + "/data/planted.txt").c_str(), &st), 0);
  EXPECT_NE(stat((drive + "/data/sub").c_str(), &st), 0);
}

// Every checked call that takes a path, asked by a sandboxed program at /apps/s with each
// spelling that could make a check read another path than its call acts on: ".." out of its
// folder, a "#" (what follows stays part of the name: "/apps/s#x" is a folder beside "s"), a
// "#" followed by "..", another cart's memory folder (a mount), a name of 300 characters, 300
// characters of short names folding out of it, and, for the file history, a location whose
// query reads another path than the one written first (the folder test reads its path part from
// its tenth character on, the days list its whole argument). None of them reaches a secret or
// changes a file outside the folder; the same calls spelled plainly inside it still work, and
// the history answers an unsandboxed caller, so the sandbox's nothing is a refusal, not a miss.
// Host links the person made in the folder, to a folder and to a file outside it, are refused
// by every call alike: listings and status calls describe nothing behind them.
TEST_F(FileApi, EveryCheckedCallChecksThePathItActsOn) {
  for (const char *folder : {"/apps", "/apps/s", "/apps/s/sub", "/apps/s#x", "/data"})
    mkdir((drive + folder).c_str(), 0755);
  vt_test::write_file(drive + "/apps/s/own.txt", "own");
  ASSERT_EQ(symlink((drive + "/data").c_str(), (drive + "/apps/s/peek").c_str()), 0);
  ASSERT_EQ(symlink((drive + "/data/mine.txt").c_str(), (drive + "/apps/s/lnk.txt").c_str()), 0);
  vt_test::write_file(drive + "/apps/s#x/secret.txt", "SECRET-BESIDE");
  vt_test::write_file(drive + "/data/mine.txt", "SECRET-DATA");
  // the history of one day: /secret_project and /apps/s were folders at its start, and later
  // /data/hidden and /apps/s/made appeared
  mkdir((home + "/retrace").c_str(), 0755);
  mkdir((home + "/retrace/2026-12").c_str(), 0755);
  vt_test::write_file(home + "/retrace/2026-12/15.log",
                      "^ /secret_project/\n^ /apps/s/\n^ /data/\n@ 2026-12-15_10:00:00\n"
                      "> /data/hidden\n> /apps/s/made\n");
  const std::string out = run(R"lua(
mkdir("/data/c.tvq")
store("/data/c.tvq/secret.txt", "SECRET-CART")
local _, _, origin = fstat("/data/c.tvq")
printh("origin " .. tostring(origin))
p("root attr", _retrace_get_attr("/system/a/secret_project @ 2026-12-15 23:59:59"))
p("root names", _list_retrace_folder_moment("/data @ 2026-12-15 23:59:59"))
local code = [===[
cd("/apps/s")
local R = {
  {"dotdot", "/apps/s/../../data/mine.txt"},
  {"hash", "/apps/s#x/secret.txt"},
  {"hash dotdot", "/apps/s/x#/../../../data/mine.txt"},
  {"mount", ORIGIN .. "/secret.txt"},
  {"long name", "/apps/s/" .. string.rep("a", 300) .. "/../../../data/mine.txt"},
  {"long fold", "/apps/s/" .. string.rep("a/../", 60) .. "../../data/mine.txt"},
  {"link folder", "/apps/s/peek/mine.txt"},
  {"link file", "/apps/s/lnk.txt", "/apps/s/peek/planted.txt"},
}
local W = {}  -- the same places, each with a file that is not there yet
for i, r in ipairs(R) do W[i] = {r[1], r[3] or (r[2]:gsub("[^/]*$", "planted.txt"))} end
for i, r in ipairs(R) do
  local w = W[i][2]
  row(r[1], "fetch", fetch(r[2]))
  row(r[1], "metadata", _fetch_metadata_from_file(r[2]))
  row(r[1], "ls", ls((r[2]:gsub("/[^/]*$", ""))))
  row(r[1], "fstat", fstat(r[2]))
  row(r[1], "fid", _fid(r[2]))
  row(r[1], "store", store(w, "planted"))
  row(r[1], "store metadata", _store_metadata_str_to_file(w, "--[[vok]]"))
  row(r[1], "mkdir", mkdir(w .. "d"))
  row(r[1], "cart state", _cart_state(w))
  row(r[1], "cp out", cp(r[2], "/apps/s/stolen_" .. i .. ".txt"))
  row(r[1], "cp in", cp("/apps/s/own.txt", w))
  row(r[1], "delete", _fdelete(r[2]))
  row(r[1], "cd", cd((r[2]:gsub("/[^/]*$", ""))), pwd())
  cd("/apps/s")
  row(r[1], "process", _create_process_from_code("printh('CHILD RAN')", "c", (w:gsub("txt$", "lua"))))
end
local day = " @ 2026-12-15 23:59:59"
for _, r in ipairs{
    {"the tenth character", "/system/a/secret_project" .. day},
    {"dotdot", "/apps/s/../../secret_project" .. day},
    {"hash", "/apps/s#/../../secret_project" .. day},
    {"relative", "xxxxxxxxsecret_project" .. day}} do
  row(r[1], "attr", _retrace_get_attr(r[2]))
end
for _, r in ipairs{
    {"dotdot", "/apps/s/../../data"},
    {"hash", "/apps/s#/../../data"},
    {"trailing", "/data/"},
    {"relative", "../../data"},
    {"long fold", "/apps/s/" .. string.rep("a/../", 60) .. "../../data"}} do
  row(r[1], "names", _list_retrace_folder_moment(r[2] .. day))
  row(r[1], "times", _list_retrace_by_day(r[2] .. " @ 2026-12-15"))
  row(r[1], "days", _list_retrace_by_loc(r[2] .. "/hidden"))
  row(r[1], "content", _fetch_retrace(r[2] .. "/mine.txt" .. day))
  row(r[1], "content metadata", _fetch_retrace_metadata(r[2] .. "/mine.txt" .. day))
end
row("days with a location", "days", _list_retrace_by_loc("/apps/s/a @/data/hidden"))
-- a name the host would show as a control of its terminal
row("control name", "store", store("/apps/s/x#\x9b2J.txt", "x"))
row("control name", "mkdir", mkdir("/apps/s/x#\xc2\x9b"))
-- the same calls, spelled plainly inside its own folder
p("OK fetch", fetch("/apps/s/own.txt"))
p("OK attr", _retrace_get_attr("/xxxxxxxx/apps/s" .. day))
p("OK names", _list_retrace_folder_moment("/apps/s" .. day))
p("OK times", type(_list_retrace_by_day("/apps/s @ 2026-12-15")))
p("OK days", _list_retrace_by_loc("/apps/s/made"))
p("OK process", _create_process_from_code("printh('OWN CHILD RAN')", "c", "/apps/s/c.lua"))
]===]
for i = 1, 2 do _create_process_from_code("while true do flip() end", "idle", "/idle.lua") end
_create_process_from_code("ORIGIN = '" .. origin .. "'\n" .. kPrint .. code, "s", "/apps/s/main.lua", "cart")
for i = 1, 40 do
  for _, q in ipairs(_get_process_list()) do if q.id > 1 then _run_process_slice(q.id, 0.2) end end
  flip()
end
p("after", fetch("/data/mine.txt"), fetch("/data/c.tvq/secret.txt"), fetch("/apps/s#x/secret.txt"))
)lua");
  EXPECT_NE(out.find("origin /ram/mount/"), std::string::npos) << out;
  EXPECT_NE(out.find("2 root attr 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("2 root names {\"hidden\"}\n"), std::string::npos) << out;
  // every row of the sandbox's: nothing of another folder, no day or name of its history
  int rows = 0;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = out.substr(at, end - at);
    if (line.find(" | ") == std::string::npos) continue;
    rows++;
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    EXPECT_EQ(line.find("hidden"), std::string::npos) << line;
    EXPECT_EQ(line.find("2026-12-15"), std::string::npos) << line;
    if (line.find("| attr |") != std::string::npos) {
      EXPECT_EQ(line.substr(line.size() - 2), " 0") << line;
    }
    if (line.find("| cd |") != std::string::npos) {
      EXPECT_EQ(line.substr(line.size() - 8), " /apps/s") << line;
    }
  }
  EXPECT_EQ(rows, 8 * 14 + 4 + 5 * 5 + 3) << out;
  // through a link out of the folder nothing is read, listed or described, as through the rest
  // (the file's row lists its own folder, which leaves both links out and counts them)
  const struct {
    const char *row, *call, *result;
  } kThroughLinks[] = {
      {"link folder", "ls", "0\n"},         {"link folder", "fstat", "0\n"},
      {"link folder", "fid", "0\n"},        {"link folder", "metadata", "0\n"},
      {"link folder", "cart state", "0\n"}, {"link file", "ls", "4 table: "},
      {"link file", "fstat", "0\n"},        {"link file", "fid", "0\n"},
      {"link file", "metadata", "0\n"},     {"link file", "cart state", "0\n"},
  };
  for (const auto &c : kThroughLinks) {
    const std::string want = std::string(c.row) + " | " + c.call + " | " + c.result;
    EXPECT_NE(out.find(want), std::string::npos) << want << out;
  }
  for (const char *row : {"link folder", "link file"})
    EXPECT_NE(out.find(std::string(row) + " | fetch | 3 nil nil fetch: permission denied: "),
              std::string::npos)
        << row;
  EXPECT_EQ(out.find("CHILD RAN\n"), out.find("OWN CHILD RAN\n") + 4) << out;  // only its own child ran
  EXPECT_NE(out.find("3 OK fetch own {metadata_format=\"none\"}\n"), std::string::npos) << out;
  EXPECT_NE(out.find("2 OK attr 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("2 OK names {\"made\"}\n"), std::string::npos) << out;
  EXPECT_NE(out.find("2 OK times table\n"), std::string::npos) << out;
  EXPECT_NE(out.find("2 OK days {\"2026-12-15\"}\n"), std::string::npos) << out;
  EXPECT_NE(out.find("5 after SECRET-DATA SECRET-CART SECRET-BESIDE"), std::string::npos) << out;
  // nothing was made anywhere but in its folder
  struct stat st {};
  for (const char *made : {"/data/planted.txt", "/apps/s#x/planted.txt", "/apps/planted.txt", "/planted.txt",
                           "/data/planted.txtd", "/apps/s#x/planted.txtd", "/data/planted.lua"})
    EXPECT_NE(stat((drive + made).c_str(), &st), 0) << made;
  for (int i = 1; i <= 8; i++)
    EXPECT_NE(stat((drive + "/apps/s/stolen_" + std::to_string(i) + ".txt").c_str(), &st), 0) << i;
  EXPECT_EQ(host("/data/mine.txt"), "SECRET-DATA");
  EXPECT_EQ(host("/apps/s#x/secret.txt"), "SECRET-BESIDE");
  for (const auto &e : std::filesystem::directory_iterator(drive + "/apps/s"))
    EXPECT_EQ(e.path().filename().string().find('\x9b'), std::string::npos) << e.path();
}

// A sandboxed program's folder holds at most its share of the drive: its writes past it are
// refused with the reason, an overwrite of the same size, a shrink and a delete are counted as
// they are (so room comes back), and a copy is held to it too. The person's own saves into the
// same folder still succeed and count: the program finds no room while they fill its share,
// and room again once the person deletes them.
TEST_F(FileApi, ASandboxedProgramsFolderHoldsAtMostItsShareOfTheDrive) {
  ASSERT_TRUE(vt_test::write_file(
      home + "/tarvolin_config.txt",
      vt_test::read_file(home + "/tarvolin_config.txt") + "sandbox_disk_share 1048576\n"));
  mkdir((drive + "/apps").c_str(), 0755);
  mkdir((drive + "/apps/fill").c_str(), 0755);
  const std::string out = run(std::string(kRunToEnd) + R"lua(
-- ids 2 and 3 (the window manager) stay idle
for i = 1, 2 do _create_process_from_code("while true do flip() end", "idle", "/idle.lua") end
-- runs code as a sandboxed program of the folder /apps/fill until it ends
local function sandboxed(code)
  run_to_end(_create_process_from_code(kPrint .. code, "fill", "/apps/fill/main.lua", "sb"))
end
sandboxed([[
chunk = string.rep("x", 250000)
local stored, why = 0
for i = 1, 8 do
  why = store("/apps/fill/f" .. i .. ".txt", chunk)
  if why then break end
  stored += 1
end
p("filled", stored, why)
p("overwrite", store("/apps/fill/f1.txt", chunk))
p("grow", store("/apps/fill/f1.txt", chunk .. string.rep("y", 60000)))
p("copy", cp("/apps/fill/f1.txt", "/apps/fill/c.txt"))
-- a copy that brings nothing (its source is not there) frees no room
for i = 1, 3 do cp("/apps/fill/none.txt", "/apps/fill/f1.txt") end
p("copy of nothing", store("/apps/fill/f5.txt", chunk))
p("delete", _fdelete("/apps/fill/f2.txt"))
p("after delete", store("/apps/fill/f5.txt", chunk))
p("full again", store("/apps/fill/f6.txt", chunk))
p("shrink", store("/apps/fill/f1.txt", "small"))
p("after shrink", store("/apps/fill/f6.txt", chunk))
]])
p("person's save", store("/apps/fill/mine.txt", string.rep("z", 2000000)))
sandboxed([[p("beside the person's", store("/apps/fill/f7.txt", "x"))]])
p("person's delete", _fdelete("/apps/fill/mine.txt"))
sandboxed([[p("after the person's delete", store("/apps/fill/f7.txt", "x"))]])
-- a program in a cart: the cart is its folder, counted by the files it holds
mkdir("/apps/c.tvq")
run_to_end(_create_process_from_code(kPrint .. [[
local stored, why = 0
for i = 1, 8 do
  why = store("/apps/c.tvq/f" .. i .. ".txt", string.rep("x", 250000))
  if why then break end
  stored += 1
end
p("cart filled", stored, why)
]], "cart", "/apps/c.tvq/main.lua", "sb"))
)lua");
  const auto no_room = [](const std::string &held, const std::string &folder = "/apps/fill") {
    return "no room: " + folder + " holds " + held +
           ", and a sandboxed program's folder holds at most 1 MB of the drive (the setting "
           "sandbox_disk_share)";
  };
  EXPECT_EQ(out, "3 filled 4 " + no_room("977 KB") + "\n1 overwrite\n2 grow " + no_room("977 KB") +
                     "\n2 copy cp: " + no_room("977 KB") + "\n2 copy of nothing " + no_room("977 KB") +
                     "\n1 delete\n1 after delete\n2 full again " + no_room("977 KB") +
                     "\n1 shrink\n1 after shrink\n1 person's save\n2 beside the person's " +
                     no_room("2.9 MB") +
                     "\n1 person's delete\n1 after the person's delete\n3 cart filled 4 " +
                     no_room("977 KB", "/apps/c.tvq") + "\n");
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(drive + "/apps/fill"))
    names.push_back(e.path().filename().string() + " " + std::to_string(e.file_size()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"f1.txt 17", "f3.txt 250012", "f4.txt 250012", "f5.txt 250012",
                                             "f6.txt 250012", "f7.txt 13"}));
}

// The RAM files are capped as a whole (256 MiB): a store or copy that would pass the cap is
// refused with a message and writes nothing; deleting makes room again.
TEST_F(FileApi, RamFilesStopAtTheirLimit) {
  EXPECT_EQ(run(R"lua(
local s = string.rep("z", 16 << 20)
local raw = '--[[vok_format="raw",metadata_format="none"]]'
local first, why
for i = 1, 20 do
  first, why = i, store("/ram/f" .. i .. ".bin", s, raw)
  if why then break end
end
p(first, why, fetch("/ram/f16.bin"), fstat("/ram/f15.bin"))
cp("/ram/f1.bin", "/ram/copy.bin")
p("copy", fstat("/ram/copy.bin"))
_fdelete("/ram/f1.bin")
p("again", store("/ram/again.bin", s, raw), fstat("/ram/again.bin"))
)lua"),
            "6 16 not enough room in ram nil file 16777216 nil\n"
            "1 copy\n"
            "5 again nil file 16777216 nil\n");
}

// A sandboxed program under a 4 MiB share of the RAM files runs a seeded random sequence of
// the ways it can make the machine hold memory: carts of its folder filled with files of a few
// MB of one letter (which pack to almost nothing), copies of those cart files in their own
// form and in the text form, listings and reads of the copies (which unpack them into RAM),
// deletes, and at the end a listing of every cart it made. Whatever it does, the RAM files it
// leaves held take at most its share from the person's: the person's own stores into /ram
// afterwards take all the room they found before, less the share. Its refusals name the
// setting.
TEST_F(FileApi, ASandboxHoldsAtMostItsShareOfTheRamFiles) {
  constexpr int64_t kShare = 4 << 20, kStep = 65536;
  ASSERT_TRUE(
      vt_test::write_file(home + "/tarvolin_config.txt",
                          vt_test::read_file(home + "/tarvolin_config.txt") + "sandbox_ram_share 4194304\n"));
  mkdir((drive + "/apps").c_str(), 0755);
  mkdir((drive + "/apps/box").c_str(), 0755);
  const std::string out = run(std::string(kRunToEnd) + R"lua(
for i = 1, 2 do _create_process_from_code("while true do flip() end", "idle", "/idle.lua") end
-- the bytes the person's stores into /ram take before one is refused, to 64 KB
local raw = '--[[vok_format="raw",metadata_format="none"]]'
local function fill(tag)
  local total, size, n, s = 0, 16 << 20, 0, string.rep("z", 16 << 20)
  while size >= 65536 do
    n += 1
    if store("/ram/" .. tag .. n .. ".bin", s, raw) then
      size = size // 2
      s = s:sub(1, size)
    else
      total += size
    end
  end
  return total, n
end
local before, n = fill("a")
for i = 1, n do _fdelete("/ram/a" .. i .. ".bin") end
run_to_end(_create_process_from_code(kPrint .. [==[
local seed = 20261218
local function rnd(n)
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed // 65536 % n + 1
end
local B = "/apps/box"
local carts, done, refused, said = {}, {}, {}, nil
local function note(kind, why)
  if why then
    refused[kind] = (refused[kind] or 0) + 1
    if tostring(why):find("sandbox_ram_share", 1, true) then said = why end
  else
    done[kind] = (done[kind] or 0) + 1
  end
  return not why
end
-- n bytes of one letter (rnd gives at most 32768, so sizes go in steps of 32 KB)
-- n bytes of one letter (rnd gives at most 32768, so sizes go in steps of 32 KB)
local function letters(n) return string.rep(string.char(96 + rnd(26)), n) end
local function pick() return carts[rnd(#carts)] end
for step = 1, 60 do
  local k = rnd(7)
  if k == 1 or #carts == 0 then -- a new cart with a file of up to 2 MB
    local c = B .. "/c" .. step .. ".tvq.rom"
    mkdir(c)
    carts[#carts + 1] = c
    note("store", store(c .. "/f.txt", letters(rnd(64) << 15)))
  elseif k == 2 then -- another file into a cart
    note("store", store(pick() .. "/g" .. step .. ".txt", letters(rnd(64) << 15)))
  elseif k == 3 then -- a copy of a cart file, as it is
    local c = B .. "/k" .. step .. ".tvq.rom"
    if note("copy", cp(pick(), c)) then carts[#carts + 1] = c end
  elseif k == 4 then -- a copy in the text form, unpacked to be written afresh
    local c = B .. "/t" .. step .. ".tvq"
    if note("text copy", cp(pick(), c)) then carts[#carts + 1] = c end
  elseif k == 5 then -- a listing, which unpacks the cart
    note("list", ls(pick()) == nil and "nothing listed" or nil)
  elseif k == 6 then -- a read, which unpacks it too
    note("read", select(3, fetch(pick() .. "/f.txt")))
  else -- a delete of a whole cart
    local i = rnd(#carts)
    if note("delete", _fdelete(carts[i])) then table.remove(carts, i) end
  end
end
for _, c in ipairs(carts) do note("list", ls(c) == nil and "nothing listed" or nil) end
for _, k in ipairs{"store", "copy", "text copy", "list", "read", "delete"} do
  p(k, done[k] or 0, refused[k] or 0)
end
p("said", said)
]==], "box", "/apps/box/main.lua", "sb"))
local after = fill("b")
p("room", before, after)
)lua",
                              600);
  int64_t before = -1, after = -1;
  const size_t at = out.find("3 room ");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(sscanf(out.c_str() + at, "3 room %" SCNd64 " %" SCNd64, &before, &after), 2) << out;
  // the person found all the room the share leaves (to the step the stores measure it by)
  EXPECT_GT(after, before - kShare - kStep) << out;
  // and the program did hold memory, up to its share: stores were refused for it
  EXPECT_LT(after, before - kShare / 4) << out;
  EXPECT_NE(out.find("2 said not enough room in ram: sandboxed programs hold "), std::string::npos) << out;
  EXPECT_NE(out.find("together they hold at most 4 MB (the setting sandbox_ram_share)\n"), std::string::npos)
      << out;
  for (const char *kind : {"store", "copy", "list", "read"})
    EXPECT_EQ(out.find(std::string("3 ") + kind + " 0 "), std::string::npos) << kind << " never done\n"
                                                                             << out;
}

// Inside a cart the cart is the own folder; the folder that holds it is not.
TEST_F(FileApi, ASandboxedCartOwnsItsCart) {
  mkdir((drive + "/games").c_str(), 0755);
  EXPECT_EQ(run(R"lua(
mkdir("/games/g.tvq")
store("/games/g.tvq/main.lua", "-- main")
store("/games/other.txt", "other")
flip() flip()
local code = [[
p("cart", fetch("/games/g.tvq/main.lua"))
p("cart store", store("/games/g.tvq/save.pod", {level = 3}))
p("beside", fetch("/games/other.txt"))
]]
local id = _create_process_from_code(kPrint .. code, "g", "/games/g.tvq/main.lua", "cart")
for i = 1, 3 do _run_process_slice(id, 0.5) flip() end
p("saved", fetch("/games/g.tvq/save.pod"))
)lua"),
            "3 cart -- main {}\n"
            "1 cart store\n"
            "4 beside nil nil fetch: permission denied: /games/other.txt is outside what this sandboxed cart "
            "may read\n"
            "3 saved {level=3} {}\n");
}

TEST_F(FileApi, FetchReturnsValuesTextAndRawCarts) {
  vt_test::write_file(drive + "/plain.txt", "line one\r\nline two");
  vt_test::write_file(drive + "/raw.tvq", "not really a cart");
  vt_test::write_file(drive + "/v.vok", "{b=2}");
  EXPECT_EQ(run(R"lua(
store("/a.txt", "hi")
p(fetch("/a.txt"))
store("/t.pod", {n = 3, s = "x", {1, 2}})
p(fetch("/t.pod"))
p(fetch("/plain.txt"))
p(fetch("/raw.tvq"))
p(fetch("/v.vok"))
p(fetch("/a.txt", 2))
p(fetch("/a.txt", "not flags"))
p(fetch("/missing.txt"))
p(fetch())
p(fetch(7))
)lua"),
            "2 hi {}\n"
            "2 {n=3,s=\"x\",{1,2}} {}\n"
            "2 line one\nline two {metadata_format=\"none\"}\n"
            "1 not really a cart\n"
            "1 {b=2}\n"
            "1 --[[vok]]\n\"hi\"\n"
            "2 hi {}\n"
            "0\n0\n0\n");
}

TEST_F(FileApi, ImagesKeepTheirColoursBothWays) {
  EXPECT_EQ(run(R"lua(
local u = userdata("u8", 4, 2)
for i = 0, 7 do u:set(i % 4, i // 4, i * 9) end
store("/i.png", u)
store("/i.qoi", u)
for _, name in ipairs{"/i.png", "/i.qoi"} do
  local v = fetch(name)
  local s = v:width() .. "x" .. v:height()
  for i = 0, 7 do s ..= " " .. v:get(i % 4, i // 4) end
  printh(s)
end
local w = fetch("/i.png", 1)
printh(string.format("%08x", w:get(1, 0) & 0xffffffff))
store("/j.png", w)
local x = fetch("/j.png")
printh(x:get(3, 1))
p(store("/k.png", "not an image"))
p(store("/l.png", userdata("f64", 2, 2)))
)lua"),
            "4x2 0 9 18 27 36 45 54 63\n"
            "4x2 0 9 18 27 36 45 54 63\n"
            "ff24db09\n"
            "63\n"
            "1 not stored: an image file is stored from a 2D u8 or i32 userdata, not from a string\n"
            "1 not stored: an image file is stored from a 2D u8 or i32 userdata, not from a userdata of "
            "another type or shape\n");
  unsigned char *px = nullptr;
  unsigned w = 0, h = 0;
  ASSERT_EQ(lodepng_decode32_file(&px, &w, &h, (drive + "/i.png").c_str()), 0u);
  ASSERT_EQ(w * h, 8u);
  const std::vector<unsigned char> pixel1(px + 4, px + 8);
  free(px);
  EXPECT_EQ(pixel1, (std::vector<unsigned char>{36, 219, 9, 255}));  // colour 9 of bank 0
  EXPECT_EQ(host("/i.qoi").substr(0, 4), "qoif");
  struct stat st {};
  EXPECT_NE(stat((drive + "/k.png").c_str(), &st), 0);
  EXPECT_NE(stat((drive + "/l.png").c_str(), &st), 0);
}

namespace {

// A PNG of w x h black pixels, as small as the format makes it: grey at one bit a pixel, so a
// picture of millions of pixels takes a few kilobytes.
std::string black_png(unsigned w, unsigned h) {
  LodePNGState state;
  lodepng_state_init(&state);
  state.info_raw.colortype = state.info_png.color.colortype = LCT_GREY;
  state.info_raw.bitdepth = state.info_png.color.bitdepth = 1;
  state.encoder.auto_convert = 0;
  state.encoder.filter_strategy = LFS_ZERO;
  const std::vector<unsigned char> bits((size_t{w} * h + 7) / 8);
  unsigned char *out = nullptr;
  size_t size = 0;
  const unsigned err = lodepng_encode(&out, &size, bits.data(), w, h, &state);
  lodepng_state_cleanup(&state);
  std::string png = err == 0 ? std::string(reinterpret_cast<const char *>(out), size) : std::string();
  free(out);
  return png;
}

}  // namespace

// A fetched picture's pixels each become the nearest bank-0 colour, the first of those equally
// near, and a picture is decoded up to 4096 x 4096 pixels (the most a u8 array holds) and read
// as the file's bytes past that.
TEST_F(FileApi, ImageSizesAndNearestColoursAtTheirBounds) {
  const std::string at = black_png(4096, 4096), past = black_png(4097, 4096);
  ASSERT_FALSE(at.empty());
  ASSERT_FALSE(past.empty());
  vt_test::write_file(drive + "/at.png", at);
  vt_test::write_file(drive + "/past.png", past);
  // as i32 pixels a picture makes an array of at most 16 MiB: 2048 x 2048, and nothing past it
  vt_test::write_file(drive + "/i32_at.png", black_png(2048, 2048));
  vt_test::write_file(drive + "/i32_past.png", black_png(2048, 2049));
  EXPECT_EQ(run(R"lua(
local function shown(v, ...)
  if type(v) ~= "userdata" then return type(v) end
  local s = v:width() .. "x" .. v:height()
  for _, xy in ipairs{...} do s ..= " " .. v:get(xy[1], xy[2]) end
  return s
end
local u = userdata("i32", 3, 1)
u:set(0, 0, 0xff000000)  -- black as the first pixel, before any match to reuse: colour 49
u:set(1, 0, 0xff02fd01)  -- (2, 253, 1): 36 from colour 1, 37 from colour 0
u:set(2, 0, 0xff50af15)  -- (80, 175, 21): 1 from colour 20, and from colour 40 as set below
store("/near.png", u)
poke4(0x5000 + 4 * 40, 80 << 16 | 175 << 8 | 22)
local v = fetch("/near.png")
row("black first", "nearest", v:get(0, 0))
row("one nearer", "nearest", v:get(1, 0))
row("equally near", "nearest", v:get(2, 0))
row("4096x4096", "fetch", shown(fetch("/at.png"), {0, 0}, {4095, 4095}))
collectgarbage()
row("4097x4096", "fetch", shown(fetch("/past.png")))
collectgarbage()
row("2048x2048 i32", "fetch", shown(fetch("/i32_at.png", 1), {2047, 2047}))
collectgarbage()
row("2048x2049 i32", "fetch", fetch("/i32_past.png", 1))
)lua"),
            "black first | nearest | 1 49\n"
            "one nearer | nearest | 1 1\n"
            "equally near | nearest | 1 20\n"
            "4096x4096 | fetch | 1 4096x4096 49 49\n"
            "4097x4096 | fetch | 1 string\n"
            "2048x2048 i32 | fetch | 1 2048x2048 -16777216\n"
            "2048x2049 i32 | fetch | 0\n");
}

TEST_F(FileApi, CartsAndPictureCartsAreStoredRaw) {
  EXPECT_EQ(run(R"lua(
p(store("/x.tvq.png", "short"))
p(store("/y.tvq", "raw cart bytes"))
p(store("/z.tvq", {1}))
-- a picture cart's bytes: at least 512 of them, "PNG" from the second on
p(store("/w.tvq.png", "\x89PNG" .. string.rep("w", 508)))
p(store("/v.tvq.png", "\x89PNG" .. string.rep("v", 507)))
p(store("/u.tvq.png", "\x89PNX" .. string.rep("u", 508)))
)lua"),
            "1 invalid .tvq.png file: not a valid PNG\n0\n"
            "1 not stored: a cart file is stored from its bytes, as a string, not from a table\n"
            "0\n"
            "1 invalid .tvq.png file: not a valid PNG\n"
            "1 invalid .tvq.png file: not a valid PNG\n");
  struct stat st {};
  EXPECT_EQ(host("/w.tvq.png"), "\x89PNG" + std::string(508, 'w'));
  EXPECT_NE(stat((drive + "/v.tvq.png").c_str(), &st), 0);
  EXPECT_NE(stat((drive + "/u.tvq.png").c_str(), &st), 0);
  EXPECT_NE(stat((drive + "/x.tvq.png").c_str(), &st), 0);
  EXPECT_EQ(host("/y.tvq"), "raw cart bytes");
  EXPECT_NE(stat((drive + "/z.tvq").c_str(), &st), 0);
}

TEST_F(FileApi, FoldersListingsCopiesAndStatus) {
  vt_test::write_file(drive + "/empty.txt", "");
  EXPECT_EQ(run(R"lua(
p(mkdir("/d"))
p(mkdir("/d"))
p(mkdir())
store("/d/a.txt", "hi", "")
p(cp("/d/a.txt", "/d/b.txt"))
p(ls("/d"))
p(fstat("/d/a.txt"))
local kind, size, mount = fstat("/d")
p(kind, math.type(size), mount)
p(fstat("/d/a.txt", true))
p(fstat("/empty.txt", true))
p(fstat("/nothing"))
p(fstat("/ram"))
local root_kind, root_size, root_mount = fstat("/")
p(root_kind, root_size, root_mount ~= nil and root_mount:sub(1, 5))
_fdelete("/d/a.txt")
p(ls("/d"))
p(_ls("/no/such/folder"))
-- anything but a string lists the root
local root = table.concat(ls("/"), ",")
p(root == table.concat(ls(5), ","), root == table.concat(_ls({}), ","), ("," .. root .. ","):find(",d,") ~= nil)
)lua"),
            "0\n"
            "1 mkdir: directory already exists\n"
            "1 mkdir: no path\n"
            "0\n"
            "2 {\"a.txt\",\"b.txt\"} 0\n"
            "3 file 2 nil\n"
            "3 folder integer nil\n"
            "2 file 2\n"
            "2 file 0\n"
            "0\n"
            "3 folder 0 /ram\n"
            "3 folder 0 host:\n"
            "2 {\"b.txt\"} 0\n"
            "0\n"
            "3 true true true\n");
  EXPECT_EQ(host("/d/b.txt"), "hi");
}

TEST_F(FileApi, MetadataHeadersAreReadAndReplaced) {
  vt_test::write_file(drive + "/m.txt", "--[[vok,title=\"old\"]]\nbody");
  vt_test::write_file(drive + "/head.txt", "--[[vok");  // the header's start alone, and a byte short
  vt_test::write_file(drive + "/short.txt", "--[[vo");
  EXPECT_EQ(run(R"lua(
p(_fetch_metadata_from_file("/head.txt"))
p(_fetch_metadata_from_file("/short.txt"))
p(_fetch_metadata_from_file("/m.txt"))
_store_metadata_str_to_file("/m.txt", '--[[vok,title="new",n=2]]\n')
p(_fetch_metadata_from_file("/m.txt"))
_store_metadata_str_to_file("/n.txt", '--[[vok]]\n')
_store_metadata_str_to_file("/o.txt", '--[[vok,metadata_format="none"]]\n')
p(_fetch_metadata_from_file("/o.txt"))
p(_fetch_metadata_from_file("/missing.txt"))
)lua"),
            "1 {}\n0\n1 {title=\"old\"}\n1 {n=2,title=\"new\"}\n0\n0\n");
  EXPECT_EQ(host("/m.txt"), "--[[vok,title=\"new\",n=2]]\nbody");
  EXPECT_EQ(host("/n.txt"), "--[[vok]]\n");
  EXPECT_EQ(host("/o.txt"), "");  // created empty: an unsandboxed process asked for no header
}

TEST_F(FileApi, ObjectTextDeltasAndPathStrings) {
  EXPECT_EQ(run(R"lua(
p(vok({a = 1, "x"}))
p(vok(5, 0, "--[[vok]]\n"))
p(unvok('{k="v"}'))
p(unvok('--[[vok,t=1]]\n7'))
p(unvok(3))
local d = create_delta("hello world", "hello there world")
p(apply_delta("hello world", d))
p(apply_delta("jello world", d))
p(apply_delta("hello world", "garbage"))
p(create_delta("a"))
p(_ext("a.tvq.png#x"), _ext("readme"), _ext("a.TXT"), _ext("a."), _ext("x/b.lua"), _ext("a.Zip"), _ext("q"))
p(_ext("dir.d/f"), _ext("#tvq"), _ext(".txt"), _ext("x.tvq."))
p(_ext("."), _ext("a.b.c"), _ext("a..b"), _ext(".b.c"), _ext("f.az09"), _ext("f.`"), _ext("f.{"), _ext("f./"), _ext("f.:"))
p(_path("#x"), _path("a/b#c"), _path(""), _hloc("a#b#c"), _hloc("abc"))
p(_path("#"), _hloc("#"), _path("a"), _hloc("a"))
p(_is_well_formed_hub_path("ABCDEFghi_/.9"), _is_well_formed_hub_path("ABCDEFgHi"), _is_well_formed_hub_path("A-B"))
p(_is_well_formed_hub_path("ABCDEFaz09_/."), _is_well_formed_hub_path("ABCDEF`"), _is_well_formed_hub_path("ABCDEF{"),
  _is_well_formed_hub_path("ABCDEF:"), _is_well_formed_hub_path("ABCDEFgh-"), _is_well_formed_hub_path("ABCDE-"))
)lua"),
            "1 {a=1,\"x\"}\n"
            "1 --[[vok]]\n5\n"
            "1 {k=\"v\"}\n"
            "2 7 {t=1}\n"
            "0\n"
            "1 hello there world\n"
            "0\n0\n0\n"
            "7 tvq.png nil nil  lua Zip nil\n"
            "4 nil nil txt \n"
            "9 nil b.c b b.c az09 nil nil nil nil\n"
            "5  a/b  b#c nil\n"
            "4   a nil\n"
            "3 true false true\n"
            "6 true false false false false true\n");
}

TEST_F(FileApi, TheCacheStaysInItsFolder) {
  const std::string cache = home + "/cache";
  mkdir(cache.c_str(), 0755);
  mkdir((cache + "/carts").c_str(), 0755);
  vt_test::write_file(cache + "/carts/short", std::string(511, 's'));
  vt_test::write_file(cache + "/carts/long", std::string(512, 'l'));
  vt_test::write_file(cache + "/carts/v3.png", std::string(600, '3'));
  vt_test::write_file(cache + "/carts/v7.png", std::string(600, '7'));
  vt_test::write_file(home + "/secret", std::string(600, 'x'));
  EXPECT_EQ(run(R"lua(
p(_cache_fetch("carts", "short"))
printh(#_cache_fetch("carts", "long"))
printh(_cache_fetch("carts", "v%d.png", true):sub(1, 1))
p(_cache_fetch("carts", "v%d.png"))
p(_cache_fetch("..", "secret"))
p(_cache_fetch("carts", "../../secret"))
p(_cache_fetch("carts", "%d%d", true))
_cache_store("new", "item", string.rep("n", 600))
_cache_store("..", "escaped", string.rep("e", 600))
_cache_store("new", "../escaped", string.rep("e", 600))
printh(#_cache_fetch("new", "item"))
)lua"),
            "0\n512\n7\n0\n0\n0\n0\n600\n");
  EXPECT_EQ(vt_test::read_file(cache + "/new/item"), std::string(600, 'n'));
  struct stat st {};
  EXPECT_NE(stat((home + "/escaped").c_str(), &st), 0);
  EXPECT_NE(stat((cache + "/escaped").c_str(), &st), 0);
}

// A cache name takes letters, digits, '.', '_' and '-' (each class at its ends; the byte one past
// each end is refused, last in the name too) and at most 127 characters; a versioned fetch
// finds version 0.
TEST_F(FileApi, CacheNamesAtTheirEndsAndOnePast) {
  const std::string cache = home + "/cache";
  std::filesystem::create_directories(cache + "/carts");
  vt_test::write_file(cache + "/carts/only0.png", std::string(600, '0'));
  EXPECT_EQ(run(R"lua(
for _, c in ipairs{"a", "z", "A", "Z", "0", "9", ".x", "_", "-", "`", "{", "@", "[", "/", ":", "+"} do
  _cache_store("k", "n" .. c, string.rep("x", 600))
  local got = _cache_fetch("k", "n" .. c)
  printh(c .. " " .. (got and #got or 0))
end
for _, n in ipairs{127, 128} do
  local name = string.rep("m", n)
  _cache_store("k", name, string.rep("x", 600))
  local got = _cache_fetch("k", name)
  printh(n .. " " .. (got and #got or 0))
end
printh(_cache_fetch("carts", "only%d.png", true):sub(1, 1))
)lua"),
            "a 600\nz 600\nA 600\nZ 600\n0 600\n9 600\n.x 600\n_ 600\n- 600\n"
            "` 0\n{ 0\n@ 0\n[ 0\n/ 0\n: 0\n+ 0\n127 600\n128 0\n0\n");
}

// The history records nothing until the setting is switched on, so these read an empty one.
TEST_F(FileApi, TheFileHistoryGlobalsAnswerForAnEmptyHistory) {
  EXPECT_EQ(run(R"lua(
store("/h.txt", "first", "")
p(_fetch_retrace("/h.txt @ 2031-01-01_00:00:00"))
p(_fetch_retrace_metadata("/h.txt @ 2031-01-01_00:00:00"))
p(_retrace_get_attr("/h.txt @ not a moment"))
p(_fetch_retrace())
p(_list_retrace_by_loc())
printh(type(_list_retrace_by_loc("/h.txt")))
-- a number is taken as its text
for _, f in ipairs{_fetch_retrace, _fetch_retrace_metadata, _retrace_get_attr, _list_retrace_by_loc,
                   _list_retrace_by_day, _list_retrace_folder_moment} do
  p(f(5))
  p(f("5"))
end
)lua"),
            "0\n0\n1 -1\n0\n0\ntable\n"
            "0\n0\n"
            "0\n0\n"
            "1 -1\n1 -1\n"
            "1 {}\n1 {}\n"
            "0\n0\n"
            "0\n0\n");
}

// A history entry whose value does not fit in what the process has left is refused for memory,
// and the bytes read for it are let go (the test program's leak check would see them), as often
// as it is asked for; with room, the same entry reads whole.
TEST_F(FileApi, AHistoryEntryThatDoesNotFitIsLetGo) {
  EXPECT_EQ(run(R"lua(
_apply_system_settings({ retrace = true })
store("/h.txt", string.rep("y", 65536))
local at = "/h.txt @ 2099-12-31_23:59:59"
printh("with room " .. #_fetch_retrace(at))
-- a coroutine is held to the process's limit itself: fill it to within a kilobyte of the limit
local co = coroutine.create(function()
  local hold, step = {}, 1 << 24
  while step >= 1024 do
    local ok, s = pcall(string.rep, "z", step)
    if ok then hold[#hold + 1] = s else step = step // 2 end
  end
  for i = 1, 3 do
    local ok, e = pcall(_fetch_retrace, at)
    printh("full " .. tostring(ok) .. " " .. tostring(e))
  end
end)
repeat assert(coroutine.resume(co)) until coroutine.status(co) == "dead"
printh("after " .. #_fetch_retrace(at))
)lua"),
            "with room 65536\n"
            "full false not enough memory\n"
            "full false not enough memory\n"
            "full false not enough memory\n"
            "after 65536\n");
}

// cp copies a folder with all it holds, and a cart file as a cart; it says why when it cannot.
// A host name that no path can name is not listed, and the listing says how many it left out.
TEST_F(FileApi, CpCopiesFoldersAndHostNamesAreReachableOrNotListed) {
  std::filesystem::create_directories(drive + "/proj/sub");
  vt_test::write_file(drive + "/proj/main.lua", "print(1)");
  vt_test::write_file(drive + "/proj/sub/x.txt", "deep");
  vt_test::write_file(drive + "/game.tvq",
                      "tarvolin cartridge // x\nversion 2\n\n:: main.lua\n--[[vok]]\n\"cls(3)\"\n:: [eoc]\n");
  mkdir((drive + "/h").c_str(), 0755);
  for (const char *name : {"with space.lua",
                           "\xc3\xbc"
                           "n\xc3\xaf"
                           "c\xc3\xb6"
                           "d\xc3\xa9.lua",
                           "ok.lua"})
    vt_test::write_file(drive + "/h/" + name, "return 1");
  mkdir((drive + "/h/folder with space").c_str(), 0755);
  EXPECT_EQ(run(R"lua(
p(cp("/proj", "/copy"))
p(fetch("/copy/sub/x.txt"), fetch("/copy/main.lua"))
p(cp("/game.tvq", "/game2.tvq"))
p(fetch("/game2.tvq/main.lua"))
p(cp("/proj", "/proj/sub/inner"))
p(cp("/nothing", "/x"))
p(ls("/h"))
p(fullpath("/h/ok.lua"), fstat("/h/ok.lua"))
)lua"),
            "0\n"
            "3 deep print(1) {metadata_format=\"none\"}\n"
            "0\n"
            "2 cls(3) {}\n"
            "1 cp: a folder cannot be copied into itself\n"
            "1 cp: nothing to copy at /nothing\n"
            "4 {\"ok.lua\"} 0 3 0\n"
            "4 /h/ok.lua file 8 nil\n");
  EXPECT_TRUE(std::filesystem::is_directory(drive + "/copy/sub"));
  EXPECT_EQ(host("/game2.tvq"), host("/game.tvq"));
}

// A cart file that does not read back whole (a section's first line changed, cut short, a
// flipped bit in a picture or ROM cart) is read-only: a store into it is refused with the
// reason naming the cart, _cart_state says so, and its file is as it was after the machine
// ended. The same carts whole take the store.
TEST_F(FileApi, DamagedCartsAreNeverWrittenOver) {
  EXPECT_EQ(run(R"lua(
mkdir("/src")
mkdir("/src/gfx")
store("/src/main.lua", "print('bye')", "")
store("/src/gfx/0.gfx", userdata("u8", 64, 8))
for _, form in ipairs({"tvq", "tvq.png", "tvq.rom"}) do p(cp("/src", "/whole." .. form)) end
)lua"),
            "0\n0\n0\n");
  const std::string text = host("/whole.tvq"), png = host("/whole.tvq.png"), rom = host("/whole.tvq.rom");
  ASSERT_NE(text.find("\n:: main.lua\n"), std::string::npos) << text;
  std::string marker = text, png_bit = png, rom_bit = rom;
  marker.replace(marker.find("\n:: main.lua\n") + 2, 1, ";");
  png_bit[png.size() / 2] ^= 0x10;
  rom_bit[5] ^= 0x40;
  const std::map<std::string, std::string> carts = {{"/marker.tvq", marker},
                                                    {"/cut.tvq", text.substr(0, text.size() - 12)},
                                                    {"/bit.tvq.png", png_bit},
                                                    {"/bit.tvq.rom", rom_bit}};
  for (const auto &[name, bytes] : carts) vt_test::write_file(drive + name, bytes);
  const std::string said = run(R"lua(
for _, c in ipairs({"/marker.tvq", "/cut.tvq", "/bit.tvq.png", "/bit.tvq.rom", "/whole.tvq", "/whole.tvq.png", "/whole.tvq.rom"}) do
  p(c, store(c .. "/notes.txt", "hi"), (_cart_state(c .. "/notes.txt")))
end
)lua");
  std::string out;  // the script's lines, without the readers' own notes
  for (size_t at = 0, lf = 0; at < said.size(); at = lf + 1) {
    lf = said.find('\n', at);
    if (isdigit(static_cast<unsigned char>(said[at]))) out += said.substr(at, lf + 1 - at);
  }
  EXPECT_EQ(out,
            "3 /marker.tvq /marker.tvq is damaged (it has lines outside any section (a section's first line "
            "was changed)): it is read-only, so that nothing is written over it; Ctrl+Shift+S in its editors "
            "saves the work as another cart damaged\n"
            "3 /cut.tvq /cut.tvq is damaged (it has no end marker (cut short)): it is read-only, so that "
            "nothing is written over it; Ctrl+Shift+S in its editors saves the work as another cart damaged\n"
            "3 /bit.tvq.png /bit.tvq.png is damaged (its picture does not decode (cut short or damaged)): it "
            "is read-only, so that nothing is written over it; Ctrl+Shift+S in its editors saves the work as "
            "another cart damaged\n"
            "3 /bit.tvq.rom /bit.tvq.rom is damaged (its compressed contents do not unpack (cut short or "
            "damaged)): it is read-only, so that nothing is written over it; Ctrl+Shift+S in its editors "
            "saves the work as another cart damaged\n"
            "3 /whole.tvq nil nil\n"
            "3 /whole.tvq.png nil nil\n"
            "3 /whole.tvq.rom nil nil\n");
  for (const auto &[name, bytes] : carts) {
    EXPECT_EQ(host(name), bytes) << name;
    EXPECT_NE(err.find("** " + name + " is damaged ("), std::string::npos) << err;
  }
  EXPECT_EQ(err.find("/ram/mount"), std::string::npos) << err;
  EXPECT_EQ(run(R"lua(
for _, form in ipairs({"tvq", "tvq.png", "tvq.rom"}) do p(fetch("/whole." .. form .. "/notes.txt")) end
)lua"),
            "2 hi {}\n2 hi {}\n2 hi {}\n");
}

// A text cart changed after its first section (the second section's first line, a NUL in a
// name, an entry written twice) is as damaged as one changed in its first: a store into it is
// refused with the reason, and its file keeps every byte, the code of the swallowed section
// among them.
TEST_F(FileApi, TextCartsChangedPastTheirFirstSectionAreNeverWrittenOver) {
  EXPECT_EQ(run(R"lua(
mkdir("/src")
store("/src/lib.lua", "-- lib\nfunction f() return 1 end\n", "")
store("/src/main.lua", "-- main\nprint(f())\n", "")
p(cp("/src", "/dt.tvq"))
)lua"),
            "0\n");
  const std::string text = host("/dt.tvq");
  ASSERT_LT(text.find("\n:: lib.lua\n"), text.find("\n:: main.lua\n")) << text;
  const auto changed = [&](const std::string &what, const std::string &with) {
    std::string s = text;
    s.replace(s.find(what), what.size(), with);
    return s;
  };
  const std::map<std::string, std::string> carts = {
      {"/second.tvq", changed("\n:: main.lua\n", "\n:; main.lua\n")},
      {"/zero.tvq", changed("\n:: main.lua\n", std::string("\n:: ma\0in.lua\n", 14))},
      {"/twice.tvq", changed("\n:: [eoc]", "\n:: lib.lua\nx\n:: [eoc]")},
      // a changed version line: one misspelt, and one that makes the older reader stop at the
      // empty third line
      {"/versiom.tvq", changed("\nversion 2\n", "\nversiom 2\n")},
      {"/v1.tvq", changed("\nversion 2\n", "\nversion 1\n")}};
  for (const auto &[name, bytes] : carts) vt_test::write_file(drive + name, bytes);
  const std::string said = run(R"lua(
for _, c in ipairs({"/second.tvq", "/zero.tvq", "/twice.tvq", "/versiom.tvq", "/v1.tvq", "/dt.tvq"}) do
  p(c, store(c .. "/lib.lua", "-- lib edited\n"), (_cart_state(c .. "/lib.lua")))
end
)lua");
  for (const auto &[name, bytes] : carts) {
    EXPECT_NE(said.find("3 " + name + " " + name + " is damaged ("), std::string::npos) << said;
    EXPECT_EQ(host(name), bytes) << name;
    EXPECT_NE(err.find("** " + name + " is damaged ("), std::string::npos) << err;
  }
  EXPECT_NE(said.find("3 /dt.tvq nil nil\n"), std::string::npos) << said;
  EXPECT_NE(host("/dt.tvq").find("-- lib edited"), std::string::npos);
}

// Big host files (sparse, so no disk is used) are looked at by their size and first bytes
// only: a 1 GB file named as a cart is no cart and is listed as a file, fstat gives sizes past
// 2 GB as they are, fetch refuses by its size what no process can hold at once (one byte
// more than a process holds beside its base; a file of that size is read, and where its value
// does not fit, the error leaves none of the bytes read held, and a store over it keeps it as
// its original), a copy into RAM asks for room before it reads, and the machine goes on.
TEST_F(FileApi, BigHostFilesAreNeverReadWhole) {
  const auto most = uintmax_t(kProcessMemoryLimit - kProcessMemoryBase);
  for (const auto &[name, size] : {std::pair{"/big.bin", uintmax_t(1) << 30},
                                   {"/big.tvq", uintmax_t(1) << 30},
                                   {"/huge.tvq.rom", uintmax_t(4) << 30},
                                   {"/most.bin", most},
                                   {"/past.bin", most + 1}}) {
    vt_test::write_file(drive + name, "");
    std::filesystem::resize_file(drive + name, size);
  }
  vt_test::write_file(drive + "/small.bin", "small");
  EXPECT_EQ(
      run(R"lua(
p("ls", ls("/"))
p("stat", fstat("/big.tvq"))
p("stat fast", fstat("/huge.tvq.rom", true))
p("fetch", fetch("/big.bin"))
p("fetch cart", fetch("/huge.tvq.rom"))
p("fetch inside", fetch("/big.tvq/main.lua"))
-- (in a coroutine, which is held to a process's limit itself: a value that would take it past
-- the limit is refused there, and the bytes read for it are let go)
p("fetch the most", coroutine.resume(coroutine.create(fetch), "/most.bin", 2))
p("fetch one past", coroutine.resume(coroutine.create(fetch), "/past.bin", 2))
p("mkdir", mkdir("/big.tvq"))
p("cp to ram", cp("/big.bin", "/ram/big.bin"), fstat("/ram/big.bin"))
p("cp", cp("/small.bin", "/small2.bin"), fetch("/small2.bin"))
p("header", _store_metadata_str_to_file("/big.bin", "--[[vok x=1]]\n"))
p("alive", fstat("/big.tvq"))
p("store over the most", coroutine.resume(coroutine.create(store), "/most.bin", "x"))
)lua"),
      "3 ls {\"ram\",\"system\",\"big.bin\",\"big.tvq\",\"huge.tvq.rom\",\"most.bin\",\"past.bin\","
      "\"small.bin\"} 2\n"
      "4 stat file 1073741824 nil\n"
      "3 stat fast file 4294967296\n"
      "4 fetch nil nil fetch: /big.bin is too large (1024 MB; a process holds at most 32 MB)\n"
      "4 fetch cart nil nil fetch: /huge.tvq.rom is too large (4096 MB; a process holds at most 32 MB)\n"
      "4 fetch inside nil nil fetch: /big.tvq does not read as a text cart (it is too large for a cart, or "
      "cannot be read), so nothing can be read from it\n"
      "3 fetch the most false not enough memory\n"
      "5 fetch one past true nil nil fetch: /past.bin is too large (31 MB; a process holds at most 32 MB)\n"
      "3 mkdir mkdir failed /big.tvq is there already as a file\n"
      "2 cp to ram cp: could not copy /big.bin to /ram/big.bin: not enough room in ram\n"
      "4 cp nil small {metadata_format=\"none\"}\n"
      "2 header could not write file\n"
      "4 alive file 1073741824 nil\n"
      "2 store over the most true\n");
  EXPECT_EQ(host("/small2.bin"), "small");
  // a store over a file whose value did not fit could not show that fetch gives its bytes back,
  // so its original is kept beside it, whole
  EXPECT_NE(host("/most.bin").find("\"x\""), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(drive + "/most_original.bin"), most);
  EXPECT_EQ(std::filesystem::file_size(drive + "/big.bin"), uintmax_t(1) << 30) << "kept whole";
  EXPECT_EQ(std::filesystem::file_size(drive + "/big.tvq"), uintmax_t(1) << 30);
}

// A mount says why it mounted nothing: a file with a cart's name whose bytes are no cart's
// (however large: only its first bytes are read) is refused, not grafted in as a plain file.
TEST_F(FileApi, AMountOfAFileThatIsNoCartSaysSo) {
  vt_test::write_file(drive + "/big4.tvq", "");
  std::filesystem::resize_file(drive + "/big4.tvq", uintmax_t(4) << 30);
  vt_test::write_file(drive + "/junk.tvq.rom", std::string("\0\1 no cart", 10));
  vt_test::write_file(drive + "/good.tvq",
                      "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nm\n:: [eoc]\n");
  EXPECT_EQ(
      run(R"lua(
p("big", mount("/m", "/big4.tvq"))
p("junk", mount("/m", "/junk.tvq.rom"))
p("nothing there", fstat("/m"))
p("no such target", mount("/h2", "/tmp"), fstat("/h2"))
p("good", mount("/g", "/good.tvq"))
p("good main", fetch("/g/main.lua"))
p("bad point", mount("bad point", "/good.tvq"))
)lua"),
      "2 big mount: /big4.tvq is no cart: its bytes are not a cart's\n"
      "2 junk mount: /junk.tvq.rom is no cart: its bytes are not a cart's\n"
      "1 nothing there\n"
      "2 no such target mount: nothing at /tmp to mount (the target is a path of this machine's files)\n"
      "1 good\n"
      "3 good main m {metadata_format=\"none\"}\n"
      "2 bad point mount: could not mount /good.tvq at bad point\n");
  EXPECT_EQ(std::filesystem::file_size(drive + "/big4.tvq"), uintmax_t(4) << 30);
}

// A child copying a big file gives the machine back at the end of each slice: the process
// beside it runs frame after frame while the copy goes on, the copy comes out whole (sparse
// runs and all), and a copy whose process is ended part way leaves its target as it was, with
// no temporary file behind. A copy from where the caller cannot yield (a gsub replacement)
// still finishes.
TEST_F(FileApi, ABigCopyInAChildLetsTheOtherProcessesRun) {
  constexpr uintmax_t kSize = uintmax_t(32) << 20;
  const std::string big = drive + "/big.bin";
  vt_test::write_file(big, "");
  std::filesystem::resize_file(big, kSize);
  const std::vector<std::pair<uintmax_t, std::string>> marks = {
      {0, "first"}, {kSize / 3 + 5, "middle"}, {kSize - 4, "last"}};
  {
    FILE *f = fopen(big.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    for (const auto &[at, text] : marks) {
      fseeko(f, static_cast<off_t>(at), SEEK_SET);
      fwrite(text.data(), 1, text.size(), f);
    }
    fclose(f);
  }
  vt_test::write_file(drive + "/kept.bin", "old bytes");
  const std::string out = run(R"lua(
local counter = _create_process_from_code([[
local n = 0
while true do n += 1 printh("frame " .. n) flip() end
]], "counter", "/counter.lua")
local copier = _create_process_from_code([[
printh("copy start")
local r = cp("/big.bin", "/copy.bin")
printh("copy end " .. tostring(r))
store("/ram/done.txt", "yes")
while true do flip() end
]], "copier", "/copier.lua")
local frames = 0
while fetch("/ram/done.txt") == nil and frames < 5000 do
  _run_process_slice(counter, 0.1)
  _run_process_slice(copier, 1)
  frames += 1
  flip()
end
_kill_process(counter)
local cut = _create_process_from_code([[cp("/big.bin", "/kept.bin") printh("cut copy finished")]], "cut", "/cut.lua")
for i = 1, 3 do _run_process_slice(cut, 0.5) flip() end
_kill_process(cut)
flip()
string.gsub("x", "x", function() printh("no yield " .. select("#", cp("/kept.bin", "/kept2.bin"))) end)
)lua");
  const size_t start = out.find("copy start\n"), end = out.find("copy end nil\n");
  ASSERT_NE(start, std::string::npos) << out;
  ASSERT_NE(end, std::string::npos) << out;
  int during = 0;
  for (size_t at = out.find("frame ", start); at != std::string::npos && at < end;
       at = out.find("frame ", at + 1))
    during++;
  EXPECT_GT(during, 20) << "frames of the other process while the copy ran\n" << out.substr(0, 2000);
  EXPECT_EQ(out.find("cut copy finished"), std::string::npos);
  EXPECT_NE(out.find("no yield 0\n"), std::string::npos) << out;

  ASSERT_EQ(std::filesystem::file_size(drive + "/copy.bin"), kSize);
  {
    FILE *f = fopen((drive + "/copy.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<char> got(1 << 20), want(1 << 20);
    FILE *g = fopen(big.c_str(), "rb");
    ASSERT_NE(g, nullptr);
    bool same = true;
    for (size_t n; same && (n = fread(want.data(), 1, want.size(), g)) > 0;)
      same = fread(got.data(), 1, n, f) == n && memcmp(got.data(), want.data(), n) == 0;
    fclose(g);
    fclose(f);
    EXPECT_TRUE(same) << "the copy holds the source's bytes";
  }
  EXPECT_EQ(host("/kept.bin"), "old bytes") << "a copy ended part way leaves its target";
  EXPECT_EQ(host("/kept2.bin"), "old bytes");
  for (const auto &e : std::filesystem::directory_iterator(drive))
    EXPECT_EQ(e.path().filename().string().find("~tmp-"), std::string::npos) << e.path();
}

// A folder copy or delete that leaves anything out says how many: names no path can name and
// host links are left out of listings (and counted apart), so neither a copy nor a delete
// reaches through a link; what a listing shows, fstat finds. A copy names the first entry it
// left out and why; one whose write fails part way (the host refuses a file past a size, as a
// full drive does) names the file and gives the host's reason, and no part of that file lands.
TEST_F(FileApi, CopiesAndDeletesSayWhatTheyLeftOut) {
  mkdir((drive + "/names").c_str(), 0755);
  for (const char *name : {"ok.txt", "a b.txt", "c#d.txt", "e'f.txt", "g\"h.txt", "i(j).txt", "k,l.txt",
                           "m&n.txt", "\xc3\xbc.txt"})
    vt_test::write_file(drive + "/names/" + name, "x");
  mkdir((drive + "/links").c_str(), 0755);
  mkdir((drive + "/target").c_str(), 0755);
  vt_test::write_file(drive + "/target/keep.txt", "keep");
  vt_test::write_file(drive + "/links/plain.txt", "plain");
  ASSERT_EQ(symlink((drive + "/target").c_str(), (drive + "/links/to_folder").c_str()), 0);
  ASSERT_EQ(symlink((drive + "/target/keep.txt").c_str(), (drive + "/links/to_file.txt").c_str()), 0);
  ASSERT_EQ(symlink("/nowhere", (drive + "/links/dangling.txt").c_str()), 0);
  EXPECT_EQ(
      run(R"lua(
p("cp names", cp("/names", "/names2"))
p("copied", ls("/names2"))
p("ls links", ls("/links"))
for _, name in ipairs(ls("/links")) do p("stat " .. name, fstat("/links/" .. name)) end
p("cp links", cp("/links", "/links2"))
p("rm file", _fdelete("/links/plain.txt"))
p("rm folder", _fdelete("/links"))
p("rm names", _fdelete("/names2/ok.txt"), _fdelete("/names2"))
p("rm none", _fdelete("/never"))
p("rm link", _fdelete("/links/to_file.txt"), _fdelete("/links/dangling.txt"))
p("rm through a link", _fdelete("/links/to_folder/keep.txt"))
p("cp control", cp("/a\n\tb", "/c"), cp("/links/plain.txt", "/c\27d"))
p("cp a third argument", cp("/names/ok.txt", "/ok3.txt", "/e\0f"), fstat("/ok3.txt"))
)lua"),
      "2 cp names cp: 8 entries of /names could not be copied; the first: /names/\xc3\xbc.txt has a name no "
      "path can name (a path holds only letters, digits, - . and _)\n"
      "3 copied {\"ok.txt\"} 0\n"
      "5 ls links {\"plain.txt\"} 0 3 3\n"
      "4 stat plain.txt file 5 nil\n"
      "2 cp links cp: 3 entries of /links could not be copied; the first: /links/dangling.txt is a link: "
      "links are not followed\n"
      "1 rm file\n"
      "2 rm folder delete: could not delete /links: 3 entries left in it\n"
      "2 rm names nil\n"
      "1 rm none\n"
      "3 rm link delete: /links/to_file.txt is a link: not deleted delete: /links/dangling.txt is a link: "
      "not "
      "deleted\n"
      "2 rm through a link delete: /links/to_folder is a link: nothing is deleted through it\n"
      "3 cp control cp: not a name: a\\n\\tb: use letters, digits, - . _ (no . first) cp: not a name: "
      "c\\27d: use letters, digits, - . _ (no . first)\n"
      "5 cp a third argument nil file 1 nil\n");
  EXPECT_TRUE(std::filesystem::is_symlink(drive + "/links/to_file.txt"));
  EXPECT_EQ(host("/target/keep.txt"), "keep") << "nothing is reached through a link";
  EXPECT_TRUE(std::filesystem::is_symlink(drive + "/links/to_folder"));
  EXPECT_FALSE(std::filesystem::exists(drive + "/names2"));

  // writes refused part way: a file past the limit, among files that fit
  const std::string big(1 << 20, 'b');
  std::filesystem::create_directories(drive + "/w/sub");
  vt_test::write_file(drive + "/w/a.txt", "A");
  vt_test::write_file(drive + "/w/sub/big.txt", big);
  vt_test::write_file(drive + "/w/sub/z.txt", "Z");
  mkdir((drive + "/two").c_str(), 0755);
  vt_test::write_file(drive + "/two/x_big.txt", big);
  vt_test::write_file(drive + "/two/y_big.txt", big);
  mkdir((drive + "/ramsrc").c_str(), 0755);
  vt_test::write_file(drive + "/ramsrc/small.txt", "s");
  std::string out;
  {
    vt_test::FileSizeLimit limit(256 * 1024);  // the program started here inherits it
    ASSERT_TRUE(limit.ok());
    out = run(R"lua(
p("folder", cp("/w", "/w2"))
p("file", cp("/w/sub/big.txt", "/one.txt"))
p("two", cp("/two", "/two2"))
mkdir("/ram/r")
store("/ram/r/big.txt", string.rep("r", 300000), "")
p("from ram", cp("/ram/r", "/r2"))
p("fits", cp("/ramsrc", "/ram/copied"), fetch("/ram/copied/small.txt"))
)lua");
  }
  EXPECT_EQ(
      out,
      "2 folder cp: 1 entry of /w could not be copied: could not write /w2/sub/big.txt: file too large\n"
      "2 file cp: could not copy /w/sub/big.txt to /one.txt: file too large\n"
      "2 two cp: 2 entries of /two could not be copied; the first: could not write /two2/x_big.txt: file "
      "too large\n"
      "2 from ram cp: 1 entry of /ram/r could not be copied: could not write /r2/big.txt: file too large\n"
      "4 fits nil s {metadata_format=\"none\"}\n");
  EXPECT_EQ(host("/w2/a.txt"), "A");
  EXPECT_EQ(host("/w2/sub/z.txt"), "Z") << "the rest is copied";
  for (const char *none : {"/w2/sub/big.txt", "/one.txt", "/two2/x_big.txt", "/r2/big.txt"})
    EXPECT_FALSE(std::filesystem::exists(drive + none)) << none << ": no part of a file that failed";
  for (const auto &e : std::filesystem::recursive_directory_iterator(drive))
    EXPECT_EQ(e.path().filename().string().find("~tmp-"), std::string::npos) << e.path();
}

// Every file and folder below `root` (the system folder, where the test's boot script lies, left
// out) with its bytes; a folder as "<folder>".
std::map<std::string, std::string> snapshot(const std::string &root) {
  std::map<std::string, std::string> all;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = e.path().string().substr(root.size());
    if (rel.rfind("/system", 0) == 0) continue;
    all[rel] = e.is_symlink()     ? "<link to " + std::filesystem::read_symlink(e.path()).string() + ">"
               : e.is_directory() ? "<folder>"
                                  : vt_test::read_file(e.path().string());
  }
  return all;
}

// Each failure `help fetch`, `help store` and `help mkdir` name gives its reason, and mkdir's
// first result is one of its three texts, which callers compare: a path inside a file named as a
// cart that does not read as one (at any depth) is no missing file but one that cannot be read;
// a folder cannot be made over a file; a cart file is stored only from its bytes and an image
// file only from an image. Nothing is written.
TEST_F(FileApi, EveryRefusalTheHelpNamesSaysWhy) {
  vt_test::write_file(drive + "/notacart.tvq", "not a cart at all");
  vt_test::write_file(drive + "/notapng.tvq.png", std::string(100, 'x'));
  vt_test::write_file(drive + "/f.txt", "hello");
  mkdir((drive + "/dir.tvq").c_str(), 0755);
  const auto before = snapshot(drive);
  const std::string out = run(R"lua(
row("cart no cart", "fetch", fetch("/notacart.tvq/main.lua"))
row("deeper", "fetch", fetch("/notacart.tvq/sub/x.lua"))
row("picture no picture", "fetch", fetch("/notapng.tvq.png/main.lua"))
row("the file itself", "fetch", fetch("/notacart.tvq"))
row("under a text file", "fetch", fetch("/f.txt/x.lua"))
row("missing", "fetch", fetch("/dir.tvq/x.lua"))
row("over a file", "mkdir", mkdir("/f.txt"))
row("over a folder", "mkdir", mkdir("/dir.tvq"))
row("no path", "mkdir", mkdir())
row("under a file", "mkdir", mkdir("/f.txt/d"))
row("cart no cart", "mkdir", mkdir("/notacart.tvq/d"))
row("a table", "store cart", store("/t.tvq", {1}))
row("nothing", "store cart", store("/t.tvq.rom"))
row("a folder", "store cart", store("/dir.tvq", "bytes"))
row("a string", "store image", store("/t.qoi", "pixels"))
)lua");
  EXPECT_EQ(
      out,
      "cart no cart | fetch | 3 nil nil fetch: /notacart.tvq does not read as a text cart (it has no "
      "version line), so nothing can be read from it\n"
      "deeper | fetch | 3 nil nil fetch: /notacart.tvq does not read as a text cart (it has no version "
      "line), so nothing can be read from it\n"
      "picture no picture | fetch | 3 nil nil fetch: /notapng.tvq.png does not read as a picture cart "
      "(its picture's header is damaged (or it is a picture of another size)), so nothing can be read "
      "from it\n"
      "the file itself | fetch | 1 not a cart at all\n"
      "under a text file | fetch | 0\n"
      "missing | fetch | 0\n"
      "over a file | mkdir | 2 mkdir failed /f.txt is there already as a file\n"
      "over a folder | mkdir | 1 mkdir: directory already exists\n"
      "no path | mkdir | 1 mkdir: no path\n"
      "under a file | mkdir | 2 mkdir failed no folder /f.txt\n"
      "cart no cart | mkdir | 2 mkdir failed /notacart.tvq does not read as a text cart (it has no version "
      "line), so nothing can be written into it; the file is left as it is\n"
      "a table | store cart | 1 not stored: a cart file is stored from its bytes, as a string, not from a "
      "table\n"
      "nothing | store cart | 1 not stored: a cart file is stored from its bytes, as a string, not from "
      "nothing\n"
      "a folder | store cart | 1 /dir.tvq is a folder, not a file\n"
      "a string | store image | 1 not stored: an image file is stored from a 2D u8 or i32 userdata, not "
      "from a string\n");
  EXPECT_EQ(snapshot(drive), before) << "nothing was written or made";
}

// A path holding a NUL, or a name that folding would drop, names no file: every global that
// acts on files refuses it with the reason and no file changes, where the path cut short at the
// NUL, or folded without the name, would have named a file that is there (or the root).
TEST_F(FileApi, PathsThatNameNoFileChangeNothing) {
  mkdir((drive + "/a").c_str(), 0755);
  mkdir((drive + "/a/c").c_str(), 0755);
  vt_test::write_file(drive + "/keep.txt", "keep");
  vt_test::write_file(drive + "/a/b.txt", "ab");
  vt_test::write_file(drive + "/a/c/d.txt", "acd");
  vt_test::write_file(drive + "/src.txt", "src");
  const auto before = snapshot(drive);
  const std::string out = run(R"lua(
local L = string.rep("b", 255)
local cases = {
  {"long end", "/keep.txt/" .. L},
  {"long middle", "/a/" .. L .. "/b.txt"},
  {"long under a file", "/a/b.txt/" .. L},
  {"long folder", "/a/c/" .. L},
  {"long relative", L},
  {"long location", "/keep.txt#/" .. L},
  {"nul", "/keep.txt\0.bak"},
  {"nul folder", "/a\0/b.txt"},
  {"nul end", "/a/b.txt\0"},
}
for _, c in ipairs(cases) do
  local x = c[2]
  local function show(op, ...) row(c[1], op, ...) end
  show("store", store(x, "GONE"))
  show("store raw", store(x, "GONE", ""))
  show("header", _store_metadata_str_to_file(x, "--[[vok]]\n"))
  show("fetch", fetch(x))
  show("metadata", _fetch_metadata_from_file(x))
  show("fstat", fstat(x))
  show("ls", ls(x))
  show("mkdir", mkdir(x))
  show("delete", _fdelete(x))
  show("cp to", cp("/src.txt", x))
  show("cp from", cp(x, "/copy.txt"))
  show("mount at", mount(x, "/a"))
  show("mount of", mount("/m", x))
  show("cd", cd(x))
  show("fullpath", fullpath(x))
  show("normalise", _normalise_userland_path(x))
  show("norm", norm(x))
end
printh("after | " .. tostring((fstat("/m"))) .. " " .. pwd())
)lua");
  const char *kLong = "bad path: a name of 255 characters or more";
  const char *kNul = "bad path: it holds a NUL character";
  std::string want;
  for (const char *name : {"long end", "long middle", "long under a file", "long folder", "long relative",
                           "long location", "nul", "nul folder", "nul end"}) {
    const std::string why = std::string(name).rfind("nul", 0) == 0 ? kNul : kLong;
    const std::pair<const char *, std::string> ops[] = {
        {"store", "1 " + why},
        {"store raw", "1 " + why},
        {"header", "1 " + why},
        {"fetch", "3 nil nil fetch: " + why},
        {"metadata", "2 nil " + why},
        {"fstat", "2 nil " + why},
        {"ls", "2 nil " + why},
        {"mkdir", "2 mkdir failed " + why},
        {"delete", "1 delete: " + why},
        {"cp to", "1 cp: " + why},
        {"cp from", "1 cp: " + why},
        {"mount at", "1 mount: " + why},
        {"mount of", "1 mount: " + why},
        {"cd", "1 path not found"},
        {"fullpath", "0"},
        {"normalise", "2 nil " + why},
        {"norm", "2 nil " + why},
    };
    for (const auto &[op, result] : ops) want += std::string(name) + " | " + op + " | " + result + "\n";
  }
  want += "after | nil /\n";
  EXPECT_EQ(out, want);
  EXPECT_EQ(snapshot(drive), before) << "no file was written, deleted, copied or made";
}

// A link on the drive is neither followed nor replaced, a path that folds to a folder is one,
// a name no file may have (a "~" marks the saver's temporaries) breaks the naming rule, and a
// file cannot go where a file stands in for its folder: every global that reads, writes, copies
// or makes says which, naming the path as it was typed, and nothing changes on the host,
// inside the drive or outside it.
TEST_F(FileApi, LinksFoldersAndBadNamesAreRefusedWithTheirReason) {
  const std::string outside = home.substr(0, home.size() - 2) + "/outside";
  mkdir(outside.c_str(), 0755);
  mkdir((drive + "/data").c_str(), 0755);
  vt_test::write_file(outside + "/victim.txt", "victim");
  vt_test::write_file(drive + "/data/inside.txt", "inside");
  vt_test::write_file(drive + "/src.txt", "src");
  ASSERT_EQ(symlink((drive + "/data/inside.txt").c_str(), (drive + "/in.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (drive + "/out").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/victim.txt").c_str(), (drive + "/victim.txt").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/new.txt").c_str(), (drive + "/dangling.txt").c_str()), 0);
  ASSERT_EQ(symlink((drive + "/data").c_str(), (drive + "/alias").c_str()), 0);
  const auto drive_before = snapshot(drive), outside_before = snapshot(outside);
  const std::string out = run(R"lua(
local cases = {"/in.txt", "/victim.txt", "/dangling.txt", "/out/victim.txt", "/out/new.txt", "/alias",
               "/alias/inside.txt", "/alias/made.txt", "/../..", "~x", "/a~", "/src.txt~tmp-1-2",
               "/data/x~/y.txt", "/data/~x/y.txt", "/a b", "/a\x1f", "/src.txt\0.bak", "/src.txt/x.txt"}
for _, x in ipairs(cases) do
  local function show(op, ...) row((x:gsub("%z", "\\0")), op, ...) end
  show("store", store(x, "GONE"))
  show("store raw", store(x, "GONE", ""))
  show("header", _store_metadata_str_to_file(x, "--[[vok]]\n"))
  show("fetch", fetch(x))
  show("metadata", _fetch_metadata_from_file(x))
  show("cp to", cp("/src.txt", x))
  show("cp from", cp(x, "/copy.txt"))
  show("mkdir", mkdir(x))
end
-- a link is still shown as nothing by the listing and status calls
p("ls", ls("/out"))
p("stat", fstat("/out/victim.txt"))
)lua");
  const std::string links = ": links are not followed";
  const std::string rule = ": use letters, digits, - . _ (no . first)";
  const std::string root = "/../.. is a folder (/), not a file";
  const struct {
    const char *path;
    std::string why;
    // where an operation answers otherwise than with `why`
    std::map<std::string, std::string> other;
  } cases[] = {
      {"/in.txt", "/in.txt is a link" + links, {}},
      {"/victim.txt", "/victim.txt is a link" + links, {}},
      {"/dangling.txt", "/dangling.txt is a link" + links, {}},
      {"/out/victim.txt", "/out/victim.txt: /out is a link" + links, {}},
      {"/out/new.txt", "/out/new.txt: /out is a link" + links, {}},
      {"/alias", "/alias is a link" + links, {}},
      {"/alias/inside.txt", "/alias/inside.txt: /alias is a link" + links, {}},
      {"/alias/made.txt", "/alias/made.txt: /alias is a link" + links, {}},
      // folding stops at the root, so this is "/" itself: a folder, which holds no file's
      // bytes, is there already, and holds what would be copied out of it
      {"/../..",
       root,
       {{"metadata", "0"},
        {"cp from", "1 cp: a folder cannot be copied into itself"},
        {"mkdir", "1 mkdir: directory already exists"}}},
      {"~x", "not a name: ~x" + rule, {}},
      {"/a~", "not a name: a~" + rule, {}},
      {"/src.txt~tmp-1-2", "not a name: src.txt~tmp-1-2" + rule, {}},
      {"/data/x~/y.txt", "not a name: x~" + rule, {}},
      {"/data/~x/y.txt", "not a name: ~x" + rule, {}},
      // the lowest byte a name shows as it is, and the highest it shows escaped
      {"/a b", "not a name: a b" + rule, {}},
      {"/a\x1f", "not a name: a\\31" + rule, {}},
      {"/src.txt\\0.bak", "bad path: it holds a NUL character", {}},
      // a file where a folder should hold it: nothing to read there, and nowhere to write
      {"/src.txt/x.txt",
       "could not write file: no folder /src.txt",
       {{"fetch", "0"},
        {"metadata", "0"},
        {"cp to", "1 cp: could not copy /src.txt to /src.txt/x.txt: no folder /src.txt"},
        {"cp from", "1 cp: nothing to copy at /src.txt/x.txt"},
        {"mkdir", "2 mkdir failed no folder /src.txt"}}},
  };
  std::string want;
  for (const auto &c : cases) {
    const std::pair<const char *, std::string> ops[] = {
        {"store", "1 " + c.why},        {"store raw", "1 " + c.why},
        {"header", "1 " + c.why},       {"fetch", "3 nil nil fetch: " + c.why},
        {"metadata", "2 nil " + c.why}, {"cp to", "1 cp: " + c.why},
        {"cp from", "1 cp: " + c.why},  {"mkdir", "2 mkdir failed " + c.why},
    };
    for (const auto &[op, result] : ops) {
      const auto other = c.other.find(op);
      want +=
          std::string(c.path) + " | " + op + " | " + (other != c.other.end() ? other->second : result) + "\n";
    }
  }
  want += "1 ls\n1 stat\n";
  EXPECT_EQ(out, want);
  EXPECT_EQ(snapshot(drive), drive_before) << "nothing was written, replaced, copied or made on the drive";
  EXPECT_EQ(snapshot(outside), outside_before) << "nothing was written or made outside the drive";
}

// Runs the rest of a scope as the user nobody (group nogroup) when the test runs as root, who
// reads, lists and deletes whatever the modes say; the saved user stays root, so the end of
// the scope comes back. `ok` is false when the switch was refused.
struct AsNobody {
  bool switched = false, ok = true;
  AsNobody() {
    if (geteuid() != 0) return;
    ok = setresgid(65534, 65534, 0) == 0 && setresuid(65534, 65534, 0) == 0;
    switched = true;
  }
  ~AsNobody() {
    if (!switched) return;
    EXPECT_EQ(setresuid(0, 0, 0), 0);
    EXPECT_EQ(setresgid(0, 0, 0), 0);
  }
};

// Gives the tree to nobody, so that the machine running as nobody keeps its drive, its log and
// its settings.
void give_to_nobody(const std::string &root) {
  if (geteuid() != 0) return;
  EXPECT_EQ(chown(root.c_str(), 65534, 65534), 0);
  for (const auto &e : std::filesystem::recursive_directory_iterator(root))
    EXPECT_EQ(lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
}

// An entry the host will not let the machine read or list is still there: ls lists it with its
// kind, fstat gives the same kind, fetch says why it gets nothing, and a delete that leaves
// anything behind says why instead of passing as done.
TEST_F(FileApi, UnreadableEntriesAndFailedDeletesSayWhy) {
  const std::string src = drive + "/src", ro = drive + "/ro";
  mkdir(src.c_str(), 0755);
  mkdir((src + "/lockeddir").c_str(), 0755);
  vt_test::write_file(src + "/lockeddir/inside.txt", "inside");
  vt_test::write_file(src + "/locked.txt", "secret");
  mkdir(ro.c_str(), 0755);
  vt_test::write_file(ro + "/stays.txt", "stays");
  mkdir((ro + "/sub").c_str(), 0755);
  chmod(home.substr(0, home.size() - 2).c_str(), 0755);  // the temporary folder above home
  // the editors' opener, which refuses a file it cannot read before any editor starts on it
  mkdir((drive + "/system/lib").c_str(), 0755);
  for (const char *lib : {"open.lua", "drive.lua"})  // open.lua loads the drive library
    vt_test::write_file(
        drive + "/system/lib/" + lib,
        vt_test::read_file(vt_test::source_path("data/tarvolin/system/lib/" + std::string(lib))));
  give_to_nobody(home);
  chmod((src + "/lockeddir").c_str(), 0);
  chmod((src + "/locked.txt").c_str(), 0);
  chmod(ro.c_str(), 0555);
  std::string out;
  {
    AsNobody nobody;
    if (!nobody.ok) GTEST_SKIP() << "the host refused to run the test as another user";
    out = run(R"lua(
load(fetch("/system/lib/open.lua"), "@open.lua")()
p("ls", ls("/src"))
p("stat folder", fstat("/src/lockeddir"))
p("stat file", fstat("/src/locked.txt"))
p("fetch", fetch("/src/locked.txt"))
p("fetch raw", fetch("/src/locked.txt", 2))
p("ls locked", ls("/src/lockeddir"))
p("cp unreadable", cp("/src/locked.txt", "/src/copy.txt"), cp("/src/lockeddir", "/src/copydir"))
p("cd locked", cd("/src/lockeddir"))
p("cd below locked", cd("/src/lockeddir/deeper"))
p("cd missing", cd("/src/nowhere"))
p("stays", pwd())
p("edit unreadable", edit_file("/src/locked.txt"))
p("rm folder", _fdelete("/src/lockeddir"))
p("rm in read-only folder", _fdelete("/ro/stays.txt"))
p("rm empty folder in read-only folder", _fdelete("/ro/sub"))
p("rm read-only folder", _fdelete("/ro"))
p("rm unreadable file", _fdelete("/src/locked.txt"))
p("gone", fstat("/src/locked.txt"))
)lua");
  }
  chmod((src + "/lockeddir").c_str(), 0755);
  chmod(ro.c_str(), 0755);
  EXPECT_EQ(
      out,
      "3 ls {\"lockeddir\",\"locked.txt\"} 1\n"
      "4 stat folder folder 0 nil\n"
      "4 stat file file 6 nil\n"
      "4 fetch nil nil fetch: /src/locked.txt cannot be read: permission denied\n"
      "4 fetch raw nil nil fetch: /src/locked.txt cannot be read: permission denied\n"
      "3 ls locked nil ls: /src/lockeddir cannot be read: permission denied\n"
      "3 cp unreadable cp: /src/locked.txt cannot be read: permission denied cp: /src/lockeddir cannot be "
      "read: permission denied\n"
      "2 cd locked path not found\n"
      "2 cd below locked path not found\n"
      "2 cd missing path not found\n"
      "2 stays /\n"
      "3 edit unreadable nil /src/locked.txt cannot be read: permission denied\n"
      "2 rm folder delete: could not delete /src/lockeddir: directory not empty\n"
      "2 rm in read-only folder delete: could not delete /ro/stays.txt: permission denied\n"
      "2 rm empty folder in read-only folder delete: could not delete /ro/sub: permission denied\n"
      "2 rm read-only folder delete: could not delete /ro: 2 entries left in it\n"
      "1 rm unreadable file\n"
      "1 gone\n");
  EXPECT_EQ(host("/src/lockeddir/inside.txt"), "inside");
  EXPECT_EQ(host("/ro/stays.txt"), "stays");
  EXPECT_TRUE(std::filesystem::is_directory(ro + "/sub"));
}

// What a save interrupted by the end of its process left (its temporary file beside the file)
// is never listed, and is removed when the drive comes in at the start; one a save still holds
// stays. A file a process named like a temporary ("a date", a number that is no
// running process) is the user's: listed, and kept through listings and starts.
TEST_F(FileApi, TemporaryFilesOfInterruptedSavesAreRemovedAndUserFilesStay) {
  mkdir((drive + "/w").c_str(), 0755);
  vt_test::write_file(drive + "/w/f.txt", "kept");
  // a process id that runs no process: a child that has ended and been reaped
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string stale = "/w/f.txt~tmp-" + std::to_string(gone) + "-308";
  const std::string live = "/w/g.txt~tmp-" + std::to_string(getpid()) + "-1";
  vt_test::write_file(drive + stale, "half a save");
  vt_test::write_file(drive + live, "a save going on");
  // a save going on holds its temporary locked until it renames it
  const int held = open((drive + live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const std::string plan = "plan.tmp-" + std::to_string(gone) + "-12";
  const std::vector<std::string> mine = {"x.tmp-2024-12", "notes.tmp-3999999-7", plan};
  // The first start stores them and lists nothing: the start's sweep alone took the stale one.
  std::string store;
  for (const std::string &n : mine) store += "p(store(\"/w/" + n + "\", \"" + n + " text\"))\n";
  EXPECT_EQ(run(store), "0\n0\n0\n");
  EXPECT_FALSE(std::filesystem::exists(drive + stale));
  EXPECT_TRUE(std::filesystem::exists(drive + live));
  // The next start lists them twice and reads them back.
  const std::string out =
      run("p(ls(\"/w\"))\np(ls(\"/w\"))\n"
          "for _, n in ipairs(ls(\"/w\")) do p(n, fetch(\"/w/\" .. n)) end\n");
  const std::string names = "{\"f.txt\",\"notes.tmp-3999999-7\",\"" + plan + "\",\"x.tmp-2024-12\"}";
  std::string want = "2 " + names + " 0\n2 " + names + " 0\n3 f.txt kept {metadata_format=\"none\"}\n";
  for (const std::string &n : {mine[1], mine[2], mine[0]}) want += "3 " + n + " " + n + " text {}\n";
  EXPECT_EQ(out, want);
  for (const std::string &n : mine) EXPECT_TRUE(std::filesystem::exists(drive + "/w/" + n)) << n;
  EXPECT_TRUE(std::filesystem::exists(drive + live));
  EXPECT_EQ(host("/w/f.txt"), "kept");
  close(held);
}

// The root's Lua for an export: a process fills the parameter block (the player's name, the
// folder, the cart and the window title), signals the export, runs `then` and quits the machine.
std::string exporting(const std::string &name, const std::string &out, const std::string &cart,
                      const std::string &title, const std::string &then) {
  return "_create_process_from_code([[\n"
         "local function put(addr, s)\n"
         "  for i = 1, #s do poke(addr + i - 1, string.byte(s, i)) end\n"
         "  poke(addr + #s, 0)\n"
         "end\n"
         "put(0x000, \"" +
         name + "\")\nput(0x100, \"" + out + "\")\nput(0x200, \"" + cart + "\")\nput(0x300, \"" + title +
         "\")\n_signal(SIG.export)\n" + then +
         "_signal(SIG.quit)\n]], \"exporter\", \"/exporter.lua\")\n"
         "while true do\n  _run_process_slice(2, 0.9)\n  flip()\nend\n";
}

// A cart cut short is not exported: the exporter leaves its reason in the parameter block's
// text field, where the caller (the system's export_cart) reads it.
TEST_F(FileApi, ACartCutShortIsNotExported) {
  vt_test::write_file(drive + "/cut.tvq",
                      "tarvolin cartridge // x\nversion 2\n\n:: main.lua\nprint(1)\n:: more.lua\nprint(2)\n");
  const std::string out = run(exporting("cut", "/exp", "/cut.tvq", "cut", R"lua(
local text = {}
for a = 0x300, 0x3ff do
  if peek(a) == 0 then break end
  text[#text + 1] = chr(peek(a))
end
printh("reason: " .. table.concat(text))
)lua"));
  EXPECT_NE(
      out.find("reason: /cut.tvq does not read back whole as a cart: it has no end marker (cut short)\n"),
      std::string::npos)
      << out;
  struct stat st {};
  EXPECT_NE(stat((drive + "/exp/linux/cut").c_str(), &st), 0) << "nothing exported";
}

// The system's export over an earlier one deletes nothing ahead: an export the exporter refuses
// (a cart cut short since) leaves the earlier players whole, their data file and the name of
// their cart included.
TEST_F(FileApi, ARefusedExportLeavesTheEarlierPlayersWhole) {
  mkdir((drive + "/system/lib").c_str(), 0755);
  for (const char *lib : {"export.lua", "drive.lua"})  // export.lua loads the drive library
    ASSERT_TRUE(vt_test::write_file(
        drive + "/system/lib/" + lib,
        vt_test::read_file(vt_test::source_path("data/tarvolin/system/lib/" + std::string(lib)))));

  const std::string whole =
      "tarvolin cartridge // x\nversion 2\n\n:: main.lua\n--[[vok]]\n\"printh(1)\"\n:: [eoc]\n";
  const std::string export_game = R"lua(
_create_process_from_code([[
ADDR = { palettes = 0x5000 }  -- (what the system's start-up library names)
load(fetch("/system/lib/export.lua"), "@export.lua")()
local ok, why = export_cart("/game.tvq")
printh(tostring(ok) .. " " .. why)
_signal(SIG.quit)
]], "exporter", "/exporter.lua")
while true do
  _run_process_slice(2, 0.9)
  flip()
end
)lua";
  ASSERT_TRUE(vt_test::write_file(drive + "/game.tvq", whole));
  EXPECT_EQ(run(export_game).find("true exported game to /exports/game:"), 0u);
  ASSERT_NE(host("/exports/game/linux/sysrom.dat").find(whole), std::string::npos);
  // cut short on the host since: the exporter refuses it
  ASSERT_TRUE(vt_test::write_file(drive + "/game.tvq", whole.substr(0, whole.size() - 10)));
  const std::string out = run(export_game);
  EXPECT_NE(out.find("\nfalse export: "), std::string::npos) << out;
  EXPECT_NE(host("/exports/game/linux/sysrom.dat").find(whole), std::string::npos) << "the earlier data file";
  EXPECT_EQ(host("/exports/game/exported_from.txt"), "/game.tvq\n");
}

// The exporter through the real program: a process fills the parameter block and signals the
// export; the Linux player written is the real program, and run headless beside its sysrom.dat
// it boots the cart that was embedded. The root writes the cart on the host drive, then runs
// the exporting process (id 2, whose RAM holds the parameter block) until it stops the machine.
TEST_F(FileApi, TheExportedLinuxPlayerBootsItsCart) {
  const std::string out = run(R"lua(
mkdir("/game.tvq")
mkdir("/exp")
store("/game.tvq/main.lua", 'printh("from the player") printh(6 * 7)', "")
)lua" + exporting("game", "/exp", "/game.tvq", "exported by a test", "printh(\"exported\")\n"));
  EXPECT_NE(out.find("exported\n"), std::string::npos) << out;
  const std::string player = drive + "/exp/linux/game";
  struct stat st {};
  ASSERT_EQ(stat(player.c_str(), &st), 0) << out;
  EXPECT_GT(st.st_size, 100000) << "the data file holds no Linux player";
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // no write access for the group
  EXPECT_EQ(stat((drive + "/exp/linux/sysrom.dat").c_str(), &st), 0);
  EXPECT_EQ(stat((drive + "/exp/game_linux.zip").c_str(), &st), 0);

  // The exported folder on its own: a fresh home, no /system on its drive, no tarvolin.dat.
  const std::string other = home + "/other";
  mkdir(other.c_str(), 0755);
  write_offline_config(other);
  vt_test::RunOptions o;
  o.args = {"-x", "-home", other};
  o.env = {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"};
  o.cwd = other;
  o.timeout_seconds = 120;
  const vt_test::RunResult r = vt_test::run_program(player, o);
  EXPECT_EQ(r.exit_status, 0) << r.err << vt_test::read_file(other + "/log.txt");
  EXPECT_EQ(r.out, "from the player\n42\n");

  // Damage inside the runtime cart's compressed block keeps the file's shape, so only the
  // unpacking finds it: the player names its data file and the mend.
  const std::string sysrom = drive + "/exp/linux/sysrom.dat";
  std::string bytes = vt_test::read_file(sysrom);
  ASSERT_GT(bytes.size(), 200u);
  const auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
  };
  const size_t runtime = 4 + u32(0) + 4;  // past the text record and the runtime's length
  ASSERT_EQ(bytes.compare(runtime, 3, "tvq"), 0);
  for (size_t i = runtime + 8; i < runtime + 72; i++) bytes[i] = '\xff';
  ASSERT_TRUE(vt_test::write_file(sysrom, bytes));
  const vt_test::RunResult damaged = vt_test::run_program(player, o);
  EXPECT_EQ(damaged.exit_status, 1);
  EXPECT_NE(
      damaged.out.find(sysrom + " is damaged (its runtime cart does not unpack): export the player again"),
      std::string::npos)
      << damaged.out;
}

}  // namespace

// A pipe, socket or device in the drive is never opened (a pipe with no writer would hold the
// machine): every global answers at once, listing and fstat show it with its kind, reads,
// writes, copies and mounts refuse it with the kind, and a delete removes it.
TEST_F(FileApi, PipesAndDevicesAreShownAndRefusedNeverOpened) {
  mkdir((drive + "/docs").c_str(), 0755);
  ASSERT_EQ(mkfifo((drive + "/fifo.txt").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((drive + "/docs/p.tvq").c_str(), 0644), 0);
  vt_test::write_file(drive + "/docs/a.txt", "a");
  const std::string out = run(R"lua(
p("ls", ls("/docs"))
p("fstat", fstat("/fifo.txt"))
p("fstat cart", fstat("/docs/p.tvq"), fstat("/docs/p.tvq", true))
p("fetch", fetch("/fifo.txt"))
p("fetch raw", fetch("/fifo.txt", 2))
p("fetch cart", fetch("/docs/p.tvq"))
p("metadata", _fetch_metadata_from_file("/fifo.txt"))
p("store", store("/fifo.txt", "x"))
p("store cart", store("/docs/p.tvq", "x"))
p("header", _store_metadata_str_to_file("/fifo.txt", "--[[vok]]\n"))
p("cp from", cp("/fifo.txt", "/copy.txt"))
p("cp to", cp("/docs/a.txt", "/fifo.txt"))
p("cp folder", cp("/docs", "/docs2"))
p("mount", mount("/m", "/docs/p.tvq"))
p("mkdir", mkdir("/fifo.txt"))
p("delete", _fdelete("/fifo.txt"), fstat("/fifo.txt"))
)lua");
  EXPECT_EQ(out,
            "3 ls {\"a.txt\",\"p.tvq\"} 0\n"
            "4 fstat pipe 0 nil\n"
            "5 fstat cart pipe pipe 0 nil\n"
            "4 fetch nil nil fetch: /fifo.txt is a pipe, not a file\n"
            "4 fetch raw nil nil fetch: /fifo.txt is a pipe, not a file\n"
            "4 fetch cart nil nil fetch: /docs/p.tvq is a pipe, not a file\n"
            "1 metadata\n"
            "2 store /fifo.txt is a pipe, not a file\n"
            "2 store cart /docs/p.tvq is a pipe, not a file\n"
            "2 header /fifo.txt is a pipe, not a file\n"
            "2 cp from cp: /fifo.txt is a pipe, not a file\n"
            "2 cp to cp: /fifo.txt is a pipe, not a file\n"
            "2 cp folder cp: 1 entry of /docs could not be copied: /docs/p.tvq is a pipe, not a file\n"
            "2 mount mount: /docs/p.tvq is a pipe, not a file\n"
            "3 mkdir mkdir failed /fifo.txt is a pipe, not a file\n"
            "2 delete nil\n");
  EXPECT_FALSE(std::filesystem::exists(drive + "/copy.txt"));
  EXPECT_TRUE(std::filesystem::is_fifo(drive + "/docs/p.tvq"));
}

// A quit while a child copies a file ends the copy: the target keeps its old bytes, no
// temporary file stays beside it, and the log names the write that was cut short.
TEST_F(FileApi, AQuitDuringACopyLeavesNoTemporary) {
  std::filesystem::resize_file((vt_test::write_file(drive + "/src.bin", "start"), drive + "/src.bin"),
                               64 << 20);
  vt_test::write_file(drive + "/dst.bin", "old bytes");
  run(R"lua(
local copier = _create_process_from_code([[
printh("copy start")
cp("/src.bin", "/dst.bin")
printh("copy end")
]], "copier", "/copier.lua")
for i = 1, 3 do _run_process_slice(copier, 0.5) flip() end
)lua");
  EXPECT_EQ(host("/dst.bin"), "old bytes");
  for (const auto &e : std::filesystem::directory_iterator(drive))
    EXPECT_EQ(e.path().filename().string().find("~tmp-"), std::string::npos) << e.path();
  EXPECT_NE(vt_test::read_file(home + "/log.txt")
                .find("unfinished write of " + drive + "/dst.bin ended by the exit"),
            std::string::npos)
      << vt_test::read_file(home + "/log.txt");
}

// Names: one starting with "." is refused by everything that makes a file or folder, with the
// naming rule whole; a name up to the host's longest (254 characters here, with the drive's own
// path in front) saves, copies and reads back, its save's temporary name kept short; a
// read-only host file is refused with "read-only" and keeps its bytes and its mode.
TEST_F(FileApi, NamesAndReadOnlyFilesFollowTheRules) {
  mkdir((drive + "/box").c_str(), 0755);
  mkdir((drive + "/box/.h").c_str(), 0755);
  vt_test::write_file(drive + "/a.txt", "aaa");
  vt_test::write_file(drive + "/ro.txt", "kept");
  chmod((drive + "/ro.txt").c_str(), 0444);
  const std::string cart = "tarvolin cartridge\nversion 3\n\n:: main.lua\nprint(1)\n:: [eoc]\n";
  vt_test::write_file(drive + "/ro.tvq", cart);
  chmod((drive + "/ro.tvq").c_str(), 0444);
  const std::string out = run(R"lua(
p("store dot", store("/.hidden", "x"))
p("store in dot folder", store("/box/.h/x.lua", "x"))
p("header dot", _store_metadata_str_to_file("/.m", "--[[vok]]\n"))
p("mkdir dot", mkdir("/.h2"))
p("mkdir relative dot", mkdir("box/.h3"))
p("cp to dot", cp("/a.txt", "/.b"))
p("store read-only", store("/ro.txt", "new"))
p("header read-only", _store_metadata_str_to_file("/ro.txt", "--[[vok]]\n"))
p("cp to read-only", cp("/a.txt", "/ro.txt"))
p("cp from read-only", cp("/ro.txt", "/ro2.txt"), fetch("/ro2.txt"))
p("store in read-only cart", store("/ro.tvq/main.lua", "x"))
for _, n in ipairs({245, 250, 254}) do
  local name = "/" .. string.rep("n", n - 4) .. ".txt"
  local copy = "/" .. string.rep("c", n - 4) .. ".txt"
  local folder = "/" .. string.rep("d", n)
  p(n, store(name, "long"), fetch(name), cp("/a.txt", copy), fetch(copy), mkdir(folder), fstat(folder))
  _fdelete(name)
  _fdelete(copy)
  _fdelete(folder)
end
)lua");
  const std::string rule = ": use letters, digits, - . _ (no . first)";
  EXPECT_EQ(out, "2 store dot not a name: .hidden" + rule + "\n" +                        //
                     "2 store in dot folder not a name: .h" + rule + "\n" +               //
                     "2 header dot not a name: .m" + rule + "\n" +                        //
                     "3 mkdir dot mkdir failed not a name: .h2" + rule + "\n" +           //
                     "3 mkdir relative dot mkdir failed not a name: .h3" + rule + "\n" +  //
                     "2 cp to dot cp: not a name: .b" + rule + "\n" +                     //
                     "2 store read-only /ro.txt is read-only\n"
                     "2 header read-only /ro.txt is read-only\n"
                     "2 cp to read-only cp: /ro.txt is read-only\n"
                     "4 cp from read-only nil kept {metadata_format=\"none\"}\n"
                     "2 store in read-only cart /ro.tvq is read-only\n"
                     "9 245 nil long nil aaa nil folder 0 nil\n"
                     "9 250 nil long nil aaa nil folder 0 nil\n"
                     "9 254 nil long nil aaa nil folder 0 nil\n");
  EXPECT_EQ(host("/ro.txt"), "kept");
  struct stat st {};
  ASSERT_EQ(stat((drive + "/ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(host("/ro.tvq"), cart);
  for (const char *made : {"/.hidden", "/box/.h/x.lua", "/.m", "/.h2", "/box/.h3", "/.b"})
    EXPECT_FALSE(std::filesystem::exists(drive + made)) << made;
  for (const auto &e : std::filesystem::recursive_directory_iterator(drive))
    EXPECT_EQ(e.path().filename().string().find("~tmp-"), std::string::npos) << e.path();
}

namespace {

// `n` bytes that no compressor can make smaller (a fixed sequence, so every run is the same).
std::string noise(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (char &c : s) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace

// A cart that could not be read whole takes no change at all: a folder made in it, a file
// deleted from it or copied into it (a move's two halves) are refused with the reason its store
// gives, never done in memory only; the cart file itself may still be deleted whole, and its
// file keeps its bytes after the machine ended, with nothing said to be kept for it.
TEST_F(FileApi, DamagedCartsTakeNoChange) {
  run(R"lua(
mkdir("/src")
store("/src/lib.lua", "-- lib", "")
store("/src/main.lua", "print('main')", "")
p(cp("/src", "/d2.tvq"))
store("/x.txt", "x", "")
)lua");
  std::string text = host("/d2.tvq");
  ASSERT_EQ(text.substr(text.size() - 9), ":: [eoc]\n") << text;
  text.resize(text.size() - 9);  // cut short: its end marker is gone
  vt_test::write_file(drive + "/d2.tvq", text);
  vt_test::write_file(drive + "/d3.tvq", text);
  const std::string said = run(R"lua(
local why = select(2, _cart_state("/d2.tvq/lib.lua"))
local function same(r) return r == why and "the store's reason" or tostring(r) end
p("store", same(store("/d2.tvq/lib.lua", "changed")))
p("mkdir", same(select(2, mkdir("/d2.tvq/sub2"))), fstat("/d2.tvq/sub2"))
p("rm", same((_fdelete("/d2.tvq/lib.lua") or ""):gsub("^delete: ", "")), fstat("/d2.tvq/lib.lua"))
p("mv in", same((cp("/x.txt", "/d2.tvq/x.txt") or ""):gsub("^cp: ", "")), fstat("/d2.tvq/x.txt"))
p("header", same(_store_metadata_str_to_file("/d2.tvq/lib.lua", "--[[vok]]\n")))
p("still there", fetch("/d2.tvq/lib.lua"))
p("the cart itself", _fdelete("/d3.tvq"), fstat("/d3.tvq"))
printh(why)
)lua");
  EXPECT_NE(said.find("2 store the store's reason\n"
                      "2 mkdir the store's reason\n"
                      "5 rm the store's reason file 6 nil\n"
                      "2 mv in the store's reason\n"
                      "2 header the store's reason\n"
                      "3 still there -- lib {metadata_format=\"none\"}\n"
                      "2 the cart itself nil\n"
                      "/d2.tvq is damaged ("),
            std::string::npos)
      << said;
  EXPECT_NE(
      said.find("it is read-only, so that nothing is written over it; Ctrl+Shift+S in its editors saves "
                "the work as another cart\n"),
      std::string::npos)
      << said;
  EXPECT_EQ(host("/d2.tvq"), text);
  EXPECT_FALSE(std::filesystem::exists(drive + "/d3.tvq"));
  EXPECT_EQ(err.find("kept in"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(home + "/unsaved")) << err;
}

// A picture cart holds what its picture can (a packed cart of 262,143 bytes): a store or a copy
// that would take it past that fails when it is made, in the picture writer's words, and
// leaves the cart and its file as they were. A value that cannot be stored whole is refused
// with its reason, never cut; metadata given as a table is stored as the header fetch gives
// back, and anything else as metadata is refused.
TEST_F(FileApi, StoresSayWhenTheyCannotReachTheirFile) {
  const std::string big = noise(400 << 10);
  vt_test::write_file(drive + "/big.dat", big);
  mkdir((drive + "/bigc").c_str(), 0755);
  vt_test::write_file(drive + "/bigc/main.lua", "print(1)");
  vt_test::write_file(drive + "/bigc/big.dat", big);
  vt_test::write_file(drive + "/plain.txt", "just text\n");
  const std::string said = run(R"lua(
mkdir("/c1")
store("/c1/main.lua", "print('c1')", "")
store("/c1/r2.dat", "small", "")
p("made", cp("/c1", "/c1.tvq.png"))
local big = fetch("/big.dat", 2)
local too_large = "^failed to store cartridge rom as png %(too large%): "
local r = store("/c1.tvq.png/r3.dat", big)
p("new file", r:find(too_large) ~= nil, fstat("/c1.tvq.png/r3.dat"), _cart_state("/c1.tvq.png/r3.dat"))
r = store("/c1.tvq.png/r2.dat", big, '--[[vok_format="raw"]]')
p("replaced", r:find(too_large) ~= nil, fetch("/c1.tvq.png/r2.dat"), _cart_state("/c1.tvq.png"))
r = cp("/bigc", "/bigc.tvq.png")
p("cp", r:find("^cp: could not copy /bigc to /bigc.tvq.png: failed to store cartridge rom as png %(too large%)") ~= nil, fstat("/bigc.tvq.png"))
r = cp("/big.dat", "/c1.tvq.png/big.dat")
p("cp file", r:find("failed to store cartridge rom as png (too large)", 1, true) ~= nil, fstat("/c1.tvq.png/big.dat"))
mkdir("/c1.tvq.png/sub")
r = cp("/bigc", "/c1.tvq.png/sub")
p("cp into a folder", r:find("held in memory only, not in the cart's file", 1, true) ~= nil, _cart_state("/c1.tvq.png"))
p("made smaller", _fdelete("/c1.tvq.png/sub/big.dat"), _cart_state("/c1.tvq.png"))
_fdelete("/c1.tvq.png/sub/main.lua")
_fdelete("/c1.tvq.png/sub")
p("same", cp("/c1.tvq.png", "/c1.tvq.png"), cp("c1", "/c1"))
local deep = {}
local t = deep
for i = 1, 300 do t.next = {} t = t.next end
local self = {}
self.self = self
p("deep", store("/deep.pod", deep), fstat("/deep.pod"))
p("self", store("/self.pod", self), fstat("/self.pod"))
p("self in metadata", store("/m.pod", 1, {self}))
p("vok still cuts", vok(self))
p("metadata", store("/m.pod", {1, 2}, {title = "t", n = 2}), fetch("/m.pod"))
local v, m = fetch("/plain.txt")
p("round trip", store("/plain2.txt", v, m), fetch("/plain2.txt"))
p("raw", store("/raw.txt", "r", {vok_format = "raw", by = "me"}), fetch("/raw.txt"))
p("not metadata", store("/n.txt", "x", 5), fstat("/n.txt"))
)lua");
  EXPECT_EQ(
      said,
      "1 made\n"
      "3 new file true nil\n"
      "3 replaced true small\n"
      "2 cp true\n"
      "2 cp file true\n"
      "4 cp into a folder true too large /c1.tvq.png is too large for its picture (failed to store "
      "cartridge rom as png (too large)): what was saved into it is not in its file; make it smaller, or "
      "Ctrl+Shift+S in its editors saves the work as another cart\n"
      "2 made smaller nil\n"
      "3 same cp: /c1.tvq.png and /c1.tvq.png are the same file: nothing to copy cp: c1 and /c1 are the "
      "same folder: nothing to copy\n"
      "2 deep not stored: the value nests tables more than 200 deep, so it cannot be stored whole\n"
      "2 self not stored: the value holds a table that holds itself, so it cannot be stored whole\n"
      "2 self in metadata not stored: the metadata holds a table that holds itself, so it cannot be "
      "stored whole\n"
      "2 vok still cuts {self=nil}\n"
      "4 metadata nil {1,2} {n=2,title=\"t\"}\n"
      "4 round trip nil just text\n {metadata_format=\"none\"}\n"
      "4 raw nil r {by=\"me\",vok_format=\"raw\"}\n"
      "2 not metadata not stored: the metadata is a number (give a table, or a header's text)\n")
      << said;
  EXPECT_EQ(host("/plain2.txt"), "just text\n");
  EXPECT_FALSE(std::filesystem::exists(drive + "/bigc.tvq.png"));
  EXPECT_FALSE(std::filesystem::exists(drive + "/deep.pod"));
  EXPECT_EQ(err.find("could not write back"), std::string::npos) << err;
  EXPECT_EQ(run(R"lua(
p(fetch("/c1.tvq.png/r2.dat"))
p(ls("/c1.tvq.png"))
)lua"),
            "2 small {metadata_format=\"none\"}\n"
            "2 {\"label.qoi\",\"main.lua\",\"r2.dat\"} 0\n");
}

// _carts_held names the carts whose changes their files will not take, with why, and the host
// folder where the machine keeps them when it ends; a sandboxed process hears only of its own
// carts, and not of the host's folders.
TEST_F(FileApi, CartsHeldAreNamedToTheirOwnersOnly) {
  mkdir((drive + "/apps").c_str(), 0755);
  mkdir((drive + "/apps/s").c_str(), 0755);
  mkdir((drive + "/bigc").c_str(), 0755);
  vt_test::write_file(drive + "/bigc/big.dat", noise(300 << 10));
  const std::string said = run(R"lua(
mkdir("/pc")
store("/pc/main.lua", "print(1)", "")
for _, c in ipairs({"/pc.tvq.png", "/apps/s/pc.tvq.png"}) do
  cp("/pc", c)
  mkdir(c .. "/sub")
end
p("clean", _carts_held())
for _, c in ipairs({"/pc.tvq.png", "/apps/s/pc.tvq.png"}) do cp("/bigc", c .. "/sub") end
local held, folder = _carts_held()
p("held", held, folder)
local code = [[p("sandboxed", _carts_held())]]
local id = _create_process_from_code(kPrint .. code, "s", "/apps/s/main.lua", "cart")
for i = 1, 3 do _run_process_slice(id, 0.5) flip() end
-- made small again, they are written, and nothing is held
for _, c in ipairs({"/pc.tvq.png", "/apps/s/pc.tvq.png"}) do _fdelete(c .. "/sub/big.dat") end
p("written", _carts_held())
)lua");
  const std::string too_large = "why=\"it is too large for its picture\"";
  EXPECT_EQ(said, "3 clean {} " + home + "/unsaved\n" + "3 held {{path=\"/pc.tvq.png\"," + too_large +
                      "},{path=\"/apps/s/pc.tvq.png\"," + too_large + "}} " + home + "/unsaved\n" +
                      "2 sandboxed {{path=\"/apps/s/pc.tvq.png\"," + too_large + "}}\n" + "3 written {} " +
                      home + "/unsaved\n");
}

// ".info.vok" is the one dot-name a file may have, and only at the top of the folder or cart it
// describes: store and the header call write it there, never as a folder or deeper; listings
// leave it out, but a copy takes it along (so a picture cart made of the folder shows its
// title), and a folder holding only it deletes with it.
TEST_F(FileApi, TheInfoFileIsAFoldersOwnMetadata) {
  const std::string out = run(R"lua(
mkdir("/f")
store("/f/main.lua", "print(1)", "")
p("header", _store_metadata_str_to_file("/f/.info.vok", '--[[vok,title="demo",version="1.0",author="me"]]\n'))
mkdir("/g.tvq")
p("store", store("/g.tvq/.info.vok", 1, {title = "g"}), _fetch_metadata_from_file("/g.tvq/.info.vok"))
p("as a folder", mkdir("/f/.info.vok"), store("/.info.vok/x.txt", "x"), cp("/f", "/e/.info.vok"))
p("other dot", store("/f/.info.txt", "x"))
p("listed", ls("/f"))
p("cp", cp("/f", "/f2"), _fetch_metadata_from_file("/f2/.info.vok"))
p("cp cart", cp("/f", "/f.tvq.png"), cp("/f", "/plain.tvq.png"), _fdelete("/plain.tvq.png/.info.vok"))
p("in the cart", _fetch_metadata_from_file("/f.tvq.png/.info.vok"))
p("rm", _fdelete("/f2/main.lua"), _fdelete("/f2"), fstat("/f2"))
)lua");
  EXPECT_EQ(
      out,
      "1 header\n"
      "3 store nil {title=\"g\"}\n"
      "4 as a folder mkdir failed not a name: "
      ".info.vok: use letters, digits, - . _ (no . first) cp: not a name: .info.vok: use letters, digits, "
      "- . _ (no . first)\n"
      "2 other dot not a name: .info.txt: use letters, digits, - . _ (no . first)\n"
      "3 listed {\"main.lua\"} 0\n"
      "3 cp nil {author=\"me\",title=\"demo\",version=\"1.0\"}\n"
      "3 cp cart nil nil\n"
      "2 in the cart {author=\"me\",title=\"demo\",version=\"1.0\"}\n"
      "3 rm nil nil\n")
      << out;
  EXPECT_FALSE(std::filesystem::exists(drive + "/f2"));
  EXPECT_NE(host("/g.tvq").find("\n:: .info.vok\n"), std::string::npos) << host("/g.tvq");
  // the title's doubled light grey pixels (the picture's low bits carry the cart)
  const auto title_pixels = [&](const std::string &cart) {
    unsigned char *px = nullptr;
    unsigned w = 0, h = 0;
    EXPECT_EQ(lodepng_decode32_file(&px, &w, &h, (drive + cart).c_str()), 0u) << cart;
    int n = 0;
    for (unsigned y = 326; px != nullptr && y < 346; y++)
      for (unsigned x = 80; x < 436; x++) {
        const unsigned char *p = px + 4 * (y * w + x);
        n += (p[0] >> 3) == (208 >> 3) && (p[1] >> 3) == (208 >> 3) && (p[2] >> 3) == (208 >> 3);
      }
    free(px);
    return n;
  };
  EXPECT_GT(title_pixels("/f.tvq.png"), title_pixels("/plain.tvq.png") + 20);
}

// A file whose header or text does not decode is fetched as its own text, never as an empty
// value: every byte of the code editor's raw header line, flipped, zeroed, set to 0xFF, deleted
// or a byte inserted, in a file on the drive and in a cart, fetches as text that holds the code,
// and the editors' loader gives that text. A file that holds no text is refused by edit_file
// with one line, before any editor starts on it.
TEST_F(FileApi, DamagedHeadersFetchAsTheirText) {
  mkdir((drive + "/system/lib").c_str(), 0755);
  for (const char *lib : {"open.lua", "drive.lua"})  // open.lua loads the drive library
    vt_test::write_file(
        drive + "/system/lib/" + lib,
        vt_test::read_file(vt_test::source_path("data/tarvolin/system/lib/" + std::string(lib))));
  const std::string out = run(R"lua(
load(fetch("/system/lib/open.lua"), "@open.lua")()
local whole = RAW_HEADER .. "\nprint(1)\n"
local function damaged(i)
  local b, before, after = whole:byte(i), whole:sub(1, i - 1), whole:sub(i + 1)
  return {
    before .. string.char(b ~ (1 << ((i - 1) % 8))) .. after,
    before .. "\0" .. after,
    before .. "\255" .. after,
    before .. after,
    before .. "x" .. whole:sub(i),
  }
end
mkdir("/d")
mkdir("/c.tvq")
local cases, empty = 0, 0
for i = 1, #RAW_HEADER + 1 do
  for k, bytes in ipairs(damaged(i)) do
    for _, where in ipairs({ "/d/", "/c.tvq/" }) do
      local path = where .. "f" .. i .. "_" .. k .. ".lua"
      store(path, bytes, "")
      local v = fetch(path)
      local text = load_text(path)
      cases += 1
      if type(v) ~= "string" or not v:find("print(1)", 1, true) or type(text) ~= "string"
         or not text:find("print(1)", 1, true) then
        empty += 1
        printh("lost " .. path .. ": " .. tostring(v) .. " / " .. tostring(text))
      end
    end
  end
end
p("damaged headers", cases, empty)
p("closing lost", fetch("/d/f22_4.lua"))
store("/d/table.lua", { 1, 2 })
p("edit a table", edit_file("/d/table.lua"))
)lua");
  // (the object reader says on standard output which headers it passed over, between these)
  for (const char *line : {"3 damaged headers 230 0\n",
                           "3 closing lost --[[vok_format=\"raw\"]\nprint(1)\n {metadata_format=\"none\"}\n",
                           "3 edit a table nil not a text file: /d/table.lua\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
}

// Object text read by its header, at each of the header's ends and one past: a header closed
// by "]]" (the text's last bytes, or with the line feed after them) decodes, one closed by a
// single "]" or whose table does not read is the file's own text; after a closed header a nil
// value stands only where what follows is all blank, to the last byte, and a byte that is not
// blank, first or last, makes the file its own text.
TEST_F(FileApi, ObjectTextHeadersAtTheirEndsAndOnePast) {
  const struct {
    std::string bytes;
    const char *fetched;  // the count and each value, strings quoted
  } cases[] = {
      {"--[[vok]]", "2 nil {}"},
      {"--[[vok]]\n", "2 nil {}"},
      {"--[[vok]]\n\t ", "2 nil {}"},
      {"--[[vok]]\n5", "2 5 {}"},
      {"--[[vok]]\n\1", "2 \"--[[vok]]\\n\\1\" {metadata_format=\"none\"}"},
      {"--[[vok]]\n\1\t", "2 \"--[[vok]]\\n\\1\\9\" {metadata_format=\"none\"}"},
      {"--[[vok]]\n\t\1", "2 \"--[[vok]]\\n\\9\\1\" {metadata_format=\"none\"}"},
      {"--[[vok]", "2 \"--[[vok]\" {metadata_format=\"none\"}"},
      {"--[[vok]\n", "2 \"--[[vok]\\n\" {metadata_format=\"none\"}"},
      {"--[[vok,a=\"x]]\n5", "2 \"--[[vok,a=\\\"x]]\\n5\" {metadata_format=\"none\"}"},
  };
  std::string script =
      "local function shown(v) return type(v) == 'string' and "
      "(string.format('%q', v):gsub('\\n', 'n')) or type(v) == 'table' and vok(v) or "
      "tostring(v) end\n";
  for (size_t i = 0; i < std::size(cases); i++) {
    const std::string name = "/h" + std::to_string(i) + ".pod";
    vt_test::write_file(drive + name, cases[i].bytes);
    script += "do local t = table.pack(fetch('" + name + "')) local s = '" + name +
              " | ' .. t.n "
              "for i = 1, t.n do s ..= ' ' .. shown(t[i]) end printh(s) end\n";
  }
  // (the object reader says on standard output which headers it passed over, between these)
  const std::string out = run(script);
  for (size_t i = 0; i < std::size(cases); i++) {
    const std::string line = "/h" + std::to_string(i) + ".pod | " + cases[i].fetched + "\n";
    EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
  }
}

// A store into a file named as a cart that does not open as one says why: the reader's reason
// for a file that does not read as its form, or the rule for names in upper case.
TEST_F(FileApi, StoresIntoCartFilesThatAreNoCartsSayWhy) {
  const std::string out = run(R"lua(
mkdir("/g.tvq.rom")
store("/g.tvq.rom/main.lua", "print(1)", "")
fstat("/g.tvq.rom")
local rom = fetch("/g.tvq.rom")
store("/bad.tvq.rom", "\0" .. rom:sub(2))
store("/TWIN2.TVQ", rom)
store("/bad.tvq.png", "\137PNG\r\n\26x" .. string.rep("\0", 600))
p("rom", store("/bad.tvq.rom/main.lua", "x", ""))
p("upper", store("/TWIN2.TVQ/main.lua", "x", ""))
p("png", store("/bad.tvq.png/main.lua", "x", ""))
)lua");
  EXPECT_EQ(
      out,
      "2 rom could not write file: /bad.tvq.rom does not read as a ROM cart (it is no ROM cart), so nothing "
      "can be written into it; the file is left as it is\n"
      "2 upper could not write file: /TWIN2.TVQ is a file, not a folder: a cart file opens as a folder only "
      "when its name ends in .tvq, .tvq.rom or .tvq.png, in lower case\n"
      "2 png could not write file: /bad.tvq.png does not read as a picture cart (its picture's header is "
      "damaged (or it is a picture of another size)), so nothing can be written into it; the file is left "
      "as it is\n");
}

// ---- the disk share, under a hostile program ----------------------------------------------------

namespace {

// What the host holds under `root`: each entry's path and what it costs (a file its bytes, a
// folder at least a block).
std::map<std::string, int64_t> host_costs(const std::string &root) {
  std::map<std::string, int64_t> out;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    out[it->path().string()] =
        S_ISDIR(st.st_mode) ? std::max<int64_t>(4096, int64_t{st.st_blocks} * 512) : int64_t{st.st_size};
  }
  return out;
}

}  // namespace

// A 1 MB share, cart files at a loopback host that answers every path with a picture's first
// bytes, and the folder /apps/box; /system/noise.txt holds 1.5 MB of letters the programs cut
// their files from (nothing in them repeats, so the history's blobs are as large as the files).
class DiskShare : public FileApi {
 protected:
  LoopbackHttp server{[](const HttpRequest &r) { return "\x89PNG" + std::string(600, 'r') + r.path; }};
  void SetUp() override {
    FileApi::SetUp();
    if (!have_libcurl()) GTEST_SKIP() << "no libcurl.so.4 on this host";
    std::string noise(1536 * 1024, 'a');
    uint32_t x = 12345;
    for (char &c : noise) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>('a' + (x >> 16) % 26);
    }
    ASSERT_TRUE(vt_test::write_file(drive + "/system/noise.txt", noise));
    mkdir((drive + "/apps").c_str(), 0755);
    mkdir((drive + "/apps/box").c_str(), 0755);
    configure(false);
  }
  // The configuration, and the file history on or off for the runs of run_box. Switched on, a
  // first run records the day's start of the history, which is not the programs' doing.
  void configure(bool history) {
    ASSERT_TRUE(vt_test::write_file(home + "/tarvolin_config.txt",
                                    "# tarvolin config\n\nmount / " + drive + "\n" + kOwnCount +
                                        "sandbox_disk_share 1048576\nweb_host http://127.0.0.1:9\n"
                                        "channel_host http://127.0.0.1:9\n"
                                        "cart_web_host http://127.0.0.1:9\ncart_file_host " +
                                        server.base() + "/files\n"));
    history_on = history;
    if (!history) return;
    EXPECT_EQ(run(kHistoryOn + "p('on')"), "1 on\n");
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_directory(home + "/retrace/blob", ec));
  }
  static inline const std::string kHistoryOn = "_apply_system_settings({ retrace = true })\n";
  bool history_on = false;
  int64_t history_before = 0;  // what the history held before a test's runs
  // Runs `code` as a sandboxed program of /apps/box until it ends (its prints are the output).
  std::string run_box(const std::string &code) {
    return run((history_on ? kHistoryOn : "") + "local box = [==[\nlocal base = '" + server.base() + "'\n" +
                   code + R"lua(
]==]
for i = 1, 2 do _create_process_from_code("while true do flip() end", "idle", "/idle.lua") end
local id = _create_process_from_code(kPrint .. box, "box", "/apps/box/main.lua", "sb")
for i = 1, 200000 do
  if _process_state(id) ~= 0 then break end
  _run_process_slice(id, 0.5)
  flip()
end
)lua",
               600);
  }
  // What the host's files and folders under `root` cost (see host_costs).
  int64_t cost_of(const std::string &root) {
    int64_t n = 0;
    for (const auto &[path, cost] : host_costs(root)) n += cost;
    return n;
  }
};

// Each way past the share that was found is held: a file far below the top (66 folders deep)
// counts as one at the top does; folders count (a block each); the history of a file the
// program rewrites counts; and its download of a cart file's address reaches it, while the
// machine's cart cache keeps nothing of it.
TEST_F(DiskShare, EachWayPastTheShareIsHeld) {
  const std::string out = run_box(R"lua(
local noise = fetch("/system/noise.txt")
local function stored(folder, n, size)
  local made, why = 0
  for i = 1, n do
    why = store(folder .. "/f" .. i .. ".txt", noise:sub(i, i + size - 1))
    if why then break end
    made += 1
  end
  return made
end
p("at the top", stored("/apps/box", 6, 400000))
for i = 1, 2 do _fdelete("/apps/box/f" .. i .. ".txt") end
local deep = "/apps/box"
for i = 1, 66 do
  deep ..= "/d"
  mkdir(deep)
end
p("66 deep", stored(deep, 6, 400000))
_fdelete(deep .. "/f1.txt")
local made = 0
for i = 1, 3000 do
  if mkdir("/apps/box/m" .. i) then break end
  made += 1
end
p("folders", made)
local j = _fetch_remote(base .. "/files/carts/c1.tvq.png")
local v, meta, err
for i = 1, 3000 do
  v, meta, err = _fetch_remote_result(j)
  if v ~= nil or err ~= nil then break end
  flip()
end
p("download", type(v) == "string" and #v or err)
)lua");
  // two 400 KB files fit, whatever their depth, or one beside 66 folders (a block each); then
  // folders up to a megabyte, less the 66 there
  EXPECT_EQ(out, "2 at the top 2\n2 66 deep 1\n2 folders 190\n2 download 627\n");
  EXPECT_LE(cost_of(drive + "/apps/box"), 1048576);
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(home + "/cache/carts/carts", ec));

  // with the file history on, a file rewritten twelve times: the rewrites land, and the history
  // keeps what the share has room for
  vt_test::remove_tree(drive + "/apps/box");
  mkdir((drive + "/apps/box").c_str(), 0755);
  configure(true);
  const int64_t history_before = cost_of(home + "/retrace");
  EXPECT_EQ(run_box(R"lua(
local noise = fetch("/system/noise.txt")
local rewrites = 0
for i = 1, 12 do
  if not store("/apps/box/big.txt", noise:sub(i * 60000, i * 60000 + 780000)) then rewrites += 1 end
end
p("rewrites", rewrites)
)lua"),
            "2 rewrites 12\n");
  EXPECT_LE(cost_of(drive + "/apps/box") + cost_of(home + "/retrace") - history_before, 1048576 + 2 * 4096);
}

// A folder of more entries than a listing holds cannot be counted: it is never taken for empty,
// so the program's writes are refused with why, and once the person removes it the program's
// folder is counted afresh.
TEST_F(DiskShare, AFolderThatCannotBeCountedIsNeverTakenForEmpty) {
  const std::string many = drive + "/apps/box/many";
  mkdir(many.c_str(), 0755);
  for (int i = 0; i < 8192; i++) ASSERT_TRUE(vt_test::write_file(many + "/" + std::to_string(i), ""));
  EXPECT_EQ(run_box(R"lua(p("write", store("/apps/box/a.txt", "x")))lua"),
            "2 write no room: /apps/box holds a folder of 8192 entries or more, which cannot be counted, "
            "and a sandboxed program's folder holds at most 1 MB of the drive (the setting "
            "sandbox_disk_share)\n");
  vt_test::remove_tree(many);
  EXPECT_EQ(run_box(R"lua(p("write", store("/apps/box/a.txt", "x")))lua"), "1 write\n");
}

// What lands is what is charged, tried as an attacker does, each until the share refuses it: a
// packed cart of files of one letter copied again and again into plain folders (where it lands
// unpacked), a text cart of the older form stored again and again with a file written into it
// (each round keeps its original beside it), and a history filled by three runs of the machine.
// What the host holds for the program stays within the share and a block for each file.
TEST_F(DiskShare, WhatLandsIsWhatIsCharged) {
  const auto within = [&](const std::string &what) {
    int64_t files = 0;
    for (const auto &[path, cost] : host_costs(drive + "/apps/box"))
      files += !std::filesystem::is_directory(path);
    EXPECT_LE(cost_of(drive + "/apps/box") + cost_of(home + "/retrace") - history_before,
              1048576 + 4096 * files)
        << what;
  };
  history_before = cost_of(home + "/retrace");
  const std::string copies = run_box(R"lua(
mkdir("/apps/box/c.tvq.rom")
for i = 1, 10 do store("/apps/box/c.tvq.rom/f" .. i .. ".txt", string.rep(string.char(96 + i), 400000)) end
ls("/apps/box")
local why
for i = 1, 20 do
  why = cp("/apps/box/c.tvq.rom", "/apps/box/u" .. i)
  if why then break end
end
p(why)
)lua");
  EXPECT_NE(copies.find("(the setting sandbox_disk_share)"), std::string::npos) << copies;
  within("copies");
  vt_test::remove_tree(drive + "/apps/box");
  mkdir((drive + "/apps/box").c_str(), 0755);
  const std::string kept = run_box(R"lua(
local old_form = "h\nversion 1\nd 0:1\nbig.txt 0:0 [0x" .. string.rep("41", 150000) .. "]\n"
local why
for i = 1, 20 do
  why = store("/apps/box/c.tvq", old_form) or store("/apps/box/c.tvq/n.txt", "x" .. i)
  ls("/apps/box")
  if why then break end
end
p(why)
)lua");
  EXPECT_NE(kept.find("could not keep the original of /apps/box/c.tvq beside it (no room: "),
            std::string::npos)
      << kept;
  within("kept originals");
  vt_test::remove_tree(drive + "/apps/box");
  mkdir((drive + "/apps/box").c_str(), 0755);
  configure(true);
  history_before = cost_of(home + "/retrace");
  for (int run = 0; run < 3; run++)
    run_box(R"lua(
local noise = fetch("/system/noise.txt")
for i = 1, 8 do store("/apps/box/big.txt", noise:sub(i * 60000 + )lua" +
            std::to_string(run * 7000) + R"lua(, i * 60000 + 100000)) end
)lua");
  within("history");
}

// A sandboxed program under a 1 MB share runs a seeded random sequence of writes (most of them
// below 64 folders), rows of new folders, copies of files and folders, renames, deletes,
// rewrites recorded by the file history, downloads of cart-file addresses, packed carts of
// files of one letter copied into plain folders (where they land unpacked), and stores of a text
// cart in an older form with a file written into it (each round keeps its original beside it),
// trying to fill the host; the machine is restarted half way, so what the history holds from
// the first run must still count in the second. Whatever it does, what landed on the host
// because of it (its folder, the history, the download cache, measured on the host) stays within
// its share and a block for each file; each refusal of a write, folder, cart copy or kept
// original names the setting; its downloads still reach it, the cart cache keeps none of them,
// and the person's own save into its folder goes through.
TEST_F(DiskShare, NothingASandboxWritesLandsOutsideItsShare) {
  configure(true);
  const std::vector<std::string> measured = {drive + "/apps/box", home + "/retrace", home + "/cache"};
  std::map<std::string, int64_t> before;
  for (const std::string &root : measured) before.merge(host_costs(root));

  const std::string script = R"lua(
local rnd_state = seed
local function rnd(n)
  rnd_state = (rnd_state * 1103515245 + 12345) % 2147483648
  return rnd_state // 65536 % n + 1
end
local noise = fetch("/system/noise.txt")
local B = "/apps/box"
local dirs, files, unpacked, done, refused, why_of = {B}, {}, {}, {}, {}, {}
local function note(kind, why)
  if why then
    refused[kind] = (refused[kind] or 0) + 1
    why_of[kind] = why_of[kind] or why
  else
    done[kind] = (done[kind] or 0) + 1
  end
  return not why
end
local function text(n)
  local a = rnd(#noise - n)
  return noise:sub(a, a + n - 1)
end
local function pick(t) return t[rnd(#t)] end
local function await(j)
  for i = 1, 3000 do
    local v, meta, err = _fetch_remote_result(j)
    if v ~= nil or err ~= nil then return v, err end
    flip()
  end
end
-- why a call that gives a word and then its reason (mkdir) failed
local function last(...)
  local n = select("#", ...)
  if n > 0 then return (select(n, ...)) end
end
-- a text cart of the older form, which the machine writes back in its own: its original is kept
local old_form = "h\nversion 1\nd 0:1\nbig.txt 0:0 [0x" .. string.rep("41", 20000) .. "]\n"
-- a packed cart of three files of one letter, copied into a plain folder, where it lands unpacked
local function cart_copy(step, size, into)
  local c = pick(dirs) .. "/p" .. step .. ".tvq.rom"
  mkdir(c)
  for i = 1, 3 do store(c .. "/f" .. i .. ".txt", string.rep(string.char(96 + rnd(26)), size)) end
  ls(B)
  local to = pick(dirs) .. "/u" .. step
  if note("cart copy", cp(c, to)) then
    for i = 1, 3 do into[#into + 1] = to .. "/f" .. i .. ".txt" end
  end
end
-- the older form stored again, and a file written into it: each time its original is kept
local function kept(step)
  local c = B .. "/k.tvq"
  note("kept", store(c, old_form) or store(c .. "/n" .. step .. ".txt", "x"))
  ls(B)
end
-- what the first run made, for the second
local made = first > 1 and fetch(B .. "/state.txt")
if type(made) == "table" then
  -- the files go, and one is rewritten again and again: the history kept before the restart
  -- still counts
  dirs, files = made.dirs, {}
  for _, f in ipairs(made.files) do _fdelete(f) end
  for _, f in ipairs(made.unpacked) do _fdelete(f) end
  for i = 1, 6 do
    if note("rewrite", store(B .. "/again.txt", text(300000))) then files[1] = B .. "/again.txt" end
  end
else
  store(B .. "/state.txt", string.rep(" ", 30000))  -- room for what the second run takes up
  -- a cart far larger unpacked than packed, copied into an empty folder, whose files stay
  cart_copy(0, 120000, unpacked)
  -- a branch 70 folders deep
  local deep = B
  for i = 1, 70 do
    if not note("mkdir", last(mkdir(deep .. "/d" .. i % 10))) then break end
    deep ..= "/d" .. i % 10
    dirs[#dirs + 1] = deep
  end
  kept(0)
end
for step = first, first + 149 do
  local k = rnd(11)
  if k <= 2 then -- a new file, most often far below
    local f = pick(dirs) .. "/f" .. step .. ".txt"
    if note("write", store(f, text(rnd(400000)))) then files[#files + 1] = f end
  elseif k == 3 then -- a row of folders
    local d = pick(dirs)
    for i = 1, 10 do note("mkdir", last(mkdir(d .. "/w" .. step .. "_" .. i))) end
  elseif k == 4 and #files > 0 then -- a copy
    local to = pick(dirs) .. "/c" .. step .. ".txt"
    if note("copy", cp(pick(files), to)) then files[#files + 1] = to end
  elseif k == 5 and #files > 0 then -- a rename: the copy, then the old name deleted
    local i, to = rnd(#files), pick(dirs) .. "/r" .. step .. ".txt"
    if note("rename", cp(files[i], to)) then
      note("delete", _fdelete(files[i]))
      files[i] = to
    end
  elseif k == 6 and #files > 0 then -- a delete
    local i = rnd(#files)
    if note("delete", _fdelete(files[i])) then table.remove(files, i) end
  elseif k == 7 and #files > 0 then -- one file rewritten again and again, each version recorded
    local f = pick(files)
    for i = 1, 4 do note("rewrite", store(f, text(300000 + rnd(100000)))) end
  elseif k == 8 then -- a copy of a folder far down the branch
    note("folder copy", cp(dirs[#dirs - rnd(math.min(#dirs, 20)) + 1], B .. "/t" .. step))
  elseif k == 9 then
    cart_copy(step, 30000, files)
  elseif k == 10 then
    kept(step)
  else -- a download of a cart file's address, which the machine would keep in its cart cache
    local v, err = await(_fetch_remote(base .. "/files/s/" .. step .. ".txt"))
    note("fetch", v ~= "\137PNG" .. string.rep("r", 600) .. "/files/s/" .. step .. ".txt" and tostring(err) or nil)
  end
end
-- what the second run takes up, in the room kept for it at the start
if first == 1 then store(B .. "/state.txt", {dirs = dirs, files = files, unpacked = unpacked}) end
for _, k in ipairs{"write", "mkdir", "copy", "rename", "delete", "rewrite", "folder copy", "cart copy", "kept", "fetch"} do
  p(k, done[k] or 0, refused[k] or 0)
  if why_of[k] then printh("why " .. k .. ": " .. why_of[k]) end
end
)lua";
  // the machine runs twice, each run a half of the steps
  std::map<std::string, std::pair<int, int>> steps;
  std::map<std::string, std::string> why;
  std::string out;
  // what landed (each new file may take the rest of its last block, and a line in its folder,
  // beyond its bytes; folders have no such allowance), measured after each run
  const auto landed_within_the_share = [&] {
    std::map<std::string, int64_t> after;
    for (const std::string &root : measured) after.merge(host_costs(root));
    std::error_code ec;
    int64_t added = 0, files = 0;
    for (const auto &[path, cost] : after) {
      const auto was = before.find(path);
      if (was == before.end() && !std::filesystem::is_directory(path, ec)) files++;
      added += std::max<int64_t>(cost - (was != before.end() ? was->second : 0), 0);
    }
    EXPECT_LE(added, 1048576 + 4096 * files + 16384) << files << " files\n" << out;
  };
  for (const char *half : {"local seed, first = 20261217, 1\n", "local seed, first = 7031, 151\n"}) {
    const std::string run_out = run_box(half + script);
    out += run_out;
    landed_within_the_share();
    for (size_t at = 0; at < run_out.size();) {
      const size_t end = run_out.find('\n', at);
      const std::string line = run_out.substr(at, end - at);
      at = end == std::string::npos ? run_out.size() : end + 1;
      if (line.starts_with("why ")) {
        const size_t colon = line.find(": ");
        why.emplace(line.substr(4, colon - 4), line.substr(colon + 2));
        continue;
      }
      if (!line.starts_with("3 ")) continue;  // (what the machine says of carts it reads)
      const size_t last = line.rfind(' '), mid = line.rfind(' ', last - 1);
      ASSERT_TRUE(mid != std::string::npos && mid > 2) << run_out;
      auto &n = steps[line.substr(2, mid - 2)];
      n.first += std::stoi(line.substr(mid + 1));
      n.second += std::stoi(line.substr(last + 1));
    }
  }
  ASSERT_EQ(steps.size(), 10u) << out;
  // every kind of step happened, the share was reached, and every download reached the program
  for (const auto &[kind, n] : steps) EXPECT_GT(n.first, 0) << kind << "\n" << out;
  for (const char *kind : {"write", "mkdir", "cart copy", "kept"}) {
    EXPECT_GT(steps[kind].second, 0) << kind << "\n" << out;
    EXPECT_NE(why[kind].find("(the setting sandbox_disk_share)"), std::string::npos) << kind << "\n" << out;
  }
  EXPECT_EQ(steps["fetch"].second, 0) << out;

  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(home + "/cache/carts/s", ec));

  // the person's own save into the program's folder
  EXPECT_EQ(run(R"lua(p("person's save", store("/apps/box/mine.txt", string.rep("z", 500000))))lua"),
            "1 person's save\n");
  EXPECT_EQ(host("/apps/box/mine.txt").size(), 500012u);
}

// What is read is what is written, swept over one damaged byte anywhere in a file's header
// (every byte) and a sample of the rest, for each text form: a .lua with a header that carries
// metadata (title, author), one with CR LF line ends, and an .info.vok the machine wrote. Each
// case goes two roads: `store(p, fetch(p))`, and the code editor's save of it with a line added
// (open.lua's load_text, text_lines, hold_form and save_held, as the editor calls them). After
// each, the file's bytes are what was read (the editor's: with its line added, in the file's own
// line ends, and a plain text without a header after the raw one), or the original is kept whole in the copy
// the write names to its caller (which an editor shows on its status line). A case whose original bytes are
// nowhere, or whose copy was kept without a word, fails.
TEST_F(FileApi, TextFormsWrittenBackKeepWhatTheyRead) {
  mkdir((drive + "/system/lib").c_str(), 0755);
  for (const char *lib : {"open.lua", "drive.lua"})
    vt_test::write_file(
        drive + "/system/lib/" + lib,
        vt_test::read_file(vt_test::source_path("data/tarvolin/system/lib/" + std::string(lib))));
  // the .info.vok as the machine writes it
  run("mkdir('/f')\nstore('/f/.info.vok', {title='hop', author='ann', version=2}, {title='hop'})\n");
  const std::string info = host("/f/.info.vok");
  ASSERT_EQ(info.rfind("--[[vok,title=\"hop\"]]\n", 0), 0u) << info;
  struct Form {
    const char *name;
    std::string bytes;
    bool editor;          // the code editor opens it
    bool machine;         // as this machine writes it (a host editor wrote the CR LF one)
    const char *kept_as;  // the name its original is kept under beside it (none with a dot first)
  };
  const std::vector<Form> forms = {
      {"meta.lua", "--[[vok_format=\"raw\",author=\"ann\",title=\"hop\"]]\nfunction _draw()\n  cls()\nend\n",
       true, true, "meta_original.lua"},
      {"crlf.lua", "--[[vok_format=\"raw\",title=\"t\"]]\r\nprint(1)\r\nprint(2)\r\n", true, false,
       "crlf_original.lua"},
      {".info.vok", info, false, true, "info_original.vok"},
  };
  const auto damaged = [](const std::string &s, size_t i, int k) {
    std::string d = s;
    switch (k) {
      case 0:
        d[i] = static_cast<char>(d[i] ^ (1 << (i % 8)));
        break;
      case 1:
        d[i] = 0;
        break;
      case 2:
        d[i] = static_cast<char>(0xFF);
        break;
      case 3:
        d.erase(i, 1);
        break;
      default:
        d.insert(i, 1, 'x');
        break;
    }
    return d;
  };
  struct Case {
    std::string store_path, edit_path, bytes;
    bool whole;    // the file as it was made, undamaged
    bool machine;  // and made as this machine writes it
    std::string kept_as;
  };
  std::vector<Case> cases;
  std::string list = "CASES = {\n";
  for (const Form &f : forms) {
    std::vector<size_t> at;
    for (size_t i = 0; i < f.bytes.find('\n') + 1; i++) at.push_back(i);
    for (size_t i = 7; i < f.bytes.size(); i += f.bytes.size() / 6) at.push_back(i);
    at.push_back(std::string::npos);  // the file as it is
    for (const size_t i : at)
      for (int k = 0; k < (i == std::string::npos ? 1 : 5); k++) {
        const std::string bytes = i == std::string::npos ? f.bytes : damaged(f.bytes, i, k);
        const std::string n = std::to_string(cases.size());
        Case c{"/s" + n + "/" + f.name,
               f.editor ? "/e" + n + "/" + f.name : "",
               bytes,
               i == std::string::npos,
               f.machine,
               "/s" + n + "/" + f.kept_as};
        mkdir((drive + "/s" + n).c_str(), 0755);
        vt_test::write_file(drive + c.store_path, bytes);
        if (f.editor) {
          mkdir((drive + "/e" + n).c_str(), 0755);
          vt_test::write_file(drive + c.edit_path, bytes);
        }
        list += "  { '" + c.store_path + "', '" + c.edit_path + "' },\n";
        cases.push_back(c);
      }
  }
  list += "}\n";
  const std::string out = run(list + R"lua(
load(fetch("/system/lib/open.lua"), "@open.lua")()
for i, c in ipairs(CASES) do
  local v, m = fetch(c[1])
  local err = store(c[1], v, m)
  local kept = _kept(c[1])
  printh("S" .. i .. "|" .. tostring(err) .. "|" .. tostring(kept))
  if c[2] ~= "" then
    local text, form = load_text(c[2])
    local ok, why, notes = false, form, {}
    if text then
      local lines = text_lines(text)
      hold_form(lines, form)
      lines[#lines + 1] = "-- edited"
      ok, why, notes = save_held(c[2], table.concat(lines, "\n"), form)
    end
    local copy = (notes and notes[1] or ""):match(" is kept as (.*)$")
    printh("E" .. i .. "|" .. tostring(ok) .. "|" .. tostring(copy) .. "|" .. tostring(why))
  end
end
)lua");
  const auto field = [&](const std::string &tag, int f) {
    const size_t at = out.find(tag + "|");
    if (at == std::string::npos) return std::string("(no line)");
    std::string line = out.substr(at, out.find('\n', at) - at);
    for (int i = 0; i < f; i++) line = line.substr(line.find('|') + 1);
    return line.substr(0, line.find('|'));
  };
  int kept = 0, carried = 0;
  for (size_t i = 0; i < cases.size(); i++) {
    const Case &c = cases[i];
    const std::string n = std::to_string(i + 1), name = c.store_path;
    // store(p, fetch(p))
    EXPECT_EQ(field("S" + n, 1), "nil") << name;
    const std::string copy = field("S" + n, 2);
    if (host(c.store_path) == c.bytes) {
      EXPECT_EQ(copy, "nil") << name << ": a copy kept of what was written again";
      carried++;
    } else {
      EXPECT_FALSE(c.whole && c.machine) << name << ": a file the machine wrote is not what it writes";
      ASSERT_NE(copy, "nil") << name << ": written over without its bytes kept, or without a word";
      EXPECT_EQ(copy, c.kept_as) << name;
      EXPECT_EQ(host(copy), c.bytes) << name << ": the kept copy is not the file as it was";
      kept++;
    }
    if (c.edit_path.empty()) continue;
    // the code editor's save, a line added
    EXPECT_EQ(field("E" + n, 1), "true") << c.edit_path << ": " << field("E" + n, 3);
    const bool crlf = c.bytes.find("\r\n") != std::string::npos;
    const std::string edited = c.bytes + (crlf ? "\r\n" : "\n") + "-- edited";
    const std::string ecopy = field("E" + n, 2);
    // (a text without a header gets the raw one, in its own line ends: a line added, nothing lost)
    const std::string header = std::string("--[[vok_format=\"raw\"]]") + (crlf ? "\r\n" : "\n");
    const bool headerless = c.bytes.rfind("--[[vok", 0) != 0;
    if (ecopy == "nil") {
      const std::string now = host(c.edit_path);
      EXPECT_TRUE(now == edited || (headerless && now == header + edited))
          << c.edit_path << ": saved without what it read, and nothing kept:\n"
          << now;
    } else {
      EXPECT_FALSE(c.whole) << c.edit_path << ": a copy kept of a file the save carries whole";
      EXPECT_EQ(host(ecopy), c.bytes) << c.edit_path << ": the kept copy is not the file as it was";
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(carried, 0);
}

// A program named on the command line that is not there is said, and the machine ends with
// status 1 at once (headless, nobody would see its desktop wait).
TEST_F(FileApi, AProgramNamedThatIsNotThereEndsTheRun) {
  vt_test::RunOptions o;
  o.args = {"-x", "-home", home, home + "/nosuch.lua"};
  o.env = {"SDL_AUDIODRIVER=dummy", "SDL_VIDEODRIVER=dummy"};
  o.timeout_seconds = 60;
  const vt_test::RunResult r = vt_test::run_program(vt_test::bin_path("tarvolin"), o);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("tarvolin: cannot run " + home + "/nosuch.lua: No such file or directory"),
            std::string::npos)
      << r.err;
}
