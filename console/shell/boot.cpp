// The boot sequence the machine runs at start-up and at each reboot, and the installers that
// unpack the demo and preloaded carts of zandev.dat into the user's folders.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/lua/lfix.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/report.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "console/runtime/sound_state.h"
#include "console/shell/shell.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/kmath.h"
#include "engine/path.h"
#include "engine/platform/input.h"
#include "engine/save.h"
#include "engine/vok.h"

// A name's place in this list is also its item number in the demos container, because
// install_demo_carts fetches item i for name i. Reordering the list would put one demo's bytes
// under another's name. The null ends that loop.
const char *const zandev_demo_names[13] = {"hello.kq", "bounce.kq", "stars.kq",  "lines.kq", "memory.kq",
                                           "snake.kq", "clock.kq",  "plasma.kq", "tune.kq",  "maze.kq",
                                           "keys.kq",  "beep.kq",   nullptr};

namespace {

// The preloaded library carts: entry 0 unused, entries 1-7 written from items 1-7 of the
// preloaded container.
const char *const preload_ids[9] = {"",      "zdv01", "zdv02", "zdv03", "zdv04",
                                    "zdv05", "zdv06", "zdv07", nullptr};
// Read with the same index as preload_ids. Only preload_ids has the null that ends the install
// loop, so an id added there needs a name here, or the loop reads past the end of this array.
const char *const preload_names[8] = {"", "tumble", "orbit", "cavern", "lantern", "pulse", "drift", "ember"};

// Null until the display bitmap exists, so boot_init and move_boot test the result before drawing.
KelmBitmap *screen() { return pstate.displays[0]; }

void print_line(const char *text) { zan_print_col(text, pstate.pen_colour & 15); }

// Taking machine_state out of MACHINE_BOOTING is also what makes move_boot call browse_init at the
// end of the same step.
void leave_boot_at_prompt() {
  pstate.machine_state = MACHINE_CONSOLE;
  pstate.editor_view = VIEW_PROMPT;
  shell_set_view(VIEW_PROMPT);
  pstate.pen_colour = 6;
}

// Copies at most 40x10 pixels to (1, 1), clamped to the bitmap's own size so that a smaller logo
// is not read past its edge.
void draw_logo() {
  if (!pstate.resources) return;
  KelmBitmap *logo = static_cast<KelmBitmap *>(cvok_get_item(pstate.resources, 0, CVOK_TYPE_BITMAP));
  if (logo) kelm_blit(logo, screen(), 0, 0, 1, 1, logo->w < 40 ? logo->w : 40, logo->h < 10 ? logo->h : 10);
}

// Stands in for the boot sound when the volume is 0. It holds the boot at step 33 for twenty
// calls, counted in boot_anim, and the next call moves the text cursor down 8 pixels and lets the
// boot go on.
void muted_boot_animation() {
  if (cconfig.sound_volume != 0) return;
  int c = shell.boot_anim;
  if (c == 0) zan_print("");
  if (c >= 20) {
    pstate.cursor_y += 8;
    return;
  }
  int b, y;
  // The first three sprites get four calls each and the last one eight. With c = 5, b is 1, so the
  // sprite is drawn at x = 10, two pixels lower than its neighbour.
  if (c < 12) {
    b = c / 4;
    y = pstate.cursor_y + (b == 1 ? 2 : 0);
  } else {
    b = 3;
    y = pstate.cursor_y - 2;
  }
  KelmBitmap *spr = pstate.resources
                        ? static_cast<KelmBitmap *>(cvok_get_item(pstate.resources, 267, CVOK_TYPE_BITMAP))
                        : nullptr;
  if (spr) kelm_draw_sprite(spr, screen(), 0, 0, 2 + 8 * b, y, 7, 5);
  shell.boot_anim++;
  // Cancels the step's advance, so move_boot meets case 33 again until boot_anim reaches 20.
  pstate.step_count--;
}

// Runs once, at step 36, and settles cart_argument_loaded and run_at_boot, which move_boot reads
// from step 46 on to choose how the boot ends. The messages at its end only announce that choice.
void boot_cart_argument() {
  zan_print("");
  pstate.pen_colour = 6;
  if (!shell.cart_argument[0]) {
    if (shell.run_at_boot) print_line("no boot cartridge specified");
    shell.run_at_boot = 0;
  } else {
    char path[2048];
    const char *a = shell.cart_argument;
    // A leading slash or backslash, or a colon as second character (a drive letter), marks a full
    // path. Anything else is taken relative to the working directory.
    if (a[0] == '/' || a[0] == '\\' || (a[0] && a[1] == ':')) {
      snprintf(path, sizeof path, "%s", a);
    } else {
      char cwd[1024];
      if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
      kelm_join_path(cwd, a, path);  // empty when it does not fit: no cart
    }
    char resolved[KELM_PATH_MAX];
    kelm_resolve_filename(path, resolved);
    snprintf(kelm_debug_string, sizeof kelm_debug_string, "loading %s\n", resolved);
    kelm_debug(kelm_debug_string);
    const char *root = strstr(resolved, pstate.root_path);
    // The root must not be empty, since strstr finds an empty string at the start of any path.
    // With root "/c/" and cart "/c/games/a.kq", rest becomes "games/a.kq" and is cut after its
    // last slash to "games/". A cart directly in the root gives an empty folder.
    if (pstate.root_path[0] && root) {
      char rest[1024];
      snprintf(rest, sizeof rest, "%s", root + strlen(pstate.root_path));
      char *slash = strrchr(rest, '/');
      if (slash)
        slash[1] = 0;
      else
        rest[0] = 0;
      snprintf(pstate.current_folder, sizeof pstate.current_folder, "%s", rest);
      // The shell and the cart code each keep a current folder, and both must name the same one.
      snprintf(cart_state.current_folder, sizeof cart_state.current_folder, "%s", rest);
      snprintf(kelm_debug_string, sizeof kelm_debug_string, "set current path: %s\n", rest);
      kelm_debug(kelm_debug_string);
    }
    CartNotes notes;
    shell.cart_argument_loaded = load_working_cart(resolved, &notes) == 0;
    report_cart_notes(notes);
    if (!shell.cart_argument_loaded) {
      char text[1100];
      snprintf(text, sizeof text, "could not load %s", shell.cart_argument);
      print_line(text);
      // Without a loaded cart there is nothing to run. With both flags clear, move_boot goes to
      // the prompt at step 46.
      shell.run_at_boot = 0;
    }
  }
  char carts[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("carts/", carts);
  // The result is not looked at, because the folder may already exist. The directory check that
  // follows decides whether to warn.
  if (carts[0]) kelm_mkdir(carts);
  if (!carts[0] || !kelm_directory_exists(carts)) {
    zan_print_col("** warning: no permanent storage", 8);
    zan_print("");
  }
  if (char kept[KELM_PATH_MAX]; take_quit_backup_note(kept, sizeof kept)) {
    zan_print_col("unsaved changes were kept in", 14);
    zan_print_col(kept, 14);
    zan_print("load them with:");
    zan_print_col(("load " + backup_load_name(kept)).c_str(), 7);
    zan_print("");
  }
  if (app.start_in_browser) {
    print_line("booting browser..");
  } else if (shell.cart_argument_loaded && shell.run_at_boot) {
    print_line("booting cartridge..");
    zan_print("");
  } else if (shell.cart_argument_loaded) {
    char text[1100];
    snprintf(text, sizeof text, "loading %s", shell.cart_argument);
    print_line(text);
    zan_print("");
  } else {
    print_line("type help for help");
    zan_print("");
  }
}

// Opens item `index` of the data file as a container of its own.
cvok *open_data_container(int index, const char *name) {
  // Gives null when the data file or the item is absent, and the installers then skip each entry.
  // The caller destroys the container it gets.
  if (!pstate.data_file) return nullptr;
  KelmFile *f = static_cast<KelmFile *>(cvok_get_item(pstate.data_file, index, CVOK_TYPE_FILE));
  if (!f) return nullptr;
  kelm_fseek(f, 0, SEEK_SET);
  return kelm_load_vok_file(name, f);
}

// A null or empty item is written as an empty file, so the installers skip missing items before
// they call this.
bool write_item(KelmFile *item, const char *path) {
  const size_t n = item && item->size > 0 ? (size_t)item->size : 0;
  return kelm_save_bytes(path, n ? item->data : nullptr, n) == 0;
}

}  // namespace

// Puts the machine at the start of the boot; the drawing and loading happen later in move_boot,
// which is driven by step_count. Starting at -15 leaves twelve steps before the first pattern at
// -3.
void boot_init() {
  shell.loaded_from_url = 0;
  pstate.machine_state = MACHINE_BOOTING;
  pstate.step_count = -15;
  shell.boot_anim = 0;
  reset_lua_machine();
  reset_runtime_state();
  zan_print("");
  pstate.pen_colour = 7;
  if (screen()) kelm_clear_bitmap(screen());
  if (pstate.output_bitmap) kelm_clear_bitmap(pstate.output_bitmap);
  memset(pstate.ram_image + 0x6000, 0, 0x2000);
  if (cart_state.cart && cart_state.cart->gfx) {
    KelmBitmap *g = cart_state.cart->gfx;
    // Draws a 4x4 diagonal cross in colour 7 into the cart's sprite sheet, in columns and rows 2
    // to 5. For i = 0 it sets (2, 2) and (5, 2), for i = 3 (5, 5) and (2, 5).
    for (int i = 0; i < 4; i++) {
      g->rows[2 + i][2 + i] = 7;
      g->rows[2 + i][5 - i] = 7;
    }
  }
  // The engine's clock is added to the seconds so that two boots within one second need not get
  // the same seed.
  kqlua::zandev_srand((uint32_t)time(nullptr) + (uint32_t)kelm_get_time());
  zandev_sound().kelm_stop_all_sounds();
  zandev_sound().cmusic_stop(nullptr, 0);
  zandev_sound_state.audio_paused = 0;
  zandev_clear_history();
  // The capture draws the glitch while the clock is below this value, so 0 ends one left from
  // before the reboot.
  shell.extpal_glitch_until = 0;
  while (kelm_keypressed()) kelm_readkey();
}

// One step of the boot. The switch does what belongs to this exact step number, and the chain
// below it decides when and where the boot ends. Without a screen nothing happens, not even the
// ending.
void move_boot() {
  const int F = pstate.step_count;
  KelmBitmap *s = screen();
  if (!s) return;
  auto R = [](uint32_t n) { return (int)kelm_random(n); };
  switch (F) {
    case -3:
      for (int y = 0; y < 128; y++)
        for (int x = 2; x <= 122; x += 8) s->rows[y][x] = (uint8_t)(R(4) + y / 32);
      break;
    case 0:
      // Diagonal bands of colours 6 to 13: at x = 20, y = 12 the sum 32 gives band 4, so colour
      // 10.
      for (int y = 0; y < 128; y += 2)
        for (int x = 0; x < 128; x += 4) s->rows[y][x] = (uint8_t)(6 + ((x + y) / 8) % 8);
      break;
    case 3:
      for (int y = 0; y < 128; y += 3)
        for (int x = 2; x < 128; x += 4) s->rows[y][x] = (uint8_t)(10 + R(4));
      break;
    case 5:
      // Doubles each even column from 2 to 126 into the column on its left, widening the dots of
      // the earlier patterns.
      for (int y = 0; y < 128; y++)
        for (int x = 2; x < 128; x += 2) s->rows[y][x - 1] = s->rows[y][x];
      break;
    case 8:
      // Keeps each fourth row and blanks the rest.
      for (int y = 1; y < 128; y++)
        if (y % 4) memset(s->rows[y], 0, 128);
      break;
    case 11:
      kelm_clear_bitmap(s);
      break;
    case 26: {
      kelm_clear_bitmap(s);
      zandev_cart *boot = static_cast<zandev_cart *>(pstate.boot_cart);
      if (boot) zandev_sound().kelm_play_sfx(&boot->sfx[0], boot);
      zan_print("");
      zan_print("");
      draw_logo();
      pstate.pen_colour = 6;
      break;
    }
    case 31: {
      char text[64];
      snprintf(text, sizeof text, "zandev %s", ZANDEV_VERSION_TEXT);
      print_line(text);
      draw_logo();
      break;
    }
    case 32:
      print_line("(c) the zandev makers");
      break;
    case 33:
      muted_boot_animation();
      break;
    case 36:
      boot_cart_argument();
      break;
    default:
      break;
  }
  // The cart was tried at step 36, so its flag is settled by now. A boot with no cart, browser or
  // URL content ends here; the others go on to step 56, 76 or 86.
  if (F >= 46 && !shell.cart_argument_loaded && !app.start_in_browser && !shell.loaded_from_url) {
    leave_boot_at_prompt();
  } else if (F == 56) {
    if (app.start_in_browser) {
      // The prompt is set up first, so it is the view beneath the browser overlay.
      leave_boot_at_prompt();
      zandev_browser().browse_enter();
      pstate.overlay = OVERLAY_BROWSER;
    }
    if (shell.cart_argument_loaded && !shell.run_at_boot) {
      pstate.machine_state = MACHINE_CONSOLE;
      shell_set_view(VIEW_CODE);
      pstate.editor_view = VIEW_CODE;
    }
  } else if (F == 76 && shell.loaded_from_url) {
    pstate.pending_command = COMMAND_RUN;
  } else if (F == 86 && shell.cart_argument_loaded && shell.run_at_boot) {
    // Only queues the command. machine_state is not changed here, so the browse_init call below is
    // skipped on this path.
    pstate.pending_command = COMMAND_RUN;
  }
  if (pstate.machine_state != MACHINE_BOOTING) zandev_browser().browse_init();
}

// Stops at the first failed write, while a demo missing from the container is passed over. Names
// are printed only after their file is written.
void install_demo_carts() {
  cvok *demos = open_data_container(3, "demos");
  zan_print_col("installing demo carts to /demos/", 14);
  char folder[KELM_PATH_MAX];
  kelm_join_path(pstate.root_path, "demos/", folder);
  for (int i = 0; zandev_demo_names[i]; i++) {
    kelm_mkdir(folder);
    char path[KELM_PATH_MAX];
    if (!folder[0] || !kelm_join_path(folder, zandev_demo_names[i], path)) {
      zan_print_col("could not write to disk", 8);  // a path too long names no file
      break;
    }
    KelmFile *item = demos ? static_cast<KelmFile *>(cvok_get_item(demos, i, CVOK_TYPE_FILE)) : nullptr;
    if (!item) continue;  // a data file without this demo: nothing to write
    if (!write_item(item, path)) {
      zan_print_col("could not write to disk", 8);
      break;
    }
    zan_print(zandev_demo_names[i]);
  }
  // The breaks above arrive here too, so the container is released after a failed write as well.
  if (demos) kelm_destroy_vok(demos);
}

// Writes each cart twice: item 1 goes to hub/carts/zdv01.kq.png in the per-user folder and to
// games/tumble.kq.png under the carts root.
void install_preloaded_hub_carts() {
  cvok *carts = open_data_container(6, "preloaded");
  for (int i = 1; preload_ids[i]; i++) {
    KelmFile *item = carts ? static_cast<KelmFile *>(cvok_get_item(carts, i, CVOK_TYPE_FILE)) : nullptr;
    if (!item) continue;  // a data file without this cart: nothing to write
    char hub[KELM_PATH_MAX], name[64];
    snprintf(name, sizeof name, "hub/carts/%s.kq.png", preload_ids[i]);
    kelm_prefix_with_appdata_path(name, hub);
    char games[2048], path[2304];
    snprintf(games, sizeof games, "%sgames/", pstate.root_path);
    // Named as the prompt's listing shows carts: a name holding ".kq".
    snprintf(path, sizeof path, "%s%s.kq.png", games, preload_names[i]);
    // The cache and the games folder hold picture carts: an item packed as a text cart is
    // written in the picture form its file name promises.
    zandev_cart *cart = nullptr;
    // An item that begins with the PNG signature leaves cart null and is copied byte for byte.
    if (item && item->size > 8 && memcmp(item->data, "\x89PNG", 4) != 0) {
      kelm_fseek(item, 0, SEEK_SET);
      cart = kelm_load_zandev_cart_from_file(item);
    }
    auto write = [&](const char *to) {
      if (!cart) return write_item(item, to);
      CartNotes notes;
      const bool written = save_zandev_cart_png(cart, to, &notes) == 0;
      report_cart_notes(notes);
      return written;
    };
    // The name is printed once the cache copy is written; either failure stops the install.
    bool ok = write(hub);
    if (ok) {
      zan_print(preload_names[i]);
      kelm_mkdir(games);
      ok = write(path);
    }
    // Freed before the failure test, so that the break does not leak it.
    if (cart) kelm_destroy_zandev_cart(cart);
    if (!ok) {
      zan_print_col("could not write to disk", 8);
      break;
    }
  }
  if (carts) kelm_destroy_vok(carts);
}
