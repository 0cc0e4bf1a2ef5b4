// The machine state record and its life cycle.
#include "console/runtime/machine.h"

#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/services.h"
#include "console/lua/lfix.h"
#include "console/lua/lruntime.h"
#include "console/runtime/alloc.h"
#include "console/runtime/api.h"
#include "console/runtime/gfx.h"
#include "console/runtime/mem.h"
#include "console/runtime/print.h"
#include "console/runtime/report.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "engine/gfx.h"
#include "engine/mem.h"

// Holds the global machine and shell records with the Lua handles, and builds, resets and frees
// what hangs from them. zandev_machine_init fills a zeroed record, installs the service tables and
// finishes with reset_runtime_state, which a new run also uses; zandev_machine_exit undoes it. The
// Lua state is made separately by reset_lua_machine. L0_cart owns that state, L0_command is a
// thread inside it, and L0 is whichever of the two set_lua_thread last picked.
zandev_pstate pstate;
zandev_app app;
lua_State *L0_cart;
lua_State *L0_command;
lua_State *L0;

namespace {

int find_tab_line_service(int line, int *tab) { return find_tab_line(line, tab); }
void assert_message_service(const char *text) { zandev_assert_message(text); }

// API charges also count towards the cycles since the last flip.
void charge_since_flip(int cycles) {
  // The sum is made in 64 bits and then capped, so a long stretch without a flip cannot wrap
  // negative: 2147483600 plus 100 is stored as 2147483647.
  int64_t v = (int64_t)pstate.cycles_since_flip + cycles;
  pstate.cycles_since_flip = v > INT32_MAX ? INT32_MAX : (int)v;
}

// The entries are matched by position, so their order must follow the fields of RuntimeServices.
const kqlua::RuntimeServices runtime_services = {
    zandev_peek_1,         zandev_peek_2,          zandev_peek_4,
    find_tab_line_service, assert_message_service, charge_since_flip,
};

// A floating map selection holds cells lifted out of the map, which a save would lose.
void drop_floating_map_cells() { zandev_editors().map_drop_floating(); }

// What the cart code asks of the machine. It keeps no pointer to a cart record that it does not
// destroy itself, so destroyed records need no forgetting (the stand-in stays).
const CartMachineServices cart_machine_services = {
    .merge_code_from_tabs = merge_code_from_tabs,
    .drop_floating_map_cells = drop_floating_map_cells,
    .split_code_to_tabs = split_code_to_tabs,
    .working_cart_replaced = working_cart_replaced,
    .forget_cart = nullptr,
    .console_font = [] { return pstate.console_font; },
    .peek = zandev_machine_peek,
    .poke = zandev_machine_poke,
};

void destroy_bitmaps() {
  // Binding by reference writes the call's result back into the record's own slot, not into a
  // copy.
  for (KelmBitmap *&b : pstate.displays) b = kelm_destroy_bitmap(b);
  for (KelmBitmap *&b : pstate.page_bitmaps) b = kelm_destroy_bitmap(b);
  pstate.output_bitmap = kelm_destroy_bitmap(pstate.output_bitmap);
  pstate.saved_console = kelm_destroy_bitmap(pstate.saved_console);
}

}  // namespace

int zandev_library_cart_running() {
  return pstate.running_cart_lid[0] && pstate.running_cart == RUNNING_CART;
}

void set_machine_record_start_values() {
  pstate.pointer_icon = 89;
  pstate.dragged_sfx = -1;
  for (int32_t &v : pstate.btn_unused) v = -1;  // the spare row of the button group reads -1
  pstate.line_height = 6;
  pstate.fps = pstate.target_fps = 30;
}

void zandev_machine_init() {
  // Frees what an earlier init made before the memset wipes the only pointers to it. On the first
  // call the globals are still zero, so the Lua and cart branches are skipped.
  zandev_machine_exit();
  memset(&pstate, 0, sizeof pstate);
  for (KelmBitmap *&b : pstate.displays) b = kelm_create_bitmap(128, 128, 8);
  for (KelmBitmap *&b : pstate.page_bitmaps) b = kelm_create_bitmap(128, 128, 8);
  pstate.output_bitmap = kelm_create_bitmap(128, 128, 8);
  pstate.ram_cart = kelm_create_zandev_cart();
  pstate.draw_target = pstate.displays[0];
  set_machine_record_start_values();
  kqlua::kq_set_runtime_services(&runtime_services);
  cart_machine.install(&cart_machine_services);
  update_mem_section_formats();
  // Comes last because its pokes go through ram_cart, which must exist by then.
  reset_runtime_state();
}

