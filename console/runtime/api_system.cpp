// The system functions of the console's Lua API: load, run, stop, reset, ls, printh, extcmd and
// scoresub, which carts call and the prompt's commands call too. The console's file system is
// confined to the root folder: every path built here is checked against it on whole path
// components.
#include "console/runtime/api_system.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/carts/glyph.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/lua/lauxlib.h"
#include "console/lua/lruntime.h"
#include "console/runtime/api_sound.h"
#include "console/runtime/api_values.h"
#include "console/runtime/button.h"
#include "console/runtime/cdata.h"
#include "console/runtime/gfxapi.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/report.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "engine/disk.h"
#include "engine/image.h"
#include "engine/kelm.h"
#include "engine/kmath.h"
#include "engine/mem.h"
#include "engine/path.h"
#include "engine/platform/misc_plat.h"
#include "engine/platform/sdl2.h"
#include "engine/save.h"

using namespace kqlua;

void (*commands_folder_opener)(const char *path) = kelm_launch_html;

namespace {

constexpr int kPrintLogMax = 10485759;
constexpr int kPrintLogFiles = 64;
const char *const acceptable_log_file_extensions[] = {".kql", ".txt", ".obj", ".mtl", ".svg",
                                                      ".pov", ".sfd", ".csv", ".ppm"};

// State of these functions in a console session.
int print_log_total;
std::string print_log_list;
char *clipboard_text_copy;
int folder_open_count;
int showed_scoresub_error;

void say(const char *text, int colour = 6) { zan_print_col(text, colour); }

void message(const char *text, int ms) { zandev_shell().show_message(text, ms); }

bool from_cart() { return pstate.running_cart != RUNNING_COMMAND; }

void superyield() { lua_cpu_superyield(); }

// The text of a value as print makes it.
const char *print_text(lua_State *L, int i, size_t *len, char *buf, size_t cap) {
  switch (lua_type(L, i)) {
    case LUA_TSTRING:
    case LUA_TNUMBER:
      return lua_tolstring(L, i, len);
    case LUA_TBOOLEAN:
      snprintf(buf, cap, "%s", lua_toboolean(L, i) ? "true" : "false");
      break;
    default:
      snprintf(buf, cap, "[%s]", lua_typename(L, lua_type(L, i)));
      break;
  }
  *len = strlen(buf);
  return buf;
}

// The console text converted for the host (glyphs escaped as UTF-8), at most cap bytes.
// The escaped text can be up to seven times longer than the console text, so it is built in
// its own block and cut to fit.
void convert_for_host(const char *text, char *out, size_t cap) {
  char *escaped = convert_glyphs_to_escaped_ex(text, nullptr, 1);
  snprintf(out, cap, "%s", escaped ? escaped : text);
  kelm_free(escaped);
}

// ---- load by name ------------------------------------------------------------------------

int load_by_name(lua_State *L, const char *name, const char *breadcrumb) {
  CartNotes notes;
  app.download_result = DOWNLOAD_NONE;
  char previous[1024];
  snprintf(previous, sizeof previous, "%s", cart_state.cart_filename);
  bool prompt = !from_cart();
  bool crumb = breadcrumb && strlen(breadcrumb) >= 2;
  working_cart_load_failure = LOAD_FAILED_NOT_FOUND;  // the names that lead to no file
  if (!strncmp(name, "__", 2)) goto failed;
  if (name[0] == '#') {
    zandev_shell().clear_download_state();
    app.download_result = DOWNLOAD_NONE;
    if (prompt) say("downloading.. ");
    // The id goes into the library's URL and a file name: only a plain id of 1 to 63 characters.
    const char *id = name + 1;
    size_t n = strlen(id);
    bool ok = n >= 1 && n <= 63;
    for (const char *p = id; *p && ok; p++)
      ok = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-' ||
           *p == '_';
    if (!ok) {
      zandev_api_error(L, "bad cartridge id");
      return 1;
    }
    char url[1024];
    snprintf(url, sizeof url, "%s/hub/cart_lister.php?nfo=1&version=%s%c&lid=%s",
             zandev_library().library_host(), "000207", KQ_PLATFORM_CHAR, id);
    const LibraryServices &library = zandev_library();
    if (const char *nfo = library.get_hub_cart_filename_nfo(id))
      library.download_file(url, nfo, KQ_DOWNLOAD_LOAD_INFO);
    pstate.cart_swap_frames = 30;
    if (crumb) add_run_chain_item(previous, breadcrumb, 1);
    return 100;
  }
  if (!strcmp(name, "@dropped")) {
    zandev_cart *dropped = zandev_library().zandev_take_dropped_cart();
    if (!dropped) goto failed;
    const int r = replace_working_cart(dropped, "dropped.kq", CART_REPLACE_BACKUP, &notes);
    report_cart_notes(notes);
    if (r != 0) goto failed;
    cart_state.cart_filename[0] = 0;
    char line[64];
    snprintf(line, sizeof line, "loaded cartridge (%d chars)", (int)strlen(cart_state.cart->code));
    say(line);
  } else if (zandev_is_clip_name(name)) {
    if (from_cart() && !pstate.exec_mode) return 2;
    char path[KELM_PATH_MAX];
    kelm_prefix_with_appdata_path("_clip.kq.png", path);
    char *text = kelm_get_clipboard_text();
    int bad = !text || zandev_library().zandev_hex_to_binary_file(text, path) != 0;
    if (text) kelm_free(text);
    if (bad) {
      working_cart_load_failure = LOAD_FAILED_NOT_A_CART;
      goto failed;
    }
    const int r = load_working_cart(path, &notes);
    report_cart_notes(notes);
    if (r != 0) goto failed;
    cart_state.cart_filename[0] = 0;
    char line[64];
    snprintf(line, sizeof line, "loaded from clipboard (%d chars)", (int)strlen(cart_state.cart->code));
    say(line);
  } else if (!strncmp(name, kBackupLoadPrefix, strlen(kBackupLoadPrefix))) {
    // A backup comes back at the prompt's asking; it has no file of its own among the carts
    // until it is saved under a name.
    if (from_cart() && !pstate.exec_mode) return 2;
    char path[KELM_PATH_MAX];
    if (!backup_load_path(name, path)) goto failed;
    const int r = load_working_cart(path, &notes);
    report_cart_notes(notes);
    if (r != 0) goto failed;
    cart_state.cart_filename[0] = 0;
    if (prompt) {
      char line[KELM_PATH_MAX + 40];
      snprintf(line, sizeof line, "loaded %s (%d chars)", name, (int)strlen(cart_state.cart->code));
      say(line);
      say("save it with: save <filename>");
    }
  } else {
    // Every cart, library carts included, loads only from inside the root folder: the name and
    // each variant of it with the cart extensions, links followed.
    zandev_sync_cart_paths();
    char host[KELM_PATH_MAX];
    bool (*allowed)(const char *) = nullptr;
    // An exported player's own carts are found by the names they were mounted under.
    if (get_embedded_cart_hash_for_filename(name, 0)) {
      snprintf(host, sizeof host, "%s", name);
    } else if (zandev_carts_path(name, host)) {
      allowed = zandev_host_path_in_root;
    } else {
      say((std::string("could not load: ") + kOutsideCartsFolder).c_str());  // a cart is told too
      return 1;
    }
    const int r = load_working_cart(host, &notes, CART_REPLACE_BACKUP, allowed);
    report_cart_notes(notes);
    // A cart's next frame may clear the notice of a backup kept for the cart it replaced: the
    // prompt names it again. Headless, it went to standard output and stays there.
    if (!prompt && pstate.exec_mode != EXEC_HEADLESS) remember_kept_backup(notes);
    if (r == WORKING_CART_REFUSED) {
      say((std::string("could not load: ") + kOutsideCartsFolder).c_str());  // a cart is told too
      return 1;
    }
    if (r != 0) goto failed;
    if (prompt) {
      char ne[KELM_PATH_MAX], line[KELM_PATH_MAX + 40];
      zandev_name_and_extension(cart_state.cart_filename, ne, sizeof ne);
      snprintf(line, sizeof line, "loaded %s (%d chars)", ne, (int)strlen(cart_state.cart->code));
      say(line);
    }
  }
  if (crumb) add_run_chain_item(previous, breadcrumb, 0);
  reset_runtime_state();
  zandev_editors().reset_code_tab_cursor();
  zandev_reload(&pstate, pstate.ram_cart, 0, 0, 0x4300);
  zandev_charge_cycles(0x800000);
  if (pstate.exec_mode) return 0;
  if (zandev_cart_program_running()) {
    pstate.pending_command = COMMAND_RUN;
    if (strcmp(previous, cart_state.cart_filename) != 0) pstate.cart_swap_frames = 30;
  }
  return 0;
failed:
  // A cart learns of a failed load from load()'s result and says what it likes on its own
  // screen; the prompt prints it. Changes that could not be kept have said so in the gate's notes.
  if (prompt) {
    if (working_cart_load_failure != LOAD_FAILED_WORK_NOT_KEPT) say(working_cart_failure_line());
    cart_load_error = CART_LOAD_OK;
  }
  return 1;
}

bool log_list_has(const std::string &path) {
  std::string key = "|" + path;
  size_t at = 0;
  while ((at = print_log_list.find(key, at)) != std::string::npos) {
    size_t end = at + key.size();
    if (end == print_log_list.size() || print_log_list[end] == '|') return true;
    at = end;
  }
  return false;
}

int log_files() { return (int)std::count(print_log_list.begin(), print_log_list.end(), '|'); }

}  // namespace

