// The cart library: ids, request URLs, the cache under "hub/", the one foreground download
// (shared with the shell's `load #id`), the prefetch queue and the update check.
//
// A foreground download lands beside its target as "<target>.part" (the engine's saver writes
// it whole or not at all); the main thread checks it and only then moves it into place through
// the saver, so a failed or corrupt answer never replaces a good cached file.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "console/browser/browser.h"
#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/runtime/machine.h"
#include "console/runtime/report.h"
#include "console/runtime/services.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/http.h"
#include "engine/image.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/save.h"
#include "engine/platform/misc_plat.h"
#include "engine/stable.h"
#include "engine/strutil.h"

namespace {
constexpr int32_t kDefaultPrefetchThreads = 4;
}

const int32_t *browse_max_prefetch_threads = &kDefaultPrefetchThreads;
char browse_web_host[256] = "https://carts.vantorel.net";
char browse_file_host[256] = "https://files.vantorel.net";
browse_download_state browse_dl;
int browse_launch_requested = 0;

namespace {

char bbl_filename[KELM_PATH_MAX];

// The foreground worker. A worker still blocked in its transfer when the program ends is let
// go rather than destroyed joinable, which would abort the exit; `done` tells a bounded wait
// at shutdown when it has finished.
struct DownloadWorker {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
  ~DownloadWorker() {
    if (thread.joinable()) thread.detach();
  }
};
DownloadWorker dl_worker;
std::thread &dl_thread = dl_worker.thread;
std::atomic<int> dl_generation{0};

char prefetch_queue[256][64];
bool prefetch_queue_inited = false;
int prefetch_queue_pos = 0;
int prefetch_queue_pos_process = 0;
int last_prefetch_item_t = -100000;

bool numeric(const char *id) {
  if (!id[0]) return false;
  for (const char *p = id; *p; p++)
    if (*p < '0' || *p > '9') return false;
  return true;
}

void make_folder(const char *name) {
  char path[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path(name, path);
  if (path[0]) kelm_mkdir(path);
}

// The cache path of an id into bbl_filename: "" for no id or an id that is not plain.
const char *cache_path(const char *id, bool nfo) {
  bbl_filename[0] = 0;
  if (!id || !browse_valid_id(id)) return bbl_filename;
  // A longer string of digits would overflow an int: it is cached by its text like any other id.
  if (numeric(id) && strlen(id) <= 9) return get_hub_cart_filename_legacy(atoi(id), nfo);
  make_folder("hub");
  make_folder("hub/carts");
  char name[256];
  snprintf(name, sizeof name, nfo ? "hub/carts/temp-%s.nfo" : "hub/carts/%s.kq.png", id);
  kelm_prefix_with_appdata_path(name, bbl_filename);
  return bbl_filename;
}

void show(const char *message) {
  if (message) zandev_shell().show_message(message, 1500);
}

void drop_worker() {
  if (dl_thread.joinable()) dl_thread.detach();
}

std::string part_path(const char *path) { return std::string(path) + ".part"; }

// The worker thread's body: fetches into the ".part" file and checks it, then reports it good
// or failed unless a newer download has taken its place.
void download_worker(const std::string &url, const std::string &path, int gen,
                     std::shared_ptr<std::atomic<bool>> done) {
  struct MarkDone {
    std::atomic<bool> &flag;
    ~MarkDone() { flag = true; }
  } mark{*done};
  int r = kelm_wget(url.c_str(), path.c_str());
  if (gen != dl_generation.load() || r == KELM_WGET_SUPERSEDED) return;
  DownloadState result = DL_GOOD;
  // A transfer the engine reports as failed is a failure even when a file was left behind.
  if (r != KELM_WGET_OK || !kelm_file_exists(path.c_str())) {
    result = DL_FAILED;
  } else if (kelm_strcasestr(path.c_str(), ".png")) {
    // A list page (1024x544) is the largest picture the library sends. A list page declaring
    // a bigger one is passed on undecoded: its reader refuses it for its size.
    KelmBitmap *pic = kelm_load_png_max(path.c_str(), 1024, 544);
    if (!pic && !(strstr(path.c_str(), ".pip") && list_image_too_big(path.c_str()))) result = DL_FAILED;
    kelm_destroy_bitmap(pic);
  }
  if (result == DL_FAILED) kelm_remove(path.c_str());
  DownloadState running = DL_RUNNING, background = DL_BACKGROUND;
  if (!browse_dl.dl_state.compare_exchange_strong(running, result))
    browse_dl.dl_state.compare_exchange_strong(background, result);
}

void start_worker() {
  const int gen = ++dl_generation;
  drop_worker();
  std::string url = browse_dl.dl_url, path = part_path(browse_dl.dl_path);
  auto done = std::make_shared<std::atomic<bool>>(false);
  dl_worker.done = done;
  dl_thread = std::thread(download_worker, std::move(url), std::move(path), gen, std::move(done));
}

// Moves the checked download into place; a download that cannot be moved is removed.
bool commit_part(const char *path) { return kelm_save_move(part_path(path).c_str(), path) == 0; }

}  // namespace

void join_finished_browse_download() {
  const DownloadState state = browse_dl.dl_state.load();
  if ((state == DL_GOOD || state == DL_FAILED) && dl_thread.joinable()) dl_thread.join();
}

bool commit_browse_download(const char *path) { return commit_part(path); }

zandev_cart *take_downloaded_cart(const char *path, CartNotes *notes) {
  const std::string part = part_path(path);
  zandev_cart *cart = load_zandev_cart_png(part.c_str(), notes);
  if (!cart) {
    kelm_remove(part.c_str());
    return nullptr;
  }
  if (!commit_part(path)) {
    kelm_destroy_zandev_cart(cart);
    png_load_error = PNG_LOAD_CANNOT_OPEN;
    return nullptr;
  }
  return cart;
}

bool note_cart_replacement(int replaced, const CartNotes &notes) {
  if (replaced == WORKING_CART_NOT_KEPT) {
    zandev_shell().show_message("could not back up changes: not loaded", 2500);
    return false;
  }
  // The bar names the backup as far as it has room; the prompt gives its whole load name.
  if (remember_kept_backup(notes))
    zandev_shell().show_message(
        ("changes kept: " + std::string(cart_state.kept_backup + strlen(kBackupLoadPrefix))).c_str(), 2500);
  return replaced == WORKING_CART_LOADED;
}

namespace {

constexpr const char *kNoHub = "could not connect to hub";

// The list a list page's file belongs to, found by the list's name in the file's; null for none.
browse_list_record *list_of_page(const char *path) {
  browse_list_record *target = nullptr;
  for (int i = LIST_FAVOURITES; i < browse_lists; i++)  // the local list is never downloaded
    if (browse_list[i].name && strstr(path, browse_list[i].name)) target = &browse_list[i];
  return target;
}

// A list whose page did not come keeps saying why, so an empty list after a search without a
// network is not taken for a search that found nothing.
void note_missing_page(const char *path, const char *why) {
  if (!strstr(path, ".pip")) return;
  if (browse_list_record *l = list_of_page(path)) snprintf(l->note, sizeof l->note, "%s", why);
}

void finish_list(const char *path) {
  browse_list_record *target = list_of_page(path);
  const std::string part = part_path(path);
  if (!target) {
    kelm_remove(part.c_str());
    return;
  }
  const bool more = strstr(path, "__") != nullptr;
  const int r = populate_browse_list_from_png_file(target, part.c_str(), more);
  browse_list_record *cur = &browse_list[list_index];
  if (r != 0) {
    show(kNoHub);
    note_missing_page(path, kNoHub);
    kelm_remove(part.c_str());
  } else {
    // The cache keeps the last complete first page of each list; a page that was read is
    // good, so it may replace the cached one.
    const char *keep = browse_dl.dl_copy_to[0] ? browse_dl.dl_copy_to : path;
    kelm_save_move(part.c_str(), keep);
    if (!more && cur->count > 1) cur->sel = 1;
  }
  clamp_browse_sel(cur);
  selected_t = kelm_get_time();  // a new page restarts the title marquee
}

void finish_cart(const char *path) {
  CartNotes notes;
  zandev_cart *cart = take_downloaded_cart(path, &notes);
  if (!cart) {
    static const char *const messages[] = {nullptr,
                                           "could not connect to hub",
                                           "could not load",
                                           "future version. please update!",
                                           "cartridge data is corrupted",
                                           "wrong size for a zandev cart"};
    show(png_load_error >= PNG_LOAD_UNDECODABLE && png_load_error <= PNG_LOAD_WRONG_SIZE
             ? messages[png_load_error]
             : "could not load");
    return;
  }
  if (note_cart_replacement(replace_working_cart(cart, path, CART_REPLACE_BACKUP, &notes), notes))
    browse_launch_requested = 1;
}

void finish_cart_info(const char *path) {
  commit_part(path);
  if (browse_dl.dl_purpose == KQ_DOWNLOAD_MEND_FAVOURITE) mend_local_hub_favourite_from_nfo(path);
  if (browse_dl.dl_purpose == KQ_DOWNLOAD_UPDATE_CHECK) check_cart_update_nfo(path);
}

}  // namespace

int browse_valid_id(const char *id) {
  if (!id) return 0;
  size_t n = 0;
  for (const char *p = id; *p; p++, n++) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return 0;
  }
  return n >= 1 && n <= 63;
}

