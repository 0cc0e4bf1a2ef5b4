// The mount table: resolution of virtual paths to origins, cartridge auto-mounting, dirty
// marks, write-back and the per-frame prune.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/disk.h"
#include "engine/path.h"
#include "engine/save.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/crc.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"

namespace tvfs {

Mount pmount[kMaxMounts];
int pmounts = 0;
int block_automounting = 0;
int64_t mount_index = 1;
int prune_slots_threshold = 4096;
int pending_sync = 0;

namespace {

constexpr int kPruneMounts = 6144;
constexpr int kThresholdMin = 4096;
constexpr int kThresholdMax = 0x38000;
constexpr int64_t kSyncIntervalMs = 2000;
// Mount::failed of a cart whose writer refused it (a picture cart too large): not tried again
// until the next change.
constexpr int32_t kMountRefused = 2;
// Mount::failed of a cart held back: damaged, or its file gone or changed on the drive. It is
// not tried again until the next change, or until the person says to replace the file.
constexpr int32_t kMountHeld = 3;

// a save interrupted at any depth leaves its temporary there
constexpr int kStaleSweepDepth = KELM_SWEEP_EVERY_DEPTH;

int32_t last_sync = 0;
char description[1024];

const char *cstr(const Buffer *b) { return reinterpret_cast<const char *>(b->data); }

Buffer *path_buffer(const char *s, size_t n) {
  Buffer *b = create_buffer_2(static_cast<int>(n), kPathGroup);
  bwrite(s, 1, static_cast<int>(n), b);
  to_cstr(b);
  return b;
}

// Appends an entry; NULL (nothing made) when the table is at its limit.
Mount *append_mount(int kind, Buffer *mount_point, Buffer *origin, int isr) {
  if (pmounts >= kMountLimit) {
    klog("** mount refused (table full): %s", cstr(mount_point));
    destroy_buffer(mount_point);
    destroy_buffer(origin);
    return nullptr;
  }
  Mount *m = &pmount[pmounts++];
  *m = Mount{};
  m->kind = kind;
  m->mount_point = mount_point;
  m->origin = origin;
  m->isr = isr;
  return m;
}

bool starts_with(const Buffer *b, const char *prefix) {
  return strncmp(cstr(b), prefix, strlen(prefix)) == 0;
}

// Releases the RAM records at or below a mount's origin.
void release_origin_files(const Mount *m) { delete_ram_files_in_path(m->origin); }

// Removes mounts matching `drop` (the walk stays at the same position after a removal).
template <typename Drop>
void drop_mounts(Drop drop) {
  for (int i = 0; i < pmounts;) {
    if (drop(pmount[i])) {
      release_origin_files(&pmount[i]);
      delete_mount_entry(i);
    } else {
      i++;
    }
  }
}

// Writes back every dirty mount, last first, unless a process is exclusive.
void flush_all() { flush_dirty_mounts_ex(0); }

// The reader and writer of a mounted cart. A folder made at /A.TVQ is never auto-mounted, but
// it holds the user's files all the same, so its case-blind extension picks them when the raw
// suffix does not.
CartForm cart_form_for_files(const char *path, int len) {
  const CartForm form = cart_form_of(path, len);
  return form != CART_NONE ? form : tvq_path_kind(path);
}

// The cart that the RAM folder of mount `index` packs into, in the given form: a new Buffer,
// or null when the writer refuses (a picture cart too large; the writer has said why). The
// writer may add records, never mounts.
Buffer *pack_mount(int index, CartForm form) {
  Buffer *origin = create_buffer_from_buffer_2(pmount[index].origin, kPathGroup);
  Buffer *cart = create_buffer_2(4096, kPathGroup);
  int refused = 0;
  std::string first_line;  // the cart file's own first line stays as it was
  if (form == CART_TEXT)
    write_tvq_from_ram_files(
        cart, origin,
        pfile_first_line(cstr(pmount[index].mount_point), 1, &first_line) ? first_line.c_str() : nullptr);
  else if (form == CART_ROM)
    write_tvq_rom_from_ram_files(cart, origin, 0);
  else
    refused = write_tvq_png_from_ram_files(cart, origin);
  destroy_buffer(origin);
  if (refused == 0) return cart;
  destroy_buffer(cart);
  return nullptr;
}

// A host path in `folder` for a copy named `name` that no file holds yet: the name itself,
// else with "_2", "_3", ... before its first dot. Empty when all are taken.
std::string free_host_name(const std::string &folder, const std::string &name) {
  const size_t dot = name.find('.', 1);
  const std::string stem = name.substr(0, dot), rest = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 1; n < 1000; n++) {
    const std::string path = folder + "/" + (n == 1 ? name : stem + "_" + std::to_string(n) + rest);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return path;
  }
  return "";
}

// ---- the cart file behind a mount --------------------------------------------------------------

// The host file a cart mount's mount point names, past the mount; "" when it is no host place
// (a cart inside a cart, a RAM folder).
std::string host_cart_file(const char *mount_point) {
  int kind = MOUNT_NONE;
  const int saved = block_automounting;
  block_automounting = 1;
  Buffer *o = resolve_to_origin(mount_point, &kind, 1);
  block_automounting = saved;
  std::string host = kind == MOUNT_HOST ? cstr(o) : "";
  destroy_buffer(o);
  return host;
}
std::string host_cart_file(const Mount &m) { return host_cart_file(cstr(m.mount_point)); }

struct HostStamp {
  bool there = false;  // a regular file
  int64_t size = 0;
  int64_t mtime_ns = 0;
  uint64_t ino = 0;
};

HostStamp stamp_of(const std::string &host) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {true, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<uint64_t>(st.st_ino)};
}

// A host file's bytes in a new Buffer; null when it does not read (or is larger than a cart).
Buffer *read_host_cart(const std::string &host) {
  FILE *f = kelm_open_host_file(host.c_str(), "rb");
  if (f == nullptr) return nullptr;
  Buffer *b = create_buffer_2(65536, kPathGroup);
  uint8_t chunk[65536];
  size_t n = 0;
  while (b->length <= kMaxHostRead && (n = fread(chunk, 1, sizeof chunk, f)) > 0)
    bwrite(chunk, 1, static_cast<int>(n), b);
  const bool ok = ferror(f) == 0 && b->length <= kMaxHostRead;
  fclose(f);
  if (ok) return b;
  destroy_buffer(b);
  return nullptr;
}