std::string zandev_root_folder() {
  std::string r = pstate.root_path[0] ? pstate.root_path : cart_state.root_folder;
  if (r.empty()) r = "./";
  return kelm_folder_prefix(r);
}

void zandev_sync_cart_paths() {
  std::string r = zandev_root_folder();
  snprintf(cart_state.root_folder, sizeof cart_state.root_folder, "%s", r.c_str());
  snprintf(cart_state.current_folder, sizeof cart_state.current_folder, "%s", pstate.current_folder);
}

void zandev_name_and_extension(const char *path, char *out, size_t cap) {
  char name[KELM_PATH_MAX], ext[KELM_PATH_MAX];
  kelm_split_filename_ex(path, nullptr, name, ext, 1);
  std::string joined = std::string(name) + ext;  // cut to the caller's buffer
  snprintf(out, cap, "%s", joined.c_str());
}

bool zandev_refuse_file_name(const char *command, const char *name, size_t len, const char *extra) {
  if (zandev_legal_file_name(name, len, extra)) return false;
  const std::string failed = std::string("* ") + command + " failed *";
  zan_print_col(failed.c_str(), 9);
  zan_print_col("illegal filename:", 14);
  zan_print(zandev_shown_file_name(name, len).c_str());
  return true;
}

bool zandev_refuse_long_name(const char *command, const char *name, size_t len) {
  constexpr size_t kNameMax = 512, kHostNameMax = 255;
  if (!len) len = strlen(name);
  const char *last = static_cast<const char *>(memrchr(name, '/', len));
  const size_t file = last ? len - (size_t)(last + 1 - name) : len;
  if (len <= kNameMax && file <= kHostNameMax) return false;
  zan_print_col((std::string("* ") + command + " failed *").c_str(), 9);
  zan_print_col("filename too long:", 14);
  zan_print("at most 255 characters with the extension");
  return true;
}

