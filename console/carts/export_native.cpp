// The native player export: a folder per platform with the player program, its data file and
// icon, each folder zipped.
#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/carts/export_args.h"
#include "console/carts/export_images.h"
#include "console/carts/export_player.h"
#include "console/carts/notes.h"
#include "engine/bundle.h"
#include "engine/config.h"
#include "engine/deflate.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/path.h"
#include "engine/save.h"
#include "engine/vok.h"

namespace {

constexpr uint8_t kIconMarker[16] = {0xE8, 0xF1, 0xFF, 0xFF, 0xE8, 0xF1, 0xFF, 0xFF,
                                     0x9C, 0x76, 0x83, 0xFF, 0x9C, 0x76, 0x83, 0xFF};
// 128 rows of 128 pixels at 4 bytes each, 65536 bytes in all.
constexpr int kIconBytes = 128 * 512;
constexpr int kResourceTitle = 4;
constexpr int kResourceIcon = 6;

// The top byte is left 0, so callers must add the alpha themselves for an opaque pixel.
uint32_t engine_rgb(int index) {
  if (!kelm_palette) return 0;
  const uint8_t *c = &kelm_palette->rgb[(index & 0xFF) * 3];
  return (uint32_t)c[0] << 16 | (uint32_t)c[1] << 8 | c[2];
}

// Valid only for 32-bit bitmaps and for x and y inside them; neither is checked here.
uint32_t &pixel(KelmBitmap *b, int x, int y) { return reinterpret_cast<uint32_t *>(b->rows[y])[x]; }

// A size of 0 or less still gives a named, empty stream, so an absent source can keep its numbered
// place in a container. Null means the buffer could not be made.
KelmFile *memory_stream(const void *data, int size, const char *name) {
  KelmFile *f = kelm_create_buffer(size > 0 ? size : 16);
  if (!f) return nullptr;
  if (size > 0) cbuffer_add_data(f, data, size);
  snprintf(f->name, sizeof f->name, "%s", name);
  return f;
}

const KelmFile *player_item(cvok *players, int slot) {
  return static_cast<const KelmFile *>(cvok_get_item(players, slot, CVOK_TYPE_FILE));
}

// What the data file holds where no player for a system could be built: its five characters.
constexpr char kPlaceholder[] = "empty";

// The files of this export that hold a placeholder, not a player (their paths).
std::vector<std::string> placeholders_written;

// Writes a file; a failure is a note, and the export goes on.
bool write_file(const std::string &path, const void *data, int size, CartNotes *notes) {
  // The size is compared first, so memcmp never reads past shorter data. The terminating zero of
  // the placeholder isn't part of the five bytes.
  if (data && size == (int)sizeof kPlaceholder - 1 && memcmp(data, kPlaceholder, (size_t)size) == 0)
    placeholders_written.push_back(path);
  if (kelm_save_bytes(path.c_str(), data, (size_t)(size > 0 ? size : 0)) != 0) {
    cart_note_line(notes, -1, 0, "could not write %s", kelm_get_filename_without_path(path.c_str()));
    return false;
  }
  return true;
}

// A player program out of the players' container: "empty" stands in for a missing one.
void write_program(cvok *players, int slot, const std::string &path, KelmBitmap *icon, CartNotes *notes) {
  // The program is copied before the icon goes in, so the item in the players' container keeps its
  // own bytes. A placeholder is shorter than the 16-byte marker, so injecting into it just returns
  // 0 and logs a line.
  const KelmFile *item = player_item(players, slot);
  std::vector<uint8_t> bytes;
  if (item && item->data && item->size > 0)
    bytes.assign(item->data, item->data + item->size);
  else
    bytes.assign(kPlaceholder, kPlaceholder + sizeof kPlaceholder - 1);
  if (icon && !inject_windows_icon(icon, bytes.data(), (int)bytes.size()))
    kelm_debug("export: couldn't find icon in exe\n");
  // The file gets its execute permission only once it has been written.
  if (write_file(path, bytes.data(), (int)bytes.size(), notes)) chmod(path.c_str(), 0775);
}

// A missing item is written as an empty file, without the placeholder text that write_program
// uses.
void write_stream(const KelmFile *f, const std::string &path, CartNotes *notes) {
  write_file(path, f ? f->data : nullptr, f ? f->size : 0, notes);
}

// The framework's items three times over: in the framework folder itself (without code
// signatures), under Versions/A and under Versions/Current.
void save_osx_framework(const std::string &folder, const KelmFile *stream, CartNotes *notes) {
  // Parents come before children in this list. The folder argument must end in a slash, since the
  // names are appended to it directly.
  for (const char *sub : {"Versions", "Versions/A", "Versions/Current"}) kelm_mkdir((folder + sub).c_str());
  if (!stream || !stream->data || stream->size <= 0) return;
  KelmFile *copy = memory_stream(stream->data, stream->size, "framework");
  if (!copy) return;
  copy->position = 0;
  cvok *v = kelm_load_vok_file("framework", copy);
  kelm_fclose(copy);
  if (!v) return;
  const char *passes[3] = {"", "Versions/A/", "Versions/Current/"};
  // Each pass writes the same items under another prefix. The first two characters of a stored
  // name are dropped, which is why shorter names are skipped beforehand.
  for (int pass = 0; pass < 3; pass++) {
    for (int i = 0; i < v->count; i++) {
      const KelmFile *item = static_cast<const KelmFile *>(cvok_get_item(v, v->index[i], CVOK_TYPE_FILE));
      if (!item || strlen(item->name) < 2) continue;
      const char *name = item->name + 2;
      // Names that would climb out of the framework folder are not written; the others are
      // written folded, so no ".." reaches the host.
      std::vector<std::string_view> steps;
      if (name[0] == '/' || kelm_fold_path(steps, name) > 0 || steps.empty()) continue;
      const std::string rel = kelm_join_steps(steps).substr(1);
      if (pass == 0 && rel.find("_CodeSignature") != std::string::npos) continue;
      const std::string path = folder + passes[pass] + rel;
      // An item without bytes stands for a folder. Among the files, size alone decides the execute
      // permission: those above 1048576 bytes get it.
      if (item->size > 0) {
        if (write_file(path, item->data, item->size, notes) && item->size > 1024 * 1024)
          chmod(path.c_str(), 0755);
      } else {
        kelm_mkdir(path.c_str());
      }
    }
  }
  kelm_destroy_vok(v);
}

// The -e file copied into a platform folder under its own name, when it exists.
void copy_extra_file(const export_parameters &p, const PlayerExportSource &src, const std::string &folder,
                     CartNotes *notes) {
  if (!p.text_e[0]) return;
  char path[KELM_PATH_MAX];
  if (!export_host_path(p.text_e, src.host_paths, path)) {
    cart_note_line(notes, 6, 0, "** %s: %s", p.text_e, kOutsideCartsFolder);
    return;
  }
  // A file that doesn't exist is passed over without a note, unlike a path that export_host_path
  // refuses.
  if (!kelm_file_exists(path)) return;
  KelmFile *f = kelm_load_file(path);
  if (!f) return;
  write_file(folder + kelm_get_filename_without_path(path), f->data, f->size, notes);
  kelm_fclose(f);
}

}  // namespace

