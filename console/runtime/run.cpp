// Program loading and run control.
#include "console/runtime/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/include.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/lua/lauxlib.h"
#include "console/lua/lfix.h"
#include "console/lua/lparser.h"
#include "console/runtime/api.h"
#include "console/runtime/api_values.h"
#include "console/runtime/button.h"
#include "console/runtime/cdata.h"
#include "console/runtime/gfx.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/report.h"
#include "console/runtime/services.h"
#include "console/runtime/sound_state.h"
#include "console/runtime/token.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/path.h"
#include "engine/platform/input.h"
#include "engine/strutil.h"

using kqlua::lua_State;

namespace {

// The chunk's buffer, and the largest cart program that runs: characters and tokens.
constexpr int ZANDEV_CHUNK_BUFFER = 262144;
constexpr int ZANDEV_CHAR_LIMIT = 65536;
constexpr int ZANDEV_TOKEN_LIMIT = 8192;

// Line 1 is a comment; every statement of the header is on line 2, so a cart's first line is
// line 3 of the chunk.
const char chunk_header[] =
    "-- zandev header\n"
    "do "
    "local __refund_cpu__, __pairs__, __ipairs__, __type, __tostr, __stop, __print, __printh, "
    "__tostring__, __load, stat, __extcmd, _menuitem, __yielded_to_escape_slice, __coresume, "
    "__select, __superyield, mid = __refund_cpu__, __pairs__, __ipairs__, __type, __tostr, __stop, "
    "__print, __printh, __tostring__, __load, stat, __extcmd, _menuitem, __yielded_to_escape_slice, "
    "__coresume, __select, __superyield, mid "
    "local _last_menu_i, _last_menu_cb = 0, function() end "
    "_pausemenu = _pausemenu or {} "
    "function menuitem(index, label, callback) "
    "if index == nil then index = _last_menu_i if callback == nil then callback = _last_menu_cb end end "
    "if __type(index) ~= \"number\" then __stop(\"bad menuitem index\") end "
    "local i = index & 0xff if i < 1 or i > 5 then return end "
    "_pausemenu[i] = {label, callback} _menuitem(index, label) end "
    "function pairs(t) if t == nil then return function() end end return __pairs__(t) end "
    "function ipairs(t) if t == nil then return function() end end return __ipairs__(t) end "
    "function all(t) if t == nil or #t == 0 then return function() end end "
    "local n = #t __refund_cpu__(-(n > 16 and 16 or n)) local i, last = 1, nil "
    "return function() __refund_cpu__(-17) if t[i] == last then i = i + 1 end "
    "while t[i] == nil and i <= #t do i = i + 1 end last = t[i] return last end end "
    "function foreach(t, f) for v in all(t) do f(v) end end "
    "function tostr(...) local a, b, c = ... if c then return __tostr(...) end local ty = __type(a) "
    "if (ty == \"table\" and ((getmetatable(a) and getmetatable(a).__tostring) or b)) or "
    "(ty == \"function\" and b) then return __tostring__(a) end return __tostr(...) end "
    "function stop(...) if __select(\"#\", ...) == 0 then return __stop() end "
    "return __stop(tostr((...)), __select(2, ...)) end "
    "function print(...) if __select(\"#\", ...) == 0 then return __print() end "
    "return __print(tostr((...)), __select(2, ...)) end "
    "function printh(...) if __select(\"#\", ...) == 0 then return __printh() end "
    "return __printh(tostr((...)), __select(2, ...)) end "
    "function load(...) local r = __load(...) flip() local s = stat(107) "
    "if s > 0 then return true end if s == -1 then return false, \"could not find cart\" end "
    "if s == -2 then return false, \"could not fetch cart\" end "
    "if s == -3 then return false, \"could not connect to hub\" end "
    "if s < 0 or r == nil then return false, \"access denied\" end return r end "
    "function extcmd(cmd, ...) local r = __extcmd(cmd, ...) "
    "if cmd == \"go_back\" or cmd == \"breadcrumb\" then flip() end return r end "
    "function coresume(co, ...) __yielded_to_escape_slice(0) local r = pack(__coresume(co, ...)) "
    "while __yielded_to_escape_slice() and costatus(co) == \"suspended\" do "
    "__yielded_to_escape_slice(0) r = pack(__coresume(co)) end "
    "__yielded_to_escape_slice(0) return unpack(r, 1, r.n) end "
    "function flip() local again repeat again = false for i = 1, 5 do "
    "local v = _get_menu_item_selected(i) if v then local item = _pausemenu[i] "
    "local cb = item and item[2] _last_menu_i, _last_menu_cb = i, cb "
    "local r = cb and cb(v) if v & 3 ~= 0 then r = true end if r then again = true end end end "
    "if again then extcmd(\"pause\", 1) __superyield() end until not again __flip() end "
    "end "
    "__refund_cpu__, __ipairs__, __pairs__, __tostr, __stop, __print, __printh, __load, __extcmd, "
    "__tostring__, __yielded_to_escape_slice, __coresume, __select, __superyield = nil ";

// Glyph constants: button numbers and fill patterns under one-character glyph names.
struct Glyph {
  unsigned char code;
  const char *value;
};
constexpr Glyph glyph_constants[] = {
    {0x80, "0.5"},      {0x81, "23130.5"}, {0x82, "20767.5"},  {0x83, "3"},        {0x84, "32125.5"},
    {0x85, "-18402.5"}, {0x86, "-1632.5"}, {0x87, "20927.5"},  {0x88, "-19008.5"}, {0x89, "-26208.5"},
    {0x8A, "-20192.5"}, {0x8B, "0"},       {0x8C, "-24351.5"}, {0x8D, "-25792.5"}, {0x8E, "4"},
    {0x8F, "-20032.5"}, {0x90, "-2560.5"}, {0x91, "1"},        {0x92, "-20128.5"}, {0x93, "6943.5"},
    {0x94, "2"},        {0x95, "-2624.5"}, {0x96, "31455.5"},  {0x97, "5"},        {0x98, "3855.5"},
    {0x99, "21845.5"},
};

// API functions made locals of the chunk, so the cart's calls to them are local accesses.
constexpr const char *api_locals_1 =
    "time,sub,chr,ord,tostr,tonum,add,del,deli,clip,color,pal,palt,fillp,pget,pset,sget,sset,fget,"
    "fset,circ,circfill,rect,rectfill,oval,ovalfill,line,spr,sspr";
constexpr const char *api_locals_2 =
    "mget,mset,tline,peek,poke,peek2,poke2,peek4,poke4,memcpy,memset,max,min,mid,flr,ceil,cos,sin,"
    "atan2,rand,srand,band,bor,bxor,bnot,shl,shr,lshr,rotl,rotr";

const char chunk_footer[] =
    "\n_end_of_program = 1 "
    "if _init then _init() end "
    "_set_mainloop_exists(0) if _mainloop then _set_mainloop_exists(1) end "
    "if _update60 then _set_fps(60) _update = nil else _set_fps(30) end "
    "if not _mainloop and (_draw or _update or _update60) then _set_mainloop_exists(2) "
    "function _mainloop() while true do "
    "_update_buttons(_update60 and 1 or 2) _startframe() local f = stat(7) "
    "if f == 60 then _mark_cpu(0) if _update60 then _update60() end "
    "elseif f == 30 and _update60 then _update60() _update_buttons(1) _mark_cpu(0) _update60() "
    "elseif f == 30 and _update then _mark_cpu(0) _update() "
    "elseif f == 15 and _update then _update() _update_buttons(2) _mark_cpu(0) _update() end "
    "_mark_cpu(1) "
    "if _draw then local di, r = 0, true while di < stat(11) and r do r = _map_display(di) "
    "if r then r = _draw() end di = di + 1 end _map_display(0) end "
    "_mark_cpu(2) _update_framerate() flip() end end end "
    "if _mainloop then _mainloop() end\n";

const char command_footer[] = "\n _end_of_program = 1 \n";

// Camera at suspension, restored by continue_program.
int suspended_camera[2];

char *chunk_buffer() {
  static char *buf = nullptr;
  if (!buf) buf = static_cast<char *>(calloc(ZANDEV_CHUNK_BUFFER, 1));
  return buf;
}

char *expand_buffer() {
  static char *buf = nullptr;
  if (!buf) buf = static_cast<char *>(calloc(KQ_FLATTEN_BUFFER, 1));
  return buf;
}

// Appends to the chunk, keeping it inside the buffer.
struct ChunkWriter {
  char *buf;
  size_t len = 0;
  explicit ChunkWriter(char *b) : buf(b) { buf[0] = 0; }
  void add(const char *s, size_t n) {
    if (n > ZANDEV_CHUNK_BUFFER - 1 - len) n = ZANDEV_CHUNK_BUFFER - 1 - len;
    memcpy(buf + len, s, n);
    len += n;
    buf[len] = 0;
  }
  void add(const char *s) { add(s, strlen(s)); }
};

// Header, glyph constants and API locals: the chunk's first two lines.
void write_prefix(ChunkWriter &w) {
  w.add(chunk_header);
  w.add("(function() ");
  for (const Glyph &g : glyph_constants) {
    char item[64];
    snprintf(item, sizeof item, "%c=%c or %s ", g.code, g.code, g.value);
    w.add(item);
  }
  w.add(";; end )();");  // the last assignment's own ';', then the block's
  if (!app.global_api) {
    w.add("local ");
    w.add(api_locals_1);
    w.add("=      ");
    w.add(api_locals_1);
    w.add(" local ");
    w.add(api_locals_2);
    w.add("=       ");
    w.add(api_locals_2);
    w.add("; ");
  }
  w.add(";\n");
}

void resume_cart(bool step) {
  L0 = L0_cart;
  zandev_sound_state.audio_paused = 0;
  pstate.running_cart = RUNNING_CART;
  pstate.machine_state = MACHINE_RUNNING;
  block_buttons();
  app.single_step = step;
  if (step) pstate.fps = pstate.target_fps;
}

}  // namespace