// The digest of a host file's bytes; false when it does not read.
bool host_file_crc(const std::string &host, uint32_t *crc) {
  Buffer *b = read_host_cart(host);
  if (b == nullptr) return false;
  *crc = crc32b(b->data, b->length);
  destroy_buffer(b);
  return true;
}

// Keeps what the mount saw of its cart file: the bytes it read or wrote (null when there was
// no file), and the host's stamp of the file now.
void note_cart_file(Mount *m, const uint8_t *bytes, int64_t n) {
  const std::string host = host_cart_file(*m);
  m->file_known = host.empty() ? 0 : 1;
  if (host.empty()) return;
  const HostStamp st = stamp_of(host);
  m->file_there = bytes != nullptr && st.there ? 1 : 0;
  m->file_size = n;
  m->file_crc = bytes != nullptr ? crc32b(bytes, static_cast<int>(n)) : 0;
  m->file_mtime_ns = st.mtime_ns;
  m->file_ino = st.ino;
}

enum { FILE_SAME = 0, FILE_CHANGED = 1, FILE_GONE = 2 };

// The cart file now against what the mount saw: the same, changed (or put there since), or
// gone (moved or deleted). A file only touched (its bytes the same) counts as the same.
int cart_file_now(Mount *m) {
  if (m->file_known == 0) return FILE_SAME;
  const std::string host = host_cart_file(*m);
  if (host.empty()) return FILE_SAME;
  const HostStamp st = stamp_of(host);
  if (!st.there) return m->file_there != 0 ? FILE_GONE : FILE_SAME;
  if (m->file_there == 0 || st.size != m->file_size) return FILE_CHANGED;
  if (st.mtime_ns == m->file_mtime_ns && st.ino == m->file_ino) return FILE_SAME;
  uint32_t crc = 0;
  if (!host_file_crc(host, &crc) || crc != m->file_crc) return FILE_CHANGED;
  m->file_mtime_ns = st.mtime_ns;
  m->file_ino = st.ino;
  return FILE_SAME;
}

// Whether the mount is below the mount point (a cart mounted inside that cart).
bool mounted_below(const Mount &m, const std::string &mount_point) {
  const std::string mp = cstr(m.mount_point);
  return mp.size() > mount_point.size() && mp.compare(0, mount_point.size(), mount_point) == 0 &&
         mp[mount_point.size()] == '/';
}

// Takes the cart file as it is now as the one the mount's changes replace.
void take_cart_file(Mount *m) {
  const std::string host = host_cart_file(*m);
  const HostStamp st = stamp_of(host);
  uint32_t crc = 0;
  if (host.empty() || !st.there || !host_file_crc(host, &crc)) return;
  m->file_there = 1;
  m->file_size = st.size;
  m->file_crc = crc;
  m->file_mtime_ns = st.mtime_ns;
  m->file_ino = st.ino;
}

// What unpacking a cart file gave: refused (it did not fit in RAM; what fit went again), the
// reader's reason for damage, and the bytes read (null when no file was read).
struct Unpacked {
  bool refused = false;
  const char *damage = nullptr;
  bool reproduced = true;   // writing the folder back gives the bytes read (cart_reproduced)
  Buffer *bytes = nullptr;  // the caller destroys it
};

// Whether writing back what a reader made of a cart file's bytes in the folder would give those
// bytes again: the one test behind every write-back, so that no damage, old form or other line
// ends, listed or not, is written over without a copy of the file kept first. A text cart is
// packed again as its writer packs it (with the file's own first line); a ROM or picture cart
// is compared by what its block unpacks to.
bool cart_reproduced(const char *folder, CartForm form, const Buffer *bytes) {
  if (bytes == nullptr || bytes->length == 0) return true;  // a new cart: nothing to lose
  BufferPtr origin(path_buffer(folder, strlen(folder)));
  switch (form) {
    case CART_TEXT: {
      std::string first;
      const bool plain = plain_first_line(bytes->data, bytes->length, &first);
      BufferPtr again(create_buffer_2(bytes->length + 64, kPathGroup));
      write_tvq_from_ram_files(again.get(), origin.get(), plain ? first.c_str() : nullptr);
      return again->length == bytes->length && memcmp(again->data, bytes->data, size_t(bytes->length)) == 0;
    }
    case CART_ROM:
      return tvq_rom_reproduces(bytes->data, bytes->length, origin.get(), 0, false);
    case CART_PNG:
      return tvq_png_reproduces(bytes, origin.get());
    default:
      return true;
  }
}

// Unpacks the bytes of the cart file at cart_path (null: no file, a new cart) into the folder.
Unpacked unpack_cart_bytes(const char *folder, const char *cart_path, Buffer *bytes) {
  Unpacked u;
  cart_unpack_refused = false;
  cart_unpack_damage = nullptr;
  // an empty file is a new cart, with nothing in it to lose
  const CartForm form = cart_form_for_files(cart_path, static_cast<int>(strlen(cart_path)));
  if (bytes != nullptr && bytes->length > 0) {
    bytes->cursor = 0;
    switch (form) {
      case CART_TEXT:
        populate_ram_folder_from_tvq_buffer(folder, bytes);
        break;
      case CART_ROM:
        populate_ram_folder_from_tvq_rom_buffer_ex(folder, bytes, 0);
        break;
      case CART_PNG:
        populate_ram_folder_from_tvq_png_buffer(folder, bytes);
        break;
      default:
        break;
    }
  }
  if (bytes != nullptr) u.bytes = create_buffer_from_buffer_2(bytes, kPathGroup);
  u.damage = cart_unpack_damage;
  cart_unpack_damage = nullptr;
  if (u.damage == nullptr && !cart_unpack_refused) u.reproduced = cart_reproduced(folder, form, bytes);
  if (cart_unpack_refused) {  // what did fit goes again
    cart_unpack_refused = false;
    u.refused = true;
    if (Buffer *made = normalise_tarvolin_path(folder)) {
      delete_ram_files_in_path(made);
      destroy_buffer(made);
    }
  }
  return u;
}

