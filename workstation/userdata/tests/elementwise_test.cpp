// Typed-array operations from C: what each charges, fuzz tests of random shapes, offsets,
// strides and span counts against a plain model of the pairs the element-wise operators visit,
// and matrix products against the plain sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "workstation/userdata/tests/array_fixture.h"

namespace {

// Random test values: uniform picks, and now and then the int32 limits.
struct Picks {
  std::mt19937 rng;
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  // One draw in `odds` gives INT32_MIN, one INT32_MAX and, when `wide`, one a value within
  // +-2^30; the others fall within +-small.
  int edge(int small, int odds, bool wide) {
    const int k = pick(0, odds - 1);
    if (k == 0) return INT32_MIN;
    if (k == 1) return INT32_MAX;
    if (k == 2 && wide) return pick(-1 << 30, 1 << 30);
    return pick(-small, small);
  }
};

using namespace tvlua;

class Elementwise : public ArrayFixture {
 protected:
  std::vector<int32_t> elements(const char *global) {
    lua_getglobal(L, global);
    userdata *r = to_userdata_record(L, -1);
    lua_pop(L, 1);
    std::vector<int32_t> v(static_cast<size_t>(userdata_count(r)));
    memcpy(v.data(), userdata_elements(r), v.size() * 4);
    return v;
  }
};

TEST_F(Elementwise, Charges) {
  ASSERT_EQ(run("u100 = userdata('u8', 100) i100 = userdata('i32', 100) u256 = userdata('u8', 256) "
                "f = userdata('f64', 1000) i64 = userdata('i64', 1000) u = userdata('u8', 1000) "
                "for k, f in pairs(USERDATA) do _G[k] = f end"),
            "");
  const ChargeCase cases[] = {
      {"add", "u100, 1", 1 + 4},              // the result copy (100 >> 7, at least 1), then 100 / 24
      {"copy", "u256", 2 + 10},               // 256 >> 7, then 256 / 24
      {"add", "i100, 1, true", 4},            // in place: no copy
      {"add", "i100, 1, true, 0, 100", 1},    // nothing processed: a charge of 0 costs 1
      {"add", "i100, 1, true, 0, 0, -4", 0},  // a negative count charges nothing
      {"add", "i100, 1, true, 0, 0, 4, 1, 4, 10", 2 + 40 / 24},
      {"add", "i100, 1, true, 0, 0, 1000, 1, 1, 100", 50 + 5050 / 24},  // spans of 100 - j pairs
      {"mul", "i64, 3, true", 125},
      {"pow", "f, 3, true", 1000},
      {"min", "u, 3, true", 250},
      {"max", "i64, 3, true", 500},
      {"band", "u, 3, true", 41},
      {"shl", "i64, 3, true", 83},
      {"band", "f, 3, true", 0},  // refused
      {"abs", "u, nil, true", 250},
      {"sgn", "f, nil, true", 500},
      {"div", "u, 3, true", 250},
      {"mod", "f, 3, true", 250},
      {"idiv", "i64, 3, true", 500},
      {"add", "u, vec(1), true", 0},  // refused: another element type
      {"convert", "u, 'u8'", 0},      // a plain copy
      {"convert", "u, 'i32'", 500},
      {"convert", "i64, 'i16'", 1000},
      {"convert", "u, 'f64'", 2000},
      {"convert", "f, 'i64'", 2000},
      {"convert", "u, 'u8', true", 1000},
      {"take", "u, userdata('i32', 48)", 2 + 8},
      {"take", "f, userdata('i32', 48)", 4 + 8},
      {"take", "u, userdata('i32', 48), nil, 0, 0, 4, 1, 4, 48", 8 + 8},
      {"row", "userdata('u8', 9, 2), 1", 2},
      {"column", "userdata('u8', 2, 9), 1", 4},
      {"transpose", "userdata('u8', 9, 9)", 0},
      {"dot", "vec(1, 2, 3, 4, 5, 6, 7, 8), userdata('f64', 9)", 2},
      {"magnitude", "userdata('f64', 16)", 4},
      {"distance", "userdata('f64', 16), userdata('f64', 9)", 3},
      {"cross", "vec(1, 2, 3), vec(3, 2, 1)", 2},
      {"matmul", "userdata('f64', 4, 8), userdata('f64', 3, 4)", 3 * 4 * 8 / 8},
      {"matmul", "userdata('f64', 4, 8), userdata('f64', 3, 4), nil, 2", 12},
      {"matmul2d", "userdata('f64', 2, 10), userdata('f64', 2, 3), nil, 1", 6},
      {"matmul2d", "userdata('f64', 2, 6), userdata('f64', 2, 3), nil, 3", 6 * 12 / 8 + 1},
      {"matmul3d", "userdata('f64', 3, 8), userdata('f64', 3, 4), nil, 1", 8},
      {"matmul3d", "userdata('f64', 3, 8), userdata('f64', 3, 4)", 0},  // mode 8: refused
      {"matmul3d", "userdata('f64', 3, 8), userdata('f64', 3, 4), nil, 4", 8},
      {"lerp", "userdata('u8', 100)", 0},
  };
  expect_charges(cases);
}

// The pairs as defined: span-major when the span is at least as long as the span count,
// position-major otherwise, each pair read and written in turn.
struct Call {
  int op;  // 0 copy, 1 add, 2 sub
  int ob, oa, len, sb, sa, count;
};

int64_t model(const Call &c, std::vector<int32_t> &dest, const std::vector<int32_t> &a,
              const std::vector<int32_t> *b, int32_t x, bool b_is_dest, bool a_is_dest) {
  int64_t na = static_cast<int64_t>(a.size()), nb = b ? static_cast<int64_t>(b->size()) : 0, pairs = 0;
  auto pair = [&](int64_t j, int64_t k) {
    int64_t ia = c.oa + j * c.sa + k, ib = c.ob + j * c.sb + k;
    if (ia < 0 || ia >= na || (b && (ib < 0 || ib >= nb))) return;
    uint32_t first = static_cast<uint32_t>(a_is_dest ? dest[ia] : a[ia]);
    uint32_t second = static_cast<uint32_t>(b ? (b_is_dest ? dest[ib] : (*b)[ib]) : x);
    uint32_t v = c.op == 0 ? second : c.op == 1 ? first + second : first - second;
    dest[ia] = static_cast<int32_t>(v);
    pairs++;
  };
  if (c.len >= c.count) {
    for (int64_t j = 0; j < c.count; j++)
      for (int64_t k = 0; k < c.len; k++) {
        int64_t ia = c.oa + j * c.sa + k, ib = c.ob + j * c.sb + k;
        if (ia >= na || (b && ib >= nb)) break;  // both only grow along a span
        pair(j, k);
      }
  } else {
    for (int64_t k = 0; k < c.len; k++)
      for (int64_t j = 0; j < c.count; j++) pair(j, k);
  }
  return pairs;
}

TEST_F(Elementwise, RandomSpansMatchThePairModel) {
  Picks picks{std::mt19937(12345)};
  auto pick = [&](int lo, int hi) { return picks.pick(lo, hi); };
  auto extreme = [&](int small) { return picks.edge(small, 10, true); };
  static const char *ops[] = {"copy", "add", "sub"};
  ASSERT_EQ(run("copy, add, sub = USERDATA.copy, USERDATA.add, USERDATA.sub"), "");
  for (int iter = 0; iter < 4000; iter++) {
    int na = pick(1, 24), nb = pick(1, 24);
    Call c{pick(0, 2), extreme(30), extreme(30), pick(-2, 24), extreme(6), extreme(6), pick(-2, 24)};
    if (pick(0, 7) == 0 && c.count <= 3 && std::abs(static_cast<int64_t>(c.oa)) < 100 &&
        std::abs(static_cast<int64_t>(c.ob)) < 100)
      c.len = 0x1000000;    // the default span: clipped to the arrays
    int form = pick(0, 4);  // 0 separate b, 1 b is the destination, 2 b is a in place, 3 number, 4 a is b
    std::vector<int32_t> a(static_cast<size_t>(na)), b(static_cast<size_t>(nb)), d(a.size());
    for (auto &v : a) v = pick(-1000, 1000);
    for (auto &v : b) v = pick(-1000, 1000);
    for (auto &v : d) v = pick(-1000, 1000);
    if (form != 0 && form != 3) b = form == 1 ? d : a;
    // set the arrays up as globals A, B, D
    for (auto [name, v] : {std::pair{"A", &a}, std::pair{"B", &b}, std::pair{"D", &d}}) {
      userdata *r = create_userdata(L, "i32", 1, static_cast<int>(v->size()), 1, nullptr);
      memcpy(userdata_elements(r), v->data(), v->size() * 4);
      lua_setglobal(L, name);
    }
    std::string operand = form == 3 ? "7" : form == 1 ? "D" : form == 4 ? "A" : "B";
    std::string destination = form == 2 || form == 4 ? "true" : "D";
    if (form == 2) operand = "A";
    char args[256];
    snprintf(args, sizeof args, "A, %s, %s, %d, %d, %d, %d, %d, %d", operand.c_str(), destination.c_str(),
             c.ob, c.oa, c.len, c.sb, c.sa, c.count);
    std::string call = std::string(ops[c.op]) + "(" + args + ")";
    std::vector<int32_t> want = destination == "D" ? d : a;
    bool in_place = destination == "true";
    const std::vector<int32_t> *bp = form == 3 ? nullptr : &b;
    int64_t pairs = model(c, want, a, bp, 7, form == 1 || form == 2 || form == 4, in_place);
    int64_t cost = std::min(c.len, c.count) / 2 + pairs / 24;
    ASSERT_EQ(charge(ops[c.op], args), cost < 0 ? 0 : std::max<int64_t>(cost, 1)) << call;
    ASSERT_EQ(elements(in_place ? "A" : "D"), want) << call << " form " << form;
  }
}

}  // namespace

