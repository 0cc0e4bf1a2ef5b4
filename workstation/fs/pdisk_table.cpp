// The file table: one fixed array of record pointers in path order. Lookups probe every
// 1,024th slot to narrow the stretch, then scan it comparing 32-bit hashes before strings.
#include <cstdlib>
#include <cstring>

#include "workstation/fs/mmh3.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/process.h"

namespace tvfs {

static_assert(kSandboxRamShareDefault * 2 == kRamFilesLimit, "sandboxes hold half the RAM files by default");

FileRecord *pfiles[kMaxPfiles];
int num_pfiles = 0;
int64_t ram_file_bytes = 0;
int64_t sandboxed_ram_file_bytes = 0;

namespace {

constexpr int kProbeStep = 1024;

bool pfile_table_ready = false;
FileRecord **snapshot = nullptr;
int snapshot_len = 0;

const char *key_of(const FileRecord *f) { return reinterpret_cast<const char *>(f->path->data); }

// Narrows [low, high] to the stretch that holds the first record of the key, if any: the
// probe at `low` (or the first slot) sorts before the key, the one at `high` not. Records of
// one key sit together: the open records of a host file beside a RAM file of its path.
struct Stretch {
  int low, high;
};

Stretch probe(const char *key) {
  Stretch s{0, num_pfiles - 1};
  for (int i = 0; i < num_pfiles; i += kProbeStep) {
    const FileRecord *f = pfiles[i];
    if (f->kind == PFILE_FREE) continue;
    if (strcmp(key_of(f), key) < 0) {
      s.low = i;
    } else {
      s.high = i;
      break;
    }
  }
  return s;
}

void release_all() {
  for (int i = 0; i < num_pfiles; i++) {
    clear_pfile(pfiles[i]);
    free(pfiles[i]);
    pfiles[i] = nullptr;
  }
  num_pfiles = 0;
}

}  // namespace

void pfile_init() {
  if (pfile_table_ready) return;
  pfile_table_ready = true;
  memset(pfiles, 0, sizeof pfiles);
  num_pfiles = 0;
  pdisk_clear_mounts();
}

void pfile_reset() {
  release_all();
  pdisk_clear_mounts();
}

int get_index_by_name(const char *key) {
  if (key == nullptr || num_pfiles == 0) return -1;
  const Stretch s = probe(key);
  const uint32_t h = mmh3_path_hash(key, static_cast<int>(strlen(key)));
  for (int i = s.low; i <= s.high; i++) {
    const FileRecord *f = pfiles[i];
    if (f->kind != PFILE_FREE && f->hash == h && strcmp(key_of(f), key) == 0) return i;
  }
  return -1;
}

FileRecord *pfile_insert(Buffer *path, int kind, Buffer *origin) {
  if (num_pfiles >= kMaxPfiles) return nullptr;
  const char *key = to_cstr(path);
  const Stretch s = probe(key);
  int at = s.high + 1;
  for (int i = s.low; i <= s.high; i++) {
    const FileRecord *f = pfiles[i];
    if (f->kind != PFILE_FREE && strcmp(key_of(f), key) > 0) {
      at = i;
      break;
    }
  }
  memmove(&pfiles[at + 1], &pfiles[at], sizeof(FileRecord *) * static_cast<size_t>(num_pfiles - at));
  num_pfiles++;
  auto *f = static_cast<FileRecord *>(calloc(1, sizeof(FileRecord)));
  f->kind = kind;
  f->path = path;
  f->hash = mmh3_path_hash(path->data, path->length);
  f->origin = origin;
  pfiles[at] = f;
  return f;
}

FileRecord *get_ram_file_by_index(int index) {
  if (index < 0 || index >= num_pfiles) return nullptr;
  return pfiles[index]->kind == PFILE_RAM ? pfiles[index] : nullptr;
}

FileRecord *get_ram_file_by_name(const char *key) {
  // the first record of the key may be an open record of a host file: each one is looked at
  for (int i = get_index_by_name(key); i >= 0 && i < num_pfiles; i++) {
    FileRecord *f = pfiles[i];
    if (f->kind == PFILE_FREE) continue;
    if (strcmp(key_of(f), key) != 0) break;
    if (f->kind == PFILE_RAM) return f;
  }
  return nullptr;
}

int64_t ram_charge_tree() { return cproc != nullptr && cproc->sandboxed ? cproc->tree : 0; }

namespace {

// Adds (or with -1 takes back) the record's counted bytes to the totals it is charged to.
void charge(const FileRecord *f, int sign) {
  ram_file_bytes += sign * f->counted;
  if (f->tree != 0) sandboxed_ram_file_bytes += sign * f->counted;
}

}  // namespace

void pdisk_count_ram_file(FileRecord *f) {
  if (f == nullptr || f->kind != PFILE_RAM) return;
  const int64_t length = f->contents != nullptr ? f->contents->length : 0;
  if (length == f->counted) return;
  charge(f, -1);
  f->counted = length;
  f->tree = ram_charge_tree();
  charge(f, 1);
}

void clear_pfile(FileRecord *f) {
  if (f == nullptr) return;
  charge(f, -1);
  if (f->path != f->origin) destroy_buffer(f->path);
  destroy_buffer(f->origin);
  destroy_buffer(f->contents);
  memset(f, 0, sizeof *f);
}

int pdisk_count_slots_by_kind(int kind) {
  int n = 0;
  for (int i = 0; i < num_pfiles; i++) n += pfiles[i]->kind == kind;
  return n;
}

int pdisk_num_pfiles() { return num_pfiles; }

void pdisk_compact_pfiles() {
  int kept = 0;
  for (int i = 0; i < num_pfiles; i++) {
    if (pfiles[i]->kind == PFILE_FREE) {
      free(pfiles[i]);
    } else {
      pfiles[kept++] = pfiles[i];
    }
  }
  for (int i = kept; i < num_pfiles; i++) pfiles[i] = nullptr;
  num_pfiles = kept;
}

int pdisk_pfile_iterator() {
  pdisk_compact_pfiles();
  free(snapshot);
  snapshot = static_cast<FileRecord **>(malloc(sizeof(FileRecord *) * static_cast<size_t>(num_pfiles + 1)));
  memcpy(snapshot, pfiles, sizeof(FileRecord *) * static_cast<size_t>(num_pfiles));
  snapshot_len = num_pfiles;
  return snapshot_len;
}

FileRecord *pdisk_pfile_iterator_item(int index) {
  return index >= 0 && index < snapshot_len ? snapshot[index] : nullptr;
}

}  // namespace tvfs
