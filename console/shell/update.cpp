// The per-frame update: host time into fixed machine steps, one step of whatever owns the
// machine (running program, boot sequence), the commands posted for the next frame, and the
// shell's own keys.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/browser/browser.h"
#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_files.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/runtime/button.h"
#include "console/runtime/cdata.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/report.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "console/runtime/sound_state.h"
#include "console/shell/drop.h"
#include "console/shell/capture.h"
#include "console/shell/menu.h"
#include "console/shell/activity_log.h"
#include "console/shell/player.h"
#include "console/shell/shell.h"
#include "console/shell/sound_engine.h"
#include "console/runtime/volume.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/path.h"
#include "engine/platform/audio.h"
#include "engine/platform/input.h"
#include "engine/platform/misc_plat.h"
#include "engine/platform/sdl2.h"
#include "engine/stable.h"

namespace {

void process_devkit_mouse_activity();
void paste_into_cart();

int last_t = -1;
int owed_device_ms = 0;  // see the step accumulator
int frames_skipped_in_sequence;
int frame_flipper;
int moved_mouse_mx, moved_mouse_my;
int pb_lmb;
int last_periodic_backup_t;
int last_rate_reset_t;

bool ctrl_held() { return kelm_get_key_state(KELM_KEY_CTRL) != 0; }
bool alt_held() { return kelm_get_key_state(KELM_KEY_ALT) != 0; }
bool pressed(int scancode) { return kelm_get_key_state(scancode) == KELM_KEYSTATE_PRESSED; }

void set_message(const char *text, int duration_ms) {
  int now = kelm_get_time();
  snprintf(shell.message_text, sizeof shell.message_text, "%s", text);
  shell.message_start_time = now;
  shell.message_end_time = now + duration_ms;
  shell.message_colour = 15;
}

void update_periodic_backups() {
  if (shell.periodic_backups == 0 || pstate.machine_state == MACHINE_RUNNING || pstate.overlay) return;
  int buttons = 0;
  kelm_get_mouse(nullptr, nullptr, &buttons);
  if (!kelm_get_any_key_down() && buttons == pb_lmb) return;
  pb_lmb = buttons;
  int now = kelm_get_time();
  if (now - last_periodic_backup_t > shell.periodic_backups * 60000) {
    if (pstate.machine_state != MACHINE_BOOTING && cart_state.cart) {
      CartNotes notes;
      save_backup(cart_state.cart_filename, 0, &notes);
      report_cart_notes(notes);
    }
    last_periodic_backup_t = now;
  }
}

void toggle_mute() {
  set_message(console_toggle_mute() ? "sound on (ctrl-m)" : "sound off (ctrl-m)", 1400);
  build_paused_menu();  // its sound item shows the new state
}

void display_system_volume() {
  char text[64] = " volume:   ";
  size_t n = strlen(text);
  for (int i = 0; i < 8; i++) text[n++] = (char)(i < app.volume / 32 ? 16 : '-');
  text[n] = 0;
  strcat(text, "   (ctrl-/+)");
  int now = kelm_get_time();
  snprintf(shell.message_text, sizeof shell.message_text, "%s", text);
  shell.message_start_time = now - 1000;
  shell.message_end_time = now + 1900;
  shell.message_colour = 15;
  build_paused_menu();  // its volume item shows the new level
  while (kelm_keypressed()) kelm_readkey();
}

void change_volume(bool up) {
  console_volume_key_step(up);
  display_system_volume();
}

// What a capture key asks for.
enum class CaptureAction { none, screenshot, label, video_start, save_gif, keyboard_cursor };

// The capture keys: two function keys (when allowed) and a Ctrl+digit each; a later row wins.
constexpr struct {
  CaptureAction action;
  int fkey, fkey_alt, digit;
} kCaptureKeys[] = {
    {CaptureAction::screenshot, KELM_KEY_F6, KELM_KEY_F1, KELM_KEY_6},
    {CaptureAction::label, KELM_KEY_F7, KELM_KEY_F2, KELM_KEY_7},
    {CaptureAction::video_start, KELM_KEY_F8, KELM_KEY_F3, KELM_KEY_8},
    {CaptureAction::save_gif, KELM_KEY_F9, KELM_KEY_F4, KELM_KEY_9},
    {CaptureAction::keyboard_cursor, KELM_KEY_F10, KELM_KEY_F5, KELM_KEY_0},
};

// A player runs its carts and nothing else: it takes no screenshots, videos or labels of them.
void capture_keys() {
  if (alt_held() || shell.player_mode) return;
  CaptureAction action = CaptureAction::none;
  const bool fkeys = shell.allow_function_keys != 0;
  for (const auto &k : kCaptureKeys)
    if (fkeys && (pressed(k.fkey) || pressed(k.fkey_alt))) action = k.action;
  if (ctrl_held())
    for (const auto &k : kCaptureKeys)
      if (pressed(k.digit)) action = k.action;
  switch (action) {
    case CaptureAction::screenshot:
      if (save_png_screenshot(pstate.output_bitmap, app.screenshot_scale, 0) == 0)
        set_message("saved screenshot to desktop", 1400);
      else
        set_message("** failed to save screenshot", 1900);
      break;
    case CaptureAction::label:
      set_cart_label();
      set_message("captured label image", 1400);
      break;
    case CaptureAction::video_start:
      reset_video();
      set_message("set video starting point", 1400);
      break;
    case CaptureAction::save_gif: {
      const int r = save_gif(0, 0);
      if (r == 9)
        set_message("no video recorded (rec: ctrl-8)", 1900);
      else if (r <= 0)
        show_message_2("saved %d second gif to desktop", 1500, get_current_gif_len(), 0);
      else
        set_message("** failed to save video", 1900);
      if (app.gif_reset_mode == GIF_RESET_AFTER_SAVE) reset_video();
      break;
    }
    case CaptureAction::keyboard_cursor:
      shell.keyboard_cursor = !shell.keyboard_cursor;
      set_message(shell.keyboard_cursor ? "keyboard cursor: on" : "keyboard cursor: off", 1900);
      break;
    default:
      break;
  }
}

// ---- the download of `load #id` ------------------------------------------------------------

bool shell_download(int purpose) {
  return purpose == KQ_DOWNLOAD_LOAD_INFO || purpose == KQ_DOWNLOAD_LOAD_CART;
}

// The shell follows the library's one download slot while it holds a download of its own.
void sync_download_state() {
  const DownloadState state = browse_dl.dl_state.load();
  shell.download_state = shell_download(browse_dl.dl_purpose) && state > DL_IDLE ? state : DL_IDLE;
}

// A console line, only while the cart itself does not run; the report of a loaded cart is
// printed in a headless run too (`also_exec`).
void say(const char *text, int colour = 6, bool also_exec = false) {
  if (pstate.running_cart == RUNNING_COMMAND || (also_exec && pstate.exec_mode)) zan_print_col(text, colour);
}

// The same over the line before ("downloading.. ").
void say_over(const char *text, bool also_exec = false) {
  if (pstate.running_cart != RUNNING_COMMAND && !(also_exec && pstate.exec_mode)) return;
  if (pstate.cursor_y >= 6) pstate.cursor_y -= 6;
  zan_print(text);
}

// In the message bar while the cart runs, on the console otherwise.
void show_line(const char *text) {
  if (pstate.running_cart)
    set_message(text, 1900);
  else
    zan_print(text);
}

void download_failed() {
  shell.download_state = DL_IDLE;
  app.download_result = DOWNLOAD_FAILED;
  run_chain_cancel_pending();
  show_line("download failed");
}

// A cart of the library is now the working cart: report it, and start it when a cart asked.
void library_cart_loaded(DownloadResult result, const char *lid, const char *title) {
  app.download_result = result;
  if (!pstate.running_cart || pstate.exec_mode) {
    say_over("downloading.. ok", true);
    say(title, 14, true);
    char line[160];
    snprintf(line, sizeof line, "loaded #%s (%d chars)", lid,
             cart_state.cart && cart_state.cart->code ? (int)strlen(cart_state.cart->code) : 0);
    say(line, 6, true);
  }
  if (pstate.running_cart) {
    run_chain_confirm_pending();
    pstate.pending_command = COMMAND_RUN;
    pstate.cart_swap_frames = 20;
  }
}

// The cart-info answer of `load #id`: the cart from the cache, or its download.
void finish_load_info(const char *path) {
  char cached_info[KELM_PATH_MAX];
  snprintf(cached_info, sizeof cached_info, "%s", path);
  if (char *temp = strstr(cached_info, "/temp-")) {
    for (char *next; (next = strstr(temp + 1, "/temp-"));) temp = next;
    memmove(temp + 1, temp + 6, strlen(temp + 6) + 1);
  }
  KelmStringTable *t = kelm_load_stable_config(path);
  const char *lid = t ? kelm_sts(t, "lid", 0) : "";
  if (t && strlen(lid) > 1) {
    kelm_copy_file(path, cached_info);
  } else if (!t || strcmp(kelm_sts(t, "catsub", 0), "0") != 0) {
    // No usable answer: what the library said about this cart last time serves.
    kelm_destroy_stable(t);
    t = kelm_load_stable_config(cached_info);
    if (!t) {
      say("could not connect to hub");
      download_failed();
      return;
    }
  }
  char id[128], title[128];
  snprintf(id, sizeof id, "%s", kelm_sts(t, "lid", 0));
  snprintf(title, sizeof title, "%s", kelm_sts(t, "title", 0));
  sanitise_title_string(title);
  if (strlen(id) <= 1) {
    if (strcmp(kelm_sts(t, "catsub", 0), "0") != 0) {
      show_line("could not fetch cart");
      app.download_result = DOWNLOAD_NOT_FETCHED;
    } else {
      say("could not find cart");
      app.download_result = DOWNLOAD_NOT_FOUND;
    }
    run_chain_cancel_pending();
    pstate.cart_swap_frames = 0;
  } else {
    set_running_item_from_nfo(t);
    char cart_path[KELM_PATH_MAX];
    snprintf(cart_path, sizeof cart_path, "%s", get_hub_cart_filename(id));
    CartNotes notes;
    const bool loaded =
        cart_path[0] && kelm_file_exists(cart_path) && load_working_cart(cart_path, &notes) == 0;
    report_cart_notes(notes);
    if (loaded) {
      library_cart_loaded(DOWNLOAD_FROM_CACHE, id, title);
    } else {
      snprintf(shell.download_title, sizeof shell.download_title, "%s", title);
      download_hub_cart(id);
      if (browse_dl.dl_state.load() == DL_RUNNING) browse_dl.dl_purpose = KQ_DOWNLOAD_LOAD_CART;
      sync_download_state();
    }
  }
  kelm_destroy_stable(t);
  pstate.busy_steps = 0;
}

// The cart picture of `load #id`.
void finish_load_cart(const char *path) {
  CartNotes notes;
  zandev_cart *cart = take_downloaded_cart(path, &notes);
  if (!cart) {
    app.download_result = DOWNLOAD_PICTURE_ERROR - png_load_error;
    static const char *const messages[] = {nullptr, "could not connect to hub", "could not load",
                                           "future version. please update!", "cartridge data is corrupted"};
    if (png_load_error >= PNG_LOAD_UNDECODABLE && png_load_error <= PNG_LOAD_CORRUPTED)
      set_message(messages[png_load_error], 1900);
    run_chain_cancel_pending();
    return;
  }
  const int replaced = replace_working_cart(cart, path, CART_REPLACE_BACKUP, &notes);
  report_cart_notes(notes);
  if (replaced != WORKING_CART_LOADED) {
    // The working cart's changes could not be kept: it stays, and the load fails.
    app.download_result = DOWNLOAD_FAILED;
    run_chain_cancel_pending();
    return;
  }
  library_cart_loaded(DOWNLOAD_LOADED, get_lid_from_filename(path), shell.download_title);
}

// Follows the foreground download of `load #id` (the machine runs the command or the cart
// that asked for it, and waits).
void update_load_download() {
  const DownloadState state = browse_dl.dl_state.load();
  join_finished_browse_download();
  const bool timed_out = browse_download_timed_out();
  // A timed-out or cancelled download sets the failure result too: the cart must not read the
  // previous download's success as this one's.
  if (state == DL_RUNNING && timed_out) {
    cancel_download(nullptr);
    shell.download_state = DL_IDLE;
    app.download_result = DOWNLOAD_FAILED;
    run_chain_cancel_pending();
    say_over("download timed out");
    return;
  }
  if (kelm_get_key_state(KELM_KEY_ESCAPE) || (pstate.running_cart && pstate.btn_state[0][6])) {
    cancel_download(nullptr);
    shell.download_state = DL_IDLE;
    app.download_result = DOWNLOAD_FAILED;
    run_chain_cancel_pending();
    say_over("downloading.. cancelled");
    block_button(6, 0);
    return;
  }
  if (state == DL_GOOD) {
    browse_dl.dl_state = DL_IDLE;
    shell.download_state = DL_IDLE;
    const int purpose = browse_dl.dl_purpose;
    char path[sizeof browse_dl.dl_path];
    snprintf(path, sizeof path, "%s", browse_dl.dl_path);
    if (purpose == KQ_DOWNLOAD_LOAD_INFO) {
      commit_browse_download(path);
      finish_load_info(path);
    } else {
      finish_load_cart(path);
    }
  } else if (state == DL_FAILED) {
    browse_dl.dl_state = DL_IDLE;
    download_failed();
  }
}

// One machine step of whatever owns the machine.
void machine_step() {
  if (pstate.machine_state != MACHINE_RUNNING) {
    update_buttons();
    if (player_holds_cart()) zandev_menus().update_paused_menu();  // the pause button still opens it
    if (pstate.overlay == OVERLAY_KEY_CONFIG) keyconfig_update();
    if (pstate.overlay == OVERLAY_BROWSER) zandev_browser().browse_update();
    pstate.cart_swap_frames = 0;
  } else if ((sync_download_state(), shell.download_state > DL_IDLE) || downloading_hub_cart()) {
    update_buttons();
    if (shell.download_state > DL_IDLE) update_load_download();
    if (pstate.cart_swap_frames > 10) pstate.cart_swap_frames--;
  } else if (pstate.cart_swap_frames > 0) {
    pstate.cart_swap_frames--;
  } else {
    update_audio_moment_cache();
    if (pstate.cart_swap_cooldown > 0)
      pstate.cart_swap_cooldown = (pstate.cart_swap_cooldown < 151 ? pstate.cart_swap_cooldown : 151) - 1;
    else
      pstate.cart_swap_cooldown = 0;
    process_running_keypresses();
    process_devkit_mouse_activity();
    // Without the footer's main loop (a cart that loops on flip, a prompt command) nobody
    // else does the frame's button bookkeeping, and btnp would never see a press.
    if (!(pstate.running_cart == RUNNING_CART && pstate.mainloop_exists == MAINLOOP_FOOTER)) {
      update_buttons();
      if (pstate.running_cart == RUNNING_CART) pstate.ticks += pstate.fps == 30 ? 2 : 1;
      zandev_menus().update_paused_menu();
      record_resource_data();
    }
    if (pstate.reset_glitch <= RESET_GLITCH_SCRAMBLE) {
      run_slice();
      if (pstate.machine_state == MACHINE_RUNNING && pstate.holdframe) {
        app.frame_overrun = 1;
        if (pstate.running_cart == RUNNING_CART && pstate.mainloop_exists == MAINLOOP_FOOTER &&
            get_cpu_cycles_since_flip(0) > 0x200000) {
          read_buttons();
          zandev_menus().update_paused_menu();
          record_resource_data();
        }
      }
    }
  }
  if (pstate.machine_state == MACHINE_BOOTING) move_boot();
  update_reset_glitch();
  pstate.step_count++;
  pstate.busy_steps++;
  frame_flipper ^= 1;
  // The video ring runs at 30 frames a second of machine time.
  if (!app.record_on_flip) {
    const int frames = pstate.fps == 60 ? (frame_flipper == 0 ? 1 : 0) : pstate.fps == 15 ? 2 : 1;
    for (int i = 0; i < frames; i++) record_video_frame(shell.video_frame);
  }
}

// One step of an open pause menu (its pages run at 30 steps a second).
void paused_menu_step() {
  update_buttons();
  update_audio_moment_cache();
  if (app.pause_state == PAUSE_CONTROLS_PAGE) {
    if (button_pressed(6, 0)) {
      pstate.key_buffer_len = 0;
      app.pause_state = PAUSE_CLOSED;
      block_buttons();
    }
  } else {
    process_running_keypresses();
    process_paused_keypresses();
  }
  if (!app.record_on_flip) record_video_frame(shell.video_frame);
}

int dklmx = -1, dklmy = -1, dklmb = -1;

void process_devkit_mouse_activity() {
  int x = 0, y = 0, b = 0;
  kelm_get_mouse(&x, &y, &b);
  if (dklmx != -1) {
    if (x != dklmx) pstate.devkit_input |= 1;
    if (y != dklmy) pstate.devkit_input |= 2;
    if (b != dklmb) pstate.devkit_input |= 4;
  }
  dklmx = x;
  dklmy = y;
  dklmb = b;
}

// Ctrl+V while a cart runs: the clipboard's text becomes what stat(4) gives the cart. It is
// kept as the host's UTF-8; stat(4) turns it into glyphs once, when the cart reads it.
void paste_into_cart() {
  if (!kelm_has_clipboard_text()) return;
  char *text = kelm_get_clipboard_text();
  if (!text) return;
  free(app.cart_clipboard_text);
  app.cart_clipboard_text = strdup(text);
  kelm_free(text);
}

int reg(int a) { return zandev_peek(&pstate, pstate.ram_cart, a); }

void should_be_pointer_locked() {
  const bool lock =
      pstate.machine_state == MACHINE_RUNNING &&
      (reg(REG_DEVKIT) & (DEVKIT_INPUT | DEVKIT_POINTER_LOCK)) == (DEVKIT_INPUT | DEVKIT_POINTER_LOCK) &&
      !app.pause_state;
  kelm_lock_mouse_cursor(lock ? 1 : 0);
}

// The mixer is silent while the engine's audio-pause counter is not 0: 0x5F2F = 1 pauses the
// cart's sound, 2 keeps it through the pause menu; sound returns four updates after a pause.
void determine_audio_pause_state() {
  const int v = reg(REG_AUDIO_PAUSE);
  const bool play = (app.pause_state || app.menu_callback_pending) ? v == 2 : v != 1;
  int &counter = zandev_sound_state.audio_paused;
  if (play)
    counter = (counter >= 1 && counter <= 4) ? counter + 1 : 0;
  else
    counter = 1;
}

}  // namespace

