// The zip writer used by exports, on libzip: archives built whole in memory, with UNIX modes on
// every entry, and the one-entry-at-a-time add with the engine's two one-shot switches. Every
// archive reaches the disk through the engine's saver, never through libzip's own temporary
// files, so an interrupted write leaves the old archive (or none) and a temporary that the next
// start sweeps away.
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/deflate.h"
#include "engine/disk.h"
#include "engine/save.h"

struct KelmZip {
  zip_source_t *src;  // the archive's bytes, kept past zip_close so they can be read back
  zip_t *za;
};

namespace {

std::atomic<bool> next_executable{false};
std::atomic<bool> next_force_new{false};

constexpr uint32_t kModeFile = 0x81A40000u;        // regular file, 0644
constexpr uint32_t kModeExecutable = 0x81FD0000u;  // regular file, 0775
constexpr uint32_t kModeFolderBits = 0x01FD0000u;  // added to a folder entry's own attributes
constexpr uint32_t kDosFolder = 0x10u;
constexpr uint16_t kVersionMadeBy = 0x031E;  // UNIX, format 3.0
constexpr uint16_t kVersionNeeded = 10;
// An archive with no entries: the end-of-central-directory record alone.
constexpr uint8_t kEmptyArchive[22] = {'P', 'K', 5, 6};

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

// libzip records its own versions in "version made by" and "version needed"; rewrite both
// fields of every central directory entry, so unpackers see a UNIX 3.0 archive (and honour
// the modes) that any of them may extract, and the version needed of each entry's local header
// to match, so that checkers comparing the two find them consistent. False when the directory
// or a local header is not where the archive says.
bool patch_version_made_by(uint8_t *bytes, size_t size) {
  // The end-of-central-directory record is the last 22 bytes plus an optional comment.
  for (size_t i = size >= 22 ? size - 22 : 0; size >= 22; i--) {
    if (get32(&bytes[i]) == 0x06054b50) {
      const uint32_t entries = get16(&bytes[i + 10]);
      const uint32_t cd_size = get32(&bytes[i + 12]);
      const uint32_t cd_off = get32(&bytes[i + 16]);
      if (static_cast<uint64_t>(cd_off) + cd_size > i) return false;
      size_t p = cd_off;
      for (uint32_t e = 0; e < entries; e++) {
        if (p + 46 > cd_off + static_cast<size_t>(cd_size) || get32(&bytes[p]) != 0x02014b50) return false;
        bytes[p + 4] = kVersionMadeBy & 0xFF;
        bytes[p + 5] = kVersionMadeBy >> 8;
        bytes[p + 6] = kVersionNeeded & 0xFF;
        bytes[p + 7] = kVersionNeeded >> 8;
        const uint32_t local = get32(&bytes[p + 42]);
        if (static_cast<uint64_t>(local) + 30 > cd_off || get32(&bytes[local]) != 0x04034b50) return false;
        bytes[local + 4] = kVersionNeeded & 0xFF;
        bytes[local + 5] = kVersionNeeded >> 8;
        p += 46 + get16(&bytes[p + 28]) + get16(&bytes[p + 30]) + get16(&bytes[p + 32]);
      }
      return true;
    }
    if (i == 0) break;
  }
  return false;
}

// The whole of a host file, when it is a regular file that reads; false otherwise.
bool read_archive_file(const char *path, uint8_t **bytes, size_t *size) {
  *bytes = nullptr;
  *size = 0;
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  size_t cap = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 1;
  auto *buf = static_cast<uint8_t *>(std::malloc(cap));
  size_t got = 0;
  while (buf) {
    if (got == cap) {
      auto *bigger = static_cast<uint8_t *>(std::realloc(buf, cap * 2));
      if (!bigger) break;
      buf = bigger, cap *= 2;
    }
    const size_t n = std::fread(buf + got, 1, cap - got, f);
    got += n;
    if (n == 0) break;
  }
  const bool ok = buf && !std::ferror(f) && std::feof(f);
  std::fclose(f);
  if (!ok) {
    std::free(buf);
    return false;
  }
  *bytes = buf;
  *size = got;
  return true;
}

}  // namespace

KelmZip *kelm_zip_begin(const void *archive, size_t size) {
  void *copy = nullptr;
  if (archive && size > 0) {
    copy = std::malloc(size);
    if (!copy) return nullptr;
    std::memcpy(copy, archive, size);
  }
  zip_error_t err;
  zip_error_init(&err);
  // the source owns the copy from here on (freed with it)
  zip_source_t *src = zip_source_buffer_create(copy, copy ? size : 0, 1, &err);
  if (!src) {
    std::free(copy);
    zip_error_fini(&err);
    return nullptr;
  }
  zip_t *za = zip_open_from_source(src, copy ? 0 : ZIP_CREATE | ZIP_TRUNCATE, &err);
  zip_error_fini(&err);
  if (!za) {
    zip_source_free(src);
    return nullptr;
  }
  zip_source_keep(src);  // zip_close/zip_discard release it once; the bytes are read after that
  return new KelmZip{src, za};
}