namespace {

// Gathers with random indices, offsets, strides, spans and counts, in place and into arrays
// of other sizes: under the address sanitizer nothing may be touched outside the arrays.
TEST_F(Elementwise, RandomGathersStayInsideTheArrays) {
  Picks picks{std::mt19937(777)};
  auto pick = [&](int lo, int hi) { return picks.pick(lo, hi); };
  auto any = [&](int small) { return picks.edge(small, 8, false); };
  ASSERT_EQ(run("take = USERDATA.take"), "");
  static const char *types[] = {"u8", "i16", "i32", "i64", "f64"};
  for (int iter = 0; iter < 3000; iter++) {
    const char *type = types[pick(0, 4)];
    int ni = pick(1, 12);
    char setup[512];
    snprintf(setup, sizeof setup,
             "S = userdata('%s', %d) D = userdata('%s', %d, %d) I = userdata('i32', %d) "
             "for i = 0, #S - 1 do S[i] = i + 1 end for i = 0, #I - 1 do I[i] = math.random(-4, 16) end",
             type, pick(1, 16), type, pick(1, 6), pick(1, 3), ni);
    ASSERT_EQ(run(setup), "");
    const char *dest = pick(0, 2) == 0 ? "true" : pick(0, 1) ? "D" : "nil";
    char args[256];
    snprintf(args, sizeof args, "S, I, %s, %d, %d, %d, %d, %d, %d", dest, any(14), any(20), any(8) % 40,
             any(4), any(6), pick(0, 3) == 0 ? any(20) : pick(-1, 14));
    charge("take", args);
  }
}

}  // namespace

