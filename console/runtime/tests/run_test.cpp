// Program loading, run control, the frame slice, the CPU budget and the frame rate, driven
// through real carts and prompt lines.
#include <cstring>
#include <string>

#include "console/lua/lauxlib.h"
#include "console/lua/lruntime.h"
#include "console/lua/ltoken.h"
#include "console/lua/lua.h"
#include "console/runtime/api.h"
#include "console/runtime/report.h"
#include "console/runtime/run.h"
#include "console/runtime/tests/runtime_fixture.h"
#include "console/runtime/token.h"
#include "engine/path.h"

using rt_test::console_output;
using rt_test::Machine;

// A downloaded cart is one whose file lies in the per-user "hub/" folder, by whole folders and by
// where the path lands once folded: not a folder whose name starts the same, nor a "hub/" deeper
// in another folder, nor a path that climbs out of it.
TEST_F(Machine, HubCartsAreTheFilesInsideTheHubFolder) {
  char folder[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("hub/", folder);
  const std::string hub = folder, data = hub.substr(0, hub.size() - 4);
  const struct {
    std::string path;
    int inside;
  } cases[] = {
      {hub + "dl-1.kq.png", 1},
      {hub + "carts/x.kq", 1},
      {data + "hub2/dl-1.kq", 0},
      {"/elsewhere" + hub + "x.kq", 0},
      {hub, 0},
      {hub + "../x.kq", 0},
      {hub + "./../hub2/x.kq", 0},
      {hub + "a/../x.kq", 1},
      {data + "other/../hub/x.kq", 1},
      {hub + "a/../..", 0},
      {"", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(is_hub_cart_file(c.path.c_str()), c.inside) << c.path;
    EXPECT_EQ(is_sandboxed_cart_file(c.path.c_str()), c.inside) << c.path;
  }
  EXPECT_EQ(is_hub_cart_file(nullptr), 0);
}

TEST_F(Machine, InitRunsOnceAndUpdateDrawEveryFrameAt30) {
  run("i, u, d = 0, 0, 0\n"
      "function _init() i += 1 end\n"
      "function _update() u += 1 end\n"
      "function _draw() d += 1 end");
  ASSERT_EQ(pstate.machine_state, MACHINE_RUNNING) << error_log();
  EXPECT_TRUE(app.cart_resumable);
  frames(6);
  EXPECT_EQ(number("i"), 1);
  EXPECT_EQ(number("u"), 6);
  EXPECT_EQ(number("d"), 6);
  EXPECT_EQ(pstate.fps, 30);
  EXPECT_EQ(pstate.target_fps, 30);
  EXPECT_EQ(pstate.mainloop_exists, 2);
  EXPECT_EQ(pstate.ticks, 12);  // two ticks of 1/60 s per 30 fps frame
  EXPECT_EQ(pstate.holdframe, 0);
}

TEST_F(Machine, Update60RunsAtSixtyAndTimeFollowsTicks) {
  run("u = 0 function _update60() u += 1 f = stat(7) tm = time() tt = t() end");
  frames(30);
  EXPECT_EQ(number("u"), 30);
  EXPECT_EQ(number("f"), 60);
  EXPECT_EQ(pstate.ticks, 30);
  EXPECT_NEAR(number("tm"), 0.5, 0.0001);
  EXPECT_EQ(number("tm"), number("tt"));
  EXPECT_TRUE(is_nil("_update"));
}

TEST_F(Machine, ProgramWithoutCallbacksRunsToItsEnd) {
  run("x = 1 + 2");
  frames(1);
  EXPECT_EQ(number("x"), 3);
  EXPECT_EQ(pstate.machine_state, MACHINE_CONSOLE);
  EXPECT_EQ(pstate.mainloop_exists, 0);
  EXPECT_FALSE(app.cart_resumable);  // its program ended
}

TEST_F(Machine, OwnMainLoopWithFlipEndsOneFramePerFlip) {
  run("n = 0 while true do n += 1 flip() end");
  frames(4);
  EXPECT_EQ(number("n"), 4);
  EXPECT_EQ(pstate.cycles_since_flip, 0);
}

TEST_F(Machine, BudgetYieldCarriesWorkAcrossFramesAndDropsFrameRate) {
  // Each frame needs more than a 60 fps budget: slices end mid-frame (the shell keeps the
  // last finished frame), the frame is finished in the next slice, and the overrun halves
  // the frame rate.
  run("frames = 0 function _update60() for j = 1, 40 do for i = 1, 5000 do end end frames += 1 end");
  bool saw_unfinished_frame = false;
  for (int i = 0; i < 12; i++) {
    step();
    if (pstate.holdframe) saw_unfinished_frame = true;
  }
  EXPECT_TRUE(saw_unfinished_frame);
  EXPECT_GT(number("frames"), 2);
  EXPECT_LT(number("frames"), 12);
  EXPECT_EQ(pstate.fps, 30);
  EXPECT_EQ(pstate.target_fps, 60);
  EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING);
}

TEST_F(Machine, FrameRateRecoversWhenFramesFitAgain) {
  run("heavy = true function _update60() if heavy then for j = 1, 40 do for i = 1, 5000 do end end end end");
  frames(12);
  ASSERT_EQ(pstate.fps, 30);
  kqlua::lua_pushboolean(L0_cart, 0);
  kqlua::lua_setglobal(L0_cart, "heavy");
  frames(6);
  EXPECT_EQ(pstate.fps, 60);
}

TEST_F(Machine, ThirtyFpsCartFallsToFifteenAndUpdatesTwicePerFrame) {
  run("u = 0 function _update() u += 1 for j = 1, 80 do for i = 1, 5000 do end end end");
  frames(20);
  EXPECT_EQ(pstate.fps, 15);
  EXPECT_EQ(pstate.target_fps, 30);
  // Two ticks of 1/60 s before each update: four per 15 fps frame of two updates.
  int u0 = (int)number("u"), t0 = pstate.ticks;
  frames(12);
  int du = (int)number("u") - u0, dt = pstate.ticks - t0;
  EXPECT_GE(du, 2);
  EXPECT_LE(std::abs(dt - 2 * du), 2);
}

TEST_F(Machine, CoroutineStoppedByBudgetLooksUninterruptedToTheCart) {
  // The coroutine needs several frame budgets; coresume still returns its real yield.
  run("co = cocreate(function() for i = 1, 30000 do for j = 1, 5 do end end yield(7) end)\n"
      "ok, v = coresume(co) done = true");
  frames(30);
  EXPECT_EQ(text("done"), "true");
  EXPECT_EQ(text("ok"), "true");
  EXPECT_EQ(number("v"), 7);
  EXPECT_EQ(pstate.machine_state, MACHINE_CONSOLE);
}

TEST_F(Machine, PromptCommandsShareTheCartsGlobalsAndResumeContinues) {
  run("n = 0 function _update() n += 1 end");
  frames(3);
  suspend_program();  // Escape
  EXPECT_TRUE(app.cart_resumable);
  prompt("m = n * 2");
  EXPECT_EQ(number("m"), 6);
  EXPECT_EQ(pstate.running_cart, RUNNING_COMMAND);
  run_program("resume", 1);
  EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING);
  EXPECT_EQ(L0, L0_cart);
  frames(2);
  EXPECT_EQ(number("n"), 5);
}

