// The stand-alone player exporter: player folders, sysrom.dat, icons, Info.plist and zips.
#include "workstation/fs/export.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/bundle.h"
#include "engine/deflate.h"
#include "engine/disk.h"
#include "engine/image.h"
#include "engine/path.h"
#include "engine/save.h"
#include "workstation/fs/fsapi.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/fs/services.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"

namespace tvfs {

namespace {

// Data-file records the exporter uses.
constexpr int DAT_RUNTIME_CART = 2, DAT_LINUX_PLAYER = 4, DAT_WINDOWS_PLAYER = 5, DAT_WINDOWS_SDL2 = 6,
              DAT_MAC_PLAYER = 7;
constexpr int kIconSmall = 16;
constexpr int kZipLevel = 6;
constexpr int kWindowsIconBack = 14632;  // the icon starts this far before the marker
constexpr int kWindowsIconBytes = kIconSide * kIconSide * 4;
constexpr uint8_t kWindowsMarker[16] = {0xE8, 0xF1, 0xFF, 0xFF, 0xE8, 0xF1, 0xFF, 0xFF,
                                        0x9C, 0x76, 0x83, 0xFF, 0x9C, 0x76, 0x83, 0xFF};
// Player programs on disk are not group-writable (0755, not 0775): nobody but their owner can swap the
// program the user runs.
constexpr int kPlayerMode = 0755;

uint32_t icondat32[kIconSide * kIconSide];
// What this export could not write, each named with why.
std::vector<std::string> not_written;
void (*file_written)(const char *path) = nullptr;

std::string host_origin(const std::string &path) {
  int kind = MOUNT_NONE;
  Buffer *o = resolve_to_origin(path.c_str(), &kind, 0);
  std::string s = o->length > 0 && kind == MOUNT_HOST ? std::string(to_cstr(o)) : "";
  destroy_buffer(o);
  return s;
}

// Why the file at path was not written, from the writer's own message (which names what
// stands in the way where it can be seen), with the path named where the message does not.
std::string why_not_written(const std::string &path, const std::string &why) {
  if (why == kRamFull) return "could not write " + path + ": " + why;
  // the writer's plain failure, with or without a reason after it
  const std::string plain = kWriteFailed;
  if (why.compare(0, plain.size(), plain) != 0 || (why.size() > plain.size() && why[plain.size()] != ':'))
    return why;
  return "could not write " + path + why.substr(plain.size());
}

void record_not_written(const std::string &why) {
  printf("** export: %s\n", why.c_str());
  not_written.push_back(why);
}

// One file of the output, written whole through the file layer (a host file through the
// engine's saver, so an interrupted export leaves its old bytes or none): true, or false when it
// was not written, which is named with why.
bool write_virtual(const std::string &path, const void *data, size_t len) {
  const std::string why = write_whole(path.c_str(), "w", {{data, len}});
  if (why.empty()) {
    if (file_written != nullptr) file_written(path.c_str());
    return true;
  }
  record_not_written(why_not_written(path, why));
  return false;
}

// A folder of the output: true when it is there, else named with why not.
bool make_folder(const std::string &path) {
  pmkdir(path.c_str());
  if (pdisk_directory_exists(path.c_str(), 1) != 0) return true;
  record_not_written(pdisk_entry_kind(path.c_str()) == ENTRY_FILE
                         ? "could not make the folder " + path + ": a file is there"
                         : "could not make the folder " + path);
  return false;
}

// The player name reduced to one plain file name: what follows its last "/", with every
// character that a path cannot hold turned into "_". Empty when nothing usable is left ("",
// "." or "..").
std::string plain_name(const std::string &name) {
  std::string s = name.substr(name.rfind('/') + 1);
  for (char &c : s)
    if (is_path_char(static_cast<unsigned char>(c)) == 0) c = '_';
  return s == "." || s == ".." ? "" : s;
}

// A zero-terminated text field of the parameter block; the field's last byte is never read.
std::string ram_text(Process *p, ExportField f) {
  std::string s;
  for (int i = 0; i < f.size - 1; i++) {
    const int c = peek_proc(p, f.at + i);
    if (c == 0) break;
    s += static_cast<char>(c);
  }
  return s;
}

void build_icon(Process *p) {
  for (int y = 0; y < kIconSide; y++)
    for (int x = 0; x < kIconSide; x++) {
      const int i = peek_proc(p, EXPORT_ICON.at + (y / 8) * kIconSmall + x / 8);
      uint32_t w = 0;
      if (i != 0) {
        const int32_t e = EXPORT_PALETTE.at + 4 * i;
        w = 0xFF000000u | static_cast<uint32_t>(peek_proc(p, e)) << 16 |
            static_cast<uint32_t>(peek_proc(p, e + 1)) << 8 | static_cast<uint32_t>(peek_proc(p, e + 2));
      }
      icondat32[y * kIconSide + x] = w;
    }
}

// The icon words as bytes, least significant first: R, G, B, A for the PNG.
std::vector<uint8_t> icon_bytes() {
  std::vector<uint8_t> out(sizeof icondat32);
  for (int i = 0; i < kIconSide * kIconSide; i++)
    for (int k = 0; k < 4; k++)
      out[static_cast<size_t>(4 * i + k)] = static_cast<uint8_t>(icondat32[i] >> (8 * k));
  return out;
}

void put_be32(std::vector<uint8_t> &v, uint32_t x) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(x >> 24), static_cast<uint8_t>(x >> 16),
                            static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x)};
  v.insert(v.end(), bytes, bytes + 4);
}

