// tvqpack: packs the workstation's data file from a description, and lists one.
//
//   tvqpack DESCRIPTION OUTPUT     build tarvolin.dat as DESCRIPTION says
//   tvqpack --list FILE            print each record's number, length and kind
//
// The data file is a sequence of records, each a 32-bit big-endian length and that many
// bytes. A description adds one record per line, in order (paths are relative to the
// description's folder; "//" starts a comment line):
//
//   text TEXT...      a record holding TEXT
//   file PATH         a record holding the bytes of PATH
//   cart FOLDER [FILE=AT]...
//                     a record holding the folder as a cartridge in the ROM form, made by the
//                     file layer's own ROM writer (the same code that reads it at boot); each
//                     FILE=AT adds the file FILE (a path from FOLDER's parent) at AT in it
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/path.h"
#include "engine/save.h"
#include "workstation/fs/pdisk.h"
#include "workstation/kernel/buffer.h"

namespace {

bool read_whole(const std::string &path, std::string &out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[65536];
  size_t n;
  out.clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return true;
}

bool copy_file(const std::string &host, const std::string &ram) {
  std::string bytes;
  if (!read_whole(host, bytes)) return false;
  tvfs::FileRecord *f = tvfs::pfopen(ram.c_str(), "w");
  if (f == nullptr) return false;
  tvfs::pfwrite(bytes.data(), 1, static_cast<int>(bytes.size()), f);
  tvfs::pfclose(f);
  return true;
}

// Copies a host folder into the RAM folder, recursively, in name order.
bool copy_folder(const std::string &host, const std::string &ram) {
  DIR *d = opendir(host.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  for (const std::string &name : names) {
    const std::string h = kelm_join_path(host, name), r = kelm_join_path(ram, name);
    struct stat st {};
    if (stat(h.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      tvfs::pmkdir(r.c_str());
      if (!copy_folder(h, r)) return false;
      continue;
    }
    if (!copy_file(h, r)) return false;
  }
  return true;
}

// The arguments of a cart line: the folder (from base), then FILE=AT pairs (from the folder's parent).
bool pack_cart(const std::string &base, const std::string &args, std::string &out) {
  static int n;
  const std::string ram = "/pack/c" + std::to_string(n++);
  tvfs::pmkdir(ram.c_str());
  std::istringstream words(args);
  std::string name, extra;
  if (!(words >> name) || !copy_folder(kelm_join_path(base, name), ram)) return false;
  const std::string path = kelm_join_path(base, name);
  const std::string parent = path.substr(0, path.rfind('/'));
  while (words >> extra) {
    const size_t eq = extra.find('=');
    if (eq == std::string::npos) return false;
    const std::string at = kelm_join_path(ram, extra.substr(eq + 1));
    for (size_t slash = at.find('/', ram.size() + 1); slash != std::string::npos;
         slash = at.find('/', slash + 1))
      tvfs::pmkdir(at.substr(0, slash).c_str());
    if (!copy_file(kelm_join_path(parent, extra.substr(0, eq)), at)) return false;
  }
  Buffer *folder = create_buffer_from_str(ram.c_str());
  Buffer *rom = create_buffer_2(65536, BUFFER_GROUP_FILE);
  tvfs::write_tvq_rom_from_ram_files(rom, folder, 0);
  out.assign(reinterpret_cast<const char *>(rom->data), static_cast<size_t>(rom->length));
  destroy_buffer(rom);
  destroy_buffer(folder);
  return true;
}

void put_u32_be(std::string &out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s & 0xFF));
}

int pack(const std::string &description, const std::string &output) {
  std::string text;
  if (!read_whole(description, text)) {
    fprintf(stderr, "tvqpack: cannot read %s\n", description.c_str());
    return 1;
  }
  const size_t slash = description.rfind('/');
  const std::string base = slash == std::string::npos ? "." : description.substr(0, slash);
  tvfs::pfile_init();
  tvfs::mount_ram_folder("/pack");
  std::string dat;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); number++) {
    if (line.empty() || line.rfind("//", 0) == 0) continue;
    const size_t sp = line.find(' ');
    const std::string word = line.substr(0, sp), arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    std::string record;
    bool ok = true;
    if (word == "text")
      record = arg;
    else if (word == "file")
      ok = read_whole(kelm_join_path(base, arg), record);

    else if (word == "cart")
      ok = pack_cart(base, arg, record);
    else
      ok = false;
    if (!ok) {
      fprintf(stderr, "%s:%d: cannot add \"%s\"\n", description.c_str(), number, line.c_str());
      return 1;
    }
    put_u32_be(dat, static_cast<uint32_t>(record.size()));
    dat += record;
  }
  // saved whole or not at all: a failed build never leaves half a data file
  if (kelm_save_bytes(output.c_str(), dat.data(), dat.size()) != 0) {
    fprintf(stderr, "tvqpack: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}

int list(const std::string &path) {
  std::string dat;
  if (!read_whole(path, dat)) {
    fprintf(stderr, "tvqpack: cannot read %s\n", path.c_str());
    return 1;
  }
  size_t at = 0;
  for (int i = 0; at + 4 <= dat.size(); i++) {
    const auto *p = reinterpret_cast<const uint8_t *>(dat.data() + at);
    const uint32_t len = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    at += 4;
    if (len > dat.size() - at) {
      printf("%d: cut short (%u bytes announced)\n", i, len);
      return 1;
    }
    printf("%d: %u bytes%s\n", i, len, len >= 4 && dat.compare(at, 3, "tvq") == 0 ? " cart (rom)" : "");
    at += len;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--list") == 0) return list(argv[2]);
  if (argc == 3) return pack(argv[1], argv[2]);
  fprintf(stderr, "usage: tvqpack DESCRIPTION OUTPUT | tvqpack --list FILE\n");
  return 2;
}
