// What the kernel knows of typed arrays: the record's layout, how to recognise one, and the
// two calls it makes into the typed-array module, which that module installs at start-up
// (userdata_install in workstation/userdata/userdata.h).
//
// Any full userdata can reach Lua code that holds the arrays' metatable (debug can attach it
// to another block), so a block counts as a typed array only when its size and header
// agree: see to_userdata_record. Every consumer of arrays goes through that check.
#pragma once

#include <cstdint>

#include "workstation/lua/lua.h"

// The record: a 16-byte header, then the elements, row-major, element (x, y) at
// y * width + x. The element area is width * height * element size rounded up to a multiple
// of 8 bytes, at most 16 MiB, and never moves while the record lives.
struct userdata {
  uint8_t utype;   // element type code in the low 5 bits: 3 u8, 12 i16, 13 i32, 14 i64, 22 f64
  int8_t dims;     // 1 or 2
  int32_t width;   // at least 1
  int32_t height;  // at least 1; 1 when dims is 1
  uint8_t pad[4];
};
static_assert(sizeof(userdata) == 16);

enum : uint8_t { UTYPE_U8 = 3, UTYPE_I16 = 12, UTYPE_I32 = 13, UTYPE_I64 = 14, UTYPE_F64 = 22 };
constexpr int64_t kUserdataMaxBytes = 16 * 1024 * 1024;

// Element size in bytes of a type code (the low 3 bits are log2 of the element bits).
inline int userdata_element_bytes(uint8_t utype) { return (1 << (utype & 7)) / 8; }
inline uint8_t *userdata_elements(userdata *r) { return reinterpret_cast<uint8_t *>(r + 1); }
inline int64_t userdata_count(const userdata *r) { return static_cast<int64_t>(r->width) * r->height; }
// Bytes of elements, without the rounding.
inline int64_t userdata_byte_size(const userdata *r) {
  return userdata_count(r) * userdata_element_bytes(r->utype);
}

// The record of the value at idx when it is a full userdata whose block holds a valid
// header and all of its elements; NULL otherwise.
userdata *to_userdata_record(tvlua::lua_State *L, int idx);

// The typed-array module's services to the kernel.
struct TypedArrayServices {
  // Pushes a new array (see create_userdata in workstation/userdata/userdata.h) and returns
  // it; NULL with nothing pushed when the request is refused.
  userdata *(*create_userdata)(tvlua::lua_State *L, const char *type_name, int dims, int width, int height,
                               const char *data);
  // Builds the arrays' shared metatable in the global USERDATA.
  void (*add_userdata_metatable_functions)(tvlua::lua_State *L);
};

// Installs the services; each null entry keeps its stand-in, and nullptr restores the
// stand-ins, under which no array is ever made and USERDATA is left alone.
void tvq_set_typed_array_services(const TypedArrayServices *s);
extern const TypedArrayServices &typed_array_services;  // set only through the call above
