// stat: the machine's status readings for carts: memory and CPU, frame rates, parameters,
// sound, developer keyboard and mouse, dates, run-chain and cart identity, serial state.
#include "console/runtime/stat.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "console/carts/glyph.h"
#include "console/lua/lauxlib.h"
#include "console/lua/lruntime.h"
#include "console/runtime/api_sound.h"
#include "console/runtime/api_values.h"
#include "console/runtime/gfx.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/report.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "engine/config.h"
#include "engine/datetime.h"
#include "engine/platform/controller.h"
#include "engine/platform/input.h"
#include "engine/platform/video.h"
#include "engine/sha1.h"

using namespace kqlua;

namespace {

bool devkit_on() { return (zandev_peek(&pstate, pstate.ram_cart, REG_DEVKIT) & 1) != 0; }

bool library_program() { return pstate.running_cart_lid[0] && pstate.running_cart == RUNNING_CART; }

// The first developer-input reading of a library cart shows which input it takes over.
void devkit_notice(bool mouse) {
  if (!library_program() || pstate.devkit_notice_shown) return;
  zandev_shell().show_message(mouse ? "devkit mouse enabled" : "devkit keyboard enabled", 2000);
  pstate.devkit_notice_shown = 1;
}

void push_memory_kb(lua_State *L) {
  int64_t used = (int64_t)pstate.lua_memory + pstate.token_overhead;
  if (used > 2097152) used = 2097152;
  if (used < 0) used = 0;
  lua_pushnumber(L, (lua_Number)(used * 64));  // bytes / 1024 with the fraction kept
}

int push_date(lua_State *L, int field, int local) {
  KelmDateTime t{};
  kelm_get_datetime(&t, local);
  const int32_t v[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
  lua_pushinteger(L, v[field]);
  return 1;
}

// The readings that are one integer.
std::optional<int> integer_reading(int n) {
  switch (n) {
    case 3:
      return pstate.draw_display;
    case 5:
      return 43;
    case 7:
      return pstate.fps;
    case 8:
      return pstate.target_fps;
    case 9:
      return kelm_get_fps();
    case 10:
      return pstate.fps_drops;
    case 11:
      return get_number_of_displays();
    case 29:
      return kelm_count_joysticks();
    case 35:
      return devkit_on() ? pstate.wheel_x : 0;
    case 36:
      return devkit_on() ? pstate.wheel_y : 0;
    case 107:
      return app.download_result;
    case 108:
      return zandev_devices().serial_sound_buffer_len();
    case 109:
    case 111:
      return cconfig.mix_buffer_size / 4;
    default:
      return std::nullopt;
  }
}

}  // namespace

int kq_stat(lua_State *L) {
  int n = lua_gettop(L) >= 1 ? arg_int(L, 1) : 1;
  spend_cpu(16);
  if ((n == 28 || n == 30 || n == 31) && devkit_on()) devkit_notice(false);  // 29 counts joysticks
  if (n >= 32 && n <= 40 && devkit_on()) devkit_notice(true);
  if (std::optional<int> v = integer_reading(n)) {
    lua_pushinteger(L, *v);
    return 1;
  }
  switch (n) {
    case 0:
      if (L0_cart) lua_gc(L0_cart, LUA_GCCOLLECT, 0);
      push_memory_kb(L);
      return 1;
    case 99:
      push_memory_kb(L);
      return 1;
    case 1:
      lua_pushnumber(L, cycles_2_frame_capacity(get_cpu_cycles_since_flip(0)));
      return 1;
    case 2:
      lua_pushnumber(L, cycles_2_frame_capacity(get_cpu_cycles_since_flip(1)));
      return 1;
    case 4: {
      const char *clip = app.cart_clipboard_text;
      if (!clip) {
        lua_pushstring(L, "");
        return 1;
      }
      // The host's text is UTF-8; the cart gets it in glyphs, which never take more bytes.
      size_t size = strlen(clip) + 1;
      luaL_Buffer b;
      char *out = luaL_buffinitsize(L, &b, size);
      convert_escaped_to_glyphs(clip, out);
      luaL_pushresultsize(&b, strlen(out));
      return 1;
    }
    case 6:
      lua_pushlstring(L, pstate.run_param, strnlen(pstate.run_param, 1024));
      return 1;
    case 12:
    case 13:
    case 14:
    case 15: {
      zandev_menus().build_paused_menu();
      int k = app.menu_item_count;
      const int edge[4] = {23, 59 - 4 * k, 104, 68 + 4 * k};
      lua_pushinteger(L, edge[n - 12]);
      return 1;
    }
    case 28:
      if (!devkit_on()) {
        lua_pushboolean(L, 0);
      } else if (lua_type(L, 2) != LUA_TNUMBER) {
        lua_pushinteger(L, 0);
      } else {
        lua_pushboolean(L, kelm_get_key_state(arg_int(L, 2)) != 0);
      }
      return 1;
    case 30:
      lua_pushboolean(L, devkit_on() && pstate.key_buffer_len > 0);
      return 1;
    case 31: {
      if (!devkit_on() || pstate.key_buffer_len <= 0) {
        lua_pushstring(L, "");
        return 1;
      }
      char c = (char)pstate.key_buffer[0];
      int len = pstate.key_buffer_len > 256 ? 256 : pstate.key_buffer_len;
      memmove(pstate.key_buffer, pstate.key_buffer + 1, (size_t)len - 1);
      pstate.key_buffer_len = len - 1;
      lua_pushlstring(L, &c, 1);
      return 1;
    }
    case 32:
    case 33:
    case 34: {
      int x = 0, y = 0, b = 0;
      if (devkit_on()) kelm_get_mouse(&x, &y, &b);
      lua_pushinteger(L, n == 32 ? x : n == 33 ? y : (b & 7));
      return 1;
    }
    case 37:
      lua_pushinteger(L, pstate.devkit_input);
      pstate.devkit_input = 0;
      return 1;
    case 38:
    case 39: {
      bool on = devkit_on() && (zandev_peek(&pstate, pstate.ram_cart, REG_DEVKIT) & 4);
      lua_pushinteger(L, on ? (n == 38 ? pstate.pointer_dx : pstate.pointer_dy) : 0);
      return 1;
    }
    case 57:
      lua_pushboolean(L, zandev_sound().kelm_music_is_playing());
      return 1;
    case 100: {
      const char *label = get_run_chain_label();
      if (label)
        lua_pushstring(L, label);
      else
        lua_pushnil(L);
      return 1;
    }
    case 101:
      if (library_program())
        lua_pushstring(L, pstate.running_cart_lid);
      else
        lua_pushnil(L);
      return 1;
    case 103:
      lua_pushstring(L, pstate.run_hash);
      return 1;
    case 104:
    case 122:
      lua_pushboolean(L, 0);
      return 1;
    case 106: {
      char text[1024 + 41];
      int len = snprintf(text, sizeof text, "%.1024s%.40s", pstate.run_param, pstate.run_hash);
      char digest[41] = {};
      kelm_sha1(text, (uint32_t)len, digest);
      lua_pushstring(L, digest);
      return 1;
    }
    case 110:
      lua_pushboolean(L, app.single_step != 0);
      return 1;
    case 120:
      lua_pushboolean(L, zandev_devices().get_serial_file_remaining() > 0);
      return 1;
    case 121:
      lua_pushboolean(L, zandev_devices().get_serial_image_file_remaining() > 0);
      return 1;
    case 124:
      if (library_program()) {
        lua_pushstring(L, "");
      } else {
        char folder[1026];
        snprintf(folder, sizeof folder, "/%s", pstate.current_folder);
        lua_pushstring(L, folder);
      }
      return 1;
    default:
      break;
  }
  if (n >= 16 && n <= 26) {
    lua_pushnumber(L, audio_stat(n));
    return 1;
  }
  if (n >= 46 && n <= 56) {
    lua_Number v = audio_stat(n);
    if (v == -KQ_ONE) v = audio_stat(n - 30);
    lua_pushnumber(L, v);
    return 1;
  }
  if (n >= 64 && n <= 71) {
    lua_pushnil(L);
    return 1;
  }
  if (n >= 80 && n <= 85) return push_date(L, n - 80, 0);
  if (n >= 90 && n <= 95) return push_date(L, n - 90, 1);
  if (n >= 190 && n <= 193) {
    lua_pushnumber(L, pstate.page_is_bitmap[n - 190] ? 1 : 0);
    return 1;
  }
  lua_pushinteger(L, 0);
  return 1;
}
