// The window's title: the working cart's name, or a player's own title.
#include <cstdio>

#include "console/carts/working_cart.h"
#include "console/runtime/machine.h"
#include "console/runtime/run.h"
#include "console/shell/player.h"
#include "console/shell/shell.h"
#include "engine/kelm.h"
#include "engine/path.h"

void update_window_title() {
  char title[2100] = "Zandev";
  // A player's window keeps the title it was exported with, whichever of its carts runs.
  if (shell.player_mode) {
    get_embedded_cart_title(pstate.resources, title, sizeof title);
    if (title[0]) {
      kelm_set_window_title(title);
      return;
    }
    snprintf(title, sizeof title, "Zandev");
  }
  if (cart_state.cart_filename[0]) {
    char folder[KELM_PATH_MAX], name[KELM_PATH_MAX], ext[KELM_PATH_MAX];
    // The name is the host's file name, UTF-8 already: converting it again would garble it.
    kelm_split_filename_ex(cart_state.cart_filename, folder, name, ext, 1);
    if (is_hub_cart_file(cart_state.cart_filename))
      snprintf(title, sizeof title, "#%s (Zandev)", name);
    else if (pstate.overlay != OVERLAY_BROWSER)
      snprintf(title, sizeof title, "%s%s (Zandev)", name, ext);
    for (char *c = title; *c; c++)
      if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 32);
  }
  kelm_set_window_title(title);
}
