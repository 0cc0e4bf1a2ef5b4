// fetch and the metadata read: a file's bytes as a Lua value (unvok_from_fetched_buffer, which
// the network's fetch shares: decoded images, object text, else the raw text and its table), a
// cart file as raw bytes, and why nothing could be read where something stands in the way.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "workstation/fs/fsapi_internal.h"
#include "workstation/fs/host_text.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/vok.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"

using namespace tvlua;

namespace tvfs {

namespace {

// A fetched file becomes a value the process holds, so one it cannot hold is refused by its
// size, before a byte is read: nil, nil and why, as a failed download answers.
constexpr int64_t kFetchMax = kProcessMemoryLimit - kProcessMemoryBase;

// Runs push, which makes the fetched value on the stack, so that an error it raises (no memory
// for the value) jumps over no frame that holds bytes: they would never be let go. The count of
// values pushed, or -1 with the error on top of the stack, to be raised by the caller once it
// has let its own bytes go.
template <typename Push>
int push_protected(lua_State *L, Push &push) {
  const int base = lua_gettop(L);
  lua_pushcfunction(L, [](lua_State *S) {
    auto *f = static_cast<Push *>(lua_touserdata(S, 1));
    lua_pop(S, 1);
    return (*f)();
  });
  lua_pushlightuserdata(L, &push);
  if (lua_pcall(L, 1, LUA_MULTRET, 0) != LUA_OK) return -1;
  return lua_gettop(L) - base;
}

// Why a fetch gives no value: nil, nil and the reason, after "fetch: " (the value's place and
// the metadata's stay nil, so a caller that takes both still finds nil first).
int push_fetch_refusal(lua_State *L, const std::string &why) {
  lua_pushnil(L);
  lua_pushnil(L);
  return 2 + push_refusal(L, why, "fetch: ");
}

// Why nothing can be read at a path below a file whose name is a cart's that does not open as
// one (its bytes are no cart of its form, its extension is in upper case): the file the path
// goes through, nearest first, is asked (cart_file_refusal); "" when the path goes through no
// such file, so nothing is there.
std::string unopened_cart_refusal(const char *path) {
  BufferPtr np(normalise_tarvolin_path(path));
  if (np == nullptr) return "";
  std::string above = to_cstr(np.get());
  for (size_t slash; (slash = above.rfind('/')) != std::string::npos && slash > 0;) {
    above.resize(slash);
    const int kind = pdisk_entry_kind(above.c_str());
    if (kind == ENTRY_FOLDER) return "";
    if (kind == ENTRY_FILE) return cart_file_refusal(above.c_str(), true);
  }
  return "";
}

// A file that is there but did not read: nil, nil and why (with the host's reason when it
// gives one), as for a folder, which holds no file's bytes, and for a path inside a cart file
// that does not read as a cart. Nothing is there: nothing.
int push_unread(lua_State *L, const char *path) {
  int error = 0;
  const int kind = pdisk_entry_kind(path, &error);
  if (kind == ENTRY_FOLDER) return push_fetch_refusal(L, folder_refusal(path));
  if (kind != ENTRY_FILE) {
    const std::string why = unopened_cart_refusal(path);
    return why.empty() ? 0 : push_fetch_refusal(L, why);
  }
  lua_pushnil(L);
  lua_pushnil(L);
  if (error != 0)
    lua_pushfstring(L, "fetch: %s cannot be read: %s", path, host_reason(error).c_str());
  else
    lua_pushfstring(L, "fetch: %s cannot be read", path);
  return 3;
}

}  // namespace

int lua54_fetch(lua_State *L) {
  const char *path = string_arg(L, 1);
  if (path == nullptr) return 0;
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 2, "fetch: ");
  if (const std::string why = name_refusal(path, Use::read); !why.empty()) return push_fetch_refusal(L, why);
  if (!sandbox_allows(path, Access::read)) {
    // the value's place and the metadata's stay nil, as for any fetch that gives a reason
    lua_pushnil(L);
    lua_pushnil(L);
    lua_pushfstring(L, "fetch: permission denied: %s is outside what this sandboxed cart may read", path);
    return 3;
  }
  if (const std::string why = link_refusal(path); !why.empty()) return push_fetch_refusal(L, why);
  const int flags = static_cast<int>(tvq_intp(L, 2, 0));
  const bool raw_bytes = tvq_path_kind(path) != CART_NONE || (flags & 2);
  if (std::string why = pdisk_host_obstacle(path, raw_bytes ? 1 : 0, false); !why.empty())
    return push_fetch_refusal(L, why);
  if (const int64_t size = pfile_size64(path, raw_bytes ? 1 : 0); size > kFetchMax) {
    lua_pushnil(L);
    lua_pushnil(L);
    lua_pushfstring(L, "fetch: %s is too large (%d MB; a process holds at most %d MB)", path,
                    static_cast<int>(std::min<int64_t>(size >> 20, INT32_MAX)),
                    static_cast<int>(kProcessMemoryLimit >> 20));
    return 3;
  }
  int n = 0;
  {
    BufferPtr b = read_whole(path, raw_bytes ? "rf" : "rb");
    if (b == nullptr) return push_unread(L, path);
    auto push = [&] {
      push_buffer(L, b.get());
      return 1;
    };
    n = raw_bytes ? push_protected(L, push) : unvok_from_fetched_buffer(L, b.get(), path, flags);
  }
  return n >= 0 ? n : lua_error(L);
}

