// Frame slice, CPU budget and frame rate.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/lua/lgc.h"
#include "console/lua/lua.h"
#include "console/runtime/alloc.h"
#include "console/runtime/button.h"
#include "console/runtime/cdata.h"
#include "console/runtime/machine.h"
#include "console/runtime/print.h"
#include "console/runtime/raster.h"
#include "console/runtime/report.h"
#include "console/runtime/run.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/kmath.h"
#include "engine/platform/input.h"
#include "engine/platform/sdl2.h"
#include "engine/platform/video.h"
#include "engine/text.h"

using namespace kqlua;

static int last_strike_frame;

int zandev_frame_budget(int fps) { return fps > 0 ? ZANDEV_FRAME_CYCLES / fps : ZANDEV_FRAME_CYCLES / 30; }

static int saturating_add(int a, int64_t b) {
  int64_t v = (int64_t)a + b;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
}

void spend_cpu_8MHz(int n) {
  if (n < 0) return;
  if (n == 0) n = 1;
  pstate.cycles_since_flip = saturating_add(pstate.cycles_since_flip, n);
  lua_add_cpu_cycles(n);
}

int get_cpu_cycles_since_flip(int flag) { return flag ? pstate.cycles_since_flip : lua_get_cpu_cycles(); }

int cycles_2_frame_capacity(int cycles) {
  int64_t v = ((int64_t)cycles << 16) / zandev_frame_budget(pstate.target_fps);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
}

void record_resource_data() {
  ResourceRecord &r = app.resource_history[app.resource_pos & 63];
  r.cpu = cycles_2_frame_capacity(lua_get_cpu_cycles());
  r.colour = pstate.fps < pstate.target_fps ? 14 : 6;
  if (app.frame_overrun) r.colour = 7;
  r.accumulator = app.step_accumulator;
  r.host_fps = kelm_get_fps();
  app.resource_pos = (app.resource_pos + 1) & 63;
  app.resource_history[app.resource_pos] = ResourceRecord{};
}

void update_frame_rate() {
  memmove(pstate.fps_history, pstate.fps_history + 1,
          sizeof pstate.fps_history - sizeof pstate.fps_history[0]);
  pstate.fps_history[29] = kelm_get_fps();
  int sum = 0, count = 0;
  for (int v : pstate.fps_history)
    if (v) sum += v, count++;
  int avg = count ? sum / count : 0;

  int load;
  if (pstate.cpu_marks[2] > pstate.cpu_marks[0]) {
    pstate.cpu_load_prev = pstate.cpu_load;
    pstate.cpu_load = (int)(((int64_t)(pstate.cpu_marks[2] - pstate.cpu_marks[0]) << 16) /
                            zandev_frame_budget(pstate.target_fps));
    load = pstate.cpu_load > pstate.cpu_load_prev ? pstate.cpu_load : pstate.cpu_load_prev;
  } else {
    load = 0x100000;  // too slow to tell
  }
  if (pstate.cpu_mark_times[2] < pstate.cpu_mark_times[0]) return;

  int extra = 0;
  if (app.host_framerate_control == HOST_FRAMERATE_OFF || app.host_framerate_control == HOST_FRAMERATE_AUTO) {
    avg = 10000;
  } else {
    int sleep_ms = kelm_is_app_active() ? cconfig.foreground_sleep_ms : cconfig.background_sleep_ms;
    extra = (pstate.cpu_mark_times[2] - pstate.cpu_mark_times[0]) +
            (app.draw_time_ms > 0 ? app.draw_time_ms : 0) + pstate.fps_drops + sleep_ms;
  }
  if (app.frame_overrun && pstate.fps == pstate.target_fps) {
    pstate.fps /= 2;
    app.frame_overrun = 0;
    return;
  }
  app.frame_overrun = 0;
  if (pstate.fps == 60 && pstate.target_fps == 60 && avg <= 59) {
    pstate.fps = 30;
    int now = kelm_get_time();
    if (kelm_is_app_active() && now - pstate.last_drop_time <= 1999)
      pstate.fps_drops = (pstate.fps_drops < 4 ? pstate.fps_drops : 4) + 1;
    pstate.last_drop_time = now;
    return;
  }
  if (pstate.fps < pstate.target_fps) {
    if (avg < pstate.target_fps || (pstate.target_fps != 30 && extra > 16)) return;
    if (load <= 0xFBFF) pstate.fps = pstate.target_fps;
  }
}