bool zandev_is_clip_name(const char *n) {
  return !strcmp(n, "@clip") || !strcmp(n, "@clip.kq") || !strcmp(n, "@clip.png") ||
         !strcmp(n, "@clip.kq.png");
}

void zandev_charge_cycles(int n) {
  int64_t v = (int64_t)cpu_cycles_slice + n;
  cpu_cycles_slice = v > 0x7FFFFFFF ? 0x7FFFFFFF : (int)v;
}

// ---- printh ------------------------------------------------------------------------------

int get_kql_log_file_name(const char *name, char *out, size_t size, int to_desktop) {
  if (!name || !out) return 1;
  std::string root = zandev_root_folder();
  if (strlen(name) + root.size() + strlen(pstate.current_folder) + 4 >= size || size > 1023) return 1;
  char copy[1024];
  snprintf(copy, sizeof copy, "%s", name);
  // Any ".." is refused, even one that stays inside ("a..b.txt"): one rule, easy to tell.
  if (strstr(copy, "..")) return 1;
  // Taken folded: a name that climbs out of its folder, or folds to nothing, is a bad name.
  std::vector<std::string_view> steps;
  if (kelm_fold_path(steps, copy) > 0 || (steps.empty() && copy[0])) return 1;
  for (const char *p = copy; *p; p++) {
    char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == '/' || c == '_'))
      return 1;
  }
  const char *dot = strrchr(copy, '.');
  bool listed = false;
  for (const char *e : acceptable_log_file_extensions)
    if (dot && !strcmp(dot, e)) listed = true;
  std::string file = kelm_join_steps(steps);
  if (copy[0] != '/' && !file.empty()) file.erase(0, 1);
  if (!listed) file += ".kql";
  std::string path;
  if (to_desktop) {
    char desk[KELM_PATH_MAX];
    kelm_prefix_with_desktop_path(file.c_str(), desk);
    path = desk;
  } else {
    zandev_sync_cart_paths();
    char host[KELM_PATH_MAX];
    if (!zandev_carts_path(file.c_str(), host)) return 2;
    path = host;
  }
  if (path.empty() || path.size() >= size) return 1;
  memcpy(out, path.c_str(), path.size() + 1);
  return 0;
}

