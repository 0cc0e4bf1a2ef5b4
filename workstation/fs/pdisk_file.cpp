// File operations on virtual paths: open, read, write, close, copy, shadow, folders, deletion
// and the existence tests. Host files are read through the engine's streams and written
// through its one atomic save, so a host file is either wholly replaced or left as it was.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/disk.h"
#include "engine/path.h"
#include "engine/save.h"
#include "workstation/fs/fsapi.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/fs/retrace.h"
#include "workstation/fs/share.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"
#include "workstation/lua/lmachine.h"

namespace tvfs {

namespace {

void record_history(int event, const char *path, const char *host_path) {
  retrace_event(event, path, host_path);
}

}  // namespace

void (*pdisk_history_event)(int event, const char *path, const char *host_path) = record_history;

namespace {

constexpr int kChunk = 16384;
constexpr int kCappedRead = 262143;  // "m": stop after the chunk that passes this
constexpr int kWriteCharge = 69905;
constexpr int kProbeCharge = 16;

uint8_t chunk[kChunk];

const char *cstr(const Buffer *b) { return reinterpret_cast<const char *>(b->data); }
const char *cstr(const BufferPtr &b) { return cstr(b.get()); }

void history(int event, const char *path, const char *host_path) {
  if (pdisk_history_event != nullptr) pdisk_history_event(event, path, host_path);
}

void too_many_files(const char *what) {
  printf("** too many files%s **", what);
  klog("** too many files%s **\n", what);
}

// Host files are named only by paths without control bytes.
bool host_path_ok(const Buffer *b) {
  for (int i = 0; i < b->length; i++)
    if (b->data[i] < 0x20 || b->data[i] == 0x7f) return false;
  return true;
}
bool host_path_ok(const BufferPtr &b) { return host_path_ok(b.get()); }

// Reads a whole host file in chunks (capped for "m"), charging what it read unless told not
// to; false when it does not open, or is larger than any file is read whole (capped reads
// excepted). A host folder is no file: the host opens it, but it has no bytes to read.
bool read_host_file(const char *host_path, Buffer *out, bool capped, bool charged = true) {
  struct stat st;
  if (stat(host_path, &st) == 0 && (S_ISDIR(st.st_mode) || (!capped && st.st_size > kMaxHostRead)))
    return false;
  KelmFile *f = kelm_fopen(host_path, "rb");
  if (f == nullptr) return false;
  for (;;) {
    const int n = kelm_fread(chunk, 1, kChunk, f);
    if (n > 0) bwrite(chunk, 1, n, out);
    if (n < kChunk || (capped && out->length > kCappedRead)) break;
  }
  kelm_fclose(f);
  if (charged) tvlua::spend_cpu(out->length / 8);
  return true;
}

// A host file may be written when it exists and is writable, or when its folder is.
bool host_writable(const char *host_path) {
  struct stat st;
  if (stat(host_path, &st) == 0) return S_ISREG(st.st_mode) && !kelm_host_file_read_only(host_path);
  std::string folder(host_path);
  const size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  return host_directory_exists(folder.c_str()) != 0 && access(folder.c_str(), W_OK) == 0;
}

// Saves the host file `to` as the bytes of the host file `head` (read a chunk at a time, so
// any size takes one chunk of memory; none when null) followed by `tail` (none when null).
// 0, or -1 when `head` cannot be read whole or the save fails: `to` then keeps its old bytes.
int save_host_stream(const char *to, const char *head, const Buffer *tail, int64_t *head_bytes = nullptr) {
  int64_t copied = 0;
  const int r = kelm_save_with(to, [&](KelmFile *out) {
    if (head != nullptr) {
      KelmFile *in = kelm_fopen(head, "rb");
      if (in == nullptr) return false;
      bool ok = true;
      for (int n; ok && (n = kelm_fread(chunk, 1, kChunk, in)) > 0;) {
        ok = kelm_fwrite(chunk, 1, n, out) == n;
        copied += n;
      }
      ok = ok && kelm_feof(in) != 0;  // the loop ended at the end, not at a read error
      kelm_fclose(in);
      if (!ok) return false;
    }
    return tail == nullptr || tail->length == 0 ||
           kelm_fwrite(tail->data, 1, tail->length, out) == tail->length;
  });
  if (head_bytes != nullptr) *head_bytes = copied;
  return r;
}

// The bytes of the host file there now (0 when none is, or it is no file).
int64_t host_bytes(const char *host_path) {
  struct stat st;
  return stat(host_path, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

// Every host write of the drive asks here first, with the bytes that will land at the virtual
// path (canonical) in place of those there: false, with errno EDQUOT and nothing written,
// when they do not fit the share of the folder they land in (share_land, which charges them).
bool may_land(const char *path, int64_t old_bytes, int64_t new_bytes) {
  if (share_land(path, old_bytes, new_bytes).empty()) return true;
  errno = EDQUOT;
  return false;
}

void set_cursor_for_mode(FileRecord *f, char mode) {
  if (mode == 'w') {
    bclear(f->contents);
  } else {
    f->contents->cursor = mode == 'a' ? f->contents->length : 0;
  }
}

// The origin and kind of a path; null when it does not resolve.
BufferPtr resolve(const char *path, int *kind, int skip_exact) {
  *kind = MOUNT_NONE;
  BufferPtr o(resolve_to_origin(path, kind, skip_exact));
  if (o->length == 0 || *kind == MOUNT_NONE) return nullptr;
  return o;
}

// A new open record with empty contents, taking its origin and its key (null: the origin is
// the key too, as for a RAM file); when the table is full, a warning and null.
FileRecord *open_record(BufferPtr origin, BufferPtr key, int kind, char m) {
  FileRecord *f = pfile_insert(key != nullptr ? key.get() : origin.get(), kind, origin.get());
  if (f == nullptr) {
    too_many_files("");
    return nullptr;
  }
  (void)origin.release(), (void)key.release();  // the record's now
  f->contents = create_buffer_2(0, BUFFER_GROUP_FILE);
  f->mode = m;
  return f;
}

}  // namespace

FileRecord *pfopen(const char *path, const char *mode) {
  if (mode == nullptr || mode[0] == 0) return nullptr;
  const char m = mode[0], mod = mode[1];
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) return nullptr;
  int kind = MOUNT_NONE;
  BufferPtr origin = resolve(cstr(p.get()), &kind, mod == 'f');
  if (origin == nullptr) return nullptr;
  if (m == 'r' && mod == 'f') flush_dirty_mounts_immediately();
  if (kind == MOUNT_RAM) {
    if (FileRecord *f = get_ram_file_by_name(cstr(origin.get()))) {
      if ((f->attributes & PFILE_ATTR_FOLDER) != 0) return nullptr;
      set_cursor_for_mode(f, m);
      f->mode = m;
      return f;
    }
    if (m == 'r') return nullptr;
    return open_record(std::move(origin), nullptr, PFILE_RAM, m);
  }
  if (!host_path_ok(origin.get())) return nullptr;
  FileRecord *f = open_record(std::move(origin), std::move(p), PFILE_HOST, m);
  if (f == nullptr) return nullptr;
  if (m == 'r' && mod == 'e') {
    KelmFile *h = kelm_fopen(cstr(f->origin), "rb");
    if (h == nullptr) {
      clear_pfile(f);
      return nullptr;
    }
    kelm_fclose(h);
    tvlua::spend_cpu(kProbeCharge);
    return f;
  }
  if (m == 'r') {
    if (!read_host_file(cstr(f->origin), f->contents, mod == 'm')) {
      clear_pfile(f);
      return nullptr;
    }
  } else {
    // Checked now, written at the close: the host file keeps its bytes until then.
    if (!host_writable(cstr(f->origin))) {
      clear_pfile(f);
      return nullptr;
    }
    f->host_file = 1;
  }
  set_cursor_for_mode(f, m);
  return f;
}

int pfclose_checked(FileRecord *f) {
  if (f == nullptr) return 0;
  int result = 0;
  if (f->host_file != 0) {
    // Appending: the old bytes (streamed from the old file, whatever its size), then the new,
    // replaced in one step. The process asked to write only the new bytes, so only those are
    // charged, and re-reading the old ones is free.
    struct stat st;
    const bool append = f->mode == 'a' && stat(cstr(f->origin), &st) == 0 && S_ISREG(st.st_mode);
    const int64_t old = host_bytes(cstr(f->origin));
    result = may_land(cstr(f->path), old, (append ? old : 0) + f->contents->length) &&
                     save_host_stream(cstr(f->origin), append ? cstr(f->origin) : nullptr, f->contents) == 0
                 ? 0
                 : -1;
    tvlua::spend_cpu(f->contents->length / 8);
    tvlua::spend_cpu(kWriteCharge);
    if (result == 0) {
      history(0, cstr(f->path), cstr(f->origin));
      pending_sync = 1;
    } else {
      const int error = errno;  // the host's reason, for the caller to give (the log may change it)
      klog("** could not write %s", cstr(f->origin));
      errno = error;
    }
    f->host_file = 0;
  }
  if (f->kind == PFILE_RAM) {
    pdisk_count_ram_file(f);
    if (f->mode == 'w' || f->mode == 'a') mark_parent_mount_dirty(f->origin);
    f->mode = 0;
  } else if (f->kind == PFILE_HOST) {
    clear_pfile(f);
  }
  return result;
}

void pfclose(FileRecord *f) { pfclose_checked(f); }

int pfwrite(const void *src, int size, int count, FileRecord *f) {
  return f != nullptr ? bwrite(src, size, count, f->contents) : 0;
}

int pfread(void *dst, int size, int count, FileRecord *f) {
  return f != nullptr ? bread(dst, size, count, f->contents) : 0;
}

FileRecord *pfopen_ram_file(const char *ram_path, const char *mode) {
  if (ram_path == nullptr || mode == nullptr) return nullptr;
  FileRecord *f = get_ram_file_by_name(ram_path);
  if (f == nullptr) return nullptr;
  f->contents->cursor = 0;
  if (mode[0] == 'w') bclear(f->contents);
  f->mode = mode[0];
  f->last_open = pdisk_now();
  return f;
}

namespace {

// Charges length / 8 for host traffic of any length (a file past 16 GiB charges the most).
void spend_for(int64_t length) {
  tvlua::spend_cpu(static_cast<int>(std::min<int64_t>(length / 8, INT32_MAX)));
}

// Why the last file copy failed, for the copy job to tell its caller: what stood in the way,
// with the host's error number taken at the failure (before anything else can change it).
CopyMiss copy_fault;
bool copy_failed(int why, int error = 0, const std::string &reason = "") {
  copy_fault.why = why;
  copy_fault.error = error;
  copy_fault.reason = reason;
  return false;
}

// The host file at a virtual path (resolved past a mount at the path with `skip_exact`): its
// canonical path, host path and, when it is a file, its size (-1 when nothing is there yet,
// with the host's reason in `gone` when given; 0 for a folder). False when the path resolves
// into RAM, or names no host file a process may reach.
bool host_file_at(const char *path, int skip_exact, std::string *canonical, std::string *host, int64_t *size,
                  int *gone = nullptr) {
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) return false;
  int kind = MOUNT_NONE;
  BufferPtr origin = resolve(cstr(p), &kind, skip_exact);
  const bool ok = origin != nullptr && kind == MOUNT_HOST && host_path_ok(origin);
  if (ok) {
    *canonical = cstr(p);
    *host = cstr(origin);
    struct stat st;
    const bool there = stat(cstr(origin), &st) == 0;
    if (gone != nullptr) *gone = there ? 0 : errno;
    *size = there && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  }
  return ok;
}

// Copies a file to a host file: a host source streamed a chunk at a time, so a file of any
// size takes one chunk of memory, a RAM source written from its record. False when the source
// does not open or the save fails (the destination then keeps its old bytes).
bool copy_to_host(const char *src, const char *src_mode, const std::string &canonical,
                  const std::string &host, int64_t *bytes) {
  if (!host_writable(host.c_str())) return copy_failed(MISS_WRITE);
  std::string src_canonical, src_host;
  int64_t size = -1, n = 0;
  int r = -1, gone = 0;
  errno = 0;
  if (host_file_at(src, src_mode[1] == 'f', &src_canonical, &src_host, &size, &gone)) {
    if (size < 0) return copy_failed(MISS_READ, gone);  // a folder, or nothing
    if (access(src_host.c_str(), R_OK) != 0) return copy_failed(MISS_READ, errno);
    if (!may_land(canonical.c_str(), host_bytes(host.c_str()), size)) return copy_failed(MISS_WRITE, errno);
    r = save_host_stream(host.c_str(), src_host.c_str(), nullptr, &n);
    spend_for(n);  // the read
  } else {
    FileRecord *s = pfopen(src, src_mode);
    if (s == nullptr) return copy_failed(MISS_READ, errno);
    n = s->contents->length;
    // (what lands is what the source unpacks to, not what its cart file holds)
    if (!may_land(canonical.c_str(), host_bytes(host.c_str()), n)) {
      const int error = errno;
      pfclose(s);
      return copy_failed(MISS_WRITE, error);
    }
    r = kelm_save_bytes(host.c_str(), s->contents->data, static_cast<size_t>(n));
    pfclose(s);
  }
  const int error = errno;
  spend_for(n);
  tvlua::spend_cpu(kWriteCharge);
  if (r != 0) {
    klog("** could not write %s", host.c_str());
    return copy_failed(MISS_WRITE, error);
  }
  history(0, canonical.c_str(), host.c_str());
  pending_sync = 1;
  *bytes += n;
  return true;
}

// Copies the whole file at src (opened with src_mode) to dst (opened with dst_mode), adding its
// length to `bytes`; false when either end does not open, /ram has no room or the write fails.
// Memory stays bounded: a host file is streamed to a host destination, and is read into RAM
// only once the RAM files are known to have room for it.
bool copy_file(const char *src, const char *dst, const char *src_mode, const char *dst_mode, int64_t *bytes) {
  if (src_mode[0] == 'r' && src_mode[1] == 'f') flush_dirty_mounts_immediately();  // as "rf" opens
  std::string canonical, host;
  int64_t size = -1;
  int gone = 0;
  if (host_file_at(dst, dst_mode[1] == 'f', &canonical, &host, &size))
    return copy_to_host(src, src_mode, canonical, host, bytes);
  if (host_file_at(src, src_mode[1] == 'f', &canonical, &host, &size, &gone)) {
    if (size < 0) return copy_failed(MISS_READ, gone);
    if (std::string why = pdisk_ram_refusal(dst, dst_mode[1] == 'f', size); !why.empty())
      return copy_failed(MISS_RAM_FULL, 0, why);
  }
  errno = 0;
  FileRecord *s = pfopen(src, src_mode);
  if (s == nullptr) return copy_failed(MISS_READ, errno);
  // Keep the source's bytes: a RAM source shared with the destination must not be emptied.
  BufferPtr copy(create_buffer_from_buffer(s->contents));
  pfclose(s);
  if (std::string why = pdisk_ram_refusal(dst, dst_mode[1] == 'f', copy->length); !why.empty())
    return copy_failed(MISS_RAM_FULL, 0, why);
  errno = 0;
  FileRecord *d = pfopen(dst, dst_mode);
  if (d == nullptr) return copy_failed(MISS_WRITE, errno);
  d->contents->cursor = d->contents->length;
  bwrite(copy->data, 1, copy->length, d->contents);
  *bytes += copy->length;
  errno = 0;
  return pfclose_checked(d) == 0 || copy_failed(MISS_WRITE, errno);
}

}  // namespace

int fcopy(const char *src, const char *dst) {
  if (!is_legal_path(src) || !is_legal_path(dst)) return 0;
  int64_t len = 0;
  return copy_file(src, dst, "r", "w", &len) ? static_cast<int>(len) : 0;
}

int64_t pdisk_ram_file_bytes() { return ram_file_bytes; }

std::string pdisk_ram_refusal(const char *path, int skip_exact, int64_t length) {
  int kind = MOUNT_NONE;
  BufferPtr origin = is_legal_path(path) ? resolve(path, &kind, skip_exact) : nullptr;
  if (origin == nullptr || kind != MOUNT_RAM) return "";  // nothing will be written in RAM
  // what the file there holds now goes, and with it its charge
  int64_t replaced = 0, replaced_sandboxed = 0;
  if (FileRecord *f = get_ram_file_by_name(cstr(origin))) {
    pdisk_count_ram_file(f);
    replaced = f->counted;
    replaced_sandboxed = f->tree != 0 ? f->counted : 0;
  }
  if (ram_file_bytes - replaced + length > kRamFilesLimit) return kRamFull;
  // a sandboxed writer takes the file's bytes into the sandboxes' share; a write that makes
  // nothing of theirs larger is never refused for it
  const int64_t held = sandboxed_ram_file_bytes - replaced_sandboxed;
  if (ram_charge_tree() == 0 || length <= replaced_sandboxed || held + length <= sandbox_ram_share) return "";
  return std::string(kRamFull) + ": sandboxed programs hold " + byte_amount(sandboxed_ram_file_bytes) +
         " of RAM files, and together they hold at most " + byte_amount(sandbox_ram_share) +
         " (the setting sandbox_ram_share)";
}

int pdisk_ram_room(const char *path, int skip_exact, int64_t length) {
  return pdisk_ram_refusal(path, skip_exact, length).empty() ? 1 : 0;
}

int pfshadow(const char *path) {
  int kind = MOUNT_NONE;
  BufferPtr origin = is_legal_path(path) ? resolve(path, &kind, 0) : nullptr;
  if (origin == nullptr) return 1;
  BufferPtr data;
  const bool from_host = kind == MOUNT_HOST;
  if (FileRecord *r = kind == MOUNT_RAM ? get_ram_file_by_name(cstr(origin)) : nullptr) {
    if ((r->attributes & PFILE_ATTR_FOLDER) == 0) data.reset(create_buffer_from_buffer(r->contents));
  } else if (kind == MOUNT_HOST && host_path_ok(origin)) {
    data.reset(create_buffer_2(0, BUFFER_GROUP_FILE));
    if (!read_host_file(cstr(origin), data.get(), false)) data.reset();
  }
  if (data == nullptr) return 1;
  data->cursor = 0;
  // shadowed again: the copy there takes the new bytes
  if (FileRecord *old = get_ram_file_by_name(path)) {
    destroy_buffer(old->contents);
    old->contents = data.release();
    pdisk_count_ram_file(old);
    return 0;
  }
  BufferPtr key(create_buffer_from_str(path));
  FileRecord *f = pfile_insert(key.get(), PFILE_RAM, key.get());
  if (f == nullptr) {
    // The host source is read without a record of its own, so the full table is met here: it
    // answers as opening that record would have, while a RAM source simply makes no copy.
    if (from_host) too_many_files("");
    return from_host ? 1 : 0;
  }
  (void)key.release();  // the record's now
  f->contents = data.release();
  return 0;
}

namespace {

// A plain folder at the canonical path p, never a cart mount (a host folder named x.tvq is a
// folder cart); the result as pmkdir's.
int make_folder(const Buffer *p) {
  int kind = MOUNT_NONE;
  BufferPtr origin = resolve(cstr(p), &kind, 0);
  if (origin == nullptr) return 1;
  if (kind == MOUNT_HOST) {
    if (!host_path_ok(origin)) return -1;
    if (host_directory_exists(cstr(origin)) != 0) {
      errno = EEXIST;
      return -1;
    }
    if (!may_land(cstr(p), 0, kFolderBytes)) return -1;
    const int r = kelm_mkdir(cstr(origin));
    if (r != 0) {
      const int error = errno;
      share_land(cstr(p), kFolderBytes, 0);  // (gives back what was charged for it)
      errno = error;
    }
    // Only a folder the host made enters the history, which must not record a change that never was.
    if (r == 0) history(2, cstr(p), cstr(origin));
    return r;
  }
  if (get_ram_file_by_name(cstr(origin)) != nullptr) return 1;
  FileRecord *f = pfile_insert(origin.get(), PFILE_RAM, origin.get());
  if (f == nullptr) {
    too_many_files(" (during mkdir)");
    return 2;
  }
  (void)origin.release();  // the record's now
  f->attributes = PFILE_ATTR_FOLDER;
  f->contents = create_buffer_2(0, BUFFER_GROUP_FILE);
  return 0;
}

}  // namespace

int pmkdir(const char *path) {
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) return 1;
  if (tvq_path_kind(cstr(p)) != CART_NONE) {
    Mount *m = get_mount_by_mount_point(cstr(p), MOUNT_ANY);
    if (m == nullptr) m = mount_tvq_path(cstr(p));
    // a cart that is damaged, or whose file went from the drive, is never written again
    if (m != nullptr && !cart_write_obstacle(cstr(p)).empty()) return 1;
    m = get_mount_by_mount_point(cstr(p), MOUNT_ANY);
    if (m != nullptr) {
      m->dirty = 1;
      m->deadline = pdisk_now() + kWriteBackDelayMs;
    }
    return m != nullptr ? 0 : 1;  // a file that is no cart is there (or no mount can be made)
  }
  const int r = make_folder(p.get());
  return r;
}

