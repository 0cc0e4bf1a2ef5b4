#include "console/carts/cart_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "engine/compress.h"
#include "console/carts/glyph.h"
#include "console/carts/notes.h"
#include "console/carts/services.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/mem.h"
#include "engine/save.h"

int cart_load_error = CART_LOAD_OK;
const char *const KQ_HOME_URL = "https://www.zandev.net";

namespace {

constexpr char kHeader[] = "zandev cartridge";

// Line reader over a stream: LF, CR and CR LF end a line. Tells whether a line was ended by
// a line break, so that the last line of a file reads the same with or without one.
struct LineReader {
  KelmFile *f;
  char *buf;  // KQ_TEXT_LINE_MAX + 2 bytes
  int len = 0;
  bool terminated = false;
  int pushback = -1;
  bool again = false;     // the next call gives the line just read once more
  int number = 0;         // of the line just read, from 1
  bool overlong = false;  // the line went on past KQ_TEXT_LINE_MAX: buf holds its start only

  int get() {
    if (pushback >= 0) {
      int c = pushback;
      pushback = -1;
      return c;
    }
    if (f->kind == KELM_FILE_DISK) return f->handle ? fgetc(f->handle) : -1;
    if (f->kind != KELM_FILE_MEMORY || !f->data || f->position >= f->size) return -1;
    return f->data[f->position++];
  }
  // False at the end of the stream (nothing read).
  bool next() {
    if (again) {
      again = false;
      return true;
    }
    len = 0;
    terminated = false;
    overlong = false;
    int c = get();
    if (c < 0) {
      buf[0] = 0;
      return false;
    }
    number++;
    while (c >= 0) {
      if (c == '\n') {
        terminated = true;
        break;
      }
      if (c == '\r') {
        terminated = true;
        int d = get();
        if (d >= 0 && d != '\n') pushback = d;
        break;
      }
      if (len == KQ_TEXT_LINE_MAX) {
        // The rest of a longer line is passed over to its line end: it stays one line, and
        // the numbers of the lines after it stay the file's.
        overlong = true;
        c = get();
        continue;
      }
      buf[len++] = (char)c;
      c = get();
    }
    buf[len] = 0;
    return true;
  }
};

int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two lowercase hex digits at position i of a line: an invalid high digit counts 0, an
// invalid low digit adds nothing.
int hex2(const char *s, int len, int i) {
  int hi = i < len ? hex_digit((unsigned char)s[i]) : -1;
  int lo = i + 1 < len ? hex_digit((unsigned char)s[i + 1]) : -1;
  return (hi < 0 ? 0 : hi * 16) + (lo < 0 ? 0 : lo);
}

// sscanf over a fixed window of the line (characters beyond the line read as its end).
int scan_window(const char *s, int len, int at, int width, const char *format, unsigned *a,
                unsigned *b = nullptr, unsigned *c = nullptr, unsigned *d = nullptr) {
  char w[16] = {};
  for (int i = 0; i < width && at + i < len; i++) w[i] = s[at + i];
  return sscanf(w, format, a, b, c, d);
}

// A label pixel: a hex digit of either case, or a letter g-v (G-V) for the colours from 128.
int label_colour(int c) {
  if (const int d = hex_digit(c); d >= 0) return d;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'g' && c <= 'v') return 128 + c - 'g';
  if (c >= 'G' && c <= 'V') return 128 + c - 'G';
  return 0;
}

void read_sfx_line(sfx_record &s, const char *line, int len) {
  unsigned v[4] = {0, 0, 0, 0};
  int got = scan_window(line, len, 0, 8, "%02x%02x%02x%02x", &v[0], &v[1], &v[2], &v[3]);
  int mode = got >= 1 ? (int)(v[0] & 0xFF) : 0;
  s.filters = mode & 0xFE;
  s.editor_mode = mode & 1;
  if (got >= 2) s.speed = (int)(v[1] & 0xFF);
  if (got >= 3) s.loop_start = (int)(v[2] & 0xFF);
  if (got >= 4) s.loop_end = (int)(v[3] & 0xFF);
  for (int n = 0; n < 32; n++) {
    zandev_note &note = s.notes[n];
    unsigned p = (unsigned)note.pitch, w = (unsigned)note.waveform, vol = (unsigned)note.volume,
             e = (unsigned)note.effect;
    scan_window(line, len, 8 + 5 * n, 5, "%02x%1x%1x%1x", &p, &w, &vol, &e);
    note.custom = ((w | e) & 8) ? 0x80 : note.custom;
    note.pitch = (int)(p & 63);
    note.waveform = (int)(w & 7);
    note.volume = (int)(vol & 7);
    note.effect = (int)(e & 7);
  }
}