// How work on a cart that takes no changes is kept: its editors save it whole as another cart.
constexpr const char *kKeepWork = "Ctrl+Shift+S in its editors saves the work as another cart";

// Says, where the person looks (standard error) and in the log, that a cart could not be read
// whole, naming it by its own path.
void tell_damage(const char *cart_path, const char *damage) {
  fprintf(stderr, "** %s is damaged (%s): it is read-only, and never written over; %s\n", cart_path, damage,
          kKeepWork);
  fflush(stderr);
  klog("** %s is damaged (%s): it is read-only, and never written over; %s", cart_path, damage, kKeepWork);
}

// Unpacks the cart file of a mount without changes of its own again into its folder, so that
// it follows a file changed outside the machine.
void unpack_again(int index) {
  const std::string mp = cstr(pmount[index].mount_point), folder = cstr(pmount[index].origin);
  release_origin_files(&pmount[index]);
  pmkdir(folder.c_str());
  const int there = probe_cart_file(mp.c_str());
  Buffer *bytes = there == CART_FILE_CART ? read_host_cart(host_cart_file(pmount[index])) : nullptr;
  Unpacked u = unpack_cart_bytes(folder.c_str(), mp.c_str(), bytes);
  destroy_buffer(bytes);
  Mount *m = &pmount[index];
  m->damage = u.refused                  ? "it does not fit in the machine's memory"
              : there == CART_FILE_OTHER ? "its bytes are no longer a cart's"
                                         : u.damage;
  if (m->damage != nullptr) tell_damage(mp.c_str(), m->damage);
  m->keep_original = m->damage == nullptr && !u.reproduced ? 1 : 0;
  note_cart_file(m, u.bytes != nullptr ? u.bytes->data : nullptr, u.bytes != nullptr ? u.bytes->length : 0);
  if (there == CART_FILE_OTHER) take_cart_file(m);
  destroy_buffer(u.bytes);
  m->dirty = 0;  // the unpacking wrote into the folder, but nothing in it is the machine's own
  m->deadline = 0;
  m->failed = 0;
}

// The cart file of a mount now: the same, or, for a mount without changes, unpacked again
// when it changed; otherwise FILE_CHANGED (the mount holds changes) or FILE_GONE.
int follow_cart_file(int index) {
  const int now = cart_file_now(&pmount[index]);
  if (now == FILE_CHANGED && pmount[index].dirty == 0) {
    unpack_again(index);
    return FILE_SAME;
  }
  return now;
}

// The mount of the cart that holds a folded path (its own cart mount, not a mount above
// it), or -1.
int cart_mount_holding(const char *cp) {
  int best = -1, best_depth = -1;
  for (int i = 0; i < pmounts; i++) {
    const int d = get_path_parent_match_depth(cstr(pmount[i].mount_point), cp);
    if (d > best_depth) best = i, best_depth = d;
  }
  if (best < 0 || !starts_with(pmount[best].origin, "/ram/mount/") ||
      cart_form_for_files(cstr(pmount[best].mount_point), pmount[best].mount_point->length) == CART_NONE)
    return -1;
  return best;
}

// The bytes of a cart mount's file as they are now (a host file, or a file in a RAM folder for
// a cart inside a cart), or null when it does not read.
Buffer *cart_file_bytes_at(const char *mount_point) {
  const std::string host = host_cart_file(mount_point);
  if (!host.empty()) return read_host_cart(host);
  int kind = MOUNT_NONE;
  const int saved = block_automounting;
  block_automounting = 1;
  BufferPtr o(resolve_to_origin(mount_point, &kind, 1));
  block_automounting = saved;
  const FileRecord *f = kind == MOUNT_RAM ? get_ram_file_by_name(cstr(o.get())) : nullptr;
  return f != nullptr && (f->attributes & PFILE_ATTR_FOLDER) == 0
             ? create_buffer_from_buffer_2(f->contents, kPathGroup)
             : nullptr;
}

// Writes the file of cart mount `index` as it is now to a new name beside it, of its own form
// ("game.tvq" kept as "game_original.tvq", or "game_original_2.tvq", ...): the name it went to,
// or "" when it could not be kept.
std::string keep_original_beside(const std::string &mp, const Buffer *bytes) {
  if (bytes == nullptr) return "";
  static constexpr const char *kSuffix[] = {"", ".tvq", ".tvq.rom", ".tvq.png"};
  const std::string suffix = kSuffix[cart_form_for_files(mp.c_str(), static_cast<int>(mp.size()))];
  const size_t slash = mp.rfind('/') + 1;
  size_t stem_end = mp.size() >= slash + suffix.size() ? mp.size() - suffix.size() : mp.size();
  // a name short enough that the saver's temporary name still fits beside it
  stem_end = std::min(stem_end, slash + 160);
  const std::string stem = mp.substr(0, stem_end);
  for (int n = 1; n < 1000; n++) {
    const std::string name = stem + "_original" + (n == 1 ? "" : "_" + std::to_string(n)) + suffix;
    if (pfile_size64(name.c_str(), 1) >= 0 || pdisk_directory_exists(name.c_str(), 1) != 0) continue;
    FileRecord *f = pfopen(name.c_str(), "wf");
    if (f == nullptr) return "";
    bwrite(bytes->data, 1, bytes->length, f->contents);
    return pfclose_checked(f) == 0 ? name : "";
  }
  return "";
}

// A fresh RAM folder for a cart's files, "/ram/mount/mN".
std::string new_cart_folder() {
  pmkdir("/ram/mount");
  char folder[256];
  for (;;) {
    snprintf(folder, sizeof folder, "/ram/mount/m%" PRId64, mount_index++);
    if (get_ram_file_by_name(folder) == nullptr) break;
    printf("!! %s\n", folder);
  }
  pmkdir(folder);
  return folder;
}

// Whether writing back what is read from a cart file's bytes gives those bytes: they are
// unpacked into a folder of their own, which goes again after.
bool cart_bytes_reproduce(const char *cart_path, Buffer *bytes) {
  if (bytes == nullptr || bytes->length == 0) return true;
  const std::string folder = new_cart_folder();
  const Unpacked u = unpack_cart_bytes(folder.c_str(), cart_path, bytes);
  destroy_buffer(u.bytes);
  BufferPtr made(normalise_tarvolin_path(folder.c_str()));
  if (made != nullptr) delete_ram_files_in_path(made.get());
  return !u.refused && u.damage == nullptr && u.reproduced;
}

}  // namespace

