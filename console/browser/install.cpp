// The browser's entries in the machine's service tables.
#include "console/browser/browser.h"
#include "console/carts/services.h"
#include "console/runtime/api_system.h"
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
  BrowserServices services = zandev_browser();
  services.browse_init = browse_init;
  services.browse_enter = browse_enter;
  services.browse_update = browse_update;
  services.browse_keypress = browse_keypress;
  services.browse_draw = browse_draw;
  services.reset_browse_animation = reset_browse_animation;
  services.save_browse_favourites = save_browse_favourites;
  services.reload_favourites = reload_favourites;
  services.browse_toggle_favourite_ingame = toggle_ingame;
  services.is_favourite = is_favourite;
  services.browse_update_cartridge_to_newer_version = browse_update_cartridge_to_newer_version;
  zandev_browser.install(&services);

  // The library's downloads go through the browser's one foreground slot; other entries of
  // the table (dropped and clipboard carts) stay with whoever installed them.
  LibraryServices library = zandev_library();
  library.download_file = start_library_download;
  library.get_hub_cart_filename_nfo = cart_info_path;
  zandev_library.install(&library);
  // `load #id` asks the library the browser is set to.
  commands_cart_library_host = browse_web_host;

  static const CartNamingServices naming = {.get_output_file_name_base = get_output_file_name_base};
  cart_naming.install(&naming);
}