const char *zandev_chunk_header() { return chunk_header; }
const char *zandev_last_chunk() { return chunk_buffer(); }

void run_program(const char *text, int as_command) {
  if (!text) text = "";
  kelm_destroy_buffer(app.error_log);
  app.error_log = nullptr;
  app.cart_has_draw = false;

  if (!strcmp(text, "resume") || !strcmp(text, "resume()") || !strcmp(text, "r")) {
    if (L0_cart && app.cart_resumable)
      resume_cart(false);
    else
      zan_print_col("nothing to resume", 6);
    return;
  }
  if (!strcmp(text, ".") || (!text[0] && app.single_step)) {
    if (L0_cart && app.cart_resumable)
      resume_cart(true);
    else
      zan_print_col("nothing to resume", 6);
    return;
  }
  if (!L0_cart) reset_lua_machine();
  if (!L0_cart) return;  // no memory for a state

  app.single_step = false;
  add_c_functions_system(L0_cart);
  pstate.refund_allowed = strstr(text, "__refund_cpu__") ? 0 : 1;
  app.cart_has_draw = strstr(text, " _draw") != nullptr;
  pstate.cycles_since_flip = 0;
  kqlua::lua_reset_cpu_cycles();
  kqlua::lua_set_cpu_cycles_slice_max(zandev_frame_budget(30));

  // A cart that stops here never ran: it failed to load, as one that does not compile.
  const auto cart_failed = [as_command] {
    if (as_command == RUN_CART) app.cart_run_failed = 1;
  };
  char *expanded = expand_buffer();
  CartNotes notes;
  const int flattened = zandev_flatten_includes(text, expanded, &notes);
  report_cart_notes(notes);
  if (flattened != 0) {
    cart_failed();
    return;
  }

  int overhead = 0;
  lua_State *thread;
  if (!as_command) {
    int len = (int)strlen(expanded);
    if (len > ZANDEV_CHAR_LIMIT) {
      zan_print_col("program exceeds char limit", 6);
      zan_print_2("%d / %d chars\n", len, ZANDEV_CHAR_LIMIT);
      cart_failed();
      return;
    }
    int tokens = count_tokens(expanded);
    if (tokens > ZANDEV_TOKEN_LIMIT) {
      zan_print_col("program too large", 6);
      zan_print_2("%d / %d tokens\n", tokens, ZANDEV_TOKEN_LIMIT);
      cart_failed();
      return;
    }
    thread = L0_cart;
    overhead = tokens * 12;
  } else {
    thread = L0_command;
  }

  L0 = thread;
  kqlua::lua_reset_call_state_zandev(thread);
  // Whatever an earlier program left on the thread's stack goes; the cart's state keeps
  // the command thread in its first slot.
  kqlua::lua_settop(thread, thread == L0_cart ? 1 : 0);

  ChunkWriter w(chunk_buffer());
  // A prompt chunk runs as it stands; a prompt word's call needs only the header's functions.
  if (as_command == RUN_PROMPT_WORD) {
    w.add(chunk_header);
  } else if (as_command != RUN_PROMPT_CHUNK) {
    write_prefix(w);
    if (!strcmp(pstate.running_cart_lid, "19488") || !strcmp(pstate.running_cart_lid, "10388"))
      w.add(" nd=0 ");
  }
  w.add(expanded);
  const size_t program_end = w.len;
  w.add(as_command ? command_footer : chunk_footer);

  pstate.compiling = 1;
  // Text only: bytecode from a cart or a typed line is never trusted to run.
  int status = kqlua::luaL_loadbufferx(thread, w.buf, strlen(w.buf), w.buf, "t");
  char message[1024];
  if (status != 0) {
    const char *msg = kqlua::lua_tolstring(thread, -1, nullptr);
    copy_text(message, sizeof message, msg ? msg : "");
    kqlua::lua_settop(thread, thread == L0_cart ? 1 : 0);
    // A cart whose text ends inside a statement would be told in the footer's terms (a line
    // past its end, a token of the footer): the same chunk without the footer tells it as the
    // cart's text ends, "<eof>". A fault before the end is found the same way in both.
    if (!as_command) {
      const int footer_line = kqlua::zandev_last_line_number;
      if (kqlua::luaL_loadbufferx(thread, w.buf, program_end, w.buf, "t") != 0) {
        msg = kqlua::lua_tolstring(thread, -1, nullptr);
        copy_text(message, sizeof message, msg ? msg : "");
      } else {
        kqlua::zandev_last_line_number = footer_line;
      }
      kqlua::lua_settop(thread, thread == L0_cart ? 1 : 0);
    }
  }
  pstate.compiling = 0;
  pstate.token_overhead = overhead;
  if (status != 0) {
    report_compile_error(message, as_command, expanded);
    cart_failed();
    return;
  }
  block_buttons();
  if (pstate.pending_command == COMMAND_RUN) reset_runtime_state();
  pstate.machine_state = MACHINE_RUNNING;
  pstate.running_cart = as_command ? RUNNING_COMMAND : RUNNING_CART;
}