int kq_printh(lua_State *L) {
  int nargs = lua_gettop(L);
  if (nargs == 0) return 0;
  char small[64];
  size_t len = 0;
  const char *text = print_text(L, 1, &len, small, sizeof small);
  size_t cap = len * 7 + 16;                          // an escaped glyph takes at most seven bytes
  char *converted = (char *)lua_newuserdata(L, cap);  // collected with the call, even on error
  convert_for_host(text, converted, cap);
  if (nargs == 1) {
    fputs(converted, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    return 0;
  }
  size_t name_len = 0;
  const char *name = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &name_len) : nullptr;
  if (!name || name_len >= 128) return 0;
  // A NUL would cut the name short: it names some other file, so the name is refused whole.
  if (strlen(name) != name_len) return zandev_api_error(L, "printh: bad log file name");
  int overwrite = nargs >= 3 && lua_toboolean(L, 3);
  if (!strcmp(name, "@clip")) {
    kelm_set_clipboard_text(converted);
    free(clipboard_text_copy);
    clipboard_text_copy = strdup(converted);
    return 0;
  }
  int to_desktop = nargs >= 4 && lua_toboolean(L, 4);
  char path[1024];
  const int bad_name =
      name_len + strlen(zandev_root_folder().c_str()) + strlen(pstate.current_folder) + 4 > 1022
          ? 1
          : get_kql_log_file_name(name, path, 1023, to_desktop);
  if (bad_name == 2) return zandev_api_error(L, "printh: outside the carts folder");
  if (bad_name != 0) return zandev_api_error(L, "printh: bad log file name");
  if ((int64_t)print_log_total + (int64_t)len > kPrintLogMax)
    return zandev_api_error(L, "printh: too much log data (10mb max)");
  print_log_total += (int)len;
  if (!log_list_has(path)) {
    if (log_files() >= kPrintLogFiles) return zandev_api_error(L, "too many printh files");
    print_log_list += "|";
    print_log_list += path;
  }
  // A text holding a zero byte ends without a line break.
  const size_t n = strlen(converted);
  const bool newline = strlen(text) == len;
  if (newline) converted[n] = '\n';  // the buffer has room past the text
  // Only a file is written: a pipe, socket or device is never opened (nothing waits on it),
  // and a read-only log is not replaced. The cart's lines say why.
  bool written = false;
  if (const auto why = zandev_write_refusal(path)) {
    say(("printh: " + why->line).c_str());
  } else if (overwrite) {
    // replaced in one step: a failed write (a full disk) leaves the old file as it was
    written = kelm_save_bytes(path, converted, n + newline) == 0;
  } else {
    FILE *f = kelm_open_host_file(path, "ab");
    written = f != nullptr && fwrite(converted, 1, n + newline, f) == n + newline;
    if (f != nullptr && fclose(f) != 0) written = false;
  }
  if (!written) message("printh: could not write file", 1500);
  return 0;
}

