// Copies of typed arrays into another element type, and the split of any array into u8
// palette indices and a palette of up to 256 values.
#include <array>
#include <cstring>

#include "workstation/userdata/elements.h"

using namespace tvlua;
using namespace ud;

namespace {

// Floats reach integers by floor (not truncation): out of range gives the most negative
// value before narrowing. Integers narrow by keeping their low bits and widen by extension.
template <class From, class To>
To convert_one(From v) {
  if constexpr (std::is_floating_point_v<From> && !std::is_floating_point_v<To>)
    return to_element<To>(std::floor(v));
  else
    return static_cast<To>(v);
}

template <class From, class To>
void convert_all(const uint8_t *from, uint8_t *to, int64_t n) {
  for (int64_t i = 0; i < n; i++) store<To>(to, i, convert_one<From, To>(load<From>(from, i)));
}

using Converter = void (*)(const uint8_t *, uint8_t *, int64_t);

template <class From>
constexpr std::array<Converter, 5> from_row = {convert_all<From, uint8_t>, convert_all<From, int16_t>,
                                               convert_all<From, int32_t>, convert_all<From, int64_t>,
                                               convert_all<From, double>};
constexpr std::array<std::array<Converter, 5>, 5> converters = {
    from_row<uint8_t>, from_row<int16_t>, from_row<int32_t>, from_row<int64_t>, from_row<double>};

// The charge: half a cycle per element between the narrow integers, one with i64 on one side,
// two with f64 on one side (f64 to f64 is a same-type copy, charged nothing).
int64_t conversion_charge(int from, int to, int64_t n) {
  if (from == 4 || to == 4) return 2 * n;
  if (from == 3 || to == 3) return n;
  return n / 2;
}

template <class T>
int64_t palette_key(const uint8_t *e, int64_t i) {
  const T v = load<T>(e, i);
  if constexpr (std::is_floating_point_v<T>)
    return trunc_or_min<int64_t>(v);
  else
    return static_cast<int64_t>(v);
}

using KeyReader = int64_t (*)(const uint8_t *, int64_t);
constexpr KeyReader key_readers[5] = {palette_key<uint8_t>, palette_key<int16_t>, palette_key<int32_t>,
                                      palette_key<int64_t>, palette_key<double>};

int palette_form(lua_State *L, userdata *src) {
  userdata *indices = make_array(L, UTYPE_U8, src->dims, src->width, src->height);
  if (indices == nullptr) return 0;
  int64_t keys[256];
  int count = 0;
  int64_t n = userdata_count(src);
  int t = type_index(src->utype);
  const uint8_t *e = userdata_elements(src);
  uint8_t *out = userdata_elements(indices);
  for (int64_t i = 0; i < n; i++) {
    int64_t key = key_readers[t](e, i);
    int at = 0;
    while (at < count && keys[at] != key) at++;
    if (at == count) {
      if (count < 256)
        keys[count++] = key;
      else
        at = 255;  // full: later new keys share the last entry
    }
    out[i] = static_cast<uint8_t>(at);
  }
  userdata *palette = make_array(L, src->utype, 1, count, 1);
  if (palette == nullptr) return 0;
  uint8_t *p = userdata_elements(palette);
  int size = userdata_element_bytes(src->utype);
  for (int k = 0; k < count; k++) {
    if (t == 4) {
      double d = static_cast<double>(keys[k]);
      memcpy(p + 8 * k, &d, 8);
    } else {
      memcpy(p + k * size, &keys[k], static_cast<size_t>(size));  // the low bits: the element value
    }
  }
  charge(n);
  return 2;
}

}  // namespace

int lua54_ud_convert(lua_State *L) {
  userdata *src = to_userdata_record(L, 1);
  if (src == nullptr) return 0;
  size_t len = 0;
  const char *name =
      lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER ? lua_tolstring(L, 2, &len) : nullptr;
  // the palette form wants the name "u8" exactly, with nothing after it (not even a zero byte)
  if (lua_toboolean(L, 3) && name != nullptr && len == 2 && memcmp(name, "u8", 2) == 0)
    return palette_form(L, src);
  uint8_t code = str_to_utype(name);
  userdata *out = make_array(L, code, src->dims, src->width, src->height);
  if (out == nullptr) return 0;
  int from = type_index(src->utype), to = type_index(code);
  int64_t n = userdata_count(src);
  if (from == to) {
    memcpy(userdata_elements(out), userdata_elements(src), static_cast<size_t>(userdata_byte_size(src)));
    return 1;
  }
  converters[from][to](userdata_elements(src), userdata_elements(out), n);
  charge(conversion_charge(from, to, n));
  return 1;
}
