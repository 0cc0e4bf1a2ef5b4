// A process with typed arrays and two Lua globals over the object-text calls, as the system API
// will offer them: vok(value, flags) gives the text (or nil and a message), unvok(text) gives
// what the reader pushes (or nil and the reader's message). dump(...) shows values as text with
// their number kinds, so a test can compare whole results as one string.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "workstation/fs/services.h"
#include "workstation/fs/vok.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/tests/process_fixture.h"
#include "workstation/userdata/userdata.h"

class VokFixture : public ProcessFixture {
 protected:
  void SetUp() override {
    userdata_install();
    ProcessFixture::SetUp();
    using namespace tvlua;
    lua_pushcfunction(L, lua_vok);
    lua_setglobal(L, "vok");
    lua_pushcfunction(L, lua_unvok);
    lua_setglobal(L, "unvok");
    ASSERT_EQ(run(kDump), "");
    static const tvfs::FsServices services = {.kelm_debug = capture_log};
    tvfs::fs_set_services(&services);
    log().clear();
  }
  void TearDown() override {
    tvfs::fs_set_services(nullptr);
    ProcessFixture::TearDown();
    tvq_set_typed_array_services(nullptr);
  }

  static std::string &log() {
    static std::string text;
    return text;
  }

  // The text of the value of `expr` under `flags`, as bytes ("error: ..." when it cannot be made).
  std::string vok(const std::string &expr, int flags = 0) {
    using namespace tvlua;
    int base = lua_gettop(L);
    std::string chunk = "return " + expr;
    if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=vok", nullptr) != LUA_OK ||
        lua_pcall(L, 0, 1, 0) != LUA_OK) {
      std::string err = lua_tostring(L, -1);
      lua_settop(L, base);
      return "error: " + err;
    }
    Buffer *b = create_buffer_2(16, BUFFER_GROUP_API);
    int r = tvfs::stringify_object(L, -1, b, flags);
    EXPECT_EQ(lua_gettop(L), base + 1);
    std::string out =
        r != 0 ? "error: too large"
               : std::string(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
    destroy_buffer(b);
    lua_settop(L, base);
    return out;
  }
  // "count: dump of the values" for the bytes of `text` (the stack is checked for balance).
  std::string read(const std::string &text) {
    using namespace tvlua;
    int base = lua_gettop(L);
    int n = tvfs::destringify_object(L, text.data(), text.size());
    EXPECT_EQ(lua_gettop(L), base + n) << "stack not balanced";
    std::string out = std::to_string(n) + ":" + dump_top(n);
    lua_settop(L, base);
    return out;
  }
  // dump() of the n values on top, separated by "|".
  std::string dump_top(int n) {
    using namespace tvlua;
    std::string out;
    for (int i = n; i >= 1; i--) {
      lua_getglobal(L, "dump");
      lua_pushvalue(L, -1 - i);
      EXPECT_EQ(lua_pcall(L, 1, 1, 0), LUA_OK);
      if (i != n) out += "|";
      out += lua_tostring(L, -1);
      lua_pop(L, 1);
    }
    return out;
  }

 private:
  static void capture_log(const char *text) { log() += text; }

  static int lua_vok(tvlua::lua_State *L) {
    using namespace tvlua;
    int flags = static_cast<int>(luaL_optinteger(L, 2, 0));
    Buffer *b = create_buffer_2(256, BUFFER_GROUP_API);
    int r = tvfs::stringify_object(L, 1, b, flags);
    if (r != 0) {
      destroy_buffer(b);
      lua_pushnil(L);
      lua_pushstring(L, "value too large");
      return 2;
    }
    lua_pushlstring(L, reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
    destroy_buffer(b);
    return 1;
  }

  static int lua_unvok(tvlua::lua_State *L) {
    using namespace tvlua;
    size_t len = 0;
    const char *text = lua_tolstring(L, 1, &len);
    int n = tvfs::destringify_object(L, text, len);
    if (n > 0) return n;
    lua_pushnil(L);
    lua_pushstring(L, tvfs::vok_read_error());
    return 2;
  }

  // Tables with sorted keys, strings quoted with %q, integers plain, floats with a trailing "f",
  // typed arrays as type, sizes and elements.
  static constexpr const char *kDump = R"lua(
    function dump(v)
      local t = type(v)
      if t == "string" then return string.format("%q", v) end
      if t == "number" then
        if math.type(v) == "integer" then return tostring(v) end
        return string.format("%.14gf", v)
      end
      if t == "userdata" then
        local w, h, ty, d = v:attribs()
        local e = {}
        for i = 0, #v - 1 do e[#e + 1] = tostring(v[i]) end
        return ty .. "[" .. w .. "x" .. h .. "/" .. d .. "](" .. table.concat(e, ",") .. ")"
      end
      if t ~= "table" then return tostring(v) end
      local keys = {}
      for k in pairs(v) do keys[#keys + 1] = k end
      local function less(a, b)
        if type(a) ~= type(b) then return type(a) < type(b) end
        return a < b
      end
      for i = 2, #keys do  -- insertion sort: the dialect's table library has none
        local k, j = keys[i], i - 1
        while j >= 1 and less(k, keys[j]) do keys[j + 1] = keys[j] j = j - 1 end
        keys[j + 1] = k
      end
      local parts = {}
      for _, k in ipairs(keys) do parts[#parts + 1] = "[" .. dump(k) .. "]=" .. dump(v[k]) end
      return "{" .. table.concat(parts, ",") .. "}"
    end)lua";
};