namespace {

constexpr int kMaxCopyDepth = 64;

// What one entry below a copied folder is.
enum class Entry { file, cart_file, folder };
struct CopyItem {
  std::string rel;  // "/a/b" below the folder
  Entry what;
};

// A cart file, as opposed to a folder that merely carries a cart's name.
bool is_cart_file(const std::string &path) {
  if (cart_form_of(path.c_str(), static_cast<int>(path.size())) == CART_NONE) return false;
  flush_dirty_mounts_immediately();  // the file as its mount's changes leave it
  return probe_cart_file(path.c_str()) == CART_FILE_CART;
}

// Everything below the folder src + rel, folders before what they hold; the whole tree is
// listed before anything is written, so the copy can never meet itself. A cart file inside is
// one entry, carried as its bytes. False when the tree is deeper than kMaxCopyDepth or a
// folder in it may hold more than one listing shows.
// Entries a listing leaves out (names no path can name, links out of the drive) are counted in
// `left_out`, the first of them kept with why.
bool gather_copy(const std::string &src, const std::string &rel, int depth, std::vector<CopyItem> &out,
                 CopyMisses *left_out) {
  if (depth > kMaxCopyDepth) return false;
  std::vector<std::string> names;
  Listing *l = create_listing();
  if (l == nullptr) return false;
  LeftOut hidden;
  pflist((src + rel).c_str(), nullptr, l, &hidden);
  if (hidden.count() > 0 && left_out->count == 0) {
    left_out->first.why = hidden.first_is_link ? MISS_LINK : MISS_NAME;
    left_out->first.from = kelm_join_path(src + rel, hidden.first);
  }
  left_out->count += hidden.count();
  for (int i = 0; i < l->count; i++) names.emplace_back(to_cstr(l->item[i]));
  destroy_listing(l);
  if (names.size() >= static_cast<size_t>(kListedNamesMax)) return false;  // maybe not all of it
  // The folder's own metadata file (its title, version and author) goes with it, though
  // listings leave it out with every name that starts with a dot; only a plain file, never a
  // link or a pipe.
  const std::string info = kelm_join_path(src + rel, ".info.vok");
  if (pdisk_link_on_path(info.c_str()).empty() && pdisk_entry_kind(info.c_str()) == ENTRY_FILE &&
      pdisk_host_kind(info.c_str(), 0) <= KELM_HOST_FILE)
    out.push_back({kelm_join_in_tree(rel, ".info.vok"), Entry::file});
  for (const std::string &name : names) {
    const std::string r = kelm_join_in_tree(rel, name), path = src + r;
    if (is_cart_file(path)) {
      out.push_back({r, Entry::cart_file});
    } else if (pdisk_directory_exists(path.c_str(), 1) != 0) {
      out.push_back({r, Entry::folder});
      if (!gather_copy(src, r, depth + 1, out, left_out)) return false;
    } else {
      out.push_back({r, Entry::file});
    }
  }
  return true;
}

// A cart file's bytes as they are, replacing what is at dst. A cart mounted there goes first
// (written back when it holds changes, so it cannot later write its old files over the copy),
// and so does the mount that reaching the old file for the write made again: the next use
// mounts the copy.
bool copy_cart_file(const std::string &src, const std::string &dst, int64_t *bytes) {
  delete_mount_point(dst.c_str());
  const bool ok = copy_file(src.c_str(), dst.c_str(), "rf", "wf", bytes);
  delete_mount_point(dst.c_str());
  return ok;
}

// A host file streamed to a host file a piece at a time: the bytes go to the save's temporary
// file, renamed over the target only once the whole source has been read, so a copy abandoned
// part way leaves the target as it was. Runs of zero chunks are skipped over, not written, so
// a sparse source gives a sparse copy.
struct Stream {
  KelmFile *in = nullptr;
  KelmSave out{};
  std::string canonical, host;  // the destination
  int64_t done = 0;
  bool active() const { return in != nullptr; }
};

void stream_abandon(Stream &st) {
  if (st.in != nullptr) kelm_fclose(st.in);
  st.in = nullptr;
  kelm_save_abort(&st.out);
}

enum class StreamStart { no, started, failed };

// Starts streaming when both ends are host files (the source one that exists); `no` when the
// copy goes another way (through RAM), `failed` when the destination cannot be written or
// the source is not a file.
StreamStart stream_begin(Stream &st, const char *src, const char *dst) {
  std::string src_canonical, src_host;
  int64_t size = -1;
  int gone = 0;
  if (!host_file_at(dst, 0, &st.canonical, &st.host, &size)) return StreamStart::no;
  if (!host_file_at(src, 0, &src_canonical, &src_host, &size, &gone)) return StreamStart::no;
  if (size < 0) return copy_failed(MISS_READ, gone), StreamStart::failed;
  if (!host_writable(st.host.c_str())) return copy_failed(MISS_WRITE), StreamStart::failed;
  if (!may_land(st.canonical.c_str(), host_bytes(st.host.c_str()), size))
    return copy_failed(MISS_WRITE, errno), StreamStart::failed;
  errno = 0;
  st.in = kelm_fopen(src_host.c_str(), "rb");
  if (st.in == nullptr) return copy_failed(MISS_READ, errno), StreamStart::failed;
  errno = 0;
  if (kelm_save_begin(&st.out, st.host.c_str()) != 0) {
    copy_failed(MISS_WRITE, errno);
    stream_abandon(st);
    return StreamStart::failed;
  }
  st.done = 0;
  return StreamStart::started;
}

bool all_zero(const uint8_t *p, int n) {
  for (int i = 0; i < n; i++)
    if (p[i] != 0) return false;
  return true;
}

// Moves at least one chunk and about `piece` bytes of the stream, charging the host traffic as
// the file layer does; when the source is read to its end the copy is put in place. 1 while
// more is left, 0 done, -1 failed (the target keeps its old bytes).
int stream_step(Stream &st, int64_t piece, int64_t *bytes) {
  FILE *h = st.out.f->handle;
  int64_t moved = 0;
  bool ok = true, end = false;
  errno = 0;
  while (ok && !end && (moved == 0 || moved < piece)) {
    const int n = kelm_fread(chunk, 1, kChunk, st.in);
    if (n > 0) {
      ok = all_zero(chunk, n) ? fseeko(h, n, SEEK_CUR) == 0 : kelm_fwrite(chunk, 1, n, st.out.f) == n;
      if (!ok) copy_failed(MISS_WRITE, errno);
      moved += n;
    }
    end = n < kChunk;
  }
  if (ok && end && kelm_feof(st.in) == 0) ok = copy_failed(MISS_READ, errno);  // a read error, not the end
  st.done += moved;
  *bytes += moved;
  spend_for(moved);  // the read
  spend_for(moved);  // the write
  if (!ok) {
    stream_abandon(st);
    return -1;
  }
  if (!end) return 1;
  kelm_fclose(st.in);
  st.in = nullptr;
  // skipped zeros at the end still count: the file is as long as its source
  errno = 0;
  ok = fflush(h) == 0 && ftruncate(fileno(h), static_cast<off_t>(st.done)) == 0;
  if (ok) ok = kelm_save_commit(&st.out) == 0;
  const int error = errno;
  kelm_save_abort(&st.out);  // nothing, once committed
  tvlua::spend_cpu(kWriteCharge);
  if (!ok) {
    klog("** could not write %s", st.host.c_str());
    copy_failed(MISS_WRITE, error);
    return -1;
  }
  history(0, st.canonical.c_str(), st.host.c_str());
  pending_sync = 1;
  return 0;
}

}  // namespace

