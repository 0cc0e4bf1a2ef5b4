// Host text (UTF-8, UTF-16, UTF-32) to and from the workstation's 8-bit character set.
//
// Nothing here fails on content: unlisted bytes pass through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct Buffer;  // workstation/kernel/buffer.h

namespace tvfs {

// The 8-bit set agrees with ASCII for 32 to 126 and keeps tab, line feed and carriage return;
// the other codes stand for superscript digits, symbols, kana and glyphs (tables in host_text.cpp).

// Converts host text to the 8-bit set, appending to out. A byte-order mark picks UTF-16 or
// UTF-32 (only the low-order byte of each unit is converted); otherwise the text is UTF-8 or
// plain 8-bit. Carriage returns are dropped; listed characters become their codes; anything
// else passes through byte by byte. Returns the length actually converted: in UTF-8 or plain
// text a last byte of 0x80 or above that follows an ASCII byte is a cut character, which is
// dropped (one byte shorter) and logged.
size_t decode_host_text(std::span<const uint8_t> text, std::string &out);

// Converts zero-terminated text in the 8-bit set to UTF-8, appending to out. Every code from 1
// to 255 has its character; "A" to "Z" stay ASCII.
void encode_host_text(const char *text, std::string &out);

// The same over Buffers (allocation group 105); the caller destroys the result.
// decode_host_text: the text's bytes up to its length, converted into a new Buffer (cursor at
// its end); a dropped cut character shortens the argument's length by one. NULL for NULL.
Buffer *decode_host_text(Buffer *text);
// encode_host_text: the UTF-8 form in a new Buffer (cursor at its end). NULL for NULL, and
// when the UTF-8 form would not fit a Buffer (2 GiB).
Buffer *encode_host_text(const char *text);

}  // namespace tvfs
