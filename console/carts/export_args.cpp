/*
 * Turns one export or import argument line into file names and options, and supplies the helpers
 * that act on them. The line is split once into a static record; the kind of export is then chosen
 * by searching the raw line again, with the record consulted only to tell a label picture from a
 * sheet. Because that record is shared, a pointer from an earlier parse shows the newest line's
 * values. The path, WAV and escaping helpers keep no state and can be called in any order.
 */
#include "console/carts/export_args.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/carts/cart_files.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "engine/disk.h"
#include "engine/path.h"
#include "engine/save.h"
#include "engine/strutil.h"

namespace {

export_parameters params;

bool is_flag_letter(char c) { return c == 'f' || c == 'j' || c == 'l' || c == 't' || c == 'w'; }

// Takes a length because tokens are slices of the argument line and have no NUL of their own; one
// byte of capacity is kept for the terminator.
void bounded_copy(char *dst, int capacity, const char *src, int n) {
  if (n > capacity - 1) n = capacity - 1;
  memcpy(dst, src, (size_t)n);
  dst[n] = 0;
}

// Stores bytes low first by shifting, so the WAV fields come out little-endian whatever the host's
// byte order.
void put16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)(v & 0xFF);
  p[1] = (uint8_t)((v >> 8) & 0xFF);
}
void put32(uint8_t *p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

}  // namespace

export_parameters *extract_parameters(const char *argument, CartNotes *notes) {
  export_parameters &p = params;
  p.count = 0;
  // -1 keeps an absent option apart from one given as 0; export_flag reads both as off.
  for (int &v : p.values) v = -1;
  p.text_p[0] = p.text_e[0] = 0;
  if (!argument) return &p;
  char value_for = 0;
  const char *s = argument;
  while (*s) {
    while (*s == ' ' || *s == ',') s++;
    if (!*s) break;
    const char *start = s;
    while (*s && *s != ' ' && *s != ',') s++;
    const int len = (int)(s - start);
    // A waiting option takes the next token before the '-' test, so "-s -1" stores -1 for 's'
    // instead of failing as a bad option. A token that is not a number leaves 0, and a repeated
    // option keeps its last value.
    if (value_for) {
      char token[32];
      bounded_copy(token, sizeof token, start, len);
      int v = 0;
      sscanf(token, "%d", &v);
      p.values[(unsigned char)value_for] = v;
      if (value_for == 'p') bounded_copy(p.text_p, sizeof p.text_p, start, len);
      if (value_for == 'e') bounded_copy(p.text_e, sizeof p.text_e, start, len);
      value_for = 0;
    } else if (*start == '-') {
      const char letter = len > 1 ? start[1] : 0;
      // A lone "-" gives letter 0 and is refused here too. The range also keeps the letter a valid
      // index into the 128 values.
      if (letter < 'a' || letter > 'z') {
        cart_note_line(notes, -1, 0, "bad argument");
        return nullptr;
      }
      if (is_flag_letter(letter))
        p.values[(unsigned char)letter] = 1;
      else
        value_for = letter;
    } else if (p.count < KQ_EXPORT_NAMES) {
      // Names past KQ_EXPORT_NAMES are dropped without a note.
      bounded_copy(p.names[p.count++], KQ_EXPORT_NAME_MAX, start, len);
    }
  }
  return &p;
}

const char *zandev_find_nocase(const char *text, const char *needle) {
  if (!text || !needle) return nullptr;
  const size_t n = strlen(needle);
  for (const char *t = text; *t; t++)
    if (strncasecmp(t, needle, n) == 0) return t;
  // Reached with an empty needle only when the text is empty too, since the loop then has no
  // position to try.
  return n == 0 ? text : nullptr;
}

// The order of the tests decides, not the position in the line: "a.png b.html" is html. Longer
// endings must come before those they contain, as "a.kq.png" also matches ".kq" and ".png".
ExportKind export_kind(const char *argument, const export_parameters &p) {
  const auto has = [argument](const char *ext) { return zandev_find_nocase(argument, ext) != nullptr; };
  if (has(".html")) return ExportKind::html;
  if (has(".wasm")) return ExportKind::wasm;
  if (has(".js")) return ExportKind::js;
  if (has(".bin")) return ExportKind::bin;
  if (has(".kq.png")) return ExportKind::cart_png;
  if (has(".kq.rom") || strstr(argument, "@clip")) return ExportKind::cart_rom;
  if (has(".kq")) return ExportKind::cart_text;
  if (has(".map.png")) return ExportKind::map_png;
  if (has(".lua.png")) return ExportKind::code_png;
  if (has(".png"))
    return export_flag(p, 'l') || has(".label.png") ? ExportKind::label_png : ExportKind::sheet_png;
  if (has(".wav") || has(".raw")) return ExportKind::audio;
  return ExportKind::none;
}

