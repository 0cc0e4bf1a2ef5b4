// Files for fuzz targets whose readers take a path: one fresh folder per run of the target,
// the input written to a file in it or to the engine's virtual disk.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/disk.h"

// A folder made once per run under the system's temporary folder, named after `prefix`.
inline std::string fuzz_folder(const char *prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
  const char *made = mkdtemp(tmpl.data());
  return made ? std::string(made) : std::string("/tmp");
}

// Writes the bytes to `path`; the path.
inline std::string fuzz_write_file(const std::string &path, const uint8_t *data, size_t size) {
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

// Puts the bytes on the engine's virtual disk under `name` (read-opens of a missing disk file
// find it there).
inline void fuzz_write_vdisk(const char *name, const uint8_t *data, size_t size) {
  if (KelmFile *w = kelm_fopen_vdisk(name, "w")) {
    kelm_fwrite(data, 1, static_cast<int>(size), w);
    kelm_fclose(w);
  }
}
