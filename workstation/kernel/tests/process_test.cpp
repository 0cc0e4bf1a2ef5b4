// The process table and the scheduler: creation, budgets and debt, the memory limit, errors,
// kills and restarts, and the safe forms around running processes and sandboxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workstation/gfx/print.h"
#include "workstation/kernel/api.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/sandbox.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/tests/kernel_fixture.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/kernel/video.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lobject.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lpool.h"

using namespace tvlua;

namespace {

using ProcessTable = KernelFixture;

TEST_F(ProcessTable, CreationFillsTheRecordAndBooksMemory) {
  Process *root = make("", "[root]");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->id, 1);
  EXPECT_EQ(root_process, root);
  EXPECT_EQ(cproc, root);  // the root's creation leaves it current
  Process *sys = create_process_from_code("x=1", "sys", "/system/apps/x.lua", "", "cart-7");
  Process *term = create_process_from_code("x=1", "term", "/system/apps/terminal.lua", "", "");
  Process *boxed = create_process_from_code("x=1", "boxed", "/apps/x.lua", "bbs", "");
  ASSERT_TRUE(sys && term && boxed);
  EXPECT_EQ(cproc, root);
  EXPECT_EQ(sys->parent_id, 1);
  EXPECT_EQ(sys->flags, PROCESS_FLAG_SYSTEM);
  EXPECT_STREQ(sys->lid, "cart-7");
  EXPECT_EQ(term->flags, 0);
  EXPECT_EQ(boxed->flags, PROCESS_FLAG_SANDBOXED);
  EXPECT_EQ(boxed->sandboxed, 1);
  EXPECT_STREQ(sys->pwd, "/");
  EXPECT_EQ(sys->state, PROCESS_RUNNING);
  EXPECT_EQ(sys->page_bytes, 16 * 4096);  // pages 0..15
  EXPECT_EQ(sys->page_flags[8], 2);
  EXPECT_GT(sys->heap_bytes, 0);  // the state and its libraries, booked to the new process
  EXPECT_EQ(sys->inbox->length, 0);
  EXPECT_EQ(count_recent_sandboxed_processes(), 1);
  kernel_clock += 10001;
  EXPECT_EQ(count_recent_sandboxed_processes(), 0);
  EXPECT_NE(kernel_log.find("creating process 2 sys /system/apps/x.lua\n"), std::string::npos);
}

TEST_F(ProcessTable, SyntaxErrorCreatesNothingButUsesAnId) {
  boot_system();
  EXPECT_EQ(make("x = = 1"), nullptr);
  EXPECT_EQ(get_process_count(), 3);
  std::vector<std::string> wm = drain(get_process(3));
  ASSERT_EQ(wm.size(), 2u);
  // reported while the failed record is current
  EXPECT_NE(wm[0].find("content=\"*syntax error\",_from=4,"), std::string::npos);
  EXPECT_NE(wm[1].find("unexpected symbol"), std::string::npos);
  EXPECT_NE(kernel_log.find("syntax error. ** could not create process **\n"), std::string::npos);
  EXPECT_NE(std::string(create_process_failure()).find("unexpected symbol"), std::string::npos);
  Process *next = make("x=1");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->id, 5);
}

TEST_F(ProcessTable, TableOfFiveHundredTwelveRefusesTheNext) {
  for (int i = 0; i < kMaxProcesses; i++) ASSERT_NE(make(""), nullptr) << i;
  EXPECT_EQ(make(""), nullptr);
  EXPECT_EQ(get_process_count(), kMaxProcesses);
  EXPECT_EQ(process_id, kMaxProcesses + 2);  // the refused attempt took an id
  // a process asking for one more hears why there is none
  Process *root = get_process_by_index(0);
  set_current_process(root);
  ASSERT_EQ(luaL_dostring(root->L,
                          "local id, why = _create_process_from_code('', 'more', '/more.lua') "
                          "return tostring(id) .. ' ' .. why"),
            LUA_OK);
  EXPECT_STREQ(
      lua_tostring(root->L, -1),
      "nil _create_process_from_code: could not create more: the process table is full (512 processes)");
}

// The one rule of every table the machine shares, on entries and on bytes.
TEST_F(ProcessTable, TheShareRuleKeepsRoomForOtherProgramsAndTheSystem) {
  struct Case {
    bool system;
    int64_t capacity, in_use, tree_holds, amount;
    bool allowed;
  };
  constexpr int64_t kMiB = int64_t{1} << 20;
  const Case cases[] = {
      {false, 512, 0, 0, 1, true},                     // an empty table
      {false, 512, 127, 127, 1, true},                 // the last of its quarter
      {false, 512, 128, 128, 1, false},                // a quarter is the most
      {false, 512, 400, 0, 1, true},                   // half of the 80 the others leave
      {false, 512, 440, 40, 1, false},                 // ... and no more than that half
      {false, 512, 478, 0, 1, true},                   // the last place it may take
      {false, 512, 479, 0, 1, false},                  // the rest is the system's
      {true, 512, 511, 300, 1, true},                  // the system's own fill the table
      {true, 512, 512, 0, 1, false},                   // but not past it
      {false, 6, 0, 0, 1, true},                       // a small table gives one at least
      {false, 6, 1, 1, 1, false},                      //
      {false, 64 * kMiB, 0, 0, 16 * kMiB, true},       // bytes: a quarter of a ceiling
      {false, 64 * kMiB, 0, 0, 16 * kMiB + 1, false},  //
  };
  for (const Case &c : cases)
    EXPECT_EQ(share_allows(c.system, c.capacity, c.in_use, c.tree_holds, c.amount), c.allowed)
        << c.system << " " << c.capacity << " " << c.in_use << " " << c.tree_holds << " " << c.amount;
}

