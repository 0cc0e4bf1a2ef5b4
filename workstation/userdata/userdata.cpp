// Typed arrays: constructor, data strings and the shared metatable (see userdata.h).
#include "workstation/userdata/userdata.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "workstation/gfx/draw.h"
#include "workstation/kernel/api.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/crc.h"
#include "workstation/kernel/mem.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/userdata/elements.h"

using namespace tvlua;

namespace {

constexpr const char *utype_string[23] = {"?",   "?",   "?",   "u8", "?", "?", "?", "?", "?", "?", "?",  "?",
                                          "i16", "i32", "i64", "?",  "?", "?", "?", "?", "?", "?", "f64"};

// The 64 symbols of "[gfx]" data: 0-9, a-z, A-Z, '_', '-' as 0..63; anything else 0.
constexpr std::array<uint8_t, 256> b64_val = [] {
  std::array<uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; c++) t[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'z'; c++) t[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'Z'; c++) t[c] = static_cast<uint8_t>(c - 'A' + 36);
  t['_'] = 62;
  t['-'] = 63;
  return t;
}();

int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// A new array's block may be memory new to the process, whose pages are mapped one at a time
// on first touch; each such fault costs far more (under virtualisation above all) than mapping
// the whole run in one call, while the call costs more than it saves on pages already mapped.
// So the pages are mapped ahead of the first write only where the block is new memory: blocks
// of their own mapping (the C heap maps large blocks apart from the heap proper, and gives that
// memory back when they are freed), or the part of a heap block beyond the end of every block
// handled here before (a heap that grew for it). A wrong guess costs time, never bytes: the
// call leaves the contents as they are, and a system without it touches them on first write.
void map_new_pages(void *block, size_t size) {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t page = [] {
    long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<uintptr_t>(n) : uintptr_t{4096};
  }();
  static uintptr_t heap_frontier = 0;
  uintptr_t lo = reinterpret_cast<uintptr_t>(block), hi = lo + size;
  if (lo < reinterpret_cast<uintptr_t>(sbrk(0))) {  // within the heap proper
    if (hi <= heap_frontier) return;
    lo = std::max(lo, heap_frontier);
    heap_frontier = hi;
  }
  lo = (lo + page - 1) & ~(page - 1);
  hi &= ~(page - 1);
  if (hi >= lo + 4 * page) madvise(reinterpret_cast<void *>(lo), hi - lo, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)size;
#endif
}

int64_t rounded_area(const userdata *r) { return (userdata_byte_size(r) + 7) & ~int64_t{7}; }

// The text from character 9 on (the part after "[gfx]WWHH"), or its end when shorter.
const char *after_size(const char *data) {
  for (int i = 0; i < 9 && *data != 0; i++) data++;
  return data;
}

// Element i as a Lua value.
void push_element(lua_State *L, userdata *r, int64_t i) {
  const uint8_t *e = userdata_elements(r);
  switch (r->utype & 31) {
    case UTYPE_U8:
      lua_pushinteger(L, e[i]);
      return;
    case UTYPE_I16:
      lua_pushinteger(L, ud::load<int16_t>(e, i));
      return;
    case UTYPE_I32:
      lua_pushinteger(L, ud::load<int32_t>(e, i));
      return;
    case UTYPE_I64:
      lua_pushinteger(L, ud::load<int64_t>(e, i));
      return;
    default:
      lua_pushnumber(L, ud::load<double>(e, i));
      return;
  }
}

// Stores the low bits of an integer into integer element i (little-endian host).
void store_int(userdata *r, int64_t i, int64_t v) {
  int n = userdata_element_bytes(r->utype);
  memcpy(userdata_elements(r) + n * i, &v, static_cast<size_t>(n));
}

void fill_f64_list(userdata *r, const char *p) {
  int64_t n = userdata_count(r);
  uint8_t *e = userdata_elements(r);
  for (int64_t i = 0; i < n; i++) {
    if (*p == 0 || *p == '"' || *p == ')') return;  // the list has ended: the rest stays 0.0
    ud::store<double>(e, i, strtod(p, nullptr));    // 0.0 when no number starts here
    // from where the number began: over one comma, else on to the next comma or the end
    if (*p == ',') {
      p++;
      continue;
    }
    while (*p != 0 && *p != ',' && *p != '"' && *p != ')') p++;
    if (*p == ',') p++;
  }
}

