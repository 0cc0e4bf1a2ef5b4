// The prompt's commands: the words typed at the prompt (turned into calls of the functions
// below) and the functions themselves, which carts may call too. Commands that belong to the
// prompt do nothing when a cart calls them, unless the console runs in exec mode. Paths stay
// inside the root folder, links followed: one rule (zandev_carts_path) serves them all.
#include "console/shell/commands.h"

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "engine/compress.h"
#include "console/carts/include.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/lua/lauxlib.h"
#include "console/lua/lruntime.h"
#include "console/runtime/api.h"
#include "console/runtime/api_system.h"
#include "console/runtime/api_values.h"
#include "console/runtime/button.h"
#include "console/runtime/cdata.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/report.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "console/runtime/token.h"
#include "console/shell/services.h"
#include "console/shell/shell.h"
#include "engine/disk.h"
#include "engine/image.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/save.h"
#include "engine/platform/misc_plat.h"

using namespace kqlua;

namespace {

// The unsaved-changes question; never asked in exec mode. 1 when it stops the command.
int confirm_unsaved(const char *question) {
  if (pstate.exec_mode) return 0;
  CartNotes notes;
  const int asked = unsaved_changes_confirmation(question, &notes);
  report_cart_notes(notes);
  return asked;
}

// A backup of the working cart before the console leaves it.
void backup_unsaved() {
  if (!detect_unsaved_changes()) return;
  CartNotes notes;
  save_backup(cart_state.cart_filename, 0, &notes);
  report_cart_notes(notes);
}

bool from_cart() { return pstate.running_cart != RUNNING_COMMAND; }

// Prompt commands are refused to cart code outside exec mode.
bool refused_to_cart() { return from_cart() && !pstate.exec_mode; }

bool library_cart_call() { return zandev_library_cart_running() && from_cart(); }

// True while an existing file must not be overwritten yet: the first call asks and the command
// stops; run again after the answer, it goes ahead. The exec mode never asks.
bool ask_before_overwrite(const char *path) {
  if (pstate.exec_mode || !kelm_file_exists(path)) return false;
  if (!pstate.awaiting_answer) {
    zan_print_col("file already exists", 14);
    zan_print_col("overwrite? [y/n]", 14);
    pstate.awaiting_answer = true;
    return true;
  }
  pstate.awaiting_answer = false;
  return false;
}

}  // namespace

void quick_save() {
  CartNotes notes;
  do_quick_save(0, &notes);
  report_cart_notes(notes);
}

void quick_load() {
  CartNotes notes;
  do_quick_load(&notes);
  report_cart_notes(notes);
}

namespace {

int kq_save(lua_State *L) {
  if (pstate.exec_mode) {
    for (int a = 0; a < 0x4300; a++)
      zandev_cart_poke(cart_state.cart, a, zandev_peek(&pstate, pstate.ram_cart, a));
  } else if (from_cart()) {
    zan_print("can not save while running");
    return 0;
  }
  size_t len = 0;
  const char *name = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &len) : nullptr;
  // A headless run has no one to answer: a change on the drive is kept, not asked about.
  const CartSaveAsk ask = pstate.exec_mode ? CART_SAVE_NO_ONE : CART_SAVE_AT_PROMPT;
  if (!name || len == 0) {
    CartNotes notes;
    do_quick_save(1, &notes, ask);
    report_cart_notes(notes);
    return 0;
  }
  if (zandev_refuse_long_name("save", name, len) || zandev_refuse_file_name("save", name, len)) return 0;
  if (!strcmp(name, "@url")) {
    merge_code_from_tabs();
    CartNotes notes;
    save_cart_to_url(cart_state.cart, &notes);
    report_cart_notes(notes);
    return 0;
  }
  if (zandev_is_clip_name(name)) {
    merge_code_from_tabs();
    if (label_blank(cart_state.cart)) {
      zan_print_col("warning: label is blank", 9);
      zan_print_col("run cart and ctrl-7 to capture", 10);
    }
    char png[KELM_PATH_MAX], hex[KELM_PATH_MAX];
    kelm_prefix_with_appdata_path("_clip.kq.png", png);
    kelm_prefix_with_appdata_path("_clip.kq.png.hex", hex);
    CartNotes notes;
    bool ok = save_zandev_cart_png(cart_state.cart, png, &notes) == 0 &&
              zandev_library().zandev_binary_to_hex_file(png, hex) == 0 &&
              kelm_load_clipboard_from_file(hex) == 0;
    report_cart_notes(notes);
    zan_print(ok ? "saved to clipboard" : "failed to save to clipboard");
    return 0;
  }
  zandev_sync_cart_paths();
  // The rule holds for the name the cart is written under, its extension included.
  char named[KELM_PATH_MAX], path[KELM_PATH_MAX];
  inject_kq_extension(name, named);
  if (zandev_refuse_long_name("save", named)) return 0;
  if (!named[0] || !zandev_carts_path(named, path)) {
    zan_print_col("* save failed *", 9);
    zan_print_col((std::string(kOutsideCartsFolder) + ":").c_str(), 14);
    zan_print(name);
    return 0;
  }
  // What could never be replaced (a folder, a device) is refused before the question.
  if (const auto why = zandev_write_refusal(path)) {
    zan_print(why->line.c_str());
    zan_print("could not save");
    return 0;
  }
  // Over the working cart's own file changed on the drive, the question is about that change.
  if (!working_cart_file_changed(path) && ask_before_overwrite(path)) return 0;
  merge_code_from_tabs();
  CartNotes notes;
  const int r = save_working_cart(path, &notes, false, ask);
  report_cart_notes(notes);
  if (r == kSaveAsked) return 0;
  if (r != 0) {
    zan_print("could not save");
    return 0;
  }
  char ne[KELM_PATH_MAX], line[KELM_PATH_MAX + 16];
  zandev_name_and_extension(path, ne, sizeof ne);
  snprintf(line, sizeof line, "saved %s", ne);
  zan_print(line);
  update_window_title();
  return 0;
}