// A program run from the terminal begins a tree, and so does a sandbox; what they start joins
// them. A sandbox's tree stops at its share of the table, while the other program still starts
// processes; an ended process's tree is still known, and a restart keeps it.
TEST_F(ProcessTable, ProgramTreesAndTheirShareOfTheTable) {
  boot_system();
  Process *term = create_process_from_code("", "terminal", "/system/apps/terminal.lua", "", "");
  set_current_process(term);
  Process *prog = create_process_from_code("", "prog", "/apps/p.lua", "", "");
  set_current_process(prog);
  Process *helper = create_process_from_code("", "helper", "/apps/h.lua", "", "");
  Process *box = create_process_from_code("", "box", "/apps/b.lua", "sb", "");
  set_current_process(box);
  Process *boxed = create_process_from_code("", "boxed", "/apps/x/system/apps/b2.lua", "", "");
  ASSERT_TRUE(term && prog && helper && box && boxed);
  EXPECT_EQ(term->tree, term->id);
  EXPECT_EQ(prog->tree, prog->id);
  EXPECT_EQ(helper->tree, prog->id);
  EXPECT_EQ(box->tree, box->id);
  EXPECT_EQ(boxed->tree, box->id);
  EXPECT_TRUE(process_is_system(term));
  EXPECT_FALSE(process_is_system(prog));
  // what a program's Lua learns: a sandbox only of its own tree
  const auto ask = [](Process *p, const std::string &code) {
    set_current_process(p);
    EXPECT_EQ(luaL_dostring(p->L, ("return tostring((" + code + "))").c_str()), LUA_OK);
    std::string r = lua_tostring(p->L, -1);
    lua_settop(p->L, 0);
    return r;
  };
  const std::string of_prog = "_process_tree(" + std::to_string(prog->id) + ")";
  EXPECT_EQ(ask(term, of_prog), std::to_string(prog->id));
  EXPECT_EQ(ask(term, "select(2, _process_tree(" + std::to_string(term->id) + "))"), "true");
  EXPECT_EQ(ask(box, of_prog), "nil");
  EXPECT_EQ(ask(box, "_process_tree(" + std::to_string(boxed->id) + ")"), std::to_string(box->id));
  EXPECT_EQ(ask(box, "_share_allows(" + std::to_string(box->id) + ", 512, 0, 128)"), "false");
  EXPECT_EQ(ask(box, "_share_allows(" + std::to_string(term->id) + ", 512, 0, 128)"), "true");
  // the window manager alone names the focus, which a sandbox's whole tree reads input by; the
  // tree's mark is the folder its ordinary creator gave it, whatever path a child runs from
  const std::string focus_box = "_set_input_focus(" + std::to_string(boxed->id) + ")";
  ask(prog, focus_box);
  ask(box, focus_box);
  EXPECT_EQ(app.focused_process, 0);
  EXPECT_FALSE(sandbox_has_input(box));
  ask(get_process(PID_WINDOW_MANAGER), focus_box);
  EXPECT_EQ(app.focused_process, boxed->id);
  EXPECT_TRUE(sandbox_has_input(box));
  ask(get_process(PID_WINDOW_MANAGER), "_set_input_focus(nil)");
  char mark[256], kid_mark[256], none[256];
  process_mark(box, mark, sizeof mark);
  process_mark(boxed, kid_mark, sizeof kid_mark);
  process_mark(prog, none, sizeof none);
  EXPECT_STREQ(mark, "/apps");
  EXPECT_STREQ(kid_mark, "/apps");
  EXPECT_STREQ(none, "");
  set_current_process(box);

  while (create_process_from_code("", "k", "/apps/k.lua", "", "") != nullptr) {
  }
  EXPECT_EQ(count_tree_processes(box->tree), kMaxProcesses / 4);
  EXPECT_STREQ(create_process_failure(),
               "the process table is full for this program (its share of the 512 processes is taken)");
  set_current_process(prog);
  EXPECT_NE(create_process_from_code("", "more", "/apps/m.lua", "", ""), nullptr);

  const int64_t ended = boxed->id;
  kill_process(boxed);
  int64_t tree = 0;
  bool system = true;
  EXPECT_TRUE(process_tree_of(ended, &tree, &system));
  EXPECT_EQ(tree, box->id);
  EXPECT_FALSE(system);
  EXPECT_FALSE(process_tree_of(process_id + 5, &tree, &system));
  set_current_process(term);
  restart_process(helper);
  EXPECT_EQ(helper->tree, prog->id);
}

TEST_F(ProcessTable, KillCompactsPositionsAndKeepsRecords) {
  for (int i = 0; i < 5; i++) make("");
  Process *third = get_process_by_index(3), *fourth = get_process_by_index(4);
  kill_process(get_process_by_index(2));
  EXPECT_EQ(get_process_count(), 4);
  EXPECT_EQ(get_process_by_index(2), third);  // the same record, one position down
  EXPECT_EQ(get_process_by_index(3), fourth);
  EXPECT_EQ(third->id, 4);
  EXPECT_EQ(get_process(3), nullptr);
  EXPECT_EQ(get_process_by_index(4), nullptr);
  kill_process(root_process);  // refused
  EXPECT_EQ(get_process_count(), 4);
  // By id: the same kill; an id no process has changes nothing.
  const int64_t last = fourth->id;
  kill_process_by_id(last);
  EXPECT_EQ(get_process_count(), 3);
  EXPECT_EQ(get_process(last), nullptr);
  kill_process_by_id(last);
  kill_process_by_id(100000);
  EXPECT_EQ(get_process_count(), 3);
}

// Budgets: a share of the frame, bounded by what is left of it; the debt is paid first.
TEST_F(ProcessTable, SlicesShareTheFrameAndPayDebt) {
  boot_system();
  Process *a = make("while true do end"), *b = make("while true do end"), *c = make("while true do end");
  prepare_processes_for_frame();
  EXPECT_EQ(run_process_slice(a, 0.5), 139810);
  EXPECT_EQ(total_frame_cycles, 139810);
  EXPECT_EQ(run_process_slice(b, 1.0), 139810);  // the rest of the frame
  EXPECT_EQ(run_process_slice(c, 1.0), 0);       // nothing left
  EXPECT_EQ(c->slices, 1);
  EXPECT_EQ(a->frame_budget, 139810);
  EXPECT_EQ(root_process->frame_cycles, 279620);  // the caller's statistics, not its budget
  // a slice ends at the first instruction past its budget: the excess is debt
  int32_t debt_a = a->debt;
  EXPECT_GT(debt_a, 0);
  EXPECT_LE(debt_a, 16);

  // a debt of 5,000,000: capped at ten frames, the slice starts with its whole budget spent.
  // It runs the instruction it was suspended at (the budget is not yet exceeded), and one
  // more, as the frame still carries the mark of its last budget yield: 4 cycles of new debt
  update_processes_after_frame();
  prepare_processes_for_frame();
  EXPECT_EQ(a->prev_frame_budget, 139810);
  a->debt = 5000000;
  EXPECT_EQ(run_process_slice(a, 0.5), 139810);
  EXPECT_EQ(a->debt, 2796200 - 139810 + 4);
  EXPECT_EQ(a->frame_cycles, 139810);
  // budget globals are the caller's again
  EXPECT_EQ(cpu_superyielding, 0);
  EXPECT_EQ(cproc, root_process);
}