void browse_url_encode(const char *text, char *out, int size) {
  if (size <= 0) return;
  int n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p; p++) {
    const unsigned char c = *p;
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("-_.~", c);
    if (n + (plain ? 1 : 3) >= size) break;
    if (plain)
      out[n++] = static_cast<char>(c);
    else
      n += snprintf(out + n, 4, "%%%02X", c);
  }
  out[n] = 0;
}

const char *get_hub_cart_filename(const char *id) { return cache_path(id, false); }
const char *get_hub_cart_filename_nfo(const char *id) { return cache_path(id, true); }

const char *get_hub_cart_filename_legacy(int n, int nfo) {
  make_folder("hub");
  char name[128];
  snprintf(name, sizeof name, "hub/%d", n / 10000);
  make_folder(name);
  char leaf[64];
  snprintf(leaf, sizeof leaf, nfo ? "temp-%d.nfo" : "%d.kq.png", n);
  kelm_prefix_with_appdata_path(kelm_join_path(name, leaf).c_str(), bbl_filename);
  return bbl_filename;
}

int get_platform_char() { return KQ_PLATFORM_CHAR; }

int download_file(const char *url, const char *path, int purpose) {
  if (browse_dl.dl_state.load() != DL_IDLE || !url || !path || !path[0]) return 1;
  snprintf(browse_dl.dl_url, sizeof browse_dl.dl_url, "%s", url);
  snprintf(browse_dl.dl_path, sizeof browse_dl.dl_path, "%s", path);
  browse_dl.dl_state = DL_RUNNING;
  browse_dl.dl_start_time = kelm_get_time();
  browse_dl.dl_purpose = purpose;
  anim_t = 0;
  start_worker();
  return 0;
}

