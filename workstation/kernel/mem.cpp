// Per-process paged RAM (see mem.h).
#include "workstation/kernel/mem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "workstation/kernel/api.h"
#include "workstation/kernel/services.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lmachine.h"

namespace {

constexpr uint32_t kPageMask = kRamPageSize - 1;

bool is_window(const Process *p, uint32_t pg) { return (p->mapped_bits[pg >> 6] >> (pg & 63)) & 1; }
void set_window_bit(Process *p, uint32_t pg, bool on) {
  uint64_t bit = uint64_t{1} << (pg & 63);
  p->mapped_bits[pg >> 6] = on ? p->mapped_bits[pg >> 6] | bit : p->mapped_bits[pg >> 6] & ~bit;
}

// The page's own storage, made zero-filled (and counted) when missing; a page that was no
// window starts using it.
uint8_t *own_page(Process *p, uint32_t pg) {
  uint8_t *o = p->own_page[pg];
  if (o != nullptr) return o;
  o = static_cast<uint8_t *>(calloc(kRamPageSize, 1));
  if (o == nullptr) machine_out_of_memory("cannot allocate a page of process RAM");
  p->own_page[pg] = o;
  p->page_bytes += kRamPageSize;
  // A page cannot be refused (every address reads and writes): a process that takes the
  // machine past its ceiling this way stops at once and is ended as out of memory.
  if (p == cproc && p->running && !machine_ceiling_allows(p, kRamPageSize)) {
    p->out_of_memory = 1;
    tvlua::cpu_superyielding = kSuperyield;
  }
  machine_memory_held += kRamPageSize;
  if (p->page_len[pg] == 0) {
    p->page[pg] = o;
    p->page_len[pg] = kRamPageSize;
  }
  return o;
}

// The addressing rule: the byte at an address.
inline uint8_t *byte_at(Process *p, uint32_t addr) {
  uint32_t a = addr & kRamAddressMask, pg = a >> 12, o = a & kPageMask;
  if (o < static_cast<uint32_t>(p->page_len[pg])) return p->page[pg] + o;
  return own_page(p, pg) + o;
}

// Where the bytes from addr on lie, and how many of them follow in one run there.
uint8_t *run_at(Process *p, uint32_t addr, uint32_t *run) {
  uint32_t a = addr & kRamAddressMask, pg = a >> 12, o = a & kPageMask;
  uint32_t len = static_cast<uint32_t>(p->page_len[pg]);
  if (o < len) {
    *run = len - o;
    return p->page[pg] + o;
  }
  *run = kRamPageSize - o;
  return own_page(p, pg) + o;
}

uint64_t read_le(Process *p, uint32_t addr, int n) {
  uint32_t a = addr & kRamAddressMask, pg = a >> 12, o = a & kPageMask;
  uint64_t v = 0;
  if (o + n <= static_cast<uint32_t>(p->page_len[pg])) {  // the whole value in one piece
    memcpy(&v, p->page[pg] + o, static_cast<size_t>(n));  // little-endian host
    return v;
  }
  for (int i = 0; i < n; i++) v |= static_cast<uint64_t>(*byte_at(p, addr + i)) << (8 * i);
  return v;
}

void write_le(Process *p, uint32_t addr, uint64_t v, int n) {
  uint32_t a = addr & kRamAddressMask, pg = a >> 12, o = a & kPageMask;
  if (o + n <= static_cast<uint32_t>(p->page_len[pg])) {
    memcpy(p->page[pg] + o, &v, static_cast<size_t>(n));
    p->page_flags[pg] = 255;
    return;
  }
  for (int i = 0; i < n; i++) {
    uint32_t ai = addr + i;
    *byte_at(p, ai) = static_cast<uint8_t>(v >> (8 * i));
    p->page_flags[(ai & kRamAddressMask) >> 12] = 255;
  }
}

int clamp_cost(int64_t cost) { return cost > INT32_MAX ? INT32_MAX : static_cast<int>(cost); }

}  // namespace

void ram_init(Process *p) {
  for (uint32_t pg = 0; pg < 16; pg++) own_page(p, pg);
  for (uint32_t pg = 8; pg < 12; pg++) p->page_flags[pg] = 2;  // the colour tables start unread
}

