// vok object text: writer and reader (see vok.h).
//
// Both sides run inside a protected call of the process's state: an allocation that fails (a
// table, a string, an array, a scratch block) unwinds to stringify_object or destringify_object,
// which report failure instead of raising in the caller. The unwinding is a longjmp, so nothing
// between the protected call and the Lua API may own a resource with a destructor: scratch
// memory is a Lua userdata (collected with the state) and every C++ object here is trivial.
#include "workstation/fs/vok.h"

#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base64.h"
#include "workstation/fs/services.h"
#include "workstation/fs/stage.h"
#include "workstation/fs/vqu.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/message.h"
#include "workstation/kernel/sandbox.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lmachine.h"
#include "workstation/userdata/userdata.h"

using namespace tvlua;

namespace tvfs {

namespace {

constexpr uint8_t kLz4Magic[4] = {'l', 'z', '4', 0};
constexpr uint8_t kStrMagic[4] = {'s', 't', 'r', 0};
constexpr uint8_t kVquMagic[4] = {'v', 'q', 'u', 0};
constexpr char kHeader[] = "--[[vok";
constexpr size_t kHeaderLen = sizeof kHeader - 1;
constexpr char kRawFormat[] = "vok_format=\"raw\"";  // bytes 4 to 19 of a raw-format text
constexpr int kLz4Level = 1;

int clamp_cycles(int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int>(n); }

void put_u32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The language's own text of the number at idx: integers "%lld"; floats "%.14g" with ".0"
// added when the text would otherwise read as an integer. Returns the length.
int number_text(lua_State *L, int idx, char (&buf)[48]) {
  if (lua_isinteger(L, idx))
    return snprintf(buf, sizeof buf, LUA_INTEGER_FMT,
                    static_cast<long long>(lua_tointegerx(L, idx, nullptr)));
  int n = snprintf(buf, sizeof buf, LUAI_NUMFFORMAT, lua_tonumberx(L, idx, nullptr));
  if (buf[strspn(buf, "-0123456789")] == 0) {
    memcpy(buf + n, ".0", 3);  // its zero byte too
    n += 2;
  }
  return n;
}

// ================================================================================================
// Writer

static_assert(VOK_SIZE_LIMIT == kObjectTextSizeLimitFlag, "the kernel's messages name the same flag");

struct Writer {
  Buffer *out;
  int flags;
  int64_t limit;  // the text may not grow past this length
  bool full;      // the limit was reached: the text is cut and will be thrown away
  int depth;
  const void *path[kVokMaxWriteDepth];  // the tables being written, outermost first
  int64_t unpacked = 0;                 // with VOK_SIZE_LIMIT: the full size of binary arrays, counted too
  int cut = 0;                          // VOK_CUT_CYCLE or VOK_CUT_DEPTH: the first branch written as nil
};

void put(Writer &w, const void *s, size_t n) { bwrite(s, 1, static_cast<int>(n), w.out); }
void put(Writer &w, const char *s) { put(w, s, strlen(s)); }

// Marks the text full when `more` bytes would take it past the limit.
bool no_room(Writer &w, int64_t more) {
  if (!w.full && w.out->length + w.unpacked + more > w.limit) w.full = true;
  return w.full;
}

// Bytes the escaped form of s takes (without its quotes).
int64_t escaped_length(const unsigned char *s, size_t n) {
  int64_t total = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = s[i];
    total += c == '"' || c == '\\' || c == '\n' ? 2 : c < 0x20 || c > 0x7E || c == ']' ? 4 : 1;
  }
  return total;
}

void write_quoted(Writer &w, const char *s, size_t n) {
  // cheap test first; the exact length only when the worst case might not fit (binary arrays
  // already written count at their full size in both)
  if (no_room(w, static_cast<int64_t>(n) + 2)) return;
  if (w.out->length + w.unpacked + 4 * static_cast<int64_t>(n) + 2 > w.limit &&
      no_room(w, escaped_length(reinterpret_cast<const unsigned char *>(s), n) + 2))
    return;
  int32_t start = w.out->length;
  put(w, "\"", 1);
  bwrite_escaped_string(s, w.out, n);
  put(w, "\"", 1);
  spend_cpu((w.out->length - start) / 4);
}

void write_string(Writer &w, const char *s, size_t n) {
  if (!(w.flags & VOK_BINARY_STRINGS)) {
    write_quoted(w, s, n);
    return;
  }
  if (no_room(w, static_cast<int64_t>(n) + 8)) return;
  uint8_t head[8];
  memcpy(head, kStrMagic, 4);
  put_u32(head + 4, static_cast<uint32_t>(n));
  put(w, head, 8);
  put(w, s, n);
  spend_cpu(static_cast<int>(n / 4));
}

void write_array_text(Writer &w, const userdata *r) {
  static constexpr char kHex[] = "0123456789abcdef";
  const int type = r->utype & 31, size = userdata_element_bytes(r->utype);
  const int64_t n = userdata_count(r);
  if (no_room(w, n * (type == UTYPE_F64 ? 24 : 2 * size) + 64)) return;
  char head[96];
  int k = r->dims == 2
              ? snprintf(head, sizeof head, "userdata(\"%s\",%d,%d,\"", get_utype_string(type), r->width,
                         r->height)
              : snprintf(head, sizeof head, "userdata(\"%s\",%d,\"", get_utype_string(type), r->width);
  put(w, head, static_cast<size_t>(k));
  const uint8_t *e = userdata_elements(const_cast<userdata *>(r));
  ByteStage s(w.out);
  for (int64_t i = 0; i < n; i++) {
    if (type == UTYPE_F64) {
      double v;
      memcpy(&v, e + 8 * i, 8);
      char num[40];
      int len = snprintf(num, sizeof num, "%s%.14g", i > 0 ? "," : "", v);
      s.put(num, len);
      continue;
    }
    // two's complement, most significant digit first (the bytes are little-endian)
    uint8_t *digits = s.take(2 * size);
    for (int b = size - 1; b >= 0; b--) {
      uint8_t byte = e[i * size + b];
      *digits++ = kHex[byte >> 4];
      *digits++ = kHex[byte & 15];
    }
  }
  s.flush();
  put(w, "\")", 2);
}

void write_array(Writer &w, const userdata *r) {
  const int type = r->utype & 31;
  spend_cpu(clamp_cycles(userdata_byte_size(r) / 4));  // width x height x element bits / 32
  if ((w.flags & VOK_BINARY_USERDATA) && (type == UTYPE_U8 || type == UTYPE_I16)) {
    if (w.flags & VOK_SIZE_LIMIT) w.unpacked += userdata_byte_size(r);
    if (no_room(w, 3 * userdata_count(r) + 32)) return;  // the worst case of every encoding
    if (type == UTYPE_I16)
      write_binary_vqu(r, w.out, 0, VQU_RUNS);
    else
      write_binary_vqu(r, w.out, 4, w.flags & VOK_RAW_U8 ? VQU_RAW : VQU_INDEXED_RUNS);
    return;
  }
  write_array_text(w, r);
}

// What a keyed entry's key is, which says which of its fields hold it.
enum KeyKind : uint8_t {
  KEY_STRING = 0,   // s and len
  KEY_INTEGER = 1,  // i
  KEY_FLOAT = 2,    // d
};

// A keyed entry of a table being written: its key, and where the key and value wait in the
// scratch table (at 2 x slot + 1 and 2 x slot + 2).
struct KeyEntry {
  const char *s;  // string keys: the bytes, kept alive by the scratch table
  size_t len;
  lua_Integer i;
  lua_Number d;
  uint8_t kind;  // KeyKind
  int slot;
};

// Exact i < d for an integer and a float (never NaN: a table key cannot be one).
bool int_less_float(lua_Integer i, lua_Number d) {
  if (d >= 0x1p63) return true;
  if (d < -0x1p63) return false;
  lua_Number c = std::ceil(d);
  if (c >= 0x1p63) return true;
  return i < static_cast<lua_Integer>(c);
}
bool float_less_int(lua_Number d, lua_Integer i) {
  if (d >= 0x1p63) return false;
  if (d < -0x1p63) return true;
  return static_cast<lua_Integer>(std::floor(d)) < i;
}

// The order of keyed entries: string keys first, in byte order (shorter first on a common
// prefix); then number keys in numeric order. It compares records taken from the keys rather
// than two stack positions, so the sort needs no interpreter state and no stack slot per key.
bool compare_stack_item(const KeyEntry &a, const KeyEntry &b) {
  if ((a.kind == KEY_STRING) != (b.kind == KEY_STRING)) return a.kind == KEY_STRING;
  if (a.kind == KEY_STRING) {
    int c = memcmp(a.s, b.s, std::min(a.len, b.len));
    return c != 0 ? c < 0 : a.len < b.len;
  }
  if (a.kind == KEY_INTEGER && b.kind == KEY_INTEGER) return a.i < b.i;
  if (a.kind == KEY_FLOAT && b.kind == KEY_FLOAT) return a.d < b.d;
  return a.kind == KEY_INTEGER ? int_less_float(a.i, b.d) : float_less_int(a.d, b.i);
}

// Whether the key at idx makes a keyed entry: a string, or a number other than an integer
// from 1 to n (those the sequence holds). Keys of other types are left out.
bool is_keyed(lua_State *L, int idx, lua_Unsigned n) {
  switch (lua_type(L, idx)) {
    case LUA_TSTRING:
      return true;
    case LUA_TNUMBER:
      if (lua_isinteger(L, idx)) {
        lua_Integer k = lua_tointegerx(L, idx, nullptr);
        return k < 1 || static_cast<lua_Unsigned>(k) > n;
      }
      return true;
    default:
      return false;
  }
}

void stringify_object_recursive(lua_State *L, int index, Writer &w);

void write_key(lua_State *L, Writer &w, const KeyEntry &e) {
  if (e.kind == KEY_STRING) {
    if (is_alphanum_key(e.s, e.len)) {
      put(w, e.s, e.len);
      return;
    }
    put(w, "[", 1);
    write_quoted(w, e.s, e.len);
    put(w, "]", 1);
    return;
  }
  lua_rawgeti(L, -1, 2 * e.slot + 1);
  char buf[48];
  int n = number_text(L, -1, buf);
  lua_pop(L, 1);
  put(w, "[", 1);
  put(w, buf, static_cast<size_t>(n));
  put(w, "]", 1);
}

void write_table(lua_State *L, int t, Writer &w) {
  const void *self = lua_topointer(L, t);
  int cut = w.depth >= kVokMaxWriteDepth || !lua_checkstack(L, 8) ? VOK_CUT_DEPTH : 0;
  for (int i = 0; i < w.depth && cut == 0; i++) cut = w.path[i] == self ? VOK_CUT_CYCLE : 0;
  if (cut != 0) {  // a cycle, or too deep: the rest of this branch is nil
    if (w.cut == 0) w.cut = cut;
    // a text that must be whole goes no further
    if (w.flags & VOK_WHOLE) w.full = true;
    put(w, "nil", 3);
    return;
  }
  w.path[w.depth++] = self;
  put(w, "{", 1);
  const lua_Unsigned n = lua_rawlen(L, t);
  bool first = true;

  int count = 0;
  lua_pushnil(L);
  while (lua_next(L, t)) {
    count += is_keyed(L, -2, n);
    lua_pop(L, 1);
  }
  if (count > 0) {
    // The keys are sorted as records in a userdata; the keys and values wait in a scratch table,
    // so a table of any size needs only a few stack slots.
    auto *entries =
        static_cast<KeyEntry *>(lua_newuserdatauv(L, sizeof(KeyEntry) * static_cast<size_t>(count), 0));
    lua_createtable(L, 2 * count, 0);
    const int kv = lua_gettop(L);
    int k = 0;
    lua_pushnil(L);
    while (lua_next(L, t)) {
      if (k < count && is_keyed(L, -2, n)) {
        KeyEntry &e = entries[k];
        e = KeyEntry{nullptr, 0, 0, 0, KEY_STRING, k};
        if (lua_type(L, -2) == LUA_TSTRING) {
          e.s = lua_tolstring(L, -2, &e.len);
        } else if (lua_isinteger(L, -2)) {
          e.kind = KEY_INTEGER;
          e.i = lua_tointegerx(L, -2, nullptr);
        } else {
          e.kind = KEY_FLOAT;
          e.d = lua_tonumberx(L, -2, nullptr);
        }
        lua_pushvalue(L, -2);
        lua_rawseti(L, kv, 2 * k + 1);
        lua_pushvalue(L, -1);
        lua_rawseti(L, kv, 2 * k + 2);
        k++;
      }
      lua_pop(L, 1);
    }
    std::sort(entries, entries + k, compare_stack_item);
    for (int i = 0; i < k && !w.full; i++) {
      if (!first) put(w, ",", 1);
      first = false;
      write_key(L, w, entries[i]);
      put(w, "=", 1);
      lua_rawgeti(L, kv, 2 * entries[i].slot + 2);
      stringify_object_recursive(L, -1, w);
      lua_pop(L, 1);
    }
    lua_pop(L, 2);
  }
  for (lua_Unsigned i = 1; i <= n && !w.full; i++) {
    if (!first) put(w, ",", 1);
    first = false;
    lua_rawgeti(L, t, static_cast<lua_Integer>(i));
    stringify_object_recursive(L, -1, w);
    lua_pop(L, 1);
  }
  put(w, "}", 1);
  w.depth--;
}

void stringify_object_recursive(lua_State *L, int index, Writer &w) {
  if (no_room(w, 0)) return;
  index = lua_absindex(L, index);
  spend_cpu(2);
  switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
      put(w, lua_toboolean(L, index) ? "true" : "false");
      return;
    case LUA_TNUMBER: {
      char buf[48];
      int n = number_text(L, index, buf);
      if (n >= 2 && buf[n - 2] == '.' && buf[n - 1] == '0') n -= 2;
      put(w, buf, static_cast<size_t>(n));
      return;
    }
    case LUA_TSTRING: {
      size_t len;
      const char *s = lua_tolstring(L, index, &len);
      write_string(w, s, len);
      return;
    }
    case LUA_TTABLE:
      write_table(L, index, w);
      return;
    case LUA_TUSERDATA:
      if (const userdata *r = to_userdata_record(L, index)) {
        write_array(w, r);
        return;
      }
      break;
    default:
      break;
  }
  put(w, "nil", 3);  // nil, and values that have no form
}

