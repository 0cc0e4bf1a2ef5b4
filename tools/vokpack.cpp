// vokpack: packs a folder description into a vok chunk file, and lists the items of one.
//
//   vokpack DESCRIPTION OUTPUT     build the container that DESCRIPTION describes
//   vokpack --list FILE            print the items of a vok file (streams that hold a
//                                  container are listed with their items)
//
// A description is a text file; each line adds one item, in slot order (paths are relative
// to the description's folder; "//" starts a comment line):
//
//   name TEXT                    the container's name
//   slot N                       check that the next item lands in slot N
//   file PATH [NAME]             a stream holding the bytes of PATH (named NAME, else the file name)
//   text NAME TEXT...            a stream holding TEXT
//   empty NAME                   an empty stream
//   vok PATH [NAME]              a stream holding the container that the description PATH packs
//   palette PATH                 a palette: lines "r g b" (decimal) or "#rrggbb", entry 0 first
//   bitmap W H BPP COLOUR        a bitmap filled with one colour (0x.. for hexadecimal)
//   picture PATH                 an 8-bit bitmap drawn as text: '.' is 0, '0'-'9' and 'a'-'v' are
//                                colours 0-31, one character a pixel, one line a row
//   glyphs PATH W0 W1 H          256 glyph bitmaps, W0 wide below code 128, W1 wide from 128, H high,
//                                from a sheet of ": CODE" lines each followed by its rows of '#'
//                                and '.'; glyphs the sheet does not give stay blank
//   upto N ITEM...               repeat the item line ITEM (one that adds an item) until the
//                                container holds N items
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/path.h"
#include "engine/vok.h"

namespace {

constexpr int kMaxNesting = 8;

struct Error {
  std::string text;
};

std::string folder_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string file_name_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string read_whole(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) throw Error{"cannot open " + path + ": " + strerror(errno)};
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool bad = ferror(f);
  fclose(f);
  if (bad) throw Error{"cannot read " + path};
  return out;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

long number(const std::string &word) {
  char *end = nullptr;
  errno = 0;
  long v = strtol(word.c_str(), &end, 0);
  if (word.empty() || *end || errno) {
    // Colours above 0x7fffffff
    unsigned long u = strtoul(word.c_str(), &end, 0);
    if (word.empty() || *end) throw Error{"not a number: " + word};
    return (long)u;
  }
  return v;
}

KelmFile *stream_of(const std::string &name, const std::string &bytes) {
  KelmFile *f = kelm_create_buffer((int)bytes.size());
  if (!f) throw Error{"out of memory"};
  if (!bytes.empty() && kelm_fwrite(bytes.data(), 1, (int)bytes.size(), f) != (int)bytes.size()) {
    kelm_fclose(f);
    throw Error{"out of memory"};
  }
  f->position = 0;
  snprintf(f->name, sizeof f->name, "%s", name.c_str());
  return f;
}

void add(cvok *v, uint32_t type, void *item) {
  if (!item) throw Error{"cannot create the item"};
  if (cvok_add_item(v, type, item) < 0) throw Error{"container full"};
}

int pixel_of(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'v') return c - 'a' + 10;
  return 0;
}

KelmBitmap *picture(const std::string &path) {
  std::vector<std::string> rows;
  for (const std::string &line : lines_of(read_whole(path)))
    if (line.rfind("//", 0) != 0) rows.push_back(line);
  size_t w = 0;
  for (const std::string &r : rows) w = std::max(w, r.size());
  if (rows.empty() || w == 0) throw Error{path + ": empty picture"};
  KelmBitmap *b = kelm_create_bitmap((int)w, (int)rows.size(), 8);
  if (!b) throw Error{"out of memory"};
  for (size_t y = 0; y < rows.size(); y++)
    for (size_t x = 0; x < rows[y].size(); x++) b->rows[y][x] = (uint8_t)pixel_of(rows[y][x]);
  return b;
}

KelmPalette *palette(const std::string &path) {
  KelmPalette *p = kelm_create_palette();
  if (!p) throw Error{"out of memory"};
  int entry = 0;
  for (const std::string &line : lines_of(read_whole(path))) {
    std::vector<std::string> w = words_of(line);
    if (w.empty() || w[0].rfind("//", 0) == 0) continue;
    if (entry >= 256) {
      kelm_destroy_palette(p);
      throw Error{path + ": more than 256 colours"};
    }
    unsigned r, g, b;
    if (w[0][0] == '#' && sscanf(w[0].c_str(), "#%2x%2x%2x", &r, &g, &b) == 3) {
    } else if (w.size() >= 3) {
      r = (unsigned)number(w[0]);
      g = (unsigned)number(w[1]);
      b = (unsigned)number(w[2]);
    } else {
      kelm_destroy_palette(p);
      throw Error{path + ": bad colour line: " + line};
    }
    p->rgb[entry * 3] = (uint8_t)r;
    p->rgb[entry * 3 + 1] = (uint8_t)g;
    p->rgb[entry * 3 + 2] = (uint8_t)b;
    entry++;
  }
  return p;
}

