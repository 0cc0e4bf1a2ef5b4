// The console's data file, zandev.dat (or an exported player's own): the boot cart, resources
// and font read from it at start, the rest on demand, and all of it freed for a restart.
#include <cstdio>
#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/runtime/api_values.h"
#include "console/runtime/machine.h"
#include "console/shell/player.h"
#include "console/shell/shell.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/path.h"
#include "engine/text.h"
#include "engine/vok.h"

// The console's data file holds, after what every start uses, the players that exports build
// on (item 7, most of the file's megabytes): those are read when an export needs them.
constexpr int kDataItemsAtStart = 7;

static void data_file_path(char *path) { kelm_prefix_with_program_path("zandev.dat", path); }

bool load_whole_data_file() {
  if (!shell.data_file_partial) return pstate.data_file != nullptr;
  char path[KELM_PATH_MAX];
  data_file_path(path);
  cvok *whole = kelm_load_vok(path);
  if (!whole) return false;
  // Nothing keeps pointers into the data file's items: the boot cart, resources and font are
  // containers of their own, read from it at start.
  kelm_destroy_vok(pstate.data_file);
  pstate.data_file = whole;
  shell.data_file_partial = 0;
  return true;
}

// False when the data file cannot be read: the program cannot start, and says why.
bool load_data_file() {
  char path[KELM_PATH_MAX];
  // An exported player carries its own data file, which also holds the carts it plays.
  shell.player_mode = player_data_file_path(path);
  if (!shell.player_mode) data_file_path(path);
  shell.data_file_partial = !shell.player_mode;
  pstate.data_file = shell.player_mode ? kelm_load_vok(path) : kelm_load_vok_head(path, kDataItemsAtStart);
  if (shell.player_mode) {
    char first[sizeof shell.cart_argument];
    mount_player_carts(pstate.data_file, first, sizeof first);
    if (!shell.cart_argument[0]) copy_text(shell.cart_argument, sizeof shell.cart_argument, first);
  }
  // A player whose data file is damaged has no cart to name: only the reason follows.
  if (pstate.exec_mode && shell.cart_argument[0]) {
    printf("RUNNING: %s\n", shell.cart_argument);
    fflush(stdout);
  }
  if (!pstate.data_file) {
    report_unreadable_data_file(path, shell.player_mode);
    return false;
  }
  KelmFile *f = static_cast<KelmFile *>(cvok_get_item(pstate.data_file, 0, CVOK_TYPE_FILE));
  if (f) {
    kelm_fseek(f, 0, SEEK_SET);
    pstate.boot_cart = kelm_load_zandev_cart_from_file(f);
  }
  f = static_cast<KelmFile *>(cvok_get_item(pstate.data_file, 1, CVOK_TYPE_FILE));
  if (f) {
    kelm_fseek(f, 0, SEEK_SET);
    pstate.resources = kelm_load_vok_file("resources", f);
  }
  // Saved picture carts are drawn on the resources' cart template.
  zandev_cart_template =
      pstate.resources ? static_cast<KelmBitmap *>(cvok_get_item(pstate.resources, 145, CVOK_TYPE_BITMAP))
                       : nullptr;
  f = static_cast<KelmFile *>(cvok_get_item(pstate.data_file, 2, CVOK_TYPE_FILE));
  if (f) {
    kelm_fseek(f, 0, SEEK_SET);
    pstate.console_font = kelm_load_vok_file("font", f);
  }
  return true;
}

// Mirrors the '&' glyph: in each of its 5 rows the first and third pixel change places.
void flip_ampersand_glyph() {
  if (!pstate.console_font) return;
  KelmBitmap *g = static_cast<KelmBitmap *>(cvok_get_item(pstate.console_font, 38, CVOK_TYPE_BITMAP));
  if (!g || g->w < 3) return;
  for (int y = 0; y < 5 && y < g->h; y++) {
    uint8_t t = g->rows[y][0];
    g->rows[y][0] = g->rows[y][2];
    g->rows[y][2] = t;
  }
}

// A restart (kelm_restart) runs start-up again: the data file and the shell's bitmaps of the
// previous start go first.
void zandev_free_start() {
  if (pstate.boot_cart) kelm_destroy_zandev_cart(static_cast<zandev_cart *>(pstate.boot_cart));
  if (pstate.resources) kelm_destroy_vok(pstate.resources);
  if (pstate.console_font) kelm_destroy_vok(pstate.console_font);
  if (pstate.data_file) kelm_destroy_vok(pstate.data_file);
  pstate.boot_cart = nullptr;
  pstate.resources = pstate.console_font = pstate.data_file = nullptr;
  zandev_cart_template = nullptr;
  pstate.scratch_1x1 = kelm_destroy_bitmap(pstate.scratch_1x1);
  pstate.scratch_8x8 = kelm_destroy_bitmap(pstate.scratch_8x8);
  shell.video_frame = kelm_destroy_bitmap(shell.video_frame);
  // The application record is zeroed next; the error lines of the last run go first.
  kelm_destroy_buffer(app.error_log);
  app.error_log = nullptr;
}