int32_t zandev_step_accumulate(int32_t acc, int dt, int rate, int fps) {
  if (dt > 32000) dt = 32000;
  if (dt < 0) dt = 0;
  int32_t inc = (int32_t)((dt * 65536) / 1000) * rate;
  acc += inc;
  if (acc < 0) acc = 0;
  int32_t cap = fps == 60 ? 0x20000 : 0x1FFFF;
  if (acc > cap) acc = cap;
  return acc;
}

// A cart started from the browser runs with the browser still the open overlay. When it stops
// by itself (its code ends, it calls stop or fails), the browser shows it finished and waits for
// a button; one still held from the game waits until it is released, so the notice stays up. A
// stop the pause menu asks for ("exit to browser", an update) sets BROWSER_RETURN_LEFT
// beforehand, and this stop uses that mark up, so the next cart's own end shows again.
static void note_browser_cart_stop() {
  const bool running = pstate.overlay == OVERLAY_BROWSER && zandev_cart_program_running();
  if (shell.browser_cart_running && !running && pstate.overlay == OVERLAY_BROWSER) {
    if (app.browser_return == BROWSER_RETURN_LEFT) {
      app.browser_return = BROWSER_RETURN_NONE;
    } else {
      app.browser_return = BROWSER_RETURN_CART_ENDED;
      block_buttons();
    }
  }
  shell.browser_cart_running = running;
}

