// The sessions file, the user-data cache and their Lua globals, in a temporary per-user folder.
#include "workstation/net/session.h"

#include <sys/stat.h>

#include <string>

#include "engine/tests/save_fault.h"
#include "tests/support/run_program.h"
#include "workstation/kernel/boot.h"
#include "workstation/kernel/tests/process_fixture.h"
#include "workstation/net/gurl.h"
#include "workstation/net/tests/fake_service.h"

namespace {

class Sessions : public ProcessFixture {
 protected:
  std::string home;
  void SetUp() override {
    ProcessFixture::SetUp();
    session_add_public_c_functions(L);
    home = vt_test::make_temp_dir("tvsess");
    snprintf(config.home, sizeof config.home, "%s", home.c_str());
    config.network_access = 1;
    // Requests the sessions start go to a closed loopback port.
    ASSERT_TRUE(vt_test::write_file(home + "/tarvolin_config.txt",
                                    "web_host http://127.0.0.1:1\nchannel_host http://127.0.0.1:1\n"));
    mavuser_init();
  }
  void TearDown() override {
    for (int i = 0; i < 100000 && gurl_pending() > 0; i++) {  // the user-data requests end first
      usleep(5000);
      gurl_update();
    }
    config.home[0] = '\0';
    vt_test::remove_tree(home);
    ProcessFixture::TearDown();
  }
  std::string file() { return vt_test::read_file(home + "/user_sessions.txt"); }
  void write(const std::string &text) {
    ASSERT_TRUE(vt_test::write_file(home + "/user_sessions.txt", text));
    mavuser_init();
  }
};

TEST_F(Sessions, TheFileLoadsFieldByFieldAndTheLastActiveLineWins) {
  write("a|1|ta|na|ia|\nb|1|tb|nb|ib|\nxy\nc|0|tc|nc|ic|\nd|3|td|nd|id|\n");
  ASSERT_EQ(num_sessions(), 4);  // the two-letter line is skipped
  ASSERT_NE(get_active_session(), nullptr);
  EXPECT_STREQ(get_active_session()->user_id, "d");
  EXPECT_EQ(get_active_session()->flags, 3);
  EXPECT_STREQ(get_session(0), "a");
  EXPECT_EQ(get_session(4), nullptr);
  EXPECT_EQ(get_session(-1), nullptr);
  const session *a = get_session_by_user_id("a");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->login_token, "ta");
  EXPECT_STREQ(a->name, "na");
  EXPECT_STREQ(a->data, "ia");

  // An overlong name reads as empty and the icon is still the field after it: 78 characters
  // fit, 79 do not.
  for (size_t len : {size_t{78}, size_t{79}, size_t{100}}) {
    const std::string name(len, 'n');
    write("u1|1|t|" + name + "|icon|\n");
    ASSERT_EQ(num_sessions(), 1);
    EXPECT_STREQ(get_session_by_user_id("u1")->name, len == 78 ? name.c_str() : "") << len;
    EXPECT_STREQ(get_session_by_user_id("u1")->data, "icon") << len;
  }

  // A line of 5 bytes (its line feed counted) is read, one of 4 is not; one of 999 is read,
  // one of 1,000 is not.
  write("a|0|\nb|0\n" + ("w|0|t|n|" + std::string(989, 'i') + "|\n") +
        ("x|0|t|n|" + std::string(990, 'i') + "|\n"));
  ASSERT_EQ(num_sessions(), 2);
  EXPECT_STREQ(get_session(0), "a");
  EXPECT_STREQ(get_session(1), "w");

  // The file's first 32 sessions are read, a 33rd is not.
  std::string lines;
  for (int i = 1; i <= 33; i++) lines += "u" + std::to_string(i) + "|0|t|name||\n";
  write(lines);
  EXPECT_EQ(num_sessions(), 32);
  EXPECT_STREQ(get_session(31), "u32");
  // The user data the service sends names the sessions' users, the last of a full table too,
  // and a shorter name than the session's own replaces it whole.
  mavuser_store_reply("u32|2026-01-01 00:00:00|Al|ic|\n", false);
  EXPECT_STREQ(get_session_by_user_id("u32")->name, "Al");
  EXPECT_STREQ(get_session_by_user_id("u32")->data, "ic");

