#include "console/carts/cart_files.h"

#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>
#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/carts/notes.h"
#include "console/carts/services.h"
#include "console/carts/working_cart.h"
#include "engine/datetime.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/path.h"

int embedded_carts = 0;
hash_to_filename_entry hash_to_filename[KQ_MAX_EMBEDDED_CARTS];
cart_access_indicator cart_access;
char capture_filename[64] = "";
char output_basename[64] = "zandev";
int capture_timestamps = 0;

namespace {

constexpr int kCstoreListMax = 65536;
constexpr int kMaxCstoreFiles = 64;  // other cart files one run may write
char cstore_files[kCstoreListMax + 1];
int cstore_file_count = 0;
// The files whose reading this run has told the cart about already ("|" + path each), so that
// a cart that reloads or stores every frame is not told the same again each time.
char told_files[kCstoreListMax + 1];

// Whether the list holds "|" + path as a whole entry ("|a" must not match the front of "|ab").
bool listed(const char *list, const char *entry) {
  for (const char *p = strstr(list, entry); p; p = strstr(p + 1, entry)) {
    const char next = p[strlen(entry)];
    if (next == 0 || next == '|') return true;
  }
  return false;
}

void add_to_list(char *list, const char *entry) {
  const size_t used = strlen(list);
  if (used + strlen(entry) <= (size_t)kCstoreListMax) memcpy(list + used, entry, strlen(entry) + 1);
}

// Whether what reading `path` has to say was said already this run (the working cart's own file
// was, when it was loaded); marks it said.
bool reading_told(const char *path) {
  if (strcmp(path, cart_state.cart_filename) == 0) return true;
  char entry[1100];
  snprintf(entry, sizeof entry, "|%s", path);
  if (listed(told_files, entry)) return true;
  add_to_list(told_files, entry);
  return false;
}

int console_peek(int a) { return cart_machine().peek(a & 0xFFFF); }

void console_poke(int a, int v) { cart_machine().poke(a & 0xFFFF, v & 0xFF); }

}  // namespace

void reset_cstore_files() {
  cstore_files[0] = 0;
  cstore_file_count = 0;
  told_files[0] = 0;
}

void cart_access_frame() {
  if (cart_access.countdown > 0) cart_access.countdown--;
  if (cart_access.strength > 0) cart_access.strength--;
}

int reload_cart_partial(const char *path, int dest, int src, int count, CartNotes *notes) {
  if (!path) return 1;
  if (strcmp(path, cart_access.filename) != 0) {
    snprintf(cart_access.filename, sizeof cart_access.filename, "%s", path);
    int s = 30 - cart_access.countdown;
    cart_access.strength = s < 2 ? 2 : s > 30 ? 30 : s;
    cart_access.countdown = 150;
  }
  if (const auto why = zandev_read_refusal(path)) {
    cart_note_line(notes, -1, 0, "reload: %s", why->c_str());
    return 1;
  }
  // Read without notes when they were told already: nothing is then weighed only to be dropped.
  zandev_cart *c = load_zandev_cart_any_format(path, reading_told(path) ? nullptr : notes);
  if (!c) {
    // "no such cart", "not a cart" ...
    cart_note_line(notes, -1, 0, "reload: %s", cart_failure_reason(cart_read_failure(path)));
    return 1;
  }
  for (int i = 0; i < count; i++) console_poke(dest + i, zandev_cart_peek(c, src + i));
  kelm_destroy_zandev_cart(c);
  return 0;
}