std::string cart_gate(const char *cart_path, int index) {
  BufferPtr p(normalise_tarvolin_path(cart_path));
  if (p == nullptr) return "";
  const std::string mp = cstr(p.get());
  if (cart_form_for_files(mp.c_str(), static_cast<int>(mp.size())) == CART_NONE) return "";
  BufferPtr bytes(cart_file_bytes_at(mp.c_str()));
  // a mount answered as it unpacked the file; otherwise the file is read now
  const bool keep =
      index >= 0 ? pmount[index].keep_original != 0 : !cart_bytes_reproduce(mp.c_str(), bytes.get());
  if (!keep) return "";
  const std::string kept = keep_original_beside(mp, bytes.get());
  if (kept.empty()) return "could not keep the original of " + mp + " beside it, so it is not written over";
  if (index >= 0) pmount[index].keep_original = 0;
  fprintf(stderr, "** %s is written in this machine's form; its file as it was is kept as %s\n", mp.c_str(),
          kept.c_str());
  fflush(stderr);
  klog("** %s is written in this machine's form; its file as it was is kept as %s", mp.c_str(), kept.c_str());
  return "";
}

std::string cart_file_refusal(const char *path) {
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) return "";
  const std::string cp = cstr(p.get());
  const CartForm form = cart_form_of(cp.c_str(), static_cast<int>(cp.size()));
  if (tvq_path_kind(cp.c_str()) == CART_NONE || pdisk_entry_kind(cp.c_str()) != ENTRY_FILE) return "";
  if (form == CART_NONE)
    return cp +
           " is a file, not a folder: a cart file opens as a folder only when its name ends in .tvq, "
           ".tvq.rom or "
           ".tvq.png, in lower case";
  if (get_mount_by_mount_point(cp.c_str(), MOUNT_ANY) != nullptr) return "";
  BufferPtr bytes(cart_file_bytes_at(cp.c_str()));
  const char *damage = bytes == nullptr    ? "it is too large for a cart, or cannot be read"
                       : form == CART_TEXT ? tvq_text_damage(bytes.get())
                       : form == CART_ROM  ? tvq_rom_damage(bytes.get())
                                           : tvq_png_damage(bytes.get());
  static constexpr const char *kForm[] = {"", "text", "ROM", "picture"};
  return cp + " does not read as a " + kForm[form] + " cart (" +
         (damage != nullptr ? damage : "its first bytes are not a cart's") +
         "), so nothing can be written into it; the file is left as it is";
}

namespace {

// Why the cart of a mount is not written back, or null.
const char *held_back_why(Mount *m) {
  if (m->damage != nullptr) return "it is damaged";
  switch (cart_file_now(m)) {
    case FILE_GONE:
      return "its file is gone from the drive (moved or deleted)";
    case FILE_CHANGED:
      return "its file changed on the drive";
    default:
      return nullptr;
  }
}

}  // namespace

bool cart_file_gone(const Mount &m) {
  if (m.file_known == 0 || m.file_there == 0) return false;
  const std::string host = host_cart_file(m);
  return !host.empty() && !stamp_of(host).there;
}

void forget_gone_carts(const char *folder) {
  const std::string f = folder;
  for (int i = pmounts - 1; i >= 0; i--) {
    const Mount &m = pmount[i];
    if (!starts_with(m.origin, "/ram/mount/")) continue;
    const std::string mp = cstr(m.mount_point);
    const size_t slash = mp.rfind('/');
    const std::string parent = slash == 0 ? "/" : mp.substr(0, slash);
    // what the listing shows (a cart in the folder), or what it is listed through
    if (parent != f && get_path_parent_match_depth(mp.c_str(), f.c_str()) < 0) continue;
    if (!cart_file_gone(m)) continue;
    // changes not yet written stay (the machine keeps them in a copy when it ends)
    bool changes = false;
    for (int j = 0; j < pmounts && !changes; j++)
      changes = pmount[j].dirty != 0 && (j == i || mounted_below(pmount[j], mp));
    if (changes) continue;
    // the carts mounted inside it go with it
    drop_mounts([&](const Mount &d) { return cstr(d.mount_point) == mp || mounted_below(d, mp); });
    i = pmounts;  // the table moved: look again from its end
  }
}

std::string cart_write_obstacle(const char *path, bool replace, const char **kind) {
  const char *unused = nullptr;
  const char *&word = kind != nullptr ? *kind : unused;
  word = nullptr;
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) return "";
  std::string cp = cstr(p.get());
  automount_p_path(cp.data());  // a cart is read (and its damage found) as it is mounted
  const int index = cart_mount_holding(cp.c_str());
  if (index < 0) return "";
  const std::string cart = cstr(pmount[index].mount_point);
  if (pmount[index].damage == nullptr) {
    switch (follow_cart_file(index)) {
      case FILE_GONE:
        word = "gone";
        return cart + " is gone from the drive (moved or deleted): it is not made again; " + kKeepWork;
      case FILE_CHANGED:
        if (replace) {
          take_cart_file(&pmount[index]);
          if (pmount[index].failed == kMountHeld) pmount[index].failed = 0;
          return "";
        }
        word = "changed";
        return cart + " changed on the drive while changes to it waited to be written";
      default:
        break;
    }
  }
  if (const char *damage = pmount[index].damage) {
    word = "damaged";
    return cart + " is damaged (" + damage + "): it is read-only, so that nothing is written over it; " +
           kKeepWork;
  }
  return "";
}

namespace {

// The mount of the picture cart that holds a path (the cart at the path, or the nearest above
// it), or -1.
int picture_cart_holding(const char *path) {
  BufferPtr p(path != nullptr ? normalise_tarvolin_path(path) : nullptr);
  if (p == nullptr) return -1;
  const int i = cart_mount_holding(cstr(p.get()));
  return i >= 0 && cart_form_for_files(cstr(pmount[i].mount_point), pmount[i].mount_point->length) == CART_PNG
             ? i
             : -1;
}

}  // namespace

