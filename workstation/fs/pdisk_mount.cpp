// The mount table: resolution of virtual paths to origins, cartridge auto-mounting, dirty
// marks, write-back and the per-frame prune. The cart files behind cart mounts are
// pdisk_cart_file.cpp's.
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
#include "workstation/fs/share.h"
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

// a save interrupted at any depth leaves its temporary there
constexpr int kStaleSweepDepth = KELM_SWEEP_EVERY_DEPTH;

int32_t last_sync = 0;
char description[1024];

const char *cstr(const Buffer *b) { return reinterpret_cast<const char *>(b->data); }

}  // namespace

Buffer *path_buffer(const char *s, size_t n) {
  Buffer *b = create_buffer_2(static_cast<int>(n), kPathGroup);
  bwrite(s, 1, static_cast<int>(n), b);
  to_cstr(b);
  return b;
}

bool starts_with(const Buffer *b, const char *prefix) {
  return strncmp(cstr(b), prefix, strlen(prefix)) == 0;
}

void release_origin_files(const Mount *m) { delete_ram_files_in_path(m->origin); }

CartForm cart_form_for_files(const char *path, int len) {
  const CartForm form = cart_form_of(path, len);
  return form != CART_NONE ? form : tvq_path_kind(path);
}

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

namespace {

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

// Writes back every dirty mount, last first, unless a process is exclusive.
void flush_all() { flush_dirty_mounts_ex(0); }

}  // namespace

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
  if (cproc != nullptr && cproc->sandboxed) best->sandbox_changed = 1;
  if (best->failed == kMountRefused || best->failed == kMountHeld) best->failed = 0;
  if (best->deadline == 0) best->deadline = pdisk_now() + kWriteBackDelayMs;
}

namespace {

// A write-back in progress. The share its write is held to may count the folder it lands in,
// and that listing would write back the carts waiting, this one among them: they wait instead.
bool writing_back = false;

}  // namespace

int flush_dirty_mount(Mount *m, int respect_deadline) {
  // a cart its writer refused stays unwritten (and unpacked again) until it changes
  if (m->dirty == 0 || m->failed == kMountRefused || m->failed == kMountHeld || pdisk_exclusive() ||
      writing_back)
    return 0;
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
  // what a sandboxed program changed lands within the share of the folder it lands in; when it
  // does not fit, the cart is not written (the changes stay, and are tried again)
  ShareCause cause(m->sandbox_changed != 0);
  writing_back = true;
  struct Done {
    ~Done() { writing_back = false; }
  } done;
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
    m->sandbox_changed = 0;
    return 1;
  }
  if (m->failed == 0) {
    const std::string why = share_take_refusal();
    klog("** could not write back %s%s%s; the changes are kept and tried again", mp, why.empty() ? "" : ": ",
         why.c_str());
  }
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
