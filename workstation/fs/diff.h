// Binary deltas: a destination block described as literal runs and copies from a source block,
// so the destination can be rebuilt from the source. The file history stores changed files this
// way; the system API offers both directions to processes.
//
// A delta is "dst", a 0 byte, the body length (u32 LE) and the body as one raw LZ4 block. The
// body: destination length, CRC-32 of the source, CRC-32 of the destination (u32 LE each), then
// records of a literal run (length as one byte 0-254, or 255 and a u32), the literal bytes, and,
// unless the record reaches the end of the destination, a match length (same encoding) and a
// u32 source offset.
//
// Deltas come from files and processes, so application trusts nothing: every read is bounded
// by the delta and the body, a malformed delta gives NULL, and the rebuilt block must match the
// destination length and CRC-32 the delta declares (corrupt history never comes back as good
// data). Main thread only: creation fills one static position index.
#pragma once

#include <cstdint>

struct Buffer;

namespace tvfs {

constexpr int kDeltaGroup = 105;  // Buffer group of deltas and rebuilt blocks
constexpr int kDiffLookupSize = 32768;
constexpr int kDiffMinMatch = 8;

// A new Buffer holding the delta from src to dst; never NULL.
Buffer *generate_diff(const uint8_t *src, int src_len, const uint8_t *dst, int dst_len);
// A new Buffer holding the rebuilt destination, or NULL when the source is not the one the
// delta was made against (logged), or the delta is malformed or does not rebuild what it
// declares. A body without the 8-byte header applies the same way.
Buffer *apply_diff(const uint8_t *src, int src_len, const uint8_t *delta, int delta_len);

// Equal bytes at a and b, counted up to the shorter of the two remaining lengths.
int find_match_len(const uint8_t *a, const uint8_t *a_end, const uint8_t *b, const uint8_t *b_end);
// The index probe for the destination position d: 0 when fewer than 31 destination bytes
// remain or the entry is empty; otherwise stores the indexed source position in *src_pos and
// returns the match length there.
int get_hashpos_len(const uint8_t *src, const uint8_t *d, const uint8_t *src_end, const uint8_t *dst_end,
                    int *src_pos);

}  // namespace tvfs