// The heap is still over the limit after every collection: the program ends and a fresh
// machine replaces the old one.
static void out_of_memory() {
  reset_lua_machine();
  suspend_failed_program();
  zan_print_col("out of memory", 6);
}

// A program that ends or fails while the reset glitch plays is not suspended (the machine
// starts afresh once the glitch is over), so its thread stays the one the slices resume.
// A failed thread or one that returned (its results dropped) is over: it is never resumed. The
// cart's thread keeps the command thread in slot 1 below whatever it runs.
static bool program_thread_over(lua_State *thread) {
  const int status = lua_status(thread);
  if (status == LUA_YIELD) return false;
  if (status != LUA_OK) return true;
  lua_Debug ar;
  return lua_getstack(thread, 0, &ar) == 0 && lua_gettop(thread) <= (thread == L0_cart ? 1 : 0);
}

static bool program_slice = false;

bool in_program_slice() { return program_slice; }

void run_slice() {
  lua_set_cpu_cycles_slice_max(zandev_frame_budget(pstate.fps));
  lua_cpu_prepare_for_slice();
  app.menu_callback_pending = 0;
  if (continue_print_text()) return;  // a paused print is still being written out

  pstate.slice_again = 1;
  for (int pass = 0; pass < 8192 && pstate.slice_again; pass++) {
    pstate.slice_again = 0;
    int limit = zandev_heap_limit();
    lua_State *L = L0_cart;
    if (L) {
      lua_gc(L, LUA_GCRESTART, 0);
      if (lua_gc(L, LUA_GCISRUNNING, 0)) {
        if (pstate.gc_strikes > 64)
          lua_gc(L, LUA_GCCOLLECT, 0);
        else
          lua_gc(L, LUA_GCSTEP, 200);
      }
      if (pstate.lua_memory + pstate.token_overhead > limit && lua_gc(L, LUA_GCISRUNNING, 0)) {
        if (pstate.ticks != last_strike_frame) {
          pstate.gc_strikes++;
          last_strike_frame = pstate.ticks;
        }
        lua_gc(L, LUA_GCCOLLECT, 0);
        if (pstate.lua_memory + pstate.token_overhead > limit) {
          int before = pstate.lua_memory + pstate.token_overhead;
          if (lua_gc(L, LUA_GCISRUNNING, 0))
            kqlua::luaC_fullgc(L, 1);  // the emergency collection
          else
            kelm_debug("gc not running; could not perform emergency collection\n");
          snprintf(kelm_debug_string, sizeof kelm_debug_string, "gc hard collect: %d -> %d (overhead:%d)\n",
                   before, pstate.lua_memory + pstate.token_overhead, pstate.token_overhead);
          kelm_debug(kelm_debug_string);
          if (pstate.lua_memory + pstate.token_overhead > limit) {
            out_of_memory();
            continue;
          }
        }
      }
      lua_gc(L, LUA_GCSTOP, 0);
    }
    if (pstate.machine_state == MACHINE_RUNNING && pstate.editor_view == VIEW_PROMPT && L0 &&
        !program_thread_over(L0)) {
      lua_cpu_prepare_for_resume();
      lua_State *thread = L0;
      program_slice = true;  // a Lua error ends in the resume's own catch, never past it
      int status = lua_resume(thread, nullptr, 0);
      program_slice = false;
      if (status == LUA_YIELD) {
        pstate.machine_state = MACHINE_RUNNING;
      } else if (status == LUA_OK) {
        // The cart state's slot 1 holds the command thread, which must stay referenced.
        if (reset_glitch_pending()) lua_settop(thread, thread == L0_cart ? 1 : 0);
        suspend_program();
        if (thread == L0_cart) app.cart_resumable = 0;
      } else if (!reset_glitch_pending()) {
        const char *msg = lua_tolstring(thread, -1, nullptr);
        char message[1024];
        snprintf(message, sizeof message, "%s", msg ? msg : "");
        suspend_failed_program();
        // A failed program has no frame to go back to.
        if (thread == L0_cart) app.cart_resumable = 0;
        report_runtime_error(message);
      }
      if (pstate.cartdata_dirty && kelm_get_time() - pstate.cartdata_save_time > 1000) {
        save_cdata();
        pstate.cartdata_save_time = kelm_get_time();
      }
    }
  }
}

