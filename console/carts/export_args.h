// The argument line of the export and import commands: file names and one-letter options,
// which exporter a line asks for, the confinement of the names it gives, and the WAV form of
// rendered sound.
#pragma once

#include <cstdint>

struct CartNotes;

constexpr int KQ_EXPORT_NAMES = 64;
constexpr int KQ_EXPORT_NAME_MAX = 1024;  // bytes, NUL included
constexpr int KQ_EXPORT_TEXT_MAX = 128;
constexpr int KQ_EXPORT_MAX_CARTS = 32;  // carts in one player

// Overwritten by every call of extract_parameters.
struct export_parameters {
  int count;  // file names found; the first is the output
  char names[KQ_EXPORT_NAMES][KQ_EXPORT_NAME_MAX];
  int values[128];                  // by the option letter's code; -1 when absent
  char text_p[KQ_EXPORT_TEXT_MAX];  // the token after -p
  char text_e[KQ_EXPORT_TEXT_MAX];  // the token after -e
};

// The record, or null after adding "bad argument" to the notes (an option that is not '-'
// followed by a lower-case letter).
export_parameters *extract_parameters(const char *argument, CartNotes *notes);
inline int export_value(const export_parameters &p, char letter) { return p.values[(unsigned char)letter]; }
inline bool export_flag(const export_parameters &p, char letter) { return export_value(p, letter) > 0; }

// What an argument line exports to, by the first extension found in it (any case).
enum class ExportKind {
  none,
  html,
  wasm,
  js,
  bin,
  cart_png,
  cart_rom,
  cart_text,
  map_png,
  code_png,
  label_png,
  sheet_png,
  audio
};
ExportKind export_kind(const char *argument, const export_parameters &p);
// Case-insensitive search; null when absent.
const char *zandev_find_nocase(const char *text, const char *needle);

// The host path of a name given to an export or import. In command-line mode (host_paths) the
// name is a host path as given; otherwise it is a console path under the carts folder's one
// rule (zandev_carts_path): false, with out empty, when it leads outside. out: 1024 bytes.
bool export_host_path(const char *name, int host_paths, char *out);
// The folder part of a path (with its "/"), the file name without its extension, and the file
// name without a final ".png", or the ".rom" of ".kq.rom" ("a.kq.png" and "a.kq.rom" -> "a.kq").
// Each output may be null, else 1024 bytes.
void export_split(const char *path, char *folder, char *name, char *name_and_ext);

// Rendered sound: signed 16-bit mono samples at 22,050 Hz.
constexpr int KQ_WAV_HEADER = 44;
void zandev_wav_header(uint8_t *out, int data_length);
// Header and samples written to path (saved atomically). 0 written, 1 otherwise.
int zandev_save_wav(const char *path, const uint8_t *samples, int length);

// Characters that would end or change a quoted text, escaped for its kind of document.
// out: capacity bytes; the result is cut, never overrun.
void zandev_escape_xml(const char *text, char *out, int capacity);
void zandev_escape_js_template(const char *text, char *out, int capacity);