TEST_F(Machine, NothingToResumeWithoutAResumableCart) {
  std::string out = console_output([&] { run_program("r", 1); });
  EXPECT_EQ(out, "nothing to resume\n");
  console_output([&] { run("x = "); });  // does not compile
  EXPECT_FALSE(app.cart_resumable);
  out = console_output([&] { run_program("resume", 1); });
  EXPECT_EQ(out, "nothing to resume\n");
}

TEST_F(Machine, SingleStepRunsOneFrameThenRequestsSuspension) {
  run("n = 0 function _update() n += 1 end");
  frames(1);
  suspend_program();
  run_program(".", 1);
  EXPECT_TRUE(app.single_step);
  step();
  EXPECT_EQ(number("n"), 2);
  EXPECT_EQ(pstate.pending_command, COMMAND_SUSPEND);
}

TEST_F(Machine, ChunkLayoutPutsTheCartOnLineThree) {
  run("x = 1");
  std::string chunk = zandev_last_chunk();
  size_t first = chunk.find('\n'), second = chunk.find('\n', first + 1);
  EXPECT_EQ(chunk.substr(0, first), "-- zandev header");
  EXPECT_EQ(chunk.substr(second + 1, 5), "x = 1");
  EXPECT_EQ(std::string(zandev_chunk_header()).find('\n'), first);  // one line break in the header
  // The API locals line is part of line 2, with 59 names.
  EXPECT_NE(chunk.find("local time,sub,chr,"), std::string::npos);
  EXPECT_NE(chunk.find("rotl,rotr; ;\n"), std::string::npos);
  EXPECT_NE(chunk.find(" ;; end )();"), std::string::npos);  // the glyph block's two ';'
}