// Protected body of stringify_object: the value at 1, the Writer at 2.
int write_protected(lua_State *L) {
  stringify_object_recursive(L, 1, *static_cast<Writer *>(lua_touserdata(L, 2)));
  return 0;
}

// LZ4 HC at level 1 through one reused stream: a reset costs far less than the fresh 256 KiB state
// a one-shot call clears, which would dominate small messages.
int lz4_compress(const uint8_t *src, int n, uint8_t *dst, int capacity) {
  static LZ4_streamHC_t *stream = LZ4_initStreamHC(malloc(sizeof(LZ4_streamHC_t)), sizeof(LZ4_streamHC_t));
  if (stream == nullptr) return 0;
  LZ4_resetStreamHC_fast(stream, kLz4Level);
  return LZ4_compress_HC_continue(stream, reinterpret_cast<const char *>(src), reinterpret_cast<char *>(dst),
                                  n, capacity);
}

// Appends the wrappers of `text` to `out`; false when out cannot take them.
bool wrap_text(const Buffer *text, Buffer *out, int flags) {
  const uint8_t *src = text->data;
  int64_t n = text->length;
  uint8_t *lz = nullptr;
  if (flags & VOK_LZ4) {
    int bound = LZ4_compressBound(static_cast<int>(n));
    lz = static_cast<uint8_t *>(malloc(12 + static_cast<size_t>(bound)));
    if (lz == nullptr) return false;
    int c = lz4_compress(src, static_cast<int>(n), lz + 12, bound);
    if (c <= 0) {
      free(lz);
      return false;
    }
    memcpy(lz, kLz4Magic, 4);
    put_u32(lz + 4, static_cast<uint32_t>(c));
    put_u32(lz + 8, static_cast<uint32_t>(n));
    spend_cpu(static_cast<int>(n / 8));
    src = lz;
    n = 12 + c;
  }
  bool ok;
  if (flags & VOK_BASE64) {
    const size_t size = static_cast<size_t>((n + 2) / 3 * 4);
    char *b64 = static_cast<char *>(malloc(size + 1));
    ok = b64 != nullptr;
    if (ok) {
      Base64EncodeState st;
      base64_init_encodestate(&st, Base64Alphabet::web);
      size_t m = base64_encode_block(src, static_cast<size_t>(n), b64, &st);
      m += base64_encode_blockend(b64 + m, &st);
      static constexpr char kOpen[] = "unvok(\"b64:";
      ok = bwrite(kOpen, 1, sizeof kOpen - 1, out) > 0 &&
           (m == 0 || bwrite(b64, 1, static_cast<int>(m), out) > 0) && bwrite("\")", 1, 2, out) > 0;
      spend_cpu(static_cast<int>(m / 8));
      free(b64);
    }
  } else {
    ok = bwrite(src, 1, static_cast<int>(n), out) > 0;
  }
  free(lz);
  return ok;
}

