// Helpers for fuzz targets: files for readers that take a path (one fresh folder per run of
// the target, the input written to a file in it or to the engine's virtual disk), and the
// longest input a target's format needs.
#pragma once
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/disk.h"

// A folder made once per run, named after `prefix`: in memory (/dev/shm) where the host has
// it, since a file replaced on a disk file system is written out at its close, a wait that
// would take most of every input's time; else under the system's temporary folder.
// The folder goes when the run ends (not when it stops on a finding, whose files may help).
inline std::string fuzz_folder(const char *prefix) {
  static std::vector<std::string> made_folders;
  for (const char *base : {"/dev/shm/", "/tmp/"}) {
    std::string tmpl = std::string(base) + prefix + "_XXXXXX";
    if (const char *made = mkdtemp(tmpl.data())) {
      if (made_folders.empty())
        std::atexit([] {
          for (const std::string &f : made_folders) std::filesystem::remove_all(f);
        });
      made_folders.push_back(made);
      return made;
    }
  }
  return "/tmp";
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

// For a target's LLVMFuzzerInitialize: gives the run "-max_len=<bytes>" unless its command line
// names one, so the fuzzer makes inputs as long as the format can use and no longer (longer
// ones would only cost time; a corpus file past it is cut to it).
inline void fuzz_default_max_len(int *argc, char ***argv, size_t bytes) {
  for (int i = 1; i < *argc; i++)
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return;
  static std::string flag;
  static std::vector<char *> args;
  flag = "-max_len=" + std::to_string(bytes);
  args.assign(*argv, *argv + *argc);
  args.push_back(flag.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
}