int cstore_cart_partial(const char *path, int dest, int src, int count, int also_working, int sandboxed,
                        CartNotes *notes) {
  if (!path) return 2;
  // Only a file is written, as every save of the console does; the cart is told why not.
  if (const auto why = zandev_write_refusal(path)) {
    cart_note_line(notes, -1, 0, "cstore: %s", why->line.c_str());
    return 2;
  }
  char entry[1100];
  snprintf(entry, sizeof entry, "|%s", path);
  const bool known = listed(cstore_files, entry);
  const char *shown = kelm_get_filename_without_path(path);
  if (!known) {
    if (cstore_file_count >= kMaxCstoreFiles) {
      cart_note_line(notes, -1, 0, "cstore: %d other carts written already", kMaxCstoreFiles);
      return 3;
    }
    add_to_list(cstore_files, entry);
    cstore_file_count++;
  }
  snprintf(cart_access.filename, sizeof cart_access.filename, "%s", path);
  cart_access.strength = 30;

  // The working cart's file as this console knows it stays so after the store: a save compares
  // it with the stored bytes. A change from elsewhere stays for the save to find.
  const bool as_known = working_cart_file_as_known(path);
  // What reading the file has to say is said once: when the working cart was loaded from it,
  // or the first time this run reads or writes another file.
  zandev_cart *c = load_zandev_cart_any_format(path, reading_told(path) ? nullptr : notes);
  if (c) {
    // Written back, the file must give its own bytes again, or it is kept first.
    c->not_reproduced = !cart_reproduces_file(c, path);
    if (keep_cart_file_before_writing(path, c, notes) != 0) {
      cart_note_line(notes, -1, 0, "cstore: %s not written", shown);
      kelm_destroy_zandev_cart(c);
      return 2;
    }
  }
  if (!c) {
    // Only a missing file starts empty: one that exists but does not load (a later format, not a
    // cart at all) would be lost under the new cart.
    if (kelm_file_exists(path)) {
      cart_note_line(notes, -1, 0, "cstore: %s is not a cart it can write", shown);
      return 2;
    }
    c = kelm_create_zandev_cart();
    if (!c) return 2;
    if (sandboxed) memset(c->change_mask, 0, sizeof c->change_mask);
  }
  also_working = also_working && cart_state.cart;
  // A library cart's: whether the working cart had nothing unsaved before its patch took bytes.
  char before[41] = "";
  if (also_working && sandboxed) hash_cart(cart_state.cart, before);
  const bool was_saved = also_working && sandboxed && strcmp(before, cart_state.saved_cart_hash) == 0;
  for (int i = 0; i < count; i++) {
    int v = console_peek(src + i);
    zandev_cart_poke(c, dest + i, v);
    if (also_working) zandev_cart_poke(cart_state.cart, dest + i, v);
  }
  if (sandboxed)
    for (int a = dest; a < dest + count; a++)
      if (a >= 0 && a < KQ_CART_MEM_SIZE) c->change_mask[a >> 3] |= (uint8_t)(1 << (a & 7));
  int r = save_zandev_cart_by_name(c, path, notes);
  if (r == 0 && as_known) working_cart_file_written(path);
  if (r == 0 && also_working) {
    // The same bytes went into the file and the working cart: what the file now holds is not
    // unsaved. A library cart's patch holds every byte it stores, so a cart that had nothing
    // unsaved still has nothing; the cart's own file, when it now holds the working cart.
    char working[41], stored[41];
    hash_cart(cart_state.cart, working);
    if (!sandboxed) {
      // Read as the working cart was prepared: fix-ups and the shared half.
      if (!c->legacy_fixed) apply_legacy_changes(c, nullptr);
      zandev_sync_shared_half(c);
      hash_cart(c, stored);
    }
    if (sandboxed ? was_saved : strcmp(working, stored) == 0)
      memcpy(cart_state.saved_cart_hash, working, sizeof working);
  }
  kelm_destroy_zandev_cart(c);
  if (r) cart_note_line(notes, -1, 0, "cstore: could not write %s", shown);
  return r ? 2 : 0;
}