int kelm_zip_add(KelmZip *z, const char *name, const void *data, size_t size, unsigned level,
                 bool executable) {
  if (!z || !name || !*name || (!data && size)) return 0;
  const size_t name_len = std::strlen(name);
  const bool folder = name[name_len - 1] == '/' && size == 0;
  zip_int64_t idx;
  if (folder) {
    idx = zip_dir_add(z->za, name, ZIP_FL_ENC_UTF_8);
  } else {
    // a copy the archive frees, so the caller's bytes need not outlive the add
    void *copy = size > 0 ? std::malloc(size) : nullptr;
    if (size > 0 && !copy) return 0;
    if (copy) std::memcpy(copy, data, size);
    zip_source_t *src = zip_source_buffer(z->za, copy, size, 1);
    if (!src) std::free(copy);
    idx = src ? zip_file_add(z->za, name, src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
    if (src && idx < 0) zip_source_free(src);
  }
  if (idx < 0) return 0;
  const auto at = static_cast<zip_uint64_t>(idx);
  const uint32_t attr = folder ? (kDosFolder | kModeFolderBits) : executable ? kModeExecutable : kModeFile;
  bool ok = zip_file_set_external_attributes(z->za, at, 0, ZIP_OPSYS_UNIX, attr) == 0;
  level &= 0xF;
  if (ok && !folder)
    ok = zip_set_file_compression(z->za, at, level ? ZIP_CM_DEFLATE : ZIP_CM_STORE, level) == 0;
  if (!ok) zip_delete(z->za, at);
  return ok ? 1 : 0;
}

int kelm_zip_finish(KelmZip *z, uint8_t **bytes, size_t *size) {
  *bytes = nullptr;
  *size = 0;
  if (!z) return 0;
  const bool empty = zip_get_num_entries(z->za, 0) == 0;
  bool ok = zip_close(z->za) == 0;
  if (!ok) zip_discard(z->za);
  z->za = nullptr;
  if (ok && empty) {
    // libzip writes nothing at all for an archive without entries
    *bytes = static_cast<uint8_t *>(std::malloc(sizeof kEmptyArchive));
    ok = *bytes != nullptr;
    if (ok) std::memcpy(*bytes, kEmptyArchive, sizeof kEmptyArchive), *size = sizeof kEmptyArchive;
  } else if (ok) {
    zip_stat_t st;
    zip_stat_init(&st);
    ok = zip_source_stat(z->src, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 && st.size > 0 &&
         zip_source_open(z->src) == 0;
    if (ok) {
      *bytes = static_cast<uint8_t *>(std::malloc(st.size));
      ok = *bytes && zip_source_read(z->src, *bytes, st.size) == static_cast<zip_int64_t>(st.size);
      zip_source_close(z->src);
      ok = ok && patch_version_made_by(*bytes, st.size);
      if (ok) *size = st.size;
    }
    if (!ok) std::free(*bytes), *bytes = nullptr;
  }
  zip_source_free(z->src);
  delete z;
  return ok ? 1 : 0;
}

void kelm_zip_discard(KelmZip *z) {
  if (!z) return;
  if (z->za) zip_discard(z->za);
  zip_source_free(z->src);
  delete z;
}

void mz_set_executable_bit_on_next_file() { next_executable = true; }
void mz_set_force_create_new_file() { next_force_new = true; }

int mz_zip_add_mem_to_archive_file_in_place(const char *zip_path, const char *name, const void *data,
                                            size_t size, const void *comment, uint16_t comment_size,
                                            unsigned level_and_flags) {
  const bool executable = next_executable.exchange(false);
  const bool force_new = next_force_new.exchange(false);
  if (!zip_path || !name || !*name || (!data && size)) return 0;
  // Only a file is replaced, and only a file is read: a pipe there would hold the reader.
  const KelmHostKind there = kelm_host_kind(zip_path);
  if (there != KELM_HOST_NONE && there != KELM_HOST_FILE) return 0;
  uint8_t *old = nullptr;
  size_t old_size = 0;
  if (!force_new && there == KELM_HOST_FILE && !read_archive_file(zip_path, &old, &old_size)) return 0;
  KelmZip *z = kelm_zip_begin(old, old_size);
  std::free(old);
  if (!z) return 0;
  if (!kelm_zip_add(z, name, data, size, level_and_flags, executable)) {
    kelm_zip_discard(z);
    return 0;
  }
  if (comment && comment_size) {
    const zip_int64_t idx = zip_name_locate(z->za, name, ZIP_FL_ENC_UTF_8);
    if (idx < 0 || zip_file_set_comment(z->za, static_cast<zip_uint64_t>(idx),
                                        static_cast<const char *>(comment), comment_size, 0) != 0) {
      kelm_zip_discard(z);
      return 0;
    }
  }
  uint8_t *bytes = nullptr;
  size_t n = 0;
  if (!kelm_zip_finish(z, &bytes, &n)) return 0;
  const int saved = kelm_save_bytes(zip_path, bytes, n);
  std::free(bytes);
  return saved == 0 ? 1 : 0;
}