void read_music_line(zandev_cart *c, int p, int version, const char *line, int len) {
  int at = 0;
  if (version >= 3) {
    unsigned fl = 0;
    if (scan_window(line, len, 0, 2, "%02x", &fl) == 1) c->music_flags[p] = (int)(fl & 0xFF);
    at = 3;
  }
  unsigned ch[4] = {(unsigned)c->music[p][0], (unsigned)c->music[p][1], (unsigned)c->music[p][2],
                    (unsigned)c->music[p][3]};
  int got = scan_window(line, len, at, 8, "%02x%02x%02x%02x", &ch[0], &ch[1], &ch[2], &ch[3]);
  for (int i = 0; i < 4 && i < got; i++) {
    int v = (int)(ch[i] & 0xFF);
    if (version < 4 && v == 0) v = 0x41;
    c->music[p][i] = v;
  }
}

// Whether the first line (n characters) of a file makes it a text cart: its first 'z' starts
// the header.
bool header_line(const char *line, int n) {
  const char *z = static_cast<const char *>(memchr(line, kHeader[0], (size_t)n));
  return z && line + n - z >= (int)sizeof kHeader - 1 && memcmp(z, kHeader, sizeof kHeader - 1) == 0;
}

bool add_meta(zandev_cart *c, const char *header) {
  KelmFile *m = kelm_create_buffer(256);
  if (!m) return false;
  // The list grows by doubling from 8, so many small sections do not copy it each time.
  const int n = c->num_meta;
  if (n == 0 || (n >= 8 && (n & (n - 1)) == 0)) {
    const int capacity = n == 0 ? 8 : 2 * n;
    auto **list = static_cast<KelmFile **>(kelm_realloc(c->meta, (int)sizeof(KelmFile *) * capacity));
    if (!list) {
      kelm_destroy_buffer(m);
      return false;
    }
    c->meta = list;
  }
  cbuffer_add_data(m, header, (int)strlen(header));
  cbuffer_add_uint8(m, 0);
  c->meta[c->num_meta++] = m;
  return true;
}

// Why a line of the file is not in the cart, or not all of it.
enum Ignored : int {
  IGNORED_OUTSIDE,       // outside any section (before the first, after the end marker, a section not kept)
  IGNORED_PAST_END,      // past the rows its section holds
  IGNORED_MALFORMED,     // a row too long, or with characters its section does not read
  IGNORED_HEADER,        // a misspelt section header: the section ends there
  IGNORED_OVERLONG,      // longer than the reader reads
  IGNORED_AFTER_HEADER,  // text after a section's header on its line ("__lua__-- title")
  IGNORED_KINDS
};

// Lines that are in the cart, but not as the file has them.
enum Altered : int {
  ALTERED_NUL,    // a line of code holding NUL bytes, which code cannot: read without them
  ALTERED_SHORT,  // a data row shorter than its section's: read, the rest as a blank row's
  ALTERED_KINDS
};

// The reading of one text cart: the cart so far, and where each section has got to.
struct TextCart {
  zandev_cart *c;
  CartNotes *notes;
  LineReader *rd;
  char *conv;  // a line of code turned into the console's glyphs
  int version = 0;
  int row = 0;         // lines read of the current section
  int code_len = 0;    // of the code joined so far
  int meta_bytes = 0;  // of every meta section so far
  int ignored[IGNORED_KINDS] = {};
  int first_ignored = 0;  // line number of the first line not read
  int altered[ALTERED_KINDS] = {};
  int first_altered[ALTERED_KINDS] = {};

  // Drops the cart with the error the load reports.
  void refuse(int error) {
    cart_load_error = error;
    kelm_destroy_zandev_cart(c);
    c = nullptr;
  }
  void ignore(Ignored why) {
    if (!first_ignored) first_ignored = rd->number;
    ignored[why]++;
  }
  void alter(Altered how) {
    if (!first_altered[how]) first_altered[how] = rd->number;
    altered[how]++;
  }
  int ignored_lines() const {
    int n = 0;
    for (int k : ignored) n += k;
    return n;
  }
};

// What a section's reader makes of a line: the section goes on, the line lies past the rows
// the section holds, the section ends (the lines that follow belong to none until the next
// header), or the cart is refused.
enum class After { more, past_end, section_ends, refused };

// The code is its lines joined by "\n", each turned from escapes into glyphs.
// A NUL byte cannot be in the code: the line is read without it, and counted, so nothing after
// it on the line is lost.
After read_code(TextCart &t, const char *line, int len) {
  if ((int)strlen(line) != len) {
    char *kept = t.rd->buf;  // the line is this buffer: it is read in place
    int n = 0;
    for (int i = 0; i < len; i++)
      if (line[i]) kept[n++] = line[i];
    kept[n] = 0;
    t.alter(ALTERED_NUL);
  }
  convert_escaped_to_glyphs(line, t.conv);
  const int n = (int)strlen(t.conv);
  const int sep = t.row > 0 ? 1 : 0;
  if (t.code_len + sep + n > KQ_CODE_MAX) {
    t.refuse(CART_LOAD_CODE_TOO_LONG);
    return After::refused;
  }
  char *code = t.c->code;
  if (sep) code[t.code_len++] = '\n';
  memcpy(code + t.code_len, t.conv, (size_t)n);
  t.code_len += n;
  code[t.code_len] = 0;
  return After::more;
}