struct CopyJob {
  std::string s, d;  // canonical source and destination
  std::vector<CopyItem> items;
  size_t next = 0;    // the item to copy next
  CopyMisses missed;  // entries not copied
  Stream stream;      // the file item being streamed, when one is
  // Whether a picture cart that takes the copy must then still fit its picture; whether the
  // copy made the destination (which then goes again when it does not); the file it replaces,
  // noted to be put back.
  bool check_fit = false, made = false;
  std::unique_ptr<CartFit> fit;
};

namespace {

// The copy of one item (from, to): a file between host files is streamed, piece by piece;
// anything else is done whole. 1 while a stream goes on, 0 done, -1 failed.
int copy_item(CopyJob *j, const CopyItem &item, int64_t piece, int64_t *bytes) {
  const std::string from = j->s + item.rel, to = j->d + item.rel;
  if (j->stream.active()) return stream_step(j->stream, piece, bytes);
  if (item.what == Entry::cart_file) return copy_cart_file(from, to, bytes) ? 0 : -1;
  if (item.what == Entry::file) {
    switch (stream_begin(j->stream, from.c_str(), to.c_str())) {
      case StreamStart::started:
        return stream_step(j->stream, piece, bytes);
      case StreamStart::failed:
        return -1;
      case StreamStart::no:
        break;
    }
    return copy_file(from.c_str(), to.c_str(), "r", "w", bytes) ? 0 : -1;
  }
  if (pdisk_directory_exists(to.c_str(), 1) != 0) return 0;
  BufferPtr target(create_buffer_from_str(to.c_str()));
  errno = 0;
  make_folder(target.get());
  const int error = errno;
  return pdisk_directory_exists(to.c_str(), 1) != 0 ? 0 : (copy_failed(MISS_FOLDER, error), -1);
}

// The copy's plan: what pcopy copies, as items below the source (a single file or cart file
// is one item with an empty relative path). A result other than COPY_MORE when the copy is
// over before anything is copied.
int plan_copy(CopyJob *j, const char *src, const char *dst) {
  BufferPtr sp(normalise_tarvolin_path(src)), dp(normalise_tarvolin_path(dst));
  j->s = sp != nullptr ? cstr(sp) : "";
  j->d = dp != nullptr ? cstr(dp) : "";
  const std::string &s = j->s, &d = j->d;
  if (s.empty()) return COPY_NO_SOURCE;
  if (d.empty()) return COPY_FAILED;  // no path names the destination
  const CartForm form = cart_form_of(s.c_str(), static_cast<int>(s.size()));
  const bool cart_file = is_cart_file(s);
  const bool plain_file = !cart_file && pdisk_directory_exists(s.c_str(), 1) == 0;
  if (plain_file && pdisk_file_exists(s.c_str()) == 0) return COPY_NO_SOURCE;
  if (s == d) return COPY_SAME;
  // A copy through RAM into a picture cart must leave it one its picture holds (a cart file
  // copied whole as a cart of its own form is one already).
  const int there = pdisk_entry_kind(d.c_str());
  j->check_fit = !(cart_file && form == cart_form_of(d.c_str(), static_cast<int>(d.size())));
  j->made = there == ENTRY_NONE;
  if (j->check_fit && there == ENTRY_FILE && !is_cart_file(d)) j->fit = std::make_unique<CartFit>(d.c_str());
  if (plain_file) {
    j->items.push_back({"", Entry::file});
    return COPY_MORE;
  }
  const bool inside =
      d.compare(0, s.size(), s) == 0 && (d.size() == s.size() || d[s.size()] == '/' || s == "/");
  if (inside) return COPY_INTO_ITSELF;
  // a cart file becomes a cart file of the same form as it is; into another form or a plain
  // folder it is unpacked and written afresh
  if (cart_file && form == cart_form_of(d.c_str(), static_cast<int>(d.size()))) {
    j->items.push_back({"", Entry::cart_file});
    return COPY_MORE;
  }
  if (!gather_copy(s, "", 0, j->items, &j->missed)) {
    j->missed = {};  // nothing was copied, for none of their reasons
    return COPY_FAILED;
  }
  if (pdisk_directory_exists(d.c_str(), 1) == 0) {
    // a folder named as a cart stays a folder; anything else is made as mkdir makes it, so a
    // cart name gives a cart file
    errno = 0;
    if (!cart_file && form != CART_NONE) {
      BufferPtr target(create_buffer_from_str(d.c_str()));
      make_folder(target.get());
    } else {
      pmkdir(d.c_str());
    }
    const int error = errno;
    if (pdisk_directory_exists(d.c_str(), 1) == 0) {
      j->missed.first = {MISS_FOLDER, error, s, d, error == EDQUOT ? share_take_refusal() : std::string()};
      return COPY_FAILED;
    }
  }
  return COPY_MORE;
}

}  // namespace

