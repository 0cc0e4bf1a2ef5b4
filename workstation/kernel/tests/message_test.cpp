// Inboxes and the machine's event messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workstation/kernel/tests/kernel_fixture.h"

namespace {

using Messages = KernelFixture;

TEST_F(Messages, RecordsAreReadInOrder) {
  boot_system();
  Process *p = get_process(2);
  EXPECT_EQ(read_process_message(p, nullptr), nullptr);
  EXPECT_EQ(send_process_message_string(p, "{a=1}"), 9);
  EXPECT_EQ(send_process_message_string(p, ""), 4);
  EXPECT_EQ(send_process_message_string(p, "{b=2}"), 9);
  EXPECT_EQ(p->inbox->length, 22);
  Buffer *b = read_process_message(p, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b->data), b->length), "{a=1}");
  EXPECT_EQ(p->inbox->cursor, p->inbox->length);  // the next append goes to the end
  EXPECT_EQ(send_process_message_string(p, "{c=3}"), 9);
  Buffer *own = create_buffer_from_str(">");
  ASSERT_EQ(read_process_message(p, own), own);  // written at the cursor of the given buffer
  EXPECT_EQ(own->length, 1);
  destroy_buffer(own);
  EXPECT_EQ(drain(p), (std::vector<std::string>{"{b=2}", "{c=3}"}));
  EXPECT_EQ(read_process_message(p, nullptr), nullptr);
  EXPECT_EQ(send_process_message_string(nullptr, "x"), 0);
}

TEST_F(Messages, InboxAcceptsUpToSixteenMebibytesHeld) {
  boot_system();
  Buffer *in = get_process(2)->inbox;
  ballocate(in, kInboxLimit + 64);
  in->length = in->cursor = static_cast<int32_t>(kInboxLimit);
  EXPECT_EQ(send_process_message_string(get_process(2), "x"), 5);
  EXPECT_EQ(in->length, kInboxLimit + 5);
  in->length = in->cursor = static_cast<int32_t>(kInboxLimit + 1);
  EXPECT_EQ(send_process_message_string(get_process(2), "x"), 0);
  EXPECT_EQ(in->length, kInboxLimit + 1);
}

// Queued messages are held to the machine's ceiling and the sender's share of it: a flood of
// 1 MB messages into an inbox nobody reads stops at "inbox full" (0) within a quarter of the
// ceiling, while the system's own still send; reading or ending the receiver gives the bytes
// back, and the inbox's storage shrinks once read.
TEST_F(Messages, QueuedBytesCountAgainstTheCeilingAndTheSendersShare) {
  boot_system();
  Process *sender = make("", "sender");
  Process *mute = make("", "mute");
  const int64_t was = machine_memory_limit;
  machine_memory_limit = int64_t{64} << 20;
  set_current_process(sender);
  const std::string mb(1 << 20, 'x');
  int64_t sent = 0;
  while (send_process_message_string(mute, mb.c_str()) > 0) sent++;
  EXPECT_GT(sent, 4);
  EXPECT_EQ(queued_message_bytes(sender->tree), sent * (int64_t{1 << 20} + 4));
  EXPECT_LE(queued_message_bytes(sender->tree), machine_memory_limit / 4);
  EXPECT_LE(machine_memory_held + machine_message_bytes, machine_memory_limit);
  set_current_process(root_process);
  EXPECT_GT(send_process_message_string(mute, mb.c_str()), 0);  // the system's own

  EXPECT_EQ(drain(mute).size(), static_cast<size_t>(sent + 1));
  EXPECT_EQ(queued_message_bytes(sender->tree), 0);
  EXPECT_LT(mute->inbox->capacity, 1 << 20);
  set_current_process(sender);
  EXPECT_GT(send_process_message_string(mute, mb.c_str()), 0);
  set_current_process(root_process);
  const int64_t counted = machine_message_bytes;
  kill_process(mute);
  EXPECT_EQ(queued_message_bytes(sender->tree), 0);
  EXPECT_LT(machine_message_bytes, counted - (1 << 20));
  // the last record queued, alone, gives its bytes back when read
  Process *one = make("", "one");
  set_current_process(sender);
  EXPECT_EQ(send_process_message_string(one, "x"), 5);
  EXPECT_EQ(queued_message_bytes(sender->tree), 5);
  set_current_process(root_process);
  EXPECT_EQ(drain(one).size(), 1u);
  EXPECT_EQ(queued_message_bytes(sender->tree), 0);
  machine_memory_limit = was;
}

