// The stand-ins of the machine's service tables, and the tables in force.
#include "console/runtime/services.h"

#include <cstdio>
#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/services.h"
#include "console/lua/lruntime.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/run.h"
#include "engine/gfx.h"
#include "engine/standins.h"

namespace {

// ---- shell -------------------------------------------------------------------------------

// Without the shell the cursor moves down a line; nothing scrolls it back into view.
void next_line() { pstate.cursor_y += pstate.line_height; }

// Without the shell the draw target scrolls up by the given rows by the shell's rule.
void scroll_draw_target(int rows) {
  if (zandev_cart_program_running() && (pstate.ram_image[REG_DRAW_OPTIONS] & DRAW_NO_SCROLL)) return;
  KelmBitmap *t = pstate.draw_target;
  pstate.cursor_y -= rows;
  if (t && rows > 0) {
    const int h = t->h;
    for (int y = 0; y + rows < h; y++) memcpy(t->rows[y], t->rows[y + rows], (size_t)t->w);
    for (int y = (h - rows > 0 ? h - rows : 0); y < h; y++) memset(t->rows[y], 0, (size_t)t->w);
  }
  kqlua::spend_cpu(65536);
}

// Without the shell an API error is a Lua error of the message in the calling state; with no
// state to raise it in, it is only logged.
int raise_in_caller(kqlua::lua_State *L, const char *message) {
  if (!L) {
    fprintf(stderr, "runtime error: %s\n", message ? message : "");
    return 0;
  }
  kqlua::lua_pushstring(L, message ? message : "");
  return kqlua::lua_error(L);
}

int32_t *own_reset_time() {
  static int32_t t = -100000;
  return &t;
}

constexpr ShellServices standin_shell = [] {
  ShellServices t = doing_nothing<ShellServices>();
  t.last_reset_time = own_reset_time;
  t.cursor_cr = next_line;
  t.scroll_immediate_mode_screen = scroll_draw_target;
  t.zandev_runtime_error = raise_in_caller;
  return t;
}();

// ---- sound engine ------------------------------------------------------------------------

// Nothing plays: a play request finds no channel.
constexpr SoundServices standin_sound = [] {
  SoundServices t = doing_nothing<SoundServices>();
  t.kelm_play_sfx = [](sfx_record *, zandev_cart *) { return -1; };
  t.kelm_play_sfx_ex = [](sfx_record *, int, int, zandev_cart *, int) { return -1; };
  t.kelm_get_sfx_playing_note = [](sfx_record *) { return -1; };
  return t;
}();

// ---- editors -----------------------------------------------------------------------------

void view_only_recorded(EditorView view) { pstate.editor_view = view; }
int all_tabs_visible() { return KQ_CODE_TABS; }

constexpr EditorServices standin_editors = [] {
  EditorServices t = doing_nothing<EditorServices>();
  t.set_view = view_only_recorded;
  t.count_visible_tabs = all_tabs_visible;
  return t;
}();

// ---- serial and GPIO ---------------------------------------------------------------------

int memory_beneath(int pin) { return pstate.ram_image[REG_GPIO + (pin & (GPIO_PINS - 1))]; }

constexpr DeviceServices standin_devices = [] {
  DeviceServices t = doing_nothing<DeviceServices>();
  t.gpio_read = memory_beneath;
  return t;
}();

// ---- captures, library -------------------------------------------------------------------

// Nothing is recorded, so saving a video fails.
constexpr CaptureServices standin_captures = [] {
  CaptureServices t = doing_nothing<CaptureServices>();
  t.save_gif_video = [](int, int, int *) { return 1; };
  return t;
}();

// Downloads and conversions fail.
constexpr LibraryServices standin_library = [] {
  LibraryServices t = doing_nothing<LibraryServices>();
  t.download_file = [](const char *, const char *, int) { return 1; };
  t.zandev_hex_to_binary_file = [](const char *, const char *) { return 1; };
  t.zandev_binary_to_hex_file = [](const char *, const char *) { return 1; };
  t.library_host = [] { return "https://carts.vantorel.net"; };
  return t;
}();

}  // namespace

constinit ServiceTable<ShellServices> zandev_shell(standin_shell);
constinit ServiceTable<SoundServices> zandev_sound(standin_sound);
constinit ServiceTable<EditorServices> zandev_editors(standin_editors);
constinit ServiceTable<BrowserServices> zandev_browser(doing_nothing<BrowserServices>());
constinit ServiceTable<MenuServices> zandev_menus(doing_nothing<MenuServices>());
constinit ServiceTable<DeviceServices> zandev_devices(standin_devices);
constinit ServiceTable<CaptureServices> zandev_captures(standin_captures);
constinit ServiceTable<LibraryServices> zandev_library(standin_library);