// One hex digit a pixel; a missing or invalid digit is colour 0.
After read_gfx(TextCart &t, const char *line, int len) {
  if (t.row < 128) {
    uint8_t *px = t.c->gfx->rows[t.row];
    for (int i = 0; i < 128; i++) {
      const int d = i < len ? hex_digit((unsigned char)line[i]) : -1;
      px[i] = (uint8_t)(d < 0 ? 0 : d);
    }
    return After::more;
  }
  return After::past_end;
}

// Two lines of 128 flags: two hex digits each, one in carts before version 3.
After read_flags(TextCart &t, const char *line, int len) {
  if (t.row < 2) {
    for (int i = 0; i < 128; i++) {
      int v;
      if (t.version >= 3) {
        v = hex2(line, len, 2 * i);
      } else {
        v = i < len ? hex_digit((unsigned char)line[i]) : -1;
        if (v < 0) v = 0;
      }
      t.c->flags[t.row * 128 + i] = v;
    }
    return After::more;
  }
  return After::past_end;
}

// Rows 32-63 are the half shared with the sprite sheet: a file may give them here.
After read_map(TextCart &t, const char *line, int len) {
  if (t.row < 64) {
    for (int i = 0; i < 128; i++) t.c->map->rows[t.row][i] = (uint8_t)hex2(line, len, 2 * i);
    return After::more;
  }
  return After::past_end;
}

After read_sfx(TextCart &t, const char *line, int len) {
  if (t.row < 64) {
    read_sfx_line(t.c->sfx[t.row], line, len);
    return After::more;
  }
  return After::past_end;
}

After read_music(TextCart &t, const char *line, int len) {
  if (t.row < 64) {
    read_music_line(t.c, t.row, t.version, line, len);
    return After::more;
  }
  return After::past_end;
}

// The label is made by its first line, on a cleared bitmap.
After read_label(TextCart &t, const char *line, int len) {
  if (t.row >= 128) return After::past_end;
  zandev_cart *c = t.c;
  if (!c->label) {
    c->label = kelm_create_bitmap(128, 128, 8);
    if (c->label) kelm_clear_bitmap(c->label);
  }
  if (c->label) {
    uint8_t *px = c->label->rows[t.row];
    for (int i = 0; i < 128; i++) px[i] = (uint8_t)(i < len ? label_colour((unsigned char)line[i]) : 0);
  }
  return After::more;
}

// One line of the mask, then the section is over.
After read_change_mask(TextCart &t, const char *line, int len) {
  for (int i = 0; i < KQ_CHANGE_MASK_SIZE; i++) t.c->change_mask[i] = (uint8_t)hex2(line, len, 2 * i);
  return After::section_ends;
}

// A meta section starts a buffer of its own, holding its header line; false when the section
// is not kept (past the bound of them all, or no memory): its lines are then ignored.
bool begin_meta(TextCart &t, const char *header, bool *) {
  const int cost = t.rd->len + 1 + KQ_META_SECTION_COST;
  if (t.meta_bytes + cost > KQ_META_TOTAL_MAX) return false;
  t.meta_bytes += cost;
  return add_meta(t.c, header);
}

// The lines of a meta section as they are, each within the section's own limit and the bound
// of them all; a line past either is ignored (its line break is kept, as the section's own).
After read_meta(TextCart &t, const char *line, int len) {
  KelmFile *m = t.c->meta[t.c->num_meta - 1];
  if (t.meta_bytes + len + 1 > KQ_META_TOTAL_MAX) {
    t.ignore(IGNORED_PAST_END);  // past the bound of them all, a blank line too: nothing of it is kept
    return After::more;
  }
  const int before = m->size;
  if (m->size + len <= KQ_META_MAX)
    cbuffer_add_data(m, line, len);
  else if (len > 0)
    t.ignore(IGNORED_PAST_END);
  if (t.rd->terminated) cbuffer_add_uint8(m, '\n');
  t.meta_bytes += m->size - before;
  return After::more;
}

// The forms of a data section's rows, as its writer makes them: whether a line is one whole.
bool all_of(const char *s, int from, int to, bool (*ok)(char)) {
  for (int i = from; i < to; i++)
    if (!ok(s[i])) return false;
  return true;
}
bool lower_hex(char c) { return hex_digit((unsigned char)c) >= 0; }
bool any_hex(char c) { return lower_hex(c) || (c >= 'A' && c <= 'F'); }  // what "%x" reads
bool label_char(char c) { return label_colour((unsigned char)c) != 0 || c == '0'; }

