// Score channels: reply records, item order, the cache and references, and `_scoresub`.
#include "workstation/net/scoresub.h"

#include <cstdio>
#include <string>

#include "workstation/kernel/tests/process_fixture.h"
#include "workstation/net/tests/fake_service.h"

namespace {

class Scores : public ProcessFixture {
 protected:
  void SetUp() override {
    ProcessFixture::SetUp();
    scoresub_add_public_c_functions(L);
    drop_score_channels();  // an empty cache
  }
  void TearDown() override {
    remove_scoresub_references(proc->id);
    ProcessFixture::TearDown();
  }
  std::string list() {
    return run(
        "local t = _scoresub('hi') local s = '' for i, it in ipairs(t) do "
        "s = s .. it.user_id .. '=' .. it.score .. (it.extra and ('+' .. it.extra) or '') .. ' ' end return "
        "s");
  }
};

TEST_F(Scores, RepliesKeepOneItemPerUserBestFirst) {
  snprintf(proc->prog, sizeof proc->prog, "hub://mycart-3.tvq.png");
  scoresub *sub = get_scoresub("mycart", "hi", nullptr);
  scoresub_digest_reply(sub, score_record("a", "100", 5) + score_record("b", "100", 3) +
                                 score_record("c", "50", 1, "0a12345678xyz"));
  EXPECT_EQ(list(), "b=100.0 a=100.0 c=50.0+xyz ");  // equal scores: the older record first
  scoresub_digest_reply(sub, score_record("a", "90", 9));
  EXPECT_EQ(list(), "b=100.0 a=100.0 c=50.0+xyz ");  // a lower score of a user changes nothing
  scoresub_digest_reply(sub, score_record("c", "110", 9));
  EXPECT_EQ(list(), "c=110.0 b=100.0 a=100.0 ");

  // A short length skips its bytes; a two-letter reply, a zero length or a length past the end
  // stops the scan.
  scoresub_digest_reply(sub, "00000014" + std::string(12, 'x') + score_record("d", "1", 1));
  scoresub_digest_reply(sub, "ok");
  scoresub_digest_reply(sub, "000000ff" + score_record("e", "2", 1));
  scoresub_digest_reply(sub, "00000000" + score_record("f", "3", 1));
  EXPECT_EQ(list(), "c=110.0 b=100.0 a=100.0 d=1.0 ");
  EXPECT_EQ(scoresub_item_count(sub), 4);
  // a record of 30 bytes is too short to hold one (skipped), one of 31 holds one
  scoresub_digest_reply(sub, score_record("", "1", 1) + score_record("x", "2", 1));
  EXPECT_EQ(list(), "c=110.0 b=100.0 a=100.0 x=2.0 d=1.0 ");

  // The extra is the content past its head, whose length the first two digits give: a content
  // of one character has none; one of two has an empty extra when its head is two long, none
  // when its head is longer than the content.
  scoresub_digest_reply(sub, score_record("e1", "500", 1, "0") + score_record("e2", "400", 1, "02") +
                                 score_record("e3", "300", 1, "03"));
  EXPECT_EQ(list(), "e1=500.0 e2=400.0+ e3=300.0 c=110.0 b=100.0 a=100.0 x=2.0 d=1.0 ");
  // replies read in the frames' service: none waits here, with channels in the table
  EXPECT_EQ(scoresub_replies_waiting(), 0);
  scoresub_update();
  EXPECT_EQ(scoresub_item_count(sub), 8);
}

// A record's time is 16 hexadecimal digits of either case; any other character reads as 0. Equal
// scores stand oldest first, and equal times in the order they came; a user's equal score
// keeps the record already there, a higher one by 1 replaces it.
TEST_F(Scores, TimesOfEachDigitOrderEqualScores) {
  snprintf(proc->prog, sizeof proc->prog, "hub://mycart-3.tvq.png");
  scoresub *sub = get_scoresub("mycart", "hi", nullptr);
  auto record = [](const std::string &user, const char *time, const std::string &content = "") {
    const std::string tail = user + ";5|" + content + "\n";
    char head[16];
    snprintf(head, sizeof head, "%08zx ", 26 + tail.size());
    return head + std::string("00000000000000") + time + " " + tail;
  };
  // by the times' values: ':' '/' '`' 'g' '@' 'G' read as 0, so 1 to 6; then 7, 9, 10, 15, 15
  scoresub_digest_reply(sub, record("cF", "0F") + record("cf", "0f") + record("cA", "0A") +
                                 record("c9", "09") + record("c7", "07") + record("c6", "G6") +
                                 record("c5", "@5") + record("c4", "g4") + record("c3", "`3") +
                                 record("c2", "/2") + record("c1", ":1"));
  EXPECT_EQ(list(), "c1=5.0 c2=5.0 c3=5.0 c4=5.0 c5=5.0 c6=5.0 c7=5.0 c9=5.0 cA=5.0 cF=5.0 cf=5.0 ");
  drop_score_channels();
  sub = get_scoresub("mycart", "hi", nullptr);
  scoresub_digest_reply(sub, record("u", "01", "old") + record("v", "01") + record("u", "02", "new"));
  EXPECT_EQ(list(), "u=5.0+old v=5.0 ");
  scoresub_digest_reply(sub, score_record("v", "6", 3, "up"));
  EXPECT_EQ(list(), "v=6.0+up u=5.0+old ");
}

TEST_F(Scores, KeysCartNamesAndTheCache) {
  EXPECT_EQ(run("return _scoresub('" + std::string(41, 'k') + "')"), "");
  EXPECT_EQ(run("return _scoresub('bad key')"), "");
  EXPECT_EQ(run("return type(_scoresub('" + std::string(40, 'k') + "'))"), "table");
  EXPECT_EQ(run("return #_scoresub('Hi', 12, 'content')"), "0");  // no session: nothing posted
  EXPECT_EQ(get_scoresub("_dev", "hi", nullptr), get_scoresub(nullptr, nullptr, "_dev-hi"));

  EXPECT_EQ(scoresub_cart_name("hub://mycart-3.tvq.png", "", false), "mycart");
  EXPECT_EQ(scoresub_cart_name("/c.lua", "", false), "_dev");
  EXPECT_EQ(scoresub_cart_name("/c.lua", "_own-2", false), "_own");
  EXPECT_EQ(scoresub_cart_name("/c.lua", "game-2", false), "_game");
  EXPECT_EQ(scoresub_cart_name("hub://mycart-3", "", true), "_mycart");
  EXPECT_EQ(scoresub_cart_name("hub://a\"b/c-3", "", false), "");
  EXPECT_EQ(get_scoresub(std::string(90, 'c').c_str(), std::string(40, 'k').c_str(), nullptr), nullptr);
  EXPECT_NE(get_scoresub(nullptr, nullptr, std::string(127, 'n').c_str()), nullptr);
  EXPECT_EQ(get_scoresub(nullptr, nullptr, std::string(128, 'n').c_str()), nullptr);

  // The seventeenth channel evicts the first created; released channels go.
  remove_scoresub_references(proc->id);
  EXPECT_EQ(scoresubs_count(), 0);
  scoresub *first = get_scoresub("c", "0", nullptr);
  add_scoresub_reference(first, 7);
  for (int i = 1; i < 16; i++) get_scoresub("c", std::to_string(i).c_str(), nullptr);
  EXPECT_EQ(scoresubs_count(), 16);
  get_scoresub("c", "16", nullptr);
  EXPECT_EQ(scoresubs_count(), 16);
  EXPECT_EQ(get_scoresub(nullptr, nullptr, "c-1"), get_scoresub(nullptr, nullptr, "c-1"));
  remove_scoresub_references(99);
  EXPECT_EQ(scoresubs_count(), 0);

  // A fifth process cannot be recorded, so releasing the four recorded ones keeps the channel
  // for it.
  scoresub *busy = get_scoresub("c", "busy", nullptr);
  for (int pid = 10; pid <= 14; pid++) add_scoresub_reference(busy, pid);
  for (int pid = 10; pid <= 13; pid++) remove_scoresub_references(pid);
  EXPECT_EQ(scoresubs_count(), 1);
}

// A channel's name fills its 128 bytes to 127 characters and its zero byte, whole: it is found
// again by the whole name and not by one differing in its last character, and what follows the
// name in the channel is untouched. One character more is refused with no channel made.
TEST_F(Scores, AChannelNameFillsItsPlaceAtItsEndsAndOnePast) {
  for (size_t len : {126, 127, 128}) {
    drop_score_channels();
    const std::string name(len, 'n');
    scoresub *sub = get_scoresub(nullptr, nullptr, name.c_str());
    if (len == 128) {
      EXPECT_EQ(sub, nullptr);
      EXPECT_EQ(scoresubs_count(), 0);
      continue;
    }
    ASSERT_NE(sub, nullptr) << len;
    EXPECT_EQ(get_scoresub(nullptr, nullptr, name.c_str()), sub) << len;
    EXPECT_NE(get_scoresub(nullptr, nullptr, (name.substr(1) + "m").c_str()), sub) << len;
    EXPECT_EQ(scoresubs_count(), 2);
    EXPECT_EQ(scoresub_item_count(sub), 0);
    scoresub_digest_reply(sub, score_record("u1", "5", 1));
    EXPECT_EQ(scoresub_item_count(sub), 1) << len;
  }
}

// A program asking for ever new keys keeps at most its share of the channels (a quarter): its
// own oldest makes room for its newest, and the channels the other programs use stay.
TEST_F(Scores, AProgramPastItsShareOfChannelsReplacesItsOwn) {
  const int64_t own_id = proc->id;
  proc->id = proc->tree = 8;  // an ordinary program, a tree of its own
  EXPECT_EQ(run("return type(_scoresub('mine'))"), "table");
  proc->id = proc->tree = 7;
  for (int i = 0; i < 40; i++)
    EXPECT_EQ(run("return type(_scoresub('k" + std::to_string(i) + "'))"), "table");
  EXPECT_EQ(scoresubs_count(), 1 + kMaxScoresubs / 4);
  // the newest of its keys and the other program's channel are there: asking makes none anew
  get_scoresub(nullptr, nullptr, "_dev-k39");
  get_scoresub(nullptr, nullptr, "_dev-mine");
  EXPECT_EQ(scoresubs_count(), 1 + kMaxScoresubs / 4);
  remove_scoresub_references(7);
  remove_scoresub_references(8);

  // its own oldest may be the table's first; a table full of other channels makes room for it
  EXPECT_EQ(scoresubs_count(), 0);
  proc->id = proc->tree = 7;
  for (int i = 0; i < 10; i++)
    EXPECT_EQ(run("return type(_scoresub('j" + std::to_string(i) + "'))"), "table");
  EXPECT_EQ(scoresubs_count(), kMaxScoresubs / 4);
  remove_scoresub_references(7);
  for (int i = 0; i < kMaxScoresubs; i++) get_scoresub("c", std::to_string(i).c_str(), nullptr);
  EXPECT_EQ(run("return type(_scoresub('j'))"), "table");
  EXPECT_EQ(scoresubs_count(), kMaxScoresubs);
  remove_scoresub_references(7);
  proc->id = own_id;
  proc->tree = 0;
}

}  // namespace