// The storage an inbox grows by counts against the machine's ceiling before a record is
// queued: a record that fills the inbox to its last byte needs none; one a byte longer needs
// the whole growth (twice what it then needs, less what the inbox has) and is queued with
// room for exactly that, not with a byte less.
TEST_F(Messages, AnInboxsGrowthCountsAgainstTheCeilingAtItsBound) {
  boot_system();
  Process *sender = make("", "sender");
  const int64_t was = machine_memory_limit;
  const struct {
    const char *what;
    int past_last_byte;      // the record ends this far past the inbox's last byte
    int64_t room_over_need;  // the ceiling's room beyond what the growth needs (none: half the inbox)
    bool queued;
  } cases[] = {
      {"to the last byte, no growth, room for half the inbox", 0, 0, true},
      {"a byte past it, room for the growth", 1, 0, true},
      {"a byte past it, a byte short of the growth", 1, -1, false},
  };
  for (const auto &c : cases) {
    Process *r = make("", "receiver");
    set_current_process(root_process);
    // the system's own records: one that makes the inbox's storage about 8 MB, then one that
    // leaves 200 bytes of it free
    ASSERT_GT(send_process_message_string(r, std::string(4 << 20, 'f').c_str()), 0);
    const int64_t cap = r->inbox->capacity;
    ASSERT_GT(send_process_message_string(r, std::string(cap - r->inbox->length - 4 - 200, 'g').c_str()), 0);
    ASSERT_EQ(r->inbox->capacity, cap);
    // a record of n bytes and its 4-byte length, with the zero after them: the inbox's storage
    // and past_last_byte more
    const std::string record(static_cast<size_t>(cap + c.past_last_byte - r->inbox->length - 4 - 1), 'x');
    const int64_t growth = c.past_last_byte > 0 ? 2 * (cap + 1) - cap : 0;
    const int64_t room = c.past_last_byte > 0 ? growth + c.room_over_need : cap / 2;
    machine_memory_limit = machine_memory_held + machine_message_bytes + room;
    set_current_process(sender);
    EXPECT_EQ(send_process_message_string(r, record.c_str()) > 0, c.queued) << c.what;
    set_current_process(root_process);
    machine_memory_limit = was;
    kill_process(r);
  }
}

// A new inbox's first storage is 16,384 bytes, counted in the machine's message bytes: a record
// that fills it to its last byte (the record, its 4-byte length and the zero after them) keeps
// it, one a byte longer grows it.
TEST_F(Messages, AnInboxsFirstStorageIsSixteenKibibytes) {
  boot_system();
  set_current_process(root_process);
  for (const int past : {0, 1}) {
    const int64_t counted = machine_message_bytes;
    Process *r = make("", "receiver");
    ASSERT_EQ(r->inbox->capacity, 16384);
    EXPECT_EQ(machine_message_bytes - counted, 16384 + r->inbox_senders->capacity);
    ASSERT_GT(send_process_message_string(r, std::string(16384 - 4 - 1 + past, 'x').c_str()), 0);
    EXPECT_EQ(r->inbox->capacity > 16384, past > 0) << past;
    kill_process(r);
  }
}

// Once read, an inbox gives its storage back (to twice what it still holds and its zero, or
// its first storage) only when the storage is past four times its first and past four times
// what it still holds and its zero: the storage counts against the machine's ceiling.
TEST_F(Messages, AnInboxGivesStorageBackPastFourTimesWhatItHolds) {
  boot_system();
  const struct {
    const char *what;
    int64_t capacity;  // the inbox's storage before the read
    int32_t left;      // the bytes of records still queued after it
    int64_t after;     // the storage after the read
  } cases[] = {
      {"four times the first storage, nothing left", 4 * 16384, 0, 4 * 16384},
      {"a byte more", 4 * 16384 + 1, 0, 16384},
      {"four times what is left and its zero", 400000, 99999, 400000},
      {"a byte more", 400001, 99999, 200000},
  };
  set_current_process(root_process);
  for (const auto &c : cases) {
    Process *r = make("", "receiver");
    ASSERT_EQ(send_process_message_string(r, "x"), 5);
    if (c.left > 0) {
      ASSERT_EQ(send_process_message_string(r, std::string(c.left - 4, 'y').c_str()), c.left);
    }
    bfit(r->inbox, c.capacity);
    ASSERT_EQ(r->inbox->capacity, c.capacity);
    ASSERT_NE(read_process_message(r, nullptr), nullptr);
    EXPECT_EQ(r->inbox->length, c.left) << c.what;
    EXPECT_EQ(r->inbox->capacity, c.after) << c.what;
    kill_process(r);
  }
}

// The object-text writer as the file layer's stands: a table with a field "big" is refused
// for its size, anything else is written as "{}"; the flags the kernel asked for are kept.
class RefusedMessages : public KernelFixture {
 protected:
  static inline int flags_seen = 0;
  void install(KernelTables &s) override {
    s.files.stringify_object = [](tvlua::lua_State *L, int index, Buffer *out, int flags) {
      flags_seen = flags;
      tvlua::lua_getfield(L, index, "big");
      const bool big = tvlua::lua_toboolean(L, -1);
      tvlua::lua_getfield(L, index, "long");
      const bool long_text = tvlua::lua_toboolean(L, -1);
      tvlua::lua_settop(L, -3);
      if (big) return -2;
      bappend_str(out, long_text ? std::string(kWmMessageLimit + 1, ' ').c_str() : "{}");
      return 0;
    };
    s.install();
  }
};