void glyphs(cvok *v, const std::string &path, int w0, int w1, int h) {
  if (w0 < 1 || w1 < 1 || h < 1 || w0 > 64 || w1 > 64 || h > 64) throw Error{"bad glyph size"};
  std::vector<std::vector<std::string>> sheet(256);
  int code = -1;
  for (const std::string &line : lines_of(read_whole(path))) {
    if (line.rfind("//", 0) == 0) continue;
    if (line.rfind(":", 0) == 0) {
      std::vector<std::string> w = words_of(line.substr(1));
      if (w.empty()) throw Error{path + ": glyph line without a code"};
      code = (int)number(w[0]);
      if (code < 0 || code > 255) throw Error{path + ": glyph code out of range: " + w[0]};
      continue;
    }
    if (code >= 0 && !line.empty()) sheet[code].push_back(line);
  }
  for (int c = 0; c < 256; c++) {
    int w = c < 128 ? w0 : w1;
    KelmBitmap *b = kelm_create_bitmap(w, h, 8);
    if (!b) throw Error{"out of memory"};
    for (size_t y = 0; y < sheet[c].size() && (int)y < h; y++)
      for (size_t x = 0; x < sheet[c][y].size() && (int)x < w; x++)
        b->rows[y][x] = sheet[c][y][x] == '#' ? 7 : 0;
    add(v, CVOK_TYPE_BITMAP, b);
  }
}

cvok *build(const std::string &path, int depth);

std::string pack(const std::string &path, int depth) {
  cvok *v = build(path, depth);
  KelmFile *f = kelm_create_buffer(0);
  int result = kelm_save_vok_file(path.c_str(), v, f);
  std::string bytes((const char *)f->data, (size_t)f->size);
  kelm_fclose(f);
  kelm_destroy_vok(v);
  if (result != 0) throw Error{"cannot pack " + path};
  return bytes;
}

void add_line(cvok *v, const std::vector<std::string> &w, const std::string &dir, int depth) {
  const std::string &op = w[0];
  auto need = [&](size_t n) {
    if (w.size() < n) throw Error{"'" + op + "' needs " + std::to_string(n - 1) + " arguments"};
  };
  if (op == "name") {
    need(2);
    snprintf(v->name, sizeof v->name, "%s", w[1].c_str());
  } else if (op == "slot") {
    need(2);
    if (v->count != number(w[1]))
      throw Error{"slot " + w[1] + " expected, but the next item is " + std::to_string(v->count)};
  } else if (op == "file") {
    need(2);
    add(v, CVOK_TYPE_FILE,
        stream_of(w.size() > 2 ? w[2] : file_name_of(w[1]), read_whole(kelm_join_path(dir, w[1]))));
  } else if (op == "text") {
    need(3);
    std::string text;
    for (size_t i = 2; i < w.size(); i++) text += (i > 2 ? " " : "") + w[i];
    add(v, CVOK_TYPE_FILE, stream_of(w[1], text));
  } else if (op == "empty") {
    need(2);
    add(v, CVOK_TYPE_FILE, stream_of(w[1], ""));
  } else if (op == "vok") {
    need(2);
    std::string packed = pack(kelm_join_path(dir, w[1]), depth + 1);
    std::string name = w.size() > 2 ? w[2] : file_name_of(w[1]);
    add(v, CVOK_TYPE_FILE, stream_of(name, packed));
  } else if (op == "palette") {
    need(2);
    add(v, CVOK_TYPE_PALETTE, palette(kelm_join_path(dir, w[1])));
  } else if (op == "bitmap") {
    need(5);
    long bw = number(w[1]), bh = number(w[2]), bpp = number(w[3]);
    uint32_t colour = (uint32_t)number(w[4]);
    if (bw < 1 || bh < 1 || bw > 4096 || bh > 4096 || (bpp != 8 && bpp != 32)) throw Error{"bad bitmap size"};
    KelmBitmap *b = kelm_create_bitmap((int)bw, (int)bh, (int)bpp);
    if (!b) throw Error{"out of memory"};
    for (int y = 0; y < bh; y++)
      for (int x = 0; x < bw; x++) {
        if (bpp == 8)
          b->rows[y][x] = (uint8_t)colour;
        else
          memcpy(b->rows[y] + 4 * x, &colour, 4);
      }
    add(v, CVOK_TYPE_BITMAP, b);
  } else if (op == "picture") {
    need(2);
    add(v, CVOK_TYPE_BITMAP, picture(kelm_join_path(dir, w[1])));
  } else if (op == "glyphs") {
    need(5);
    glyphs(v, kelm_join_path(dir, w[1]), (int)number(w[2]), (int)number(w[3]), (int)number(w[4]));
  } else if (op == "upto") {
    need(3);
    long n = number(w[1]);
    if (n > 100000) throw Error{"upto: too many items"};
    std::vector<std::string> item(w.begin() + 2, w.end());
    if (item[0] == "upto" || item[0] == "glyphs") throw Error{"upto cannot repeat '" + item[0] + "'"};
    while (v->count < n) {
      int before = v->count;
      add_line(v, item, dir, depth);
      // 'name' and 'slot' add nothing: repeating them would never reach N.
      if (v->count == before) throw Error{"upto cannot repeat '" + item[0] + "': it adds no item"};
    }
  } else {
    throw Error{"unknown item kind '" + op + "'"};
  }
}