void process_command() {
  for (;;) {
    const PendingCommand c = pstate.pending_command;
    if (c == COMMAND_NONE) {
      note_browser_cart_stop();
      return;
    }
    pstate.reset_glitch = RESET_GLITCH_IDLE;
    if (c == COMMAND_RUN) {
      // The request stays posted while the cart starts: that is how the run knows it is a
      // cart run of the shell's and puts the machine back into its state for a new run.
      const bool from_boot = pstate.machine_state == MACHINE_BOOTING;
      shell.extpal_glitch_until = 0;  // the palette glitch shows at most once a run
      run_cart();
      if (pstate.pending_command == COMMAND_RUN) pstate.pending_command = COMMAND_NONE;
      if (from_boot && pstate.machine_state == MACHINE_BOOTING) pstate.machine_state = MACHINE_CONSOLE;
      continue;
    }
    pstate.pending_command = COMMAND_NONE;
    if (c == COMMAND_SUSPEND) {
      suspend_program();
    } else if (c == COMMAND_REBOOT) {
      reboot_machine();
    }
  }
}

void process_running_keypresses() {
  while (kelm_keypressed()) {
    int c = kelm_readkey();
    if (ctrl_held()) {
      if (c >= 'A' && c <= 'Z') c += 32;
      if (c < 'a' || c > 'z') continue;
      if (c == 'p') {
        app.show_perf = !app.show_perf;
        block_buttons();
      } else if (c == 'r' && !shell.player_mode) {  // a player restarts through its menu's reset
        int now = kelm_get_time();
        if (!reset_glitch_pending() && now - shell.last_reset_time > 500) {
          quick_load();
          pstate.reset_glitch = RESET_GLITCH_REQUESTED;
          app.pause_state = PAUSE_CLOSED;
          shell.last_reset_time = now;
          while (kelm_keypressed()) kelm_readkey();
          block_buttons();
        }
      } else if (c == 's') {
        if (!shell.player_mode) quick_save();  // a player's carts are not files to write
        block_buttons();
      } else if (c == 'v') {
        paste_into_cart();
        block_buttons();
      }
      if (pstate.key_buffer_len < 256) pstate.key_buffer[pstate.key_buffer_len++] = (uint8_t)(c + 95);
      continue;
    }
    if (app.pause_state || pstate.key_buffer_len >= 256) continue;
    if (c >= 'A' && c <= 'Z')
      c += 63;
    else if (c == 127)
      c = 8;
    if (c < 0 || c > 153) continue;
    pstate.key_buffer[pstate.key_buffer_len++] = (uint8_t)c;
  }
}