void download_list(const char *name, const char *request, int start_index) {
  if (browse_dl.dl_state.load() != DL_IDLE) return;
  for (int i = 0; i < browse_lists; i++)
    if (browse_list[i].name && name && !strcmp(browse_list[i].name, name)) browse_list[i].note[0] = 0;
  char file[128], path[KELM_PATH_MAX], url[1024];
  make_folder("hub");
  snprintf(file, sizeof file, start_index ? "hub/temp_%s__.pip.png" : "hub/temp_%s.pip.png", name);
  kelm_prefix_with_appdata_path(file, path);
  browse_dl.dl_copy_to[0] = 0;
  if (!start_index) {
    snprintf(file, sizeof file, "hub/%s.pip.png", name);
    kelm_prefix_with_appdata_path(file, browse_dl.dl_copy_to);
  }
  snprintf(url, sizeof url, "%s/hub/cart_lister.php?max=32&start_index=%d&%s&version=%s%c&cfil=%d",
           browse_web_host, start_index, request, "000207", get_platform_char(), app.browse_filter ? 1 : 0);
  download_file(url, path, KQ_DOWNLOAD_LIST_OR_CART);
}

void download_hub_cart(const char *id) {
  if (!id || strlen(id) <= 1 || !browse_valid_id(id)) {
    cancel_download("download failed");
    return;
  }
  char url[1024], path[KELM_PATH_MAX];
  snprintf(path, sizeof path, "%s", get_hub_cart_filename(id));
  snprintf(url, sizeof url, "%s/hub/get_cart.php?cat=7&play_src=%d&lid=%s", browse_web_host, 2, id);
  download_file(url, path, KQ_DOWNLOAD_LIST_OR_CART);
}

