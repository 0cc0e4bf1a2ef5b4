// The memory functions of the API: peek and poke of each width, memcpy, memset, reload and
// cstore. Each converts its arguments, charges the CPU and calls the memory map.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/lua/lauxlib.h"
#include "console/lua/lruntime.h"
#include "console/lua/lstate.h"
#include "console/runtime/api.h"
#include "console/runtime/api_system.h"
#include "console/runtime/api_values.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/report.h"
#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/save.h"

using namespace kqlua;

namespace {

// Gives back cycles the interpreter charged for the call itself.
void refund(int cycles) { cpu_cycles_slice -= cycles; }

int peek_multiple(lua_State *L, int width) {
  int nargs = lua_gettop(L);
  if (nargs >= 1) refund(2);
  int count = nargs >= 2 ? arg_int(L, 2) : 1;
  if (count <= 0) return 0;
  int a = arg_int(L, 1);
  if (!lua_checkstack(L, count)) return zandev_api_error(L, "too many peek results");
  for (int i = 0; i < count; i++) {
    int at = a + i * width;
    if (width == 1) {
      lua_pushinteger(L, zandev_machine_peek(at));
    } else if (width == 2) {
      int v = zandev_machine_peek(at) | zandev_machine_peek(at + 1) << 8;
      lua_pushinteger(L, (int16_t)(uint16_t)v);
    } else {
      uint32_t v = 0;
      for (int k = 3; k >= 0; k--) v = v << 8 | (uint32_t)zandev_machine_peek(at + k);
      lua_pushnumber(L, kq_wrap(v));
    }
  }
  spend_cpu(count - 1);
  return count;
}

// The fast-call arguments sit just below the stack top.
lua_Number fast_arg(lua_State *L, int i) {
  int n = L->fast_call_nargs;
  return i < n ? lua_tonumber_from_tvalue(L->top - n + i) : 0;
}

int poke_multiple(lua_State *L, int width) {
  int n = L->fast_call_nargs;
  if (n > 32768) n = 32768;
  if (n >= 2) refund(2);
  int a = (int)(fast_arg(L, 0) >> 16);
  int values = n - 1 > 1 ? n - 1 : 1;
  for (int i = 0; i < values; i++) {
    lua_Number v = fast_arg(L, i + 1);
    uint32_t bits = width == 4 ? (uint32_t)v : (uint32_t)(v >> 16);
    for (int k = 0; k < width; k++) zandev_machine_poke(a + i * width + k, (int)((bits >> (8 * k)) & 0xFF));
  }
  spend_cpu(n - 2 > 0 ? n - 2 : 1);
  return 0;
}

// Lexically normalised absolute path ("." and ".." resolved); false when ".." climbs past "/"
// or the result does not fit.
bool normalise_host_path(const char *in, char *out, size_t cap) {
  std::vector<std::string_view> steps;
  if (kelm_fold_path(steps, in) > 0) return false;
  std::string path = kelm_join_steps(steps);
  if (path.empty()) path = "/";
  if (path.size() >= cap) return false;
  memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

// The host path of a named cart for a local (not library) program: beside the working cart,
// or in the root for "/name". It must stay inside the working cart's folder or the root, also
// where symbolic links lead, so a cart run from its own folder reaches its level carts and
// nothing above.
bool local_cart_path(const char *name, char *out, size_t cap) {
  char folder[1100] = "", root[1100] = "";
  if (pstate.root_path[0] && !normalise_host_path(pstate.root_path, root, sizeof root)) root[0] = 0;
  {
    char own[1100];
    snprintf(own, sizeof own, "%s", cart_state.cart_filename);
    char *slash = strrchr(own, '/');
    if (slash) {
      slash[1] = 0;
      if (!normalise_host_path(own, folder, sizeof folder)) folder[0] = 0;
    }
  }
  const char *base = name[0] == '/' || !folder[0] ? root : folder;
  if (!base[0]) return false;
  char joined[2200], path[1100];
  if (!kelm_join_path(base, name[0] == '/' ? name + 1 : name, joined)) return false;
  if (!normalise_host_path(joined, path, sizeof path) || strlen(path) >= cap) return false;

  auto inside = [&](const char *dir) {
    return kelm_path_within(path, dir, false) && zandev_real_path_inside(path, dir);
  };
  if (!(folder[0] && inside(folder)) && !(root[0] && inside(root))) return false;
  memcpy(out, path, strlen(path) + 1);
  return true;
}

enum class NameResult { none, reserved, outside, no_result, ok };

// Resolves the name argument of reload/cstore into a host path.
NameResult cart_name_path(const char *name, bool reloading, char *out, size_t cap) {
  // a name a save's temporary file has would be taken for one and swept
  if ((name[0] == '_' && name[1] == '_') || kelm_save_temp_name(name)) return NameResult::reserved;
  if (!zandev_library_cart_running())
    return local_cart_path(name, out, cap) ? NameResult::ok : NameResult::outside;
  const char *hash = get_embedded_cart_hash_for_filename(name, 1);
  if (hash) {
    snprintf(out, cap, "%s", get_sandboxed_cstore_filename(hash));
    if (reloading && !kelm_file_exists(out)) {
      snprintf(kelm_debug_string, sizeof kelm_debug_string, "sandboxed_cstore file not found: %s\n", out);
      kelm_debug(kelm_debug_string);
      snprintf(kelm_debug_string, sizeof kelm_debug_string, "  --> using internal file: %s\n", name);
      kelm_debug(kelm_debug_string);
      snprintf(out, cap, "%s", name);
    }
    return NameResult::ok;
  }
  // Folded inside the cstore folder: a name whose ".." would climb out of it names nothing.
  std::vector<std::string_view> steps;
  if ((name[0] == '/' && name[1] == '/') || kelm_fold_path(steps, name) > 0) return NameResult::no_result;
  char rel[600];
  snprintf(rel, sizeof rel, "cstore%s", kelm_join_steps(steps).c_str());
  kelm_prefix_with_appdata_path(rel, out);
  char folder[1100];
  kelm_prefix_with_appdata_path("cstore/", folder);
  return zandev_real_path_inside(out, folder) ? NameResult::ok : NameResult::outside;
}

// A running cart's screen may take away the lines that named a backup kept of the file it
// stored into: the prompt names it again when the person is back, unless nothing drew over
// them. Standard output keeps them (a headless run), and the prompt's own lines stay.
void remember_backup_kept_for_cart(const CartNotes &notes) {
  if (pstate.running_cart == RUNNING_CART && pstate.exec_mode != EXEC_HEADLESS && remember_kept_backup(notes))
    note_kept_backup_in_sight();
}

int reload_or_cstore(lua_State *L, bool reloading) {
  int nargs = lua_gettop(L);
  int dest = 0, src = 0, len = 0x4300;
  if (nargs >= 3) {
    dest = arg_int(L, 1);
    src = arg_int(L, 2);
    len = arg_int(L, 3);
  }
  if (len >= 0) spend_cpu((len < 4096 ? len : 4096) * (reloading ? 8 : 64));
  bool named = (reloading ? nargs == 4 : nargs >= 4) && lua_type(L, 4) == LUA_TSTRING;
  char path[1100];
  if (named) {
    size_t n = 0;
    const char *name = lua_tolstring(L, 4, &n);
    const char *command = reloading ? "reload" : "cstore";
    // The one name filter: a NUL would cut the name short and name another cart. An exported
    // player's carts go by the names they were mounted under.
    const bool mounted =
        strlen(name) == n && zandev_library_cart_running() && get_embedded_cart_hash_for_filename(name, 1);
    // Every refusal says why, as the prompt's commands do; the results stay the ones a cart
    // expects (0, or none for a name that climbs out of a library cart's folder).
    if (!mounted &&
        (zandev_refuse_long_name(command, name, n) || zandev_refuse_file_name(command, name, n))) {
      lua_pushinteger(L, 0);
      return 1;
    }
    switch (cart_name_path(name, reloading, path, sizeof path)) {
      case NameResult::outside:
        zan_print((std::string(command) + ": " + kOutsideCartsFolder).c_str());
        lua_pushinteger(L, 0);
        return 1;
      case NameResult::reserved:
        zan_print((std::string(command) + ": names beginning __ are the console's").c_str());
        lua_pushinteger(L, 0);
        return 1;
      case NameResult::no_result:
        zan_print((std::string(command) + ": " + kOutsideCartsFolder).c_str());
        return 0;
      default:
        break;
    }
    int r;
    CartNotes notes;
    if (reloading)
      r = reload_cart_partial(path, dest, src, len, &notes);
    else
      r = cstore_cart_partial(path, dest, src, len, 0, zandev_library_cart_running(), &notes);
    report_cart_notes(notes);
    if (!reloading) remember_backup_kept_for_cart(notes);
    lua_pushinteger(L, r == 0 ? len : 0);
    return 1;
  }
  if (reloading) {
    zandev_reload(&pstate, pstate.ram_cart, dest, src, len);
    lua_pushinteger(L, len);
    return 1;
  }
  int r;
  CartNotes notes;
  // A library cart's saves go where its next load looks for them.
  if (zandev_library_cart_running())
    r = cstore_cart_partial(working_cart_patch_name(), dest, src, len, 1, 1, &notes);
  else
    r = cstore_cart_partial(cart_state.cart_filename, dest, src, len, 1, 0, &notes);
  report_cart_notes(notes);
  remember_backup_kept_for_cart(notes);
  lua_pushinteger(L, r == 0 ? len : 0);
  return 1;
}

}  // namespace

int kq_peek_multiple(lua_State *L) { return peek_multiple(L, 1); }
int kq_peek2_multiple(lua_State *L) { return peek_multiple(L, 2); }
int kq_peek4_multiple(lua_State *L) { return peek_multiple(L, 4); }
int kqf_poke(lua_State *L) { return poke_multiple(L, 1); }
int kqf_poke2(lua_State *L) { return poke_multiple(L, 2); }
int kqf_poke4(lua_State *L) { return poke_multiple(L, 4); }

int kq_memcpy(lua_State *L) {
  int dest = arg_int(L, 1), src = arg_int(L, 2), len = arg_int(L, 3);
  if (len > 0 && dest != src) {
    zandev_memcpy(&pstate, pstate.ram_cart, dest, src, len);
    spend_cpu((int)(((int64_t)len + 1) / 4));
  }
  return 0;
}

int kq_memset(lua_State *L) {
  int a = arg_int(L, 1), v = arg_int(L, 2), len = arg_int(L, 3);
  if (len > 0) {
    zandev_memset(&pstate, pstate.ram_cart, a, v, len);
    spend_cpu((int)(((int64_t)len + 1) / 4));
  }
  return 0;
}

int kq_reload(lua_State *L) { return reload_or_cstore(L, true); }
int kq_cstore(lua_State *L) { return reload_or_cstore(L, false); }