int kq_cd(lua_State *L) {
  size_t len = 0;
  const char *name = lua_tolstring_max(L, 1, 512, &len);
  char line[1100];
  if (!name) {
    snprintf(line, sizeof line, "directory: /%s", pstate.current_folder);
    zan_print_col(line, 12);
    return 0;
  }
  if (zandev_refuse_file_name("cd", name, len)) return 0;
  zandev_sync_cart_paths();
  char host[KELM_PATH_MAX];
  if (!zandev_carts_path(name, host)) {
    zan_print_col("cd: failed", 7);
    zan_print_col(kOutsideCartsFolder, 7);
    return 0;
  }
  // An empty folder still lists "." and "..": only a missing folder (or a file) is refused.
  if (!kelm_directory_exists(host)) {
    zan_print_col("directory not found", 7);
    return 0;
  }
  char folder[KELM_PATH_MAX];
  normalise_zandev_path(name, folder);  // "/a/b", or "" for the root
  std::string rest = folder[0] == '/' ? folder + 1 : folder;
  rest = kelm_folder_prefix(rest);

  if (rest.size() > 1023) rest.resize(1023);
  snprintf(pstate.current_folder, sizeof pstate.current_folder, "%s", rest.c_str());
  zandev_sync_cart_paths();
  snprintf(line, sizeof line, "/%s", pstate.current_folder);
  zan_print_col(line, 12);
  return 0;
}

int kq_mkdir(lua_State *L) {
  if (lua_gettop(L) == 0) {
    zan_print("mkdir [name]");
    return 0;
  }
  size_t len = 0;
  const char *name = lua_tolstring_max(L, 1, 512, &len);
  if (!name) return 0;
  // The one file-name filter, in mkdir's own words (a folder named like a save's temporary
  // file would be left out of every listing).
  if (!zandev_legal_file_name(name, len) || kelm_save_temp_name(name)) {
    zan_print("mkdir failed: illegal path name");
    return 0;
  }
  if (zandev_refuse_long_name("mkdir", name)) return 0;
  zandev_sync_cart_paths();
  char host[KELM_PATH_MAX];
  if (!zandev_carts_path(name, host)) {
    zan_print((std::string("mkdir failed: ") + kOutsideCartsFolder).c_str());
    return 0;
  }
  if (kelm_mkdir(host) != 0) {
    const int why = errno;
    zan_print(why == EEXIST                   ? "mkdir failed: it exists already"
              : why == EACCES || why == EROFS ? "mkdir failed: the folder is read-only"
              : why == ENAMETOOLONG           ? "mkdir failed: path too long"
                                              : "mkdir failed: could not make the folder");
  }
  return 0;
}

