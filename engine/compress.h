// Code compression for cart code blocks, shared by the console's carts and the workstation's
// ROM carts.
//
// Two stored forms besides plain text: the current "vqa" bit stream (0x00 'v' 'q' 'a'), which is
// both written and read, and the legacy form (':' 'c' ':' 0x00), read only. The writer is fully
// determined by its rules, so the same text always gives the same bytes.
//
// Module state (bit cursors, the writer's candidate lists) makes these functions
// non-reentrant: main thread only.
#pragma once

#include <cstdint>

constexpr int KQ_CODE_MAX = 65535;  // longest code text

// The stored form a code block's first four bytes announce.
enum CompressedForm : int {
  CODE_FORM_PLAIN = 0,   // no signature: plain text
  CODE_FORM_LEGACY = 1,  // ':' 'c' ':' 0x00
  CODE_FORM_VQA = 2,     // 0x00 'v' 'q' 'a'
};
// A CompressedForm. Looks at the first four bytes.
int is_compressed_format_header(const uint8_t *bytes);

// Compresses `length` bytes of code text (at most 65,535) into `dest` and returns the number
// of bytes written. When the stream would be longer than the text, `dest` gets the text as it
// stands and the result is `length`. `dest` must hold at least 2 x length + 64 bytes: the
// stream is built there before the choice is made.
int vqa_compress(const uint8_t *text, uint8_t *dest, int length);
int compress_mini(const uint8_t *text, uint8_t *dest, int length);

// Decodes any stored form into `dest` as NUL-terminated text. `src_len` bounds what is read
// of the source; `capacity` is the size of `dest`, so the text holds at most capacity - 1
// bytes. Legacy form: the decoded length, or 1 when the declared length does not fit (dest is
// then all zeros). Current form and plain text: 0.
int decompress_mini(const uint8_t *src, int src_len, uint8_t *dest, int capacity);

// Decodes a current-format stream (the signature is not tested). Returns 0.
int vqa_decompress(const uint8_t *src, int src_len, uint8_t *dest, int capacity);

// The writer's match search (exposed for tests): candidate lists for a text, then the best
// earlier match at `pos`. Returns the match length; *offset and *score are left unchanged
// when there is no candidate at all.
void vqa_build_hash_lookup(const uint8_t *text, int length);
int vqa_find_repeatable_block(const uint8_t *text, int pos, int length, int *offset, int *score);