std::string cart_form_refusal(const char *path) {
  const int i = picture_cart_holding(path);
  if (i < 0) return "";
  // Packing never makes more than LZ4's bound of the entries' bytes, so a cart that small
  // fits without being packed to tell.
  int64_t raw = 0;
  cart_for_each_entry(pmount[i].origin, [&](const FileRecord *f, const char *rel) {
    raw += static_cast<int64_t>(strlen(rel)) + 2;
    if ((f->attributes & PFILE_ATTR_FOLDER) == 0) raw += 5 + f->contents->length;
  });
  if (8 + raw + raw / 255 + 16 <= kMaxPngRom) return "";
  BufferPtr origin(create_buffer_from_buffer_2(pmount[i].origin, kPathGroup));
  BufferPtr rom(create_buffer_2(4096, kPathGroup));
  write_tvq_rom_from_ram_files(rom.get(), origin.get(), 4);
  if (rom->length <= kMaxPngRom) return "";
  char why[512];
  snprintf(
      why, sizeof why,
      "failed to store cartridge rom as png (too large): %s would pack to %d bytes, where a picture cart "
      "holds %d",
      cstr(pmount[i].mount_point), rom->length, kMaxPngRom);
  return why;
}

std::string cart_form_held(const char *path) {
  const int i = picture_cart_holding(path);
  if (i < 0 || pmount[i].dirty == 0) return "";
  if (pmount[i].failed != kMountRefused && cart_form_refusal(path).empty()) return "";
  return std::string(cstr(pmount[i].mount_point)) +
         " is too large for its picture (failed to store cartridge rom as png (too large)): what was saved "
         "into "
         "it is not in its file; make it smaller, or " +
         kKeepWork;
}

CartFit::CartFit(const char *path) {
  const int i = picture_cart_holding(path);
  if (i < 0) return;
  path_ = path;
  mount_point_ = cstr(pmount[i].mount_point);
  dirty_ = pmount[i].dirty;
  failed_ = pmount[i].failed;
  deadline_ = pmount[i].deadline;
  const int saved = block_automounting;
  block_automounting = 1;
  if (FileRecord *f = pfopen(path, "r")) {
    old_ = create_buffer_from_buffer_2(f->contents, kPathGroup);
    pfclose(f);
  }
  block_automounting = saved;
}

CartFit::~CartFit() { destroy_buffer(old_); }

std::string CartFit::check() {
  if (mount_point_.empty()) return "";
  std::string why = cart_form_refusal(path_.c_str());
  if (why.empty()) return "";
  // the file as it was (or none, as there was none), and the cart as it was before the write
  if (old_ != nullptr) {
    if (FileRecord *f = pfopen(path_.c_str(), "w")) {
      bwrite(old_->data, 1, old_->length, f->contents);
      pfclose(f);
    }
  } else {
    delete_path(path_.c_str());
  }
  if (Mount *m = get_mount_by_mount_point(mount_point_.c_str(), MOUNT_ANY)) {
    m->dirty = dirty_;
    m->failed = failed_;
    m->deadline = deadline_;
  }
  return why;
}

int keep_unsaved_carts(const char *host_folder) {
  int unsaved = 0;
  bool folder_made = false;
  for (int i = pmounts - 1; i >= 0; i--) {
    if (pmount[i].dirty == 0) continue;
    const std::string mp = cstr(pmount[i].mount_point);
    CartForm form = cart_form_for_files(mp.c_str(), static_cast<int>(mp.size()));
    if (form == CART_NONE) continue;
    unsaved++;
    std::string name = mp.substr(mp.rfind('/') + 1);
    // a picture cart too large for its picture is kept in the ROM form, which holds any size
    if (pmount[i].failed == kMountRefused && form == CART_PNG) {
      form = CART_ROM;
      name = name.substr(0, name.size() - 4) + ".rom";
    }
    std::string path;
    if (host_folder != nullptr && host_folder[0] != 0) {
      if (!folder_made) kelm_mkdir(host_folder), folder_made = true;
      path = free_host_name(host_folder, name);
    }
    const char *held = held_back_why(&pmount[i]);
    Buffer *cart = path.empty() ? nullptr : pack_mount(i, form);
    const bool kept =
        cart != nullptr && kelm_save_bytes(path.c_str(), cart->data, static_cast<size_t>(cart->length)) == 0;
    destroy_buffer(cart);
    if (kept && held != nullptr) {
      fprintf(stderr, "** %s was not written back (%s): its changes are kept in %s\n", mp.c_str(), held,
              path.c_str());
      klog("** %s was not written back (%s): its changes are kept in %s", mp.c_str(), held, path.c_str());
    } else if (kept) {
      fprintf(stderr, "** could not write back %s: its changes are kept in %s\n", mp.c_str(), path.c_str());
      klog("** could not write back %s: its changes are kept in %s", mp.c_str(), path.c_str());
    } else {
      fprintf(stderr, "** could not write back %s, nor keep a copy of it in %s: its changes are lost\n",
              mp.c_str(), host_folder != nullptr ? host_folder : "");
      klog("** could not write back %s, nor keep a copy of it: its changes are lost", mp.c_str());
    }
  }
  fflush(stderr);
  return unsaved;
}

std::vector<HeldCart> carts_held_back() {
  std::vector<HeldCart> held;
  for (int i = 0; i < pmounts; i++) {
    Mount *m = &pmount[i];
    const CartForm form = cart_form_for_files(cstr(m->mount_point), m->mount_point->length);
    if (m->dirty == 0 || form == CART_NONE) continue;
    // (a picture cart too large is refused by its writer, whether or not it has been tried)
    const bool too_large =
        m->failed == kMountRefused || (form == CART_PNG && !cart_form_refusal(cstr(m->mount_point)).empty());
    const char *why = too_large ? "it is too large for its picture" : held_back_why(m);
    // a cart held back once is not tried again at the end, even if its file is as it was again
    if (why == nullptr && m->failed == kMountHeld) why = "its file changed on the drive";
    if (why == nullptr && m->failed != 0) why = "its file could not be written";
    if (why != nullptr) held.push_back({cstr(m->mount_point), why});
  }
  return held;
}