void missing_record(int record, const char *path) {
  printf("** export: data file record %d missing; %s not written\n", record, path);
}

// Files and folders strictly inside a RAM folder (file-table order), copied out first so
// that writing the output cannot disturb the walk.
struct Entry {
  std::string path;
  std::string rel;
  std::string bytes;
  bool folder;
};
std::vector<Entry> entries_below(const char *path) {
  std::vector<Entry> out;
  int kind = MOUNT_NONE;
  Buffer *origin = resolve_to_origin(path, &kind, 0);
  if (origin->length > 0 && kind == MOUNT_RAM) {
    const int n = pdisk_pfile_iterator();
    for (int i = 0; i < n; i++) {
      const FileRecord *f = pdisk_pfile_iterator_item(i);
      if (f == nullptr || f->kind != PFILE_RAM || ram_path_is_inside_origin(f->path, origin, 0) == 0)
        continue;
      const char *rel = reinterpret_cast<const char *>(f->path->data) + origin->length + 1;
      if (strstr(rel, ".info.vok") != nullptr) continue;
      out.push_back({reinterpret_cast<const char *>(f->path->data), rel,
                     std::string(reinterpret_cast<const char *>(f->contents->data), f->contents->length),
                     (f->attributes & PFILE_ATTR_FOLDER) != 0});
    }
  }
  destroy_buffer(origin);
  return out;
}

}  // namespace

const uint32_t *export_icon() { return icondat32; }

void export_set_file_observer(void (*written)(const char *path)) { file_written = written; }

void populate_ram_folder_from_player_cart(const char *folder, Buffer *cart) {
  const uint8_t *d = cart->data;
  const int n = cart->length;
  cart->cursor = 0;
  if (n >= 8 && memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0)
    populate_ram_folder_from_tvq_png_buffer(folder, cart);
  else if ((n >= 3 && memcmp(d, "tvq", 3) == 0) || (n >= 4 && memcmp(d, "\0vqa", 4) == 0))
    populate_ram_folder_from_tvq_rom_buffer(folder, cart);
  else
    populate_ram_folder_from_tvq_buffer(folder, cart);
}

constexpr int64_t kPlayerCartMax = int64_t(32) << 20;