void ram_free(Process *p) {
  for (uint8_t *&o : p->own_page) {
    free(o);
    o = nullptr;
  }
  memset(p->page, 0, sizeof p->page);
  memset(p->page_len, 0, sizeof p->page_len);
  memset(p->page_flags, 0, sizeof p->page_flags);
  memset(p->mapped_bits, 0, sizeof p->mapped_bits);
  machine_memory_held -= p->page_bytes;
  p->page_bytes = 0;
  p->map_userdata = nullptr;
}

int peek_proc(Process *p, int32_t addr) { return p ? static_cast<int>(read_le(p, addr, 1)) : 0; }
int peek2_proc(Process *p, int32_t addr) { return p ? static_cast<int>(read_le(p, addr, 2)) : 0; }
int32_t peek4_proc(Process *p, int32_t addr) {
  return p ? static_cast<int32_t>(static_cast<uint32_t>(read_le(p, addr, 4))) : 0;
}
void poke_proc(Process *p, int32_t addr, int v) {
  if (p) write_le(p, addr, static_cast<uint64_t>(v), 1);
}

int peek(int32_t addr) { return peek_proc(cproc, addr); }
int peek2(int32_t addr) { return peek2_proc(cproc, addr); }
int32_t peek4(int32_t addr) { return peek4_proc(cproc, addr); }
int64_t peek8(int32_t addr) { return cproc ? static_cast<int64_t>(read_le(cproc, addr, 8)) : 0; }
void poke(int32_t addr, int v) { poke_proc(cproc, addr, v); }
void poke2(int32_t addr, int v) {
  if (cproc) write_le(cproc, addr, static_cast<uint64_t>(v), 2);
}
void poke4(int32_t addr, int32_t v) {
  if (cproc) write_le(cproc, addr, static_cast<uint64_t>(static_cast<uint32_t>(v)), 4);
}
void poke8(int32_t addr, int64_t v) {
  if (cproc) write_le(cproc, addr, static_cast<uint64_t>(v), 8);
}

int tvq_memset(int32_t addr, int byte, int count) {
  Process *p = cproc;
  if (p == nullptr || count <= 0) return 0;
  uint32_t a = static_cast<uint32_t>(addr);
  int64_t cost = 0;
  while (count > 0) {
    uint32_t run;
    uint8_t *dst = run_at(p, a, &run);
    int piece = count < static_cast<int64_t>(run) ? count : static_cast<int>(run);
    memset(dst, byte, static_cast<size_t>(piece));
    p->page_flags[(a & kRamAddressMask) >> 12] = 255;
    cost += piece / 128 + 1;
    a += static_cast<uint32_t>(piece);
    count -= piece;
  }
  return clamp_cost(cost);
}

int tvq_memcpy(int32_t dest, int32_t src, int count) {
  Process *p = cproc;
  if (p == nullptr || count <= 0) return 0;
  if (count > kRamMaxCount) count = kRamMaxCount;
  uint32_t d = static_cast<uint32_t>(dest) & kRamAddressMask,
           s = static_cast<uint32_t>(src) & kRamAddressMask;
  if (d == s) return 0;
  uint32_t n = static_cast<uint32_t>(count);
  uint32_t ahead = (d - s) & kRamAddressMask;   // how far the destination lies after the source
  uint32_t behind = (s - d) & kRamAddressMask;  // and before it
  if (ahead < n && behind < n) {                // overlapping at both ends (only when count > 8 MiB)
    std::vector<uint8_t> tmp(n);
    for (uint32_t i = 0; i < n; i++) tmp[i] = *byte_at(p, s + i);
    for (uint32_t i = 0; i < n; i++) write_le(p, d + i, tmp[i], 1);
    return count / 8;
  }
  if (ahead < n) {  // the destination overlaps the source's end: copy from the last byte down
    for (uint32_t i = n; i-- > 0;) write_le(p, d + i, *byte_at(p, s + i), 1);
    return count / 8;
  }
  if (behind < n) {
    for (uint32_t i = 0; i < n; i++) write_le(p, d + i, *byte_at(p, s + i), 1);
    return count / 8;
  }
  int64_t cost = 0;
  while (n > 0) {
    uint32_t drun, srun;
    uint8_t *dp = run_at(p, d, &drun);
    const uint8_t *sp = run_at(p, s, &srun);
    uint32_t piece = n;
    if (piece > drun) piece = drun;
    if (piece > srun) piece = srun;
    memmove(dp, sp, piece);  // two windows onto one array may alias
    p->page_flags[d >> 12] = 255;
    cost += piece / 128 + 1;
    d = (d + piece) & kRamAddressMask;
    s = (s + piece) & kRamAddressMask;
    n -= piece;
  }
  return clamp_cost(cost);
}