// Gives the transparent pixels of a 32-bit icon a soft black shadow, in place. Each one looks at
// an 11 x 11 window centred two pixels up and left of it, so the shadow falls down and to the
// right; opaque pixels stay as they are.
void generate_shadow(KelmBitmap *icon) {
  if (!icon || icon->bpp != 32) return;
  // Opacity is read from this copy. Reading the icon while writing it would make fresh shadow
  // pixels count as opaque and spread the shadow further.
  std::vector<uint32_t> plain((size_t)icon->w * icon->h);
  for (int y = 0; y < icon->h; y++)
    for (int x = 0; x < icon->w; x++) plain[(size_t)y * icon->w + x] = pixel(icon, x, y);
  const auto opaque = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < icon->w && y < icon->h && (plain[(size_t)y * icon->w + x] >> 24) != 0;
  };
  for (int y = 0; y < icon->h; y++) {
    for (int x = 0; x < icon->w; x++) {
      if (opaque(x, y)) continue;
      int total = 0, covered = 0;
      for (int dy = -5; dy <= 5; dy++) {
        for (int dx = -5; dx <= 5; dx++) {
          const int d = dx * dx + dy * dy;
          // Weights fall with the squared distance: 2048 at the centre and its direct neighbours,
          // 40 at the corners (2048 / 50). Positions outside the icon add to the total but never
          // to the covered part.
          const int weight = 2048 / (d > 1 ? d : 1);
          total += weight;
          if (opaque(x - 2 + dx, y - 2 + dy)) covered += weight;
        }
      }
      // The alpha is the covered share of 80. A lone opaque pixel at (10,10) gives pixel (12,12)
      // the centre weight: 80 * 2048 / 30660 = 5. It never reaches 80, because the window includes
      // the transparent pixel itself.
      pixel(icon, x, y) = (uint32_t)(80 * covered / total) << 24;
    }
  }
}