void zandev_prefix_with_cstore_path(const char *text, const char *prefix, char *out) {
  char folder[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("cstore/", folder);
  if (folder[0]) kelm_mkdir(folder);
  char name[1024];
  snprintf(name, sizeof name, "cstore/%.500s%.500s", prefix, text);
  kelm_prefix_with_appdata_path(name, out);
}

const char *get_sandboxed_cstore_filename(const char *hash) {
  static char out[KELM_PATH_MAX];
  char name[64];
  snprintf(name, sizeof name, "%.40s.kq", hash);
  zandev_prefix_with_cstore_path(name, "__", out);
  return out;
}

void clear_embedded_carts() { embedded_carts = 0; }

void mount_embedded_cart(zandev_cart *cart, const char *name) {
  if (!cart || !name || embedded_carts >= KQ_MAX_EMBEDDED_CARTS) return;
  hash_to_filename_entry &e = hash_to_filename[embedded_carts++];
  hash_cart(cart, e.hash);
  snprintf(e.filename, sizeof e.filename, "%s", name);
  snprintf(kelm_debug_string, sizeof kelm_debug_string, "mount_embedded_cart: %s (%d chars) %s\n", name,
           (int)strlen(cart->code), e.hash);
  kelm_debug(kelm_debug_string);
  KelmFile *f = kelm_fopen_vdisk(name, "w");
  if (!f) {
    kelm_debug("** mount_embedded_cart: failed to mount");
    return;
  }
  kelm_save_zandev_cart_to_file(cart, f);
  kelm_fclose(f);  // the virtual disk keeps the file
}

const char *get_embedded_cart_hash_for_filename(const char *name, int try_variants) {
  if (!name) return nullptr;
  for (int i = 0; i < embedded_carts; i++) {
    const char *f = hash_to_filename[i].filename;
    if (strcmp(f, name) == 0) return hash_to_filename[i].hash;
    if (try_variants) {
      char kq[1024], png[1100];
      inject_kq_extension(f, kq);
      snprintf(png, sizeof png, "%s.png", kq);
      if (strcmp(kq, name) == 0 || strcmp(png, name) == 0) return hash_to_filename[i].hash;
    }
  }
  return nullptr;
}

namespace {

// Folds a path's steps from the root into dst ("/a/b", 1024 bytes, "" for the root), never
// above the root; a step that would not fit ends what dst takes. True when a ".." climbed
// above the root at any point.
bool walk_path(std::string_view full, char *dst) {
  std::vector<std::string_view> steps;
  const bool climbed = kelm_fold_path(steps, full) > 0;
  std::string walked;
  for (const std::string_view step : steps) {
    std::string next = kelm_join_in_tree(walked, step);

    if (next.size() >= 1024) break;  // a path that would not fit keeps its whole components
    walked = std::move(next);
  }
  memcpy(dst, walked.c_str(), walked.size() + 1);
  return climbed;
}

}  // namespace

void zandev_normalise_path_ex(const char *src, const char *current, char *dst) {
  if (!src) src = "";
  if (strcmp(src, "/") == 0) {
    strcpy(dst, "/");
    return;
  }
  walk_path(
      src[0] == '/' ? std::string(src) : kelm_join_path(kelm_join_path("/", current ? current : ""), src),
      dst);
}

void normalise_zandev_path(const char *src, char *dst) {
  zandev_normalise_path_ex(src, cart_state.current_folder, dst);
}

namespace {

// Without a root folder the console's root is the working folder, never the host's "/".
const char *console_root() { return cart_state.root_folder[0] ? cart_state.root_folder : "./"; }

}  // namespace

bool zandev_host_path_in_root(const char *path) { return kelm_real_path_within(path, console_root(), true); }

bool zandev_path_under_folder(const char *folder, const char *current, const char *path, char *out) {
  out[0] = 0;
  if (!path) path = "";
  const std::string full =
      path[0] == '/' ? std::string(path) : kelm_join_path(kelm_join_path("/", current ? current : ""), path);

  char walked[1024];
  if (walk_path(full, walked)) return false;
  // An empty folder is the working folder: its paths stay as relative as they were given.
  std::string host;
  if (folder[0]) {
    size_t n = strlen(folder);
    if (folder[n - 1] == '/') n--;
    host.assign(folder, n);
    host += walked;
  } else {
    host = walked[0] ? walked + 1 : ".";
  }
  if (host.size() >= KELM_PATH_MAX || !kelm_real_path_within(host.c_str(), folder[0] ? folder : "./", true))
    return false;
  snprintf(out, KELM_PATH_MAX, "%s", host.c_str());
  return true;
}

bool zandev_carts_path(const char *path, char *out) {
  return zandev_path_under_folder(console_root(), cart_state.current_folder, path, out);
}

bool zandev_console_folder(const char *host_folder, char *out) {
  out[0] = 0;
  const char *root = console_root();
  if (!host_folder || !host_folder[0] || !kelm_real_path_within(host_folder, root, true)) return false;
  // Written under the root as the console names its files, or reached there through a link.
  std::string rest;
  if (kelm_path_within(host_folder, root, true)) {
    size_t n = strlen(root);
    while (n > 1 && root[n - 1] == '/') n--;  // the folder itself may be written without it
    rest = host_folder + n;
  } else {
    char real_folder[PATH_MAX], real_root[PATH_MAX];
    if (!realpath(host_folder, real_folder) || !realpath(root, real_root)) return false;
    if (!kelm_path_within(real_folder, real_root, true)) return false;
    rest = real_folder + strlen(real_root);
  }
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  if (rest.size() + 2 > 1024) return false;
  snprintf(out, 1024, "/%s", rest.c_str());
  return true;
}

const char *resolve_to_host_filename(const char *path) {
  static char out[2100];
  char norm[1024];
  normalise_zandev_path(path ? path : "", norm);
  if (strcmp(norm, "/") == 0) norm[0] = 0;
  const char *root = console_root();
  int root_len = (int)strlen(root);
  if (root_len > 0 && root[root_len - 1] == '/') root_len--;
  snprintf(out, sizeof out, "%.*s%s", root_len, root, norm);
  return out;
}

bool zandev_real_path_inside(const char *path, const char *folder) {
  return kelm_real_path_within(path, folder, false);
}

bool zandev_legal_file_name(const char *name, size_t len, const char *extra) {
  if (!name || (len > 0 && name[0] == '-')) return false;
  for (size_t i = 0; i < len; i++) {
    const char c = name[i];
    if (zandev_plain_file_name_char(c) || c == '.' || c == '/' || c == '@') continue;
    if (c == 0 || !extra || !strchr(extra, c)) return false;
  }
  return kelm_is_legal_filename(name) != 0;
}

std::string zandev_shown_file_name(const char *name, size_t len) {
  std::string shown;
  for (size_t i = 0; name && i < len; i++) {
    const unsigned char c = (unsigned char)name[i];
    if (c < 32 || c == 127)
      shown.append(1, '\\').append(std::to_string(c));
    else
      shown += (char)c;
  }
  return shown;
}

namespace {
std::string not_a_file_line(const char *path, KelmHostKind kind) {
  return std::string(kelm_get_filename_without_path(path)) + " is a " + kelm_host_kind_name(kind) +
         ", not a file";
}
}  // namespace

std::optional<std::string> zandev_read_refusal(const char *path) {
  if (!path || !*path) return std::nullopt;
  const KelmHostKind kind = kelm_host_kind(path);
  if (kind == KELM_HOST_PIPE || kind == KELM_HOST_SOCKET || kind == KELM_HOST_DEVICE)
    return not_a_file_line(path, kind);
  return std::nullopt;
}

std::optional<WriteRefusal> zandev_write_refusal(const char *path) {
  if (!path || !*path) return std::nullopt;
  const KelmHostKind kind = kelm_host_kind(path);
  if (kind != KELM_HOST_NONE && kind != KELM_HOST_FILE)
    return WriteRefusal{not_a_file_line(path, kind), "not a file: not saved"};
  if (kelm_host_file_read_only(path)) return WriteRefusal{"the file is read-only", "read-only: not saved"};
  char folder[KELM_PATH_MAX];
  kelm_split_filename(path, folder, nullptr, nullptr);
  if (folder[0] && !kelm_directory_exists(folder))
    return WriteRefusal{"no such folder: mkdir makes one", "no such folder: not saved"};
  if (kelm_host_folder_read_only(folder[0] ? folder : "."))
    return WriteRefusal{"the folder is read-only", "read-only folder: not saved"};
  return std::nullopt;
}

CartsEntry zandev_carts_entry(const char *folder, const char *name, KelmHostKind *kind) {
  const std::string path = kelm_join_path(folder ? folder : "", name ? name : "");
  const KelmHostKind k = kelm_host_kind(path.c_str());
  if (kind) *kind = k;
  if (k == KELM_HOST_NONE || !zandev_host_path_in_root(path.c_str())) return CartsEntry::hidden;
  // A reserved device name (nul.kq, con) is refused by every command: not listed either.
  if (name && !kelm_is_legal_filename(name)) return CartsEntry::hidden;
  return k == KELM_HOST_FOLDER ? CartsEntry::folder
         : k == KELM_HOST_FILE ? CartsEntry::file
                               : CartsEntry::not_a_file;
}

void prefix_with_file_output_path(const char *name, char *out) {
  // A path that does not fit, or that leads out of the carts folder, names nothing.
  zandev_carts_path(name, out);
}

void zandev_plain_file_name(char *name) {
  // Only the last path component counts; then only plain characters stay.
  const char *base = name;
  for (const char *p = name; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  int n = 0;
  for (const char *p = base; *p && n < 63; p++)
    if (zandev_plain_file_name_char(*p)) name[n++] = *p;
  name[n] = 0;
}

char last_output_filename[1024];

const char *get_output_filename(const char *extension, int in_current_folder) {
  static char out[1024];
  char ext[16], base[64], name[160];
  // Every part a cart can choose is cut to a plain file name, so no output leaves the folder.
  snprintf(ext, sizeof ext, "%s", extension);
  zandev_plain_file_name(ext);
  snprintf(base, sizeof base, "%s", cart_naming().get_output_file_name_base());
  zandev_plain_file_name(base);
  if (!base[0]) strcpy(base, "zandev");
  snprintf(name, sizeof name, "%s_%%d.%s", base, ext);
  if (capture_timestamps) {
    KelmDateTime t{};
    kelm_get_datetime(&t, 1);
    snprintf(name, sizeof name, "%s_%d%02d%02d_%02d%02d%02d.%s", base, t.year, t.month, t.day, t.hour,
             t.minute, t.second, ext);
  }
  char chosen[64];
  snprintf(chosen, sizeof chosen, "%s", capture_filename);
  zandev_plain_file_name(chosen);
  if (chosen[0]) snprintf(name, sizeof name, "%s.%s", chosen, ext);

  // Captures go to the desktop folder, made when missing; where it cannot be made, to the
  // per-user data folder.
  bool desktop = !in_current_folder;
  if (desktop) {
    char folder[KELM_PATH_MAX];
    kelm_prefix_with_desktop_path("", folder);
    if (folder[0] && !kelm_directory_exists(folder)) kelm_mkdir(folder);
    desktop = folder[0] && kelm_directory_exists(folder);
  }
  auto place = [&](const char *file, char *dst) {
    if (in_current_folder)
      prefix_with_file_output_path(file, dst);
    else if (desktop)
      kelm_prefix_with_desktop_path(file, dst);
    else
      kelm_prefix_with_appdata_path(file, dst);
  };
  if (strchr(name, '%')) {
    for (int n = 0; n < 100000; n++) {
      char file[200];
      snprintf(file, sizeof file, name, n);
      place(file, out);
      if (!kelm_file_exists(out)) break;
    }
  } else {
    place(name, out);
  }
  snprintf(last_output_filename, sizeof last_output_filename, "%s", out);
  return out;
}

int save_png_screenshot(KelmBitmap *bmp, int scale, int in_current_folder) {
  if (!bmp || bmp->bpp != 8) return 1;
  if (scale <= 0) scale = std::max(1, cart_naming().screenshot_scale());
  if (scale > 32) scale = 32;
  KelmBitmap *big = kelm_create_bitmap(bmp->w * scale, bmp->h * scale, 8);
  if (!big) return 1;
  for (int y = 0; y < big->h; y++)
    for (int x = 0; x < big->w; x++) {
      uint8_t c = bmp->rows[y / scale][x / scale];
      big->rows[y][x] = c ? c : 16;  // colour 0 stays opaque black in the picture
    }
  const char *path = get_output_filename("png", in_current_folder);
  snprintf(kelm_debug_string, sizeof kelm_debug_string, "saving screenshot to: %s\n", path);
  kelm_debug(kelm_debug_string);
  kelm_save_png(path, big);
  kelm_destroy_bitmap(big);
  return kelm_file_exists(path) ? 0 : 1;
}
