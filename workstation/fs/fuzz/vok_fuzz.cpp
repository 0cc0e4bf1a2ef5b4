// libFuzzer target: any bytes as object text, read with a capped heap. Whatever reads is written
// again under the flags the first byte picks, and that text is read once more; the stack must
// come back balanced from every call.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "workstation/fs/fuzz/capped_heap.h"
#include "workstation/fs/services.h"
#include "workstation/fs/vok.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lua.h"
#include "workstation/lua/lualib.h"
#include "workstation/userdata/userdata.h"

using namespace tvlua;
using namespace tvfs;

namespace {

constexpr size_t kMemoryCap = 256u << 20;

void quiet_log(const char *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const FsServices services = {.kelm_debug = quiet_log};
  static FILE *quiet_stdout = freopen("/dev/null", "w", stdout);  // damaged headers print a line each
  (void)quiet_stdout;
  fs_set_services(&services);
  userdata_install();
  CappedHeap heap(kMemoryCap);
  lua_State *L = heap.new_state();
  if (L == nullptr) return 0;
  cpu_cycles = 0;
  typed_array_services.add_userdata_metatable_functions(L);
  const int flags = size > 0 ? data[0] & 0x37 : 0;

  int n = destringify_object(L, reinterpret_cast<const char *>(data), size);
  if (lua_gettop(L) != n) abort();
  if (n > 0) {
    Buffer *out = create_buffer_2(256, 0);
    if (stringify_object(L, 1, out, flags) == 0) {
      int m =
          destringify_object(L, reinterpret_cast<const char *>(out->data), static_cast<size_t>(out->length));
      if (lua_gettop(L) != n + m) abort();
    } else if (out->length != 0) {
      abort();  // a refused write leaves the buffer as it was
    }
    destroy_buffer(out);
  }
  lua_settop(L, 0);
  if (destringify_object_metadata(L, reinterpret_cast<const char *>(data), size) != lua_gettop(L)) abort();
  lua_settop(L, 0);
  n = destringify_object_ex(L, reinterpret_cast<const char *>(data), size);
  if (lua_gettop(L) != n) abort();
  lua_close(L);
  return 0;
}
