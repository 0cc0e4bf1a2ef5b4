// Typed-array stand-in (see ltypedarray.h).
#include "workstation/lua/ltypedarray.h"

#include <cstdlib>
#include <cstring>

#include "workstation/lua/lauxlib.h"

namespace tvlua {

namespace {

// Builds and reads numeric arrays held in full userdata blocks: a 16-byte header, then the
// elements. create_userdata attaches whatever table the global USERDATA holds at that moment, so
// add_userdata_metatable_functions has to run first for an array to get its length and index
// methods. Both methods pass their argument through to_userdata_record, which checks type, size
// and header before an element is touched. The low three bits of a type code give the element
// size: 13 & 7 is 5, and 1 << 5 bits is 4 bytes.
bool valid_utype(uint8_t code) {
  switch (code & 31) {
    case 3:
    case 12:
    case 13:
    case 14:
    case 22:
      return true;
    default:
      return false;
  }
}

// Type-name rule: the first character picks f64, i64 or u8; a second '3' or '1' makes it
// i32 or i16.
uint8_t str_to_utype(const char *name) {
  // A missing or empty name means u8; returning here also keeps name[1] below within the string.
  if (name == nullptr || name[0] == '\0') return 3;
  uint8_t code = name[0] == 'f' ? 22 : name[0] == 'i' ? 14 : 3;
  if (name[1] == '3')
    code = 13;
  else if (name[1] == '1')
    code = 12;
  return code;
}

// A character that is no hex digit counts as 0 and still takes up a digit's place.
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Elements the text does not reach keep the zeros create_userdata put there.
void fill_from_text(UserdataRecord *r, const char *data) {
  unsigned char *elems = reinterpret_cast<unsigned char *>(r) + sizeof(UserdataRecord);
  int64_t n = static_cast<int64_t>(r->width) * r->height;
  if ((r->utype & 31) == 22) {  // comma-separated decimal numbers
    const char *p = data;
    for (int64_t i = 0; i < n && *p != '\0'; i++) {
      char *end;
      double v = strtod(p, &end);
      memcpy(elems + i * 8, &v, 8);
      // Searching from where strtod stopped keeps empty fields in place: "1,,3" gives 1, 0, 3.
      p = strchr(end, ',');
      if (p == nullptr) break;
      p++;
    }
    return;
  }
  if (strncmp(data, "hex:", 4) == 0) data += 4;
  int bytes = userdata_element_bytes(r->utype);
  size_t len = strlen(data), pos = 0;
  // Stops at the last whole element: for i16, "00ff1" stores 255 and ignores the final digit.
  for (int64_t i = 0; i < n && pos + 2 * static_cast<size_t>(bytes) <= len; i++) {
    uint64_t v = 0;
    for (int d = 0; d < 2 * bytes; d++) v = (v << 4) | static_cast<uint64_t>(hexval(data[pos++]));
    memcpy(elems + i * bytes, &v, static_cast<size_t>(bytes));  // little-endian host
  }
}

}  // namespace

UserdataRecord *create_userdata(lua_State *L, const char *type_name, int dims, int width, int height,
                                const char *data) {
  if (dims != 1 && dims != 2) return nullptr;
  // Overrides the caller's height, since to_userdata_record refuses one dimension with any other
  // height.
  if (dims == 1) height = 1;
  if (width < 1 || height < 1) return nullptr;
  uint8_t code = str_to_utype(type_name);
  int64_t count = static_cast<int64_t>(width) * height;  // fits: both are 32-bit
  // Tested before the multiplication, which could otherwise overflow 64 bits.
  if (count > kUserdataMaxBytes) return nullptr;
  int64_t bytes = count * userdata_element_bytes(code);
  // Rounds up to a multiple of 8: 10 becomes 16.
  bytes = (bytes + 7) & ~static_cast<int64_t>(7);
  if (bytes > kUserdataMaxBytes) return nullptr;
  if (!lua_checkstack(L, 2)) return nullptr;
  void *block = lua_newuserdatauv(L, sizeof(UserdataRecord) + static_cast<size_t>(bytes), 0);
  memset(block, 0, sizeof(UserdataRecord) + static_cast<size_t>(bytes));
  UserdataRecord *r = static_cast<UserdataRecord *>(block);
  r->utype = code;
  r->dims = static_cast<int8_t>(dims);
  r->width = width;
  r->height = height;
  // lua_getglobal pushes a value of whatever type, so both branches remove it and leave the array
  // on top.
  if (lua_getglobal(L, "USERDATA") == LUA_TTABLE)
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
  if (data != nullptr) fill_from_text(r, data);
  return r;
}

UserdataRecord *to_userdata_record(lua_State *L, int idx) {
  if (lua_type(L, idx) != LUA_TUSERDATA) return nullptr;  // full userdata only
  size_t size = static_cast<size_t>(lua_rawlen(L, idx));
  // The header must fit in the block before its fields are read.
  if (size < sizeof(UserdataRecord)) return nullptr;
  UserdataRecord *r = static_cast<UserdataRecord *>(lua_touserdata(L, idx));
  if (!valid_utype(r->utype) || (r->dims != 1 && r->dims != 2)) return nullptr;
  if (r->width < 1 || r->height < 1 || (r->dims == 1 && r->height != 1)) return nullptr;
  int64_t count = static_cast<int64_t>(r->width) * r->height;  // fits: both are 32-bit
  int64_t room = static_cast<int64_t>(size - sizeof(UserdataRecord));
  // Spare room is accepted because creation rounds up. A 32-byte block has room for 16 bytes, so a
  // header claiming three f64 elements (24 bytes) is refused.
  if (count > room || count * userdata_element_bytes(r->utype) > room) return nullptr;
  return r;
}

int lua54_ud_len(lua_State *L) {
  UserdataRecord *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  lua_pushinteger(L, static_cast<lua_Integer>(r->width) * r->height);
  return 1;
}

// Keys count from 0 along the rows: in an array 4 wide, row 1, column 2 is key 6.
int lua54_ud_index(lua_State *L) {
  UserdataRecord *r = to_userdata_record(L, 1);
  if (r == nullptr || !lua_isinteger(L, 2)) return 0;
  lua_Integer k = lua_tointeger(L, 2);
  if (k < 0 || k >= static_cast<lua_Integer>(r->width) * r->height) return 0;
  const unsigned char *e = reinterpret_cast<const unsigned char *>(r) + sizeof(UserdataRecord);
  switch (r->utype & 31) {
    case 3:
      lua_pushinteger(L, e[k]);
      break;
    case 12: {
      int16_t v;
      memcpy(&v, e + 2 * k, 2);
      lua_pushinteger(L, v);
      break;
    }
    case 13: {
      int32_t v;
      memcpy(&v, e + 4 * k, 4);
      lua_pushinteger(L, v);
      break;
    }
    case 14: {
      int64_t v;
      memcpy(&v, e + 8 * k, 8);
      lua_pushinteger(L, v);
      break;
    }
    // Code 22 is the one left, as to_userdata_record let no unknown code through.
    default: {
      double v;
      memcpy(&v, e + 8 * k, 8);
      lua_pushnumber(L, v);
      break;
    }
  }
  return 1;
}

void add_userdata_metatable_functions(lua_State *L) {
  static const luaL_Reg methods[] = {
      {"__len", lua54_ud_len}, {"__index", lua54_ud_index}, {nullptr, nullptr}};
  lua_createtable(L, 0, 2);
  luaL_setfuncs(L, methods, 0);
  lua_setglobal(L, "USERDATA");
}

}  // namespace tvlua
