// A fresh folder for one test, removed afterwards, with small helpers to put files in it and
// read them back.
#pragma once
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

struct Scratch {
  explicit Scratch(const std::string &prefix = "kelm") : dir(vt_test::make_temp_dir(prefix)) {}
  ~Scratch() { vt_test::remove_tree(dir); }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;

  std::string path(const std::string &name) const { return dir + "/" + name; }
  void write(const std::string &name, const std::string &bytes) const {
    vt_test::write_file(path(name), bytes);
  }
  std::string read(const std::string &name) const { return vt_test::read_file(path(name)); }
  // The names in the folder (without "." and ".."), sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::string dir;
};