int kq_folder(lua_State *L) {
  size_t len = 0;
  const char *where = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &len) : nullptr;
  if (where && len >= 128) return 0;
  char path[KELM_PATH_MAX];
  if (!where) {
    kelm_join_path(zandev_root_folder().c_str(), pstate.current_folder, path);
  } else if (!strcmp(where, "backups")) {
    kelm_prefix_with_appdata_path(kBackupFolder, path);
  } else if (!strcmp(where, "config")) {
    kelm_prefix_with_appdata_path("", path);
  } else if (!strcmp(where, "hub")) {
    kelm_prefix_with_appdata_path("hub", path);
  } else if (!strcmp(where, "desktop")) {
    kelm_prefix_with_desktop_path("", path);
  } else {
    zan_print_col("useage: folder [location]", 14);
    zan_print("locations:");
    zan_print("backups config hub desktop");
    return 0;
  }
  if (!path[0]) return 0;  // a folder whose path would not fit names nothing to open
  size_t n = strlen(path);
  if (where && n > 1 && path[n - 1] == '/') path[n - 1] = 0;
  if (commands_folder_opener) commands_folder_opener(path);
  return 0;
}

int kq_info(lua_State *) {
  char line[2 * KELM_PATH_MAX + 16];
  if (cart_state.cart_filename[0]) {
    char folder[KELM_PATH_MAX], name[KELM_PATH_MAX], ext[KELM_PATH_MAX];
    kelm_split_filename_ex(cart_state.cart_filename, folder, name, ext, 1);
    snprintf(line, sizeof line, "file: %s%s", name, ext[0] ? ext : ".kq");
    zan_print_col(line, 14);
  }
  merge_code_from_tabs();
  std::vector<char> flat(0x20000 + 16);
  CartNotes notes;
  const int flattened = zandev_flatten_includes(cart_state.cart->code, flat.data(), &notes);
  report_cart_notes(notes);
  if (flattened != 0) return 0;
  int chars = (int)strlen(flat.data());
  std::vector<uint8_t> packed((size_t)chars * 2 + 1024);
  int compressed = compress_mini((const uint8_t *)flat.data(), packed.data(), chars);
  int tokens = count_tokens(flat.data());
  snprintf(line, sizeof line, "tokens:     %5d /  %d", tokens, 8192);
  zan_print_col(line, tokens > 8192 ? 9 : 6);
  snprintf(line, sizeof line, "chars:      %5d / %d", chars, 65535);
  zan_print_col(line, chars > 65535 ? 9 : 6);
  snprintf(line, sizeof line, "compressed: %5d / %d", compressed, 15616);
  zan_print_col(line, compressed > 15616 ? 9 : 6);
  invalidate_capacity_cache();  // the editors count again from the code as it is now
  if (detect_unsaved_changes()) zan_print("unsaved changes");
  CartNotes disk_notes;
  const int external = detect_external_changes(&disk_notes);
  report_cart_notes(disk_notes);
  if (external) zan_print("external changes");
  return 0;
}

int kq_backup(lua_State *) {
  CartNotes notes;
  char written[KELM_PATH_MAX];
  const int failed = save_backup(cart_state.cart_filename, 0, &notes, written);
  report_cart_notes(notes);
  if (failed) {
    zan_print("backup failed");
    return 0;
  }
  char ne[KELM_PATH_MAX], line[KELM_PATH_MAX + 16];
  zandev_name_and_extension(cart_state.cart_filename, ne, sizeof ne);
  snprintf(line, sizeof line, "backed up %s", ne);
  zan_print(line);
  // The name that loads it again.
  zan_print(("as " + backup_load_name(written)).c_str());
  return 0;
}

// The names an import or export line gives pass the one file-name filter; a numbered sound
// export ("sfx%d.wav") takes its "%" too. Options and the texts after -p and -e are not names.
bool refuse_export_names(const char *command, const char *arg, size_t len, const char *extra) {
  if (strlen(arg) != len) return zandev_refuse_file_name(command, arg, len, extra);
  char first[KELM_PATH_MAX] = {};
  zandev_shell_tools().extract_parameters(arg, first);
  return first[0] && zandev_refuse_file_name(command, first, strlen(first), extra);
}

