// The file history under a fake UTC clock: what saves, deletions and folders write into the day
// logs and the content store, and what the queries answer from them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <random>
#include <string>
#include <vector>

#include <lz4.h>

#include "engine/config.h"
#include "workstation/fs/diff.h"
#include "workstation/fs/retrace.h"
#include "workstation/fs/retrace_internal.h"
#include "workstation/fs/services.h"
#include "workstation/fs/tests/pdisk_fixture.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lua.h"

namespace tvfs {
namespace {

int setting = 1;
int64_t utc_now = 0;
std::string history_log;

using Lines = std::vector<std::string>;

class History : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    home = drive.string() + "_home";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    snprintf(cconfig.home, sizeof cconfig.home, "%s", home.c_str());
    static const FsServices s = {.kelm_debug = [](const char *t) { history_log += t; },
                                 .retrace_setting = [] { return setting; },
                                 .utc_seconds = [] { return utc_now; }};
    fs_set_services(&s);
    setting = 1;
    history_log.clear();
    at("2024-05-01 08:00:00");
    retrace_close();
    L = tvlua::luaL_newstate();
  }
  void TearDown() override {
    tvlua::lua_close(L);
    retrace_close();
    // Months built by one test must not answer for the next one's logs.
    for (int y = 2024; y < 2124; y++)
      for (int m = 1; m <= 12; m++) invalidate_bloom_by_month(y, m);
    fs_set_services(nullptr);
    cconfig.home[0] = 0;
    std::filesystem::remove_all(home);
    DriveTest::TearDown();
  }