TEST_F(ProcessTable, OverspendInACallIsPaidByLaterSlices) {
  boot_system();
  // 1 MiB of memset: 256 pieces of 4 KiB at 33 cycles each
  Process *p = make("memset(0x10000, 1, 0x100000) while true do end");
  prepare_processes_for_frame();
  ASSERT_EQ(run_process_slice(p, 0.01), 2796);  // trunc(0.01 x 279,620)
  int32_t d1 = p->debt;
  EXPECT_GE(d1, 8448 - 2796);
  EXPECT_LE(d1, 8448 - 2796 + 64);  // plus the few instructions and allocations around the call
  // while the debt covers a budget, each slice pays its whole budget and runs two instructions
  // (see SlicesShareTheFrameAndPayDebt)
  int32_t d = d1;
  while (d >= 2796) {
    update_processes_after_frame();
    prepare_processes_for_frame();
    EXPECT_EQ(run_process_slice(p, 0.01), 2796);
    EXPECT_EQ(p->debt, d - 2796 + 4);
    d = p->debt;
  }
  // then the rest is paid and the loop runs from there: 2 cycles an instruction from the rest,
  // the first count past 2,796 and one marked instruction more
  update_processes_after_frame();
  prepare_processes_for_frame();
  EXPECT_EQ(run_process_slice(p, 0.01), 2796);
  int32_t past = d + 2 * ((2796 - d) / 2 + 1);
  EXPECT_EQ(p->debt, past + 2 - 2796);
}

// A slice's share of the frame: at 0 or below nothing runs and nothing is returned; from there
// the child runs its share, up to the whole frame.
TEST_F(ProcessTable, ASlicesShareIsHeldAtItsEnds) {
  boot_system();
  const struct {
    const char *share;
    const char *result;  // how many results, and the frames used
  } cases[] = {
      {"-0.25", "0"},
      {"0", "0"},
      {"0.25", "2 0.25"},
      {"0.5", "2 0.5"},
  };
  for (const auto &c : cases) {
    Process *outer =
        make(std::string("local x = _create_process_from_code('while true do end', 'x', '/x.lua')\n"
                         "local r = table.pack(_run_process_slice(x, ") +
             c.share +
             "))\n"
             "result = r.n == 0 and '0' or r.n .. ' ' .. r[2]\n"
             "while true do end");
    ASSERT_NE(outer, nullptr);
    prepare_processes_for_frame();
    run_process_slice(outer, 1.0);
    lua_getglobal(outer->L, "result");
    EXPECT_STREQ(lua_tostring(outer->L, -1), c.result) << c.share;
    lua_pop(outer->L, 1);
    kill_process(outer);
    update_processes_after_frame();
  }
}

// A process that loops on calls that cannot yield and never return. The first is stopped by the
// call time limit (3 ms here, on a clock that moves a millisecond each time it is asked: ten
// frames' worth past the budget, and then a frame's worth apart) and all it ran past its budget
// is owed, beyond the ten frames the debt carries: the process's following slices are spent on
// it without resuming it. Every later such call is stopped a frame's worth past its budget.
// Byte 0x8000 counts the calls that came back.
TEST_F(ProcessTable, AnOverrunIsPaidWholeAndLaterCallsAreCutAfterAFrame) {
  struct CallTimeLimit {
    int64_t kept = call_time_limit_ms;
    CallTimeLimit() { call_time_limit_ms = 3; }
    ~CallTimeLimit() { call_time_limit_ms = kept; }
  } limit;
  SetHostClocks clock(1, 0);
  boot_system();
  Process *p = make(R"lua(
local calls = 0
while true do
  pcall(string.gsub, "x", "x", function() while true do end end)
  calls = calls + 1
  poke(0x8000, calls)
end
)lua");
  Process *other = make("while true do end");
  constexpr int32_t kBudget = kFrameCycles / 2;
  prepare_processes_for_frame();
  EXPECT_EQ(run_process_slice(p, 0.5), kBudget);
  EXPECT_EQ(p->calls_cut, 1);
  EXPECT_GT(p->overrun_debt, kMaxDebt + 2 * kFrameCycles);  // stopped at the third ask
  EXPECT_LT(p->overrun_debt, kMaxDebt + 2 * kFrameCycles + 1000);
  EXPECT_EQ(p->debt, 0);
  EXPECT_EQ(run_process_slice(other, 0.5), 0);  // the overrun took the rest of the frame
  for (int call = 1; call <= 3; call++) {
    int frames = 0;
    while (p->overrun_debt >= kBudget) {
      update_processes_after_frame();
      prepare_processes_for_frame();
      const int32_t owed = p->overrun_debt;
      EXPECT_EQ(run_process_slice(p, 0.5), kBudget);
      EXPECT_EQ(p->overrun_debt, owed - kBudget);
      EXPECT_EQ(peek_proc(p, 0x8000), call - 1);  // not resumed
      EXPECT_EQ(run_process_slice(other, 0.5), kBudget);
      frames++;
    }
    if (call == 1) {
      EXPECT_GE(frames, kMaxDebt / kBudget);
    }
    // the rest is paid at the start of the next slice, and the loop goes on into the next call
    update_processes_after_frame();
    prepare_processes_for_frame();
    EXPECT_EQ(run_process_slice(p, 0.5), kBudget);
    EXPECT_EQ(peek_proc(p, 0x8000), call);
    EXPECT_GT(p->overrun_debt, kFrameCycles) << call;
    EXPECT_LT(p->overrun_debt, kFrameCycles + 1000) << call;
  }
  EXPECT_EQ(p->state, PROCESS_RUNNING);
}

// An allocation whose charge takes the slice past what is left of the frame ends the frame:
// the process after it waits for the next frame instead of running on after it.
TEST_F(ProcessTable, AnOverspendPastTheFrameEndsIt) {
  boot_system();
  Process *p = make("local s = string.rep('x', 20000000) while true do end");
  Process *other = make("while true do end");
  prepare_processes_for_frame();
  EXPECT_EQ(run_process_slice(p, 0.1), kFrameCycles / 10);
  EXPECT_GT(p->debt, kFrameCycles - kFrameCycles / 10);
  EXPECT_EQ(p->overrun_debt, 0);  // a C function's charge: the debt as before
  EXPECT_EQ(run_process_slice(other, 0.5), 0);
  update_processes_after_frame();
  prepare_processes_for_frame();
  EXPECT_EQ(run_process_slice(p, 0.1), kFrameCycles / 10);
  EXPECT_EQ(run_process_slice(other, 0.5), kFrameCycles / 2);
}