bool export_host_path(const char *name, int host_paths, char *out) {
  if (host_paths) {
    snprintf(out, KELM_PATH_MAX, "%s", name);
    return true;
  }
  return zandev_carts_path(name, out);
}

void export_split(const char *path, char *folder, char *name, char *name_and_ext) {
  char f[KELM_PATH_MAX], n[KELM_PATH_MAX], e[KELM_PATH_MAX];
  kelm_split_filename(path, f, n, e);
  if (folder) snprintf(folder, KELM_PATH_MAX, "%s", f);
  if (name) snprintf(name, KELM_PATH_MAX, "%s", n);
  if (name_and_ext) {
    snprintf(name_and_ext, KELM_PATH_MAX, "%s", kelm_get_filename_without_path(path));
    // The block a player carries is the cart whatever form it was saved in: a picture's or a
    // block's file goes by its cart name, so the page and the player name "game.kq", never
    // "game.kq.rom".
    const size_t l = strlen(name_and_ext);
    // "game.kq.rom" has 11 characters, so the NUL at index 7 leaves "game.kq". A plain "game.rom"
    // keeps its ending.
    if (l > 7 && (strcasecmp(name_and_ext + l - 7, ".kq.png") == 0 ||
                  strcasecmp(name_and_ext + l - 7, ".kq.rom") == 0))
      name_and_ext[l - 4] = 0;
    else if (l > 4 && strcasecmp(name_and_ext + l - 4, ".png") == 0)
      name_and_ext[l - 4] = 0;
  }
}

void zandev_wav_header(uint8_t *out, int data_length) {
  const uint32_t len = data_length > 0 ? (uint32_t)data_length : 0;
  memcpy(out, "RIFF", 4);
  // The RIFF size leaves out its own 8 bytes: 44 - 8 = 36 plus the data, so 100 data bytes give
  // 136.
  put32(out + 4, len + 36);
  memcpy(out + 8, "WAVEfmt ", 8);
  put32(out + 16, 16);
  put16(out + 20, 1);  // PCM
  put16(out + 22, 1);  // mono
  put32(out + 24, 22050);
  // Bytes per second: 22,050 samples of 2 bytes each.
  put32(out + 28, 44100);
  put16(out + 32, 2);
  put16(out + 34, 16);
  memcpy(out + 36, "data", 4);
  put32(out + 40, len);
}

int zandev_save_wav(const char *path, const uint8_t *samples, int length) {
  uint8_t head[KQ_WAV_HEADER];
  zandev_wav_header(head, length);
  const int r = kelm_save_with(path, [&](KelmFile *f) {
    // length counts bytes, not samples. A short write makes the callback return false; with no
    // length, samples is not read.
    return kelm_fwrite(head, 1, KQ_WAV_HEADER, f) == KQ_WAV_HEADER &&
           (length <= 0 || kelm_fwrite(samples, 1, length, f) == length);
  });
  return r == 0 ? 0 : 1;
}

void zandev_escape_xml(const char *text, char *out, int capacity) {
  if (capacity <= 0) return;
  const std::string escaped = kelm_xml_escaped(text, (size_t)capacity - 1);
  memcpy(out, escaped.c_str(), escaped.size() + 1);
}

void zandev_escape_js_template(const char *text, char *out, int capacity) {
  int n = 0;
  for (const char *t = text; *t; t++) {
    // '$' is included because "${" would start a substitution inside a template literal.
    const bool special = *t == '\\' || *t == '`' || *t == '$';
    const int l = special ? 2 : 1;
    // Stops before a pair that does not fit whole, so no lone backslash is left to escape the
    // closing quote: "a`" with capacity 3 gives "a".
    if (n + l >= capacity) break;
    if (special) out[n++] = '\\';
    out[n++] = *t;
  }
  if (capacity > 0) out[n] = 0;
}
