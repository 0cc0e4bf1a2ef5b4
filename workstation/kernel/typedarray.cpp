// Typed-array records as the kernel sees them (see typedarray.h).
#include "workstation/kernel/typedarray.h"

#include "engine/services.h"

using namespace tvlua;

namespace {

bool valid_utype(uint8_t code) {
  switch (code & 31) {
    case UTYPE_U8:
    case UTYPE_I16:
    case UTYPE_I32:
    case UTYPE_I64:
    case UTYPE_F64:
      return true;
    default:
      return false;
  }
}

// No array is ever made (NULL), and USERDATA is left alone.
constinit ServiceTable<TypedArrayServices> typed_array_table(doing_nothing<TypedArrayServices>());

}  // namespace

constinit const TypedArrayServices &typed_array_services = typed_array_table();

void tvq_set_typed_array_services(const TypedArrayServices *s) { typed_array_table.install(s); }

userdata *to_userdata_record(lua_State *L, int idx) {
  if (lua_type(L, idx) != LUA_TUSERDATA) return nullptr;  // full userdata only
  size_t size = static_cast<size_t>(lua_rawlen(L, idx));
  if (size < sizeof(userdata)) return nullptr;
  userdata *r = static_cast<userdata *>(lua_touserdata(L, idx));
  if (!valid_utype(r->utype) || (r->dims != 1 && r->dims != 2)) return nullptr;
  if (r->width < 1 || r->height < 1 || (r->dims == 1 && r->height != 1)) return nullptr;
  // both factors are positive 32-bit numbers, so the products fit in 64 bits
  if (userdata_byte_size(r) > static_cast<int64_t>(size - sizeof(userdata))) return nullptr;
  return r;
}
