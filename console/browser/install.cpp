// The browser's entries in the machine's service tables.
#include "console/browser/browser.h"
#include "console/carts/services.h"
#include "console/runtime/api_system.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"

namespace {

void toggle_ingame(const char *lid, const char *file_name) { browse_toggle_favourite_ingame(lid, file_name); }

// The console's own downloads (load #id) take the slot from whatever ran in it.
int start_library_download(const char *url, const char *path, int kind) {
  if ((kind == KQ_DOWNLOAD_LOAD_INFO || kind == KQ_DOWNLOAD_LOAD_CART) &&
      browse_dl.dl_state.load() != DL_IDLE)
    cancel_download(nullptr);
  return download_file(url, path, kind);
}

const char *cart_info_path(const char *id) {
  const char *path = get_hub_cart_filename_nfo(id);
  return path[0] ? path : nullptr;
}

}  // namespace

void zandev_install_browser(const BrowseShellSettings &settings) {
  browse_settings = settings;
  if (settings.max_prefetch_threads) browse_max_prefetch_threads = settings.max_prefetch_threads;
  static constexpr BrowserServices services = {
      .browse_init = browse_init,
      .browse_enter = browse_enter,
      .browse_update = browse_update,
      .browse_keypress = browse_keypress,
      .browse_draw = browse_draw,
      .reset_browse_animation = reset_browse_animation,
      .save_browse_favourites = save_browse_favourites,
      .reload_favourites = reload_favourites,
      .browse_toggle_favourite_ingame = toggle_ingame,
      .is_favourite = is_favourite,
      .browse_update_cartridge_to_newer_version = browse_update_cartridge_to_newer_version,
  };
  zandev_browser.install(&services);

  // The library's downloads go through the browser's one foreground slot, and `load #id` asks
  // the library the browser is set to; other entries of the table (dropped and clipboard
  // carts) stay with whoever installed them.
  zandev_library.install_entries([](LibraryServices &library) {
    library.download_file = start_library_download;
    library.get_hub_cart_filename_nfo = cart_info_path;
    library.library_host = []() -> const char * { return browse_web_host; };
  });

  static const CartNamingServices naming = {
      .get_output_file_name_base = get_output_file_name_base,
      .screenshot_scale = [] { return static_cast<int>(app.screenshot_scale); },
  };
  cart_naming.install(&naming);
}