// Draws the icon from the sheet when -i names a sprite, otherwise from the label, then adds the
// shadow. A negative -s counts as 1, but an -s of 0 turns the sprite off and falls back to the
// label. The caller owns the returned bitmap.
KelmBitmap *make_player_icon(zandev_cart *cart, const export_parameters &p) {
  if (!cart) return nullptr;
  const int sprite = export_value(p, 'i');
  int size = export_value(p, 's');
  if (size < 0) size = 1;
  const int transparent = export_value(p, 'c');
  if (!(sprite >= 0 && size >= 1) && !cart->label) return nullptr;
  KelmBitmap *icon = kelm_create_bitmap(128, 128, 32);
  if (!icon) return nullptr;
  kelm_clear_bitmap(icon);
  if (sprite >= 0 && size >= 1) {
    // The sheet is 16 sprites wide, so the square stops at 16 sprites, or 128 pixels.
    const int side = 8 * (size > 16 ? 16 : size);
    ExportBitmap square(kelm_create_bitmap(side, side, 8)), mask(kelm_create_bitmap(side, side, 8));
    ExportBitmap big(kelm_create_bitmap(128, 128, 8)), big_mask(kelm_create_bitmap(128, 128, 8));
    if (!square.b || !mask.b || !big.b || !big_mask.b) return kelm_destroy_bitmap(icon);
    kelm_clear_bitmap(square.b);
    // Sprite 37 starts at x = 37 % 16 * 8 = 40 and y = 37 / 16 * 8 = 16; with -s 2 a 16 x 16
    // square is copied from there.
    kelm_blit(cart->gfx, square.b, sprite % 16 * 8, sprite / 16 * 8, 0, 0, side, side);
    // Transparency is kept in a separate mask because colour 0 can be a visible colour: with -c 5,
    // pixels of 5 vanish and pixels of 0 are drawn opaque.
    const int key = transparent >= 0 ? transparent : 0;
    for (int y = 0; y < side; y++)
      for (int x = 0; x < side; x++) mask.b->rows[y][x] = square.b->rows[y][x] != key ? 1 : 0;
    // The margin lets small squares grow by a whole factor: 8 pixels fill 112 (14 times), 16 fill
    // 112 (7), 24 fill 120 (5), 32 fill 128 (4) and 40 fill 120 (3).
    const int m = size == 3 ? 4 : size == 4 ? 0 : size == 5 ? 4 : 8;
    kelm_clear_bitmap(big.b);
    kelm_clear_bitmap(big_mask.b);
    // Square and mask must be stretched with the same numbers, or the cut-out would no longer line
    // up with the picture.
    kelm_stretch_blit(square.b, big.b, m, m, 128 - 2 * m, 128 - 2 * m, 0);
    kelm_stretch_blit(mask.b, big_mask.b, m, m, 128 - 2 * m, 128 - 2 * m, 0);
    for (int y = 0; y < 128; y++)
      for (int x = 0; x < 128; x++)
        pixel(icon, x, y) = big_mask.b->rows[y][x] ? 0xFF000000u | engine_rgb(big.b->rows[y][x]) : 0;
  } else {
    // A label smaller than the icon leaves the rest transparent from the clear above. Without -c,
    // no label colour is transparent.
    for (int y = 0; y < 128 && y < cart->label->h; y++)
      for (int x = 0; x < 128 && x < cart->label->w; x++) {
        const int c = cart->label->rows[y][x];
        pixel(icon, x, y) = transparent >= 0 && c == transparent ? 0 : 0xFF000000u | engine_rgb(c);
      }
  }
  generate_shadow(icon);
  return icon;
}