int kq_import(lua_State *L) {
  if (library_cart_call()) return 0;
  size_t len = 0;
  const char *name = lua_tolstring_max(L, 1, 512, &len);
  if (name && refuse_export_names("import", name, len, "")) return 0;
  zandev_sync_cart_paths();
  zandev_shell_tools().do_import(name ? name : "");
  zandev_charge_cycles(4096);
  return 0;
}

int kq_export(lua_State *L) {
  if (library_cart_call()) return 0;
  size_t len = 0;
  const char *arg = lua_tolstring_max(L, 1, 1024, &len);
  if (arg && refuse_export_names("export", arg, len, "%")) {
    pstate.awaiting_answer = false;
    return 0;
  }
  zandev_sync_cart_paths();
  if (arg && arg[0]) {
    // Nothing to ask about a file that would not be written.
    if (zandev_shell_tools().export_refused(arg)) {
      pstate.awaiting_answer = false;
      zandev_charge_cycles(4096);
      return 0;
    }
    char first[KELM_PATH_MAX] = {};
    zandev_shell_tools().extract_parameters(arg, first);
    if (first[0] && ask_before_overwrite(resolve_to_host_filename(first))) return 0;
  }
  zandev_shell_tools().do_export(arg && arg[0] ? arg : "");
  zandev_charge_cycles(4096);
  return 0;
}

int kq_install_demos(lua_State *) {
  install_demo_carts();
  return 0;
}

int kq_install_games(lua_State *) {
  zan_print_col("installing games to /games/", 14);
  zandev_browser().save_browse_favourites();
  install_preloaded_hub_carts();
  zandev_browser().reload_favourites();
  return 0;
}

int kq_browse(lua_State *) {
  zandev_browser().browse_enter();
  pstate.overlay = OVERLAY_BROWSER;
  update_window_title();
  block_buttons();
  // No question here: nobody could answer it under the browser, and it would wait at the
  // prompt afterwards. A launch from the browser asks on its own screen.
  return 0;
}

int kq_keyconfig(lua_State *) {
  zandev_menus().keyconfig_enter();
  pstate.overlay = OVERLAY_KEY_CONFIG;
  block_buttons();
  return 0;
}

int kq_help(lua_State *L) {
  if (lua_gettop(L) >= 1) {
    const char *topic = lua_tostring_max(L, 1, 32);
    if (topic) {
      zandev_shell_tools().zandev_help_topic(topic);
    } else {
      zan_print_col("try: help <topic> instead. e.g.", 13);
      zan_print("help gfx");
    }
    return 0;
  }
  static const struct {
    const char *text;
    int colour;
  } lines[] = {
      {"", 6},
      {"commands", 12},
      {"", 6},
      {"load <filename>  save <filename>", 6},
      {"run (or ctrl-r)  resume", 6},
      {"shutdown         reboot", 6},
      {"install_demos    ls", 6},
      {"cd <dirname>     mkdir <dirname>", 6},
      {"cd ..      to go up a directory", 6},
      {"keyconfig  to choose buttons", 6},
      {"browse     to explore cartridges", 14},
      // The page fills the screen to its "commands" line; the system page names every other
      // word the prompt takes, and the help lines go together.
      {"all commands: help system", 6},
      {"help <topic>", 6},
      {"gfx data audio system math lua", 12},
      {"backup export", 12},
      {"", 6},
      {"press esc to toggle editor view", 6},
      {"alt+enter to toggle fullscreen", 6},
      {"alt+f4 or ctrl-q to fastquit", 6},
      {"ctrl-m/-/+ to adjust volume ", 6},
      {"", 6},
  };
  for (const auto &l : lines) zan_print_col(l.text, l.colour);
  return 0;
}

int kq_shutdown(lua_State *) {
  if (confirm_unsaved("continue with shutdown? [y/n]")) return 0;
  backup_unsaved();
  kelm_quit = 1;
  lua_cpu_superyield();
  return 0;
}

int kq_reboot(lua_State *) {
  if (confirm_unsaved("continue with reboot? [y/n]")) return 0;
  backup_unsaved();
  pstate.pending_command = COMMAND_REBOOT;
  app.start_in_browser = 0;
  lua_cpu_superyield();
  return 0;
}

int kq_login(lua_State *L) {
  zan_print("login unavailable");
  lua_pushnil(L);
  return 1;
}

// ---- the prompt's words ------------------------------------------------------------------

