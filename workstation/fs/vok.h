// vok object text: the workstation's one serialisation of Lua values. Messages between
// processes, stored values and the script calls that turn values into text and back all use it.
//
// The text, as written (never any whitespace):
//   nil, true, false; numbers in the language's own form less a trailing ".0" (so 3.0 is "3",
//   -0.0 is "-0", infinities and NaN are "inf", "-inf", "nan", "-nan", which no reader accepts);
//   strings in double quotes with '"' '\' and line feed escaped as \" \\ \n, and every other
//   byte below 0x20, every byte from 0x7F up and "]" as '\' and three decimal digits (so no
//   written string holds "]]", which ends a metadata header);
//   tables as "{" keyed entries, then the sequence t[1..#t] (holes as nil), "}", separated by
//   ","; keys are string keys in byte order (identifiers bare, others as ["..."]) then number
//   keys in numeric order ([1.5], [-1]); keys of other types are left out with their values;
//   typed arrays as userdata("u8",3,"0102ff") or userdata("f64",2,1,"0.5,3").
// Binary pieces that may stand where a value stands: "str" and a zero byte, a 32-bit length and
// the bytes; a vqu block (vqu.h); and, around the whole value only, the LZ4 wrapper ("lz4" and a
// zero byte, compressed size C and raw size R as 32-bit numbers, then C bytes of an LZ4 block)
// and the base64 wrapper unvok("b64:...").
//
// A file's text may begin with a metadata header "--[[vok" ... "]]" (and one line feed), whose
// body reads as a table of its entries; with vok_format="raw" the rest of the file is a raw
// string.
//
// Safety: values written and read belong to different processes, so neither side trusts the
// other. The writer cuts cycles and nesting deeper than kVokMaxWriteDepth (writing nil there)
// and refuses to make more than kVokMaxText bytes of text. The reader bounds every piece by the
// input's end, nests at most kVokMaxReadDepth deep, allocates only what the input can fill
// (input_can_fill in vqu.h, and for LZ4 at most 256 bytes per compressed byte and kVokMaxLz4
// bytes per read), and runs protected: a failed allocation fails the read instead of raising.
// Main thread only (the key sort and the vqu tables are module-level state).
#pragma once

#include <cstddef>
#include <cstdint>

#include "workstation/lua/lua.h"

struct Buffer;  // workstation/kernel/buffer.h

namespace tvfs {

// Writer flags; other bits have no effect. The flags reach every nested value.
enum : int {
  VOK_BINARY_USERDATA = 0x01,  // u8 and i16 typed arrays as vqu blocks
  VOK_LZ4 = 0x02,              // the whole text wrapped as an LZ4 block
  VOK_BASE64 = 0x04,           // the whole output (after the LZ4 wrapping) as unvok("b64:...")
  VOK_RAW_U8 = 0x10,           // with VOK_BINARY_USERDATA: u8 blocks raw, not as indexed runs
  VOK_BINARY_STRINGS = 0x20,   // strings as "str", a zero byte, a length and the bytes
  // The machine's own (never taken from a script): refuse a value that would take more than
  // kMessageLimit bytes once read back, counting binary arrays at their full size.
  VOK_SIZE_LIMIT = 0x40,
  // The machine's own, for values kept in files: refuse a value that the text cannot hold whole
  // (a table met again inside itself, tables nested past kVokMaxWriteDepth), which would
  // otherwise be written with nil in their place.
  VOK_WHOLE = 0x80,
};
// What stringify_object answers for a value VOK_WHOLE refuses.
enum : int { VOK_CUT_CYCLE = -3, VOK_CUT_DEPTH = -4 };

constexpr int kVokMaxWriteDepth = 200;  // tables nested deeper are written as nil
constexpr int kVokMaxReadDepth = 256;   // tables, wrappers and bracketed keys
constexpr int64_t kVokMaxText = 256 << 20;
constexpr int64_t kVokMaxLz4 = 64 << 20;
constexpr int64_t kVokMaxString = 16777215;        // decoded bytes of one quoted string
constexpr int64_t kVokMaxBinaryString = 33554431;  // bytes of one binary string

// Appends the object text of the value at stack position `index` to `out` (at its end),
// wrapped as the flags ask, and charges the work with spend_cpu. Returns 0; returns -1 and
// leaves `out` as it was when the text would pass kVokMaxText or the state runs out of memory,
// -2 when VOK_SIZE_LIMIT refused it, and VOK_CUT_CYCLE or VOK_CUT_DEPTH when VOK_WHOLE did.
// The stack is left as it was found. A table met again inside itself is written as nil.
int stringify_object(tvlua::lua_State *L, int index, Buffer *out, int flags);

// 1 when the string is an identifier (non-empty; a letter or "_", then letters, digits, "_"),
// so a key of that name is written bare; else 0.
int is_alphanum_key(const char *s, size_t len);

// Reads len bytes of object text and pushes its value, then the metadata table when the text
// begins with a header. Returns the number of values pushed: 2, 1, or 0 when the text cannot be
// read (the stack then stays as it was; vok_read_error says why). Bytes after the value are
// ignored. A header whose body cannot be read prints "bad metadata format; ignoring ..." and
// gives the value alone.
int destringify_object(tvlua::lua_State *L, const char *text, size_t len);
// The same reading applied to the bytes that base64 text decodes to.
int destringify_object_ex(tvlua::lua_State *L, const char *text, size_t len);
// Pushes the table read from the header body of a text that begins "--[[vok" (an empty table
// for any other text) and returns 1. A body that fails part way gives the entries read before
// the fault. Returns 0 with nothing pushed when the state runs out of memory.
int destringify_object_metadata(tvlua::lua_State *L, const char *text, size_t len);
// Length of the metadata header (its line feed included): 0 when the text does not begin
// "--[[vok"; up to the first zero byte (or len) when no "]]" follows.
size_t find_metadata_length(const char *text, size_t len);

// Why the last read returned 0 ("" after a read that succeeded), for the Lua-facing calls that
// return nil and a message.
const char *vok_read_error();

}  // namespace tvfs
