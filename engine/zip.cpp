// The zip writer used by exports: one entry per call, on libzip, with the engine's two
// one-shot switches and UNIX modes on every entry.
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/deflate.h"
#include "engine/save.h"

namespace {

std::atomic<bool> next_executable{false};
std::atomic<bool> next_force_new{false};

constexpr uint32_t kModeFile = 0x81A40000u;        // regular file, 0644
constexpr uint32_t kModeExecutable = 0x81FD0000u;  // regular file, 0775
constexpr uint32_t kModeFolderBits = 0x01FD0000u;  // added to a folder entry's own attributes
constexpr uint32_t kDosFolder = 0x10u;
constexpr uint16_t kVersionMadeBy = 0x031E;  // UNIX, format 3.0
constexpr uint16_t kVersionNeeded = 10;

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

// libzip records its own versions in "version made by" and "version needed"; rewrite both
// fields of every central directory entry, so unpackers see a UNIX 3.0 archive (and honour
// the modes) that any of them may extract.
bool patch_version_made_by(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  std::vector<uint8_t> bytes;
  uint8_t block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + got);
  const bool read = !std::ferror(f);
  std::fclose(f);
  if (!read) return false;
  bool ok = false;
  // The end-of-central-directory record is the last 22 bytes plus an optional comment.
  for (size_t i = bytes.size() >= 22 ? bytes.size() - 22 : 0; bytes.size() >= 22; i--) {
    if (get32(&bytes[i]) == 0x06054b50) {
      uint32_t entries = get16(&bytes[i + 10]);
      uint32_t cd_size = get32(&bytes[i + 12]);
      uint32_t cd_off = get32(&bytes[i + 16]);
      if (static_cast<uint64_t>(cd_off) + cd_size > i) break;
      size_t p = cd_off;
      ok = true;
      for (uint32_t e = 0; e < entries; e++) {
        if (p + 46 > cd_off + static_cast<size_t>(cd_size) || get32(&bytes[p]) != 0x02014b50) {
          ok = false;
          break;
        }
        bytes[p + 4] = kVersionMadeBy & 0xFF;
        bytes[p + 5] = kVersionMadeBy >> 8;
        bytes[p + 6] = kVersionNeeded & 0xFF;
        bytes[p + 7] = kVersionNeeded >> 8;
        p += 46 + get16(&bytes[p + 28]) + get16(&bytes[p + 30]) + get16(&bytes[p + 32]);
      }
      break;
    }
    if (i == 0) break;
  }
  // The patched archive replaces the written one whole, as every save does.
  return ok && kelm_save_bytes(path, bytes.data(), bytes.size()) == 0;
}

}  // namespace

void mz_set_executable_bit_on_next_file() { next_executable = true; }
void mz_set_force_create_new_file() { next_force_new = true; }

int mz_zip_add_mem_to_archive_file_in_place(const char *zip_path, const char *name, const void *data,
                                            size_t size, const void *comment, uint16_t comment_size,
                                            unsigned level_and_flags) {
  bool executable = next_executable.exchange(false);
  bool force_new = next_force_new.exchange(false);
  if (!zip_path || !name || !*name || (!data && size)) return 0;
  int err = 0;
  zip_t *za = zip_open(zip_path, ZIP_CREATE | (force_new ? ZIP_TRUNCATE : 0), &err);
  if (!za) return 0;
  size_t name_len = std::strlen(name);
  bool folder = name[name_len - 1] == '/' && size == 0;
  zip_int64_t idx;
  if (folder) {
    idx = zip_dir_add(za, name, ZIP_FL_ENC_UTF_8);
  } else {
    zip_source_t *src = zip_source_buffer(za, data, size, 0);
    idx = src ? zip_file_add(za, name, src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
    if (src && idx < 0) zip_source_free(src);
  }
  bool ok = idx >= 0;
  if (ok) {
    uint32_t attr = folder ? (kDosFolder | kModeFolderBits) : executable ? kModeExecutable : kModeFile;
    ok = zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, attr) == 0;
    unsigned level = level_and_flags & 0xF;
    if (ok && !folder)
      ok = zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), level ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                    level) == 0;
    if (ok && comment && comment_size)
      ok = zip_file_set_comment(za, static_cast<zip_uint64_t>(idx), static_cast<const char *>(comment),
                                comment_size, 0) == 0;
  }
  if (!ok) {
    zip_discard(za);
    return 0;
  }
  // zip_close writes a temporary file and renames it over the archive, so a failure here
  // leaves the earlier archive as it was.
  if (zip_close(za) != 0) {
    zip_discard(za);
    return 0;
  }
  return patch_version_made_by(zip_path) ? 1 : 0;
}