void fill_from_data(userdata *r, const char *data) {
  int64_t n = userdata_count(r);
  uint8_t *e = userdata_elements(r);
  if (strncmp(data, "[gfx]", 5) == 0) {  // one byte per character, whatever the element type
    const char *p = after_size(data);
    for (int64_t i = 0; i < n && *p != 0; i++, p++) e[i] = b64_val[static_cast<unsigned char>(*p)];
    return;
  }
  if (strncmp(data, "[map]", 5) == 0) {  // i16 values, as many as the elements hold
    const char *p = after_size(data);
    int64_t values = userdata_byte_size(r) / 2;
    if (values > n) values = n;
    for (int64_t i = 0; i < values && *p != 0; i++) ud::store<int16_t>(e, i, read_i16_from_hex_str(&p));
    return;
  }
  const char *p = strncmp(data, "hex:", 4) == 0 ? data + 4 : data;
  if ((r->utype & 31) == UTYPE_F64) {
    fill_f64_list(r, p);
    return;
  }
  for (int64_t i = 0; i < n && *p != 0; i++) {
    switch (r->utype & 31) {
      case UTYPE_U8:
        e[i] = static_cast<uint8_t>(read_u8_from_hex_str(&p));
        break;
      case UTYPE_I16:
        store_int(r, i, read_i16_from_hex_str(&p));
        break;
      case UTYPE_I32:
        store_int(r, i, read_i32_from_hex_str(&p));
        break;
      default:
        store_int(r, i, read_i64_from_hex_str(&p));
        break;
    }
  }
}

// Attaches the table in the global USERDATA, when it is one, to the value on top.
void attach_metatable(lua_State *L) {
  if (lua_getglobal(L, "USERDATA") == LUA_TTABLE)
    lua_setmetatable(L, -2);
  else
    lua_pop(L, 1);
}

// The element number of a one-character key: x y z u v w t are 0..6; -1 for the others.
int named_element(const char *key, size_t len) {
  static constexpr char names[] = "xyzuvwt";
  if (len != 1 || key[0] == 0) return -1;
  const char *at = strchr(names, key[0]);
  return at ? static_cast<int>(at - names) : -1;
}

}  // namespace

uint8_t str_to_utype(const char *name) {
  if (name == nullptr || name[0] == 0) return UTYPE_U8;
  uint8_t code = name[0] == 'f' ? UTYPE_F64 : name[0] == 'i' ? UTYPE_I64 : UTYPE_U8;
  if (name[1] == '3')
    code = UTYPE_I32;
  else if (name[1] == '1')
    code = UTYPE_I16;
  return code;
}

const char *get_utype_string(int code) {
  return code >= 0 && code < 23 ? utype_string[code] : utype_string[0];
}

userdata *create_userdata(lua_State *L, const char *type_name, int dims, int width, int height,
                          const char *data) {
  uint8_t code;
  bool gfx = type_name && strncmp(type_name, "[gfx]", 5) == 0,
       map = type_name && strncmp(type_name, "[map]", 5) == 0;
  if ((gfx || map) && strlen(type_name) > 8) {  // the size comes from the name, the data too
    code = gfx ? UTYPE_U8 : UTYPE_I16;
    dims = 2;
    const char *p = type_name + 5;
    width = read_u8_from_hex_str(&p);
    height = read_u8_from_hex_str(&p);
    data = type_name;
  } else {
    code = str_to_utype(type_name);
    if (dims != 1 && dims != 2) return nullptr;
    if (dims == 1) height = 1;
  }
  if (width < 1 || height < 1) return nullptr;
  int64_t count = static_cast<int64_t>(width) * height;  // below 2^62: both are 32-bit
  if (count > kUserdataMaxBytes) return nullptr;
  int64_t area = (count * userdata_element_bytes(code) + 7) & ~int64_t{7};
  if (area > kUserdataMaxBytes || !lua_checkstack(L, 2)) return nullptr;
  size_t size = sizeof(userdata) + static_cast<size_t>(area);
  auto *r = static_cast<userdata *>(lua_newuserdatauv(L, size, 0));
  map_new_pages(r, size);
  memset(r, 0, size);
  r->utype = code;
  r->dims = static_cast<int8_t>(dims);
  r->width = width;
  r->height = height;
  attach_metatable(L);
  if (data != nullptr) {
    int64_t cycles = userdata_byte_size(r) / 4;  // width x height x element bits / 32
    spend_cpu(cycles > INT32_MAX ? INT32_MAX : static_cast<int>(cycles));
    fill_from_data(r, data);
  }
  return r;
}

userdata *push_duplicate_userdata(lua_State *L, const userdata *src) {
  // the source's block may end right after its elements: copy those, zero the rounding
  size_t used = sizeof(userdata) + static_cast<size_t>(userdata_byte_size(src));
  size_t size = sizeof(userdata) + static_cast<size_t>(rounded_area(src));
  auto *r = static_cast<userdata *>(lua_newuserdatauv(L, size, 0));
  map_new_pages(r, size);
  memcpy(r, src, used);
  memset(reinterpret_cast<uint8_t *>(r) + used, 0, size - used);
  attach_metatable(L);
  return r;
}