bool gfx_row(const char *s, int len, int) { return len == 128 && all_of(s, 0, len, lower_hex); }
// One hex digit a flag before version 3, two from then on.
bool flags_row(const char *s, int len, int version) {
  return len == (version >= 3 ? 256 : 128) && all_of(s, 0, len, lower_hex);
}
bool map_row(const char *s, int len, int) { return len == 256 && all_of(s, 0, len, lower_hex); }
bool sfx_row(const char *s, int len, int) { return len == 8 + 32 * 5 && all_of(s, 0, len, any_hex); }
// From version 3 the flags, a blank, then the four channels; before, the channels alone.
bool music_row(const char *s, int len, int version) {
  if (version < 3) return len == 8 && all_of(s, 0, len, any_hex);
  return len == 11 && all_of(s, 0, 2, any_hex) && s[2] == ' ' && all_of(s, 3, len, any_hex);
}
bool label_row(const char *s, int len, int) { return len == 128 && all_of(s, 0, len, label_char); }
bool mask_row(const char *s, int len, int) {
  return len == 2 * KQ_CHANGE_MASK_SIZE && all_of(s, 0, len, lower_hex);
}

// A line that reads like a section's header with a letter or an underscore wrong ("__lua",
// "_lua__", "__Lua__", "lua__"): its first word is letters, digits, underscores and colons,
// with an underscore at one end. No data section's row has one, so in a data section such a
// line ends the section: the code after a misspelt "__lua__" is never taken for its rows.
bool misspelt_header(const char *s, int len) {
  int n = 0;
  bool letter = false;
  for (; n < len && s[n] != ' ' && s[n] != '\t'; n++) {
    const char c = s[n];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && !(c >= '0' && c <= '9') && c != '_' && c != ':') return false;
    letter = letter || alpha;
  }
  return letter && (s[0] == '_' || s[n - 1] == '_');
}