CartForm cart_form_of(const char *path, int len) {
  const auto ends = [&](const char *suffix) {
    const int n = static_cast<int>(strlen(suffix));
    return len > n && memcmp(path + len - n, suffix, static_cast<size_t>(n)) == 0;
  };
  if (ends(".tvq")) return CART_TEXT;
  if (ends(".tvq.rom")) return CART_ROM;
  if (ends(".tvq.png")) return CART_PNG;
  return CART_NONE;
}

int64_t pdisk_now() { return os_get_time(); }
bool pdisk_exclusive() { return app.exclusive_process != EXCLUSIVE_NONE; }

void pdisk_clear_mounts() {
  for (int i = 0; i < pmounts; i++) {
    destroy_buffer(pmount[i].mount_point);
    destroy_buffer(pmount[i].origin);
  }
  memset(pmount, 0, sizeof(Mount) * static_cast<size_t>(pmounts));
  pmounts = 0;
}

int mount_host_path(const char *mount_point, const char *host_folder) {
  const auto trimmed = [](const char *s) {
    size_t n = strlen(s);
    if (n > 0 && s[n - 1] == '/') n--;
    return path_buffer(s, n);
  };
  Mount *m = append_mount(MOUNT_HOST, trimmed(mount_point), trimmed(host_folder), 0);
  // what saves interrupted by an earlier run left in the folder goes as the folder comes in
  if (m != nullptr) kelm_remove_stale_save_temps(cstr(m->origin), kStaleSweepDepth);
  return m != nullptr ? 0 : -1;
}

int mount_ram_folder(const char *path) {
  Buffer *p = normalise_tarvolin_path(path);
  if (p == nullptr) return 1;
  return append_mount(MOUNT_RAM, p, create_buffer_from_buffer_2(p, kPathGroup), 1) != nullptr ? 0 : 1;
}

Mount *mount_p_path(const char *mount_point, const char *target) {
  Buffer *mp = normalise_tarvolin_path(mount_point);
  if (mp == nullptr || !is_legal_path(target)) {
    destroy_buffer(mp);
    return nullptr;
  }
  int kind = MOUNT_NONE;
  Buffer *origin = resolve_to_origin(target, &kind, 0);
  if (origin->length == 0 || kind == MOUNT_NONE) {
    destroy_buffer(mp);
    destroy_buffer(origin);
    return nullptr;
  }
  return append_mount(kind, mp, origin, 0);
}

const char *mount_p_path_for_process(const char *mount_point, const char *target) {
  static char why[640];
  if (const std::string what = target != nullptr ? pdisk_host_obstacle(target, 0, false) : "";
      !what.empty()) {
    snprintf(why, sizeof why, "mount: %s", what.c_str());
    return why;
  }
  Buffer *t = target != nullptr ? normalise_tarvolin_path(target) : nullptr;
  const bool no_cart = t != nullptr && cart_form_of(cstr(t), t->length) != CART_NONE &&
                       pdisk_directory_exists(cstr(t), 1) == 0 && probe_cart_file(cstr(t)) == CART_FILE_OTHER;
  if (no_cart) snprintf(why, sizeof why, "mount: %s is no cart: its bytes are not a cart's", cstr(t));
  // a mount of nothing would show an empty folder where the caller expects its files (a host
  // folder's path names no place of this tree: the drive's own folders do)
  const bool nothing = t != nullptr && !no_cart && pdisk_entry_kind(cstr(t)) == ENTRY_NONE;
  if (nothing)
    snprintf(why, sizeof why, "mount: nothing at %s to mount (the target is a path of this machine's files)",
             cstr(t));
  destroy_buffer(t);
  if (no_cart || nothing) return why;
  if (mount_p_path(mount_point, target) != nullptr) return nullptr;
  snprintf(why, sizeof why, "mount: could not mount %s at %s", target != nullptr ? target : "",
           mount_point != nullptr ? mount_point : "");
  return why;
}

Mount *mount_tvq_path(const char *cart_path) {
  if (cart_path == nullptr) return nullptr;
  Buffer *canonical = normalise_tarvolin_path(cart_path);
  if (canonical != nullptr) {
    Mount *m = get_mount_by_mount_point(cstr(canonical), MOUNT_ANY);
    if (m != nullptr) {
      destroy_buffer(canonical);
      return m;
    }
  }
  // Refused before a folder is made that no mount would own: a full table, or a file at the
  // path that is no cart (too large for one, or its bytes another's), which is never read here
  // and which a write-back would replace.
  const int there = pmounts < kMountLimit ? probe_cart_file(cart_path) : CART_FILE_OTHER;
  if (there == CART_FILE_OTHER) {
    if (pmounts < kMountLimit) klog("** not mounted (no cart by its bytes): %s", cart_path);
    destroy_buffer(canonical);
    return nullptr;
  }
  const std::string made = new_cart_folder();
  const char *folder = made.c_str();
  const int saved_block = block_automounting;
  block_automounting = 1;  // the file itself, which is not mounted yet
  FileRecord *f = there == CART_FILE_CART ? pfopen(cart_path, "r") : nullptr;
  block_automounting = saved_block;
  Unpacked u = unpack_cart_bytes(folder, cart_path, f != nullptr ? f->contents : nullptr);
  if (f != nullptr) pfclose(f);
  if (u.refused || canonical == nullptr) {  // the cart is not mounted
    destroy_buffer(u.bytes);
    destroy_buffer(canonical);
    return nullptr;
  }
  int kind = MOUNT_NONE;
  Buffer *origin = resolve_to_origin(folder, &kind, 0);
  Mount *m = nullptr;
  if (origin->length == 0) {
    destroy_buffer(canonical);
    destroy_buffer(origin);
  } else {
    m = append_mount(kind, canonical, origin, 0);  // which takes both, mounted or not
  }
  if (m == nullptr) {
    destroy_buffer(u.bytes);
    return nullptr;
  }
  m->damage = u.damage;
  if (m->damage != nullptr) tell_damage(cstr(m->mount_point), m->damage);
  m->keep_original = m->damage == nullptr && !u.reproduced ? 1 : 0;
  if (m->keep_original != 0)
    klog(
        "%s: its file is not what writing it back would give (an older form, other line ends); it is "
        "kept beside it before the first change is written",
        cstr(m->mount_point));
  const int index = static_cast<int>(m - pmount);
  note_cart_file(m, u.bytes != nullptr ? u.bytes->data : nullptr, u.bytes != nullptr ? u.bytes->length : 0);
  destroy_buffer(u.bytes);
  return &pmount[index];
}