// The busy animation in the corner while a frame takes more than about two seconds of work.
void draw_cpu_spinner(KelmBitmap *bmp) {
  if (!bmp || !app.cart_has_draw || pstate.ticks <= 239 || !zandev_cart_program_running()) return;
  if (cycles_2_frame_capacity(lua_get_cpu_cycles()) <= 0x77FFFF) return;
  // 32-bit counters that wrap; the remainders take the sign of the dividend.
  uint32_t e = (uint32_t)kelm_get_time() / 120;
  uint32_t c[6] = {e * 41205 + 103, e * 16 + 103,    e * 43215 + 103,
                   e * 24 + 103,    e * 45225 + 103, e * 32 + 103};
  const uint32_t step[6] = {e * 82, e * 8, e * 86, e * 12, e * 90, e * 16};
  for (int h = 3; h <= 7; h += 2) {
    for (int col = 0; col < 3; col++) {
      int x = 3 + col * 2;
      if ((((int32_t)c[2 * col] % 4701) % 97) & 4) {
        kelm_rectfill(bmp, x, h, x + 2, h + 2, 0);
        kelm_putpixel(bmp, x + 1, h + 1, kelm_random(2) ? 12 : 14);
      }
      if ((((int32_t)c[2 * col + 1] % 4701) % 101) & 8) {
        kelm_rectfill(bmp, x, h, x + 2, h + 2, 0);
        kelm_putpixel(bmp, x + 1, h + 1, 7);
      }
    }
    for (int i = 0; i < 6; i++) c[i] += step[i];
  }
}

// The resource graph over the shell's output: CPU per frame, skipped frames and the step
// accumulator for the last 64 frames, and a label with the frame rates.
void draw_resource_data(KelmBitmap *bmp) {
  if (!bmp || !zandev_cart_program_running()) return;
  draw_tinted_rect_adaptive(bmp, 60, 4, 123, 26, 0);
  kelm_set_clip(bmp, 60, 4, 124, 27);
  int64_t total = 0;  // 64 records of up to INT32_MAX each
  for (int i = 0; i < 64; i++) {
    const ResourceRecord &r = app.resource_history[(app.resource_pos + i) & 63];
    total += r.cpu;
    if (i == 0) continue;
    int x = 60 + i;
    kelm_putpixel(bmp, x, 2 + r.accumulator / 0x8000, r.accumulator <= 0x1FFFF ? 2 : 8);
    kelm_putpixel(bmp, x, 19 - r.skipped, 2);
    int cpu = r.cpu < 0 ? 0 : r.cpu > 0x17FFF ? 0x17FFF : r.cpu;
    kelm_putpixel(bmp, x, 19 - cpu * 16 / 0x18000, r.colour ? r.colour : 1);
  }
  const ResourceRecord &newest = app.resource_history[(app.resource_pos + 63) & 63];
  char label[64];
  if (kelm_get_key_state(225))
    snprintf(label, sizeof label, "%d/%d %3.1f fps", pstate.fps, pstate.target_fps, (double)newest.host_fps);
  else
    snprintf(label, sizeof label, "%d/%d %1.2f %1.2f", pstate.fps, pstate.target_fps, newest.cpu / 65536.0,
             (double)total / 4194304.0);
  if (pstate.console_font)
    kelm_draw_text_ex(bmp, label, pstate.console_font, 63, 20, 1, pstate.fps >= pstate.target_fps ? 13 : 8);
  kelm_reset_clip(bmp);
  kelm_rect(bmp, 59, 3, 124, 27, 0);
}