cvok *build(const std::string &path, int depth) {
  if (depth > kMaxNesting) throw Error{path + ": descriptions nested too deeply"};
  std::string dir = folder_of(path);
  std::vector<std::string> lines = lines_of(read_whole(path));
  cvok *v = kelm_create_vok(0);
  if (!v) throw Error{"out of memory"};
  int line_no = 0;
  try {
    for (const std::string &line : lines) {
      line_no++;
      std::vector<std::string> w = words_of(line);
      if (w.empty() || w[0].rfind("//", 0) == 0) continue;
      add_line(v, w, dir, depth);
    }
  } catch (const Error &e) {
    kelm_destroy_vok(v);
    throw Error{path + ":" + std::to_string(line_no) + ": " + e.text};
  }
  return v;
}

const char *type_name(uint32_t type) {
  switch (type) {
    case CVOK_TYPE_BITMAP:
      return "bitmap";
    case CVOK_TYPE_PALETTE:
      return "palette";
    case CVOK_TYPE_VOXMAP:
      return "voxmap";
    case CVOK_TYPE_FILE:
      return "stream";
    default:
      return "item";
  }
}

void list(const cvok *v, int depth) {
  std::string indent(2 * depth + 2, ' ');
  for (int i = 0; i < v->count; i++) {
    int s = v->index[i];  // a freshly read container holds slot i at position i
    uint32_t type = v->types[s];
    printf("%s%3d  %-7s", indent.c_str(), s, type_name(type));
    if (type == CVOK_TYPE_BITMAP) {
      const KelmBitmap *b = (const KelmBitmap *)v->items[s];
      printf(" %dx%d %d-bit\n", b->w, b->h, b->bpp);
    } else if (type == CVOK_TYPE_FILE) {
      KelmFile *f = (KelmFile *)v->items[s];
      printf(" \"%s\" %d bytes", f->name, f->size);
      cvok *inner = nullptr;
      if (depth < kMaxNesting && f->size >= 4 && memcmp(f->data, "CVOK", 4) == 0) {
        f->position = 0;
        inner = kelm_load_vok_file("", f);
        f->position = 0;
      }
      if (inner) {
        printf(", container \"%s\" of %d items\n", inner->name, inner->count);
        list(inner, depth + 1);
        kelm_destroy_vok(inner);
      } else {
        printf("\n");
      }
    } else {
      printf("\n");
    }
  }
}

int usage() {
  fprintf(stderr, "usage: vokpack DESCRIPTION OUTPUT\n       vokpack --list FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) return usage();
  if (strcmp(argv[1], "--list") == 0) {
    cvok *v = kelm_load_vok(argv[2]);
    if (!v) {
      fprintf(stderr, "vokpack: %s is not a readable vok file\n", argv[2]);
      return 1;
    }
    printf("%s: container \"%s\" of %d items\n", argv[2], v->name, v->count);
    list(v, 0);
    kelm_destroy_vok(v);
    return 0;
  }
  try {
    cvok *v = build(argv[1], 0);
    int result = kelm_save_vok(argv[2], v);
    kelm_destroy_vok(v);
    if (result != 0) throw Error{std::string("cannot write ") + argv[2]};
  } catch (const Error &e) {
    fprintf(stderr, "vokpack: %s\n", e.text.c_str());
    return 1;
  }
  return 0;
}