TEST_F(Machine, CharAndTokenLimits) {
  std::string at_limit = "--" + std::string(65534, 'a');
  std::string out = console_output([&] { run(at_limit); });
  EXPECT_EQ(out.find("program exceeds char limit"), std::string::npos);
  EXPECT_EQ(pstate.machine_state, MACHINE_RUNNING);
  frames(1);  // the comment-only program ends
  out = console_output([&] { run(at_limit + "a"); });
  EXPECT_EQ(out, "program exceeds char limit\n65537 / 65536 chars\n\n");
  std::string big;
  for (int i = 0; i < 4097; i++) big += "a=b ";  // 3 tokens each: 12,291
  out = console_output([&] { run(big); });
  EXPECT_EQ(out, "program too large\n12291 / 8192 tokens\n\n");
  EXPECT_EQ(pstate.machine_state, MACHINE_CONSOLE);
  EXPECT_FALSE(app.cart_resumable);
}

TEST_F(Machine, TokenOverheadCountsTwelveBytesPerToken) {
  run("a = 1 b = 2");  // 6 tokens
  EXPECT_EQ(pstate.token_overhead, 72);
  prompt("c = 3");
  EXPECT_EQ(pstate.token_overhead, 0);
}

TEST_F(Machine, RefundsAreIgnoredWhenTheCartNamesTheRefundHook) {
  run("t = {} for i = 1, 16 do t[i] = i end");
  EXPECT_EQ(pstate.refund_allowed, 1);
  run("-- __refund_cpu__\nx = 1");
  EXPECT_EQ(pstate.refund_allowed, 0);
}

// A refund gives back two cycles a unit, down to the 17 units of an iterator's step; a larger
// one is no refund at all, nor is any refund once the cart names the hook.
TEST_F(Machine, RefundsGiveBackAtMostSeventeenUnits) {
  run("x = 1");
  kqlua::lua_State *L = L0_cart;
  struct {
    int units, allowed, change;
  } cases[] = {{-16, 1, -32}, {-17, 1, -34}, {-18, 1, 0}, {-17, 0, 0}};
  for (auto c : cases) {
    kqlua::lua_settop(L, 0);
    ASSERT_EQ(kqlua::luaL_loadstring(L, ("return " + std::to_string(c.units)).c_str()), 0);
    ASSERT_EQ(kqlua::lua_pcallk(L, 0, 1, 0, 0, nullptr), 0);
    pstate.refund_allowed = c.allowed;
    kqlua::cpu_cycles_slice = 1000;
    kq_refund_cpu(L);
    EXPECT_EQ(kqlua::cpu_cycles_slice - 1000, c.change) << c.units << " " << c.allowed;
  }
  kqlua::lua_settop(L, 0);
  pstate.refund_allowed = 1;
}