// Words that a line of their own, or followed by a blank and an argument, turns into a call:
// "load mycart" runs load("mycart").
constexpr const char *short_command[] = {
    "help",   "run",    "cls",       "folder", "reboot", "shutdown",      "ls",
    "dir",    "mkdir",  "cd",        "load",   "save",   "install_demos", "install_games",
    "info",   "export", "keyconfig", "browse", "import", "login",         "logout",
    "upload", "backup", "reset",     "man",
};

struct Alias {
  const char *word, *replacement;
};
constexpr Alias commandline_alias[] = {{"man", "help"}, {"dir", "ls"}};

// A command that belongs to the prompt: a cart's call does nothing, unless in exec mode.
template <lua_CFunction command>
int prompt_only(lua_State *L) {
  return refused_to_cart() ? 0 : command(L);
}

// The prompt's commands in the API: bound into every new Lua machine (the main set), or bound
// again before each compile so that a cart's globals never hide them (the system set), or both.
constexpr uint8_t kMain = 1, kSystem = 2;
struct Command {
  ApiBinding binding;
  uint8_t sets;
};
constexpr Command commands[] = {
    {{"folder", prompt_only<kq_folder>, false, false}, kMain},
    {{"cd", prompt_only<kq_cd>, false, false}, kMain | kSystem},
    {{"mkdir", prompt_only<kq_mkdir>, false, false}, kMain | kSystem},
    {{"backup", prompt_only<kq_backup>, false, false}, kMain},
    {{"install_demos", prompt_only<kq_install_demos>, false, false}, kMain},
    {{"install_games", prompt_only<kq_install_games>, false, false}, kMain},
    {{"keyconfig", prompt_only<kq_keyconfig>, false, false}, kMain},
    {{"browse", prompt_only<kq_browse>, false, false}, kMain},
    {{"login", kq_login, false, false}, kSystem},
    {{"save", kq_save, false, false}, kMain | kSystem},
    {{"reboot", prompt_only<kq_reboot>, false, false}, kMain | kSystem},
    {{"shutdown", prompt_only<kq_shutdown>, false, false}, kMain | kSystem},
    {{"exit", prompt_only<kq_shutdown>, false, false}, kMain | kSystem},
    {{"info", prompt_only<kq_info>, false, false}, kMain | kSystem},
    {{"export", kq_export, false, false}, kMain | kSystem},
    {{"import", kq_import, false, false}, kMain | kSystem},
    {{"help", prompt_only<kq_help>, false, false}, kMain | kSystem},
};
constexpr int kCommands = (int)std::size(commands);

}  // namespace

void zandev_install_commands() {
  static ApiBinding main_set[kCommands], system_set[kCommands];
  int mains = 0, systems = 0;
  for (const Command &c : commands) {
    if (c.sets & kMain) main_set[mains++] = c.binding;
    if (c.sets & kSystem) system_set[systems++] = c.binding;
  }
  zandev_set_command_bindings({main_set, (size_t)mains}, {system_set, (size_t)systems});
}

const char *dealias(const char *word) {
  for (const Alias &a : commandline_alias)
    if (!strcmp(a.word, word)) return a.replacement;
  return word;
}

const char *rewrite_prompt_words(const char *line, char *out, size_t cap) {
  for (const char *word : short_command) {
    const size_t n = strlen(word);
    if (!strcmp(line, word)) {
      snprintf(out, cap, " %s()", dealias(word));
      return out;
    }
    if (strlen(line) >= n + 2 && starts_with(line, word) && line[n] == ' ' && line[n + 1] != '"') {
      snprintf(out, cap, " %s(\"%s\")", dealias(word), line + n + 1);
      return out;
    }
  }
  return line;
}

void run_prompt_line(const char *line) {
  // Prompt words and the config command apply to lines typed at the prompt only, so cart code
  // (a cart starting "dir = 1" or "config = {}") is never rewritten.
  if (!line) line = "";
  if (!strcmp(line, "s")) {
    run_program("browse()", RUN_PROMPT_CHUNK);
    return;
  }
  if (starts_with(line, "config") && (signed char)line[6] <= 32) {
    run_config(line[6] ? line + 7 : "");
    run_program("", RUN_PROMPT_CHUNK);  // nothing to run: the prompt line still ends as one
    return;
  }
  char call[600];
  const char *text = rewrite_prompt_words(line, call, sizeof call);
  run_program(text, text == line ? RUN_PROMPT_LINE : RUN_PROMPT_WORD);
}