  config.network_access = 0;
  EXPECT_EQ(get_active_session(), nullptr);
}

// Each field of a session line fills its place to one byte short of it (its zero byte last) and
// reads as empty one character longer and two longer, the fields after it still in their
// places and the bytes after the last (the tokens the file does not hold) still clear.
TEST_F(Sessions, EveryFieldFillsItsPlaceAtItsEndsAndOnePast) {
  const struct {
    const char *what;
    size_t size;
  } fields[] = {{"user", 80}, {"token", 80}, {"name", 80}, {"icon", 512}};
  for (size_t f = 0; f < 4; f++)
    for (size_t len : {fields[f].size - 2, fields[f].size - 1, fields[f].size}) {
      std::string v[4] = {"u", "t", "n", "i"};
      v[f] = std::string(len, 'x');
      write(v[0] + "|1|" + v[1] + "|" + v[2] + "|" + v[3] + "|\n");
      ASSERT_EQ(num_sessions(), 1);
      const session *s = get_active_session();
      ASSERT_NE(s, nullptr) << fields[f].what << " " << len;
      if (len > fields[f].size - 2) v[f] = "";
      EXPECT_EQ(std::string(s->user_id), v[0]) << fields[f].what << " " << len;
      EXPECT_EQ(s->flags, 1) << fields[f].what << " " << len;
      EXPECT_EQ(std::string(s->login_token), v[1]) << fields[f].what << " " << len;
      EXPECT_EQ(std::string(s->name), v[2]) << fields[f].what << " " << len;
      EXPECT_EQ(std::string(s->data), v[3]) << fields[f].what << " " << len;
      EXPECT_EQ(s->scoresub_token[0], 0) << fields[f].what << " " << len;
    }
}