namespace {

// The product of random matrices (signed zeros, infinities and values far apart in size, so
// that any other order of the additions shows) against the plain row-by-column sum, bit for
// bit, in a new array, in place and with row groups, with the charge of each form.
TEST_F(Elementwise, MatrixProductsMatchTheRowByColumnSum) {
  std::mt19937 rng(2024);
  auto value = [&] {
    const int k = static_cast<int>(rng() % 16);
    if (k == 0) return -0.0;
    if (k == 1) return k * HUGE_VAL;
    return std::ldexp(static_cast<double>(static_cast<int32_t>(rng())), static_cast<int>(rng() % 80) - 60);
  };
  ASSERT_EQ(run("matmul = USERDATA.matmul"), "");
  for (int iter = 0; iter < 300; iter++) {
    const int ah = static_cast<int>(rng() % 9) + 1, aw = static_cast<int>(rng() % 9) + 1;
    const bool in_place = rng() % 4 == 0;
    const int bw = in_place ? aw : static_cast<int>(rng() % 9) + 1;
    const int groups[] = {1, ah};
    const int p = ah % 2 == 0 && rng() % 2 ? 2 : groups[rng() % 2];
    std::vector<double> a(static_cast<size_t>(ah * aw)), b(static_cast<size_t>(aw * bw));
    for (double &v : a) v = value();
    for (double &v : b) v = value();
    for (auto [name, v, w, h] : {std::tuple{"A", &a, aw, ah}, std::tuple{"B", &b, bw, aw}}) {
      userdata *r = create_userdata(L, "f64", 2, w, h, nullptr);
      memcpy(userdata_elements(r), v->data(), v->size() * 8);
      lua_setglobal(L, name);
    }
    std::vector<double> want(static_cast<size_t>(ah * bw));
    for (int r = 0; r < ah; r++)
      for (int j = 0; j < bw; j++) {
        double sum = 0.0;
        for (int k = 0; k < aw; k++) sum += a[r * aw + k] * b[k * bw + j];
        want[r * bw + j] = sum;
      }
    char args[64];
    snprintf(args, sizeof args, "A, B, %s, %d", in_place ? "true" : "nil", p);
    // every charge is a cycle at least; in place, each row group is first copied aside
    ASSERT_EQ(charge("matmul", args), std::max(1, bw * aw * ah / 8) + (in_place ? ah / p : 0)) << args;
    if (!in_place) {
      ASSERT_EQ(run(std::string("R = matmul(") + args + ")"), "");
    }
    lua_getglobal(L, in_place ? "A" : "R");
    userdata *got = to_userdata_record(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(memcmp(userdata_elements(got), want.data(), want.size() * 8), 0) << args << " iter " << iter;
  }
}

}  // namespace

namespace {

// Contiguous f64 runs (the loops that may run in wide vectors) against one scalar operation per
// element, bit for bit: random lengths and offsets, all three operand forms, and values with
// signed zeros, infinities, a NaN, tiny and huge magnitudes.
TEST_F(Elementwise, F64RunsMatchOneOperationPerElement) {
  std::mt19937 rng(51);
  auto value = [&] {
    switch (rng() % 12) {
      case 0:
        return -0.0;
      case 1:
        return 0.0;
      case 2:
        return (rng() % 2 ? 1 : -1) * HUGE_VAL;
      case 3:
        return std::numeric_limits<double>::quiet_NaN();
      case 4:
        return std::ldexp(static_cast<double>(rng() % 1000), -1070);  // subnormal
      default:
        return std::ldexp(static_cast<double>(static_cast<int32_t>(rng())),
                          static_cast<int>(rng() % 200) - 100);
    }
  };
  using Rule = double (*)(double, double);
  const std::pair<const char *, Rule> ops[] = {
      {"add", [](double p, double q) { return p + q; }},
      {"sub", [](double p, double q) { return p - q; }},
      {"mul", [](double p, double q) { return p * q; }},
      {"min", [](double p, double q) { return p < q ? p : q; }},
      {"max", [](double p, double q) { return p > q ? p : q; }},
      {"copy", [](double, double q) { return q; }},
  };
  ASSERT_EQ(run("for k, f in pairs(USERDATA) do _G[k] = f end"), "");
  for (int iter = 0; iter < 600; iter++) {
    const auto &[name, rule] = ops[iter % 6];
    const int n = static_cast<int>(rng() % 70) + 1, oa = static_cast<int>(rng() % 4),
              ob = static_cast<int>(rng() % 4), form = static_cast<int>(rng() % 3);  // AA, AN, NA
    std::vector<double> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
    for (double &v : a) v = value();
    for (double &v : b) v = value();
    const double x = value();
    for (auto [global, v] : {std::pair{"A", &a}, std::pair{"B", &b}, std::pair{"D", &b}}) {
      userdata *r = create_userdata(L, "f64", 1, n, 1, nullptr);
      memcpy(userdata_elements(r), v->data(), v->size() * 8);
      lua_setglobal(L, global);
    }
    lua_pushnumber(L, x);
    lua_setglobal(L, "X");
    // D starts as a copy of B; the run covers a from oa (and b from ob) to the nearer end
    std::vector<double> want = b;
    const int len = std::min(n - oa, n - ob);
    for (int t = 0; t < (form == 0 ? len : n - oa); t++) {
      const double p = a[static_cast<size_t>(oa + t)];
      want[static_cast<size_t>(oa + t)] = form == 0   ? rule(p, b[static_cast<size_t>(ob + t)])
                                          : form == 1 ? rule(p, x)
                                                      : rule(x, p);
    }
    char call[128];
    const char *shape[] = {"%s(A, B, D, %d, %d)", "%s(A, X, D, %d, %d)", "%s(X, A, D, %d, %d)"};
    snprintf(call, sizeof call, shape[form], name, ob, oa);
    ASSERT_EQ(run(call), "") << call;
    lua_getglobal(L, "D");
    userdata *d = to_userdata_record(L, -1);
    lua_pop(L, 1);
    ASSERT_EQ(memcmp(userdata_elements(d), want.data(), want.size() * 8), 0) << call << " n " << n;
  }
}

}  // namespace