const char *player_cart_damage(const Buffer *cart) {
  const uint8_t *d = cart->data;
  const int n = cart->length;
  if (n >= 8 && memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return tvq_png_damage(cart);
  if ((n >= 3 && memcmp(d, "tvq", 3) == 0) || (n >= 4 && memcmp(d, "\0vqa", 4) == 0))
    return tvq_rom_damage(cart);
  return tvq_text_damage(cart);
}

int player_reads_cart(const char *cart_path, const char **why) {
  const char *unused = nullptr;
  const char *&reason = why != nullptr ? *why : unused;
  reason = "it does not open";
  // the largest cart a player reads; a larger one is not read here either
  if (pfile_size64(cart_path, 1) > kPlayerCartMax) {
    reason = "it is larger than a player reads (32 MB)";
    return 0;
  }
  FileRecord *f = pfopen(cart_path, "rf");
  if (f == nullptr) return 0;
  Buffer *bytes = create_buffer_from_buffer(f->contents);
  pfclose(f);
  // a reader takes what is there: a cart cut short would give a player with parts missing
  reason = player_cart_damage(bytes);
  if (reason != nullptr) {
    destroy_buffer(bytes);
    return 0;
  }
  reason = "it holds no main.lua";
  // unpacked as the player will, into a folder of its own that goes again at once
  constexpr const char *kScratch = "/ram/export_check";
  delete_path(kScratch);
  pmkdir(kScratch);
  populate_ram_folder_from_player_cart(kScratch, bytes);
  destroy_buffer(bytes);
  const int ok = pdisk_file_exists("/ram/export_check/main.lua");
  delete_path(kScratch);
  if (ok != 0) reason = nullptr;
  return ok;
}

void host_chmod(const char *path, int mode) {
  const std::string host = host_origin(path);
  if (!host.empty()) chmod(host.c_str(), static_cast<mode_t>(mode));
}

void inject_windows_icon(Buffer *program) {
  if (program == nullptr) return;
  const uint8_t *data = program->data;
  const int64_t len = program->length;
  for (int64_t i = 0; i + 16 <= len; i++) {
    if (memcmp(data + i, kWindowsMarker, 16) != 0) continue;
    const int64_t start = i - kWindowsIconBack;
    if (start < 0 || start + kWindowsIconBytes > len) return;  // the region must lie inside
    uint8_t *p = program->data + start;
    for (int y = kIconSide - 1; y >= 0; y--)
      for (int x = 0; x < kIconSide; x++)
        for (int k = 0; k < 4; k++) *p++ = static_cast<uint8_t>(icondat32[y * kIconSide + x] >> (8 * k));
    return;
  }
}

int write_blob(const char *path, int record, int mode) {
  Buffer *b = fs_services().get_dat_file(record);
  if (b == nullptr) {
    missing_record(record, path);
    return 1;
  }
  bool written;
  if (record == DAT_WINDOWS_PLAYER) {
    Buffer *copy = create_buffer_from_buffer(b);
    inject_windows_icon(copy);
    written = write_virtual(path, copy->data, static_cast<size_t>(copy->length));
    destroy_buffer(copy);
  } else {
    written = write_virtual(path, b->data, static_cast<size_t>(b->length));
  }
  if (written && mode != 0) host_chmod(path, mode);
  return written ? 0 : 1;
}

int write_sysrom(const char *out_path, const char *cart_path, const char *text, int option) {
  std::vector<uint8_t> out;
  const auto put = [&out](const void *data, int len) {
    if (len > 0)
      out.insert(out.end(), static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + len);
  };
  const int n = static_cast<int>(strlen(text));
  put_be32(out, static_cast<uint32_t>(n));
  put(text, n);
  Buffer *runtime = fs_services().get_dat_file(DAT_RUNTIME_CART);
  if (runtime == nullptr) missing_record(DAT_RUNTIME_CART, out_path);
  const int r = runtime != nullptr ? runtime->length : 0;
  put_be32(out, static_cast<uint32_t>(r));
  if (r > 0) put(runtime->data, r);
  if (FileRecord *cart = pfopen(cart_path, "rf")) {
    put_be32(out, static_cast<uint32_t>(cart->contents->length));
    put(cart->contents->data, cart->contents->length);
    pfclose(cart);
  } else {
    printf("** could not append cart file: %s\n", cart_path);
  }
  put_be32(out, 4);
  put_be32(out, static_cast<uint32_t>(option));
  return write_virtual(out_path, out.data(), out.size()) ? 0 : 1;
}

int copy_extras(const char *target_folder) {
  int failed = 0;
  for (const Entry &e : entries_below("/ram/exp_extras")) {
    const std::string dst = kelm_join_path(target_folder, e.rel);
    if (e.folder) {
      failed += make_folder(dst) ? 0 : 1;  // sub-folders are carried over as folders
      continue;
    }
    printf("copying extra: %s  to %s\n", e.path.c_str(), dst.c_str());
    failed += write_virtual(dst, e.bytes.data(), e.bytes.size()) ? 0 : 1;
  }
  return failed;
}

int save_osx_framework(const char *framework_folder) {
  const std::string f = framework_folder;
  int failed = 0;
  for (const char *sub : {"/Versions", "/Versions/A", "/Versions/Current"})
    failed += make_folder(f + sub) ? 0 : 1;
  const std::vector<Entry> entries = entries_below("/ram/system/exp/exp_macsdl.tvq.rom");
  const char *passes[3] = {"/", "/Versions/A/", "/Versions/Current/"};
  for (int pass = 0; pass < 3; pass++)
    for (const Entry &e : entries) {
      if (pass == 0 && e.rel.find("_CodeSignature") != std::string::npos) continue;
      const std::string dst = f + passes[pass] + e.rel;
      const bool ok = e.folder ? make_folder(dst) : write_virtual(dst, e.bytes.data(), e.bytes.size());
      failed += ok ? 0 : 1;
    }
  return failed;
}

int save_icns(const char *path) {
  std::vector<uint8_t> out;
  out.insert(out.end(), {'i', 'c', 'n', 's'});
  put_be32(out, kIcnsLength);
  out.insert(out.end(), {'i', 't', '3', '2'});
  put_be32(out, 49548);
  put_be32(out, 0);
  for (int plane = 0; plane < 3; plane++)
    for (int y = 0; y < kIconSide; y++) {
      out.push_back(127);
      for (int x = 0; x < kIconSide; x++)
        out.push_back(static_cast<uint8_t>(icondat32[y * kIconSide + x] >> (8 * plane)));
    }
  out.insert(out.end(), {'t', '8', 'm', 'k'});
  put_be32(out, 16392);
  for (uint32_t w : icondat32) out.push_back((w >> 24) != 0 ? 255 : 0);
  return write_virtual(path, out.data(), out.size()) ? 0 : 1;
}

int create_plist_file(const char *path, const char *name) {
  const std::string text = kelm_bundle_plist(name, "com.tarvolin_author.", "Apple Computer");
  return write_virtual(path, text.data(), text.size()) ? 0 : 1;
}

int add_to_zip_file(KelmZip *zip, const char *host_folder, const char *prefix, int depth) {
  if (depth > kMaxZipDepth) return 1;
  DIR *d = opendir(host_folder);
  if (d == nullptr) return 0;
  int failed = 0;
  while (const dirent *e = readdir(d)) {
    // hidden names, and what a save cut short left behind (never part of the players)
    if (e->d_name[0] == '.' || kelm_save_temp_name(e->d_name)) continue;
    const std::string path = kelm_join_path(host_folder, e->d_name);
    // only files and folders: a link could lead out of the drive, and a pipe would hold the export
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) continue;
    const std::string name = std::string(prefix) + e->d_name;
    if (S_ISDIR(st.st_mode)) {
      failed += kelm_zip_add(zip, kelm_folder_prefix(name).c_str(), nullptr, 0, kZipLevel, false) ? 0 : 1;
      if (depth + 1 <= kMaxZipDepth)
        failed += add_to_zip_file(zip, path.c_str(), kelm_folder_prefix(name).c_str(), depth + 1) > 1 ? 1 : 0;
      continue;
    }
    Buffer *bytes = create_buffer_from_file(path.c_str());
    if (bytes == nullptr) continue;
    const bool executable = strchr(e->d_name, '.') == nullptr || strstr(e->d_name, ".exe") != nullptr;
    failed += kelm_zip_add(zip, name.c_str(), bytes->data, static_cast<size_t>(bytes->length), kZipLevel,
                           executable)
                  ? 0
                  : 1;
    destroy_buffer(bytes);
  }
  closedir(d);
  return failed > 0 ? 2 : 0;
}