CopyJob *copy_job_begin(const char *src, const char *dst, int *result, CopyMisses *missed) {
  CopyJob *j = new CopyJob;
  *result = plan_copy(j, src, dst);
  if (*result == COPY_MORE) return j;
  if (missed != nullptr) *missed = std::move(j->missed);
  delete j;
  return nullptr;
}

namespace {

// Why a finished copy into a picture cart cannot stay, with what it made taken back: the file it
// replaced put back, or what it made deleted again. A copy into a folder that was there already
// cannot be taken back, and says where its bytes are. "" when the cart fits its picture.
std::string picture_misfit(CopyJob *j) {
  if (j->fit != nullptr) return j->fit->check();
  std::string why = cart_form_refusal(j->d.c_str());
  if (why.empty()) return "";
  if (j->made) {
    delete_path(j->d.c_str());
    return why;
  }
  return why + "; what was copied is held in memory only, not in the cart's file";
}

}  // namespace

int copy_job_step(CopyJob *j, int64_t piece, int64_t *bytes, CopyMisses *missed) {
  const bool one_item = j->items.size() == 1 && j->items[0].rel.empty();
  int64_t moved = 0;
  bool failed = false;
  while (j->next < j->items.size() && (moved == 0 || moved < piece)) {
    const int64_t before = *bytes;
    const CopyItem &item = j->items[j->next];
    copy_fault = {};
    const int r = copy_item(j, item, piece - moved, bytes);
    moved += std::max<int64_t>(*bytes - before, 1);  // an empty entry still counts as work
    if (r == 1) break;
    if (r < 0) {
      if (j->missed.count++ == 0) {
        j->missed.first = {copy_fault.why != MISS_NONE ? copy_fault.why : MISS_WRITE, copy_fault.error,
                           j->s + item.rel, j->d + item.rel,
                           copy_fault.error == EDQUOT ? share_take_refusal() : copy_fault.reason};
      }
      failed = one_item;
    }
    j->next++;
  }
  if (!failed && j->next >= j->items.size() && j->check_fit) {
    j->check_fit = false;
    if (std::string why = picture_misfit(j); !why.empty()) {
      j->missed.first = {MISS_FORM, 0, j->s, j->d, why};
      failed = true;
    }
  }
  if (missed != nullptr) *missed = j->missed;
  if (failed) return COPY_FAILED;
  if (j->next < j->items.size()) return COPY_MORE;
  return j->missed.count == 0 ? COPY_DONE : COPY_PARTIAL;
}

