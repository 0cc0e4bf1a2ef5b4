// The browser's entries in the machine's service tables.
#include "console/browser/browser.h"
#include "console/runtime/services.h"

namespace {

void toggle_ingame(const char *lid, const char *file_name) { browse_toggle_favourite_ingame(lid, file_name); }

}  // namespace

void zandev_install_browser(const int32_t *max_prefetch_threads) {
  if (max_prefetch_threads) browse_max_prefetch_threads = max_prefetch_threads;
  // Other entries keep what is installed already (the stand-ins until the screen is here).
  BrowserServices services = zandev_browser();
  services.browse_init = browse_init;
  services.save_browse_favourites = save_browse_favourites;
  services.reload_favourites = reload_favourites;
  services.browse_toggle_favourite_ingame = toggle_ingame;
  services.is_favourite = is_favourite;
  zandev_browser.install(&services);
}
