// Start-up of an exported player: its data file holds the boot cart, resources and font in
// the places of the console's own data file, then the carts as 32 KB blocks from item 3.
#include "console/shell/player.h"

#include <cstdio>
#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/runtime/machine.h"
#include "console/shell/menu.h"
#include "console/shell/shell.h"
#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/vok.h"

namespace {
constexpr int kFirstCartItem = 3;
constexpr int kResourceTitle = 4;
}  // namespace

int player_data_file_path(char *path) {
  kelm_prefix_with_program_path("data.vok", path);
  return kelm_file_exists(path) ? 1 : 0;
}

void report_unreadable_data_file(const char *path, int player) {
  // An exported player is the console program under the cart's name: without its data.vok it
  // looks for the console's data file, which the export never wrote.
  const char *slash = strrchr(kelm_argv0, '/');
  const bool console = !strcmp(slash ? slash + 1 : kelm_argv0, "zandev");
  char player_path[KELM_PATH_MAX];
  const bool missing = !player && !console && !kelm_file_exists(path);
  if (missing) {
    player_data_file_path(player_path);
    path = player_path;
  }
  if (player || missing)
    printf("couldn't load %s: the file is %s\nexport the cart again to mend the player\n", path,
           missing ? "missing" : "damaged");
  else
    printf("couldn't load %s\n", path);
  fflush(stdout);
}

int mount_player_carts(cvok *data, char *first_name, int capacity) {
  if (capacity > 0) first_name[0] = 0;
  clear_embedded_carts();
  if (!data) return 0;
  int mounted = 0;
  static uint8_t block[KQ_BLOCK_SIZE];
  for (int i = kFirstCartItem; i < data->count; i++) {
    KelmFile *f = static_cast<KelmFile *>(cvok_get_item(data, i, CVOK_TYPE_FILE));
    if (!f || !f->name[0]) continue;
    // A short block is a damaged item: the rest of the block reads as zeros, never as old bytes.
    memset(block, 0, sizeof block);
    kelm_fseek(f, 0, SEEK_SET);
    if (kelm_fread(block, 1, KQ_BLOCK_SIZE, f) <= 0) continue;
    zandev_cart *cart = kelm_create_zandev_cart();
    if (!cart) break;
    load_zandev_cart_32k(cart, block);
    cart->version = KQ_CART_VERSION;
    mount_embedded_cart(cart, f->name);
    kelm_destroy_zandev_cart(cart);
    if (mounted++ == 0 && capacity > 0) snprintf(first_name, (size_t)capacity, "%s", f->name);
  }
  return mounted;
}

void get_embedded_cart_title(const cvok *resources, char *out, int capacity) {
  if (capacity <= 0) return;
  out[0] = 0;
  if (!resources) return;
  const KelmFile *f = static_cast<const KelmFile *>(cvok_get_item(resources, kResourceTitle, CVOK_TYPE_FILE));
  if (!f || !f->data || f->size <= 0) return;
  const int n = f->size < capacity - 1 ? f->size : capacity - 1;
  memcpy(out, f->data, (size_t)n);
  out[n] = 0;
}

bool player_has_no_prompt() { return shell.player_mode && !pstate.exec_mode; }

void hold_stopped_cart() {
  if (player_has_no_prompt() && !app.pause_state) open_paused_menu();
}

bool player_holds_cart() {
  return player_has_no_prompt() && pstate.machine_state == MACHINE_CONSOLE &&
         pstate.running_cart == RUNNING_CART && pstate.editor_view == VIEW_PROMPT &&
         pstate.overlay == OVERLAY_NONE;
}
