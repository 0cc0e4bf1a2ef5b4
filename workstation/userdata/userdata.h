// Typed arrays: the userdata record's constructor with its type names and data strings, and
// the metatable shared by every array of a process (element access, sizes, attributes,
// text form, checksum, clearing, copies to and from process RAM).
//
// The record layout and its structural check are the kernel's (workstation/kernel/
// typedarray.h); nothing here raises a Lua error for a bad argument: a refusal returns no
// value, and integer arguments are read with tvq_intp as signed 32-bit values.
#pragma once

#include <cstdint>

#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lua.h"

// Installs the constructor and the metatable builder as the kernel's typed-array services.
void userdata_install();

// Type-name rule: a missing or empty name is u8; the first character gives f64 ('f'), i64
// ('i') or u8; a second character '3' or '1' makes it i32 or i16.
uint8_t str_to_utype(const char *name);
// "u8", "i16", "i32", "i64", "f64", or "?" for any other code (codes of 23 and up included).
const char *get_utype_string(int code);

// Pushes a new array and returns it; pushes nothing and returns NULL when dims is not 1 or 2
// (1-D arrays have height 1), a size is below 1, or the element area (rounded up to 8
// bytes) would pass 16 MiB. A name "[gfx]WWHH..." or "[map]WWHH..." of more than 8
// characters makes a 2-D u8 or i16 array of that hex size, filled from the name itself.
// The data string, when given, charges one cycle per 4 element bytes and fills the array:
//   "[gfx]...": from character 9, one element byte per character, 0-9 a-z A-Z _ - as 0..63;
//   "[map]...": from character 9, 4 hex digits per signed 16-bit value;
//   otherwise ("hex:" optional) 2, 4, 8 or 16 hex digits per integer element, or for f64 a
//   list of decimal numbers separated by commas that ends at the end, '"' or ')'.
// Elements the data does not reach are 0, and nothing is ever written past the elements.
userdata *create_userdata(tvlua::lua_State *L, const char *type_name, int dims, int width, int height,
                          const char *data);
// Pushes an independent copy of a record (header and elements) and returns it.
userdata *push_duplicate_userdata(tvlua::lua_State *L, const userdata *src);

// Builds the shared metatable and stores it in the global USERDATA.
void add_userdata_metatable_functions(tvlua::lua_State *L);

// Entries of the metatable.
int lua54_ud_index(tvlua::lua_State *L);     // r[k]: element k (0-based, flat), x y z u v w t, methods
int lua54_ud_newindex(tvlua::lua_State *L);  // r[k] = v; anything out of range is dropped
int lua54_ud_len(tvlua::lua_State *L);       // width * height
int lua54_ud_tostring(tvlua::lua_State *L);
int lua54_ud_width(tvlua::lua_State *L);
int lua54_ud_height(tvlua::lua_State *L);   // nil for a 1-D array
int lua54_ud_attribs(tvlua::lua_State *L);  // width, height, type name, dims
int lua54_ud_clear(tvlua::lua_State *L);
int lua54_ud_crc(tvlua::lua_State *L);
int lua54_ud_peek(tvlua::lua_State *L);  // r:peek(addr, offset, count): RAM into elements
int lua54_ud_poke(tvlua::lua_State *L);  // r:poke(addr, offset, count): elements into RAM