void tvq_pmemcpy_pages(Process *src, Process *dst, int32_t start, int32_t end) {
  if (src == nullptr || dst == nullptr) return;
  int first = start >> 12, last = end >> 12;
  if (first < 0) first = 0;
  if (last > kRamPages) last = kRamPages;
  for (int pg = first; pg < last; pg++) {
    if (src->page[pg] == nullptr) continue;
    // the page as it reads: the window (or own page), then the own page or zeros; never past
    // a window's length, as a window's array may end before the page does
    uint8_t bytes[kRamPageSize] = {};
    uint32_t len = static_cast<uint32_t>(src->page_len[pg]);
    memcpy(bytes, src->page[pg], len);
    if (len < kRamPageSize && src->own_page[pg] != nullptr)
      memcpy(bytes + len, src->own_page[pg] + len, kRamPageSize - len);
    uint8_t *own = own_page(dst, pg);
    if (!is_window(dst, pg)) {
      dst->page[pg] = own;
      dst->page_len[pg] = kRamPageSize;
      memcpy(own, bytes, kRamPageSize);
    } else {  // a window keeps its length: the rest goes to the own page behind it
      uint32_t wlen = static_cast<uint32_t>(dst->page_len[pg]);
      memcpy(dst->page[pg], bytes, wlen);
      memcpy(own + wlen, bytes + wlen, kRamPageSize - wlen);
    }
  }
}

void mem_install_interpreter_services() {
  tvlua::MachineServices services = tvlua::machine_services;
  services.peek = ::peek;
  services.peek2 = ::peek2;
  services.peek4 = ::peek4;
  services.peek8 = ::peek8;
  tvlua::tv_set_machine_services(&services);
}

// ---------------------------------------------------------------------------------------
// Lua globals

using namespace tvlua;

namespace {

// peek, peek2, peek4, peek8: n values (default 1, at most 65,536) from addr on.
int push_peeks(lua_State *L, int64_t addr, int width) {
  int64_t n = tvq_intp(L, 2, 1);
  if (cproc == nullptr || n < 1 || n > 65536 || !lua_checkstack(L, static_cast<int>(n))) return 0;
  uint32_t a = static_cast<uint32_t>(addr);
  for (int64_t i = 0; i < n; i++, a += static_cast<uint32_t>(width)) {
    uint64_t v = read_le(cproc, a, width);
    switch (width) {
      case 1:
        lua_pushinteger(L, static_cast<lua_Integer>(v));
        break;
      case 2:
        lua_pushinteger(L, static_cast<int16_t>(v));
        break;
      case 4:
        lua_pushinteger(L, static_cast<int32_t>(v));
        break;
      default:
        lua_pushinteger(L, static_cast<lua_Integer>(v));
        break;
    }
  }
  if (n > 1 || width == 1) spend_cpu(static_cast<int>(n - 1));  // a single byte peek costs 1
  return static_cast<int>(n);
}

// poke, poke2, poke4, poke8: the values from argument 2 on, at steps of their width.
int store_pokes(lua_State *L, int64_t addr, int width, bool exact_values) {
  int top = lua_gettop(L);
  if (cproc == nullptr || top > 65537) return 0;
  uint32_t a = static_cast<uint32_t>(addr);
  for (int i = 2; i <= top; i++, a += static_cast<uint32_t>(width)) {
    int64_t v = exact_values ? lua_tointegerx(L, i, nullptr) : tvq_intp(L, i, 0);
    write_le(cproc, a, static_cast<uint64_t>(v), width);
  }
  if (top - 1 >= 2) spend_cpu(top - 2);
  return 0;
}

}  // namespace