void reboot_machine() {
  // A reboot asked for by a running cart: what it wrote to its cart data is kept.
  if (pstate.cartdata_dirty) save_cdata();
  if (cart_state.cart) {
    kelm_destroy_zandev_cart(cart_state.cart);
    cart_state.cart = nullptr;
  }
  if (pstate.ram_cart) kelm_destroy_zandev_cart(pstate.ram_cart);
  // The machine record from the working cart's file name up to the end of the editor state
  // starts over; the folders, bitmaps, data file and code tabs before it and the prompt's
  // listing, overlay and key buffer after it survive. The file name lives with the cart files.
  cart_state.cart_filename[0] = 0;
  constexpr size_t from = offsetof(zandev_pstate, run_hash), to = offsetof(zandev_pstate, listing_state);
  static_assert(offsetof(zandev_pstate, cdata_path) < from && offsetof(zandev_pstate, pointer_icon) < to);
  memset(reinterpret_cast<char *>(&pstate) + from, 0, to - from);
  set_machine_record_start_values();
  init_editor_state();
  pstate.current_folder[0] = 0;
  cart_state.current_folder[0] = 0;
  pstate.ram_cart = kelm_create_zandev_cart();
  cart_state.cart = kelm_create_zandev_cart();
  reset_code_tabs();
  boot_init();
  calculate_dormant_tokens();
  app.visible_tab_count = 0;
  set_untitled_filename();
  // The cart files judge unsaved changes, and name a library cart's saves, by their own hashes.
  working_cart_made_new();
  update_window_title();
}