TEST_F(ProcessTable, OutOfMemoryKillsAfterTheSlice) {
  boot_system();
  Process *parent = make("while true do flip() end", "parent");
  cproc = parent;
  Process *hog = make("local s = string.rep('x', 40 * 1024 * 1024) while true do end", "hog");
  cproc = root_process;
  ASSERT_EQ(hog->parent_id, parent->id);
  int64_t hog_id = hog->id;
  run_to_end(hog);
  // the block is refused before it is made: the error the process did not catch ends it
  std::vector<std::string> wm = drain(get_process(3));
  ASSERT_EQ(wm.size(), 3u);
  EXPECT_EQ(wm[0], "{event=\"report_error\",content=\"*runtime error\",_from=" + std::to_string(hog_id) +
                       ",_sent_t=1000,_flags=0,_name=\"hog\",_prog=\"/apps/p.lua\",_tree=" +
                       std::to_string(parent->id) + "}");
  EXPECT_NE(wm[1].find("not enough memory"), std::string::npos) << wm[1];
  EXPECT_EQ(get_process(hog_id), nullptr);
  std::vector<std::string> inbox = drain(parent);
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_EQ(inbox[0],
            "{event=\"child_completed\",_from=2,_sent_t=1000,proc_id=" + std::to_string(hog_id) + "}");

  // Blocks small enough to be made, held past the 32 MiB limit: the process is killed after
  // its slice with one report, and its parent is told.
  cproc = parent;
  hog = make("local t = {} for i = 1, 3 do t[i] = string.rep('x', 12 * 1024 * 1024) end while true do end",
             "hog2");
  cproc = root_process;
  hog_id = hog->id;
  for (int f = 0; f < 60 && get_process(hog_id) != nullptr; f++) {  // the copies take a few slices
    prepare_processes_for_frame();
    run_process_slice(get_process(hog_id), 1.0);
  }
  wm = drain(get_process(3));
  ASSERT_EQ(wm.size(), 1u);
  EXPECT_NE(wm[0].find("content=\"*runtime error: out of memory\""), std::string::npos) << wm[0];
  EXPECT_EQ(get_process(hog_id), nullptr);
  inbox = drain(parent);
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_NE(inbox[0].find("child_completed"), std::string::npos) << inbox[0];
  EXPECT_NE(inbox[0].find("proc_id=" + std::to_string(hog_id)), std::string::npos) << inbox[0];
}

// Books `p` as holding `use` bytes through its pages, as touching pages would, so that a case
// meets its bound to the byte.
void book_memory_use(Process *p, int64_t use) {
  const int64_t more = use - process_memory_use(p);
  p->page_bytes += more;
  machine_memory_held += more;
}

// The process's limit at its ends and one past. A block is made while what the process would
// hold stays within its ceiling (twice the limit; the limit itself in a coroutine) and refused
// one byte past it. At the end of a slice a process that holds its limit exactly goes on, with
// no collection run; one past it is collected first and ended only if still past.
TEST_F(ProcessTable, TheMemoryLimitIsHeldAtItsEndsAndOnePast) {
  boot_system();
  static int64_t use_before_block;
  const struct {
    bool coroutine;
    int64_t past;  // what the block would take the process past its ceiling
    bool made;
  } block_cases[] = {
      {false, 0, true},
      {false, 1, false},
      {true, 0, true},
      {true, 1, false},
  };
  for (const auto &c : block_cases) {
    const int64_t ceiling = c.coroutine ? kProcessMemoryLimit : kAllocationCeiling;
    Process *p = make("local function go() made = pcall(block, " + std::to_string(c.past) + ", " +
                      std::to_string(ceiling) + ") unbook() end " +
                      (c.coroutine ? "coroutine.wrap(go)()" : "go()") + " while true do flip() end");
    const int64_t id = p->id;
    lua_register(p->L, "block", [](lua_State *L) {
      Process *me = cproc;
      lua_gc(L, LUA_GCCOLLECT);  // then no emergency collection finds anything to free
      const int64_t was = me->heap_bytes;
      lua_newuserdatauv(L, 1000, 0);
      const int64_t charge = me->heap_bytes - was;
      lua_pop(L, 1);
      lua_gc(L, LUA_GCCOLLECT);
      use_before_block = process_memory_use(me);
      book_memory_use(me, lua_tointeger(L, 2) - charge + lua_tointeger(L, 1));
      lua_newuserdatauv(L, 1000, 0);
      return 0;
    });
    lua_register(p->L, "unbook", [](lua_State *) {
      book_memory_use(cproc, use_before_block);
      return 0;
    });
    prepare_processes_for_frame();
    run_process_slice(p, 1.0);
    ASSERT_EQ(get_process(id), p) << c.coroutine << " " << c.past;
    lua_getglobal(p->L, "made");
    EXPECT_EQ(lua_toboolean(p->L, -1) != 0, c.made) << c.coroutine << " " << c.past;
    lua_pop(p->L, 1);
    kill_process(p);
  }

  // A finalizer stands for what the collection frees: it books the process at its limit and
  // `past_after` more.
  static Process *collected;
  static int64_t past_after;
  const struct {
    int64_t past, past_after;
    bool ends;
  } slice_end_cases[] = {
      {0, 1, false},  // not collected: the collection would take it past
      {1, 1, true},
      {1, 0, false},
  };
  for (const auto &c : slice_end_cases) {
    Process *p = make("hold(" + std::to_string(c.past) + ") while true do flip() end");
    const int64_t id = p->id;
    collected = p;
    past_after = c.past_after;
    lua_register(p->L, "hold", [](lua_State *L) {
      lua_newtable(L);
      lua_newtable(L);
      lua_pushcfunction(L, [](lua_State *) {
        if (cproc == collected) book_memory_use(cproc, kProcessMemoryLimit + past_after);
        collected = nullptr;
        return 0;
      });
      lua_setfield(L, -2, "__gc");
      lua_setmetatable(L, -2);
      lua_pop(L, 1);
      book_memory_use(cproc, kProcessMemoryLimit + lua_tointeger(L, 1));
      return lua_yield(L, 0);
    });
    prepare_processes_for_frame();
    run_process_slice(p, 1.0);
    EXPECT_EQ(get_process(id) == nullptr, c.ends) << c.past << " " << c.past_after;
    const std::vector<std::string> wm = drain(get_process(3));
    EXPECT_EQ(wm.size(), c.ends ? 1u : 0u) << c.past << " " << c.past_after;
    collected = nullptr;
    if (!c.ends) kill_process(p);
  }
  processes_init();
  EXPECT_EQ(machine_memory_held, 0);  // what was booked is given back whole
}

