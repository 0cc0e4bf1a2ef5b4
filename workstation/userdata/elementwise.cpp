// Element-wise operators of the typed arrays: one operand contract (operands, destination,
// spans, clipping, order, cost) in front of the per-type loops of elementwise_kernels.h.
#include <algorithm>
#include <array>

#include "workstation/kernel/api.h"
#include "workstation/lua/lmachine.h"
#include "workstation/userdata/elementwise_kernels.h"

using namespace tvlua;
using namespace ud;
using namespace ud::ew;

namespace {

// How an operator treats a missing or nil second operand.
enum class Missing { Refuse, SelfB, Zero };

struct OpInfo {
  Missing missing;
  bool ints_only;
  int cost_div[3];  // pairs per cycle: u8/i16/i32, i64, f64
};

constexpr OpInfo op_info[kOps] = {
    {Missing::Refuse, false, {24, 12, 12}},  // add
    {Missing::Refuse, false, {24, 12, 12}},  // sub
    {Missing::Refuse, false, {16, 8, 8}},    // mul
    {Missing::Refuse, false, {2, 1, 1}},     // pow
    {Missing::Refuse, false, {4, 2, 2}},     // min
    {Missing::Refuse, false, {4, 2, 2}},     // max
    {Missing::SelfB, false, {24, 12, 12}},   // copy
    {Missing::Zero, true, {24, 12, 12}},     // band
    {Missing::Zero, true, {24, 12, 12}},     // bor
    {Missing::Zero, true, {24, 12, 12}},     // bxor
    {Missing::Zero, true, {24, 12, 12}},     // shl
    {Missing::Zero, true, {24, 12, 12}},     // shr
    {Missing::SelfB, false, {4, 2, 2}},      // abs
    {Missing::SelfB, false, {4, 2, 2}},      // sgn
    {Missing::SelfB, false, {4, 2, 2}},      // sgn0
    {Missing::Zero, false, {4, 2, 4}},       // div
    {Missing::Zero, false, {4, 2, 4}},       // idiv
    {Missing::Zero, false, {4, 2, 4}},       // mod
};

// kernels[type]: the loops of u8, i16, i32, i64 and f64 arrays.
const std::array<const KernelTable *, 5> kernels = {&kernels_for<uint8_t>(), &kernels_for<int16_t>(),
                                                    &kernels_for<int32_t>(), &kernels_for<int64_t>(),
                                                    &kernels_for<double>()};

// The operand contract shared by every two-operand element-wise operator.
int elementwise(lua_State *L, Op op) {
  const OpInfo &info = op_info[static_cast<int>(op)];
  userdata *ra = to_userdata_record(L, 1), *rb = to_userdata_record(L, 2);
  if (ra == nullptr && rb == nullptr) return 0;
  // copy with an i32 array and another type is a gather through it
  if (op == Op::Copy && ra != nullptr && rb != nullptr && (rb->utype & 31) == UTYPE_I32 &&
      (ra->utype & 31) != UTYPE_I32)
    return lua54_ud_take(L);
  int type = type_index(ra != nullptr ? ra->utype : rb->utype);
  if (info.ints_only && type == ELEM_F64) return 0;
  int a_pos = 1;
  Form form = Form::AA;
  double x = 0;
  bool missing = lua_gettop(L) < 2 || lua_isnil(L, 2);
  if (missing && info.missing == Missing::Refuse) return 0;
  if (ra != nullptr && rb != nullptr && (ra->utype & 31) != (rb->utype & 31)) return 0;
  if (ra == nullptr) {
    x = lua_tonumberx(L, 1, nullptr);
    ra = rb;
    rb = nullptr;
    a_pos = 2;
    form = Form::NA;
  } else if (missing && info.missing == Missing::SelfB) {
    rb = ra;
  } else if (rb == nullptr) {
    form = Form::AN;
    if (lua_type(L, 2) == LUA_TNUMBER) x = lua_tonumber(L, 2);
  }
  userdata *dest = to_userdata_record(L, 3);
  if (dest != nullptr) {
    // a destination of another shape or element type would be written past its elements
    if (dest->width != ra->width || dest->height != ra->height || (dest->utype & 31) != (ra->utype & 31))
      return 0;
    lua_pushvalue(L, 3);
  } else if (lua_toboolean(L, 3)) {
    dest = ra;
    lua_pushvalue(L, a_pos);
  } else {
    dest = push_duplicate_userdata(L, ra);
    charge(userdata_count(ra) >> 7);
  }
  Spans s{arg32(L, 4, 0), arg32(L, 5, 0), arg32(L, 6, 0x1000000),
          arg32(L, 7, 1), arg32(L, 8, 1), arg32(L, 9, 1)};
  Operands o{userdata_elements(ra), rb ? userdata_elements(rb) : nullptr, userdata_elements(dest),
             userdata_count(ra),    rb ? userdata_count(rb) : 0,          x};
  int64_t pairs = (*kernels[type])[static_cast<int>(op)][static_cast<int>(form)](o, s);
  int cls = type <= ELEM_I32 ? 0 : type - ELEM_I32;  // the cost_div column
  int64_t cost = std::min(s.len, s.count) / 2 + pairs / info.cost_div[cls];
  charge(cost);
  return 1;
}

}  // namespace

int lua54_ud_add(lua_State *L) { return elementwise(L, Op::Add); }
int lua54_ud_sub(lua_State *L) { return elementwise(L, Op::Sub); }
int lua54_ud_mul(lua_State *L) { return elementwise(L, Op::Mul); }
int lua54_ud_pow(lua_State *L) { return elementwise(L, Op::Pow); }
int lua54_ud_min(lua_State *L) { return elementwise(L, Op::Min); }
int lua54_ud_max(lua_State *L) { return elementwise(L, Op::Max); }
int lua54_ud_copy(lua_State *L) { return elementwise(L, Op::Copy); }
int lua54_ud_band(lua_State *L) { return elementwise(L, Op::Band); }
int lua54_ud_bor(lua_State *L) { return elementwise(L, Op::Bor); }
int lua54_ud_bxor(lua_State *L) { return elementwise(L, Op::Bxor); }
int lua54_ud_shl(lua_State *L) { return elementwise(L, Op::Shl); }
int lua54_ud_shr(lua_State *L) { return elementwise(L, Op::Shr); }
int lua54_ud_abs(lua_State *L) { return elementwise(L, Op::Abs); }
int lua54_ud_sgn(lua_State *L) { return elementwise(L, Op::Sgn); }
int lua54_ud_sgn0(lua_State *L) { return elementwise(L, Op::Sgn0); }
int lua54_ud_div(lua_State *L) { return elementwise(L, Op::Div); }
int lua54_ud_idiv(lua_State *L) { return elementwise(L, Op::Idiv); }
int lua54_ud_mod(lua_State *L) { return elementwise(L, Op::Mod); }