void copy_job_end(CopyJob *j) {
  if (j == nullptr) return;
  stream_abandon(j->stream);
  delete j;
}

int pcopy(const char *src, const char *dst, int64_t *bytes, CopyMisses *missed) {
  CopyMisses uncounted;
  CopyMisses &left = missed != nullptr ? *missed : uncounted;
  left = CopyMisses{};
  int r = COPY_MORE;
  CopyJob *j = copy_job_begin(src, dst, &r, &left);
  while (r == COPY_MORE) r = copy_job_step(j, INT64_MAX, bytes, &left);
  copy_job_end(j);
  return r;
}

int delete_ram_files_in_path(const Buffer *ram_path, bool only_the_path) {
  int n = 0;
  for (int i = 0; i < num_pfiles; i++) {
    FileRecord *f = pfiles[i];
    if (f->kind != PFILE_RAM || f->path == nullptr) continue;
    if (only_the_path ? strcmp(cstr(f->path), cstr(ram_path)) == 0
                      : ram_path_is_inside_origin(f->path, ram_path, 1) != 0) {
      clear_pfile(f);
      n++;
    }
  }
  return n;
}

namespace {

// Removes an empty host folder; one that holds nothing but its own metadata file (which no
// listing shows, so no one could delete it first) goes with that file. False, with the host's
// error number in errno, when it stays.
bool remove_host_folder(const char *folder) {
  if (rmdir(folder) == 0) return true;
  const int error = errno;
  if (error != ENOTEMPTY && error != EEXIST) return false;
  int others = 0;
  bool info = false;
  if (DIR *d = opendir(folder)) {
    while (const dirent *e = readdir(d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      if (strcmp(e->d_name, ".info.vok") == 0)
        info = true;
      else
        others++;
    }
    closedir(d);
  }
  const std::string info_path = kelm_join_path(folder, ".info.vok");

  struct stat st;
  if (others > 0 || !info || lstat(info_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = error;
    return false;
  }
  return unlink(info_path.c_str()) == 0 && rmdir(folder) == 0;
}

}  // namespace

int delete_path(const char *path, int *host_error) {
  if (host_error != nullptr) *host_error = 0;
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) return 0;
  delete_mount_point(cstr(p));
  const int saved_block = block_automounting;
  block_automounting = 1;
  int kind = MOUNT_NONE;
  BufferPtr origin = resolve(cstr(p), &kind, 0);
  if (origin != nullptr && kind == MOUNT_HOST) {
    if (host_path_ok(origin)) {
      // what goes leaves room in the share of the folder it was in
      struct stat st;
      const int64_t held = lstat(cstr(origin), &st) != 0 ? 0
                           : S_ISDIR(st.st_mode)         ? kFolderBytes
                                                         : static_cast<int64_t>(st.st_size);
      bool gone = unlink(cstr(origin)) == 0;
      int error = errno;
      // A folder refuses unlink (EISDIR, or EPERM on some hosts), and a file rmdir (ENOTDIR):
      // the other call's error is the reason it stays.
      if (!gone && error != ENOENT) {
        gone = remove_host_folder(cstr(origin));
        if (!gone && errno != ENOTDIR) error = errno;
      }
      if (!gone && error != ENOENT && host_error != nullptr) *host_error = error;
      // Only what is gone enters the history: a refused delete (a non-empty folder) changed nothing.
      if (gone) {
        share_land(cstr(p), held, 0);
        history(1, cstr(p), cstr(origin));
      }
    }
  } else if (origin != nullptr) {
    mark_parent_mount_dirty(origin.get());
    if (strncmp(cstr(origin), "/ram/mount/", 11) == 0) {
      delete_ram_files_in_path(p.get());
      if (strcmp(cstr(origin), cstr(p)) != 0) delete_ram_files_in_path(origin.get());
    } else if (pdisk_directory_exists(cstr(p), 1) != 0) {
      delete_ram_files_in_path(p.get());
    } else {
      // Records are keyed by their RAM path, which is the origin here. A file is released alone:
      // RAM records need no parent folder, so /ram/a/b may outlive the file /ram/a.
      delete_ram_files_in_path(origin.get(), true);
    }
  }
  block_automounting = saved_block;
  return 0;
}

int host_directory_exists(const char *host_path) {
  DIR *d = opendir(host_path);
  if (d == nullptr) return 0;
  closedir(d);
  return 1;
}

namespace {

int directory_test(const char *path, int consider_mounts, int skip_exact) {
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) return 0;
  int kind = MOUNT_NONE;
  BufferPtr origin = resolve(cstr(p), &kind, skip_exact);
  int result = 0;
  if (origin != nullptr && kind == MOUNT_RAM) {
    const FileRecord *f = get_ram_file_by_name(cstr(origin));
    result = f != nullptr && (f->attributes & PFILE_ATTR_FOLDER) != 0;
  } else if (origin != nullptr && kind == MOUNT_HOST) {
    result = host_path_ok(origin) && host_directory_exists(cstr(origin));
  }
  if (result == 0 && consider_mounts != 0) {
    if (const Mount *m = get_mount_by_mount_point(cstr(p), MOUNT_RAM)) {
      result = m->isr != 0 ? 1 : directory_test(cstr(m->origin), 0, MOUNT_ANY);
    }
  }
  return result;
}

}  // namespace

