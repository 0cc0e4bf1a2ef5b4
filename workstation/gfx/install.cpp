// The drawing layer's globals and its entries in the kernel's table (see install.h).
#include "workstation/gfx/install.h"

#include "workstation/gfx/draw.h"
#include "workstation/gfx/drawstate.h"
#include "workstation/gfx/gfx.h"
#include "workstation/gfx/lilfont.h"
#include "workstation/gfx/print.h"
#include "workstation/kernel/api.h"
#include "workstation/kernel/services.h"
#include "workstation/lua/lauxlib.h"

using namespace tvlua;

// Runs with the Lua state of the process being set up. The Lua names are the keys scripts see and
// need not match the function names, as with get and lua54_get_0.
void gfx_add_c_functions(lua_State *L) {
  // The list has no closing null entry, so it cannot be handed to luaL_setfuncs, which looks for
  // one.
  static constexpr luaL_Reg globals[] = {
      {"cls", lua54_cls},
      {"fillp", lua54_fillp},
      {"pset", lua54_pset},
      {"pget", lua54_pget},
      {"fset", lua54_fset},
      {"fget", lua54_fget},
      {"mset", lua54_mset},
      {"mget", lua54_mget},
      {"camera", lua54_camera},
      {"clip", lua54_clip},
      {"rectfill", lua54_rectfill},
      {"rect", lua54_rect},
      {"ovalfill", lua54_ovalfill},
      {"circfill", lua54_circfill},
      {"oval", lua54_oval},
      {"circ", lua54_circ},
      {"rrect", lua54_rrect},
      {"rrectfill", lua54_rrectfill},
      {"line", lua54_line},
      {"tline3d", lua54_tline3d},
      {"sspr", lua54_sspr},
      {"spr", lua54_spr},
      {"_draw_map", lua54_draw_map},
      {"blit", lua54_blit_0},
      {"_print_kqscii", lua54__print_kqscii},
      {"cursor", lua54_cursor},
      {"color", lua54_color},
      {"pal", lua54_pal},
      {"palt", lua54_palt},
      {"get", lua54_get_0},
      {"set", lua54_set_0},
      {"_set_draw_target", lua54_set_draw_target},
      {"_set_spr", lua54_set_spr},
  };
  api_set_globals(L, globals);
}

void gfx_install() {
  // Static storage keeps the table's address valid after this function returns, and repeated calls
  // pass that same address. The font entry takes no argument, so a lambda without captures, which
  // converts to a plain function pointer, supplies the built-in font data.
  static constexpr DrawingServices drawing = {
      .add_drawing_globals = gfx_add_c_functions,
      .release_print = release_print,
      .refresh_clip_cache = refresh_clip_cache,
      .get_masks_shape = get_masks_shape,
      .lil_font_prepare_process = [] { lil_font_prepare_process(lil_font_dat.data()); },
      .print_kqscii = print_kqscii,
  };
  kernel_set_drawing_services(&drawing);
}