// ================================================================================================
// Reader

struct Reader {
  const char *error;  // the first fault met, or nullptr
  int64_t lz4_total;  // bytes decompressed so far in this read
};

char last_error_text[128] = "";
const char *last_error = "";

const uint8_t *fail(Reader &rd, const char *why) {
  if (rd.error == nullptr) rd.error = why;
  return nullptr;
}

// The byte i places on from p, or 0 at and past the end: the text readers treat the end of the
// input as its terminating zero byte.
inline uint8_t at(const uint8_t *p, const uint8_t *end, ptrdiff_t i = 0) { return end - p > i ? p[i] : 0; }

bool begins(const uint8_t *p, const uint8_t *end, const void *word, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (at(p, end, static_cast<ptrdiff_t>(i)) != static_cast<const uint8_t *>(word)[i]) return false;
  return true;
}
bool begins(const uint8_t *p, const uint8_t *end, const char *word) {
  return begins(p, end, word, strlen(word));
}

bool is_key_first_char(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_key_char(uint8_t c) { return is_key_first_char(c) || (c >= '0' && c <= '9'); }
bool is_num_char(uint8_t c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '_' || c == 'e';
}
bool is_blank(uint8_t c) { return (c >= 0x01 && c <= 0x20) || c >= 0x80; }

const uint8_t *get_value(Reader &rd, lua_State *L, const uint8_t *p, const uint8_t *end, int depth);
int read_whole_text(Reader &rd, lua_State *L, const uint8_t *text, const uint8_t *end, int depth);

// Whether the word at p stands alone: the next byte ends a value.
bool word_stands_alone(const uint8_t *p, const uint8_t *end, const char *word) {
  size_t n = strlen(word);
  uint8_t next = at(p, end, static_cast<ptrdiff_t>(n));
  return begins(p, end, word) && (next == ',' || next == ']' || next == '}' || next < 0x21 || next > 0x7F);
}

// The writer prints infinities and NaN as the C library does ("inf", "-inf", "nan", "-nan");
// reading them back keeps such a float instead of dropping it from a message. Returns the
// length of the word at p, 0 when there is none.
size_t special_float_word(const uint8_t *p, const uint8_t *end, lua_Number *value) {
  static constexpr struct {
    const char *word;
    lua_Number value;
  } kWords[] = {{"inf", HUGE_VAL}, {"-inf", -HUGE_VAL}, {"nan", NAN}, {"-nan", -NAN}};
  for (const auto &w : kWords)
    if (word_stands_alone(p, end, w.word)) {
      *value = w.value;
      return strlen(w.word);
    }
  return 0;
}

// Whether the table item at p is a key: "[", a letter or "_", except where a value word starts.
int is_start_of_key(const uint8_t *p, const uint8_t *end) {
  uint8_t c = at(p, end);
  if (c != '[' && !is_key_first_char(c)) return 0;
  if (begins(p, end, "b64:")) return 0;
  for (const char *word : {"false", "nil", "true", "inf", "nan"})
    if (word_stands_alone(p, end, word)) return 0;
  if (begins(p, end, kLz4Magic, 4) || begins(p, end, kVquMagic, 4) || begins(p, end, kStrMagic, 4)) return 0;
  if (begins(p, end, "userdata") && (at(p, end, 8) == '"' || at(p, end, 8) == '(')) return 0;
  if (begins(p, end, "unvok") && (at(p, end, 5) == '(' || at(p, end, 5) == '"')) return 0;
  return 1;
}

// Decodes the quoted string at p (its opening quote) into out (room for kVokMaxString bytes) and
// stores its length in n. Returns the position after the closing quote, or nullptr when a zero
// byte or the length limit comes first.
const uint8_t *decode_string(const uint8_t *p, const uint8_t *end, char *out, size_t &n) {
  n = 0;
  p++;
  for (;;) {
    uint8_t c = at(p, end);
    if (c == '"') return p + 1;
    if (c == 0 || n == static_cast<size_t>(kVokMaxString)) return nullptr;
    uint8_t byte = c;
    if (c != '\\') {
      p++;
    } else {
      uint8_t e = at(p, end, 1);
      if (e == 'n' || e == '"' || e == '\\') {
        byte = e == 'n' ? '\n' : e;
        p += 2;
      } else if (e >= '0' && e <= '9') {
        int v = 0, k = 1;
        for (; k <= 3 && at(p, end, k) >= '0' && at(p, end, k) <= '9'; k++)
          v = v * 10 + (at(p, end, k) - '0');
        byte = static_cast<uint8_t>(v % 256);
        p += k;
      } else {  // a zero byte; what follows the backslash is read as an ordinary byte
        byte = 0;
        p++;
      }
    }
    out[n++] = static_cast<char>(byte);
  }
}

// The one scratch area quoted strings decode into: 16 MiB, taken at the first string read and
// kept (only the pages a long string touches become resident). The reader runs on the main
// thread only, and a string is pushed before any other read can begin.
constexpr size_t kStrBufSize = static_cast<size_t>(kVokMaxString) + 1;
char *str_buf = nullptr;

const uint8_t *get_string(Reader &rd, lua_State *L, const uint8_t *p, const uint8_t *end) {
  if (str_buf == nullptr) str_buf = static_cast<char *>(malloc(kStrBufSize));
  if (str_buf == nullptr) return fail(rd, "not enough memory");
  size_t n;
  const uint8_t *q = decode_string(p, end, str_buf, n);
  lua_pushlstring(L, str_buf, n);
  spend_cpu(static_cast<int>(n / 4));
  return q != nullptr ? q : fail(rd, "unterminated string");
}

const uint8_t *get_number(Reader &rd, lua_State *L, const uint8_t *p, const uint8_t *end) {
  char buf[45];
  int n = 0;
  while (n < 44 && is_num_char(at(p, end, n))) {
    buf[n] = static_cast<char>(p[n]);
    n++;
  }
  if (n == 0) return fail(rd, "no value");
  buf[n] = 0;
  if (lua_stringtonumber(L, buf) == 0) return fail(rd, "bad number");
  return p + n;
}

const uint8_t *get_binary_str(Reader &rd, lua_State *L, const uint8_t *p, const uint8_t *end) {
  if (end - p < 8) return fail(rd, "binary string cut short");
  uint32_t len = read_u32le(p + 4);
  if (len > kVokMaxBinaryString) return fail(rd, "binary string too long");
  if (len > static_cast<uint64_t>(end - p - 8)) return fail(rd, "binary string runs past the end");
  lua_pushlstring(L, reinterpret_cast<const char *>(p + 8), len);
  return p + 8 + len;
}

// The text from p up to the next double quote, stopping at a zero byte: nullptr without one.
const uint8_t *find_quote(const uint8_t *p, const uint8_t *end) {
  while (p < end && *p != '"' && *p != 0) p++;
  return at(p, end) == '"' ? p : nullptr;
}

// ",%d": a comma, blanks, an optional sign and digits (clamped to the int range).
bool scan_comma_int(const uint8_t *&p, const uint8_t *end, int &v) {
  const uint8_t *q = p;
  if (at(q, end) != ',') return false;
  q++;
  while (at(q, end) == ' ' || (at(q, end) >= '\t' && at(q, end) <= '\r')) q++;
  bool neg = at(q, end) == '-';
  if (at(q, end) == '-' || at(q, end) == '+') q++;
  if (at(q, end) < '0' || at(q, end) > '9') return false;
  int64_t x = 0;
  for (; at(q, end) >= '0' && at(q, end) <= '9'; q++)
    x = std::min<int64_t>(x * 10 + (*q - '0'), INT64_C(1) << 32);
  if (neg) x = -x;
  v = static_cast<int>(std::clamp<int64_t>(x, INT_MIN, INT_MAX));
  p = q;
  return true;
}

// Pushes the constructor's array for a type name and element text copied out of the input (so
// the constructor stops at the closing quote); nullptr when it refuses.
userdata *create_from_text(lua_State *L, const uint8_t *name, size_t name_len, const uint8_t *data,
                           size_t data_len, int dims, int width, int height, bool with_data) {
  char *scratch = static_cast<char *>(lua_newuserdatauv(L, name_len + data_len + 2, 0));
  memset(scratch, 0, name_len + data_len + 2);  // a block taken again holds what it held
  memcpy(scratch, name, name_len);
  scratch[name_len] = 0;
  char *text = scratch + name_len + 1;
  if (data_len > 0) memcpy(text, data, data_len);
  text[data_len] = 0;
  userdata *r = create_userdata(L, scratch, dims, width, height, with_data ? text : nullptr);
  if (r != nullptr)
    lua_remove(L, -2);
  else
    lua_pop(L, 1);
  return r;
}

// userdata("type",w[,h],"elements"), or the legacy userdata("[gfx]WWHH...").
const uint8_t *get_userdata(Reader &rd, lua_State *L, const uint8_t *p, const uint8_t *end) {
  const uint8_t *start = p;
  p = std::min(p + 9, end);  // "userdata" and the "(" after it
  if (at(p, end) == '"') p++;
  const uint8_t *close = find_quote(p, end);
  if (close == nullptr) return fail(rd, "typed array without its quotes");
  if (begins(p, end, "[gfx]")) {
    if (create_from_text(L, p, static_cast<size_t>(close - p), nullptr, 0, 2, 1, 1, false) == nullptr)
      return fail(rd, "typed array refused");
    p = close + 1;
    return at(p, end) == ')' ? p + 1 : p;
  }
  int commas = 0;
  const uint8_t *open = close + 1;
  for (; open < end && *open != '"' && *open != 0; open++) commas += *open == ',';
  if (at(open, end) != '"') return fail(rd, "typed array without its elements");
  const uint8_t *last = find_quote(open + 1, end);
  if (last == nullptr) return fail(rd, "unterminated typed array");
  // the constructor takes one or two dimensions: ,width or ,width,height
  const int dims = commas - 1;
  if (dims != 1 && dims != 2) return fail(rd, "typed array refused");
  int width = 1, height = 1;
  const uint8_t *q = close + 1;
  if (scan_comma_int(q, end, width) && dims == 2) scan_comma_int(q, end, height);
  if (width >= 1 && height >= 1 && !input_can_fill(int64_t{width} * height, end - start))
    return fail(rd, "typed array larger than its input");
  if (create_from_text(L, p, static_cast<size_t>(close - p), open + 1, static_cast<size_t>(last - open - 1),
                       dims, width, height, true) == nullptr)
    return fail(rd, "typed array refused");
  p = last + 1;
  return at(p, end) == ')' ? p + 1 : p;
}

// Reads wrapped content (a whole text of its own) as exactly one value: a failure fails the
// read, and a metadata table found inside is dropped. The scratch block under the value goes.
bool read_wrapped(Reader &rd, lua_State *L, const uint8_t *text, const uint8_t *end, int depth) {
  int n = read_whole_text(rd, L, text, end, depth);
  if (n == 0) return false;
  if (n == 2) lua_pop(L, 1);
  lua_remove(L, -2);
  return true;
}

const uint8_t *get_lz4vok(Reader &rd, lua_State *L, const uint8_t *p, const uint8_t *end, int depth) {
  if (end - p < 12) return fail(rd, "lz4 wrapper cut short");
  const uint32_t c = read_u32le(p + 4), r = read_u32le(p + 8);
  if (c > static_cast<uint64_t>(end - p - 12)) return fail(rd, "lz4 block runs past the end");
  // an LZ4 block expands at most about 255 times; the whole read decompresses a bounded amount
  if (r > 256 * int64_t{c} + 64 || rd.lz4_total + r > kVokMaxLz4) return fail(rd, "lz4 raw size too large");
  rd.lz4_total += r;
  char *block = static_cast<char *>(lua_newuserdatauv(L, size_t{r} + 1, 0));
  int got = LZ4_decompress_safe(reinterpret_cast<const char *>(p + 12), block, static_cast<int>(c),
                                static_cast<int>(r));
  spend_cpu(got / 12);
  if (got != static_cast<int>(r)) {
    fs_log("reading corrupt lz4 value // sizes do not match: %d %d\n", got, static_cast<int>(r));
    lua_pop(L, 1);
    return fail(rd, "lz4 sizes do not match");
  }
  block[r] = 0;
  const uint8_t *text = reinterpret_cast<const uint8_t *>(block);
  if (!read_wrapped(rd, L, text, text + r, depth + 1)) return nullptr;
  return p + 12 + c;
}

// "b64:" and base64 text up to the next double quote: its bytes are read as a whole text.
const uint8_t *get_base64(Reader &rd, lua_State *L, const uint8_t *p, const uint8_t *end, int depth) {
  const uint8_t *q = p + 4, *stop = q;
  while (stop < end && *stop != '"' && *stop != 0) stop++;
  const size_t len = static_cast<size_t>(stop - q);
  uint8_t *bytes = static_cast<uint8_t *>(lua_newuserdatauv(L, (3 * len + 3) / 4 + 1, 0));
  Base64DecodeState st;
  base64_init_decodestate(&st, Base64Alphabet::web);
  size_t n = base64_decode_block(reinterpret_cast<const char *>(q), len, bytes, &st);
  spend_cpu(static_cast<int>(n / 12));
  if (!read_wrapped(rd, L, bytes, bytes + n, depth + 1)) return nullptr;
  return stop;
}

// A key: "[" value "]", or a run of key characters. Pushes the key.
const uint8_t *get_key(Reader &rd, lua_State *L, const uint8_t *p, const uint8_t *end, int depth) {
  if (at(p, end) != '[') {
    const uint8_t *q = p;
    while (q < end && is_key_char(*q)) q++;
    lua_pushlstring(L, reinterpret_cast<const char *>(p), static_cast<size_t>(q - p));
    return q;
  }
  spend_cpu(1);
  const uint8_t *q = get_value(rd, L, p + 1, end, depth + 1);
  if (q == nullptr) return nullptr;
  if (at(q, end) != ']') return fail(rd, "bracketed key not closed");
  // a key that cannot index a table fails the read rather than raising in the reader's process
  if (lua_type(L, -1) == LUA_TNIL ||
      (lua_type(L, -1) == LUA_TNUMBER && !lua_isinteger(L, -1) && std::isnan(lua_tonumberx(L, -1, nullptr))))
    return fail(rd, "table index is nil");
  return q + 1;
}

// Pushes the table at p (with or without its "{"), or, on failure, the entries read so far.
const uint8_t *get_table(Reader &rd, lua_State *L, const uint8_t *p, const uint8_t *end, int depth) {
  if (depth > kVokMaxReadDepth) return fail(rd, "nested too deep");
  if (!lua_checkstack(L, 6)) return fail(rd, "stack overflow");
  lua_createtable(L, 0, 0);
  const int t = lua_gettop(L);
  if (at(p, end) == '{') p++;
  lua_Integer seq = 1;
  for (;;) {
    uint8_t c = at(p, end);
    if (c == 0) break;
    if (c == '}') return p + 1;
    if (c == ']') return p;  // ends a header body
    if (is_start_of_key(p, end)) {
      p = get_key(rd, L, p, end, depth);
      if (p == nullptr) break;
      c = at(p, end);
      if (c == '=') {
        spend_cpu(1);
        p = get_value(rd, L, p + 1, end, depth);
        if (p == nullptr) break;
        lua_rawset(L, t);
      } else if (c == ']' || c == '}' || c == ',') {
        lua_pop(L, 1);  // a key without a value: nil, which changes nothing
      } else {
        fail(rd, "bad key");
        break;
      }
    } else {
      spend_cpu(1);
      p = get_value(rd, L, p, end, depth);
      if (p == nullptr) break;
      lua_rawseti(L, t, seq++);  // nil leaves a hole
    }
    if (at(p, end) == ',') {
      p++;
      if (at(p, end) == 0) break;
    }
  }
  lua_settop(L, t);
  return fail(rd, "unterminated table");
}

const uint8_t *get_value(Reader &rd, lua_State *L, const uint8_t *p, const uint8_t *end, int depth) {
  if (depth > kVokMaxReadDepth) return fail(rd, "nested too deep");
  if (!lua_checkstack(L, 4)) return fail(rd, "stack overflow");
  while (p < end && is_blank(*p)) p++;
  const uint8_t c = at(p, end);
  if (c == '{') return get_table(rd, L, p, end, depth + 1);
  if (c == '"') return get_string(rd, L, p, end);
  if (begins(p, end, "nil")) {
    lua_pushnil(L);
    return p + 3;
  }
  if (begins(p, end, "true") || begins(p, end, "false")) {
    lua_pushboolean(L, c == 't');
    return p + (c == 't' ? 4 : 5);
  }
  if (begins(p, end, "userdata")) return get_userdata(rd, L, p, end);
  if (begins(p, end, "unvok(\"")) {
    spend_cpu(1);
    const uint8_t *q = get_value(rd, L, p + 7, end, depth + 1);
    if (q == nullptr) return nullptr;
    if (at(q, end) == '"') q++;
    if (at(q, end) == ')') q++;
    return q;
  }
  if (begins(p, end, "b64:")) return get_base64(rd, L, p, end, depth);
  if (begins(p, end, kLz4Magic, 4)) return get_lz4vok(rd, L, p, end, depth);
  if (begins(p, end, kVquMagic, 4)) {
    const uint8_t *q = get_binary_vqu(L, p, end);
    if (q == nullptr) return fail(rd, "damaged vqu block");
    spend_cpu(clamp_cycles(userdata_byte_size(to_userdata_record(L, -1)) / 4));
    return q;
  }
  if (begins(p, end, kStrMagic, 4)) return get_binary_str(rd, L, p, end);
  lua_Number special;
  if (size_t n = special_float_word(p, end, &special)) {
    lua_pushnumber(L, special);
    return p + n;
  }
  return get_number(rd, L, p, end);
}

// Pushes the header body's table; false (nothing pushed) when the body cannot be read.
bool read_metadata(Reader &rd, lua_State *L, const uint8_t *text, const uint8_t *end, int depth) {
  if (get_table(rd, L, text + 4, end, depth + 1) != nullptr) return true;
  lua_pop(L, 1);
  return false;
}

void report_bad_metadata(const uint8_t *text, const uint8_t *end) {
  size_t n = static_cast<size_t>(end - text) - 4;
  const void *zero = memchr(text + 4, 0, n);
  if (zero != nullptr) n = static_cast<size_t>(static_cast<const uint8_t *>(zero) - (text + 4));
  host_printf("bad metadata format; ignoring %.*s\n", static_cast<int>(std::min<size_t>(n, INT_MAX)),
              text + 4);
}

// A whole text: an optional header, then one value. Returns the values pushed (0 on failure,
// with the stack as it was).
int read_whole_text(Reader &rd, lua_State *L, const uint8_t *text, const uint8_t *end, int depth) {
  if (depth > kVokMaxReadDepth) {
    fail(rd, "nested too deep");
    return 0;
  }
  const int base = lua_gettop(L);
  const size_t len = static_cast<size_t>(end - text);
  const size_t h = find_metadata_length(reinterpret_cast<const char *>(text), len);
  const bool has_header = h > 0;
  if (has_header && len >= 20 && memcmp(text + 4, kRawFormat, 16) == 0) {
    lua_pushlstring(L, reinterpret_cast<const char *>(text + h), len - h);
  } else {
    const uint8_t *c = text + h;
    if (end - c == 3 && memcmp(c, "str", 3) == 0) {
      lua_pushlstring(L, "str", 3);
    } else if (c >= end || *c < 0x20 || *c >= 0x80) {
      lua_pushnil(L);
    } else {
      spend_cpu(1);
      if (get_value(rd, L, c, end, depth) == nullptr) {
        lua_settop(L, base);
        return 0;
      }
      lua_settop(L, base + 1);
    }
  }
  if (!has_header) return 1;
  if (!read_metadata(rd, L, text, end, depth)) {
    rd.error = nullptr;  // the value stands alone
    report_bad_metadata(text, end);
    return 1;
  }
  return 2;
}

// ---- protected entry points ----

enum class ReadMode { whole, base64, metadata };

struct ReadCall {
  const uint8_t *text;
  size_t len;
  ReadMode mode;
  Reader rd;
};

int read_protected(lua_State *L) {
  auto *call = static_cast<ReadCall *>(lua_touserdata(L, 1));
  lua_pop(L, 1);
  const uint8_t *text = call->text, *end = text + call->len;
  switch (call->mode) {
    case ReadMode::whole:
      return read_whole_text(call->rd, L, text, end, 0);
    case ReadMode::base64: {
      uint8_t *bytes = static_cast<uint8_t *>(lua_newuserdatauv(L, (3 * call->len + 3) / 4 + 1, 0));
      Base64DecodeState st;
      base64_init_decodestate(&st, Base64Alphabet::web);
      size_t n = base64_decode_block(reinterpret_cast<const char *>(text), call->len, bytes, &st);
      int count = read_whole_text(call->rd, L, bytes, bytes + n, 0);
      lua_remove(L, 1);  // the scratch block under the values
      return count;
    }
    case ReadMode::metadata:
      if (find_metadata_length(reinterpret_cast<const char *>(text), call->len) == 0)
        lua_createtable(L, 0, 0);
      else
        get_table(call->rd, L, text + 4, end, 1);  // a partial table is still the answer
      if (lua_gettop(L) == 0) lua_createtable(L, 0, 0);
      lua_settop(L, 1);
      return 1;
  }
  return 0;
}

int run_read(lua_State *L, const char *text, size_t len, ReadMode mode) {
  last_error = "";
  ReadCall call{reinterpret_cast<const uint8_t *>(text), text != nullptr ? len : 0, mode, Reader{nullptr, 0}};
  if (call.text == nullptr) call.text = reinterpret_cast<const uint8_t *>("");
  const int base = lua_gettop(L);
  if (!lua_checkstack(L, 8)) {
    last_error = "stack overflow";
    return 0;
  }
  lua_pushcfunction(L, read_protected);
  lua_pushlightuserdata(L, &call);
  int status = lua_pcall(L, 1, LUA_MULTRET, 0);
  if (status != LUA_OK) {
    const char *msg = status == LUA_ERRMEM ? "not enough memory" : lua_tostring(L, -1);
    snprintf(last_error_text, sizeof last_error_text, "%s", msg != nullptr ? msg : "error");
    last_error = last_error_text;
    lua_settop(L, base);
    return 0;
  }
  const int count = lua_gettop(L) - base;
  if (count == 0) last_error = call.rd.error != nullptr ? call.rd.error : "unreadable";
  return count;
}

}  // namespace