TEST_F(ProcessTable, AFailedAllocationEndsTheSliceAndTheProcess) {
  boot_system();
  Process *p = make("while true do end");
  int64_t id = p->id;
  p->out_of_memory = 1;  // as the allocator leaves it after a failure past the emergency collection
  update_processes_after_frame();
  EXPECT_EQ(get_process(id), nullptr);
}

TEST_F(ProcessTable, FinishedProcessEndsAndTellsItsParent) {
  boot_system();
  EXPECT_GT(run_to_end(make("x = 1")), 0);
  std::vector<std::string> root = drain(root_process);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_NE(root[0].find("proc_id=4}"), std::string::npos);
}

TEST_F(ProcessTable, RuntimeErrorIsReportedThreeTimes) {
  boot_system();
  run_to_end(make("local x = nil\nlocal function f() return x.y end\nf()", "bad"));
  std::vector<std::string> wm = drain(get_process(3));
  ASSERT_EQ(wm.size(), 3u);
  EXPECT_NE(wm[0].find("content=\"*runtime error\",_from=4,_sent_t=1000,_flags=0,_name=\"bad\",_prog=\"/apps/"
                       "p.lua\",_tree=4}"),
            std::string::npos)
      << wm[0];
  EXPECT_NE(wm[1].find("bad:2: attempt to index a nil value (upvalue 'x')"), std::string::npos);
  EXPECT_NE(wm[2].find("stack traceback:"), std::string::npos);
  EXPECT_NE(kernel_log.find("run_process_slice() for process 4 error: 2 bad:2:"), std::string::npos);
  EXPECT_NE(kernel_log.find("--------\ntraceback:\n"), std::string::npos);
}

TEST_F(ProcessTable, ErrorInProcessTwoKeepsIt) {
  ASSERT_NE(make("while true do flip() end", "[root]"), nullptr);
  Process *two = make("error('boom')");
  prepare_processes_for_frame();
  run_process_slice(two, 1.0);
  EXPECT_EQ(get_process(2), two);
  EXPECT_EQ(two->state, PROCESS_ERROR);
  EXPECT_EQ(run_process_slice(two, 1.0), 0);  // never resumed again
}

TEST_F(ProcessTable, TracebackIsCutBeforeSystemFrames) {
  boot_system();
  // the chunk name is "@" + name: a name that is a system path gives system frames
  Process *p = create_process_from_code("local function f() error('deep') end f()", "/system/lib/x.lua",
                                        "/apps/x.lua", "", "");
  prepare_processes_for_frame();
  run_process_slice(p, 1.0);
  std::vector<std::string> wm = drain(get_process(3));
  ASSERT_EQ(wm.size(), 3u);
  // (the report's content: its sender's name, which follows it, is that system path)
  const std::string traceback = wm[2].substr(0, wm[2].find("\",_from="));
  EXPECT_EQ(traceback.find("/system/"), std::string::npos) << traceback;
  EXPECT_NE(traceback.find("stack traceback:"), std::string::npos);
}

// A fault the machine cannot go on from ends it through the start-up's fatal end (which keeps
// the user's work), with status 1.
class FatalErrors : public KernelFixture {
  void install(KernelTables &s) override {
    s.startup.fatal_exit = [](int status) {
      fputs("work kept\n", stderr);
      exit(status);
    };
    s.install();
  }
};

TEST_F(FatalErrors, KernelErrorExitsWithStatusOne) {
  EXPECT_EXIT(
      {
        Process *root = make("error('kernel fault')", "[root]");
        run_process_slice(root, 1.0);
      },
      ::testing::ExitedWithCode(1), "work kept");
}

TEST_F(FatalErrors, WindowManagerErrorExitsWithStatusOne) {
  EXPECT_EXIT(
      {
        make("", "[root]");
        make("", "services");
        Process *wm = make("error('wm fault')", "wm");
        run_process_slice(wm, 1.0);
      },
      ::testing::ExitedWithCode(1), "work kept");
}

TEST_F(FatalErrors, TheHostOutOfMemoryExitsWithStatusOne) {
  EXPECT_EXIT(machine_out_of_memory("buffer of 10 bytes"), ::testing::ExitedWithCode(1),
              "out of memory: buffer of 10 bytes\nwork kept");
}

// The machine's ceiling: growth past it fails in the process that asks, with an error it may
// catch, and a process that touches new RAM pages past it is ended as out of memory; the
// system processes (ids 1 to 3) pass it. What the processes hold is booked exactly: all of it
// is given back when they end.
TEST_F(ProcessTable, TheMachinesCeilingHoldsEveryProcessButTheSystemOnes) {
  struct Ceiling {
    ~Ceiling() { machine_memory_limit = kMachineMemoryLimitMax; }
  } ceiling;
  boot_system();
  // 20 MB each, built in a buffer of as much first: two fit under 64 MB, the third does not
  const char *hog =
      "local ok, e = pcall(string.rep, 'x', 20 << 20) result = ok and 'held' or e collectgarbage()"
      " while true do flip() end";
  std::vector<Process *> hogs;
  for (int i = 0; i < 3; i++) hogs.push_back(make(hog, "hog"));
  machine_memory_limit = machine_memory_held + (64 << 20);
  Process *system = get_process(3);
  const auto result = [](Process *p) {
    tvlua::lua_getglobal(p->L, "result");
    std::string r = tvlua::lua_tostring(p->L, -1) != nullptr ? tvlua::lua_tostring(p->L, -1) : "";
    tvlua::lua_pop(p->L, 1);
    return r;
  };
  for (Process *p : hogs)  // one after the other: the call overruns a slice, and debt follows
    for (int frame = 0; frame < 30 && result(p).empty(); frame++) {
      prepare_processes_for_frame();
      run_process_slice(p, 1.0);
    }
  EXPECT_EQ(result(hogs[0]), "held");
  EXPECT_EQ(result(hogs[1]), "held");
  EXPECT_EQ(result(hogs[2]), "not enough memory");
  EXPECT_GE(machine_memory_held, machine_memory_limit - (25 << 20));
  EXPECT_LE(machine_memory_held, machine_memory_limit);
  // a system process passes it (held to its own limit of 32 MiB)
  cproc = system;
  tvlua::lua_State *L = system->L;
  const std::string grow = "big = string.rep('s', 30 << 20)";
  ASSERT_EQ(tvlua::luaL_loadbufferx(L, grow.data(), grow.size(), "=grow", nullptr), LUA_OK);
  system->running = 1;
  EXPECT_EQ(tvlua::lua_pcall(L, 0, 0, 0), LUA_OK);
  system->running = 0;
  cproc = root_process;
  EXPECT_GT(machine_memory_held, machine_memory_limit);
  // pages touched past it end the process
  const int64_t pager = make("memset(0x100000, 1, 0x800000) while true do flip() end", "pager")->id;
  machine_memory_limit = machine_memory_held + (2 << 20);
  run_to_end(get_process(pager));
  EXPECT_EQ(get_process(pager), nullptr);
  const std::vector<std::string> reports = drain(system);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("*runtime error: out of memory"), std::string::npos) << reports[0];
  processes_init();
  EXPECT_EQ(machine_memory_held, 0);
}