int lua54_peek(lua_State *L) { return push_peeks(L, tvq_truncp(L, 1), 1); }
int lua54_peek2(lua_State *L) { return push_peeks(L, tvq_truncp(L, 1), 2); }
int lua54_peek4(lua_State *L) { return push_peeks(L, tvq_intp(L, 1, 0), 4); }
int lua54_peek8(lua_State *L) { return push_peeks(L, tvq_intp(L, 1, 0), 8); }
int lua54_poke(lua_State *L) { return store_pokes(L, tvq_truncp(L, 1), 1, false); }
int lua54_poke2(lua_State *L) { return store_pokes(L, tvq_intp(L, 1, 0), 2, false); }
int lua54_poke4(lua_State *L) { return store_pokes(L, tvq_intp(L, 1, 0), 4, true); }
int lua54_poke8(lua_State *L) { return store_pokes(L, tvq_intp(L, 1, 0), 8, true); }

namespace {

// Another process's RAM, for the callers that may reach it: a sandboxed process reads only
// itself and its descendants (the rest reads as a missing process).
Process *readable_process(lua_State *L) {
  Process *p = get_process(lua_tointegerx(L, 1, nullptr));
  return p != nullptr && process_may_control(cproc, p) ? p : nullptr;
}

}  // namespace

int lua54_ppeek(lua_State *L) {
  Process *p = readable_process(L);
  lua_pushinteger(L, peek_proc(p, static_cast<int32_t>(tvq_truncp(L, 2))));
  return 1;
}

int lua54_ppeek4(lua_State *L) {
  Process *p = readable_process(L);
  lua_pushinteger(L, peek4_proc(p, static_cast<int32_t>(tvq_truncp(L, 2))));
  return 1;
}

namespace {

// A count argument of memset and memcpy: at most 16 MiB; negative counts do nothing.
int count_arg(lua_State *L, int idx) {
  int64_t n = tvq_truncp(L, idx);
  return n > kRamMaxCount ? kRamMaxCount : n < 0 ? 0 : static_cast<int>(n);
}

int32_t addr_arg(lua_State *L, int idx) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(tvq_truncp(L, idx))));
}

}  // namespace

int lua54_memset(lua_State *L) {
  int cost = tvq_memset(addr_arg(L, 1), static_cast<int>(tvq_truncp(L, 2) & 0xFF), count_arg(L, 3));
  if (cost > 0) spend_cpu(cost);
  return 0;
}

int lua54_memcpy(lua_State *L) {
  int cost = tvq_memcpy(addr_arg(L, 1), addr_arg(L, 2), count_arg(L, 3));
  if (cost > 0) spend_cpu(cost);
  return 0;
}