// ---- load, run, stop, reset --------------------------------------------------------------

int kq_load(lua_State *L) {
  if (reset_glitch_pending()) return 0;
  save_cdata();
  if (lua_type(L, 1) != LUA_TSTRING) return 0;
  // A name the filter refuses asks nothing and loads nothing; a library cart's id has a rule
  // of its own, and an exported player's carts go by the names they were mounted under.
  // A name too long for the host is refused in the words cstore and reload use.
  size_t name_len = 0;
  if (const char *name = lua_tolstring(L, 1, &name_len);
      !(strlen(name) == name_len && get_embedded_cart_hash_for_filename(name, 0)) &&
      (zandev_refuse_long_name("load", name, name_len) ||
       zandev_refuse_file_name("load", name, name_len, name[0] == '#' ? "#" : "")))
    return 0;
  int nargs = lua_gettop(L);
  if (!from_cart() && !pstate.exec_mode) {
    // A person at the prompt is asked first. Where no one is (a cart's load(), a headless run)
    // the gate below the load keeps a backup once a cart has been read to replace this one.
    CartNotes notes;
    const int asked = working_cart_gate(CART_REPLACE_ASK, kContinueWithLoad, &notes);
    report_cart_notes(notes);
    if (asked) return 0;
  }
  char breadcrumb[17] = {};
  bool have_crumb = false;
  if (nargs >= 2) {
    const char *b = lua_tostring_max(L, 2, 16);
    if (b) {
      snprintf(breadcrumb, sizeof breadcrumb, "%s", b);
      have_crumb = true;
    }
  } else if (pstate.machine_state != MACHINE_RUNNING || !from_cart()) {
    reset_run_chain();
  }
  const char *param = nargs >= 3 ? lua_tostring_max(L, 3, 1024) : nullptr;
  snprintf(pstate.next_run_param, sizeof pstate.next_run_param, "%s", param ? param : "");
  const char *name = lua_tostring_max(L, 1, 512);
  if (!name) return 0;
  char copy[513];
  snprintf(copy, sizeof copy, "%s", name);
  int r = load_by_name(L, copy, have_crumb ? breadcrumb : nullptr);
  if (r == 100) superyield();
  lua_pushboolean(L, r == 0);
  return 1;
}

int kq_run(lua_State *L) {
  if (reset_glitch_pending()) return 0;
  save_cdata();
  const char *param = lua_tostring_max(L, 1, 1024);
  if (param) {
    snprintf(pstate.next_run_param, sizeof pstate.next_run_param, "%s", param);
  } else if (!from_cart()) {
    pstate.next_run_param[0] = 0;
    pstate.run_param[0] = 0;
  }
  pstate.reset_glitch = RESET_GLITCH_RUN;
  superyield();
  return 0;
}

int kq_stop(lua_State *L) {
  if (reset_glitch_pending()) return 0;
  save_cdata();
  pstate.pending_command = COMMAND_SUSPEND;
  pstate.camera_x = pstate.camera_y = 0;
  for (int a = REG_CAMERA_X; a < REG_CAMERA_Y + 2; a++) zandev_poke(&pstate, pstate.ram_cart, a, 0);
  read_buttons();
  if (lua_gettop(L) > 0) {
    int top = lua_gettop(L);
    kq_print(L);
    lua_settop(L, top);
  }
  superyield();
  return 0;
}