namespace {

// Backups and the hourly-style resets that run on the wall clock, whatever the machine does.
void run_timed_chores(int now) {
  update_periodic_backups();
  if (now - last_rate_reset_t > 60000) {
    reset_rate_limits();
    last_rate_reset_t = now;
  }
}

// A newer version of the running library cart: the pause menu offers it at the cart's next
// frame. While the cart runs the browser's step does not, so its update check ends here.
void offer_library_cart_update() {
  if (pstate.machine_state == MACHINE_RUNNING) finish_background_download();
  if (browse_dl.cart_update_available && zandev_cart_program_running()) {
    browse_dl.cart_update_available = 0;
    app.update_offered = 1;
  }
  if (pstate.overlay != OVERLAY_BROWSER) browse_dl.cart_update_available = 0;
}

void watch_for_a_stuck_cart() {
  if (!app.pause_state && zandev_cart_program_running())
    update_emergency_paused_menu();
  else
    note_pause_check_skipped();
}

void run_glitch_test() {
  if (app.glitch_test && pstate.machine_state == MACHINE_RUNNING) {
    if (++app.glitch_test == 12) pstate.reset_glitch = RESET_GLITCH_REQUESTED;
    if (pstate.pending_command == COMMAND_RUN) {
      save_png_screenshot(pstate.output_bitmap, 0, 0);
      app.glitch_test = 1;
      // The last shot ends the run after this frame, through the program's own exit.
      if (++shell.glitch_test_shots >= 48) kelm_quit = 1;
    }
  }
}

// The keyboard's pointer and the volume keys, which act in every state.
void pointer_and_volume_keys() {
  // The editors drive the pointer from the keyboard; otherwise no key acts as a mouse button.
  if (shell.keyboard_cursor && pstate.machine_state == MACHINE_CONSOLE && pstate.editor_view >= VIEW_SPRITES)
    move_keyboard_cursor(shell.cursor_snap);
  else
    kelm_state.mouse_button_keys[0] = kelm_state.mouse_button_keys[1] = 0;
  if (ctrl_held()) {
    if (pressed(KELM_KEY_M)) toggle_mute();
    if (pressed(KELM_KEY_MINUS)) change_volume(false);
    if (pressed(KELM_KEY_EQUALS)) change_volume(true);
  }
  pstate.pointer_icon = 89;
}

// Only a running program (or a cart a player holds) has a pause menu and a frame rate of its own.
void close_pause_menu_when_no_program_runs() {
  if (pstate.machine_state != MACHINE_RUNNING) {
    if (app.pause_state && !player_holds_cart()) {
      pstate.key_buffer_len = 0;
      app.pause_state = PAUSE_CLOSED;
    }
    pstate.fps = 30;
  }
}

// Fixed steps at the machine's frame rate: the pause menu's, or the machine's with frames
// skipped when the host falls behind.
void run_fixed_steps(int now) {
  const int rate = app.pause_state ? 30 : pstate.fps;
  int dt = last_t < 0 ? 32000 : now - last_t;
  // A headless run whose clock is a sound device's owes the device every step: time that a
  // stall of the host would make the accumulator drop is handed on a step's worth an update
  // instead, so the frames catch up and stay with the sound.
  if (int device_ms; last_t >= 0 && kelm_device_clock_ms(&device_ms)) {
    owed_device_ms += dt;
    dt = std::min(owed_device_ms, 1000 / rate);
    owed_device_ms -= dt;
  }
  last_t = now;
  app.step_accumulator = zandev_step_accumulate(app.step_accumulator, dt, rate, pstate.fps);
  if (app.glitch_test) app.step_accumulator = 0x10000;

  if (app.pause_state) {
    // At most one step an update, and no frame is skipped while a menu is open; a tap that came
    // in an update without a step waits for the next one.
    if (app.step_accumulator > 0xFFFF) {
      paused_menu_step();
      app.step_accumulator -= 0x10000;
    } else {
      kelm_keep_taps();
    }
  } else {
    int mx = 0, my = 0;
    kelm_get_mouse(&mx, &my, nullptr);
    const bool moved = mx != moved_mouse_mx || my != moved_mouse_my;
    moved_mouse_mx = mx;
    moved_mouse_my = my;
    const bool shift = kelm_get_key_state(KELM_KEY_LSHIFT) != 0;
    const int threshold = (pstate.machine_state != MACHINE_RUNNING && moved && !shift) ? 0x7FFF : 0xFFFF;
    if (app.step_accumulator > threshold) {
      frames_skipped_in_sequence = 0;
    } else {
      app.resource_history[app.resource_pos & 63].skipped++;
      int sleep = kelm_is_app_active() ? cconfig.foreground_sleep_ms : cconfig.background_sleep_ms;
      int limit = sleep <= 0 ? 10000 : 100 / (sleep < 50 ? sleep : 50);
      if (frames_skipped_in_sequence < limit) kelm_skip_frame();
      frames_skipped_in_sequence++;
    }
    while (app.step_accumulator > 0xFFFF) {
      machine_step();
      app.step_accumulator -= 0x10000;
      // A stop or run a step posts is carried out before the next step, so a program that
      // stopped never gets a second slice in the same update.
      process_command();
    }
  }
}

// A headless run ends with its program, also when the program never started (a cart that
// does not compile): there is nobody at the prompt to type the next command.
void end_a_finished_headless_run() {
  if (pstate.exec_mode && pstate.machine_state == MACHINE_CONSOLE && !pstate.pending_command &&
      !reset_glitch_pending())
    kelm_quit = 1;
}

// The prompt's and the editors' keys, and the end of an editor's sound preview. A player has no
// prompt: a cart that stops stays on screen under its pause menu (player_holds_cart), and a cart
// that could not start leaves only its message, which no key can get past.
void tool_keys(int now) {
  if (pstate.machine_state == MACHINE_CONSOLE && pstate.editor_view == VIEW_PROMPT && !shell.player_mode) {
    process_immediate_mode_keypresses();
    for (int i = 0; i < 2 && pstate.listing_state && pstate.listing_lines_left > 0; i++)
      zandev_list_files(nullptr);
  }
  if (pstate.editor_view != VIEW_PROMPT) zandev_editors().process_editor_keypresses();
  // The sfx editor's preview plays from a record of its own, so no sfx 63 needs putting back.
  if (app.sfx_preview_time && now - app.sfx_preview_time > 500) {
    zandev_sound().kelm_stop_all_sounds();
    zandev_sound().cmusic_stop(nullptr, 0);
    app.sfx_preview_time = 0;
  }
}

// Escape (or ctrl+1) over a running program closes its pause menu, or else stops it; a player
// opens the menu instead, also over a cart that has ended, stopped or failed.
void escape_from_a_running_program() {
  if ((pstate.machine_state == MACHINE_RUNNING || player_holds_cart()) && pstate.editor_view == VIEW_PROMPT) {
    if (pressed(KELM_KEY_ESCAPE) || (ctrl_held() && pressed(KELM_KEY_1))) {
      if (app.pause_state) {
        pstate.key_buffer_len = 0;
        app.pause_state = PAUSE_CLOSED;
        block_kelmkey[KELM_KEY_ESCAPE] = 1;
      } else if (player_has_no_prompt()) {
        open_paused_menu();
        while (kelm_keypressed()) kelm_readkey();
      } else if (pstate.overlay != OVERLAY_BROWSER) {
        suspend_program();
        while (kelm_keypressed()) kelm_readkey();
      }
    }
  }
}

// What the update leaves for the next one: the view rebuilt, the captures' keys, the key
// state a tool kept back, and the busy count once no cart is being swapped or downloaded.
void finish_the_update_state() {
  if (pstate.rebuild_view) {
    shell_set_view(pstate.editor_view);
    pstate.rebuild_view = 0;
  }
  capture_keys();
  if (app.saved_key_state_held) {
    memcpy(kelmkey, app.saved_key_state, sizeof kelmkey);
    app.saved_key_state_held = 0;
  }
  if (pstate.cart_swap_frames == 0 && shell.download_state == DL_IDLE && pstate.cart_swap_cooldown == 0)
    pstate.busy_steps = 0;
}

void report_controllers() {
  if (pstate.machine_state == MACHINE_BOOTING) {
    kelm_state.controller_added = kelm_state.controller_removed = 0;
  } else {
    char text[64];
    if (kelm_state.controller_added) {
      snprintf(text, sizeof text, "joystick %d connected", kelm_state.controller_added & 255);
      set_message(text, 1400);
    }
    if (kelm_state.controller_removed) {
      snprintf(text, sizeof text, "joystick %d disconnected", kelm_state.controller_removed & 255);
      set_message(text, 1400);
    }
    kelm_state.controller_added = kelm_state.controller_removed = 0;
  }
}

}  // namespace