void zandev_machine_exit() {
  // Closing the main state also frees L0_command, which is therefore only set to null.
  if (L0_cart) kqlua::lua_close(L0_cart);
  L0_cart = L0_command = L0 = nullptr;
  app.cart_resumable = 0;
  kelm_destroy_buffer(app.error_log);
  app.error_log = nullptr;
  if (pstate.ram_cart) {
    kelm_destroy_zandev_cart(pstate.ram_cart);
    pstate.ram_cart = nullptr;
  }
  destroy_bitmaps();
  // This pointer borrowed one of the displays just destroyed, so it must not outlive them.
  pstate.draw_target = nullptr;
  kqlua::kq_set_runtime_services(nullptr);
  cart_machine.install(nullptr);
}

void reset_runtime_state() {
  zandev_pstate &m = pstate;
  // These values are read before the register page is zeroed and put back afterwards.
  int cursor_x = m.cursor_x, cursor_y = m.cursor_y;
  uint32_t seed0 = kqlua::get_rand_seed(0), seed1 = kqlua::get_rand_seed(1);
  uint8_t keep_memory = m.ram_image[REG_KEEP_MEMORY];

  zandev_memset(&m, m.ram_cart, REG_PAGE, 0, 128);
  zandev_poke(&m, m.ram_cart, REG_SPRITE_SOURCE, 0x00);
  zandev_poke(&m, m.ram_cart, REG_DRAW_TARGET, 0x60);
  zandev_poke(&m, m.ram_cart, REG_MAP_BASE, 0x20);
  zandev_poke(&m, m.ram_cart, REG_MAP_WIDTH, 0x80);
  for (int k = 0; k < 4; k++) set_high_vidmem_mode(k, 0);
  update_mem_section_formats();

  m.cursor_x = cursor_x;
  m.cursor_y = cursor_y;
  kqlua::set_rand_seed(0, seed0);
  kqlua::set_rand_seed(1, seed1);
  // Stored straight into the image, without going through zandev_poke.
  m.ram_image[REG_KEEP_MEMORY] = keep_memory;

  m.display_mode = 0;
  m.bitplane_masks = 0xFF;
  m.write_mask = m.read_mask = 15;
  m.cursor_x = 0;
  m.print_home_x = 0;
  m.line_height = 6;
  m.camera_x = m.camera_y = 0;
  m.pen_colour = 6;
  m.line_x = m.line_y = 0;
  m.devkit_input = 0;
  for (int i = 0; i < 16; i++) {
    // Entry 0 becomes 16, which keeps the low four bits at 0 but sets bit 4; the other entries map
    // to themselves, so 7 stays 7.
    m.draw_pal[i] = i ? i : 0x10;
    m.screen_pal[i] = i;
    m.secondary_pal[i] = default_secondary_pal[i];
  }
  m.clip_rect[0] = m.clip_rect[1] = 0;
  m.clip_rect[2] = m.clip_rect[3] = 128;
  update_gfx_clipping();

  m.fill_pattern = 0;
  zandev_devices().gpio_open();
  m.assert_message[0] = 0;
  m.fps_drops = 0;
  m.last_drop_time = 0;
  m.ticks = 0;
  m.key_buffer_len = 0;
  zandev_devices().serial_init_runtime();
  // With the key configuration or the browser open, the download state is kept.
  if (m.overlay == OVERLAY_NONE) zandev_shell().clear_download_state();
  m.mainloop_exists = MAINLOOP_NONE;
  m.gc_strikes = 0;
  capture_filename[0] = 0;
  destroy_print_buffer();
  reset_print_context();
  m.tline_precision = 13;
}

void reset_lua_machine() {
  if (L0_cart) kqlua::lua_close(L0_cart);
  L0_cart = kqlua::lua_newstate(zandev_lua_alloc, nullptr);
  L0 = L0_cart;
  // The new thread stays on L0_cart's stack, and that reference keeps the collector from freeing
  // it. If the state could not be allocated, all three handles end up null and the function
  // returns early.
  L0_command = L0_cart ? kqlua::lua_newthread(L0_cart) : nullptr;
  // A new machine has nothing to resume.
  app.cart_resumable = 0;
  if (!L0_cart) return;
  add_c_functions(L0_cart);
  // A pause of 100 starts the next collection cycle without waiting for memory to grow.
  kqlua::lua_gc(L0_cart, LUA_GCSETPAUSE, 100);
  kqlua::lua_gc(L0_cart, LUA_GCSETSTEPMUL, 200);
}

lua_State *set_lua_thread(int n) {
  // Any nonzero n picks the command thread; the result is null while no Lua state exists.
  L0 = n ? L0_command : L0_cart;
  return L0;
}

lua_State *get_current_L0() { return L0; }