int pdisk_directory_exists(const char *path, int consider_mounts) {
  return directory_test(path, consider_mounts, 0);
}

int pdisk_host_directory_exists(const char *path) { return directory_test(path, 0, 1); }

int pdisk_file_exists(const char *path) {
  FileRecord *f = pfopen(path, "re");
  if (f == nullptr) return 0;
  pfclose(f);
  return 1;
}

int pdisk_entry_kind(const char *path, int *read_error) {
  if (read_error != nullptr) *read_error = 0;
  const bool folder = pdisk_directory_exists(path, 1) != 0;
  if (folder && read_error == nullptr) return ENTRY_FOLDER;
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) return folder ? ENTRY_FOLDER : ENTRY_NONE;
  int kind = MOUNT_NONE;
  BufferPtr origin = resolve(cstr(p), &kind, 0);
  int result = ENTRY_NONE;
  if (origin != nullptr && kind == MOUNT_RAM) {
    const FileRecord *f = get_ram_file_by_name(cstr(origin));
    result = f == nullptr ? ENTRY_NONE : (f->attributes & PFILE_ATTR_FOLDER) != 0 ? ENTRY_FOLDER : ENTRY_FILE;
  } else if (origin != nullptr && kind == MOUNT_HOST && host_path_ok(origin)) {
    struct stat st;
    if (stat(cstr(origin), &st) == 0) {
      result = S_ISDIR(st.st_mode) ? ENTRY_FOLDER : ENTRY_FILE;
      if (result == ENTRY_FILE && read_error != nullptr) {
        // non-blocking, so a pipe with no writer answers at once instead of holding the machine
        const int fd = open(cstr(origin), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
          *read_error = errno;
        else
          close(fd);
      } else if (read_error != nullptr) {
        // a folder reads when the host lets it be listed
        if (DIR *d = opendir(cstr(origin)); d != nullptr)
          closedir(d);
        else
          *read_error = errno;
      }
    }
  }
  return folder ? ENTRY_FOLDER : result;
}