// Freed big blocks are kept for the next ones: a process that makes and drops big strings for
// many frames is booked only what it holds and stays within its limit, while the blocks kept
// stay within their bound, count against the machine's ceiling (and give way there to a live
// block), and are given back once idle and when the processes start again.
TEST_F(ProcessTable, FreedBigBlocksAreReusedBoundedAndGivenBack) {
  struct Limits {
    ~Limits() {
      machine_memory_limit = kMachineMemoryLimitMax;
      set_big_block_cache_limit();
    }
  } limits;
  boot_system();
  machine_memory_limit = 256 << 20;
  set_big_block_cache_limit();  // 32 MiB kept at most
  const int64_t id = make("n = 0 while true do local s = string.rep('xy', 3 << 19) .. n n = n + 1 end")->id;
  for (int frame = 0; frame < 60; frame++) {
    prepare_processes_for_frame();
    run_process_slice(get_process(id), 1.0);
    update_processes_after_frame();
    Process *p = get_process(id);
    ASSERT_NE(p, nullptr) << "frame " << frame;
    EXPECT_LE(process_memory_use(p), kProcessMemoryLimit) << "frame " << frame;
    EXPECT_LE(lpool_cached_bytes(), size_t{32} << 20) << "frame " << frame;
  }
  Process *p = get_process(id);
  lua_getglobal(p->L, "n");
  EXPECT_GT(lua_tointeger(p->L, -1), 60);  // far more made than a process may hold
  lua_pop(p->L, 1);
  EXPECT_LE(machine_memory_held, machine_memory_limit);
  ASSERT_GT(lpool_cached_bytes(), 0u);
  // at the ceiling the kept blocks make way for a live one; up to it they stay
  const size_t kept = lpool_cached_bytes();
  machine_memory_limit = machine_memory_held + machine_message_bytes + static_cast<int64_t>(kept) + (1 << 20);
  EXPECT_TRUE(machine_ceiling_allows(p, 1 << 20));
  EXPECT_EQ(lpool_cached_bytes(), kept);
  EXPECT_TRUE(machine_ceiling_allows(p, 2 << 20));
  EXPECT_EQ(lpool_cached_bytes(), 0u);
  machine_memory_limit = 256 << 20;
  const auto run_until_kept = [&] {
    for (int frame = 0; frame < 30 && lpool_cached_bytes() == 0; frame++) {
      prepare_processes_for_frame();
      run_process_slice(get_process(id), 1.0);
      update_processes_after_frame();
    }
    return lpool_cached_bytes() > 0;
  };
  // once they are given back, a block that fits the ceiling exactly passes and one byte more
  // does not; past the ceiling, nothing asked for passes and one byte does not
  ASSERT_TRUE(run_until_kept());
  p = get_process(id);
  const struct {
    int64_t room;  // the ceiling less what the machine holds
    int64_t bytes;
    bool allowed;
  } ceiling_cases[] = {
      {1 << 20, 1 << 20, true},
      {1 << 20, (1 << 20) + 1, false},
      {-1, 0, true},
      {-1, 1, false},
  };
  for (const auto &c : ceiling_cases) {
    machine_memory_limit = machine_memory_held + machine_message_bytes + c.room;
    EXPECT_EQ(machine_ceiling_allows(p, c.bytes), c.allowed) << c.room << " " << c.bytes;
  }
  machine_memory_limit = 256 << 20;
  // idle, they go within two trims' worth of frames
  ASSERT_TRUE(run_until_kept());
  for (int frame = 0; frame < 240 && lpool_cached_bytes() > 0; frame++) {
    prepare_processes_for_frame();
    update_processes_after_frame();
  }
  EXPECT_EQ(lpool_cached_bytes(), 0u);
  // and all of them when the processes start again
  ASSERT_TRUE(run_until_kept());
  processes_init();
  EXPECT_EQ(lpool_cached_bytes(), 0u);
  EXPECT_EQ(machine_memory_held, 0);
}