TEST_F(Machine, AllSkipsNothingWhenTheCurrentItemIsDeleted) {
  run("t = {1, 2, 3, 4} s = '' for v in all(t) do s = s .. v if v == 2 then del(t, v) end end\n"
      "n = 0 foreach({5, 6}, function(v) n += v end)\n"
      "c = 0 for v in all(nil) do c += 1 end for k, v in pairs(nil) do c += 1 end");
  frames(1);
  EXPECT_EQ(text("s"), "1234");
  EXPECT_EQ(number("n"), 11);
  EXPECT_EQ(number("c"), 0);
}

TEST_F(Machine, HeaderRemovesTheSystemFunctionsButKeepsFlip) {
  run("a = __print == nil b = __flip ~= nil c = rand == nil d = tostring ~= nil e = __pairs__ == nil");
  frames(1);
  for (const char *g : {"a", "b", "c", "d", "e"}) EXPECT_EQ(text(g), "true") << g;
}

TEST_F(Machine, MenuItemHooks) {
  run("menuitem(1, 'one', function() end) menuitem(6, 'x') menuitem(0x0302, 'two')");
  frames(1);
  EXPECT_STREQ(pstate.menu_labels[1], "one");
  EXPECT_STREQ(pstate.menu_labels[2], "two");
  EXPECT_EQ(pstate.menu_button_filter[2], 3);
  std::string label63(63, 'a'), label64(64, 'a');
  run("menuitem(1, '" + label63 + "') menuitem(2, '" + label64 + "')");
  frames(1);
  EXPECT_EQ(std::string(pstate.menu_labels[1]), label63);
  EXPECT_STREQ(pstate.menu_labels[2], "");
  // A selection is taken once.
  run("function f() a = _get_menu_item_selected(3) b = _get_menu_item_selected(3) c = "
      "_get_menu_item_selected(6) end");
  frames(1);
  pstate.menu_selected[3] = 2;
  prompt("f()");
  EXPECT_EQ(number("a"), 2);
  EXPECT_TRUE(is_nil("b"));
  EXPECT_TRUE(is_nil("c"));
  // Items 1 and 5 are the ends: 0 and 6 are neither set nor read. A shorter label replaces a
  // longer one whole; an item without a label is cleared.
  run("menuitem(0, 'zero') menuitem(5, 'a longer label') menuitem(5, 'five') menuitem(6, 'six') "
      "menuitem(4, 'four') menuitem(4) "
      "function f() a, b, c, d = _get_menu_item_selected(1), _get_menu_item_selected(5), "
      "_get_menu_item_selected(0), _get_menu_item_selected(6) end");
  frames(1);
  EXPECT_STREQ(pstate.menu_labels[0], "");
  EXPECT_STREQ(pstate.menu_labels[5], "five");
  EXPECT_STREQ(pstate.menu_labels[4], "");
  for (int i = 0; i < 6; i++) EXPECT_EQ(pstate.menu_selected[i], 0) << i;
  pstate.menu_selected[0] = 7;
  pstate.menu_selected[1] = 2;
  pstate.menu_selected[5] = 3;
  pstate.menu_button_filter[0] = 9;
  prompt("f()");
  EXPECT_EQ(number("a"), 2);
  EXPECT_EQ(number("b"), 3);
  EXPECT_TRUE(is_nil("c"));
  EXPECT_TRUE(is_nil("d"));
  pstate.menu_selected[0] = 0;
  pstate.menu_button_filter[0] = 0;
}

