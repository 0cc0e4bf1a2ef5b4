// Typed arrays as the interpreter sees them: the record layout, its constructor, and the
// shared metatable's length and index methods. A stand-in for the workstation's typed-array
// module that offers only what the libraries and their tests need.
//
// Any full userdata can reach Lua code that holds a typed array's metatable (debug can
// attach it to another block), so a block counts as a typed array only when its size and
// header agree: see to_userdata_record.
#ifndef TVLUA_LTYPEDARRAY_H
#define TVLUA_LTYPEDARRAY_H

#include <cstdint>

#include "workstation/lua/lua.h"

namespace tvlua {

// The 16-byte header; the elements follow at offset 16, row-major.
struct UserdataRecord {
  uint8_t utype;   // element type code in the low 5 bits: 3 u8, 12 i16, 13 i32, 14 i64, 22 f64
  int8_t dims;     // 1 or 2
  int32_t width;   // at least 1
  int32_t height;  // at least 1; 1 when dims is 1
  uint8_t pad[4];
};
static_assert(sizeof(UserdataRecord) == 16);

constexpr int64_t kUserdataMaxBytes = 16 * 1024 * 1024;

// Pushes a new typed array (elements zeroed, or read from 'data': hexadecimal digits for the
// integer types, a comma-separated list for f64) carrying the table in the global USERDATA
// as its metatable, and returns its record. Returns NULL and pushes nothing when dims is not
// 1 or 2, a size is not positive, or the elements would pass 16 MiB.
UserdataRecord *create_userdata(lua_State *L, const char *type_name, int dims, int width, int height,
                                const char *data);

// The record of the value at 'idx' when it is a full userdata whose block holds a valid
// header and all of its elements; NULL otherwise.
UserdataRecord *to_userdata_record(lua_State *L, int idx);

// Element size in bytes of a valid type code.
inline int userdata_element_bytes(uint8_t utype) { return (1 << (utype & 7)) / 8; }

// Builds the metatable shared by the typed arrays of a state and stores it in USERDATA.
void add_userdata_metatable_functions(lua_State *L);

// __len: the element count of a typed array; no result for anything else.
int lua54_ud_len(lua_State *L);

// __index: element k for an integer key 0 <= k < width * height; no result otherwise.
int lua54_ud_index(lua_State *L);

}  // namespace tvlua

#endif