int lua54_ud_index(lua_State *L) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  int64_t k;
  switch (lua_type(L, 2)) {
    case LUA_TNUMBER: {
      int exact;
      lua_Integer v = lua_tointegerx(L, 2, &exact);  // a key with a fraction reads element 0
      k = low32(exact ? v : 0);
      break;
    }
    case LUA_TSTRING: {
      size_t len;
      const char *key = lua_tolstring(L, 2, &len);
      if (len != 1) {  // a method (or nil): the field of the array's metatable
        if (!lua_getmetatable(L, 1)) return 0;
        lua_pushvalue(L, 2);
        lua_gettable(L, -2);
        return 1;
      }
      k = named_element(key, len);
      break;
    }
    default:
      return 0;
  }
  if (k < 0 || k >= userdata_count(r)) return 0;
  push_element(L, r, k);
  return 1;
}

int lua54_ud_newindex(lua_State *L) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  int64_t k;
  switch (lua_type(L, 2)) {
    case LUA_TNUMBER:
      k = low32(tvq_intp(L, 2, 0));  // floored
      break;
    case LUA_TSTRING: {
      size_t len;
      const char *key = lua_tolstring(L, 2, &len);
      k = named_element(key, len);
      break;
    }
    default:
      return 0;
  }
  if (k < 0 || k >= userdata_count(r)) return 0;
  if ((r->utype & 31) == UTYPE_F64) {
    double v = lua_tonumberx(L, 3, nullptr);
    memcpy(userdata_elements(r) + 8 * k, &v, 8);
  } else {
    store_int(r, k, tvq_intp(L, 3, 0));
  }
  return 0;
}

int lua54_ud_len(lua_State *L) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  lua_pushinteger(L, userdata_count(r));
  return 1;
}

int lua54_ud_tostring(lua_State *L) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  char text[1024];
  int w = r->width;
  if ((r->utype & 31) != UTYPE_F64 || w < 2 || w > 5) {
    snprintf(text, sizeof text, "userdata: 0x%x", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r)));
    lua_pushstring(L, text);
    return 1;
  }
  // f64 arrays 2 to 5 wide show their first row; 3 x 4 ones (transforms) all four rows
  int rows = w == 3 && r->height == 4 ? 4 : 1, len = 0;
  const uint8_t *e = userdata_elements(r);
  for (int i = 0; i < rows * w; i++) {
    const char *before = i == 0 ? "(" : i % w == 0 ? "),\n(" : ", ";
    len += snprintf(text + len, sizeof text - len, "%s%0.14g", before, ud::load<double>(e, i));
  }
  snprintf(text + len, sizeof text - len, ")");
  lua_pushstring(L, text);
  return 1;
}

int lua54_ud_width(lua_State *L) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  lua_pushinteger(L, r->width);
  return 1;
}

int lua54_ud_height(lua_State *L) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  if (r->dims >= 2)
    lua_pushinteger(L, r->height);
  else
    lua_pushnil(L);
  return 1;
}

int lua54_ud_attribs(lua_State *L) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  lua_pushinteger(L, r->width);
  lua_pushinteger(L, r->height);
  lua_pushstring(L, get_utype_string(r->utype & 31));
  lua_pushinteger(L, r->dims);
  return 4;
}

int lua54_ud_clear(lua_State *L) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  int64_t bytes = userdata_byte_size(r);
  memset(userdata_elements(r), 0, static_cast<size_t>(bytes));
  spend_cpu(static_cast<int>(bytes / 64));
  return 0;
}

int lua54_ud_crc(lua_State *L) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr) return 0;
  lua_pushinteger(L, crc32b(userdata_elements(r), static_cast<int>(userdata_byte_size(r))));
  return 1;
}