// What a big allocation cost the host (the longer of its thread's host time and the wall time,
// on clocks the test sets: a wait for the host is no CPU time) past twice its charge is paid
// back as a call's overrun is: whole, from the following slices, beyond the ten frames that cap
// the debt. At or below twice the charge nothing is added, and blocks under 256 KiB are not
// timed at all.
TEST_F(ProcessTable, AnAllocationsHostTimeFarPastItsChargeIsPaidBackAsAnOverrun) {
  boot_system();
  constexpr int kTimedBlock = static_cast<int>(kTimedAllocation - udatamemoffset(0));
  const struct {
    int bytes;                // one block of these bytes and a small header
    int64_t cpu_ns, wall_ns;  // what the host took to make it
    int32_t frames_owed;      // the overrun past the slice's whole frame
  } cases[] = {
      {1 << 20, 0, 0, 0},
      {1 << 20, 900000, 900000, 0},  // 15,099 cycles: under twice the charge of 8,196
      {200000, 1000000000, 1000000000, 0},
      {1 << 20, 1000000000, 0, 59},        // a second: sixty frames, one of them the slice's
      {1 << 20, 1000000, 1000000000, 59},  // the same second spent waiting
      {kTimedBlock, 1000000000, 0, 59},    // a block of 256 KiB with its header is timed
      {kTimedBlock - 1, 1000000000, 0, 0},
  };
  for (const auto &c : cases) {
    SetHostClocks clock(0, c.cpu_ns, c.wall_ns);  // two reads of each around the block
    Process *p = make("local a = block(" + std::to_string(c.bytes) + ") while true do end");
    lua_register(p->L, "block", [](lua_State *L) {
      lua_newuserdatauv(L, static_cast<size_t>(lua_tointeger(L, 1)), 0);
      return 1;
    });
    prepare_processes_for_frame();
    EXPECT_EQ(run_process_slice(p, 1.0), kFrameCycles);
    EXPECT_GE(p->overrun_debt, c.frames_owed * kFrameCycles)
        << c.bytes << " " << c.cpu_ns << " " << c.wall_ns;
    EXPECT_LE(p->overrun_debt, c.frames_owed * kFrameCycles + (c.frames_owed > 0 ? 100 : 0))
        << c.bytes << " " << c.cpu_ns << " " << c.wall_ns;
    EXPECT_LE(p->debt, 16);
    if (c.frames_owed > 0) {  // its next slices are spent paying it, without running it
      update_processes_after_frame();
      prepare_processes_for_frame();
      const int32_t owed = p->overrun_debt;
      EXPECT_EQ(run_process_slice(p, 1.0), kFrameCycles);
      EXPECT_EQ(p->overrun_debt, owed - kFrameCycles);
    }
    kill_process(p);
    update_processes_after_frame();
  }
}

// Starting the processes again (boot, reboot) forgets the last window manager's video mode, so
// a screenshot or label before its first frame is not enlarged for a mode no one has asked for.
TEST_F(ProcessTable, StartingAgainForgetsTheVideoMode) {
  video_mode = VIDEO_MODE_TRIPLED;
  ASSERT_EQ(video_mode_scale(), 3);
  processes_init();
  EXPECT_EQ(video_mode, VIDEO_MODE_FULL);
  EXPECT_EQ(video_mode_scale(), 1);
}

// Running or ending a process whose slice is in progress.
TEST_F(ProcessTable, ARunningProcessIsNotResumedAgain) {
  ASSERT_NE(make("while true do _run_process_slice(4, 0.5) flip() end", "[root]"), nullptr);
  make("while true do flip() end");
  make("while true do flip() end");
  Process *p = make(
      "local done, used, why = _run_process_slice(pid(), 1)\n"
      "r1 = why\n"
      "done, used, why = _run_process_slice(1, 1)\n"
      "r2 = why\n"
      "while true do end");
  prepare_processes_for_frame();
  run_process_slice(root_process, 1.0);  // the root runs process 4, which asks for 4 and 1
  lua_getglobal(p->L, "r1");
  lua_getglobal(p->L, "r2");
  EXPECT_STREQ(lua_tostring(p->L, -2), "_run_process_slice: process is running");
  EXPECT_STREQ(lua_tostring(p->L, -1), "_run_process_slice: process is running");
  lua_pop(p->L, 2);
}

TEST_F(ProcessTable, KillingItselfEndsTheSliceAtOnce) {
  boot_system();
  EXPECT_LT(run_to_end(make("_kill_process(pid()) reached = true while true do end")), 100);
  EXPECT_EQ(drain(root_process).size(), 1u);  // child_completed
}

TEST_F(ProcessTable, KillingAnAncestorIsDeferredToItsSliceEnd) {
  boot_system();
  // process 4 runs process 5, which kills 4: 4 ends when its own slice ends
  Process *outer = make(
      "x = _create_process_from_code('_kill_process(4) while true do end', 'k', '/k.lua')\n"
      "_run_process_slice(x, 0.1)\n"
      "after = true\n"
      "while true do end");
  prepare_processes_for_frame();
  run_process_slice(outer, 0.5);
  EXPECT_EQ(get_process(4), nullptr);
  EXPECT_NE(get_process(5), nullptr);
}

TEST_F(ProcessTable, RestartRefillsTheRecordInPlace) {
  boot_system();
  Process *p = make("n = (n or 0) + 1 while true do end", "again");
  int64_t id = p->id;
  int pos = 3;
  app.audio_owner = id;
  app.exclusive_process = id;
  prepare_processes_for_frame();
  run_process_slice(p, 0.1);
  restart_process(p);
  EXPECT_EQ(get_process_by_index(pos), p);
  EXPECT_EQ(p->id, id);
  EXPECT_STREQ(p->name, "again");
  EXPECT_EQ(p->slices, 0);
  EXPECT_EQ(app.audio_owner, AUDIO_OWNER_NONE);
  EXPECT_EQ(app.exclusive_process, 0);
  EXPECT_EQ(peek_proc(p, RAM_PROCESS_FLAGS), 1);
  EXPECT_TRUE(drain(root_process).empty());  // no event
  // only the owner's restart clears audio ownership
  app.audio_owner = 2;
  restart_process(p);
  EXPECT_EQ(app.audio_owner, 2);
}

TEST_F(ProcessTable, APausedPrintIsKeptByItsProcessAndFreedWhenItEnds) {
  boot_system();
  // an 8x8 u8 target of the test's own
  auto *target = static_cast<userdata *>(calloc(1, sizeof(userdata) + 64 + 8));
  target->utype = UTYPE_U8;
  target->dims = 2;
  target->width = target->height = 8;
  Process *a = make("_print_kqscii('a\\6' .. '1b', 0, 0) while true do flip() end", "a");
  Process *b = make("_print_kqscii('ab', 0, 0) while true do flip() end", "b");
  a->draw_target = b->draw_target = target;
  prepare_processes_for_frame();
  run_process_slice(a, 0.2);
  run_process_slice(b, 0.2);
  EXPECT_NE(pending_print_text(a), nullptr);  // the rest after the pause waits in a's own record
  EXPECT_EQ(pending_print_text(b), nullptr);  // b's print, run since, neither took nor freed it
  restart_process(a);  // the text goes with the old run (the leak checker would see it)
  EXPECT_EQ(pending_print_text(a), nullptr);
  a->draw_target = target;
  run_process_slice(a, 0.2);
  EXPECT_NE(pending_print_text(a), nullptr);
  kill_process(a);
  kill_process(b);
  free(target);
}