void push_registry_table(lua_State *L, const void *key) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, key) == LUA_TTABLE) return;
  lua_pop(L, 1);
  lua_createtable(L, 0, 4);
  lua_pushvalue(L, -1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

// ---------------------------------------------------------------------------------------
// Windows onto typed arrays

namespace {

// registry[&anchor_key] = { [record address] = array }: the arrays with windows, or mapped
// as the map array, kept alive for as long as that lasts.
const char anchor_key = 0;

void anchor(lua_State *L, int idx, userdata *r) {
  idx = lua_absindex(L, idx);
  push_registry_table(L, &anchor_key);
  lua_pushvalue(L, idx);
  lua_rawsetp(L, -2, r);
  lua_pop(L, 1);
}

bool has_window(const Process *p, uintptr_t lo, uintptr_t hi) {
  for (int w = 0; w < kRamPages / 64; w++) {
    for (uint64_t bits = p->mapped_bits[w]; bits != 0; bits &= bits - 1) {
      int pg = w * 64 + __builtin_ctzll(bits);
      uintptr_t at = reinterpret_cast<uintptr_t>(p->page[pg]);
      if (at >= lo && at < hi) return true;
    }
  }
  return false;
}

// Drops the anchors of arrays that lost their last window and are not the map array.
void release_anchors(lua_State *L, const Process *p) {
  if (lua_rawgetp(L, LUA_REGISTRYINDEX, &anchor_key) != LUA_TTABLE) {
    lua_pop(L, 1);
    return;
  }
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {  // key: record address, value: the array
    void *r = lua_touserdata(L, -2);
    uintptr_t lo = reinterpret_cast<uintptr_t>(r);
    bool keep = r == p->map_userdata || has_window(p, lo, lo + lua_rawlen(L, -1));
    lua_pop(L, 1);
    if (!keep) {  // clearing a visited field is allowed during a traversal
      lua_pushvalue(L, -1);
      lua_pushnil(L);
      lua_rawset(L, -4);
    }
  }
  lua_pop(L, 1);
}

}  // namespace

int lua54_map_ram(lua_State *L) {
  Process *p = cproc;
  userdata *r = to_userdata_record(L, 1);
  if (p == nullptr || r == nullptr) return 0;
  int64_t addr = tvq_truncp(L, 2);
  uint8_t type = r->utype & 31;
  if (addr == RAM_MAP) p->map_userdata = type == UTYPE_I16 ? r : nullptr;
  bool mapped = false, answered = false;
  int64_t length = 0;
  if (type != UTYPE_F64) {
    int64_t bytes = userdata_byte_size(r);
    int64_t offset = tvq_truncp(L, 3) & ~int64_t{3};
    if (static_cast<uint64_t>(offset) < static_cast<uint64_t>(bytes)) {
      answered = true;
      length = lua_isnumber(L, 4) ? tvq_truncp(L, 4) : bytes - offset;
      if (length > bytes - offset) length = bytes - offset;  // a window stays inside its array
      int first = static_cast<int>((addr & 0xFFF000) >> 12);
      if (length > int64_t{kRamPages - first} * kRamPageSize)  // and inside the address space
        length = int64_t{kRamPages - first} * kRamPageSize;
      int64_t pages = (length + kRamPageSize - 1) >> 12;
      uint8_t *base = userdata_elements(r) + offset;
      for (int64_t i = 0; i < pages; i++) {
        int64_t rest = length - i * kRamPageSize;
        if (first < 16 && rest < kRamPageSize) break;  // below the display only whole pages
        int pg = first + static_cast<int>(i);
        p->page[pg] = base + i * kRamPageSize;
        p->page_len[pg] = rest < kRamPageSize ? static_cast<int32_t>(rest) : kRamPageSize;
        set_window_bit(p, static_cast<uint32_t>(pg), true);
        p->page_flags[pg] = 255;
        mapped = true;
      }
    }
  }
  if (mapped || r == p->map_userdata) anchor(L, 1, r);
  release_anchors(L, p);  // windows this mapping replaced may have been another array's last
  if (!answered) return 0;
  lua_pushinteger(L, length);
  return 1;
}

int lua54_unmap_ram(lua_State *L) {
  if (lua_type(L, 1) != LUA_TUSERDATA) return 0;
  spend_cpu(4);
  Process *p = cproc;
  userdata *r = to_userdata_record(L, 1);
  if (p == nullptr || r == nullptr) return 0;
  int64_t bytes = userdata_byte_size(r);
  int64_t addr = tvq_intp(L, 2, -1);
  int64_t length = tvq_intp(L, 3, bytes);
  int64_t eff = length < bytes ? length : bytes;
  int64_t lo_page = 0, hi_page = kRamPages - 1;  // the pages considered
  if (addr >= 0) {
    lo_page = addr >> 12;
    hi_page = eff > 0 ? (addr + eff - 1) >> 12 : lo_page - 1;
  }
  uintptr_t lo = reinterpret_cast<uintptr_t>(r);
  uintptr_t hi =
      reinterpret_cast<uintptr_t>(userdata_elements(r)) + (eff > 0 ? static_cast<uintptr_t>(eff) : 0);
  bool all = true;
  for (int pg = 0; pg < kRamPages; pg++) {
    if (!is_window(p, static_cast<uint32_t>(pg))) continue;
    uintptr_t at = reinterpret_cast<uintptr_t>(p->page[pg]);
    if (at < lo || at >= hi) continue;
    if (pg < lo_page || pg > hi_page) {
      all = false;
      continue;
    }
    p->page[pg] = p->own_page[pg];
    // an own page behind the window reads the same through either length; 4,096 keeps
    // the page on the fast path
    p->page_len[pg] = p->own_page[pg] ? kRamPageSize : 0;
    set_window_bit(p, static_cast<uint32_t>(pg), false);
    p->page_flags[pg] = 255;
  }
  release_anchors(L, p);
  lua_pushboolean(L, all);
  return 1;
}