void automount_p_path(char *path) {
  if (block_automounting != 0 || path == nullptr || strlen(path) <= 1) return;
  block_automounting = 1;
  const int n = static_cast<int>(strlen(path));
  for (int end = 1; end <= n; end++) {
    if (end < n && path[end] != '/') continue;
    if (cart_form_of(path, end) == CART_NONE) continue;
    const char saved = path[end];
    path[end] = 0;
    // only a file whose first bytes are a cart's is mounted, and only those bytes are read
    if (pdisk_directory_exists(path, 1) == 0 && probe_cart_file(path) == CART_FILE_CART &&
        get_mount_by_mount_point(path, MOUNT_ANY) == nullptr)
      mount_tvq_path(path);
    path[end] = saved;
  }
  block_automounting = 0;
}

namespace {

// The mount that holds a folded path: the deepest whose mount point is the path or a folder
// above it; -1 when none does.
int holding_mount(const char *cp, int skip_exact) {
  int best = -1, best_depth = -1;
  for (int i = 0; i < pmounts; i++) {
    if (skip_exact != 0 && strcmp(cstr(pmount[i].mount_point), cp) == 0) continue;
    const int d = get_path_parent_match_depth(cstr(pmount[i].mount_point), cp);
    if (d > best_depth) {
      best = i;
      best_depth = d;
    }
  }
  return best;
}

}  // namespace

std::string pdisk_link_on_path(const char *path) {
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) return "";
  const std::string canonical = cstr(p.get());
  const int at = holding_mount(canonical.c_str(), 0);
  if (at < 0 || pmount[at].kind != MOUNT_HOST) return "";
  const std::string mount_point = cstr(pmount[at].mount_point);
  const std::string origin = cstr(pmount[at].origin);
  // each folder below the mount point in turn, then the path, as the host has it (links not
  // followed)
  const size_t skip = mount_point == "/" ? 0 : mount_point.size();
  if (canonical.size() <= skip) return "";
  for (size_t end = canonical.find('/', skip + 1);; end = canonical.find('/', end + 1)) {
    const std::string part = canonical.substr(0, end);
    struct stat st;
    if (lstat((origin + part.substr(skip)).c_str(), &st) != 0) return "";
    if (S_ISLNK(st.st_mode)) return part;
    if (end == std::string::npos) return "";
  }
}

Buffer *resolve_to_origin(const char *path, int *kind, int skip_exact) {
  Buffer *p = normalise_tarvolin_path(path);
  if (p == nullptr) return create_buffer_2(0, kPathGroup);
  if (block_automounting == 0 && p->length > 1) automount_p_path(reinterpret_cast<char *>(p->data));
  const char *cp = cstr(p);
  const int best = holding_mount(cp, skip_exact);
  // No mount for this path: fail only this operation, since ending the program would drop every
  // process's unsaved work.
  if (best < 0) {
    klog("** could not resolve file to origin: %s (no matching mount found; / not mounted?)", cp);
    destroy_buffer(p);
    return create_buffer_2(0, kPathGroup);
  }
  const Mount &m = pmount[best];
  const int skip = m.mount_point->length;
  Buffer *origin = create_buffer_2(m.origin->length + p->length - skip, kPathGroup);
  bwrite(m.origin->data, 1, m.origin->length, origin);
  bwrite(p->data + skip, 1, p->length - skip, origin);
  to_cstr(origin);
  // a symbolic link inside a host folder must not lead out of it
  if (m.kind == MOUNT_HOST && !kelm_real_path_within(cstr(origin), cstr(m.origin), true)) {
    klog("** host path leaves its mount: %s", cp);
    bclear(origin);
    destroy_buffer(p);
    return origin;
  }
  *kind = m.kind;
  destroy_buffer(p);
  return origin;
}

Mount *get_mount_by_mount_point(const char *mount_point, int kind) {
  for (int i = 0; i < pmounts; i++)
    if ((kind == MOUNT_ANY || pmount[i].kind == kind) &&
        strcmp(cstr(pmount[i].mount_point), mount_point) == 0)
      return &pmount[i];
  return nullptr;
}

const char *get_mount_description(const char *path) {
  Buffer *p = normalise_tarvolin_path(path);
  if (p == nullptr) return nullptr;
  // mount points are kept without a trailing "/": the root's is ""
  const Mount *m = get_mount_by_mount_point(strcmp(cstr(p), "/") == 0 ? "" : cstr(p), MOUNT_ANY);
  destroy_buffer(p);
  if (m == nullptr) return nullptr;
  if (m->kind == MOUNT_HOST)
    snprintf(description, sizeof description, "host:%s", cstr(m->origin));
  else
    snprintf(description, sizeof description, "%s", cstr(m->origin));
  return description;
}

void print_mounts() {
  for (int i = 0; i < pmounts; i++)
    printf("mount %d kind: %d isr:%d mount_point: %-10s origin: %-20s\n", i, pmount[i].kind, pmount[i].isr,
           cstr(pmount[i].mount_point), cstr(pmount[i].origin));
}

void mark_parent_mount_dirty(const Buffer *ram_path) {
  const char *p = cstr(ram_path);
  Mount *best = nullptr;
  int best_depth = -1;
  for (int i = 0; i < pmounts; i++) {
    const int d = get_path_parent_match_depth(cstr(pmount[i].origin), p);
    if (d > best_depth) {
      best = &pmount[i];
      best_depth = d;
    }
  }
  if (best == nullptr) return;
  best->dirty = 1;
  if (best->failed == kMountRefused || best->failed == kMountHeld) best->failed = 0;
  if (best->deadline == 0) best->deadline = pdisk_now() + kWriteBackDelayMs;
}