// Builds the whole file in memory and saves it once. The length fields are big-endian and count
// their own 8-byte headers, so the constants must change together with the layout: 8 + 49548 +
// 16392 = 65948.
int save_icns(KelmBitmap *icon, const char *path) {
  if (!icon || icon->w != 128 || icon->h != 128 || icon->bpp != 32) return 1;
  std::vector<uint8_t> b;
  b.reserve(KQ_ICNS_SIZE);
  const auto put_id = [&](const char *id) { b.insert(b.end(), id, id + 4); };
  const auto put_be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
  };
  put_id("icns");
  put_be32(KQ_ICNS_SIZE);
  put_id("it32");
  // 8 bytes of header, 4 zero bytes, then three colour planes of 128 rows at 129 bytes: 12 + 49536
  // = 49548.
  put_be32(49548);
  put_be32(0);
  for (int shift : {16, 8, 0})
    for (int y = 0; y < 128; y++) {
      // A control byte below 0x80 announces that many plus one literal bytes, so 0x7F covers
      // exactly one row of 128 and the planes are stored without real compression.
      b.push_back(0x7F);
      for (int x = 0; x < 128; x++) b.push_back((uint8_t)(pixel(icon, x, y) >> shift));
    }
  put_id("t8mk");
  put_be32(16392);
  // The mask is all or nothing here: any alpha above 0 becomes 255. Its length is 8 + 128 * 128 =
  // 16392.
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) b.push_back((pixel(icon, x, y) >> 24) ? 255 : 0);
  return kelm_save_bytes(path, b.data(), b.size()) == 0 ? 0 : 1;
}

// Finds the icon's place by a known run of bytes inside the old icon, then overwrites the region
// around it. The first match decides: if the region doesn't fit there, the search ends with 0 and
// nothing is changed. The icon must be 128 x 128 and 32-bit, which isn't checked here.
int inject_windows_icon(KelmBitmap *icon, uint8_t *program, int length) {
  if (!icon || !program || length < (int)sizeof kIconMarker) return 0;
  for (int at = 0; at + (int)sizeof kIconMarker <= length; at++) {
    if (memcmp(program + at, kIconMarker, sizeof kIconMarker) != 0) continue;
    // A marker at 20000 puts the region at 20000 - 14632 = 5368, and the program must then be at
    // least 5368 + 65536 = 70904 bytes long.
    const int start = at - KQ_ICON_MARKER_OFFSET;
    // Only an icon region wholly inside the program is written.
    if (start < 0 || start + kIconBytes > length) return 0;
    for (int r = 0; r < 128; r++) {
      uint8_t *row = program + start + r * 512;
      for (int x = 0; x < 128; x++) {
        // Windows icon images store the bottom row first, so stored row 0 takes icon row 127;
        // within a pixel the order is blue, green, red, alpha.
        const uint32_t c = pixel(icon, x, 127 - r);
        row[x * 4 + 0] = (uint8_t)c;
        row[x * 4 + 1] = (uint8_t)(c >> 8);
        row[x * 4 + 2] = (uint8_t)(c >> 16);
        row[x * 4 + 3] = (uint8_t)(c >> 24);
      }
    }
    return 1;
  }
  return 0;
}