TEST_F(Machine, MarkCpuClampsItsIndex) {
  run("_mark_cpu(7) _mark_cpu(-1)");
  pstate.cpu_marks[0] = pstate.cpu_marks[2] = -1;
  frames(1);
  EXPECT_GE(pstate.cpu_marks[2], 0);
  EXPECT_GE(pstate.cpu_marks[0], 0);
  // The marks at their ends and one past: 2 is the last, 3 marks it too; 0 the first.
  struct {
    int index, slot;
  } cases[] = {{2, 2}, {3, 2}, {0, 0}, {-1, 0}, {1, 1}};
  for (auto c : cases) {
    run("_mark_cpu(" + std::to_string(c.index) + ")");
    for (int32_t &mark : pstate.cpu_marks) mark = -1;
    frames(1);
    for (int s = 0; s < 3; s++) EXPECT_EQ(pstate.cpu_marks[s] >= 0, s == c.slot) << c.index << " " << s;
  }
}

// A flip stands for the frames of its frame rate in the resource graph: one sample at 60 fps,
// two at 30, three at 15.
TEST_F(Machine, EachFlipRecordsASampleForEveryFrameItStandsFor) {
  run("while true do flip() end");
  frames(1);
  struct {
    int fps, samples;
  } cases[] = {{60, 1}, {30, 2}, {15, 3}};
  for (auto c : cases) {
    pstate.fps = c.fps;
    int before = app.resource_pos;
    frames(1);
    EXPECT_EQ((app.resource_pos - before) & 63, c.samples) << c.fps;
  }
}

TEST_F(Machine, SpendCpuChargesBothCounters) {
  struct Case {
    int units, cycles;
  } cases[] = {{0, 2}, {-5, 0}, {10, 20}, {1, 2}};
  for (const Case &c : cases) {
    pstate.cycles_since_flip = 100;
    kqlua::cpu_cycles_slice = 1000;
    kqlua::spend_cpu(c.units);
    EXPECT_EQ(pstate.cycles_since_flip, 100 + c.cycles) << c.units;
    EXPECT_EQ(kqlua::cpu_cycles_slice, 1000 + c.cycles) << c.units;
  }
  pstate.cycles_since_flip = 0;
  spend_cpu_8MHz(7);
  EXPECT_EQ(pstate.cycles_since_flip, 7);
}

TEST_F(Machine, HoldframeKeepsTheFrameOpenUntilTheNextFlip) {
  run("function _draw() holdframe() end");
  frames(1);
  EXPECT_EQ(pstate.holdframe, 0);  // the footer's flip ended the frame
  run("holdframe() h = 1 while true do end");
  step();
  EXPECT_EQ(pstate.holdframe, 1);
}

TEST_F(Machine, RunParamComesFromTheNextRunParameterOnce) {
  snprintf(pstate.next_run_param, sizeof pstate.next_run_param, "level2");
  run("p = stat(6)");
  frames(1);
  EXPECT_EQ(text("p"), "level2");
  run("p = stat(6)");
  frames(1);
  EXPECT_EQ(text("p"), "");
}

TEST_F(Machine, CompatibilityCartsGetNdZeroWithoutMovingLines) {
  snprintf(pstate.running_cart_lid, sizeof pstate.running_cart_lid, "19488");
  reset_lua_machine();
  snprintf(cart_state.cart->code, KQ_CODE_BUFFER, "x = nd");
  run_program(cart_state.cart->code, 0);
  std::string chunk = zandev_last_chunk();
  EXPECT_NE(chunk.find(";\n nd=0 x = nd"), std::string::npos);
}

TEST_F(Machine, LibraryIdComesFromTheFileName) {
  EXPECT_STREQ(get_lid_from_filename("/home/u/hub/carts/jump_2-a.kq.png"), "jump_2-a");
  EXPECT_STREQ(get_lid_from_filename(".kq"), "");
  EXPECT_STREQ(get_lid_from_filename("/x/Game.KQ"), "ame");  // capitals end the id
  EXPECT_STREQ(get_lid_from_filename("noext"), "");
}