namespace {

// Records from as many users as `n`, record i scoring score(i) at time i + 1.
template <typename Score>
std::string many_records(int n, Score score) {
  std::string out;
  for (int i = 0; i < n; i++) out += score_record("p" + std::to_string(i), std::to_string(score(i)), i + 1);
  return out;
}

TEST_F(Scores, AReplyPastItsBoundIsCutAndLogged) {
  snprintf(proc->prog, sizeof proc->prog, "hub://mycart-3.tvq.png");
  scoresub *sub = get_scoresub("mycart", "hi", nullptr);
  // Every record counts towards the bound, also those too short to read (10 bytes each here).
  std::string reply;
  for (int64_t i = 0; i < kScoresubReplySteps - 1; i++) reply += "0000000a__";
  reply += score_record("last", "5", 1);
  NetLog log;
  scoresub_digest_reply(sub, reply + score_record("past", "9", 1));
  EXPECT_NE(log.text.find("scoresub: the reply for mycart-hi was cut after 131072 records"),
            std::string::npos)
      << log.text;
  EXPECT_EQ(list(), "last=5.0 ");
  log.text.clear();
  scoresub_digest_reply(sub, reply);  // up to the bound: nothing is cut
  EXPECT_EQ(log.text, "");
  // eight bytes left are read as a length (here one record past the bound); seven are not, nor
  // is a digit past the reply's end taken for their eighth
  scoresub_digest_reply(sub, reply + "00000008");
  EXPECT_NE(log.text.find("was cut after 131072 records"), std::string::npos) << log.text;
  log.text.clear();
  const std::string seven = reply + "00000007";
  scoresub_digest_reply(sub, std::string_view(seven).substr(0, seven.size() - 1));
  EXPECT_EQ(log.text, "");
}

// A peer's malformed records are told once per reply, with their count for each kind of fault,
// not once each; the good records among them still arrive.
TEST_F(Scores, MalformedRecordsOfAReplyAreToldOnceWithTheirCount) {
  snprintf(proc->prog, sizeof proc->prog, "hub://mycart-3.tvq.png");
  scoresub *sub = get_scoresub("mycart", "hi", nullptr);
  const std::string no_semicolon = score_record("u1", "5", 1).replace(26 + 2, 1, ",");  // code 2
  const std::string no_bar = score_record("u2", "5", 1).replace(26 + 4, 1, ",");        // code 3
  // its only bar in place of the line feed: a bar is looked for to the record's last byte
  std::string bar_last = score_record("u3", "5", 1).replace(26 + 4, 1, ",");  // code 5
  bar_last.back() = '|';
  std::string reply;
  for (int i = 0; i < 1000; i++) reply += no_semicolon;
  reply += score_record("good", "7", 2) + no_bar + bar_last;
  testing::internal::CaptureStdout();
  scoresub_digest_reply(sub, reply);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "** digest_score_line returned 2 (1000 records), 3 (1 record), 5 (1 record) for mycart-hi\n");
  EXPECT_EQ(list(), "good=7.0 ");
  testing::internal::CaptureStdout();
  scoresub_digest_reply(sub, score_record("fine", "1", 3));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // A bar just past a record (here past the reply's end) is not its bar; a record whose length
  // runs a byte past the reply's end is not read at all.
  const std::string then_bar = no_bar + "|";
  std::string one_past = score_record("u4", "5", 1);
  char len[9];
  snprintf(len, sizeof len, "%08zx", one_past.size() + 1);
  one_past.replace(0, 8, len);
  testing::internal::CaptureStdout();
  scoresub_digest_reply(sub, std::string_view(then_bar).substr(0, no_bar.size()));
  scoresub_digest_reply(sub, one_past);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "** digest_score_line returned 3 (1 record) for mycart-hi\n");
  EXPECT_EQ(list(), "good=7.0 fine=1.0 ");
}

