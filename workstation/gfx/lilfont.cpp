// The small built-in font (see lilfont.h), drawn here as pictures: one string a character,
// up to eight rows of four columns separated by spaces ('#' a set pixel, missing rows blank).
// Capitals and digits stand six rows tall on row 5, lower case is four rows high, and g, j, p,
// q and y descend into rows 6 and 7.
#include "workstation/gfx/lilfont.h"

#include <array>
#include <cstdlib>

#include "workstation/gfx/drawstate.h"
#include "workstation/kernel/mem.h"
#include "workstation/gfx/print.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/typedarray.h"

namespace {

constexpr int kFirst = 32, kLast = 126;

constexpr const char *kGlyphs[kLast - kFirst + 1] = {
    "",                                         // space
    ".#.. .#.. .#.. .#.. .... .#..",            // !
    "#.#. #.#.",                                // "
    ".... #.#. #### #.#. #### #.#.",            // #
    ".#.. .### #... .##. ...# ###. .#..",       // $
    "#..# ...# ..#. .#.. #... #..#",            // %
    ".##. #... .#.. #.## #..# .##.",            // &
    ".#.. .#..",                                // '
    "..#. .#.. .#.. .#.. .#.. ..#.",            // (
    ".#.. ..#. ..#. ..#. ..#. .#..",            // )
    ".... .#.. ###. .#.. #.#.",                 // *
    ".... .... .#.. ###. .#..",                 // +
    ".... .... .... .... .#.. .#.. #...",       // ,
    ".... .... .... ###.",                      // -
    ".... .... .... .... .... .#..",            // .
    "...# ...# ..#. .#.. #... #...",            // /
    ".##. #..# #.## ##.# #..# .##.",            // 0
    ".#.. ##.. .#.. .#.. .#.. ###.",            // 1
    ".##. #..# ..#. .#.. #... ####",            // 2
    "###. ...# .##. ...# ...# ###.",            // 3
    "#..# #..# #### ...# ...# ...#",            // 4
    "#### #... ###. ...# ...# ###.",            // 5
    ".##. #... ###. #..# #..# .##.",            // 6
    "#### ...# ..#. .#.. .#.. .#..",            // 7
    ".##. #..# .##. #..# #..# .##.",            // 8
    ".##. #..# #..# .### ...# .##.",            // 9
    ".... .#.. .... .... .#..",                 // :
    ".... .#.. .... .... .#.. .#.. #...",       // ;
    ".... ..#. .#.. #... .#.. ..#.",            // <
    ".... .... ###. .... ###.",                 // =
    ".... #... .#.. ..#. .#.. #...",            // >
    ".##. #..# ..#. .#.. .... .#..",            // ?
    ".##. #..# #.## #.## #... .##.",            // @
    ".##. #..# #..# #### #..# #..#",            // A
    "###. #..# ###. #..# #..# ###.",            // B
    ".##. #..# #... #... #..# .##.",            // C
    "###. #..# #..# #..# #..# ###.",            // D
    "#### #... ###. #... #... ####",            // E
    "#### #... ###. #... #... #...",            // F
    ".##. #... #.## #..# #..# .###",            // G
    "#..# #..# #### #..# #..# #..#",            // H
    "###. .#.. .#.. .#.. .#.. ###.",            // I
    "...# ...# ...# ...# #..# .##.",            // J
    "#..# #.#. ##.. #.#. #..# #..#",            // K
    "#... #... #... #... #... ####",            // L
    "#..# #### #### #..# #..# #..#",            // M
    "#..# ##.# #.## #..# #..# #..#",            // N
    ".##. #..# #..# #..# #..# .##.",            // O
    "###. #..# #..# ###. #... #...",            // P
    ".##. #..# #..# #..# #.#. .#.#",            // Q
    "###. #..# #..# ###. #.#. #..#",            // R
    ".### #... .##. ...# ...# ###.",            // S
    "###. .#.. .#.. .#.. .#.. .#..",            // T
    "#..# #..# #..# #..# #..# .##.",            // U
    "#.#. #.#. #.#. #.#. #.#. .#..",            // V
    "#..# #..# #..# #### #### #..#",            // W
    "#..# #..# .##. .##. #..# #..#",            // X
    "#.#. #.#. #.#. .#.. .#.. .#..",            // Y
    "#### ...# ..#. .#.. #... ####",            // Z
    ".##. .#.. .#.. .#.. .#.. .##.",            // [
    "#... #... .#.. ..#. ...# ...#",            // backslash
    ".##. ..#. ..#. ..#. ..#. .##.",            // ]
    ".#.. #.#.",                                // ^
    ".... .... .... .... .... ####",            // _
    "#... .#..",                                // `
    ".... .... .### #..# #..# .###",            // a
    "#... #... ###. #..# #..# ###.",            // b
    ".... .... .### #... #... .###",            // c
    "...# ...# .### #..# #..# .###",            // d
    ".... .... .##. #### #... .###",            // e
    "..#. .#.. ###. .#.. .#.. .#..",            // f
    ".... .... .### #..# #..# .### ...# .##.",  // g
    "#... #... ###. #..# #..# #..#",            // h
    ".#.. .... ##.. .#.. .#.. ###.",            // i
    "..#. .... .##. ..#. ..#. ..#. ..#. ##..",  // j
    "#... #... #.#. ##.. #.#. #..#",            // k
    "##.. .#.. .#.. .#.. .#.. ###.",            // l
    ".... .... #.#. #### #..# #..#",            // m
    ".... .... ###. #..# #..# #..#",            // n
    ".... .... .##. #..# #..# .##.",            // o
    ".... .... ###. #..# #..# ###. #... #...",  // p
    ".... .... .### #..# #..# .### ...# ...#",  // q
    ".... .... #.## ##.. #... #...",            // r
    ".... .... .### ##.. ..## ###.",            // s
    ".#.. .#.. ###. .#.. .#.. ..##",            // t
    ".... .... #..# #..# #..# .###",            // u
    ".... .... #.#. #.#. #.#. .#..",            // v
    ".... .... #..# #..# #### .##.",            // w
    ".... .... #..# .##. .##. #..#",            // x
    ".... .... #..# #..# #..# .### ...# .##.",  // y
    ".... .... #### ..#. .#.. ####",            // z
    "..#. .#.. ##.. .#.. .#.. ..#.",            // {
    ".#.. .#.. .#.. .#.. .#.. .#.. .#..",       // |
    ".#.. ..#. ..## ..#. ..#. .#..",            // }
    ".... .... .#.# #.#.",                      // ~
};

// Metrics in the slots of the control codes: character width, wide-character width, line
// height; offsets, flags and tab width stay 0 (no per-character adjustments).
constexpr int kCharW = 5, kWideW = 10, kCharH = 8;

constexpr std::array<uint8_t, kLilFontSize> build() {
  std::array<uint8_t, kLilFontSize> f{};
  f[0] = kCharW;
  f[1] = kWideW;
  f[2] = kCharH;
  for (int c = kFirst; c <= kLast; c++) {
    int row = 0, col = 0;
    for (const char *s = kGlyphs[c - kFirst]; *s != 0; s++) {
      if (*s == ' ') {
        row++, col = 0;
        continue;
      }
      if (*s == '#') f[8 * c + row] = static_cast<uint8_t>(f[8 * c + row] | 1 << col);
      col++;
    }
  }
  return f;
}

// Every picture is at most eight rows of at most four columns: a slip shows at compile time.
constexpr bool well_formed() {
  for (const char *g : kGlyphs) {
    int row = 0, col = 0;
    for (const char *s = g; *s != 0; s++) {
      if (*s == ' ') {
        row++, col = 0;
      } else if ((*s != '#' && *s != '.') || ++col > 4) {
        return false;
      }
      if (row > 7) return false;
    }
  }
  return true;
}
static_assert(well_formed(), "a glyph picture is not 4 columns by at most 8 rows");

}  // namespace

constexpr std::array<uint8_t, kLilFontSize> lil_font_dat = build();

void lil_font_prepare_process(const uint8_t *font) {
  for (int i = 0; i < 64; i++) {
    poke(DS_REMAP + i, i);
    tvq_memset(0x8000 + 64 * i, i, 64);
  }
  poke4(DS_READ_MASK, 0x3F3F3F3F);  // read, write, sprite-target and shape-target masks
  tvq_memset(DS_LINE_STATE, 0, 9);  // line state and line end
  poke(PRINT_FONT, 0x40);
  poke(PRINT_ALT_FONT, 0x56);
  if (font != nullptr)
    for (int i = 0; i < kLilFontSize; i++) poke(0x4000 + i, font[i]);
}