TEST_F(Machine, SetLuaThreadChoosesTheCommandThread) {
  reset_lua_machine();
  EXPECT_EQ(set_lua_thread(1), L0_command);
  EXPECT_EQ(get_current_L0(), L0_command);
  EXPECT_EQ(set_lua_thread(0), L0_cart);
}

// A scan made before the machine registers its API names (a cart's tokens counted as it is
// saved, before the first reset) builds the keyword table without them; the registration
// builds it again, so every listed name still colours as an API name afterwards.
TEST_F(Machine, NamesRegisteredAfterAScanColourAsTheApi) {
  kqlua::init_api_function_names();
  get_first_token("sfx");
  EXPECT_NE(get_token(), TOKEN_API) << "no names registered yet";
  reset_lua_machine();
  for (const char *name : {"sfx", "spr", "add", "del"}) {
    get_first_token(name);
    EXPECT_EQ(get_token(), TOKEN_API) << name;
  }
}

// Every name the API lists is coloured as an API name in the code editor and is a function a
// cart can call; the names it keeps out of the list colour as plain identifiers.
TEST_F(Machine, ListedApiNamesColourAndWork) {
  reset_lua_machine();
  get_first_token("plain_name");
  const int plain_colour = get_token_color();
  std::string check = "missing = ''\n";
  int listed = 0;
  for (const ApiBinding &b : api_main_bindings) {
    get_first_token(b.name);
    if (!b.listed) {
      EXPECT_NE(get_token(), TOKEN_API) << b.name;
      continue;
    }
    listed++;
    EXPECT_EQ(get_token(), TOKEN_API) << b.name;
    EXPECT_NE(get_token_color(), plain_colour) << b.name;
    check += std::string("if type(") + b.name + ") ~= 'function' then missing ..= '" + b.name + " ' end\n";
  }
  EXPECT_GT(listed, 0);
  run(check);
  frames(1);
  EXPECT_EQ(text("missing"), "");
  for (const char *hidden : {"holdframe", "t", "dir"}) {
    get_first_token(hidden);
    EXPECT_NE(get_token(), TOKEN_API) << hidden;
  }
  for (int i = 0; i < api_function_names; i++)
    EXPECT_NE(api_function_name[i][0], '_') << api_function_name[i];
  // time and t are the same function; the fast calls see their argument count.
  run("a = t() == time() poke(0x4300, 1, 2, 3) b = peek(0x4302)");
  frames(1);
  EXPECT_EQ(text("a"), "true");
  EXPECT_EQ(number("b"), 3);
}

TEST_F(Machine, SystemSetIsRestoredBeforeEveryCompile) {
  run("tostring = nil __refund_cpu__ = 5");
  frames(1);
  prompt("ok = tostring(1) == '1'");
  EXPECT_EQ(text("ok"), "true");
}

TEST_F(Machine, CpuSpinnerOnlyInItsCornerAndOnlyForVeryLongFrames) {
  KelmBitmap *out = kelm_create_bitmap(128, 128, 8);
  memset(out->data, 1, 128 * 128);
  run("function _draw() end");
  app.cart_has_draw = true;
  pstate.ticks = 300;
  draw_cpu_spinner(out);  // a normal frame: nothing
  for (int i = 0; i < 128 * 128; i++) ASSERT_EQ(out->data[i], 1);
  kqlua::cpu_cycles_frame = 0x7FFFFFF0;  // far more than 120 frames of work
  for (int t = 0; t < 20; t++) draw_cpu_spinner(out);
  for (int y = 0; y < 128; y++) {
    for (int x = 0; x < 128; x++) {
      if (x < 3 || x > 9 || y < 3 || y > 9) {
        ASSERT_EQ(out->rows[y][x], 1) << x << "," << y;
      }
    }
  }
  kqlua::cpu_cycles_frame = 0;
  kelm_destroy_bitmap(out);
}

