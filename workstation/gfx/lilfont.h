// The workstation's small built-in font, for text the machine draws itself (the boot screen,
// the title and version lines of picture-cart labels). 4,096 bytes: the first 2 KB are a font
// in the printer's layout (metrics in the control-code slots, then 8 row bytes a glyph, bit 0
// the left column) with the printable characters 32..126 in a 4x8 cell, advance 5, line
// height 8; the second 2 KB are left blank. Whoever prints with it copies it to RAM 0x4000 of
// the printing process and sets the font byte 0x5F56 to 0x40.
#pragma once

#include <array>
#include <cstdint>

constexpr int kLilFontSize = 4096;
extern const std::array<uint8_t, kLilFontSize> lil_font_dat;

// Sets up the current process, a private record that is never scheduled, to print the
// machine's own text: identity display remap and colour table 0 (a colour drawn is written as
// it is), every drawing mask open, the line state cleared, the font pages 0x40 and 0x56, and
// `font` (4,096 bytes, normally lil_font_dat; null leaves the font memory as it is) at 0x4000.
void lil_font_prepare_process(const uint8_t *font);