int push_metadata(lua_State *L, const Buffer *b) {
  if (b == nullptr) return 0;
  const char *text = reinterpret_cast<const char *>(b->data);
  if (!starts_with(text, static_cast<size_t>(b->length), "--[[vok")) return 0;
  return destringify_object_metadata(L, text, static_cast<size_t>(b->length));
}

int lua54_fetch_metadata_from_file(lua_State *L) {
  const char *path = string_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (path == nullptr) return 0;
  if (const std::string why = name_refusal(path, Use::read); !why.empty())
    return push_bad_path(L, why.c_str(), 1);
  if (!sandbox_allows(path, Access::read)) return 0;
  if (const std::string why = link_refusal(path); !why.empty()) return push_bad_path(L, why.c_str(), 1);
  return push_metadata(L, read_whole(path, "rm").get());
}

namespace {

// Whether object text read as what it says it is: a value (and, after a header, the header's
// table), and a value that is nil only where the text after the header holds nothing. A
// header without its closing "]]" never decoded, whatever the reader made of it.
bool object_text_decoded(lua_State *L, int base, int n, const char *text, size_t len) {
  if (n == 0) return false;
  if (!starts_with(text, len, "--[[vok")) return true;
  const size_t h = find_metadata_length(text, len);
  const auto ends_at = [&](size_t at) { return at >= 2 && text[at - 2] == ']' && text[at - 1] == ']'; };
  const bool closed = ends_at(h) || (h >= 3 && text[h - 1] == '\n' && ends_at(h - 1));
  if (!closed || n < 2) return false;
  if (!lua_isnil(L, base + 1)) return true;
  for (size_t i = h; i < len; i++)
    if (!isspace(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// The decoded image as a 2D userdata: u8 colours of the palette, or i32 colours with flag 1.
int push_image(lua_State *L, const uint8_t *rgba, uint32_t w, uint32_t h, int flags) {
  const int64_t n = static_cast<int64_t>(w) * h;
  spend_cpu(static_cast<int>((n / 2) & 0x3FFFFFFF));
  const bool i32 = flags & 1;
  userdata *u = typed_array_services.create_userdata(L, i32 ? "i32" : "u8", 2, static_cast<int>(w),
                                                     static_cast<int>(h), nullptr);
  if (u == nullptr) return 0;
  uint8_t *e = userdata_elements(u);
  if (!i32) {
    convert_bitmap_32_to_8(rgba, e, n);
  } else {
    for (int64_t i = 0; i < n; i++) {
      const uint8_t *p = rgba + 4 * i;
      const uint32_t v = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                         static_cast<uint32_t>(p[1]) << 8 | p[2];
      memcpy(e + 4 * i, &v, 4);
    }
  }
  return 1;
}

// Object text as its value (and header table), else the text itself and a table saying it
// has no metadata.
int push_text(lua_State *L, const char *ext, const char *text, size_t len) {
  if (strcmp(ext, "vok") == 0 || starts_with(text, len, "-- tarvolin object data") ||
      starts_with(text, len, "--[[vok")) {
    const int base = lua_gettop(L);
    const int n = destringify_object(L, text, len);
    if (object_text_decoded(L, base, n, text, len)) return n;
    // what does not decode is the file's own text: an empty or nil value in its place would
    // open empty in an editor, whose save would then write over it
    lua_settop(L, base);
  }
  lua_pushlstring(L, text, len);
  lua_createtable(L, 0, 1);
  lua_pushstring(L, "none");
  lua_setfield(L, -2, "metadata_format");
  return 2;
}

}  // namespace

int unvok_from_fetched_buffer(lua_State *L, Buffer *b, const char *name, int flags) {
  if (b == nullptr) return 0;
  char ext[64];
  snprintf(ext, sizeof ext, "%s", get_ext(name != nullptr ? name : ""));
  BufferPtr converted(is_text_ext(ext) ? decode_host_text(b) : nullptr);
  const Buffer *src = converted != nullptr ? converted.get() : b;
  const auto *data = src->data;
  const size_t len = static_cast<size_t>(src->length);
  uint32_t w = 0, h = 0;
  MallocPtr rgba = decode_image(ext, data, len, flags, &w, &h);
  auto push = [&] {
    return rgba != nullptr ? push_image(L, rgba.get(), w, h, flags)
                           : push_text(L, ext, reinterpret_cast<const char *>(data), len);
  };
  return push_protected(L, push);
}

}  // namespace tvfs