int kq_reset(lua_State *) {
  int x = pstate.cursor_x, y = pstate.cursor_y, home = pstate.print_home_x;
  for (int i = 0; i < 128; i++) zandev_poke(&pstate, pstate.ram_cart, REG_PAGE + i, initial_state[i]);
  zandev_srand((uint32_t)time(nullptr) + (uint32_t)kelm_get_time());
  pstate.cursor_x = x;
  pstate.cursor_y = y;
  pstate.print_home_x = home;
  zandev_charge_cycles(16);
  return 0;
}

// ---- ls ----------------------------------------------------------------------------------

// The entries ls gives a cart, "\0"-separated, in static storage: Lua errors unwind with
// longjmp, so the function that pushes them must hold no host objects.
static const std::string &cart_listing(const char *arg) {
  static std::string listing;
  zandev_sync_cart_paths();
  listing.clear();
  // Only folders inside the root can be listed.
  char host[KELM_PATH_MAX];
  if (!zandev_carts_path(arg ? arg : "", host)) return listing;
  const std::string folder = host[0] ? kelm_folder_prefix(host) : std::string("/");
  std::vector<std::string> dirs, files;
  KelmFindData rec;
  // Only what the cart can open is listed: no link that leads out of the carts folder, no
  // pipe, socket or device.
  if (kelm_find_first(folder.c_str(), "*", &rec, ~0) == 0) {
    do {
      std::string n = rec.name;
      const CartsEntry entry = zandev_carts_entry(folder.c_str(), rec.name);
      if (entry == CartsEntry::folder) {
        if (!n.empty() && n[0] != '.') dirs.push_back(kelm_folder_prefix(n));

      } else if (entry == CartsEntry::file && n.find(".kq") != std::string::npos &&
                 n.find('~') == std::string::npos) {
        files.push_back(n);
      }
    } while (kelm_find_next(&rec) == 0);
  }
  kelm_find_close(&rec);
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  for (const auto *list : {&dirs, &files})
    for (const std::string &n : *list) listing += n + '\0';
  return listing;
}

int kq_ls(lua_State *L) {
  size_t len = 0;
  const char *arg = lua_tolstring_max(L, 1, 512, &len);
  if (arg && zandev_refuse_file_name("ls", arg, len, "*")) {
    if (!from_cart() || zandev_library_cart_running()) return 0;
    lua_createtable(L, 0, 0);  // a cart still gets its table, with nothing in it
    return 1;
  }
  if (!from_cart()) {
    pstate.listing_lines_left = 17;
    zandev_shell().zandev_list_files(arg ? arg : "");
    return 0;
  }
  if (zandev_library_cart_running()) return 0;
  const std::string &listing = cart_listing(arg);
  lua_createtable(L, 0, 0);
  int index = 1;
  for (size_t at = 0; at < listing.size(); at = listing.find('\0', at) + 1) {
    lua_pushstring(L, listing.c_str() + at);
    lua_rawseti(L, -2, index++);
    zandev_charge_cycles(16);
  }
  return 1;
}

int kq_scoresub(lua_State *L) {
  if (!showed_scoresub_error) {
    showed_scoresub_error = 1;
    message("high scores not implemented yet!", 2000);
  }
  lua_pushnil(L);
  lua_pushinteger(L, 0);
  return 2;
}

// ---- extcmd ------------------------------------------------------------------------------

