// vqu blocks: the compact binary form of a typed array inside object text. u8 arrays (sprites)
// travel as raw bytes or as runs of values drawn from a small table of recently used values,
// i16 arrays (maps) as runs of 16-bit values.
//
// Layout, little-endian: "vqu" and a zero byte; the type byte (bits 0-5 the element type code,
// bits 6-7 the dimension count minus 1); the flags byte (the encoding in bits 4-7, wide sizes in
// bit 3); the width and, for 2-D arrays, the height, one byte each or 32-bit each with wide
// sizes; then the payload of the encoding. A legacy header (byte 5 below 0x10: 32-bit width and
// height, the type code at byte 16, indexed runs from byte 17, always 2-D) is still read.
//
// The block carries no payload length: the reader takes bytes until the array is full, and fails
// when the input ends first. Main thread only: the indexed-runs tables are module-level.
#pragma once

#include <cstdint>

#include "workstation/lua/lua.h"

struct Buffer;    // workstation/kernel/buffer.h
struct userdata;  // workstation/kernel/typedarray.h

namespace tvfs {

enum : uint8_t {
  VQU_WIDE_SIZES = 0x08,    // width and height as 32-bit numbers (either is 256 or more)
  VQU_RAW = 0x10,           // width x height bytes as they are
  VQU_INDEXED_RUNS = 0x20,  // the index-bits byte, then codes: index or escape, and a run field
  VQU_RUNS = 0x80,          // a zero byte, then runs: count byte, value, extension bytes
};

// Untrusted input may declare only as much output as it could plausibly fill: at most
// kInputExpansion elements (or bytes) per byte of input left, plus kInputSlack. Runs fill at
// most 256 values per byte, so every block the writer makes passes; the slack keeps small
// arrays written in the looser forms (all zero, short element text) readable.
constexpr int64_t kInputExpansion = 256;
constexpr int64_t kInputSlack = 65536;
inline bool input_can_fill(int64_t count, int64_t bytes_left) {
  return count <= kInputSlack + kInputExpansion * bytes_left;
}

// Appends a block for `array` to `out` (at its cursor) and returns the bytes appended.
// `encoding` is VQU_RAW, VQU_INDEXED_RUNS or VQU_RUNS (its low four bits are ignored);
// `index_bits` (clamped to 1..7) is used by VQU_INDEXED_RUNS only. Raw and indexed runs take
// the first width x height bytes of the elements; runs take the u8 or i16 values, and for other
// element types nothing follows the sizes.
int write_binary_vqu(const userdata *array, Buffer *out, int index_bits, int encoding);

// Reads the block at p (input ending at `end`), pushes the new array and returns the position
// just after the block. Returns nullptr with nothing pushed when the header is cut short, the
// constructor refuses the sizes, the sizes ask for more than the input can fill, an index-bits
// byte is outside 1..6, or the payload runs past `end`. An encoding other than the three leaves
// the array all zero and reads nothing after the sizes. Allocating the array can raise the
// state's memory error, as any allocation does.
const uint8_t *get_binary_vqu(tvlua::lua_State *L, const uint8_t *p, const uint8_t *end);

}  // namespace tvfs