TEST_F(Sessions, ChangesRewriteTheFilePrivatelyAndAreRefusedWhenIncomplete) {
  EXPECT_EQ(add_or_modify_session("u1", 1, "tok1", "Ann", "ICON"), 0);
  EXPECT_EQ(file(), "u1|1|tok1|Ann|ICON|\n");
  struct stat st {};
  ASSERT_EQ(stat((home + "/user_sessions.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_STREQ(get_active_session()->user_id, "u1");
  EXPECT_STREQ(mavuser_cached("u1"), "2026-03-10 00:00:00|Ann|ICON|");

  struct Case {
    const char *user, *token, *name;
    int flags, result;
  } cases[] = {
      {"u2", "t", nullptr, 0, 2},         // a new session needs a name
      {"u2", nullptr, "n", 0, 2},         // and a login token
      {"u2", "t", "n", -1, 2},            // and flags other than -1
      {"u2", "t", "a|b", 0, 2},           // a bar would split the line
      {"u2", "t\nu9|1|x|y|", "n", 0, 2},  // a line break would add a session
  };
  const std::string long_name(79, 'n');
  EXPECT_EQ(add_or_modify_session("u1", -5, nullptr, long_name.c_str(), nullptr),
            2);  // would read back empty
  EXPECT_EQ(add_or_modify_session("u1", -5, nullptr, nullptr, std::string(511, 'i').c_str()), 2);
  for (const Case &c : cases)
    EXPECT_EQ(add_or_modify_session(c.user, c.flags, c.token, c.name, nullptr), c.result) << c.user;
  EXPECT_EQ(num_sessions(), 1);

  EXPECT_EQ(add_or_modify_session("u1", 0, nullptr, nullptr, nullptr), 0);  // flags 0: none active
  EXPECT_EQ(get_active_session(), nullptr);
  EXPECT_EQ(file(), "u1|0|tok1|Ann|ICON|\n");
  // Making a session active leaves every other one inactive, the last one too.
  ASSERT_EQ(add_or_modify_session("u2", 1, "t", "n", nullptr), 0);
  ASSERT_EQ(add_or_modify_session("u1", 1, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(get_active_session()->user_id, "u1");
  EXPECT_EQ(file(), "u1|1|tok1|Ann|ICON|\nu2|0|t|n||\n");

  for (int i = 2; i <= 32; i++)
    ASSERT_EQ(add_or_modify_session(("u" + std::to_string(i)).c_str(), 0, "t", "n", nullptr), 0);
  EXPECT_EQ(add_or_modify_session("u33", 0, "t", "n", nullptr), 1);
  delete_session("u5");
  EXPECT_EQ(num_sessions(), 31);
  EXPECT_EQ(get_session_by_user_id("u5"), nullptr);

  // a name of 78 characters and data of 510 are the longest that read back whole
  const std::string name78(78, 'n'), data510(510, 'i');
  EXPECT_EQ(add_or_modify_session("u1", -5, nullptr, name78.c_str(), data510.c_str()), 0);
  EXPECT_STREQ(get_session_by_user_id("u1")->name, name78.c_str());
  EXPECT_STREQ(get_session_by_user_id("u1")->data, data510.c_str());
  // a field's bytes run from 32 to 127, the bar aside
  const std::pair<const char *, int> bytes[] = {{"a\x1f", 2}, {"a ", 0}, {"a\x7f", 0}, {"a\x80", 2}};
  for (const auto &[name, result] : bytes)
    EXPECT_EQ(add_or_modify_session("u1", -5, nullptr, name, nullptr), result) << int(name[1] & 0xff);
}

TEST_F(Sessions, AFileThatCannotBeWrittenKeepsItsSessionsAndAReadableOneBecomesPrivate) {
  write("u1|1|tok1|Ann||\n");
  ASSERT_EQ(chmod((home + "/user_sessions.txt").c_str(), 0644), 0);
  {
    SaveFault fault;
    EXPECT_EQ(add_or_modify_session("u1", -5, nullptr, "Bob", nullptr), 3);
  }
  EXPECT_EQ(file(), "u1|1|tok1|Ann||\n");
  EXPECT_STREQ(get_session_by_user_id("u1")->name, "Bob");  // the change holds for this run
  EXPECT_EQ(add_or_modify_session("u1", -5, nullptr, "Cy", nullptr), 0);
  EXPECT_EQ(file(), "u1|1|tok1|Cy||\n");
  struct stat st {};
  ASSERT_EQ(stat((home + "/user_sessions.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The active session of a change the file did not take holds for the run too: it moves with
  // its record when an earlier one is deleted, and none is active once it is deleted itself, at
  // the table's end as at its start.
  const struct {
    const char *file, *deleted, *active;
  } deletions[] = {
      {"a|0|t|n||\nb|1|t|n||\n", "a", "b"},
      {"a|0|t|n||\nb|1|t|n||\n", "b", nullptr},
      {"a|1|t|n||\nb|0|t|n||\n", "a", nullptr},
      {"a|1|t|n||\nb|0|t|n||\n", "b", "a"},
  };
  for (const auto &d : deletions) {
    write(d.file);
    {
      SaveFault fault;
      delete_session(d.deleted);
    }
    ASSERT_EQ(num_sessions(), 1) << d.file << " less " << d.deleted;
    const session *active = get_active_session();
    EXPECT_STREQ(active != nullptr ? active->user_id : nullptr, d.active) << d.file << " less " << d.deleted;
  }
  write("a|1|t|n||\n");
  {
    SaveFault fault;
    EXPECT_EQ(add_or_modify_session("b", 1, "t", "n", nullptr), 3);
    ASSERT_NE(get_active_session(), nullptr);
    EXPECT_STREQ(get_active_session()->user_id, "b");
    EXPECT_EQ(add_or_modify_session("a", 1, nullptr, nullptr, nullptr), 3);
    ASSERT_NE(get_active_session(), nullptr);
    EXPECT_STREQ(get_active_session()->user_id, "a");
    EXPECT_EQ(add_or_modify_session("a", 0, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(get_active_session(), nullptr);
  }
}

TEST_F(Sessions, LuaModifiesSessionsUnlessSandboxed) {
  EXPECT_EQ(run("return _modify_user_session('u1', 1, 'tok', 'Ann', 'ic')"), "");
  EXPECT_STREQ(get_active_session()->user_id, "u1");
  EXPECT_EQ(run("return _modify_user_session('u1')"), "");  // absent flags read as 0
  EXPECT_EQ(get_active_session(), nullptr);
  EXPECT_EQ(run("return _modify_user_session('nobody')"), "");
  EXPECT_EQ(num_sessions(), 1);
  // flags past 32 bits do not wrap into -2 (delete) or 1 (active): they leave the flags alone
  EXPECT_EQ(run("return _modify_user_session('u1', (1 << 32) - 2)"), "");
  EXPECT_EQ(run("return _modify_user_session('u1', (1 << 32) + 1)"), "");
  EXPECT_EQ(num_sessions(), 1);
  EXPECT_EQ(get_active_session(), nullptr);
  // flags at either end of 32 bits are taken (a new session needs flags other than -1); one
  // past either end reads as -1
  EXPECT_EQ(
      run("_modify_user_session('n1', 2147483647, 't', 'n') _modify_user_session('n2', 2147483648, 't', 'n') "
          "_modify_user_session('n3', -2147483648, 't', 'n') _modify_user_session('n4', -2147483649, 't', "
          "'n')"),
      "");
  EXPECT_NE(get_session_by_user_id("n1"), nullptr);
  EXPECT_EQ(get_session_by_user_id("n2"), nullptr);
  EXPECT_NE(get_session_by_user_id("n3"), nullptr);
  EXPECT_EQ(get_session_by_user_id("n4"), nullptr);
  ASSERT_NE(get_active_session(), nullptr);
  EXPECT_STREQ(get_active_session()->user_id, "n1");
  EXPECT_EQ(run("_modify_user_session('n1', -2) _modify_user_session('n3', -2)"), "");
  EXPECT_EQ(num_sessions(), 1);

  proc->sandboxed = 1;
  EXPECT_EQ(run("return _modify_user_session('u1', -2)"), "");
  EXPECT_EQ(run("return _modify_user_session('u2', 1, 't', 'n')"), "");
  EXPECT_EQ(num_sessions(), 1);
  proc->sandboxed = 0;

  EXPECT_EQ(run("for i = 2, 32 do _modify_user_session('u' .. i, 0, 't', 'n') end "
                "return _modify_user_session('u33', 0, 't', 'n')"),
            "too many accounts");
  EXPECT_EQ(run("return _modify_user_session('u1', -2)"), "");
  EXPECT_EQ(get_session_by_user_id("u1"), nullptr);
  EXPECT_EQ(num_sessions(), 31);
}

TEST_F(Sessions, UserDataComesFromTheCacheOrTheSession) {
  add_or_modify_session("s1", 1, "tok", "Sam", nullptr);
  EXPECT_EQ(run("local t = _fetch_udat('s1') return t.user_id, t.username, t.icon_b64"), "s1\tSam\t");
  EXPECT_EQ(run("return fetch_udat('unknown')"), "");
  EXPECT_EQ(run("return _fetch_udat()"), "");

  const std::string reply = "x1|2026-01-01|Xena|AAAA|\nshort\nnobar-line-here\ns1|2026-01-02|Samuel|BBBB|\n";
  EXPECT_FALSE(mavuser_store_reply(reply, true));  // under 101 bytes: the bulk download is not done
  EXPECT_TRUE(mavuser_store_reply(reply + std::string(40, '\n'), true));
  EXPECT_FALSE(mavuser_store_reply(reply + std::string(40, '\n'), false));
  EXPECT_EQ(run("local t = _fetch_udat('x1') return t.user_id, t.username, t.icon_b64"), "x1\tXena\tAAAA");
  EXPECT_STREQ(get_session_by_user_id("s1")->name, "Samuel");  // sessions follow the cache
  EXPECT_STREQ(get_session_by_user_id("s1")->data, "BBBB");
  EXPECT_EQ(mavuser_cached("short"), nullptr);
  EXPECT_EQ(mavuser_cached("nobar-line-here"), nullptr);
  // a line of 8 bytes is a user's, one of 7 is too short to be
  mavuser_store_reply("ab|cdefg\nac|cdef\n", false);
  EXPECT_STREQ(mavuser_cached("ab"), "cdefg");
  EXPECT_EQ(mavuser_cached("ac"), nullptr);
  // a bulk reply of 101 bytes is complete, one of 100 is not
  const std::string line = "zz|2026-01-01|Zed||\n";
  EXPECT_FALSE(mavuser_store_reply(line + std::string(100 - line.size(), '\n'), true));
  EXPECT_TRUE(mavuser_store_reply(line + std::string(101 - line.size(), '\n'), true));
}

// A sandboxed program sees a user's name and icon only as the service publishes them: nothing
// of a session (not a name or icon given on this machine, nor whether the account is here),
// for the signed-in user and any other alike, until the service sends that user's line.
TEST_F(Sessions, ASandboxSeesOnlyWhatTheServicePublishes) {
  add_or_modify_session("u1", 1, "tok1", "ann", "ann-private-data");
  add_or_modify_session("u2", -5, "tok2", "bob", "bob-private-data");
  add_or_modify_session("u3", -5, "tok3", "cy", nullptr);  // no data: nothing cached
  mavuser_store_reply("u9|2026-01-01|Nia|NNNN|\n", false);
  auto udat = [](const std::string &user) {
    return "local t = fetch_udat('" + user + "') return t and (t.username .. ' ' .. t.icon_b64) or ''";
  };
  const struct {
    const char *user, *person, *sandbox;
  } users[] = {
      {"u1", "ann ann-private-data", ""},
      {"u2", "bob bob-private-data", ""},
      {"u3", "cy ", ""},
      {"u9", "Nia NNNN", "Nia NNNN"},
      {"nobody", "", ""},
  };
  for (const auto &u : users) {
    proc->sandboxed = 0;
    EXPECT_EQ(run(udat(u.user)), u.person) << u.user;
    proc->sandboxed = 1;
    EXPECT_EQ(run(udat(u.user)), u.sandbox) << u.user;
  }
  // once the service names a user, a sandbox sees that, and later account changes here stay
  // out of its sight again
  mavuser_store_reply("u2|2026-01-02|Bob|QkI=|\n", false);
  EXPECT_EQ(run(udat("u2")), "Bob QkI=");
  EXPECT_STREQ(mavuser_published("u2"), "2026-01-02|Bob|QkI=|");
  add_or_modify_session("u2", -5, nullptr, nullptr, "changed-here");
  EXPECT_EQ(run(udat("u2")), "");
  EXPECT_EQ(mavuser_published("u2"), nullptr);
  proc->sandboxed = 0;
  EXPECT_EQ(run(udat("u2")), "Bob changed-here");
}

}  // namespace

namespace {

// A reply is read for so many lines and then cut, with a word in the log; a line longer than a
// user's data can be is left out whole, the pieces it is stepped over in included.
TEST_F(Sessions, AUserDataReplyPastItsBoundIsCutAndOverlongLinesAreLeftOut) {
  NetLog log;
  const std::string tail = "|2026-01-01|Name||\n";
  std::string reply;
  for (int64_t i = 0; i < kUdatReplyLines; i++) reply += "u" + std::to_string(i % 100) + tail;
  mavuser_store_reply(reply + "past" + tail, true);
  EXPECT_NE(log.text.find("user data: a reply was cut after 131072 lines"), std::string::npos) << log.text;
  EXPECT_STREQ(mavuser_cached("u0"), "2026-01-01|Name||");
  EXPECT_EQ(mavuser_cached("past"), nullptr);
  // the reply's last byte starts a line past the bound too
  log.text.clear();
  mavuser_store_reply(reply + "x", true);
  EXPECT_NE(log.text.find("user data: a reply was cut after 131072 lines"), std::string::npos) << log.text;

  log.text.clear();
  const std::string x(2000, 'x');
  mavuser_store_reply("big|" + x + "|tail|\n" + "after|2026-01-01|After||\n", false);
  EXPECT_NE(log.text.find("user data: 1 lines of a reply were left out"), std::string::npos) << log.text;
  EXPECT_EQ(mavuser_cached("big"), nullptr);
  EXPECT_EQ(mavuser_cached(std::string(2004 - 1025, 'x').c_str()), nullptr);  // the second piece
  EXPECT_STREQ(mavuser_cached("after"), "2026-01-01|After||");

  // a line runs over the bytes 32 to 127 and ends at any other
  mavuser_store_reply(std::string("k7f|aaaa\x7f") + "b\x1f" + "k1f|cccc\n" + "k80|dddd\x80" + "k20|e ff\n",
                      false);
  EXPECT_STREQ(mavuser_cached("k7f"),
               "aaaa\x7f"
               "b");
  EXPECT_STREQ(mavuser_cached("k1f"), "cccc");
  EXPECT_STREQ(mavuser_cached("k80"), "dddd");
  EXPECT_STREQ(mavuser_cached("k20"), "e ff");
  // the reply's last byte ends its last line: the byte after the reply is not read
  // (and a reply whose every line is kept tells nothing)
  const std::string then_x = "kend|2026-01-01|End||X";
  log.text.clear();
  mavuser_store_reply(std::string_view(then_x).substr(0, then_x.size() - 1), false);
  EXPECT_STREQ(mavuser_cached("kend"), "2026-01-01|End||");
  EXPECT_EQ(log.text, "");

  // a line of 1024 bytes is kept, one of 1025 is left out
  log.text.clear();
  mavuser_store_reply("k1024|" + std::string(1024 - 6, 'x') + "\nk1025|" + std::string(1025 - 6, 'x') + "\n",
                      false);
  EXPECT_NE(log.text.find("user data: 1 lines of a reply were left out"), std::string::npos) << log.text;
  EXPECT_NE(mavuser_cached("k1024"), nullptr);
  EXPECT_EQ(mavuser_cached("k1025"), nullptr);

  // The cache takes a line while its stores, with ten bytes more than the line, stay within
  // 32 MiB (each line stores its id and its rest, 5 bytes beside each): lines of 1000 bytes
  // fill it to 137 bytes short, where a line of 127 bytes is taken and one of 128 is not.
  mavuser_init();  // an empty cache
  std::string fill;
  for (int i = 0; i < 33255; i++) {
    char key[16];
    snprintf(key, sizeof key, "f%05d|", i);
    fill += key + std::string(1000 - 7, 'v');
    fill += '\n';
  }
  mavuser_store_reply(fill, false);
  EXPECT_NE(mavuser_cached("f33254"), nullptr);
  log.text.clear();
  mavuser_store_reply("past|" + std::string(128 - 5, 'p') + "\n", false);
  EXPECT_EQ(mavuser_cached("past"), nullptr);
  EXPECT_NE(log.text.find("user data: 1 lines of a reply were left out"), std::string::npos) << log.text;
  mavuser_store_reply("last|" + std::string(127 - 5, 'l') + "\n", false);
  EXPECT_NE(mavuser_cached("last"), nullptr);
}

}  // namespace