void kelm_main_update() {
  int now = kelm_get_time();
  run_timed_chores(now);
  offer_library_cart_update();
  watch_for_a_stuck_cart();
  handle_dropped_file();
  log_activity();
  update_punycode_encoding();
  console_follow_engine_volume();
  should_be_pointer_locked();
  run_glitch_test();
  pointer_and_volume_keys();
  process_command();
  close_pause_menu_when_no_program_runs();
  run_fixed_steps(now);
  end_a_finished_headless_run();
  tool_keys(now);
  escape_from_a_running_program();
  finish_the_update_state();
  if (zandev_cart_program_running()) determine_audio_pause_state();
  report_controllers();
  hold_quit_for_unsaved_work();
  if (shell.serial_out_file) fflush(shell.serial_out_file);
  fflush(stdout);
}

void shell_set_view(EditorView view) { zandev_editors().set_view(view); }

void set_cart_label() {
  if (!cart_state.cart || !pstate.output_bitmap) return;
  KelmBitmap *label = kelm_create_bitmap(128, 128, 8);
  if (!label) return;
  kelm_blit(pstate.output_bitmap, label, 0, 0, 0, 0, 128, 128);
  kelm_destroy_bitmap(cart_state.cart->label);
  cart_state.cart->label = label;
}

void clear_download_state() {
  if (shell_download(browse_dl.dl_purpose) && browse_dl.dl_state.load() != DL_IDLE) cancel_download(nullptr);
  shell.download_state = DL_IDLE;
}
