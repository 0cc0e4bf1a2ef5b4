// Folder listings: host entries, RAM children and child mount points merged into one list in
// natural order, folders first; and the counted Listing that C callers fill and edit.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "engine/path.h"
#include "engine/save.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/kernel/buffer.h"

namespace tvfs {

namespace {

constexpr int kMaxNames = kListedNamesMax;

const char *cstr(const Buffer *b) { return reinterpret_cast<const char *>(b->data); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool dot_or_slash(char c) { return c == '.' || c == '/'; }

// The decimal number at s (wrapping at 32 bits, as the order always has), s moved past it.
int32_t read_number(const char *&s) {
  uint32_t v = 0;
  while (is_digit(*s)) v = v * 10 + static_cast<uint32_t>(*s++ - '0');
  return static_cast<int32_t>(v);
}

// A strict order for sorting: names the comparison calls equal stay equivalent.
bool natural_less(const char *a, const char *b) {
  return compare_str_item(a, b) < 0 && compare_str_item(b, a) >= 0;
}

// The names of one listing, NUL-terminated and packed into one Buffer, with a table of where each
// starts; a folder's name keeps a trailing "/" until the output.
struct Gatherer {
  Buffer *names = create_buffer_2(4096, kPathGroup);
  int32_t offset[kMaxNames];
  int count = 0;

  Gatherer() = default;
  Gatherer(const Gatherer &) = delete;
  Gatherer &operator=(const Gatherer &) = delete;
  ~Gatherer() { destroy_buffer(names); }

  void add(const char *name, bool folder) {
    if (count >= kMaxNames) return;
    const int at = names->length;
    names->cursor = at;
    const int n = static_cast<int>(strlen(name));
    if (bwrite(name, 1, n, names) != n || (folder && bwrite("/", 1, 1, names) != 1) ||
        bwrite_uint8(0, names) != 1) {
      names->length = names->cursor = at;  // no room: the name is dropped
      return;
    }
    offset[count++] = at;
  }
  const char *name(int i) const { return reinterpret_cast<const char *>(names->data) + offset[i]; }
};

bool is_mount_point(const std::string &path) {
  return get_mount_by_mount_point(path.c_str(), MOUNT_ANY) != nullptr;
}

// A host name that a path can name: only path characters (so no "#", which would start a
// location), and short enough to stay a segment. Other names (a space, a letter outside ASCII,
// a quote, a control byte) cannot be opened, fetched or entered, so they are not listed.
bool reachable_name(const char *name) {
  size_t n = 0;
  for (; name[n] != 0; n++)
    if (is_path_char(static_cast<unsigned char>(name[n])) == 0) return false;
  return n < 255;
}

// Counts a host entry left out by why, keeping the first in natural order.
void leave_out(LeftOut &out, const char *name, bool link) {
  (link ? out.links : out.names)++;
  if (out.count() == 1 || compare_str_item(name, out.first.c_str()) < 0) {
    out.first = name;
    out.first_is_link = link;
  }
}

bool gather_host(const char *folder, const std::string &canonical, Gatherer &g, LeftOut &hidden) {
  DIR *d = opendir(folder);
  if (d == nullptr) return false;
  const std::string base = kelm_join_in_tree(canonical, "");  // "" is the top
  while (const dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // A save's temporary file is no file of the user's: never listed, and removed when the
    // save that made it was interrupted (no save holds it any more).
    if (kelm_save_temp_name(e->d_name)) {
      const std::string path = kelm_join_path(folder, e->d_name);
      if (kelm_save_temp_orphaned(path.c_str())) unlink(path.c_str());
      continue;
    }
    if (!reachable_name(e->d_name)) {
      leave_out(hidden, e->d_name, false);
      continue;
    }
    if (is_mount_point(base + e->d_name)) continue;
    bool dir = e->d_type == DT_DIR;
    struct stat st;
    const std::string full = kelm_join_path(folder, e->d_name);
    // Asked when the host gives no type: on file systems that report none every folder would show as a file.
    const bool link = e->d_type == DT_LNK ||
                      (e->d_type == DT_UNKNOWN && lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    // A link is left out (and counted): what it leads to is listed where it lies, and a copy or
    // a delete of this folder must not reach through it into another folder, or out of the
    // drive.
    if (link) {
      leave_out(hidden, e->d_name, true);
      continue;
    }
    if (e->d_type == DT_UNKNOWN) {
      dir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // A cartridge folder on the host is shown as a file.
    g.add(e->d_name, dir && tvq_path_kind(e->d_name) == CART_NONE);
  }
  closedir(d);
  return true;
}

void gather_ram(const std::string &origin, Gatherer &g) {
  const std::string prefix = kelm_join_in_tree(origin, "");
  for (int i = 0; i < num_pfiles; i++) {
    const FileRecord *f = pfiles[i];
    if (f->kind != PFILE_RAM) continue;
    const char *path = cstr(f->path);
    if (strncmp(path, prefix.c_str(), prefix.size()) != 0) continue;
    const char *name = path + prefix.size();
    if (name[0] == 0 || strchr(name, '/') != nullptr || name[0] == '.') continue;
    if (is_mount_point(path)) continue;
    g.add(name, (f->attributes & PFILE_ATTR_FOLDER) != 0);
  }
}

void gather_mounts(const std::string &canonical, Gatherer &g) {
  const std::string prefix = kelm_join_in_tree(canonical, "");

  for (int i = 0; i < pmounts; i++) {
    const Buffer *mp = pmount[i].mount_point;
    if (mp->length <= 1 || strncmp(cstr(mp), prefix.c_str(), prefix.size()) != 0) continue;
    const char *seg = cstr(mp) + prefix.size();
    if (seg[0] == 0 || strchr(seg, '/') != nullptr) continue;
    // a cart whose file went from the drive, kept only for the changes it holds
    if (cart_file_gone(pmount[i])) continue;
    g.add(seg, get_ext(seg)[0] == 0);  // a mounted cartridge is shown as a file
  }
}

}  // namespace

int compare_str_item(const char *a, const char *b) {
  const size_t la = strlen(a), lb = strlen(b);
  const bool fa = la > 0 && a[la - 1] == '/', fb = lb > 0 && b[lb - 1] == '/';
  if (fa != fb) return fa ? -1 : 1;
  for (;;) {
    if (*a == 0) return -1;
    if (*b == 0) return 1;
    const char ca = *a, cb = *b;
    if (is_digit(ca)) {
      if (!is_digit(cb)) return dot_or_slash(cb) ? 1 : -1;
      const int32_t na = read_number(a), nb = read_number(b);
      if (na != nb) return na < nb ? -1 : 1;
      continue;
    }
    if (is_digit(cb)) return dot_or_slash(ca) ? -1 : 1;
    const auto fold = [](char c) {
      return static_cast<int>(static_cast<signed char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    };
    if (fold(ca) != fold(cb)) return fold(ca) < fold(cb) ? -1 : 1;
    a++;
    b++;
  }
}

int compare_listing_item(const Buffer *a, const Buffer *b) {
  return compare_str_item(reinterpret_cast<const char *>(a->data), reinterpret_cast<const char *>(b->data));
}

int pflist(const char *path, tvlua::lua_State *L, Listing *out, LeftOut *left_out) {
  if (left_out != nullptr) *left_out = LeftOut{};
  flush_dirty_mounts_ex(0);
  Buffer *p = normalise_tarvolin_path(path);
  if (p == nullptr) return 0;
  // carts moved or deleted outside the machine leave the listing as soon as it looks
  forget_gone_carts(cstr(p));
  int kind = MOUNT_NONE;
  Buffer *origin = resolve_to_origin(cstr(p), &kind, 0);
  std::string canonical = cstr(p), orig = cstr(origin);
  destroy_buffer(p);
  destroy_buffer(origin);
  if (orig.empty() || kind == MOUNT_NONE) return 0;
  Gatherer g;
  LeftOut hidden;
  if (kind == MOUNT_HOST && !gather_host(orig.c_str(), canonical, g, hidden)) return 0;
  if (canonical == "/") canonical.clear();
  if (orig == "/") orig.clear();
  if (kind == MOUNT_RAM) gather_ram(orig, g);
  gather_mounts(canonical, g);
  std::stable_sort(g.offset, g.offset + g.count, [&g](int32_t a, int32_t b) {
    const char *base = reinterpret_cast<const char *>(g.names->data);
    return natural_less(base + a, base + b);
  });

  if (L != nullptr) tvlua::lua_createtable(L, g.count, 0);
  int folders = 0;
  for (int pass = 0; pass < 2; pass++) {
    for (int i = 0; i < g.count; i++) {
      const char *n = g.name(i);
      const size_t len = strlen(n);
      const bool folder = len > 0 && n[len - 1] == '/';
      if (folder != (pass == 0)) continue;
      folders += folder;
      if (i > 0 && strcmp(g.name(i - 1), n) == 0) continue;
      const size_t bare = folder ? len - 1 : len;
      if (L != nullptr) {
        tvlua::lua_pushlstring(L, n, bare);
        tvlua::lua_rawseti(L, -2, static_cast<tvlua::lua_Integer>(i + 1));
      }
      if (out != nullptr && out->count < kListingMax)
        listing_add(out, create_buffer_from_str(std::string(n, bare).c_str()));
    }
  }
  if (L == nullptr) {
    if (left_out != nullptr) *left_out = std::move(hidden);
    return 2;
  }
  tvlua::lua_pushinteger(L, folders);
  if (hidden.count() == 0) return 2;
  tvlua::lua_pushinteger(L, hidden.count());
  tvlua::lua_pushinteger(L, hidden.links);
  return 4;
}

Listing *create_listing() { return static_cast<Listing *>(calloc(1, sizeof(Listing))); }

void destroy_listing(Listing *l) {
  if (l == nullptr) return;
  for (int i = 0; i < l->count; i++) destroy_buffer(l->item[i]);
  free(l);
}

int listing_add(Listing *l, Buffer *name) {
  if (l->count >= kListingMax) return 0;
  l->item[l->count++] = name;
  return 1;
}

int listing_index_for_key(const Listing *l, const char *name) {
  for (int i = 0; i < l->count; i++)
    if (strcmp(to_cstr(l->item[i]), name) == 0) return i;
  return -1;
}

int listing_del(Listing *l, const char *name) {
  const int i = listing_index_for_key(l, name);
  if (i < 0) return 0;
  destroy_buffer(l->item[i]);
  memmove(&l->item[i], &l->item[i + 1], sizeof(Buffer *) * static_cast<size_t>(l->count - i - 1));
  l->item[--l->count] = nullptr;
  return 1;
}

void listing_sort(Listing *l) {
  std::stable_sort(l->item, l->item + l->count, [](const Buffer *a, const Buffer *b) {
    return compare_listing_item(a, b) < 0 && compare_listing_item(b, a) >= 0;
  });
}

void listing_debug(const Listing *l) {
  printf("--- listing: %d items ---\n", l->count);
  for (int i = 0; i < l->count; i++) printf("%d: %s\n", i, to_cstr(l->item[i]));
}

}  // namespace tvfs
