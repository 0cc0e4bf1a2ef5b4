// Configuration of the console script language (16.16 fixed-point dialect).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#define LUA_IDSIZE 60
#define LUAI_MAXSTACK 1000000
#define LUAI_FIRSTPSEUDOIDX (-LUAI_MAXSTACK - 1000)
#define LUAI_MAXCCALLS 200
#define LUAL_BUFFERSIZE 1024
#define LUA_QL(x) "'" x "'"
#define LUA_QS LUA_QL("%s")

#define LUA_NUMBER std::int32_t
#define LUA_INTEGER std::ptrdiff_t
#define LUA_UNSIGNED std::uint32_t

#define LUAI_MAXSHORTLEN 40

namespace kqlua {
// Raw 16.16 fixed-point value: 1.0 is 0x10000.
using lua_Number = std::int32_t;
}  // namespace kqlua