void merge_code_from_tabs() {
  const EditorServices &editors = zandev_editors();
  // While the editors hold no tabs the cart's code is the only copy.
  if (!cart_state.cart || !editors.zandev_code_tab_text(0)) return;
  int count = 0;
  for (int i = KQ_CODE_TABS - 1; i >= 0; i--) {
    const char *t = editors.zandev_code_tab_text(i);
    if ((t && t[0]) || i == pstate.current_tab) {
      count = i + 1;
      break;
    }
  }
  char *code = cart_state.cart->code;
  size_t len = 0;
  code[0] = 0;
  for (int i = 0; i < KQ_CODE_TABS; i++) {
    const char *t = editors.zandev_code_tab_text(i);
    size_t n = t ? strlen(t) : 0;
    if (n > KQ_CODE_BUFFER - 1 - len) n = KQ_CODE_BUFFER - 1 - len;
    memcpy(code + len, t, n);
    len += n;
    code[len] = 0;
    if (i >= count - 1) continue;
    // With no room for the separator the later tabs are left out, not run on into this one.
    if (len + 6 >= KQ_CODE_BUFFER) break;
    memcpy(code + len, "\n-->8\n", 6);
    len += 6;
    code[len] = 0;
  }
}

void split_code_to_tabs() {
  const EditorServices &editors = zandev_editors();
  if (!cart_state.cart || !editors.zandev_code_tab_text(0)) return;
  const char *code = cart_state.cart->code;
  char *part = static_cast<char *>(calloc(KQ_CODE_BUFFER, 1));
  for (int i = 0; i < KQ_CODE_TABS; i++) {
    const char *sep = i < KQ_CODE_TABS - 1 && code ? strstr(code, "\n-->8\n") : nullptr;
    size_t n = code ? (sep ? (size_t)(sep - code) : strlen(code)) : 0;
    if (n > KQ_CODE_BUFFER - 1) n = KQ_CODE_BUFFER - 1;
    if (n) memcpy(part, code, n);
    part[n] = 0;
    editors.zandev_set_code_tab_text(i, part);
    code = sep ? sep + 6 : nullptr;
  }
  free(part);
}