TEST_F(RefusedMessages, TheSenderLearnsOfAFullInboxOrAnOversizedMessage) {
  boot_system();
  Buffer *in = get_process(2)->inbox;
  ballocate(in, kInboxLimit + 64);
  in->length = in->cursor = static_cast<int32_t>(kInboxLimit + 1);
  Process *sender = make(
      "full, why_full = send_message(2, {})\n"
      "big, why_big = send_message(3, {big = true})\n"
      "long, why_long = send_message(3, {long = true})\n"
      "sent = select('#', send_message(3, {}))\n"
      "while true do flip() end");
  prepare_processes_for_frame();
  run_process_slice(sender, 1.0);
  // (what a program sends the desktop is written plain, its length what the desktop reads)
  EXPECT_EQ(flags_seen, kObjectTextSizeLimitFlag);
  tvlua::lua_State *L = sender->L;
  for (const auto &[name, want] : std::vector<std::pair<const char *, const char *>>{
           {"why_full", "inbox full"}, {"why_big", "message too large"}, {"why_long", "message too large"}}) {
    tvlua::lua_getglobal(L, name);
    EXPECT_STREQ(tvlua::lua_tostring(L, -1), want);
    tvlua::lua_settop(L, -2);
  }
  tvlua::lua_getglobal(L, "sent");
  EXPECT_EQ(tvlua::lua_tointeger(L, -1), 0);  // a delivered message returns nothing
  tvlua::lua_settop(L, -2);
  EXPECT_EQ(drain(get_process(3)), std::vector<std::string>{"{}"});
}

// An error report names its sender as it was when it was sent (it has often ended by the
// time the report is read): its name and program path escaped, its program tree, or false for
// one of the system's own, and a sandboxed sender's mark: the folder its ordinary creator gave
// the tree, the same for a child that runs from a path of its choosing. The machine's notices
// name none.
TEST_F(Messages, EventsForTheWindowManager) {
  boot_system();
  report_error("say \"hi\" \xE9");
  report_error(nullptr);
  notify("disk\\full");
  Process *evil = make("", "say \"wm\"", "sb");
  set_current_process(evil);
  report_error("boom");
  Process *kid = create_process_from_code("", "terminal", "/apps/x/system/apps/terminal.lua", "", "");
  ASSERT_NE(kid, nullptr);
  set_current_process(kid);
  report_error("kid");
  set_current_process(root_process);
  // (the system's records and the sandbox's tree's wait in queues of their own, read in turn)
  std::vector<std::string> wm = drain(get_process(3));
  ASSERT_EQ(wm.size(), 5u);
  wm = {wm[0], wm[2], wm[4], wm[1], wm[3]};
  const std::string root = ",_name=\"[root]\",_prog=\"/apps/p.lua\",_tree=false}";
  EXPECT_EQ(
      wm[0],
      "{event=\"report_error\",content=\"say \\034hi\\034 \\233\",_from=1,_sent_t=1000,_flags=0" + root);
  EXPECT_EQ(wm[1], "{event=\"report_error\",content=\"unknown error\",_from=1,_sent_t=1000,_flags=0" + root);
  EXPECT_EQ(wm[2], "{event=\"user_notification\",content=\"disk\\092full\"}");
  EXPECT_EQ(wm[3], "{event=\"report_error\",content=\"boom\",_from=" + std::to_string(evil->id) +
                       ",_sent_t=1000,_flags=2,_name=\"say \\034wm\\034\",_prog=\"/apps/p.lua\",_tree=" +
                       std::to_string(evil->id) + ",_mark=\"/apps\"}");
  EXPECT_EQ(
      wm[4],
      "{event=\"report_error\",content=\"kid\",_from=" + std::to_string(kid->id) +
          ",_sent_t=1000,_flags=2,_name=\"terminal\",_prog=\"/apps/x/system/apps/terminal.lua\",_tree=" +
          std::to_string(evil->id) + ",_mark=\"/apps\"}");
  EXPECT_NE(kernel_log.find("SYSTEM ERROR: unknown error\n"), std::string::npos);
}