int flush_dirty_mount(Mount *m, int respect_deadline) {
  // a cart its writer refused stays unwritten (and unpacked again) until it changes
  if (m->dirty == 0 || m->failed == kMountRefused || m->failed == kMountHeld || pdisk_exclusive()) return 0;
  if (respect_deadline != 0 && pdisk_now() < m->deadline) return 0;
  const char *mp = cstr(m->mount_point);
  const CartForm form = cart_form_for_files(mp, m->mount_point->length);
  if (form == CART_NONE) {  // a RAM root or a plain folder: nothing to write
    m->dirty = 0;
    m->deadline = 0;
    return 0;
  }
  // A cart that could not be read whole, or whose file was changed, moved or deleted outside
  // the machine since, is not written over (nor made again): its changes wait, and go to a
  // copy when the machine ends.
  if (const char *held = held_back_why(m)) {
    if (m->failed != kMountHeld) klog("** %s is not written back: %s", mp, held);
    m->failed = kMountHeld;
    m->deadline = 0;
    return 0;
  }
  // The cart is built first and the file opened only for a complete one: a writer that
  // refuses (a picture cart too large) leaves the file as it was.
  // The writer may add records (never mounts), so keep the entry's position, not its address.
  const int index = static_cast<int>(m - pmount);
  // A file that writing back would not give again is kept first, beside it, under a new name;
  // while it cannot be, the cart is not written over.
  if (!cart_gate(mp, index).empty()) {
    m = &pmount[index];
    if (m->failed == 0)
      klog("** could not keep the original of %s beside it; it is not written over yet", mp);
    m->failed = 1;
    m->deadline = pdisk_now() + kWriteBackRetryMs;
    return 0;
  }
  Buffer *cart = pack_mount(index, form);
  const int refused = cart == nullptr;
  int ok = 0;
  if (cart != nullptr) {
    if (FileRecord *f = pfopen(mp, "wf")) {
      bwrite(cart->data, 1, cart->length, f->contents);
      ok = pfclose_checked(f) == 0;
    }
    // what the file holds now is the machine's own
    if (ok) note_cart_file(&pmount[index], cart->data, cart->length);
    destroy_buffer(cart);
  }
  m = &pmount[index];
  if (refused != 0) {  // the writer said why; the changes stay in RAM
    m->failed = kMountRefused;
    m->deadline = 0;
    return 0;
  }
  if (ok) {
    m->dirty = 0;
    m->deadline = 0;
    m->failed = 0;
    return 1;
  }
  if (m->failed == 0) klog("** could not write back %s; the changes are kept and tried again", mp);
  m->failed = 1;
  m->deadline = pdisk_now() + kWriteBackRetryMs;
  return 0;
}

void flush_dirty_mount_immediately(const char *mount_point) {
  Mount *m = get_mount_by_mount_point(mount_point, MOUNT_ANY);
  if (m != nullptr && m->dirty != 0 && flush_dirty_mount(m, 0) != 0)
    printf("// flushed single mount: %s\n", mount_point);
}

int flush_dirty_mounts_ex(int respect_deadline) {
  int n = 0;
  for (int i = pmounts - 1; i >= 0; i--) n += flush_dirty_mount(&pmount[i], respect_deadline);
  return n;
}

void flush_dirty_mounts_delayed() { flush_dirty_mounts_ex(1); }
void flush_dirty_mounts_immediately() { flush_dirty_mounts_ex(0); }

void delete_mount_entry(int index) {
  if (index < 0 || index >= pmounts) return;
  destroy_buffer(pmount[index].mount_point);
  destroy_buffer(pmount[index].origin);
  memmove(&pmount[index], &pmount[index + 1], sizeof(Mount) * static_cast<size_t>(pmounts - index - 1));
  pmounts--;
  pmount[pmounts] = Mount{};
}

int delete_mount_point(const char *path) {
  Buffer *p = normalise_tarvolin_path(path);
  if (p == nullptr) return 0;
  Mount *m = get_mount_by_mount_point(cstr(p), MOUNT_ANY);
  destroy_buffer(p);
  if (m == nullptr) return 0;
  const int index = static_cast<int>(m - pmount);
  // Written first so the history keeps the cart's last state. When that cannot happen (the
  // machine is held exclusively, or the write fails) the mount goes all the same: the user is
  // deleting the cart, and a mount kept would write it back, emptied, later.
  if (m->dirty != 0) flush_dirty_mount(m, 0);
  m = &pmount[index];
  if (starts_with(m->origin, "/ram/mount/")) release_origin_files(m);
  delete_mount_entry(index);
  return 1;
}

void delete_clean_ram_mounts() {
  drop_mounts([](const Mount &m) {
    return m.dirty == 0 && (starts_with(m.origin, "/ram/mount/") || starts_with(m.mount_point, "/ram/hub/") ||
                            starts_with(m.mount_point, "/ram/retrace/"));
  });
}

void prune_process_mounts(int64_t pid) {
  flush_all();
  char prefix[64];
  snprintf(prefix, sizeof prefix, "/ram/retrace/%" PRId64 "_", pid);
  // a mount still dirty (the machine is held exclusively, or its write failed) stays until
  // its changes are written
  drop_mounts([&](const Mount &m) { return m.dirty == 0 && starts_with(m.mount_point, prefix); });
}

void prune_mounts() {
  if (pdisk_exclusive()) return;
  if (pmounts > kPruneMounts || num_pfiles > prune_slots_threshold) {
    flush_all();
    delete_clean_ram_mounts();
    for (int i = 0; i < num_pfiles; i++) {
      FileRecord *f = pfiles[i];
      if (f->kind == PFILE_RAM && strncmp(cstr(f->origin), "/ram/retrace/", 13) == 0) clear_pfile(f);
    }
    if (num_pfiles >= prune_slots_threshold)
      prune_slots_threshold = std::min(prune_slots_threshold * 3 / 2, kThresholdMax);
    else
      prune_slots_threshold = std::max(prune_slots_threshold * 3 / 4, kThresholdMin);
  }
  pdisk_compact_pfiles();
}

void sync_fs(int force) {
  if (pending_sync == 0) return;
  const auto now = static_cast<int32_t>(pdisk_now());
  if (force != 0 || now - last_sync > kSyncIntervalMs || now < last_sync) {
    pending_sync = 0;
    last_sync = now;
  }
}

void pdisk_install_kernel_services() {
  kernel_file_table().install_entries([](FileServices &s) {
    s.prune_mounts = prune_mounts;
    s.prune_process_mounts = prune_process_mounts;
  });
}

}  // namespace tvfs