int generate_zip_file(const char *zip_path, const char *folder_path, const char *prefix) {
  const std::string zip = host_origin(zip_path), folder = host_origin(folder_path);
  if (zip.empty() || folder.empty()) return 0;
  // Built whole in memory, then written in one save: an interrupted export leaves the old
  // archive or none, never one holding part of the players.
  KelmZip *z = kelm_zip_begin();
  const bool packed = z != nullptr && add_to_zip_file(z, folder.c_str(), prefix, 0) == 0;
  uint8_t *bytes = nullptr;
  size_t n = 0;
  if (!packed) {
    kelm_zip_discard(z);
  } else if (kelm_zip_finish(z, &bytes, &n)) {
    const bool written = write_virtual(zip_path, bytes, n);
    std::free(bytes);
    return written ? 0 : 1;
  }
  record_not_written("could not write " + std::string(zip_path) + ": the archive could not be packed");
  return 1;
}

int do_export(Process *p) {
  if (p == nullptr) return 1;
  const std::string name = plain_name(ram_text(p, EXPORT_NAME));
  const std::string out = ram_text(p, EXPORT_FOLDER);
  const std::string cart = ram_text(p, EXPORT_CART);
  const std::string text = ram_text(p, EXPORT_TEXT);
  const int option = peek_proc(p, EXPORT_OPTION.at);
  // the reason a refused or failed export leaves in the block's text field for the caller
  const auto tell = [p](const std::string &why) {
    for (int i = 0; i < EXPORT_TEXT.size; i++) {
      const char c = i < static_cast<int>(why.size()) ? why[static_cast<size_t>(i)] : 0;
      poke_proc(p, EXPORT_TEXT.at + i, static_cast<uint8_t>(i == EXPORT_TEXT.size - 1 ? 0 : c));
    }
  };
  if (name.empty()) {
    printf("** export refused: the player name holds no file name: %s\n", ram_text(p, EXPORT_NAME).c_str());
    return 1;
  }
  // A player that finds no cart in what it carries only says so when it starts: refuse now,
  // and leave the reason in the block's text field for the caller.
  const char *why = nullptr;
  if (player_reads_cart(cart.c_str(), &why) == 0) {
    char reason[256];
    snprintf(reason, sizeof reason, "%s does not read back whole as a cart: %s", cart.c_str(), why);
    printf("** export refused: %s\n", reason);
    tell(reason);
    return 1;
  }
  not_written.clear();
  build_icon(p);
  const auto sysrom = [&](const std::string &path) {
    write_sysrom(path.c_str(), cart.c_str(), text.c_str(), option);
  };

  // each player's folder; a player whose folder cannot be made is left out, archive and all
  bool made[3] = {};
  const std::string linux_dir = kelm_join_path(out, "linux");
  if ((made[0] = make_folder(linux_dir))) {
    copy_extras(linux_dir.c_str());
    sysrom(kelm_join_path(linux_dir, "sysrom.dat"));
    const std::vector<uint8_t> rgba = icon_bytes();
    unsigned char *png = nullptr;
    size_t png_size = 0;
    if (kelm_encode_png_rgba(&png, &png_size, rgba.data(), kIconSide, kIconSide) == 0)
      write_virtual(kelm_join_path(linux_dir, name + ".png"), png, png_size);
    free(png);
    write_blob(kelm_join_path(linux_dir, name).c_str(), DAT_LINUX_PLAYER, kPlayerMode);
  }

  const std::string win_dir = kelm_join_path(out, "windows");
  if ((made[1] = make_folder(win_dir))) {
    copy_extras(win_dir.c_str());
    write_blob(kelm_join_path(win_dir, "SDL2.dll").c_str(), DAT_WINDOWS_SDL2, 0);
    sysrom(kelm_join_path(win_dir, "sysrom.dat"));
    write_blob(kelm_join_path(win_dir, name + ".exe").c_str(), DAT_WINDOWS_PLAYER, kPlayerMode);
  }

  const std::string mac_dir = kelm_join_path(out, "mac");
  const std::string app = kelm_join_path(mac_dir, name + ".app");
  if ((made[2] = make_folder(mac_dir))) {
    copy_extras(mac_dir.c_str());
    bool bundle = true;
    for (const char *sub :
         {"", "Contents", "Contents/MacOS", "Contents/Resources", "Contents/Frameworks",
          "Contents/Frameworks/SDL2.framework", "Contents/Frameworks/SDL2.framework/Versions",
          "Contents/Frameworks/SDL2.framework/Versions/A"})
      bundle = bundle && make_folder(*sub ? kelm_join_path(app, sub) : app);
    if (bundle) {
      sysrom(kelm_join_path(app, "Contents/MacOS/sysrom.dat"));
      save_osx_framework(kelm_join_path(app, "Contents/Frameworks/SDL2.framework").c_str());
      create_plist_file(kelm_join_path(app, "Contents/Info.plist").c_str(), name.c_str());
      save_icns(kelm_join_path(app, "Contents/Resources/" + name + ".icns").c_str());
      write_blob(kelm_join_path(app, "Contents/MacOS/" + name).c_str(), DAT_MAC_PLAYER, kPlayerMode);
    }
  }

  const char *systems[3] = {"linux", "windows", "mac"};
  for (int i = 0; i < 3; i++)
    if (made[i])
      generate_zip_file(kelm_join_path(out, name + "_" + systems[i] + ".zip").c_str(),
                        kelm_join_path(out, systems[i]).c_str(),
                        kelm_folder_prefix(name + "_" + systems[i]).c_str());

  if (not_written.empty()) return 0;
  // A failure is the export's: the caller learns what was not written and why, as many of the
  // reasons as the field holds.
  std::string all = "not written: ";
  for (size_t i = 0; i < not_written.size(); i++) {
    const std::string more = " (and " + std::to_string(not_written.size() - i) + " more)";
    const std::string next = (i > 0 ? "; " : "") + not_written[i];
    const bool last = i + 1 == not_written.size();
    if (i > 0 &&
        all.size() + next.size() + (last ? 0 : more.size()) >= static_cast<size_t>(EXPORT_TEXT.size)) {
      all += more;
      break;
    }
    all += next;
  }
  tell(all);
  return 1;
}

}  // namespace tvfs
