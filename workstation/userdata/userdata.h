// Typed arrays: the userdata record's constructor with its type names and data strings, and
// the metatable shared by every array of a process (element access, sizes, attributes,
// text form, checksum, clearing, copies to and from process RAM).
//
// The record layout and its structural check are the kernel's (workstation/kernel/
// typedarray.h); nothing here raises a Lua error for a bad argument: a refusal returns no
// value, and integer arguments are read with tvq_intp as signed 32-bit values.
#pragma once

#include <cmath>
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

// Element-wise operators: op(a, b, dest, b offset, a offset, span length, b stride, a stride,
// span count). a is the first array argument (a number first is the left operand); b an array
// of a's type or a number; dest an array of a's shape and type, any other true value for a
// itself, or absent for a new copy of a. The result is dest, or nothing when refused.
int lua54_ud_add(tvlua::lua_State *L);
int lua54_ud_sub(tvlua::lua_State *L);
int lua54_ud_mul(tvlua::lua_State *L);
int lua54_ud_pow(tvlua::lua_State *L);
int lua54_ud_min(tvlua::lua_State *L);
int lua54_ud_max(tvlua::lua_State *L);
int lua54_ud_copy(tvlua::lua_State *L);  // a missing b is a itself
// Integer arrays only; a missing b is 0. Shifts use the count modulo 32 (64 for i64).
int lua54_ud_band(tvlua::lua_State *L);
int lua54_ud_bor(tvlua::lua_State *L);
int lua54_ud_bxor(tvlua::lua_State *L);
int lua54_ud_shl(tvlua::lua_State *L);
int lua54_ud_shr(tvlua::lua_State *L);  // arithmetic for the signed types
// One-value rules on the second operand (a missing b is a itself).
int lua54_ud_abs(tvlua::lua_State *L);
int lua54_ud_sgn(tvlua::lua_State *L);   // zero counts as positive
int lua54_ud_sgn0(tvlua::lua_State *L);  // zero gives zero
// A missing b is 0; a zero divisor gives the type's largest magnitude with the dividend's
// sign (div, idiv) or 0 (mod). idiv truncates integers and floors f64; mod floors.
int lua54_ud_div(tvlua::lua_State *L);
int lua54_ud_idiv(tvlua::lua_State *L);
int lua54_ud_mod(tvlua::lua_State *L);
// take(index, dest, index offset, dest offset, span, index stride, dest stride, count): gathers
// elements (or spans laid out as rows) named by an i32 index array.
int lua54_ud_take(tvlua::lua_State *L);
// mutate(type, width, height): a new type and shape over the same bytes; nothing, or a text
// saying why not.
int lua54_ud_mutate(tvlua::lua_State *L);
int lua54_ud_sort(tvlua::lua_State *L);    // sort(column, descending): rows in place; comparisons
int lua54_ud_row(tvlua::lua_State *L);     // row(y): a W x 1 copy
int lua54_ud_column(tvlua::lua_State *L);  // column(x): a 1 x H copy
// transpose(dest or true): into dest, in place (the leading square), or a new H x W array.
int lua54_ud_transpose(tvlua::lua_State *L);
// sort's key comparisons of two rows, through the column and order of the running sort.
int compare_u8(const void *a, const void *b);
int compare_i16(const void *a, const void *b);
int compare_i32(const void *a, const void *b);
int compare_i64(const void *a, const void *b);
int compare_f64(const void *a, const void *b);
// convert(type, palette): a copy in another element type (floats floored into integers,
// integers wrapped into narrower ones); with palette true and type "u8", the u8 indices and
// the palette of up to 256 distinct values.
int lua54_ud_convert(tvlua::lua_State *L);
// Vectors and matrices on f64 arrays (vectors use the first row's elements).
int lua54_ud_dot(tvlua::lua_State *L);        // a:dot(b)
int lua54_ud_magnitude(tvlua::lua_State *L);  // a:magnitude()
int lua54_ud_distance(tvlua::lua_State *L);   // a:distance(b), differences in single precision
int lua54_ud_cross(tvlua::lua_State *L);      // a:cross(b, dest or true)
// a:matmul(b, dest or true, rows per pass): a x b; returns the destination argument itself.
int lua54_ud_matmul(tvlua::lua_State *L);
// a:matmul2d(t, dest or true, mode 1 or 3), a:matmul3d(t, dest or true, mode 1 or 4): points
// one row each (mode 1) or stacks of transforms; t is a 3- or 4-row transform.
int lua54_ud_matmul2d(tvlua::lua_State *L);
int lua54_ud_matmul3d(tvlua::lua_State *L);
// a:lerp(offset, length, step, spans, span step): each run's inner elements interpolated
// between its first and last; a itself.
int lua54_ud_lerp(tvlua::lua_State *L);
// The element rules of mod for a divisor y that is not zero: the remainder of the truncated
// division, moved to the sign of the divisor (floored modulo). Inline: every mod loop uses them.
inline int64_t VOP_MOD(int64_t x, int64_t y) {
  if (y == -1) return 0;  // also for the most negative x, whose quotient does not fit
  int64_t r = x % y;
  return (r > 0 && y < 0) || (r < 0 && y > 0) ? r + y : r;
}
inline double VOP_MODF(double x, double y) {
  double r = std::fmod(x, y);  // the sign of x, exact
  return (r > 0 && y < 0) || (r < 0 && y > 0) ? r + y : r;
}
