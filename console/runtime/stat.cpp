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
#include "console/runtime/stat_codes.h"
#include "engine/config.h"
#include "engine/datetime.h"
#include "engine/platform/controller.h"
#include "engine/platform/input.h"
#include "engine/platform/video.h"
#include "engine/sha1.h"

using namespace kqlua;

namespace {

// Looked up in the cart's memory on each call rather than cached, so the readings that depend on
// it follow the register as it stands at that moment.
bool devkit_on() { return (zandev_peek(&pstate, pstate.ram_cart, REG_DEVKIT) & DEVKIT_INPUT) != 0; }

// Both tests matter: an id alone is not enough, since the cart now running must also be the one in
// the RUNNING_CART slot.
bool library_program() { return pstate.running_cart_lid[0] && pstate.running_cart == RUNNING_CART; }

// The first developer-input reading of a library cart shows which input it takes over.
void devkit_notice(bool mouse) {
  // Keyboard and mouse share the one flag, so whichever is read first shows its message and the
  // other then stays quiet.
  if (!library_program() || pstate.devkit_notice_shown) return;
  zandev_shell().show_message(mouse ? "devkit mouse enabled" : "devkit keyboard enabled", 2000);
  pstate.devkit_notice_shown = 1;
}

void push_memory_kb(lua_State *L) {
  // Summed in 64 bits because two large 32-bit counts could overflow. The clamp keeps the result
  // between 0 and 2048 KB. Numbers are 16.16 fixed point, so 1536 bytes become 1536 * 64 = 98304,
  // which is 1.5.
  int64_t used = (int64_t)pstate.lua_memory + pstate.token_overhead;
  if (used > 2097152) used = 2097152;
  if (used < 0) used = 0;
  lua_pushnumber(L, (lua_Number)(used * 64));  // bytes / 1024 with the fraction kept
}

// The field indexes the array below, 0 for the year up to 5 for the second. The callers pass the
// code's offset from the start of its range, so the date codes must stay consecutive and in this
// order.
int push_date(lua_State *L, int field, int local) {
  KelmDateTime t{};
  kelm_get_datetime(&t, local);
  const int32_t v[6] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
  lua_pushinteger(L, v[field]);
  return 1;
}

// The readings that are one integer.
std::optional<int> integer_reading(int n) {
  // An empty result means the code is not handled here and kq_stat goes on looking; 0 is a real
  // reading. As this runs first, a code listed here never reaches the later switch.
  switch (n) {
    case KQSTAT_DRAW_DISPLAY:
      return pstate.draw_display;
    case KQSTAT_VERSION:
      return 43;
    case KQSTAT_FPS:
      return pstate.fps;
    case KQSTAT_TARGET_FPS:
      return pstate.target_fps;
    case KQSTAT_HOST_FPS:
      return kelm_get_fps();
    case KQSTAT_FPS_DROPS:
      return pstate.fps_drops;
    case KQSTAT_DISPLAYS:
      return get_number_of_displays();
    case KQSTAT_JOYSTICKS:
      return kelm_count_joysticks();
    case KQSTAT_WHEEL_X:
      return devkit_on() ? pstate.wheel_x : 0;
    case KQSTAT_WHEEL_Y:
      return devkit_on() ? pstate.wheel_y : 0;
    case KQSTAT_DOWNLOAD_RESULT:
      return app.download_result;
    case KQSTAT_SERIAL_SOUND_BUFFER:
      return zandev_devices().serial_sound_buffer_len();
    case KQSTAT_MIX_BUFFER:
    case KQSTAT_MIX_BUFFER_AGAIN:
      return cconfig.mix_buffer_size / 4;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Every path pushes exactly one value and returns 1. Without an argument it reads the CPU load.
// The lookup goes from plain integers to single codes to ranges, so a code with its own case wins
// over a range that contains it.
int kq_stat(lua_State *L) {
  int n = lua_gettop(L) >= 1 ? arg_int(L, 1) : KQSTAT_CPU;
  spend_cpu(16);
  // The first reading of keys or mouse with developer input on tells a library cart's player;
  // KQSTAT_JOYSTICKS, among them, reads neither.
  const bool reads_keys = n == KQSTAT_KEY_DOWN || n == KQSTAT_KEY_WAITING || n == KQSTAT_KEY_CHAR;
  if (reads_keys && devkit_on()) devkit_notice(false);
  if (n >= KQSTAT_DEVKIT_MOUSE_FIRST && n <= KQSTAT_DEVKIT_MOUSE_LAST && devkit_on()) devkit_notice(true);
  if (std::optional<int> v = integer_reading(n)) {
    lua_pushinteger(L, *v);
    return 1;
  }
  switch (n) {
    case KQSTAT_MEMORY:
      // A full collection first, so that garbage is not counted. The next case skips it and
      // includes whatever has piled up, since run_slice stops the collector before it resumes the
      // program.
      if (L0_cart) lua_gc(L0_cart, LUA_GCCOLLECT, 0);
      push_memory_kb(L);
      return 1;
    case KQSTAT_MEMORY_UNCOLLECTED:
      push_memory_kb(L);
      return 1;
    case KQSTAT_CPU:
      // The capacity is already a raw 16.16 value, hence lua_pushnumber and not lua_pushinteger:
      // half of the frame budget gives 32768, read by the cart as 0.5.
      lua_pushnumber(L, cycles_2_frame_capacity(get_cpu_cycles_since_flip(0)));
      return 1;
    case KQSTAT_CPU_SINCE_FLIP:
      lua_pushnumber(L, cycles_2_frame_capacity(get_cpu_cycles_since_flip(1)));
      return 1;
    case KQSTAT_CLIPBOARD: {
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
      // Measured again because the conversion can shorten the text; the length leaves out the
      // terminator, for which the buffer had one extra byte.
      luaL_pushresultsize(&b, strlen(out));
      return 1;
    }
    case KQSTAT_RUN_PARAM:
      lua_pushlstring(L, pstate.run_param, strnlen(pstate.run_param, 1024));
      return 1;
    case KQSTAT_MENU_LEFT:
    case KQSTAT_MENU_TOP:
    case KQSTAT_MENU_RIGHT:
    case KQSTAT_MENU_BOTTOM: {
      // Building the menu comes first because it may change the item count read next. The box
      // grows by 4 pixels up and down per item: 5 items give top 39 and bottom 88. The array
      // follows the order of the four codes.
      zandev_menus().build_paused_menu();
      int k = app.menu_item_count;
      const int edge[4] = {23, 59 - 4 * k, 104, 68 + 4 * k};
      lua_pushinteger(L, edge[n - KQSTAT_MENU_LEFT]);
      return 1;
    }
    case KQSTAT_KEY_DOWN:
      // Gives false with developer input off, the integer 0 when it is on but no key number was
      // passed, and otherwise whether that key is held.
      if (!devkit_on()) {
        lua_pushboolean(L, 0);
      } else if (lua_type(L, 2) != LUA_TNUMBER) {
        lua_pushinteger(L, 0);
      } else {
        lua_pushboolean(L, kelm_get_key_state(arg_int(L, 2)) != 0);
      }
      return 1;
    case KQSTAT_KEY_WAITING:
      // Only looks: the waiting character stays in the buffer until KQSTAT_KEY_CHAR takes it.
      lua_pushboolean(L, devkit_on() && pstate.key_buffer_len > 0);
      return 1;
    case KQSTAT_KEY_CHAR: {
      if (!devkit_on() || pstate.key_buffer_len <= 0) {
        lua_pushstring(L, "");
        return 1;
      }
      // Takes the oldest character and shifts the rest down by one, so 3 waiting leave 2. The
      // length is capped at 256 before the move, and the check above ensures it is at least 1, so
      // the size cannot wrap below zero.
      char c = (char)pstate.key_buffer[0];
      int len = pstate.key_buffer_len > 256 ? 256 : pstate.key_buffer_len;
      memmove(pstate.key_buffer, pstate.key_buffer + 1, (size_t)len - 1);
      pstate.key_buffer_len = len - 1;
      lua_pushlstring(L, &c, 1);
      return 1;
    }
    case KQSTAT_MOUSE_X:
    case KQSTAT_MOUSE_Y:
    case KQSTAT_MOUSE_BUTTONS: {
      // The zeros are the answer while developer input is off, as the mouse is then not asked at
      // all.
      int x = 0, y = 0, b = 0;
      if (devkit_on()) kelm_get_mouse(&x, &y, &b);
      lua_pushinteger(L, n == KQSTAT_MOUSE_X ? x : n == KQSTAT_MOUSE_Y ? y : (b & 7));
      return 1;
    }
    case KQSTAT_MOUSE_ACTIVITY:
      // Reading clears the value, so a second reading straight after gives 0.
      lua_pushinteger(L, pstate.devkit_input);
      pstate.devkit_input = 0;
      return 1;
    case KQSTAT_POINTER_DX:
    case KQSTAT_POINTER_DY: {
      // Movement needs both bits of the register, developer input and pointer lock; with either
      // one off it reads 0.
      bool on = devkit_on() && (zandev_peek(&pstate, pstate.ram_cart, REG_DEVKIT) & DEVKIT_POINTER_LOCK);
      lua_pushinteger(L, on ? (n == KQSTAT_POINTER_DX ? pstate.pointer_dx : pstate.pointer_dy) : 0);
      return 1;
    }
    case KQSTAT_MUSIC_PLAYING:
      lua_pushboolean(L, zandev_sound().kelm_music_is_playing());
      return 1;
    case KQSTAT_RUN_CHAIN_LABEL: {
      const char *label = get_run_chain_label();
      if (label)
        lua_pushstring(L, label);
      else
        lua_pushnil(L);
      return 1;
    }
    case KQSTAT_LIBRARY_ID:
      if (library_program())
        lua_pushstring(L, pstate.running_cart_lid);
      else
        lua_pushnil(L);
      return 1;
    case KQSTAT_RUN_HASH:
      lua_pushstring(L, pstate.run_hash);
      return 1;
    case KQSTAT_FALSE:
    case KQSTAT_FALSE_AGAIN:
      lua_pushboolean(L, 0);
      return 1;
    case KQSTAT_RUN_DIGEST: {
      // Room for 1024 characters of parameter, 40 of hash and the terminator. The precisions in
      // the format hold to those limits, so the text is never cut and len is its true length.
      char text[1024 + 41];
      int len = snprintf(text, sizeof text, "%.1024s%.40s", pstate.run_param, pstate.run_hash);
      char digest[41] = {};
      kelm_sha1(text, (uint32_t)len, digest);
      lua_pushstring(L, digest);
      return 1;
    }
    case KQSTAT_SINGLE_STEP:
      lua_pushboolean(L, app.single_step != 0);
      return 1;
    case KQSTAT_SERIAL_FILE_LEFT:
      lua_pushboolean(L, zandev_devices().get_serial_file_remaining() > 0);
      return 1;
    case KQSTAT_SERIAL_IMAGE_LEFT:
      lua_pushboolean(L, zandev_devices().get_serial_image_file_remaining() > 0);
      return 1;
    case KQSTAT_FOLDER:
      // A library cart gets an empty string and does not learn the current folder.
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
  if (n >= KQSTAT_SOUND_FIRST && n <= KQSTAT_SOUND_LAST) {
    lua_pushnumber(L, audio_stat(n));
    return 1;
  }
  if (n >= KQSTAT_SAMPLED_FIRST && n <= KQSTAT_SAMPLED_LAST) {
    lua_Number v = audio_stat(n);
    // A sampled reading of -1 falls back to the direct reading at the same offset, so both ranges
    // must list their readings in the same order.
    if (v == -KQ_ONE) v = audio_stat(n - KQSTAT_SAMPLED_FIRST + KQSTAT_SOUND_FIRST);
    lua_pushnumber(L, v);
    return 1;
  }
  if (n >= KQSTAT_NIL_FIRST && n <= KQSTAT_NIL_LAST) {
    lua_pushnil(L);
    return 1;
  }
  if (n >= KQSTAT_UTC_FIRST && n <= KQSTAT_UTC_LAST) return push_date(L, n - KQSTAT_UTC_FIRST, 0);
  if (n >= KQSTAT_LOCAL_FIRST && n <= KQSTAT_LOCAL_LAST) return push_date(L, n - KQSTAT_LOCAL_FIRST, 1);
  if (n >= KQSTAT_PAGE_BITMAP_FIRST && n <= KQSTAT_PAGE_BITMAP_LAST) {
    lua_pushnumber(L, pstate.page_is_bitmap[n - KQSTAT_PAGE_BITMAP_FIRST] ? 1 : 0);
    return 1;
  }
  // A code that nothing above claims reads as 0 and raises no error.
  lua_pushinteger(L, 0);
  return 1;
}