TEST_F(Scores, AFullChannelKeepsItsBest) {
  snprintf(proc->prog, sizeof proc->prog, "hub://mycart-3.tvq.png");
  scoresub *sub = get_scoresub("mycart", "hi", nullptr);
  NetLog log;
  scoresub_digest_reply(sub, many_records(kScoresubItemsMax + 5, [](int i) { return i; }));
  EXPECT_NE(log.text.find("scoresub: mycart-hi is full: it keeps its best 65536 items; 5 were pushed out"),
            std::string::npos)
      << log.text;
  EXPECT_EQ(scoresub_item_count(sub), kScoresubItemsMax);
  EXPECT_EQ(run("local t = _scoresub('hi') return #t, t[1].user_id, t[64].user_id"), "64\tp65540\tp65477");

  // A record lower than every item is left out, a better one pushes the lowest out: each is
  // counted.
  log.text.clear();
  scoresub_digest_reply(sub, score_record("low", "1", 1) + score_record("high", "1e9", 1));
  EXPECT_NE(log.text.find("; 2 were pushed out or left out"), std::string::npos) << log.text;
  EXPECT_EQ(scoresub_item_count(sub), kScoresubItemsMax);
  EXPECT_EQ(run("local t = _scoresub('hi') return t[1].user_id, t[2].user_id"), "high\tp65540");

  // An item larger than a channel holds is never kept; the channel's items stay.
  log.text.clear();
  scoresub_digest_reply(sub, score_record("huge", "2e9", 1, std::string(kScoresubBytesMax, 'c')));
  EXPECT_NE(log.text.find("1 were pushed out or left out"), std::string::npos) << log.text;
  EXPECT_EQ(run("return _scoresub('hi')[1].user_id"), "high");

  // A channel holds items to its last byte (each costs its user id, its content and 96 bytes
  // beside): an item of the whole 8 MiB is kept alone, one a byte larger never; two items that
  // fill a channel exactly are both kept, a byte more pushes the lower one out. A record a byte
  // too large leaves the user's kept record as it was, though its score is higher.
  const std::string content(static_cast<size_t>(kScoresubBytesMax) - 97, 'c');  // with a one-letter id
  const struct {
    const char *key;
    std::string records;
    int items;
  } cases[] = {
      {"whole", score_record("x", "1", 1, content), 1},
      {"past", score_record("xx", "1", 1, content), 0},
      {"past-own", score_record("xx", "0", 1) + score_record("xx", "1", 1, content), 1},
      {"two", score_record("a", "1", 1) + score_record("b", "2", 1, content.substr(97)), 2},
      {"two-past", score_record("a", "1", 1) + score_record("bb", "2", 1, content.substr(97)), 1},
  };
  for (const auto &c : cases) {
    scoresub *s = get_scoresub("mycart", c.key, nullptr);
    scoresub_digest_reply(s, c.records);
    EXPECT_EQ(scoresub_item_count(s), c.items) << c.key;
  }
}

}  // namespace