const char *get_lid_from_filename(const char *path) {
  static char lid[1024];
  lid[0] = 0;
  if (!path) return lid;
  const char *dot = kelm_strcasestr(path, ".kq");
  if (!dot || dot == path) return lid;
  const char *s = dot;
  while (s > path) {
    char c = s[-1];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
      s--;
    else
      break;
  }
  size_t n = (size_t)(dot - s);
  if (n > sizeof lid - 1) n = sizeof lid - 1;
  memcpy(lid, s, n);
  lid[n] = 0;
  return lid;
}

// By whole components of the folded path, so a path is judged by where it lands: "hub2/", a
// "hub/" deeper in another folder or "hub/../x" is not it, "hub/a/../x" is.
int is_hub_cart_file(const char *path) {
  if (!path || !*path) return 0;
  char hub[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("hub/", hub);
  return hub[0] && kelm_path_within(kelm_folded_path(path), kelm_folded_path(hub), false) ? 1 : 0;
}

int is_sandboxed_cart_file(const char *path) { return is_hub_cart_file(path); }

int zandev_cart_program_running() {
  return pstate.machine_state == MACHINE_RUNNING && pstate.running_cart == RUNNING_CART;
}

void working_cart_replaced(zandev_cart *cart) {
  zandev_shell().zandev_reset_editors_for_cart(cart);
  zandev_shell().update_window_title();
  if (!zandev_cart_program_running()) cart_state.parameter[0] = 0;
}

void run_cart() {
  merge_code_from_tabs();
  zandev_editors().map_deselect();
  app.cart_run_failed = 0;
  // A headless run is no person's work: the last-run copy stays the one a person's run made.
  if (!(pstate.running_cart_lid[0] && pstate.running_cart) && !pstate.exec_mode) {
    if (!app.aggressive_backups) {
      save_backup_on_run();
    } else if (detect_unsaved_changes()) {
      CartNotes notes;
      save_backup(cart_state.cart_filename, 0, &notes);
      report_cart_notes(notes);
    }
  }
  copy_text(pstate.run_param, sizeof pstate.run_param, pstate.next_run_param);
  pstate.next_run_param[0] = 0;
  pstate.running_cart_lid[0] = 0;
  pstate.running_filename[0] = 0;
  if (is_hub_cart_file(cart_state.cart_filename)) {
    copy_text(pstate.running_cart_lid, sizeof pstate.running_cart_lid,
              get_lid_from_filename(cart_state.cart_filename));
  } else {
    const char *name = cart_state.cart_filename;
    size_t rl = strlen(pstate.root_path);
    if (rl && strstr(name, pstate.root_path)) name = strstr(name, pstate.root_path) + rl;
    copy_text(pstate.running_filename, sizeof pstate.running_filename, name);
  }
  snprintf(kelm_debug_string, sizeof kelm_debug_string,
           "run_cart current_filename: %s running_filename: %s running_cart_lid: %s\n",
           cart_state.cart_filename, pstate.running_filename, pstate.running_cart_lid);
  kelm_debug(kelm_debug_string);
  pstate.reload_cart_name[0] = 0;
  reset_lua_machine();
  zandev_reload(&pstate, pstate.ram_cart, 0, 0, 0x4300);
  // Data stored since the last save (a reset requested from the cart, Ctrl+R) is written
  // before the run forgets which cart data is open.
  if (pstate.cartdata_dirty) save_cdata();
  for (auto &id : pstate.earlier_cartdata_ids) id[0] = 0;
  pstate.cartdata_id[0] = 0;
  memset(pstate.menu_labels, 0, sizeof pstate.menu_labels);
  memset(pstate.menu_selected, 0, sizeof pstate.menu_selected);
  kqlua::zandev_srand((uint32_t)time(nullptr) + (uint32_t)kelm_get_time());

  run_program(cart_state.cart ? cart_state.cart->code : "", 0);
  // A cart that could not start leaves nothing to run, and the program that asked for it (the
  // prompt's run, a cart's load) went with the old machine: back to the console.
  if (app.cart_run_failed && pstate.machine_state == MACHINE_RUNNING) suspend_failed_program();

  zandev_sound().kelm_stop_all_sounds();
  pstate.fps = pstate.target_fps = 30;
  for (int &fx : pstate.audio_fx) fx = 0;
  block_buttons();
  if (cart_state.cart) hash_cart(cart_state.cart, pstate.run_hash);
  pstate.cart_swap_cooldown = 0;
  app.single_step = false;
  // Only a program that compiled can be resumed.
  app.cart_resumable = zandev_cart_program_running();
  set_draw_display(0);
}

// Both ways a program is suspended; only one that did not fail is held by a player.
static void suspend(bool failed) {
  if (reset_glitch_pending()) return;
  // A cart that stops for good never runs on in a player either: closing its pause menu must
  // not resume it past stop(), nor call a program whose code has ended.
  const bool cart_stopped = pstate.running_cart == RUNNING_CART && pstate.machine_state == MACHINE_RUNNING;
  if (failed && pstate.running_cart == RUNNING_CART) app.cart_run_failed = 1;
  if (pstate.running_cart == RUNNING_CART) {
    zandev_sound_state.audio_paused = 1;
    save_cdata();
    int keep = pstate.ram_image[REG_KEEP_ON_STOP];
    if (!(keep & KEEP_SCREEN_PAL))
      for (int i = 0; i < 16; i++) pstate.screen_pal[i] = i;
    if (!(keep & KEEP_SCREEN_PAL_MODE)) zandev_poke(&pstate, pstate.ram_cart, REG_SCREEN_PAL_MODE, 0);
    if (!(keep & KEEP_AUDIO_FX))
      for (int &fx : pstate.audio_fx) fx = 0;
    if (!(keep & KEEP_BITPLANES)) {
      pstate.bitplane_masks = 0xFF;
      pstate.write_mask = pstate.read_mask = 15;
    }
    if (!(keep & KEEP_PRINT_ATTRS)) {
      zandev_poke(&pstate, pstate.ram_cart, REG_PRINT_ATTRS, 0);
      if (!(pstate.ram_image[REG_DRAW_OPTIONS] & DRAW_OUTSIDE_VALUES))
        for (int a = REG_OUTSIDE_SPRITE; a <= REG_OUTSIDE_PIXEL; a++)
          zandev_poke(&pstate, pstate.ram_cart, a, 0);
    }
    if (!(keep & KEEP_FILL_PATTERN)) pstate.fill_pattern = 0;
    if (!(keep & KEEP_PEN_COLOUR)) pstate.pen_colour = 6;
    if (!(keep & KEEP_TARGETS)) {
      zandev_poke(&pstate, pstate.ram_cart, REG_SPRITE_SOURCE, 0x00);
      zandev_poke(&pstate, pstate.ram_cart, REG_DRAW_TARGET, 0x60);
    }
    zandev_browser().reset_browse_animation();
  }
  suspended_camera[0] = pstate.camera_x;
  suspended_camera[1] = pstate.camera_y;
  pstate.machine_state = MACHINE_CONSOLE;
  pstate.holdframe = 0;
  pstate.clip_rect[0] = pstate.clip_rect[1] = 0;
  pstate.clip_rect[2] = pstate.clip_rect[3] = 128;
  pstate.camera_x = pstate.camera_y = 0;
  update_gfx_clipping();
  set_draw_display(0);
  pstate.cursor_y = pstate.cursor_y < 0 ? 0 : pstate.cursor_y > 122 ? 122 : pstate.cursor_y;
  pstate.cursor_x = 0;
  pstate.print_home_x = 0;
  if (pstate.running_cart == RUNNING_CART)
    while (kelm_keypressed()) kelm_readkey();
  if (pstate.exec_mode == EXEC_HEADLESS) kelm_quit = 1;
  zandev_shell().clear_download_state();
  if (pstate.draw_target) kelm_reset_clip(pstate.draw_target);
  zandev_shell().update_window_title();
  // A failed cart's error is printed next and stands alone over the last screen.
  if (cart_stopped && !failed) zandev_shell().hold_stopped_cart();
}

void suspend_program() { suspend(false); }

void suspend_failed_program() { suspend(true); }

void continue_program() {
  pstate.camera_x = suspended_camera[0];
  pstate.camera_y = suspended_camera[1];
  pstate.machine_state = MACHINE_RUNNING;
  update_gfx_clipping();
  set_draw_display(pstate.draw_display);
}