namespace {

// r:peek and r:poke: count elements from the offset on, each at addr + i x element size,
// through the RAM accessor of the element's width.
// The current process's RAM accessors by element size 1, 2, 4, 8 (log2 of the size).
using RamRead = int64_t (*)(int32_t addr);
using RamWrite = void (*)(int32_t addr, int64_t v);
constexpr RamRead ram_read[4] = {
    [](int32_t a) -> int64_t { return ::peek(a); }, [](int32_t a) -> int64_t { return ::peek2(a); },
    [](int32_t a) -> int64_t { return ::peek4(a); }, [](int32_t a) -> int64_t { return ::peek8(a); }};
constexpr RamWrite ram_write[4] = {[](int32_t a, int64_t v) { ::poke(a, static_cast<int>(v)); },
                                   [](int32_t a, int64_t v) { ::poke2(a, static_cast<int>(v)); },
                                   [](int32_t a, int64_t v) { ::poke4(a, static_cast<int32_t>(v)); },
                                   [](int32_t a, int64_t v) { ::poke8(a, v); }};

int copy_with_ram(lua_State *L, bool into_ram) {
  userdata *r = to_userdata_record(L, 1);
  if (r == nullptr || (r->utype & 31) == UTYPE_F64) return 0;
  uint32_t addr = static_cast<uint32_t>(low32(tvq_intp(L, 2, 0)));
  int64_t offset = low32(tvq_intp(L, 3, 0));
  if (offset < 0) offset = 0;
  int64_t total = userdata_count(r);
  int64_t count = low32(tvq_intp(L, 4, total));
  if (count > total - offset) count = total - offset;
  if (count < 0) count = 0;
  int size = userdata_element_bytes(r->utype), width = (r->utype & 7) - 3;
  uint8_t *e = userdata_elements(r) + offset * size;
  for (int64_t i = 0; i < count; i++, e += size, addr += static_cast<uint32_t>(size)) {
    int64_t v = 0;
    if (into_ram) {
      memcpy(&v, e, static_cast<size_t>(size));
      ram_write[width](static_cast<int32_t>(addr), v);
    } else {
      v = ram_read[width](static_cast<int32_t>(addr));
      memcpy(e, &v, static_cast<size_t>(size));  // the low bits of the value
    }
  }
  spend_cpu(static_cast<int>(count / 4));
  lua_pushvalue(L, 1);
  return 1;
}

}  // namespace

int lua54_ud_peek(lua_State *L) { return copy_with_ram(L, false); }
int lua54_ud_poke(lua_State *L) { return copy_with_ram(L, true); }

void add_userdata_metatable_functions(lua_State *L) {
  // in the table's key order; set, get and blit are the system API's own element calls
  static constexpr luaL_Reg entries[] = {
      {"sort", lua54_ud_sort},
      {"convert", lua54_ud_convert},
      {"copy", lua54_ud_copy},
      {"take", lua54_ud_take},
      {"clear", lua54_ud_clear},
      {"__add", lua54_ud_add},
      {"__sub", lua54_ud_sub},
      {"__mul", lua54_ud_mul},
      {"__div", lua54_ud_div},
      {"__idiv", lua54_ud_idiv},
      {"__mod", lua54_ud_mod},
      {"__pow", lua54_ud_pow},
      {"__band", lua54_ud_band},
      {"__bor", lua54_ud_bor},
      {"__bxor", lua54_ud_bxor},
      {"__shl", lua54_ud_shl},
      {"__shr", lua54_ud_shr},
      {"add", lua54_ud_add},
      {"sub", lua54_ud_sub},
      {"mul", lua54_ud_mul},
      {"div", lua54_ud_div},
      {"idiv", lua54_ud_idiv},
      {"mod", lua54_ud_mod},
      {"pow", lua54_ud_pow},
      {"band", lua54_ud_band},
      {"bor", lua54_ud_bor},
      {"bxor", lua54_ud_bxor},
      {"shl", lua54_ud_shl},
      {"shr", lua54_ud_shr},
      {"max", lua54_ud_max},
      {"min", lua54_ud_min},
      {"abs", lua54_ud_abs},
      {"sgn", lua54_ud_sgn},
      {"sgn0", lua54_ud_sgn0},
      {"__len", lua54_ud_len},
      {"__tostring", lua54_ud_tostring},
      {"__index", lua54_ud_index},
      {"__newindex", lua54_ud_newindex},
      {"set", lua54_set_0},
      {"get", lua54_get_0},
      {"blit", lua54_blit_0},
      {"peek", lua54_ud_peek},
      {"poke", lua54_ud_poke},
      {"width", lua54_ud_width},
      {"height", lua54_ud_height},
      {"attribs", lua54_ud_attribs},
      {"mutate", lua54_ud_mutate},
      {"lerp", lua54_ud_lerp},
      {"magnitude", lua54_ud_magnitude},
      {"distance", lua54_ud_distance},
      {"dot", lua54_ud_dot},
      {"cross", lua54_ud_cross},
      {"matmul", lua54_ud_matmul},
      {"matmul3d", lua54_ud_matmul3d},
      {"matmul2d", lua54_ud_matmul2d},
      {"transpose", lua54_ud_transpose},
      {"row", lua54_ud_row},
      {"column", lua54_ud_column},
      {"crc", lua54_ud_crc},
  };
  lua_createtable(L, 0, 59);
  for (const luaL_Reg &e : entries) {
    lua_pushcclosure(L, e.func, 0);
    lua_setfield(L, -2, e.name);
  }
  lua_setglobal(L, "USERDATA");
}

void userdata_install() {
  static constexpr TypedArrayServices services = {create_userdata, add_userdata_metatable_functions};
  tvq_set_typed_array_services(&services);
}