void request_cart_info(const char *id, int purpose) {
  if (!browse_valid_id(id)) return;
  char url[1024], path[KELM_PATH_MAX];
  snprintf(path, sizeof path, "%s", get_hub_cart_filename_nfo(id));
  snprintf(url, sizeof url, "%s/hub/cart_lister.php?nfo=1&version=%s%c&lid=%s", browse_web_host, "000207",
           get_platform_char(), id);
  if (browse_dl.dl_state.load() == DL_IDLE) download_file(url, path, purpose);
  // Only a download still running is marked: a finished one (good or failed) waits to be
  // taken.
  DownloadState running = DL_RUNNING;
  browse_dl.dl_state.compare_exchange_strong(running, DL_BACKGROUND);
}

int downloading_hub_cart() {
  return browse_dl.dl_state.load() == DL_RUNNING && browse_dl.dl_purpose == KQ_DOWNLOAD_LIST_OR_CART &&
         kelm_strcasestr(browse_dl.dl_path, ".kq.png") && !kelm_strcasestr(browse_dl.dl_path, ".pip.png");
}

void cancel_download(const char *message) {
  browse_dl.dl_state = DL_IDLE;
  ++dl_generation;
  drop_worker();
  show(message);
  // A cart that asked for this download would otherwise keep the machine held for nothing.
  pstate.cart_swap_frames = 0;
}

void wait_browse_download_worker() {
  if (dl_thread.joinable()) dl_thread.join();
}