// The window manager's inbox is read in rounds (the reads until one finds nothing): the
// machine's input first and whole, then each sender's queue in turn, a record of each, at most
// kWmSenderRecords records and kWmSenderBytes bytes of a sender in a round (a larger record
// alone) and kWmRoundRecords records in all; a round that left a sender waiting is followed by
// one that begins with it. The machine's input is held neither to the inbox's limit nor to what
// the programs queued.
TEST_F(Messages, TheWindowManagerReadsInputFirstThenEachSenderInTurn) {
  boot_system();
  Process *wm = get_process(3);
  Process *flood = make("", "flood", "sb");
  Process *other = make("", "other");
  auto send_as = [](Process *from, const std::string &text) {
    set_current_process(from);
    const int sent = send_process_message_string(get_process(3), text.c_str());
    set_current_process(root_process);
    return sent;
  };
  // one round's texts, as they were read: a letter for their sender, the input whole
  auto round = [&] {
    std::string got;
    while (Buffer *b = read_process_message(wm, nullptr)) {
      const std::string t(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
      got += t.size() > 16 ? std::string(1, t[0]) : t;
    }
    return got;
  };
  const std::string small(100, 'f'), big(10 * 1024, 'F'), huge(40 * 1024, 'H');
  const struct {
    const char *what;
    std::vector<std::pair<Process *, std::string>> sent;  // in order; NULL: the machine's input
    std::vector<std::string> rounds;
  } cases[] = {
      {"input first, then the senders in turn",
       {{flood, small},
        {flood, small},
        {other, "o1"},
        {nullptr, "i1"},
        {root_process, "s1"},
        {nullptr, "i2"}},
       {"i1i2" + std::string("f") + "o1s1f", ""}},
      {"a flood gives up its turn after its records of a round",
       {{flood, small}, {flood, small}, {flood, small}, {flood, small}, {flood, small},
        {flood, small}, {flood, small}, {flood, small}, {flood, small}, {flood, small},
        {flood, small}, {flood, small}, {flood, small}, {flood, small}, {flood, small},
        {flood, small}, {flood, small}, {flood, small}, {other, "o1"},  {other, "o2"}},
       {"fo1fo2ffffffffffffff", "ff", ""}},
      {"and after its bytes of a round; a record larger than them comes alone",
       {{flood, big}, {flood, big}, {flood, big}, {flood, big}, {flood, huge}, {flood, big}},
       {"FFF", "F", "H", "F", ""}},
  };
  static_assert(kWmSenderRecords == 16 && kWmSenderBytes == 32 * 1024);
  for (const auto &c : cases) {
    for (const auto &[from, text] : c.sent) {
      if (from == nullptr)
        EXPECT_GT(send_input_event(text.c_str()), 0) << c.what;
      else
        EXPECT_GT(send_as(from, text), 0) << c.what;
    }
    for (const std::string &want : c.rounds) EXPECT_EQ(round(), want) << c.what;
  }
  // rounds of many senders stop at kWmRoundRecords, and the next begins where that one stopped
  std::vector<Process *> many;
  for (int i = 0; i < 10; i++) many.push_back(make("", "many", "sb"));
  for (int k = 0; k < kWmSenderRecords; k++)
    for (Process *p : many) ASSERT_GT(send_as(p, "m" + std::to_string(p->id)), 0);
  int read = 0;
  while (read_process_message(wm, nullptr) != nullptr) read++;
  EXPECT_EQ(read, kWmRoundRecords);
  Buffer *next = read_process_message(wm, nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(next->data), next->length),
            "m" + std::to_string(many[kWmRoundRecords % 10]->id));
  drain(wm);
  drain(wm);
  // the input queue is held to neither a full inbox of a sender nor the senders' bytes
  const int64_t was = machine_memory_limit;
  set_current_process(flood);
  const std::string mb(1 << 20, 'x');
  while (send_process_message_string(wm, mb.c_str()) > 0) {
  }
  set_current_process(root_process);
  machine_memory_limit = machine_memory_held + machine_message_bytes;
  EXPECT_GT(send_input_event("{event=\"keydown\",scancode=4}"), 0);
  Buffer *first = read_process_message(wm, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(first->data), first->length),
            "{event=\"keydown\",scancode=4}");
  machine_memory_limit = was;
  const int64_t tree = flood->tree;
  EXPECT_GT(queued_message_bytes(tree), 0);
  kill_process(wm);
  EXPECT_EQ(queued_message_bytes(tree), 0) << "what the desktop held unread is given back";
}

TEST_F(Messages, WithoutAWindowManagerErrorsAreOnlyLogged) {
  make("", "[root]");
  report_error("lost");
  notify("lost too");
  EXPECT_EQ(kernel_log.find("SYSTEM ERROR: lost\n") != std::string::npos, true);
  EXPECT_TRUE(drain(root_process).empty());
}

TEST_F(Messages, NoInboxPrintsAndDrops) {
  boot_system();
  Process *p = get_process(2);
  Buffer *in = p->inbox;
  p->inbox = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(send_process_message_string(p, "x"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** no message buffer: 2\n");
  p->inbox = in;
}

}  // namespace