// The cart file itself, as an open with "rf" would reach it (dirty mounts written first), but
// only its size is asked: nothing is read.
int pdisk_cart_file_exists(const char *path) {
  flush_dirty_mounts_immediately();
  return pfile_size64(path, 1) >= 0 ? 1 : 0;
}

namespace {

// The file a path resolves to, for the calls below that look at it without opening it: the
// RAM record (null for a host file) and the host path, or false when no file is there.
template <typename Look>
auto look_at_file(const char *path, int skip_exact, Look look) {
  int kind = MOUNT_NONE;
  BufferPtr origin = resolve(path, &kind, skip_exact);
  const FileRecord *f = origin != nullptr && kind == MOUNT_RAM ? get_ram_file_by_name(cstr(origin)) : nullptr;
  const bool ram_file = f != nullptr && (f->attributes & PFILE_ATTR_FOLDER) == 0;
  const bool host = origin != nullptr && kind == MOUNT_HOST && host_path_ok(origin);
  auto result = look(ram_file ? f : nullptr, host ? cstr(origin) : nullptr);
  return result;
}

// Whether the first bytes (and the size) of a file are those of a cart of the form.
bool cart_header(CartForm form, const uint8_t *b, int64_t n, int64_t size) {
  if (size == 0) return true;  // a new cart, nothing in it yet
  if (form == CART_TEXT) {
    // the readers skip line 1 and need "version N" on line 2; a file whose first line is a
    // text cart's is one too, whatever became of its second (it is read, and said damaged)
    constexpr std::string_view kFirstLine = "tarvolin cartridge";
    const auto *lf = static_cast<const uint8_t *>(memchr(b, '\n', static_cast<size_t>(n)));
    return size <= kMaxTextCartBytes && lf != nullptr &&
           ((b + n - (lf + 1) >= 8 && memcmp(lf + 1, "version ", 8) == 0) ||
            (lf - b >= static_cast<int64_t>(kFirstLine.size()) &&
             memcmp(b, kFirstLine.data(), kFirstLine.size()) == 0));
  }
  if (form == CART_ROM) {
    if (size > kMaxRomCartBytes || n < 3) return false;
    if (memcmp(b, "tvq", 3) == 0 || (n >= 4 && b[0] == 0 && memcmp(b + 1, "vqa", 3) == 0)) return true;
    // old code carts: plain text up to the end or a 0 byte
    if (b[0] == 0) return false;
    for (int64_t i = 0; i < n && b[i] != 0; i++)
      if (b[i] < 0x20 && b[i] != '\t' && b[i] != '\n' && b[i] != '\r') return false;
    return true;
  }
  return size <= kMaxPngCartBytes && tvq_png_header(b, n);
}

}  // namespace

int64_t pfile_size64(const char *path, int skip_exact) {
  return look_at_file(path, skip_exact, [](const FileRecord *f, const char *host) -> int64_t {
    struct stat st;
    if (f != nullptr) return f->contents->length;
    if (host != nullptr && stat(host, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
    return -1;
  });
}

KelmHostKind pdisk_host_kind(const char *path, int skip_exact, bool *read_only_file) {
  if (read_only_file != nullptr) *read_only_file = false;
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) return KELM_HOST_NONE;
  const KelmHostKind kind = look_at_file(cstr(p), skip_exact, [&](const FileRecord *, const char *host) {
    struct stat st;
    if (host == nullptr || stat(host, &st) != 0) return KELM_HOST_NONE;
    if (read_only_file != nullptr) *read_only_file = kelm_host_file_read_only(host);
    return kelm_host_kind(host);
  });
  return kind;
}

namespace {

// A file inside a cart is written back into the cart file, which must take it too: the first
// cart above the canonical path whose host file is read-only, as "<cart> is read-only"; "" when
// none is.
std::string locked_cart_above(const std::string &canonical) {
  bool locked = false;
  for (size_t end = canonical.find('/', 1); end != std::string::npos; end = canonical.find('/', end + 1)) {
    const std::string cart = canonical.substr(0, end);
    if (tvq_path_kind(cart.c_str()) != CART_NONE &&
        pdisk_host_kind(cart.c_str(), 1, &locked) == KELM_HOST_FILE && locked)
      return cart + " is read-only";
  }
  return "";
}

}  // namespace

std::string pdisk_host_obstacle(const char *path, int skip_exact, bool write) {
  bool locked = false;
  const KelmHostKind kind = pdisk_host_kind(path, skip_exact, &locked);
  if (kind > KELM_HOST_FOLDER)
    return std::string(path) + " is a " + kelm_host_kind_name(kind) + ", not a file";
  if (write && locked) return std::string(path) + " is read-only";
  BufferPtr p(write ? normalise_tarvolin_path(path) : nullptr);
  if (std::string why = locked_cart_above(p != nullptr ? cstr(p) : ""); !why.empty()) return why;
  // nor into a cart that could not be read whole, or whose file changed or went from the
  // drive while its changes waited (the cart file itself, written whole, is the person's call)
  if (write && skip_exact == 0) return cart_write_obstacle(path);
  return "";
}

std::string cart_change_obstacle(const char *path) {
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) return "";
  const std::string canonical = cstr(p);
  if (std::string why = locked_cart_above(canonical); !why.empty()) return why;
  const size_t slash = canonical.rfind('/');
  return slash == 0 || slash == std::string::npos ? ""
                                                  : cart_write_obstacle(canonical.substr(0, slash).c_str());
}