void end_browse_download_worker(int wait_ms) {
  if (browse_dl.dl_state.load() != DL_IDLE) {
    browse_dl.dl_state = DL_IDLE;
    ++dl_generation;
  }
  if (!dl_thread.joinable()) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (dl_worker.done && !dl_worker.done->load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (dl_worker.done && dl_worker.done->load())
    dl_thread.join();
  else
    dl_thread.detach();
}

bool browse_download_timed_out() {
  const int timeout = cconfig.timeout > 0 ? cconfig.timeout : 30;
  return kelm_get_time() - browse_dl.dl_start_time > timeout * 1000;
}

void finish_background_download() {
  const DownloadState state = browse_dl.dl_state.load();
  const int purpose = browse_dl.dl_purpose;
  if ((state != DL_GOOD && state != DL_FAILED) ||
      (purpose != KQ_DOWNLOAD_UPDATE_CHECK && purpose != KQ_DOWNLOAD_MEND_FAVOURITE))
    return;
  join_finished_browse_download();
  browse_dl.dl_state = DL_IDLE;
  if (state == DL_GOOD) finish_cart_info(browse_dl.dl_path);
}

void update_browse_download() {
  const DownloadState state = browse_dl.dl_state.load();
  join_finished_browse_download();
  const int age = kelm_get_time() - browse_dl.dl_start_time;
  const int timeout = cconfig.timeout > 0 ? cconfig.timeout : 30;
  if (state == DL_RUNNING && age > timeout * 1000) {
    note_missing_page(browse_dl.dl_path, "the hub did not answer");
    cancel_download("timeout");
    return;
  }
  if (age < 500) return;
  if (state == DL_FAILED) {
    browse_dl.dl_state = DL_IDLE;
    show("could not connect to hub.");
    note_missing_page(browse_dl.dl_path, kNoHub);
    return;
  }
  if (state != DL_GOOD) return;
  browse_dl.dl_state = DL_IDLE;
  const char *path = browse_dl.dl_path;
  if (strstr(path, ".pip")) {
    finish_list(path);
  } else if (kelm_strcasestr(path, ".nfo")) {
    finish_cart_info(path);
  } else if (kelm_strcasestr(path, ".kq.png")) {
    finish_cart(path);
  } else {
    commit_part(path);
  }
}

namespace {

void check_prefetched(const char *path) {
  // A prefetched file that is no picture is removed, so the cart is fetched again when chosen.
  KelmBitmap *pic = kelm_load_png_max(path, KQ_PNG_W, KQ_PNG_H);
  if (!pic) kelm_remove(path);
  kelm_destroy_bitmap(pic);
}

}  // namespace

void prefetch_hub_cart(const char *id) {
  if (!prefetch_queue_inited) {
    memset(prefetch_queue, 0, sizeof prefetch_queue);
    prefetch_queue_inited = true;
  }
  if (!id || strlen(id) <= 1 || !browse_valid_id(id)) return;
  if (kelm_file_exists(get_hub_cart_filename(id))) return;
  snprintf(prefetch_queue[prefetch_queue_pos], 64, "%s", id);
  prefetch_queue_pos = (prefetch_queue_pos + 1) % 256;
}

int browse_last_prefetch_time() { return last_prefetch_item_t; }

void reset_prefetch_queue() {
  memset(prefetch_queue, 0, sizeof prefetch_queue);
  prefetch_queue_inited = true;
  prefetch_queue_pos = prefetch_queue_pos_process = 0;
  last_prefetch_item_t = -100000;
}

void update_prefetch_queue() {
  const int now = kelm_get_time();
  if (now - last_prefetch_item_t <= 49 || !prefetch_queue_inited) return;
  if (kelm_num_threads() >= *browse_max_prefetch_threads) return;
  int found = -1;
  for (int k = 0; k < 256 && found < 0; k++) {
    const int slot = (prefetch_queue_pos_process + k) % 256;
    if (prefetch_queue[slot][0]) found = slot;
  }
  if (found < 0) return;
  prefetch_queue_pos_process = found;
  last_prefetch_item_t = now;
  char *id = prefetch_queue[found];
  if (strlen(id) > 1 && browse_valid_id(id)) {
    char path[KELM_PATH_MAX];
    snprintf(path, sizeof path, "%s", get_hub_cart_filename(id));
    if (path[0] && !kelm_file_exists(path)) {
      const std::string url = kelm_join_path(browse_file_host, std::string(id) + ".kq.png");
      kelm_wget_with_callbacks(url.c_str(), path, check_prefetched, nullptr);
    }
  }
  id[0] = 0;
}

void mend_local_hub_favourite_from_nfo(const char *path) {
  KelmStringTable *t = kelm_load_stable_config(path);
  if (!t) return;
  const char *lid = kelm_sts(t, "lid", 0);
  if (strlen(lid) > 1 && browse_valid_id(lid) && browse_lists > 0) {
    browse_list_record *cur = &browse_list[list_index];
    set_item_from_nfo(get_browse_item(cur, cur->sel), t);
    save_browse_favourites();
  }
  kelm_destroy_stable(t);
}

int check_cart_update_nfo(const char *path) {
  KelmStringTable *t = kelm_load_stable_config(path);
  if (!t) return 0;
  char lid[128];
  snprintf(lid, sizeof lid, "%s", kelm_sts(t, "lid", 0));
  kelm_destroy_stable(t);
  if (strlen(lid) < 2 || !browse_valid_id(lid)) return 0;
  if (!pstate.overlay || get_run_chain_label()) return 0;
  if (browse_lists > 0) {
    browse_list_record *cur = &browse_list[list_index];
    if (cur->sel < 0 || cur->sel >= cur->count || !get_browse_item(cur, cur->sel)->author[0])
      mend_local_hub_favourite_from_nfo(path);
  }
  char cached[KELM_PATH_MAX];
  snprintf(cached, sizeof cached, "%s", get_hub_cart_filename(lid));
  if (!strcmp(cached, cart_state.cart_filename)) return 0;
  // Only the id decides: a "-" in the folders above the cache must not count as a version.
  const char *dash = strrchr(lid, '-');
  const size_t keep =
      dash ? (kelm_get_filename_without_path(cached) - cached) + (dash - lid) : strlen(cached);
  if (!strncmp(cart_state.cart_filename, cached, keep)) {
    browse_dl.cart_update_available = 1;
    return 1;
  }
  return 0;
}