int is_alphanum_key(const char *s, size_t len) {
  if (s == nullptr || len == 0 || !is_key_first_char(static_cast<uint8_t>(s[0]))) return 0;
  for (size_t i = 1; i < len; i++)
    if (!is_key_char(static_cast<uint8_t>(s[i]))) return 0;
  return 1;
}

int stringify_object(lua_State *L, int index, Buffer *out, int flags) {
  const int top = lua_gettop(L);
  index = lua_absindex(L, index);
  const int32_t out_length = out->length, out_cursor = out->cursor;
  const bool wrapped = flags & (VOK_LZ4 | VOK_BASE64);
  Buffer *text = wrapped ? create_buffer_2(256, BUFFER_GROUP_VOK_WRITER) : out;
  text->cursor = text->length;
  const int64_t most = flags & VOK_SIZE_LIMIT ? kMessageLimit : kVokMaxText;
  Writer w{text, flags, std::min<int64_t>(text->length + most, INT32_MAX - 1), false, 0, {}};
  bool ok = lua_checkstack(L, 3);
  if (ok) {
    lua_pushcfunction(L, write_protected);
    lua_pushvalue(L, index);
    lua_pushlightuserdata(L, &w);
    ok = lua_pcall(L, 2, 0, 0) == LUA_OK && !w.full;
  }
  lua_settop(L, top);
  if (ok && wrapped) {
    out->cursor = out->length;
    ok = wrap_text(text, out, flags);
  }
  if (wrapped) destroy_buffer(text);
  if (!ok) {  // the output goes back to what it was, its spare storage zero again
    if (out->length > out_length)
      memset(out->data + out_length, 0, static_cast<size_t>(out->length - out_length));
    out->length = out_length;
    out->cursor = out_cursor;
    if (w.cut != 0 && (flags & VOK_WHOLE)) return w.cut;
    return w.full && (flags & VOK_SIZE_LIMIT) ? -2 : -1;
  }
  return 0;
}

int destringify_object(lua_State *L, const char *text, size_t len) {
  return run_read(L, text, len, ReadMode::whole);
}

int destringify_object_ex(lua_State *L, const char *text, size_t len) {
  return run_read(L, text, len, ReadMode::base64);
}

int destringify_object_metadata(lua_State *L, const char *text, size_t len) {
  return run_read(L, text, len, ReadMode::metadata);
}

size_t find_metadata_length(const char *text, size_t len) {
  if (text == nullptr) return 0;
  const size_t n = strnlen(text, len);
  if (n < kHeaderLen || memcmp(text, kHeader, kHeaderLen) != 0) return 0;
  for (size_t i = kHeaderLen; i + 1 < n; i++) {
    if (text[i] == ']' && text[i + 1] == ']') {
      size_t h = i + 2;
      return h < n && text[h] == '\n' ? h + 1 : h;
    }
  }
  return n;
}

const char *vok_read_error() { return last_error; }

}  // namespace tvfs