// A line of code that can only be a section's header misspelt: one word of two underscores or
// more that, without them and in any case, names a section ("__gfx_", "gff__", "__Map__").
// Lua has no statement of one name alone, so no working code is taken for one.
bool near_header(const char *s, int len) {
  while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\t')) len--;
  int underscores = 0;
  std::string word;
  for (int i = 0; i < len; i++) {
    const char c = s[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && !(c >= '0' && c <= '9') && c != '_' && c != ':') return false;
    if (c == '_') underscores++;
    word += (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (underscores < 2) return false;
  const size_t from = word.find_first_not_of('_'), to = word.find_last_not_of('_');
  if (from == std::string::npos) return false;
  word = word.substr(from, to - from + 1);
  static const char *const kNames[] = {"lua", "gfx", "gff", "map", "sfx", "music", "label", "change_mask"};
  for (const char *n : kNames)
    if (word == n) return true;
  return word.rfind("meta:", 0) == 0;
}

struct SectionReader {
  const char *header;  // the line that starts the section begins so
  After (*line)(TextCart &, const char *line, int len);
  bool (*begin)(TextCart &, const char *header, bool *refused);  // none: nothing to set up
  // A data section's rows: whether a line is one whole (version-dependent). None for the
  // code and the meta sections, whose lines are taken as they are.
  bool (*row)(const char *line, int len, int version);
};

// In the order the reader tries the headers.
constexpr SectionReader kSections[] = {
    {"__lua__", read_code, nullptr, nullptr},      {"__gfx__", read_gfx, nullptr, gfx_row},
    {"__gff__", read_flags, nullptr, flags_row},   {"__map__", read_map, nullptr, map_row},
    {"__sfx__", read_sfx, nullptr, sfx_row},       {"__music__", read_music, nullptr, music_row},
    {"__label__", read_label, nullptr, label_row}, {"__change_mask__", read_change_mask, nullptr, mask_row},
    {"__meta:", read_meta, begin_meta, nullptr},
};
constexpr const SectionReader *kCode = &kSections[0], *kMusic = &kSections[5];

const SectionReader *section_of(const char *line) {
  for (const SectionReader &s : kSections)
    if (strncmp(line, s.header, strlen(s.header)) == 0) return &s;
  return nullptr;
}

// A non-blank data row that is not whole: short (a row of the section's form cut short, read
// with the rest as a blank row's) or not of its form at all.
enum class RowForm { whole, short_row, malformed };
RowForm row_form(const SectionReader *s, const char *line, int len, int version) {
  if (s->row(line, len, version)) return RowForm::whole;
  // The widths the sections' rows have; a section holds only so many rows, so this stays
  // within a bounded cost per cart.
  for (const int width : {8, 11, 128, 168, 256, 2 * KQ_CHANGE_MASK_SIZE}) {
    if (width <= len) continue;
    std::string padded(line, (size_t)len);
    padded.resize((size_t)width, '0');
    if (s == kMusic && version >= 3 && len <= 2) padded[2] = ' ';
    if (s->row(padded.c_str(), width, version)) return RowForm::short_row;
  }
  return RowForm::malformed;
}

// Every line after the version up to the end marker: a header starts its section, any other
// line goes to the current section's reader. A section met again goes on from the row it had
// reached. Every non-blank line that is not placed whole is counted, wherever it stands: one
// outside any section, past its section's rows, not of its section's form, longer than the
// reader reads, or a misspelt header (which ends the section it stands in, the code's too).
void read_sections(TextCart &t) {
  int rows[std::size(kSections)] = {};
  const SectionReader *current = nullptr;
  LineReader &rd = *t.rd;
  bool ended = false;
  while (rd.next()) {
    if (ended || strncmp(rd.buf, "##end_kq", 8) == 0) {
      // Nothing after the end marker is read; what is there is not in the cart.
      if (ended && rd.len > 0) t.ignore(IGNORED_OUTSIDE);
      ended = true;
      continue;
    }
    if (const SectionReader *header = section_of(rd.buf)) {
      // A header is its line whole (a meta section's name follows its "__meta:"): anything after
      // it is not read, and so counted.
      if (!header->begin && rd.len > (int)strlen(header->header)) t.ignore(IGNORED_AFTER_HEADER);
      current = header;
      bool refused = false;
      if (header->begin && !header->begin(t, rd.buf, &refused)) {
        current = nullptr;
        t.ignore(IGNORED_OUTSIDE);
      }
      if (refused) return;
      continue;
    }
    if (rd.overlong) {
      t.ignore(IGNORED_OVERLONG);
      continue;
    }
    const bool header_like =
        rd.len > 0 && (current == kCode ? near_header(rd.buf, rd.len) : misspelt_header(rd.buf, rd.len));
    if (header_like && (!current || current->row || current == kCode)) {
      t.ignore(IGNORED_HEADER);
      current = nullptr;
      continue;
    }
    if (!current) {
      if (rd.len > 0) t.ignore(IGNORED_OUTSIDE);  // a blank line holds nothing to lose
      continue;
    }
    int &row = rows[current - kSections];
    t.row = row;
    const After after = current->line(t, rd.buf, rd.len);
    if (after == After::refused) return;
    row++;
    // A blank row reads as a row of zeros, as it always has, and holds nothing to lose.
    if (after == After::past_end && rd.len > 0) {
      t.ignore(IGNORED_PAST_END);
    } else if (after != After::past_end && current->row && rd.len > 0) {
      const RowForm form = row_form(current, rd.buf, rd.len, t.version);
      if (form == RowForm::short_row) t.alter(ALTERED_SHORT);
      if (form == RowForm::malformed) t.ignore(IGNORED_MALFORMED);
    }
    if (after == After::section_ends) current = nullptr;
  }
}

// What the load says of the lines it could not place: how many, where the first is, and why;
// then of the lines it placed other than the file has them, what it did with them.
void note_ignored(const TextCart &t) {
  if (const int n = t.ignored_lines()) {
    cart_note_line(t.notes, 9, 0, "%d line%s ignored, first at line %d", n, n == 1 ? "" : "s",
                   t.first_ignored);
    static const char *const why[IGNORED_KINDS][2] = {
        {"outside any section", "outside any section"},
        {"past a section's rows", "past a section's rows"},
        {"not in its section's form", "not in their section's form"},
        {"misspelt section header", "misspelt section headers"},
        {"longer than a line can be", "longer than a line can be"},
        {"text after a section header", "texts after section headers"},
    };
    for (int k = 0; k < IGNORED_KINDS; k++)
      if (t.ignored[k]) cart_note_line(t.notes, 9, 0, " %d %s", t.ignored[k], why[k][t.ignored[k] > 1]);
  }
  static const char *const how[ALTERED_KINDS][2] = {
      {"code line read without its NUL bytes", "code lines read without their NUL bytes"},
      {"short row read and padded", "short rows read and padded"},
  };
  for (int k = 0; k < ALTERED_KINDS; k++)
    if (const int n = t.altered[k])
      cart_note_line(t.notes, 9, 0, "%d %s, first at line %d", n, how[k][n > 1], t.first_altered[k]);
}

}  // namespace

bool kelm_is_zandev_text_cart(const uint8_t *bytes, int len) {
  // The reader's first line: up to its line end, its first NUL or the longest line it reads.
  int n = 0;
  while (n < len && n < KQ_TEXT_LINE_MAX && bytes[n] != '\n' && bytes[n] != '\r' && bytes[n] != 0) n++;
  return header_line(reinterpret_cast<const char *>(bytes), n);
}

zandev_cart *kelm_load_zandev_cart_from_file(KelmFile *f, CartNotes *notes) {
  cart_load_error = CART_LOAD_OK;
  if (!f) return nullptr;
  char *buf = static_cast<char *>(kelm_calloc(KQ_TEXT_LINE_MAX + 2));
  char *conv = static_cast<char *>(kelm_calloc(KQ_TEXT_LINE_MAX + 2));
  if (!buf || !conv) {
    kelm_free(buf);
    kelm_free(conv);
    return nullptr;
  }
  LineReader rd{f, buf};
  TextCart t{nullptr, notes, &rd, conv};
  if (rd.next() && header_line(buf, (int)strlen(buf))) {
    // Line 2 is the version line only when it is one; anything else (a section's header most
    // of all) is read as the cart's first line after it, at version 0, so no code is lost.
    if (rd.next()) {
      if (strncmp(buf, "version", 7) == 0)
        sscanf(buf, "version %d", &t.version);
      else
        rd.again = true;
    }
    if (t.version > KQ_CART_VERSION && !cart_accept_future)
      cart_load_error = CART_LOAD_FUTURE_VERSION;
    else if ((t.c = kelm_create_zandev_cart()) != nullptr) {
      t.c->version = t.version;
      read_sections(t);
      if (t.c) {
        // A save could not give back these lines: the file is kept before one replaces it.
        t.c->lines_ignored = t.ignored_lines() + t.altered[ALTERED_NUL];
        note_ignored(t);
      }
    }
  }
  kelm_free(buf);
  kelm_free(conv);
  return t.c;
}

zandev_cart *kelm_load_zandev_cart(const char *path, CartNotes *notes) {
  return read_cart_file(path, kelm_load_zandev_cart_from_file, notes);
}

namespace {

bool sfx_used(const zandev_cart *c, int n) {
  const sfx_record &s = c->sfx[n];
  // Filter bits count as use, so that they survive a save.
  if (s.editor_mode || s.filters || s.speed != zandev_default_sfx_speed(n) || s.loop_start || s.loop_end)
    return true;
  for (const zandev_note &note : s.notes)
    if (note.pitch || note.waveform || note.volume || note.effect || note.custom) return true;
  return false;
}

bool pattern_used(const zandev_cart *c, int p) {
  for (int ch = 0; ch < 4; ch++)
    if (c->music[p][ch] != 0x41 + ch) return true;
  return c->music_flags[p] != 0;
}

struct Out {
  KelmFile *buf;
  void text(const char *s) { cbuffer_add_data(buf, s, (int)strlen(s)); }
  void bytes(const void *p, int n) { cbuffer_add_data(buf, p, n); }
  void printf(const char *format, int a, int b = 0, int c = 0, int d = 0) {
    char t[64];
    int n = snprintf(t, sizeof t, format, a, b, c, d);
    bytes(t, n);
  }
};

constexpr char kHex[] = "0123456789abcdef";

// The last of the first `rows` rows with any non-zero cell; -1 when all are empty.
int last_used_row(const KelmBitmap *b, int rows) {
  for (int y = rows - 1; y >= 0; y--)
    for (int x = 0; x < b->w; x++)
      if (b->rows[y][x]) return y;
  return -1;
}

// The last of the first `count` records that `used` accepts; -1 when none is.
int last_used(const zandev_cart *c, int count, bool (*used)(const zandev_cart *, int)) {
  for (int n = count - 1; n >= 0; n--)
    if (used(c, n)) return n;
  return -1;
}

// `n` values as one line of two hex digits each (their low bytes), written through `line`.
template <typename T>
void hex_line(Out &o, char *line, const T *v, int n) {
  for (int i = 0; i < n; i++) {
    const int b = v[i] & 0xFF;
    line[2 * i] = kHex[b >> 4];
    line[2 * i + 1] = kHex[b & 15];
  }
  line[2 * n] = '\n';
  o.bytes(line, 2 * n + 1);
}

}  // namespace

int kelm_save_zandev_cart_to_file(zandev_cart *c, KelmFile *f) {
  if (!c || !f) return 1;
  KelmFile *buf = kelm_create_buffer(65536);
  if (!buf) return 1;
  Out o{buf};
  o.text(kHeader);
  o.text(" // ");
  o.text(KQ_HOME_URL);
  o.text("\n");
  o.printf("version %d\n", KQ_CART_VERSION);

  if (c->code && c->code[0]) {
    char *utf8 = convert_glyphs_to_escaped(c->code, nullptr);
    if (!utf8) {
      kelm_destroy_buffer(buf);
      return 1;
    }
    o.text("__lua__\n");
    o.text(utf8);
    o.text("\n");
    kelm_free(utf8);
  }

  char line[4300];
  int last = last_used_row(c->gfx, 128);
  if (last >= 0) {
    o.text("__gfx__\n");
    for (int y = 0; y <= last; y++) {
      for (int x = 0; x < 128; x++) line[x] = kHex[c->gfx->rows[y][x] > 15 ? 15 : c->gfx->rows[y][x]];
      line[128] = '\n';
      o.bytes(line, 129);
    }
  }

  KelmBitmap *lb = c->label;
  const bool label_used = lb && lb->w == 128 && lb->h == 128 && lb->bpp == 8 && last_used_row(lb, 128) >= 0;
  if (label_used) {
    o.text("__label__\n");
    for (int y = 0; y < 128; y++) {
      for (int x = 0; x < 128; x++) {
        int v = lb->rows[y][x];
        line[x] = v < 128 ? kHex[v & 15] : (char)('g' + (v & 15));
      }
      line[128] = '\n';
      o.bytes(line, 129);
    }
    o.text("\n");
  }

  bool flags_used = false;
  for (int v : c->flags) flags_used = flags_used || v != 0;
  if (flags_used) {
    o.text("__gff__\n");
    for (int r = 0; r < 2; r++) hex_line(o, line, c->flags + r * 128, 128);
  }

  last = last_used_row(c->map, 32);
  if (last >= 0) {
    o.text("__map__\n");
    for (int y = 0; y <= last; y++) hex_line(o, line, c->map->rows[y], 128);
  }

  {
    // The mixer reads these records on the audio thread.
    ZandevAudioLock lock;
    last = last_used(c, 64, sfx_used);
    if (last >= 0) {
      o.text("__sfx__\n");
      for (int n = 0; n <= last; n++) {
        const sfx_record &s = c->sfx[n];
        int mode = (s.editor_mode ? SFX_EDIT_TRACKER : SFX_EDIT_PITCH) | (s.filters & 0xFE);
        o.printf("%02x%02x%02x%02x", mode & 0xFF, std::clamp(s.speed, 0, 255),
                 std::clamp(s.loop_start, 0, 255), std::clamp(s.loop_end, 0, 255));
        for (const zandev_note &note : s.notes)
          o.printf("%02x%x%x%x", std::clamp(note.pitch, 0, 63),
                   std::clamp(note.waveform, 0, 7) + (note.custom ? 8 : 0), std::clamp(note.volume, 0, 7),
                   std::clamp(note.effect, 0, 7));
        o.text("\n");
      }
    }
    last = last_used(c, 64, pattern_used);
    if (last >= 0) {
      o.text("__music__\n");
      for (int p = 0; p <= last; p++) {
        o.printf("%02x ", c->music_flags[p] & 0xFF);
        o.printf("%02x%02x%02x%02x\n", c->music[p][0] & 0xFF, c->music[p][1] & 0xFF, c->music[p][2] & 0xFF,
                 c->music[p][3] & 0xFF);
      }
      o.text("\n");
    }
  }

  bool mask_used = false;
  for (uint8_t b : c->change_mask) mask_used = mask_used || b != 0xFF;
  if (mask_used) {
    o.text("__change_mask__\n");
    hex_line(o, line, c->change_mask, KQ_CHANGE_MASK_SIZE);
  }

  for (int i = 0; i < c->num_meta; i++) {
    KelmFile *m = c->meta[i];
    int head = (int)strnlen(reinterpret_cast<char *>(m->data), (size_t)m->size);
    o.bytes(m->data, head);
    o.text("\n");
    int body = m->size - head - 1;
    if (body > 0) {
      o.bytes(m->data + head + 1, body);
      // A section read from a file without a final line break still ends its line, so
      // that the next section's header starts a line of its own.
      if (m->data[m->size - 1] != '\n') o.text("\n");
    }
  }

  int ok = kelm_fwrite(buf->data, 1, buf->size, f) == buf->size;
  kelm_destroy_buffer(buf);
  return ok ? 0 : 1;
}

int kelm_save_zandev_cart(zandev_cart *c, const char *path) {
  auto write = [c](KelmFile *f) { return kelm_save_zandev_cart_to_file(c, f) == 0; };
  return kelm_save_with(path, write) == 0 ? 0 : 1;
}

namespace {

// A text split into lines as the reader splits it: LF, CR and CR LF each end a line, and a last
// line without a line end is still a line.
struct TextLine {
  int at, len;
  bool cr;     // ended by CR or CR LF
  bool ended;  // has a line end at all
};
std::vector<TextLine> split_lines(const uint8_t *b, int n) {
  std::vector<TextLine> lines;
  int at = 0;
  while (at < n) {
    int e = at;
    while (e < n && b[e] != '\n' && b[e] != '\r') e++;
    TextLine l{at, e - at, e < n && b[e] == '\r', e < n};
    at = e < n ? e + 1 : n;
    if (l.cr && at < n && b[at] == '\n') at++;
    lines.push_back(l);
  }
  return lines;
}

bool same_line(const uint8_t *a, const TextLine &la, const uint8_t *b, const TextLine &lb) {
  return la.len == lb.len && memcmp(a + la.at, b + lb.at, (size_t)la.len) == 0;
}

// A first line that is this console's but for its web address (the text after "// "): carts
// written by other tools carry their own there, which the reader passes over. Not damage: it is
// not told, though a save writes this console's address (and so keeps the file first).
bool same_but_address(const uint8_t *a, const TextLine &la, const uint8_t *b, const TextLine &lb) {
  const std::string lead = std::string(kHeader) + " // ";
  const int n = (int)lead.size();
  if (la.len <= n || lb.len <= n || memcmp(a + la.at, lead.data(), (size_t)n) != 0 ||
      memcmp(b + lb.at, lead.data(), (size_t)n) != 0)
    return false;
  for (int i = n; i < la.len; i++)
    if (a[la.at + i] <= ' ' || a[la.at + i] >= 0x7f) return false;
  return true;
}

}  // namespace

void kelm_note_text_cart_differences(const uint8_t *bytes, int len, zandev_cart *c, const char *name,
                                     CartNotes *notes) {
  if (!notes || !c) return;
  KelmFile *buf = kelm_create_buffer(65536);
  if (!buf) return;
  if (kelm_save_zandev_cart_to_file(c, buf) != 0 ||
      (buf->size == len && (len == 0 || memcmp(buf->data, bytes, (size_t)len) == 0))) {
    kelm_destroy_buffer(buf);
    return;
  }
  const uint8_t *w = buf->data;
  const std::vector<TextLine> file = split_lines(bytes, len), saved = split_lines(w, buf->size);
  const int before = notes->count;
  bool aligned = true;
  // The header lines, each on its own: a save writes them anew.
  const bool other_address = !file.empty() && !saved.empty() && !same_line(bytes, file[0], w, saved[0]) &&
                             same_but_address(bytes, file[0], w, saved[0]);
  if (!file.empty() && !saved.empty() && !same_line(bytes, file[0], w, saved[0]) && !other_address)
    cart_note_line(notes, 9, 0, "%s: first line not as this console writes it", name);
  if (file.size() > 1 && saved.size() > 1 && !same_line(bytes, file[1], w, saved[1])) {
    const char *v = reinterpret_cast<const char *>(bytes) + file[1].at;
    int version = -1, used = 0;
    if (file[1].len >= 7 && strncmp(v, "version", 7) == 0) {
      const std::string line(v, (size_t)file[1].len);
      if (sscanf(line.c_str(), "version %d%n", &version, &used) < 1) version = -1;
      if (version >= 0 && version != KQ_CART_VERSION && used == file[1].len)
        cart_note_line(notes, 9, 0, "%s: version %d, a save writes version %d", name, version,
                       KQ_CART_VERSION);
      else
        cart_note_line(notes, 9, 0, "%s: version line not as this console writes it", name);
    } else {
      // The lines that follow stand one higher than a save writes them: only the line ends
      // can still be compared.
      cart_note_line(notes, 9, 0, "%s: no version line, read as version 0", name);
      aligned = false;
    }
  }
  // Line ends: the console writes LF alone, after every line.
  for (size_t i = 0; i < file.size(); i++)
    if (file[i].cr) {
      cart_note_line(notes, 9, 0, "%s: line ends in cr, first at line %d", name, (int)i + 1);
      break;
    }
  // The first line past the header lines that a save writes otherwise.
  size_t i = aligned ? 2 : file.size() + saved.size();
  while (i < file.size() && i < saved.size() && same_line(bytes, file[i], w, saved[i])) i++;
  const int line = (int)i + 1;
  if (i < file.size() && i < saved.size()) {
    const TextLine &f = file[i], &s = saved[i];
    const uint8_t *a = bytes + f.at, *b = w + s.at;
    int k = 0;
    while (k < f.len && k < s.len && a[k] == b[k]) k++;
    const bool header =
        (f.len >= 2 && a[0] == '_' && a[1] == '_') || (s.len >= 2 && b[0] == '_' && b[1] == '_');
    if (k < f.len && a[k] >= 0x80)
      cart_note_line(notes, 9, 0, "%s: line %d holds byte 0x%02x, which a save writes otherwise", name, line,
                     a[k]);
    else if (header)
      cart_note_line(notes, 9, 0, "%s: line %d, a section line not as this console writes it", name, line);
    else
      cart_note_line(notes, 9, 0, "%s: line %d not as this console writes it", name, line);
  } else if (i < saved.size()) {
    cart_note_line(notes, 9, 0, "%s: file ends at line %d, before the cart does", name, (int)file.size());
  } else if (i < file.size()) {
    const uint8_t *a = bytes + file[i].at;
    if (file[i].len >= 2 && a[0] == '_' && a[1] == '_')
      cart_note_line(notes, 9, 0, "%s: line %d, a section line a save would not write", name, line);
    else
      cart_note_line(notes, 9, 0, "%s: line %d on: lines a save would not write", name, line);
  } else if (aligned && !file.empty() && !file.back().ended) {
    cart_note_line(notes, 9, 0, "%s: no line end after the last line", name);
  }
  // Whatever else differs: the lines agree, but not their bytes.
  if (notes->count == before && !other_address)
    cart_note_line(notes, 9, 0, "%s: not as this console writes it", name);
  kelm_destroy_buffer(buf);
}