TEST_F(ProcessTable, SandboxedProcessesStayInTheirTree) {
  // a file layer whose paths are as given and where /apps/ is every sandbox's own folder
  kernel_file_table().install_entries([](FileServices &f) {
    f.normalise_tarvolin_path = [](const char *path) {
      Buffer *b = create_buffer_2(256, BUFFER_GROUP_API);
      bwrite(path, 1, static_cast<int>(strlen(path)), b);
      return b;
    };
    f.sandbox_may_write = [](const char *, const char *path) {
      return strncmp(path, "/apps/", 6) == 0 ? 1 : 0;
    };
  });
  boot_system();
  Process *other = make("while true do end", "other");
  Process *box = make(
      "outside, refusal = _create_process_from_code('while true do end', 'terminal', "
      "'/system/apps/terminal.lua')\n"
      "child = _create_process_from_code('while true do end', 'c', '/apps/c.lua')\n"
      "_kill_process(4)\n"
      "d, u, why = _run_process_slice(4, 0.1)\n"
      "while true do end",
      "box", "bbs");
  prepare_processes_for_frame();
  run_process_slice(box, 0.5);
  EXPECT_EQ(get_process(4), other);  // not killed
  EXPECT_EQ(other->slices, 0);       // not run
  Process *child = get_process(6);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->parent_id, box->id);
  EXPECT_STREQ(child->sandbox, "bbs");  // inherited
  EXPECT_STREQ(child->prog, "/apps/c.lua");
  EXPECT_EQ(child->flags, PROCESS_FLAG_SANDBOXED);
  // a program path outside its folder makes no process
  const int top = lua_gettop(box->L);
  lua_getglobal(box->L, "outside");
  EXPECT_TRUE(lua_isnil(box->L, -1));
  lua_getglobal(box->L, "refusal");
  EXPECT_STREQ(
      lua_tostring(box->L, -1),
      "_create_process_from_code: could not create terminal: a sandboxed program runs processes only from "
      "its own folder, not /system/apps/terminal.lua");
  lua_settop(box->L, top);
  EXPECT_TRUE(process_may_control(box, child));
  EXPECT_FALSE(process_may_control(box, root_process));
  EXPECT_TRUE(process_may_control(other, box));
}

TEST_F(ProcessTable, FrameBookkeepingOfFlips) {
  boot_system();
  Process *wm = get_process(3);
  prepare_processes_for_frame();  // a first frame without a flip
  EXPECT_EQ(wm->frames_since_flip, 1);
  EXPECT_GT(run_process_slice(wm, 1.0), 0);
  EXPECT_EQ(wm->flipped, 1);
  int32_t used = wm->cycles_since_flip;
  update_processes_after_frame();
  EXPECT_EQ(wm->time, 2);  // frames since flip + 1
  EXPECT_GT(total_frame_cycles_since_wm_flip, 0);
  prepare_processes_for_frame();
  EXPECT_EQ(wm->fps, 30);
  EXPECT_EQ(wm->flip_cycles, used);
  EXPECT_EQ(wm->flipped, 0);
  EXPECT_EQ(wm->frames_since_flip, 0);
  EXPECT_EQ(total_frame_cycles_since_wm_flip, 0);
  EXPECT_EQ(total_frame_cycles, 0);
  run_process_slice(wm, 1.0);
  update_processes_after_frame();
  EXPECT_EQ(wm->time, 3);
  prepare_processes_for_frame();
  EXPECT_EQ(wm->fps, 60);
}

// The process list holds every process, the last one too. The system's own, up to the window
// manager, have no priority; the first program after them has its own. A process that has not
// flipped for frames shows its cycles since its last flip spread over those frames and the one
// it is in, when that is more than its last whole frame's; in the frame of its flip, only that.
TEST_F(ProcessTable, TheProcessListAtItsBounds) {
  boot_system();
  Process *first = make("", "first");
  Process *last = make("", "last");
  ASSERT_TRUE(first != nullptr && last != nullptr);
  for (int id = 1; id <= 3; id++) get_process(id)->base_priority = 1.0;
  first->base_priority = 0.5;
  Process *root = get_process(1);
  set_current_process(root);
  const auto list = [&] {
    EXPECT_EQ(
        luaL_dostring(root->L,
                      "local out = {} for _, p in ipairs(_get_process_list()) do "
                      "out[#out + 1] = string.format('%d:%s:%.2f:%.4f', p.id, p.name, p.priority, p.cpu) "
                      "end return table.concat(out, ' ')"),
        LUA_OK);
    std::string s = lua_tostring(root->L, -1);
    lua_settop(root->L, 0);
    return s;
  };
  const std::string all = list();
  EXPECT_NE(all.find("3:wm:0.00:"), std::string::npos) << all;
  EXPECT_NE(all.find("4:first:0.50:"), std::string::npos) << all;
  EXPECT_NE(all.find("5:last:"), std::string::npos) << all;

  const struct {
    int frames_since_flip;
    const char *cpu;
  } cases[] = {
      {0, "0.1000"},  // the frame of its flip: its last whole frame, not its cycles since
      {1, "0.5000"},  // a frame's cycles over this frame and the last
      {3, "0.2500"},
  };
  last->flip_cycles = kFrameCycles / 10;
  last->cycles_since_flip = kFrameCycles;
  for (const auto &c : cases) {
    last->frames_since_flip = c.frames_since_flip;
    const std::string got = list();
    EXPECT_EQ(got.substr(got.rfind(':') + 1), c.cpu) << got;
  }
}

// A key's name is asked of the host only for scancodes 0 to 511, the host's key table: below and
// past it the name is nil without asking.
TEST_F(ProcessTable, KeyNamesAreAskedOnlyWithinTheKeyTable) {
  static std::vector<int> asked;
  asked.clear();
  SystemApiServices s{};
  s.key_name = [](int scancode) -> const char * {
    asked.push_back(scancode);
    return "k";
  };
  api_set_services(&s);
  Process *root = make("", "[root]");
  ASSERT_NE(root, nullptr);
  set_current_process(root);
  EXPECT_EQ(
      luaL_dostring(root->L,
                    "return tostring(stat(302, -1)) .. tostring(stat(302, 0)) .. tostring(stat(302, 511)) .. "
                    "tostring(stat(302, 512))"),
      LUA_OK);
  EXPECT_STREQ(lua_tostring(root->L, -1), "nilkknil");
  lua_settop(root->L, 0);
  api_set_services(nullptr);
  EXPECT_EQ(asked, (std::vector<int>{0, 511}));
}

}  // namespace