int32_t pfile_size(const Buffer *path, int skip_exact) {
  const int64_t size = pfile_size64(reinterpret_cast<const char *>(path->data), skip_exact);
  return size < 0 ? 0 : size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

bool pfile_first_line(const char *path, int skip_exact, std::string *line) {
  constexpr int kMaxLine = 256;
  uint8_t head[kMaxLine];
  const int saved_block = block_automounting;
  block_automounting = 1;  // a look, never a mount
  const int n = look_at_file(path, skip_exact, [&](const FileRecord *f, const char *host) {
    if (f != nullptr) {
      const int k = std::min(f->contents->length, kMaxLine);
      memcpy(head, f->contents->data, static_cast<size_t>(k));
      return k;
    }
    int k = 0;
    if (KelmFile *h = host != nullptr ? kelm_fopen(host, "rb") : nullptr) {
      k = kelm_fread(head, 1, kMaxLine, h);
      kelm_fclose(h);
    }
    return k;
  });
  block_automounting = saved_block;
  return plain_first_line(head, n, line);
}

bool plain_first_line(const uint8_t *head, int64_t n, std::string *line) {
  constexpr int64_t kMaxLine = 256;
  const auto *lf = static_cast<const uint8_t *>(
      memchr(head, '\n', static_cast<size_t>(std::clamp<int64_t>(n, 0, kMaxLine))));
  if (lf == nullptr) return false;
  for (const uint8_t *c = head; c < lf; c++)
    if ((*c < 0x20 && *c != '\t') || *c == 0x7f) return false;
  line->assign(reinterpret_cast<const char *>(head), static_cast<size_t>(lf - head));
  return true;
}

int probe_cart_file(const char *path) {
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) return CART_FILE_NONE;
  CartForm form = cart_form_of(cstr(p), p->length);
  if (form == CART_NONE) form = tvq_path_kind(cstr(p));  // as the mounter picks
  // The carts the path lies in are mounted as any resolution mounts them, but the probe must
  // not mount what it looks at.
  if (block_automounting == 0) {
    std::string parent = cstr(p);
    parent.resize(parent.rfind('/'));
    automount_p_path(parent.data());
  }
  const int saved_block = block_automounting;
  block_automounting = 1;
  const int r = look_at_file(cstr(p), 1, [form](const FileRecord *f, const char *host) {
    if (f != nullptr)
      return cart_header(form, f->contents->data, std::min(f->contents->length, 512), f->contents->length)
                 ? CART_FILE_CART
                 : CART_FILE_OTHER;
    struct stat st;
    if (host == nullptr || stat(host, &st) != 0) return CART_FILE_NONE;
    // a folder named as a cart is a folder cart; a pipe or a device is no cart, and a cart is
    // never written in its place
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? CART_FILE_NONE : CART_FILE_OTHER;
    uint8_t head[512];
    int n = 0;
    if (KelmFile *h = kelm_fopen(host, "rb")) {
      n = kelm_fread(head, 1, sizeof head, h);
      kelm_fclose(h);
    }
    tvlua::spend_cpu(kProbeCharge);
    return cart_header(form, head, n, st.st_size) ? CART_FILE_CART : CART_FILE_OTHER;
  });
  block_automounting = saved_block;
  return form == CART_NONE && r == CART_FILE_CART ? CART_FILE_OTHER : r;
}

int trace_pfopen(const char *path, const char *mode) {
  printf("@@ tracing pfopen %s\n", path != nullptr ? path : "");
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) {
    printf("  ** could not normalise path");
    return 0;
  }
  printf("  p_path: %s\n", cstr(p));
  int kind = MOUNT_NONE;
  BufferPtr origin(resolve_to_origin(cstr(p), &kind, mode != nullptr && mode[0] != 0 && mode[1] == 'f'));
  printf("  resolved_origin: %s (kind: %d)\n", cstr(origin), kind);
  const FileRecord *f = get_ram_file_by_name(cstr(origin));
  printf("  get_ram_file_by_name result: %d\n", f != nullptr ? 1 : 0);
  if (f != nullptr) {
    printf((f->attributes & PFILE_ATTR_FOLDER) != 0 ? "  ** can not open a directory"
                                                    : "  --> return ram file");
  } else if (kind == MOUNT_RAM && mode != nullptr && mode[0] == 'r') {
    printf("  ** could not find ram file: %s\n", path);
  } else if (kind == MOUNT_HOST) {
    printf("  --> looking for host file (... trace ends here ...))");
  }
  return 0;
}

int save_new_host_file(const std::string &host, const uint8_t *data, int64_t n) {
  KelmSave s;
  if (n < 0 || kelm_save_begin(&s, host.c_str()) != 0) return -1;
  if (n > 0 && kelm_fwrite(data, 1, static_cast<int>(n), s.f) != static_cast<int>(n)) {
    kelm_save_abort(&s);
    return -1;
  }
  errno = 0;
  if (kelm_save_commit_new(&s) == 0) return 0;
  return errno == EEXIST ? 1 : -1;
}

int pfwrite_new(const char *path, const uint8_t *data, int64_t n) {
  if (n < 0 || n > INT32_MAX) return -1;
  BufferPtr p(normalise_tarvolin_path(path));
  if (p == nullptr) return -1;
  // a mount there (a cart made but not written yet) holds the name too
  if (get_mount_by_mount_point(cstr(p), MOUNT_ANY) != nullptr) return 1;
  int kind = MOUNT_NONE;
  // past a mount at the path itself: a cart's name names its file
  BufferPtr origin = resolve(cstr(p), &kind, 1);
  if (origin == nullptr) return -1;
  if (kind == MOUNT_RAM) {
    if (get_ram_file_by_name(cstr(origin)) != nullptr) return 1;
    if (!pdisk_ram_room(cstr(p), 1, n)) return -1;
    // a new record, as a write makes one (opening a RAM file by name finds only one that is there)
    FileRecord *f = pfopen(cstr(p), "wf");
    if (f == nullptr) return -1;
    bwrite(data, 1, static_cast<int>(n), f->contents);
    return pfclose_checked(f) == 0 ? 0 : -1;
  }
  // a link (followed nowhere) or anything else there holds the name
  struct stat st;
  if (lstat(cstr(origin), &st) == 0) return 1;
  if (!host_path_ok(origin) || !host_writable(cstr(origin))) return -1;
  if (!may_land(cstr(p), 0, n)) return -1;
  if (const int r = save_new_host_file(cstr(origin), data, n); r != 0) {
    const int error = errno;
    share_land(cstr(p), n, 0);  // (gives back what was charged for it)
    errno = error;
    return r;
  }
  tvlua::spend_cpu(static_cast<int>(n / 8) + kWriteCharge);
  history(0, cstr(p), cstr(origin));
  pending_sync = 1;
  return 0;
}

}  // namespace tvfs