int kq_extcmd(lua_State *L) {
  const char *word = lua_tostring_max(L, 1, 128);
  if (!word) return 0;
  const char *text = lua_type(L, 2) == LUA_TSTRING ? lua_tostring_max(L, 2, 128) : nullptr;
  int a = lua_type(L, 2) == LUA_TNUMBER ? arg_int(L, 2) : 0;
  int b = lua_type(L, 3) == LUA_TNUMBER ? arg_int(L, 3) : 0;
  char line[256];
  if (!strcmp(word, "label")) {
    zandev_shell().zandev_convert_screen_to_output();
    zandev_shell().set_cart_label();
    message("saved label", 1500);
  } else if (!strcmp(word, "screen")) {
    zandev_shell().zandev_convert_screen_to_output();
    zandev_sync_cart_paths();
    int r = pstate.output_bitmap ? save_png_screenshot(pstate.output_bitmap, a > 32 ? 32 : a, b != 0) : 1;
    message(r ? "** could not save screenshot" : b ? "saved image" : "saved screenshot to desktop", 1500);
  } else if (!strcmp(word, "rec")) {
    zandev_captures().restart_video_recording();
  } else if (!strcmp(word, "rec_frames")) {
    zandev_captures().restart_video_recording();
    app.record_on_flip = 1;
  } else if (!strcmp(word, "video")) {
    app.record_on_flip = 0;
    zandev_shell().zandev_convert_screen_to_output();
    zandev_sync_cart_paths();
    int seconds = 0;
    int r = zandev_captures().save_gif_video(a, b != 0, &seconds);
    if (r == 9)
      snprintf(line, sizeof line, "no video recorded (0 frames)");
    else if (r)
      snprintf(line, sizeof line, "** could not save gif");
    else
      snprintf(line, sizeof line, b ? "saved %d second gif" : "saved %d second gif to desktop", seconds);
    message(line, 1500);
  } else if (!strcmp(word, "audio_rec")) {
    zandev_sound().kelm_audio_rec();
  } else if (!strcmp(word, "audio_end")) {
    zandev_sync_cart_paths();
    zandev_captures().save_stream_wav(a != 0);
  } else if (!strcmp(word, "folder")) {
    if (folder_open_count++ < 10 && commands_folder_opener) {
      std::string path = zandev_root_folder() + pstate.current_folder;
      commands_folder_opener(path.c_str());
    }
  } else if (!strcmp(word, "pause")) {
    app.pause_state = PAUSE_MAIN_PAGE;
    zandev_menus().build_paused_menu();
    if (a == 0) zandev_menus().zandev_set_menu_selection(0);
  } else if (!strcmp(word, "controls")) {
    app.pause_state = PAUSE_CONTROLS_PAGE;
    zandev_menus().zandev_set_menu_selection(0);
  } else if (!strcmp(word, "reset")) {
    int now = kelm_get_time();
    int32_t &last_reset_time = *zandev_shell().last_reset_time();
    if (!reset_glitch_pending() && now - last_reset_time > 500) {
      save_cdata();  // as run(): what the cart stored must outlive the reset
      pstate.reset_glitch = RESET_GLITCH_REQUESTED;
      last_reset_time = now;
    }
  } else if ((!strcmp(word, "breadcrumb") || !strcmp(word, "go_back")) && run_chain_items > 0) {
    follow_current_breadcrumb();
    superyield();
  } else if (!strcmp(word, "shutdown")) {
    pstate.pending_command = COMMAND_SUSPEND;
    superyield();
  } else if (!strcmp(word, "set_title") && text) {
    update_sdl_window_title(text);
  } else if (!strcmp(word, "set_filename")) {
    // The capture namer reads this very field.
    if (text) {
      snprintf(capture_filename, sizeof capture_filename, "%.63s", text);
      char *dot = strchr(capture_filename, '.');
      if (dot) *dot = 0;
    } else {
      capture_filename[0] = 0;
    }
  } else {
    snprintf(line, sizeof line, "unknown extcmd:%s", word);
    message(line, 2000);
  }
  return 0;
}

void reset_command_rate_limits() {
  print_log_total = 0;
  print_log_list.clear();
  folder_open_count = 0;
}

void reset_command_state() {
  reset_command_rate_limits();
  free(clipboard_text_copy);
  clipboard_text_copy = nullptr;
  *zandev_shell().last_reset_time() = -100000;
  showed_scoresub_error = 0;
}
