// The cart file behind a cart mount: how its bytes are read, unpacked and told apart from
// what the machine wrote (changed, moved or deleted outside), the one gate every write over a
// cart file passes, damaged carts and the copies kept of carts that could not be written back.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/disk.h"
#include "engine/path.h"
#include "engine/save.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/fs/share.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/crc.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"

namespace tvfs {

namespace {

const char *cstr(const Buffer *b) { return reinterpret_cast<const char *>(b->data); }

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

// The kept copies made lately, each with the file it keeps, for the editor that saved over it.
struct KeptNote {
  std::string of, kept;
};
constexpr size_t kKeptNotes = 64;
std::vector<KeptNote> kept_notes;

// The ending of a cart's form in its name (".tvq", ".tvq.rom", ".tvq.png"), or "".
std::string cart_suffix(const std::string &path) {
  static constexpr const char *kSuffix[] = {"", ".tvq", ".tvq.rom", ".tvq.png"};
  return kSuffix[cart_form_for_files(path.c_str(), static_cast<int>(path.size()))];
}

}  // namespace

std::string kept_name(const std::string &wanted, int n) {
  if (n <= 1) return wanted;
  const size_t slash = wanted.rfind('/') + 1;  // (npos + 1: a bare name)
  std::string suffix = cart_suffix(wanted);
  if (suffix.empty()) {
    const size_t dot = wanted.rfind('.');
    if (dot != std::string::npos && dot > slash) suffix = wanted.substr(dot);
  }
  return wanted.substr(0, wanted.size() - suffix.size()) + "_" + std::to_string(n) + suffix;
}

std::string keep_file(const std::string &wanted, const uint8_t *bytes, int64_t n, bool host) {
  // a name that cannot be written (a link there, which no path follows) is passed over; a
  // place where none can be gives up after a few
  int failed = 0;
  for (int k = 1; k < 1000 && failed < 8; k++) {
    const std::string name = kept_name(wanted, k);
    if (!host && (pfile_size64(name.c_str(), 1) >= 0 || pdisk_directory_exists(name.c_str(), 1) != 0))
      continue;
    const int r = host ? save_new_host_file(name, bytes, n) : pfwrite_new(name.c_str(), bytes, n);
    if (r == 0) return name;
    failed += r < 0;
  }
  return "";
}

void note_kept(const std::string &of, const std::string &kept) {
  if (kept_notes.size() == kKeptNotes) kept_notes.erase(kept_notes.begin());
  kept_notes.push_back({of, kept});
}

std::string take_kept_note(const char *path, std::string *of_out) {
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) return "";
  const std::string cp = cstr(p.get());
  for (size_t i = kept_notes.size(); i-- > 0;) {
    const std::string &of = kept_notes[i].of;
    const bool holds =
        cp == of || (cp.size() > of.size() && cp.compare(0, of.size(), of) == 0 && cp[of.size()] == '/');
    if (!holds) continue;
    std::string kept = kept_notes[i].kept;
    if (of_out != nullptr) *of_out = of;
    kept_notes.erase(kept_notes.begin() + static_cast<std::ptrdiff_t>(i));
    return kept;
  }
  return "";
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

namespace {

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

}  // namespace

namespace {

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

}  // namespace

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

namespace {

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

// Keeps the file of a cart as it is now beside it, under a new name of its own form
// ("game.tvq" as "game_original.tvq", or "game_original_2.tvq", ...): the name it went to, or
// "" when it could not be kept.
std::string keep_original_beside(const std::string &mp, const Buffer *bytes) {
  if (bytes == nullptr) return "";
  const std::string suffix = cart_suffix(mp);
  const size_t slash = mp.rfind('/') + 1;
  size_t stem_end = mp.size() >= slash + suffix.size() ? mp.size() - suffix.size() : mp.size();
  // a name short enough that the saver's temporary name still fits beside it
  stem_end = std::min(stem_end, slash + 160);
  return keep_file(mp.substr(0, stem_end) + "_original" + suffix, bytes->data, bytes->length);
}

}  // namespace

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

namespace {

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

std::string cart_gate(const char *cart_path, int index, const uint8_t *written, int64_t written_n) {
  BufferPtr p(normalise_tarvolin_path(cart_path));
  if (p == nullptr) return "";
  const std::string mp = cstr(p.get());
  if (cart_form_for_files(mp.c_str(), static_cast<int>(mp.size())) == CART_NONE) return "";
  BufferPtr bytes(cart_file_bytes_at(mp.c_str()));
  // the file's own bytes written over it change nothing, and a copy of them would be a copy
  // of what is written
  if (written != nullptr && bytes != nullptr && written_n == bytes->length &&
      memcmp(written, bytes->data, static_cast<size_t>(written_n)) == 0)
    return "";
  // a mount answered as it unpacked the file; otherwise the file is read now
  const bool keep =
      index >= 0 ? pmount[index].keep_original != 0 : !cart_bytes_reproduce(mp.c_str(), bytes.get());
  if (!keep) return "";
  const std::string kept = keep_original_beside(mp, bytes.get());
  if (kept.empty()) {
    // (a folder whose share has no room for it says so, naming the setting)
    const std::string full = share_take_refusal();
    return "could not keep the original of " + mp + " beside it" + (full.empty() ? "" : " (" + full + ")") +
           ", so it is not written over";
  }
  if (index >= 0) pmount[index].keep_original = 0;
  tell_kept(mp, kept, "is written in this machine's form");
  return "";
}

void tell_kept(const std::string &of, const std::string &kept, const char *what) {
  fprintf(stderr, "** %s %s; its file as it was is kept as %s\n", of.c_str(), what, kept.c_str());
  fflush(stderr);
  klog("** %s %s; its file as it was is kept as %s", of.c_str(), what, kept.c_str());
  note_kept(of, kept);
}

std::string cart_gate_before_write(const char *path) {
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) return "";
  const int index = cart_mount_holding(cstr(p.get()));
  if (index < 0 || pmount[index].keep_original == 0) return "";
  const std::string mp = cstr(pmount[index].mount_point);
  return cart_gate(mp.c_str(), index);
}

std::string cart_file_refusal(const char *path, bool reading) {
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
  // a file past the largest cart of its form is none, told by its size without reading it
  BufferPtr bytes(pfile_size64(cp.c_str(), 1) <= max_cart_file_bytes(form) ? cart_file_bytes_at(cp.c_str())
                                                                           : nullptr);
  const char *damage = bytes == nullptr    ? "it is too large for a cart, or cannot be read"
                       : form == CART_TEXT ? tvq_text_damage(bytes.get())
                       : form == CART_ROM  ? tvq_rom_damage(bytes.get())
                                           : tvq_png_damage(bytes.get());
  static constexpr const char *kForm[] = {"", "text", "ROM", "picture"};
  return cp + " does not read as a " + kForm[form] + " cart (" +
         (damage != nullptr ? damage : "its first bytes are not a cart's") +
         (reading ? "), so nothing can be read from it"
                  : "), so nothing can be written into it; the file is left as it is");
}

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
    const char *held = held_back_why(&pmount[i]);
    Buffer *cart = nullptr;
    if (host_folder != nullptr && host_folder[0] != 0) {
      if (!folder_made) kelm_mkdir(host_folder), folder_made = true;
      cart = pack_mount(i, form);
      if (cart != nullptr)
        path = keep_file(kelm_join_path(host_folder, name), cart->data, cart->length, true);
    }
    const bool kept = !path.empty();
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

}  // namespace tvfs