TEST_F(Machine, MapDisplayNeedsTheMultiDisplayBit) {
  run("a = _map_display(1) b = _map_display(0)");
  frames(1);
  EXPECT_EQ(text("a"), "false");
  EXPECT_EQ(text("b"), "true");
  // The warning is for a single display, one across and one down: two either way draw quietly.
  const int across = app.displays_x, down = app.displays_y;
  struct {
    int across, down;
  } multi[] = {{2, 1}, {1, 2}};
  for (auto d : multi) {
    app.displays_x = d.across;
    app.displays_y = d.down;
    std::string quiet = console_output([&] {
      run("poke(0x5F36, 1) a = _map_display(1)");
      frames(1);
    });
    EXPECT_EQ(quiet, "") << d.across << "x" << d.down;
    EXPECT_EQ(text("a"), "true");
  }
  app.displays_x = app.displays_y = 1;
  std::string out = console_output([&] {
    run("poke(0x5F36, 1) a = _map_display(2) c = _map_display(1) e = stat(3) b = _map_display(9) d = "
        "stat(3)");
    frames(1);
  });
  EXPECT_EQ(text("a"), "true");
  EXPECT_EQ(number("e"), 1);          // 1, the first display past 0, is itself
  EXPECT_EQ(number("d"), 3);          // 9 is limited to 7, then to the last display
  EXPECT_EQ(pstate.draw_display, 0);  // the stopped program left display 0
  EXPECT_EQ(
      out,
      "** _map_display has been deprecated when running on a single display ** (see 0.2.6b release post)\n");
  // Once in a process.
  out = console_output([&] {
    run("poke(0x5F36, 1) a = _map_display(1)");
    frames(1);
  });
  EXPECT_EQ(out, "");
  app.displays_x = across;
  app.displays_y = down;
}

TEST_F(Machine, HostileCartTextNeverBreaksTheMachine) {
  // Random bytes as cart code: every text scans to its end, compiles or reports, and the
  // machine stays usable.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 60; round++) {
    std::string code;
    int len = (int)(next() >> 16) % 300;
    for (int i = 0; i < len; i++) code += (char)(1 + (next() >> 16) % 255);
    count_tokens(code.c_str());
    console_output([&] {
      run(code);
      frames(2);
    });
  }
  console_output([&] { run("ok = 1"); });
  frames(1);
  EXPECT_EQ(number("ok"), 1);
}

TEST_F(Machine, ResourceGraphStaysInItsPanel) {
  KelmBitmap *out = kelm_create_bitmap(128, 128, 8);
  memset(out->data, 9, 128 * 128);
  run("function _update() for i = 1, 3000 do end end");
  frames(70);
  draw_resource_data(out);
  int changed = 0;
  for (int y = 0; y < 128; y++) {
    for (int x = 0; x < 128; x++) {
      if (out->rows[y][x] == 9) continue;
      changed++;
      ASSERT_TRUE(x >= 59 && x <= 124 && y >= 3 && y <= 27) << x << "," << y;
    }
  }
  EXPECT_GT(changed, 0);
  // The ring holds one record per flip at 30 fps twice.
  int recorded = 0;
  for (const ResourceRecord &r : app.resource_history) recorded += r.cpu > 0;
  EXPECT_GT(recorded, 30);
  kelm_destroy_bitmap(out);
}

TEST_F(Machine, ResumableOnlyAfterASuccessfulCompile) {
  run("n = 0 function _update() n += 1 end");
  frames(2);
  suspend_program();
  ASSERT_TRUE(app.cart_resumable);
  console_output([&] { prompt("nil()"); });  // a failing prompt line leaves the cart resumable
  EXPECT_TRUE(app.cart_resumable);
  console_output([&] { run("function _update( end"); });  // the next run does not compile
  EXPECT_FALSE(app.cart_resumable);
  std::string out = console_output([&] { run_program("resume", 1); });
  EXPECT_EQ(out, "nothing to resume\n");
  EXPECT_EQ(pstate.machine_state, MACHINE_CONSOLE);
}