// Items are numbered by the order in which they are added, so the order of the steps below is the
// format: 0 boot, 1 resources, 2 font, 3 onwards the carts. A source that is absent still adds an
// empty item, which keeps the later numbers in place.
cvok *generate_dat_file(const export_parameters &p, const PlayerExportSource &src, const char *title,
                        KelmBitmap *icon, CartNotes *notes) {
  // One entry holds a 32 KB block, so the array lives on the heap.
  std::vector<PlayerCart> carts(KQ_EXPORT_MAX_CARTS);
  int count = 0;
  if (!build_player_carts(p, src, carts.data(), &count, notes)) return nullptr;
  cvok *dat = kelm_create_vok(8 + count);
  if (!dat) return nullptr;
  snprintf(dat->name, sizeof dat->name, "data");
  // This setting is global. Both failure returns come before the change, and a new return added
  // between here and the line that restores it would leave the setting altered for the rest of the
  // program.
  const int compress = cconfig.compress_vok_chunks;
  cconfig.compress_vok_chunks = VOK_CHUNKS_COMPRESSED;
  // 0: the boot cart, as it is stored.
  const KelmFile *boot = src.boot_cart;
  cvok_add_item(dat, CVOK_TYPE_FILE,
                memory_stream(boot ? boot->data : nullptr, boot ? boot->size : 0, "boot"));
  // 1: the resources with the player's title and icon.
  KelmFile *res_bytes = kelm_create_buffer(1024);
  cvok *res = nullptr;
  if (src.resources && src.resources->data && src.resources->size > 0) {
    KelmFile *copy = memory_stream(src.resources->data, src.resources->size, "resources");
    if (copy) {
      copy->position = 0;
      res = kelm_load_vok_file("resources", copy);
      kelm_fclose(copy);
    }
  }
  if (res) {
    // cvok_add_item takes no slot number, so each old item is deleted directly before its
    // replacement is added; other additions in between could take the freed place.
    cvok_delete_item(res, kResourceTitle);
    cvok_add_item(res, CVOK_TYPE_FILE, memory_stream(title, (int)strlen(title), "title"));
    if (icon) {
      // The container gets its own copy, because the caller goes on using the icon after this
      // container is destroyed.
      KelmBitmap *copy = kelm_create_bitmap(128, 128, 32);
      if (copy) {
        kelm_blit(icon, copy, 0, 0, 0, 0, 128, 128);
        cvok_delete_item(res, kResourceIcon);
        cvok_add_item(res, CVOK_TYPE_BITMAP, copy);
      }
    }
    kelm_save_vok_file("resources", res, res_bytes);
    kelm_destroy_vok(res);
  }
  snprintf(res_bytes->name, sizeof res_bytes->name, "resources");
  cvok_add_item(dat, CVOK_TYPE_FILE, res_bytes);
  // 2: the font.
  const KelmFile *font = src.font;
  cvok_add_item(dat, CVOK_TYPE_FILE,
                memory_stream(font ? font->data : nullptr, font ? font->size : 0, "font"));
  // Put back before the carts are added, so the forced setting covers only the work on items 0 to
  // 2.
  cconfig.compress_vok_chunks = compress;
  // 3 on: the carts.
  for (int i = 0; i < count; i++)
    cvok_add_item(dat, CVOK_TYPE_FILE, memory_stream(carts[i].block, KQ_BLOCK_SIZE, carts[i].name));
  return dat;
}

// Both folder and prefix must end in a slash or be empty, as names are appended directly. The flag
// behind first is shared by the whole recursion: the first entry of a zip starts a new archive,
// and later ones are added to it.
void add_to_zip_file(const char *zip_path, const char *folder, const char *prefix, int depth, bool *first) {
  KelmFindData rec;
  // The names are collected first, so the search is closed before the recursion opens others and
  // before the zip is written.
  std::vector<std::pair<std::string, bool>> entries;
  if (kelm_find_first(folder, "*", &rec, -1) == 0) {
    do {
      // Names starting with a dot are left out, which also keeps "." and ".." from recursing.
      // 0x4000 is the folder bit of the mode.
      if (rec.name[0] != '.') entries.emplace_back(rec.name, (rec.mode & 0x4000) != 0);
    } while (kelm_find_next(&rec) == 0);
  }
  kelm_find_close(&rec);
  for (const auto &[name, is_folder] : entries) {
    const std::string entry = std::string(prefix) + name;
    const std::string path = std::string(folder) + name;
    if (*first) mz_set_force_create_new_file();
    *first = false;
    if (is_folder) {
      // A folder gets an entry of its own without data, so an empty one survives unzipping. Beyond
      // depth 32 this entry is still made, but its contents are not added.
      mz_zip_add_mem_to_archive_file_in_place(zip_path, kelm_folder_prefix(entry).c_str(), nullptr, 0, "", 0,
                                              9);
      if (depth + 1 <= 32)
        add_to_zip_file(zip_path, kelm_folder_prefix(path).c_str(), kelm_folder_prefix(entry).c_str(),
                        depth + 1, first);

      continue;
    }
    KelmFile *f = kelm_load_file(path.c_str());
    if (!f) {
      printf("** export error: couldn't read: %s\n", path.c_str());
      continue;
    }
    // The call marks only the next file added, so it must stay directly before the add. Names
    // without a dot, such as the Linux player's, and names containing ".exe" count as programs.
    if (!strchr(name.c_str(), '.') || strstr(name.c_str(), ".exe")) mz_set_executable_bit_on_next_file();
    mz_zip_add_mem_to_archive_file_in_place(zip_path, entry.c_str(), f->data, (size_t)f->size, "", 0, 9);
    kelm_fclose(f);
  }
}

