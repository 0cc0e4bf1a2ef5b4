// libFuzzer target: any bytes as a vqu block, read in a protected call with a capped heap. An
// array that reads is written again in every encoding that keeps its elements, and must read
// back to the same elements, consuming exactly the bytes written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "workstation/fs/fuzz/capped_heap.h"
#include "workstation/fs/vqu.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lua.h"
#include "workstation/userdata/userdata.h"

using namespace tvlua;
using namespace tvfs;

namespace {

constexpr size_t kMemoryCap = 256u << 20;

struct Input {
  const uint8_t *p, *end, *after;
};

int read_block(lua_State *L) {
  auto *in = static_cast<Input *>(lua_touserdata(L, 1));
  in->after = get_binary_vqu(L, in->p, in->end);
  return in->after != nullptr ? 1 : 0;
}

// Reads a block in a protected call; the array on top, or nullptr with the stack as it was.
userdata *read(lua_State *L, const uint8_t *p, size_t size, const uint8_t **after) {
  Input in{p, p + size, nullptr};
  int top = lua_gettop(L);
  lua_pushcfunction(L, read_block);
  lua_pushlightuserdata(L, &in);
  if (lua_pcall(L, 1, 1, 0) != LUA_OK || in.after == nullptr) {
    lua_settop(L, top);
    return nullptr;
  }
  if (in.after < p || in.after > p + size) abort();
  *after = in.after;
  return to_userdata_record(L, -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  userdata_install();
  CappedHeap heap(kMemoryCap);
  lua_State *L = heap.new_state();
  if (L == nullptr) return 0;
  const uint8_t *after;
  userdata *r = read(L, data, size, &after);
  if (r != nullptr) {
    const int type = r->utype & 31;
    const int encodings[] = {VQU_RAW, VQU_INDEXED_RUNS, VQU_RUNS};
    for (int enc : encodings) {
      if (enc == VQU_RUNS ? type != UTYPE_U8 && type != UTYPE_I16 : type != UTYPE_U8) continue;
      Buffer *out = create_buffer_2(64, 0);
      int n = write_binary_vqu(r, out, 1 + size % 6, enc);
      if (n != out->length) abort();
      const uint8_t *end;
      userdata *back = read(L, out->data, static_cast<size_t>(out->length), &end);
      if (back == nullptr || end != out->data + out->length || back->width != r->width ||
          back->height != r->height || back->dims != r->dims || back->utype != r->utype ||
          memcmp(userdata_elements(back), userdata_elements(r), static_cast<size_t>(userdata_byte_size(r))) !=
              0)
        abort();
      lua_pop(L, 1);
      destroy_buffer(out);
    }
  }
  lua_close(L);
  return 0;
}