  static void at(const char *when) {
    struct tm t = {};
    sscanf(when, "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec);
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    utc_now = static_cast<int64_t>(timegm(&t));
  }
  std::string hist(const std::string &rel) const { return home + "/retrace/" + rel; }
  // A day log written by hand; `day` is "YYYY-MM/DD".
  void log_at(const std::string &day, const std::string &text) const {
    std::filesystem::create_directories(hist(day.substr(0, 7)));
    std::ofstream(hist(day + ".log")) << text;
  }
  Lines log_lines(const char *day = "2024-05/01.log") const {
    Lines out;
    std::ifstream in(hist(day));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Lines of the log from the first one of a kind on.
  Lines tail_from(char kind, const char *day = "2024-05/01.log") const {
    Lines all = log_lines(day);
    auto it = std::find_if(all.begin(), all.end(), [&](const std::string &l) { return l[0] == kind; });
    return Lines(it, all.end());
  }
  static std::string fetch(const char *loc) {
    Buffer *b = retrace_fetch(loc);
    if (b == nullptr) return "<null>";
    std::string s(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
    destroy_buffer(b);
    return s;
  }
  // The strings of the table a query pushed, or "<nothing>" when it pushed none.
  template <typename Query>
  Lines list(Query q, const char *arg) {
    const int top = tvlua::lua_gettop(L);
    if (q(L, arg) == 0) {
      EXPECT_EQ(tvlua::lua_gettop(L), top);
      return {"<nothing>"};
    }
    Lines out;
    const auto n = static_cast<int>(tvlua::lua_rawlen(L, -1));
    for (int i = 1; i <= n; i++) {
      tvlua::lua_rawgeti(L, -1, i);
      out.emplace_back(tvlua::lua_tolstring(L, -1, nullptr));
      tvlua::lua_settop(L, -2);
    }
    tvlua::lua_settop(L, top);
    return out;
  }
  static std::string hash_of(const std::string &line) { return line.substr(2, 32); }

  std::string home;
  tvlua::lua_State *L = nullptr;
};

TEST_F(History, NothingIsRecordedWithTheSettingOff) {
  setting = 0;
  write_file("/x.txt", "x");
  retrace_open();
  pmkdir("/d");
  EXPECT_FALSE(std::filesystem::exists(home + "/retrace"));
}

TEST_F(History, TheDaysFirstEventWritesTheBranch) {
  put_host("/x.txt", "x");
  put_host("/a/b/y.txt", "y");
  put_host("/a/.hidden", "h");
  put_host("/tools.bin/z.txt", "z");
  at("2024-05-01 09:15:00");
  write_file("/a/new.txt", "new");
  Lines log = log_lines();
  ASSERT_GE(log.size(), 5u);
  // The branch, in the host's order: folders, and a ":" line for every file (the new one too).
  const auto first_event =
      std::find_if(log.begin(), log.end(), [](const std::string &l) { return l[0] == '@'; });
  Lines files, folders;
  std::string x_hash;
  for (auto it = log.begin(); it != first_event; ++it) {
    if (it->substr(0, 2) == ": ") files.push_back(it->substr(35));
    if (it->substr(0, 2) == "^ ") folders.push_back(*it);
    if (it->size() > 34 && it->substr(34) == " /x.txt") x_hash = hash_of(*it);
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(files, (Lines{"/a/b/y.txt", "/a/new.txt", "/x.txt"}));
  EXPECT_EQ(folders, (Lines{"^ /a/", "^ /a/b/"}));
  EXPECT_EQ(first_event - log.begin(), 5);
  // The event itself: the file is in the day table from the branch, so its save is a delta.
  ASSERT_GE(log.end() - first_event, 3);
  EXPECT_EQ(first_event[0], "@ 2024-05-01_09:15:00");
  EXPECT_EQ(first_event[1].substr(0, 2), "+ ");
  EXPECT_EQ(first_event[1].substr(34), " /a/new.txt");
  EXPECT_EQ(first_event[2].substr(0, 2), "| ");
  // Blobs of every file, private to the user.
  EXPECT_TRUE(std::filesystem::exists(hist("blob/" + x_hash + ".lz4")));
  struct stat st;
  ASSERT_EQ(stat(hist("blob").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(hist("2024-05/01.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(history_log.find("[retrace] generating new log file: " + hist("2024-05/01.log")),
            std::string::npos);
}

TEST_F(History, SavesCheckpointsThenDeltasAgainstTheDaysFirst) {
  retrace_open();  // the day's log, its branch (of an empty drive) and the session mark
  EXPECT_EQ(log_lines(), (Lines{"@ 2024-05-01_08:00:00 __start_session"}));
  at("2024-05-01 10:00:00");
  write_file("/f.txt", "content one");
  Lines t = tail_from('$');
  ASSERT_EQ(t.size(), 1u);
  const std::string first = hash_of(t[0]);
  EXPECT_EQ(t[0], "$ " + first + " /f.txt");
  const auto blobs = [&] {
    return std::distance(std::filesystem::directory_iterator(hist("blob")),
                         std::filesystem::directory_iterator{});
  };
  EXPECT_EQ(blobs(), 1);
  at("2024-05-01 10:05:00");
  write_file("/f.txt", "content one");  // the same again: a small delta, no new blob
  Lines log = log_lines();
  EXPECT_EQ(log[log.size() - 3], "@ 2024-05-01_10:05:00");
  EXPECT_EQ(log[log.size() - 2], "+ " + first + " /f.txt");
  EXPECT_EQ(log.back().substr(0, 2), "| ");
  EXPECT_EQ(blobs(), 1);
  // A change too large for a delta is a new checkpoint.
  std::mt19937 rng(1);
  std::string noise(20000, 0);
  for (auto &c : noise) c = static_cast<char>(rng());
  write_file("/f.txt", noise);
  EXPECT_EQ(log_lines().back().substr(0, 2), "$ ");
  EXPECT_EQ(blobs(), 2);
  // An empty file hashes to zeros; its blob says 0 bytes.
  write_file("/e.txt", "");
  EXPECT_EQ(log_lines().back(), "$ " + std::string(32, '0') + " /e.txt");
  EXPECT_EQ(
      get_host("/../" + drive.filename().string() + "_home/retrace/blob/" + std::string(32, '0') + ".lz4")
          .substr(4, 4),
      std::string(4, '\0'));
}

TEST_F(History, DeltaLinesCarry38BytesEach) {
  Buffer *log = create_buffer_2(0, 0);
  Buffer *d = create_buffer_2(77, 0);
  for (int i = 0; i < 77; i++) bwrite_uint8(i, d);
  write_delta(log, d);
  std::string text(reinterpret_cast<char *>(log->data), static_cast<size_t>(log->length));
  const size_t a = text.find('\n'), b = text.find('\n', a + 1);
  EXPECT_EQ(a, 2u + 76);
  EXPECT_EQ(b - a - 1, 2u + 76);
  EXPECT_EQ(text.substr(b + 1), "| 4c\n");
  destroy_buffer(d);
  destroy_buffer(log);
  // 38 bytes fill one line and no more; no bytes make no line.
  for (const int n : {38, 0}) {
    Buffer *out = create_buffer_2(0, 0), *bytes = create_buffer_2(64, 0);
    for (int i = 0; i < n; i++) bwrite_uint8(0xab, bytes);
    write_delta(out, bytes);
    std::string hex;
    for (int i = 0; i < n; i++) hex += "ab";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out->data), static_cast<size_t>(out->length)),
              n > 0 ? "| " + hex + "\n" : "")
        << n;
    destroy_buffer(bytes);
    destroy_buffer(out);
  }
}

TEST_F(History, FilteredPathsAndSizeLimit) {
  std::filesystem::create_directories(host("/desktop/x.bin"));
  std::filesystem::create_directories(host("/desktop/xbin"));
  retrace_open();
  write_file("/desktop/x.bin/data.txt", "a");
  write_file("/desktop/xbin/data.txt", "b");
  Lines t = tail_from('$');
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].substr(34), " /desktop/xbin/data.txt");
  // Paths with control characters never reach a log line.
  retrace_event(RETRACE_DELETE, "/d#x\n$ 00000000000000000000000000000000 /etc", nullptr);
  EXPECT_EQ(log_lines().back().substr(34), " /desktop/xbin/data.txt");
  // Control bytes are those below 0x20 (and 0x7f): 0x1f is one, a blank is none.
  retrace_event(RETRACE_DELETE, "/unit\x1fsep", nullptr);
  EXPECT_EQ(log_lines().back().substr(34), " /desktop/xbin/data.txt");
  retrace_event(RETRACE_DELETE, "/with blank", nullptr);
  EXPECT_EQ(log_lines().back(), "- /with blank");
  // 16 MiB and more: not recorded; one byte less: recorded.
  for (int n : {kRetraceMaxFile, kRetraceMaxFile - 1}) {
    put_host("/big", std::string(static_cast<size_t>(n), 'b'));
    Buffer *log = create_buffer_2(0, 0);
    store_file_checkpoint(log, host("/big").c_str(), "/big", hist("2024-05/vok").c_str(),
                          hist("blob").c_str(), 1);
    EXPECT_EQ(log->length > 0, n < kRetraceMaxFile) << n;
    destroy_buffer(log);
  }
  // A file of 16 MiB less a byte that does not pack makes a block past 16 MiB: its size is
  // kept to its fourth byte, and the content reads back whole.
  std::mt19937 rng(5);
  std::string noise(static_cast<size_t>(kRetraceMaxFile - 1), 0);
  for (auto &c : noise) c = static_cast<char>(rng());
  put_host("/noise", noise);
  Buffer *log = create_buffer_2(0, 0);
  store_file_checkpoint(log, host("/noise").c_str(), "/noise", hist("2024-05/vok").c_str(),
                        hist("blob").c_str(), 1);
  const std::string line(reinterpret_cast<const char *>(log->data), static_cast<size_t>(log->length));
  destroy_buffer(log);
  ASSERT_EQ(line.substr(0, 2), ": ");
  Buffer *back = retrace_load_content(hash_of(line).c_str(), hist("2024-05/vok").c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_GT(
      get_host("/../" + drive.filename().string() + "_home/retrace/blob/" + hash_of(line) + ".lz4").size(),
      size_t{1} << 24);
  EXPECT_TRUE(back->length == kRetraceMaxFile - 1 && memcmp(back->data, noise.data(), noise.size()) == 0);
  destroy_buffer(back);
}

// The day's log is appended to wherever it opens, as descriptor 0 too (the machine started with
// standard input closed); one that does not open (a folder in its place) is said in the log.
TEST_F(History, AppendsToTheLogWhereverItOpens) {
  retrace_open();
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  retrace_event(RETRACE_DELETE, "/zero", nullptr);
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(log_lines().back(), "- /zero");
  EXPECT_EQ(history_log.find("couldn't open log file"), std::string::npos) << history_log;

  at("2024-05-02 08:00:00");
  std::filesystem::create_directories(hist("2024-05/02.log"));
  retrace_event(RETRACE_DELETE, "/nowhere", nullptr);
  EXPECT_NE(history_log.find("couldn't open log file to append"), std::string::npos) << history_log;
  EXPECT_EQ(history_log.find("short write"), std::string::npos) << history_log;
}

// A version is recorded only once its contents are kept: a blob that cannot be written (its
// folder is a file) leaves no line in the log, and the same save recorded later is whole.
TEST_F(History, AFailedBlobWriteRecordsNoVersion) {
  put_host("/f.txt", "kept or not");
  std::filesystem::create_directories(hist(""));
  std::ofstream(hist("not_a_folder")) << "x";
  for (const int forced : {0, 1}) {
    Buffer *log = create_buffer_2(0, 0);
    store_file_checkpoint(log, host("/f.txt").c_str(), "/f.txt", hist("2024-05/vok").c_str(),
                          hist("not_a_folder").c_str(), forced);
    EXPECT_EQ(log->length, 0) << forced;
    destroy_buffer(log);
  }
  EXPECT_NE(history_log.find("couldn't write blob"), std::string::npos) << history_log;
  Buffer *log = create_buffer_2(0, 0);
  std::filesystem::create_directories(hist("blob"));
  store_file_checkpoint(log, host("/f.txt").c_str(), "/f.txt", hist("2024-05/vok").c_str(),
                        hist("blob").c_str(), 1);
  const std::string line(reinterpret_cast<const char *>(log->data), static_cast<size_t>(log->length));
  destroy_buffer(log);
  ASSERT_EQ(line.substr(0, 2), ": ");
  EXPECT_TRUE(std::filesystem::exists(hist("blob/" + hash_of(line) + ".lz4")));
}

TEST_F(History, DeletionsAndFoldersOnlyWhenTheyHappened) {
  retrace_open();
  write_file("/gone.txt", "g");
  delete_path("/gone.txt");
  EXPECT_EQ(log_lines().back(), "- /gone.txt");
  pmkdir("/newdir");
  EXPECT_EQ(log_lines().back(), "> /newdir");
  write_file("/newdir/keep.txt", "k");
  const size_t before = log_lines().size();
  delete_path("/newdir");  // not empty: nothing removed, nothing recorded
  pmkdir("/newdir");       // exists already
  EXPECT_EQ(log_lines().size(), before);
  // A record of a path thousands of characters long is one whole line, and the next record
  // starts a line of its own.
  const std::string long_path = "/" + std::string(2300, 'n');
  retrace_event(RETRACE_DELETE, long_path.c_str(), nullptr);
  retrace_event(RETRACE_MKDIR, "/after", nullptr);
  const Lines log = log_lines();
  EXPECT_EQ(log[log.size() - 2], "- " + long_path);
  EXPECT_EQ(log.back(), "> /after");
}

TEST_F(History, RebootOnTheSameDayReloadsTheTable) {
  retrace_open();
  write_file("/f.txt", "one");
  retrace_close();
  at("2024-05-01 12:00:00");
  retrace_open();
  EXPECT_EQ(log_lines().back(), "@ 2024-05-01_12:00:00 __start_session");
  EXPECT_NE(history_log.find("[retrace] loading log file: "), std::string::npos);
  EXPECT_NE(retrace_tbl_get("/f.txt"), nullptr);
  write_file("/f.txt", "one");
  EXPECT_EQ(log_lines().back().substr(0, 2), "| ");  // a delta against the reloaded checkpoint
}

// Saves at 10:00 and 11:00 on one day, read back at moments around them.
TEST_F(History, ContentAtAMoment) {
  std::filesystem::create_directories(host("/d"));
  retrace_open();
  at("2024-05-01 10:00:00");
  write_file("/d/f.txt", "version ten");
  at("2024-05-01 11:00:00");
  write_file("/d/f.txt", "version eleven, longer");
  const struct {
    const char *query, *content;
  } moments[] = {
      {"/d/f.txt @ 2024-05-01 10:30:00", "version ten"},
      {"/d/f.txt @ 2024-05-01/11:30:00.lua", "version eleven, longer"},
      {"/d/f.txt @ 2024-05-01_09:30:00", "<null>"},  // before its first save
      // A version saved at the moment itself is its content; a second before, the one before.
      {"/d/f.txt @ 2024-05-01 11:00:00", "version eleven, longer"},
      {"/d/f.txt @ 2024-05-01 10:59:59", "version ten"},
      {"/d/f.txt @ 2024-05-01_10:30:0", "<null>"},  // a moment of 18 characters
      {"/d/f.txt 2024-05-01 10:30:00", "<null>"},   // no "@"
      {"@ 2024-05-01 10:30:00", "<null>"},
      {"/d/f.txt @ 2024-05-01", "<null>"},
      // Later days without logs walk back to this one; a far year stops at 2030 and walks back.
      {"/d/f.txt @ 2024-05-09 00:00:00", "version eleven, longer"},
      {"/d/f.txt @ 2099-01-01 00:00:00", "version eleven, longer"},
  };
  for (const auto &m : moments) EXPECT_EQ(fetch(m.query), m.content) << m.query;
  // A deleted file is fetched as its last content.
  delete_path("/d/f.txt");
  EXPECT_EQ(fetch("/d/f.txt @ 2024-05-01 23:00:00"), "version eleven, longer");
  // The next day's branch no longer has it.
  at("2024-05-02 09:00:00");
  retrace_open();
  EXPECT_EQ(fetch("/d/f.txt @ 2024-05-02 10:00:00"), "<null>");
  // Past 2030, a moment in a later year finds this year's later logs too.
  at("2031-06-10 10:00:00");
  retrace_open();
  write_file("/d/g.txt", "written in 2031");
  EXPECT_EQ(fetch("/d/g.txt @ 2032-01-10 00:00:00"), "written in 2031");
}

TEST_F(History, ForgedOrDamagedRecordsGiveNothing) {
  retrace_open();
  write_file("/f.txt", "real");
  const std::string real = hash_of(tail_from('$')[0]);
  // A forged checkpoint naming a path outside the history by its "hash".
  std::ofstream(hist("2024-05/01.log"), std::ios::app)
      << "@ 2024-05-01_09:00:00\n$ ../../../../../../etc/passwdxxxxx /p\n";
  EXPECT_EQ(fetch("/p @ 2024-05-01 10:00:00"), "<null>");
  // A blob whose block decodes to another size than its header says.
  std::string blob = get_host("/../" + drive.filename().string() + "_home/retrace/blob/" + real + ".lz4");
  blob[4] = static_cast<char>(blob[4] + 1);
  std::ofstream(hist("blob/" + real + ".lz4"), std::ios::binary) << blob;
  testing::internal::CaptureStdout();
  EXPECT_EQ(fetch("/f.txt @ 2024-05-01 10:00:00"), "<null>");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("uncompressed_len != raw_len 4 5"),
            std::string::npos);
}

TEST_F(History, ChangeTimesOnADay) {
  std::filesystem::create_directories(host("/d"));
  retrace_open();
  write_file("/d/old.lua", "old");  // at 08:00, after the branch
  at("2024-05-01 10:00:05");
  write_file("/d/f.lua", "a");
  at("2024-05-01 10:00:07");
  write_file("/d/f.lua", "b");
  write_file("/d/f.lua", "c");
  at("2024-05-01 12:00:00");
  write_file("/d/f.lua", "d");
  write_file("/d/old.lua", "old2");
  EXPECT_EQ(list(retrace_list_by_day, "/d/f.lua @ 2024-05-01"),
            (Lines{"10:00:05.lua", "10:00:07.lua", "12:00:00.lua"}));
  // The folder: when a name appeared in it (f.lua once, old.lua at 08:00), not later saves.
  EXPECT_EQ(list(retrace_list_by_day, "/d @ 2024-05-01"), (Lines{"08:00:00", "10:00:05"}));
  EXPECT_EQ(list(retrace_list_by_day, "/d/f.lua @ 2024-05-02"), Lines{});
  EXPECT_EQ(list(retrace_list_by_day, "/d/f.lua 2024-05-01"), Lines{"<nothing>"});
  EXPECT_EQ(list(retrace_list_by_day, "/d/f.lua @ 2024-05-01 10:00:00"), Lines{"<nothing>"});
  // A file present at the day's start: its saves do not change the folder's list.
  at("2024-05-02 09:00:00");
  retrace_open();
  at("2024-05-02 10:00:00");
  write_file("/d/f.lua", "e");
  EXPECT_EQ(list(retrace_list_by_day, "/d @ 2024-05-02"), Lines{});
  EXPECT_EQ(list(retrace_list_by_day, "/d/f.lua @ 2024-05-02"), Lines{"10:00:00.lua"});
  // A folder's metadata file changes the folder it lies in and the one above it.
  pmkdir("/d/m");
  at("2024-05-02 11:00:00");
  write_file("/d/m/.info.vok", "--[[vok]]");
  EXPECT_EQ(list(retrace_list_by_day, "/d @ 2024-05-02"), Lines{"11:00:00"});
  EXPECT_EQ(list(retrace_list_by_day, "/d/m @ 2024-05-02"), Lines{"11:00:00"});
  // A file saved at the top: the root folder's list.
  at("2024-05-02 12:00:00");
  write_file("/a", "a");
  EXPECT_EQ(list(retrace_list_by_day, " @ 2024-05-02"), Lines{"12:00:00"});
}

TEST_F(History, DaysOnWhichAPathChanged) {
  std::filesystem::create_directories(host("/d"));
  at("2024-05-03 10:00:00");
  write_file("/d/f.lua", "3");
  // A query builds May; the next save (another day) must show up all the same.
  EXPECT_EQ(list(retrace_list_by_loc, "/d/f.lua"), (Lines{"2024-05-03"}));
  at("2024-05-17 10:00:00");
  write_file("/d/f.lua", "17");
  EXPECT_EQ(list(retrace_list_by_loc, "/d/f.lua"), (Lines{"2024-05-03", "2024-05-17"}));
  EXPECT_EQ(list(retrace_list_by_loc, "/never/saved.lua"), Lines{});
  // A folder made after May's filter was built is found on its day too.
  at("2024-05-20 10:00:00");
  pmkdir("/d/made");
  EXPECT_EQ(list(retrace_list_by_loc, "/d/made"), (Lines{"2024-05-20"}));
  EXPECT_EQ(list(retrace_list_by_loc, "/d/made[folder]"), (Lines{"2024-05-20"}));
  EXPECT_EQ(retrace_check_location_by_month("/d/f.lua", 2024, 5), 1);
  EXPECT_EQ(retrace_check_location_by_day("/d/f.lua", 2024, 5, 17), 1);
  EXPECT_EQ(retrace_check_location_by_day("/d/f.lua", 2024, 5, 32), 0);
  EXPECT_EQ(retrace_check_location_by_month("/d/f.lua", 2023, 12), 0);
  EXPECT_EQ(retrace_check_location_by_month("/d/f.lua", 2024, 13), 0);
}

TEST_F(History, FolderNamesAtAMoment) {
  put_host("/d/a.txt", "a");
  put_host("/d/sub/s.txt", "s");
  put_host("/d/.hidden", "h");
  put_host("/d/zeta/z.txt", "z");
  retrace_open();
  at("2024-05-01 10:00:00");
  write_file("/d/b.txt", "b");
  // Deletions and new folders carry no time of their own: the save before them dates them.
  at("2024-05-01 11:00:00");
  write_file("/d/c.txt", "c");
  delete_path("/d/a.txt");
  pmkdir("/d/new");
  EXPECT_EQ(list(retrace_list_by_folder_moment, "/d @ 2024-05-01 09:00:00"), (Lines{"sub", "zeta", "a.txt"}));
  EXPECT_EQ(list(retrace_list_by_folder_moment, "/d @ 2024-05-01 09:59:59"), (Lines{"sub", "zeta", "a.txt"}));
  EXPECT_EQ(list(retrace_list_by_folder_moment, "/d @ 2024-05-01 10:00:00"),
            (Lines{"sub", "zeta", "a.txt", "b.txt"}));
  EXPECT_EQ(list(retrace_list_by_folder_moment, "/d @ 2024-05-01 10:30:00"),
            (Lines{"sub", "zeta", "a.txt", "b.txt"}));
  EXPECT_EQ(list(retrace_list_by_folder_moment, "/d @ 2024-05-01 12:00:00"),
            (Lines{"new", "sub", "zeta", "b.txt", "c.txt"}));
  EXPECT_EQ(list(retrace_list_by_folder_moment, " @ 2024-05-01 12:00:00"), (Lines{"d"}));
  EXPECT_EQ(list(retrace_list_by_folder_moment, "/d @ 2024-05-01"), Lines{"<nothing>"});
  // A far future year is capped at this year and walks back promptly.
  EXPECT_EQ(list(retrace_list_by_folder_moment, "/d @ 9999-05-01 12:00:00"),
            (Lines{"new", "sub", "zeta", "b.txt", "c.txt"}));
  // A moment early in a later year comes after every log of this one, also those of later
  // months than its own.
  at("2024-06-10 09:00:00");
  write_file("/d/june.txt", "j");
  EXPECT_EQ(list(retrace_list_by_folder_moment, "/d @ 2025-01-10 00:00:00"),
            (Lines{"new", "sub", "zeta", "b.txt", "c.txt", "june.txt"}));
}

TEST_F(History, FolderTest) {
  put_host("/folder/x.txt", "x");
  retrace_open();
  // The path part loses its first nine characters.
  EXPECT_EQ(retrace_get_attr("/ram/hub//folder @ 2024-05-01 10:00:00"), 1);
  EXPECT_EQ(retrace_get_attr("/ram/hub//folder/x.txt @ 2024-05-01 10:00:00"), 0);
  EXPECT_EQ(retrace_get_attr("/ram/hub//other @ 2024-05-01 10:00:00"), 0);
  EXPECT_EQ(retrace_get_attr("/short @ 2024-05-01 10:00:00"), 0);
  EXPECT_EQ(retrace_get_attr("/ram/hub//folder 2024-05-01 10:00:00"), -1);
  EXPECT_EQ(retrace_get_attr("/ram/hub//folder @ 2024-05-01"), -1);
  EXPECT_EQ(retrace_get_attr("/ram/hub//folder @ 2024-05-01_10:00:0"), -1);  // 18 characters
  EXPECT_EQ(retrace_get_attr(""), -1);
}

// The folder test on logs written by hand: a path part of nine characters names the root (and
// one of eight none), a log may begin with a blank line, and a filter that holds the folder's
// key on a day whose log has no "^" line for it answers 0.
TEST_F(History, FolderTestOnHandWrittenLogs) {
  log_at("2024-06/02", "\n^ /\n");
  log_at("2024-06/03", "> /gone/\n");
  EXPECT_EQ(retrace_get_attr("/ram/hub/ @ 2024-06-02 00:00:00"), 1);
  EXPECT_EQ(retrace_get_attr("/ram/hub @ 2024-06-02 00:00:00"), 0);
  EXPECT_EQ(retrace_get_attr("/ram/hub//gone @ 2024-06-03 00:00:00"), 0);
}

// The first and the last day a month's filter holds (1 and 31), for each query that takes a day.
TEST_F(History, TheFirstAndLastDaysOfAMonth) {
  put_host("/d/x.txt", "x");
  for (const char *day : {"2024-05-01", "2024-05-31"}) {
    at((std::string(day) + " 08:00:00").c_str());
    retrace_open();
    at((std::string(day) + " 10:00:00").c_str());
    write_file("/d/.info.vok", std::string("--[[vok]] ") + day);
    write_file("/d/f.lua", day);
  }
  for (const char *day : {"2024-05-01", "2024-05-31"}) {
    SCOPED_TRACE(day);
    const std::string at_noon = std::string(" @ ") + day + " 12:00:00";
    EXPECT_EQ(fetch(("/d/.info.vok" + at_noon).c_str()), std::string("--[[vok]] ") + day);
    EXPECT_EQ(retrace_get_attr(("/ram/hub//d" + at_noon).c_str()), 1);
    EXPECT_EQ(list(retrace_list_by_day, (std::string("/d/f.lua @ ") + day).c_str()), Lines{"10:00:00.lua"});
  }
}

// The monthly filters: January 2024 (index 0) to December 2123 (index 1,199), months 1 to 12 and
// days 1 to 31, each at its end and one past; a log's lines from a blank first line on; a path's
// parent key ("/" for "/a", none for "/"); invalidating a month leaves the others as they are.
TEST_F(History, MonthFiltersAtTheirEndsAndOnePast) {
  const std::string h(32, 'a');
  for (const char *month : {"2023-12", "2024-01", "2024-02", "2024-12", "2025-01", "2123-12", "2124-01"})
    log_at(std::string(month) + "/31", "$ " + h + " /m/" + month + "\n");
  log_at("2024-02/01", "\n$ " + h + " /a\n");
  log_at("2025-01/01", "- /\n");
  log_at("2024-03/32", "$ " + h + " /m/day32\n");  // no month has a 32nd day
  // Keys that read like a day 0 and a day 32 of a path: a check of those days answers none.
  log_at("2024-04/01", "$ " + h + " /m/at@@0\n$ " + h + " /m/at@@32\n");
  const struct {
    const char *path;
    int year, month, day, found;
  } cases[] = {
      {"/m/2024-01", 2024, 1, 31, 1},  {"/m/2024-02", 2024, 2, 31, 1},  {"/", 2024, 2, 1, 1},
      {"/m/2024-12", 2024, 12, 31, 1}, {"/m/2025-01", 2025, 1, 31, 1},  {"/", 2025, 1, 1, 0},
      {"/m/2024-12", 2025, 0, 31, 0},  {"/m/2025-01", 2024, 13, 31, 0}, {"/m/2023-12", 2023, 12, 31, 0},
      {"/m/2123-12", 2123, 12, 31, 1}, {"/m/2124-01", 2124, 1, 31, 0},  {"/m/day32", 2024, 3, 32, 0},
      {"/m/at", 2024, 4, 0, 0},        {"/m/at", 2024, 4, 32, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " " << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(retrace_check_location_by_month(c.path, c.year, c.month), c.found);
    EXPECT_EQ(retrace_check_location_by_day(c.path, c.year, c.month, c.day), c.found);
  }
  log_at("2024-01/31", "$ " + h + " /m/2024-01-again\n");
  log_at("2123-12/31", "$ " + h + " /m/2123-12-again\n");
  invalidate_bloom_by_month(2024, 1);
  invalidate_bloom_by_month(2123, 12);
  invalidate_bloom_by_month(2023, 12);  // no filter: nothing happens
  EXPECT_EQ(retrace_check_location_by_month("/m/2024-01-again", 2024, 1), 1);
  EXPECT_EQ(retrace_check_location_by_month("/m/2024-02", 2024, 2), 1);
  EXPECT_EQ(retrace_check_location_by_month("/m/2123-12-again", 2123, 12), 1);
  // The days a path changed run from 2024 to 2029 (this year being earlier), January to
  // December and 1 to 31.
  log_at("2029-12/31", "$ " + h + " /y/f.lua\n");
  log_at("2030-01/01", "$ " + h + " /y/f.lua\n");
  EXPECT_EQ(list(retrace_list_by_loc, "/y/f.lua"), Lines{"2029-12-31"});
}

// The day the folder-name query replays: the walk back tries 1 April 2024 and no day before it,
// steps over no day (nor a day 0 or a month 0, which no calendar has), and a moment in a year
// after this one starts at this year's last day.
TEST_F(History, WalkBackAtItsEndsAndOnePast) {
  const std::string h(32, 'a');
  const struct {
    const char *what, *now;
    std::vector<std::pair<std::string, std::string>> logs;
    const char *moment;
    Lines names;
  } cases[] = {
      {"1 April 2024 is tried", "2025-06-01", {{"2024-04/01", "a"}}, "2024-05-02", {"a"}},
      {"31 March 2024 is not", "2025-06-01", {{"2024-03/31", "a"}}, "2024-04-01", {}},
      {"from a month's first day",
       "2025-06-01",
       {{"2024-05/00", "z"}, {"2024-04/30", "a"}},
       "2024-05-01",
       {"a"}},
      {"into January", "2025-06-01", {{"2025-01/15", "a"}}, "2025-02-01", {"a"}},
      {"from January", "2025-06-01", {{"2025-00/15", "z"}, {"2024-12/15", "a"}}, "2025-01-01", {"a"}},
      {"a moment of this year",
       "2024-06-10",
       {{"2024-05/01", "a"}, {"2024-06/01", "z"}},
       "2024-05-02",
       {"a"}},
      {"a moment of the next year",
       "2024-06-10",
       {{"2024-05/01", "a"}, {"2025-01/10", "z"}},
       "2025-02-01",
       {"a"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(hist(""));
    at((std::string(c.now) + " 10:00:00").c_str());
    for (const auto &[day, name] : c.logs) log_at(day, ": " + h + " /d/" + name + "\n");
    EXPECT_EQ(list(retrace_list_by_folder_moment, (std::string("/d @ ") + c.moment + " 00:00:00").c_str()),
              c.names);
  }
  // Names the order holds alike (they differ in case alone) keep the log's order.
  std::filesystem::remove_all(hist(""));
  log_at("2024-05/01", ": " + h + " /d/b.txt\n: " + h + " /d/B.txt\n: " + h + " /d/a.txt\n");
  EXPECT_EQ(list(retrace_list_by_folder_moment, "/d @ 2024-05-01 00:00:00"),
            (Lines{"a.txt", "b.txt", "B.txt"}));
}

TEST_F(History, LineReader) {
  put_host("/lines.txt", "abc\n\n\ndef");
  put_host("/crlf.txt", "x\r\n" + std::string(1100, 'L') + "\ny");
  put_host("/empty.txt", "");
  put_host("/cr.txt", "a\n\rb");
  // A line that runs past the first 32 KiB read, with 1,023 and with 1,024 bytes of it read:
  // either way cut at 1,023 characters and its rest skipped; so is a line longer than two reads.
  const std::string rest = std::string(1100, 'M') + "\nend";
  put_host("/at.txt", std::string(32768 - 1023 - 1, 'F') + "\n" + rest);
  put_host("/past.txt", std::string(32768 - 1024 - 1, 'F') + "\n" + rest);
  put_host("/long.txt", std::string(70000, 'G') + "\nend\n" + std::string(40000, 'H'));
  const auto read_all = [&](const char *rel) {
    Lines out;
    EXPECT_EQ(line_iter_start(host(rel).c_str()), 1);
    char line[1024];
    for (int n; (n = line_iter(line)) >= 0;) out.emplace_back(line, static_cast<size_t>(n));
    line_iter_end();
    return out;
  };
  EXPECT_EQ(read_all("/lines.txt"), (Lines{"abc", "def"}));
  EXPECT_EQ(read_all("/crlf.txt"), (Lines{"x\r", std::string(1023, 'L'), "y"}));
  EXPECT_EQ(read_all("/empty.txt"), Lines{""});
  EXPECT_EQ(read_all("/cr.txt"), (Lines{"a", "b"}));
  for (const char *rel : {"/at.txt", "/past.txt"})
    EXPECT_EQ(read_all(rel), (Lines{std::string(1023, 'F'), std::string(1023, 'M'), "end"})) << rel;
  EXPECT_EQ(read_all("/long.txt"), (Lines{std::string(1023, 'G'), "end", std::string(1023, 'H')}));
  // A line fills the 1,024-byte line one short, exactly (1,023 characters and the zero byte),
  // and is cut there one past. The at/past pair above is the buffer's own bound: a refill keeps
  // at most 1,023 unread bytes before a whole read, and with 1,024 it does not refill.
  put_host("/edges.txt",
           std::string(1022, 'a') + "\n" + std::string(1023, 'b') + "\n" + std::string(1024, 'c'));
  EXPECT_EQ(read_all("/edges.txt"),
            (Lines{std::string(1022, 'a'), std::string(1023, 'b'), std::string(1023, 'c')}));
  EXPECT_EQ(line_iter_start(host("/missing").c_str()), 0);
  char line[1024];
  EXPECT_EQ(line_iter(line), -1);

  // The standard line input drops trailing bytes of 0x20 and below down to 2 characters.
  put_host("/ends.txt", "a \nab \nab!\nab\x01\t\r\nabc  \n");
  FILE *f = fopen(host("/ends.txt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  Lines got;
  while (retrace_read_line(f, line)) got.emplace_back(line);
  fclose(f);
  EXPECT_EQ(got, (Lines{"a ", "ab", "ab!", "ab", "abc"}));
}

// The day log's bounds, each at it and one past: the path column of "$" and ":" lines (a path
// of one character from character 35 on; a line of 35 characters names none), the line reader's
// 1,022 characters (a longer line is cut there), a hash's 32nd digit, the changes a day's listing
// holds (8,192), the names a folder's listing at a moment holds (65,536) and a day's branch (past
// that too), an "@" line's moment
// (21 characters), and a stored content's sizes (8 bytes of them, its block within the file, its
// raw size below 16 MiB).
TEST_F(History, DayLogBoundsAtAndOnePast) {
  std::filesystem::create_directories(hist("2024-05"));
  const std::string a(32, 'a'), b(32, 'b'), c(32, 'c'), d(32, 'd');
  const std::string at_line = "/" + std::string(1022 - 35 - 1, 'p');  // a line of 1,022
  const std::string past_line = "/" + std::string(1023 - 35 - 1, 'q');
  std::ofstream(hist("2024-05/01.log")) << ": " << a << " x\n"
                                        << ": " << b << "y\n"
                                        << "$ " << c << " " << at_line << "\n"
                                        << "$ " << d << " " << past_line << "\n"
                                        << ": " << std::string(31, 'e') << "g g\n"
                                        << ": " << std::string(31, '0') << "/ h1\n"
                                        << ": " << std::string(31, '0') << ": h2\n"
                                        << ": " << std::string(31, '0') << "` h3\n"
                                        << ": " << std::string(31, 'a') << "f~h4\n";
  restart_retrace_tbl();
  load_log(hist("2024-05/01.log").c_str());
  const auto hash = [](const char *path) {
    const char *h = retrace_tbl_get(path);
    return h != nullptr ? std::string(h, 32) : "<none>";
  };
  EXPECT_EQ(hash("x"), a);
  EXPECT_EQ(hash(""), "<none>");
  EXPECT_EQ(hash(at_line.c_str()), c);
  EXPECT_EQ(hash(past_line.c_str()), "<none>");
  EXPECT_EQ(hash(past_line.substr(0, past_line.size() - 1).c_str()), d);
  EXPECT_EQ(hash("g"), "<none>");  // its hash's 32nd character is no hex digit
  // Nor are the characters just below '0', past '9' and below 'a'.
  for (const char *path : {"h1", "h2", "h3"}) EXPECT_EQ(hash(path), "<none>") << path;
  // Both are taken by position: the character between them is not read.
  EXPECT_EQ(hash("h4"), std::string(31, 'a') + "f");

  // 8,192 changes of a file in a day are all listed; of 8,193, the first 8,192.
  for (int day : {2, 3}) {
    std::ofstream log(hist("2024-05/0" + std::to_string(day) + ".log"));
    for (int i = 0; i < 8190 + day; i++)
      log << "@ 2024-05-0" << day << "_" << std::setfill('0') << std::setw(2) << i / 3600 << ":"
          << std::setw(2) << i / 60 % 60 << ":" << std::setw(2) << i % 60 << "\n$ " << a << " /d/f.lua\n";
  }
  invalidate_bloom_by_month(2024, 5);
  EXPECT_EQ(list(retrace_list_by_day, "/d/f.lua @ 2024-05-02").size(), 8192u);
  const Lines past = list(retrace_list_by_day, "/d/f.lua @ 2024-05-03");
  ASSERT_EQ(past.size(), 8192u);
  EXPECT_EQ(past.back(), "02:16:31.lua");

  // A checkpoint line of 34 characters names no path, whatever longer line came before it:
  // the file of the branch line above has no change on the day.
  std::ofstream(hist("2024-05/04.log")) << ": " << a << " /x/only.lua\n$ " << a << "\n";
  invalidate_bloom_by_month(2024, 5);
  EXPECT_EQ(retrace_check_location_by_day("/x/only.lua", 2024, 5, 4), 0);
  EXPECT_EQ(retrace_check_location_by_day("", 2024, 5, 4), 1);

  // A folder holds 65,536 names at a moment: all are listed; of 65,537, the first 65,536.
  for (int day : {5, 6}) {
    std::string text;
    char name[16];
    for (int i = 0; i < 65531 + day; i++) {
      snprintf(name, sizeof name, "n%05d.t", i);
      text += ": " + a + " /big/" + name + "\n";
    }
    log_at("2024-05/0" + std::to_string(day), text);
  }
  for (const char *moment : {"/big @ 2024-05-05 00:00:00", "/big @ 2024-05-06 00:00:00"}) {
    const Lines names = list(retrace_list_by_folder_moment, moment);
    ASSERT_EQ(names.size(), 65536u) << moment;
    EXPECT_EQ(names.back(), "n65535.t") << moment;
  }

  // Every path of a day's branch is kept, past 65,536 of them too: their saves that day are no
  // new names in their folder.
  {
    std::string branch, saves = "- /big/gone.t\n@ 2024-05-07_10:00:00\n";
    char name[16];
    for (int i = 0; i < 65537; i++) {
      snprintf(name, sizeof name, "n%05d.t", i);
      branch += ": " + a + " /big/" + name + "\n";
      saves += "$ " + b + " /big/" + name + "\n";
    }
    log_at("2024-05/07", branch + saves);
  }
  invalidate_bloom_by_month(2024, 5);
  EXPECT_EQ(list(retrace_list_by_day, "/big @ 2024-05-07"), Lines{});
  EXPECT_EQ(retrace_check_location_by_day("/big/", 2024, 5, 7), 1);  // "-" gives the folder's key

  // An "@" line of 21 characters sets the moment; one of 20 does not.
  log_at("2024-05/04",
         "@ 2024-05-04_10:00:00\n$ " + a + " /d/f.lua\n@ 2024-05-04_11:00:0\n$ " + a + " /d/g.lua\n");
  invalidate_bloom_by_month(2024, 5);
  EXPECT_EQ(list(retrace_list_by_day, "/d/f.lua @ 2024-05-04"), Lines{"10:00:00.lua"});
  EXPECT_EQ(list(retrace_list_by_day, "/d/g.lua @ 2024-05-04"), Lines{"10:00:00.lua"});

  // A blob: its block to the file's last byte, and one byte past it; a raw size one below
  // 16 MiB (read, here failing on its block with the sizes said) and 16 MiB (never read).
  const std::string text = "stored content";
  std::string block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(text.size()))), '\0');
  block.resize(static_cast<size_t>(LZ4_compress_default(
      text.data(), block.data(), static_cast<int>(text.size()), static_cast<int>(block.size()))));
  const auto blob = [&](size_t n, size_t raw) {
    std::string s;
    for (size_t v : {n, raw})
      for (int i = 0; i < 4; i++) s += static_cast<char>(v >> (8 * i));
    return s + block;
  };
  struct Case {
    const char *what;
    std::string blob;
    std::string content, said;
  } cases[] = {
      {"block to the file's end", blob(block.size(), text.size()), text, ""},
      {"block one byte past it", blob(block.size() + 1, text.size()), "<null>", ""},
      {"raw size one below 16 MiB", blob(block.size(), kRetraceMaxFile - 1), "<null>",
       "uncompressed_len != raw_len 14 16777215"},
      {"raw size of 16 MiB", blob(block.size(), kRetraceMaxFile), "<null>", ""},
      // The 8 bytes of the sizes alone are read (an empty block decodes to nothing valid);
      // 7 bytes are too few to hold them.
      {"the sizes alone", blob(0, 0).substr(0, 8), "<null>", "uncompressed_len != raw_len -1 0"},
      {"7 bytes", blob(0, 0).substr(0, 7), "<null>", ""},
  };
  std::filesystem::create_directories(hist("blob"));
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::ofstream(hist("blob/" + d + ".lz4"), std::ios::binary) << k.blob;
    testing::internal::CaptureStdout();
    Buffer *got = retrace_load_content(d.c_str(), hist("2024-05/vok").c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got != nullptr
                  ? std::string(reinterpret_cast<char *>(got->data), static_cast<size_t>(got->length))
                  : "<null>",
              k.content);
    EXPECT_EQ(out.find("uncompressed_len") != std::string::npos, !k.said.empty()) << out;
    if (!k.said.empty()) {
      EXPECT_NE(out.find(k.said), std::string::npos) << out;
    }
    destroy_buffer(got);
  }
}

// A save is kept as a delta when the delta is at most 8,192 bytes, and at most 512 bytes or a
// sixteenth of the file; as a checkpoint otherwise. Each bound at it and one past.
TEST_F(History, DeltaOrCheckpointAtAndOnePast) {
  std::mt19937 rng(7);
  std::string base(140000, 0), noise(9000, 0);
  for (auto &c : base) c = static_cast<char>(rng());
  for (auto &c : noise) c = static_cast<char>(rng());
  const auto bytes = [](const std::string &t) { return reinterpret_cast<const uint8_t *>(t.data()); };
  // A file of `len` bytes whose delta against the base is `size` bytes: new bytes, then the
  // base's start.
  const auto with_delta = [&](int size, int len) {
    for (int k = size - 160; k < size; k++) {
      const std::string f =
          noise.substr(0, static_cast<size_t>(k)) + base.substr(0, static_cast<size_t>(len - k));
      Buffer *d = generate_diff(bytes(base), static_cast<int>(base.size()), bytes(f), len);
      const int got = d->length;
      destroy_buffer(d);
      if (got == size) return f;
      if (got > size) break;
    }
    return std::string();
  };
  struct Case {
    const char *what;
    int size, len;
    bool delta;
  } cases[] = {
      {"512 bytes of 8,000", 512, 8000, true},
      {"513 bytes of 8,000", 513, 8000, false},
      {"600 bytes of 9,600: a sixteenth", 600, 9600, true},
      {"601 bytes of 9,600", 601, 9600, false},
      {"8,192 bytes of 131,072", 8192, 131072, true},
      {"8,193 bytes of 131,088", 8193, 131088, false},
  };
  std::filesystem::create_directories(hist("blob"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string f = with_delta(c.size, c.len);
    ASSERT_EQ(f.size(), static_cast<size_t>(c.len));
    restart_retrace_tbl();
    put_host("/f", base);
    Buffer *first = create_buffer_2(0, 0), *next = create_buffer_2(0, 0);
    store_file_checkpoint(first, host("/f").c_str(), "/f", hist("2024-05/vok").c_str(), hist("blob").c_str(),
                          1);
    put_host("/f", f);
    store_file_checkpoint(next, host("/f").c_str(), "/f", hist("2024-05/vok").c_str(), hist("blob").c_str(),
                          0);
    const std::string text(reinterpret_cast<char *>(next->data), static_cast<size_t>(next->length));
    EXPECT_EQ(text.substr(text.find('\n') + 1, 2), c.delta ? "+ " : "$ ");
    destroy_buffer(first);
    destroy_buffer(next);
  }
}

// The branch walks folders 1,024 levels deep: a file in a folder of the 1,024th level is
// recorded, one in the 1,025th is not (a mount loop stops there, and the rest of the drive is
// still recorded). The walk starts at /l1 as if it stood 1,022 levels down.
TEST_F(History, BranchDepthAtAndOnePast) {
  put_host("/l1/l2/l3/at", "a");
  put_host("/l1/l2/l3/l4/past", "p");
  put_host("/l1/l2/top", "t");
  std::filesystem::create_directories(hist("blob"));
  Buffer *log = create_buffer_2(0, 0);
  generate_daily_branch("/l1", log, kRetraceMaxDepth - 2, hist("2024-05/vok").c_str(), hist("blob").c_str());
  const std::string text(reinterpret_cast<char *>(log->data), static_cast<size_t>(log->length));
  destroy_buffer(log);
  EXPECT_NE(text.find(" /l1/l2/l3/at\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("/past\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" /l1/l2/top\n"), std::string::npos) << text;
  EXPECT_NE(history_log.find("exceeded maximum depth"), std::string::npos);
}

}  // namespace
}  // namespace tvfs