// Checks the arguments, builds the icon and one data file, fills a folder per platform, and zips
// the folders last, once their contents are complete. Once the data file is built, a failed write
// leaves a note and the remaining steps still run.
int export_bin(const char *argument, const PlayerExportSource &src, CartNotes *notes) {
  export_parameters *pp = extract_parameters(argument, notes);
  if (!pp) return 1;
  const export_parameters &p = *pp;
  if (p.count < 1) {
    cart_note_line(notes, -1, 0, "no output file");
    return 1;
  }
  if (!src.cart || (!src.cart->label && export_value(p, 'i') < 0)) {
    cart_note_line(notes, -1, 0, "no icon found");
    cart_note_line(notes, -1, 0, "please capture a label or use -i");
    return 1;
  }
  if (p.count > KQ_EXPORT_MAX_CARTS) {
    cart_note_line(notes, -1, 0, "too many carts! max: %d", KQ_EXPORT_MAX_CARTS);
    return 1;
  }
  if (p.count > 1) cart_note_line(notes, -1, 0, "exporting %d carts", p.count);
  ExportBitmap icon(make_player_icon(src.cart, p));

  char out[KELM_PATH_MAX], folder[KELM_PATH_MAX], name_buf[KELM_PATH_MAX];
  export_host_path(p.names[0], src.host_paths, out);
  export_split(out, folder, name_buf, nullptr);
  const std::string name = name_buf;
  const std::string shown = name + ".bin/";
  const std::string root = std::string(folder) + shown;
  kelm_mkdir(root.c_str());
  cart_note_line(notes, 12, 0, "%s", shown.c_str());
  // The list outlives a call, so it is emptied before this export adds to it. It is shared by the
  // whole file, which means two exports can't run at the same time.
  placeholders_written.clear();
  const auto between_steps = [&] {
    if (src.between_steps) src.between_steps();
  };
  between_steps();

  cvok *dat = generate_dat_file(p, src, name.c_str(), icon.b, notes);
  if (!dat) return 1;
  // The data file is serialised once and the same bytes are written into each platform folder; the
  // buffer can be freed only after the last begin_folder.
  KelmFile *dat_bytes = kelm_create_buffer(64 * 1024);
  kelm_save_vok_file("data.vok", dat, dat_bytes);
  kelm_destroy_vok(dat);
  const auto write_dat = [&](const std::string &dir) {
    write_file(dir + "data.vok", dat_bytes->data, dat_bytes->size, notes);
  };
  // The data file is written after the -e file, so an extra file that is also called data.vok is
  // replaced by the real one. The parent folders must already exist.
  const auto begin_folder = [&](const std::string &rel) {
    kelm_mkdir((root + rel).c_str());
    cart_note_line(notes, 14, 0, "%s%s", shown.c_str(), rel.c_str());
    between_steps();
    copy_extra_file(p, src, root + rel, notes);
    write_dat(root + rel);
  };
  cvok *players = src.native_players;

  begin_folder("windows/");
  write_program(players, 0, root + "windows/" + name + ".exe", icon.b, notes);
  write_stream(player_item(players, 1), root + "windows/SDL2.dll", notes);

  begin_folder("linux/");
  write_program(players, 2, root + "linux/" + name, nullptr, notes);
  if (icon.b && kelm_save_png((root + "linux/" + name + ".png").c_str(), icon.b) != 0)
    cart_note_line(notes, -1, 0, "could not write %s.png", name.c_str());

  const std::string app = name + ".app/";
  const std::string contents = app + "Contents/";
  // Each folder is listed after its parent. They are made before begin_folder, which creates only
  // the last step of its own path.
  for (const std::string &dir : {app, contents, contents + "MacOS/", contents + "Resources/",
                                 contents + "Frameworks/", contents + "Frameworks/SDL2.framework/"})
    kelm_mkdir((root + dir).c_str());
  begin_folder(contents + "MacOS/");
  write_program(players, 3, root + contents + "MacOS/" + name, nullptr, notes);
  if (icon.b && save_icns(icon.b, (root + contents + "Resources/" + name + ".icns").c_str()) != 0)
    cart_note_line(notes, -1, 0, "could not write %s.icns", name.c_str());
  save_osx_framework(root + contents + "Frameworks/SDL2.framework/", player_item(players, 5), notes);
  const std::string plist = kelm_bundle_plist(name.c_str(), "com.zandev_author.", "Apple");
  write_file(root + contents + "Info.plist", plist.data(), (int)plist.size(), notes);

  begin_folder("raspi/");
  write_program(players, 6, root + "raspi/" + name, nullptr, notes);
  write_program(players, 7, root + "raspi/" + name + "_dyn", nullptr, notes);
  write_program(players, 8, root + "raspi/" + name + "_64", nullptr, notes);
  if (icon.b && kelm_save_png((root + "raspi/" + name + ".png").c_str(), icon.b) != 0)
    cart_note_line(notes, -1, 0, "could not write %s.png", name.c_str());
  kelm_destroy_buffer(dat_bytes);

  const struct {
    const char *suffix, *dir;
    std::string prefix;
  } zips[] = {{"_windows.zip", "windows/", name + "_windows/"},
              {"_linux.zip", "linux/", name + "_linux/"},
              {"_osx.zip", nullptr, app},
              {"_raspi.zip", "raspi/", name + "_raspi/"}};
  // Each zip holds one top folder: for the name "game", windows/game.exe is stored as
  // game_windows/game.exe, while the macOS zip keeps game.app itself. The zips are written to the
  // root, outside the folders being packed.
  for (const auto &z : zips) {
    cart_note_line(notes, 12, 0, "%s%s", name.c_str(), z.suffix);
    between_steps();
    const std::string zip_path = root + name + z.suffix;
    const std::string dir = z.dir ? root + z.dir : root + app;
    bool first = true;
    add_to_zip_file(zip_path.c_str(), dir.c_str(), z.prefix.c_str(), 0, &first);
  }
  // The files that stand in for players this build has none of are named, so no one ships them
  // as players (a framework's copies once, as its folder).
  std::vector<std::string> shown_placeholders;
  for (const std::string &path : placeholders_written) {
    // The recorded paths all start with root, so cutting its length leaves the part below it. A
    // path ending in SDL2.framework/Versions/A/SDL2 is shortened to end at SDL2.framework/, so the
    // three copies give one line.
    std::string rel = path.substr(root.size());
    if (const size_t fw = rel.find("SDL2.framework/"); fw != std::string::npos)
      rel.resize(fw + strlen("SDL2.framework/"));
    if (std::find(shown_placeholders.begin(), shown_placeholders.end(), rel) == shown_placeholders.end())
      shown_placeholders.push_back(rel);
  }
  if (!shown_placeholders.empty()) {
    cart_note_line(notes, 9, 0, "placeholders, not players:");
    for (const std::string &rel : shown_placeholders) cart_note_line(notes, 9, 0, "%s", rel.c_str());
  }
  placeholders_written.clear();
  cart_note_line(notes, 6, 0, "ok");
  return 0;
}
