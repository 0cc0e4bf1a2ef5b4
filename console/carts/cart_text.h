// The .kq text cart: two header lines, then sections of hex text (sprite sheet, label, flags,
// map, sfx, music, change mask), the code as UTF-8 and free-form meta sections.
#pragma once

#include <cstdint>

struct KelmFile;
struct zandev_cart;
struct CartNotes;

constexpr int KQ_TEXT_LINE_MAX = 196607;  // a longer line is not read, and counted
constexpr int KQ_META_MAX = 0x3FFFF;      // bytes of one meta section
// A cart's meta sections together hold at most this many bytes, each section counted with
// what its buffer costs beyond its lines, so that a file of nothing but meta headers or line
// breaks cannot make the reader hold many times its own size. Sections past it are not kept:
// their lines count as ignored, and the code and data still load.
constexpr int KQ_META_SECTION_COST = 256;
constexpr int KQ_META_TOTAL_MAX = 0x400000;

// What the text reader met (`cart_load_error`).
enum CartLoadError : int {
  CART_LOAD_OK = 0,              // fine, or not a text cart
  CART_LOAD_FUTURE_VERSION = 1,  // a newer format version
  CART_LOAD_CODE_TOO_LONG = 2,   // code over 65,535 characters
  CART_LOAD_META_TOO_LARGE = 3,  // (no longer given: meta sections past their bounds are dropped)
};
extern int cart_load_error;  // CartLoadError
// The web address written after "zandev cartridge // " on the first line.
extern const char *const KQ_HOME_URL;

// A new cart, or null (see cart_load_error). A refused cart says why in the notes (see
// notes.h); null notes drop that.
zandev_cart *kelm_load_zandev_cart_from_file(KelmFile *f, CartNotes *notes = nullptr);
// Whether a file starting with these bytes is a text cart by its header line (the test the
// reader makes before reading anything else).
bool kelm_is_zandev_text_cart(const uint8_t *bytes, int len);
zandev_cart *kelm_load_zandev_cart(const char *path, CartNotes *notes = nullptr);

// Names in the notes how a text cart's file (its bytes as read) differs from what a save of
// the cart read from it would write: its header lines, line ends, the first line written
// otherwise; nothing when the save gives the file's bytes. Each note starts with `name` (the
// file's). Null notes do nothing.
void kelm_note_text_cart_differences(const uint8_t *bytes, int len, zandev_cart *cart, const char *name,
                                     CartNotes *notes);

// Writes the cart as text; 0, or 1 when the stream could not take every byte.
int kelm_save_zandev_cart_to_file(zandev_cart *cart, KelmFile *f);
// 0 saved; 1 when the file cannot be written. The text goes to a temporary file that is
// renamed into place, so a failed save leaves an earlier file as it was.
int kelm_save_zandev_cart(zandev_cart *cart, const char *path);
