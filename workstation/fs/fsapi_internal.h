// What the file globals' own sources (fsapi*.cpp) share and nobody else calls: the argument
// helpers, the path rules every global asks before it acts and the way each says no, the
// sandbox's check, the image conversions, and the globals themselves for the one table that
// registers them (fsapi.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "workstation/fs/fsapi.h"
#include "workstation/fs/retrace.h"
#include "workstation/kernel/api.h"
#include "workstation/kernel/buffer.h"
#include "workstation/lua/lua.h"

namespace tvfs {

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};
using MallocPtr = std::unique_ptr<uint8_t, FreeDeleter>;

using WritePart = std::pair<const void *, size_t>;

constexpr const char *kNoAccess = "permission denied";

// ---- arguments and results (fsapi_paths.cpp) ----------------------------------------------------

bool starts_with(const char *s, size_t n, const char *prefix);
bool is_text_ext(const char *ext);  // "txt", "pn", "lua": host text
bool is_png_ext(const char *ext);   // "png", "kq.png"
const char *string_arg(tvlua::lua_State *L, int idx, size_t *len = nullptr);
const char *location_arg(tvlua::lua_State *L, int idx);
void push_buffer(tvlua::lua_State *L, const Buffer *b);
BufferPtr read_whole(const char *path, const char *mode);
int push_refusal(tvlua::lua_State *L, const char *message);
int push_refusal(tvlua::lua_State *L, const std::string &message, const char *prefix = "");
int push_bad_path(tvlua::lua_State *L, const char *why, int nils, const char *prefix = "");
std::string host_reason(int error);
std::string shown_path(const char *path);

// ---- the path rules (fsapi_paths.cpp) -----------------------------------------------------------

// What a path is asked for: a file that is there to be read, a file to be made, or a folder.
enum class Use { read, make, make_folder };

std::string name_refusal(const char *path, Use use);
std::string link_refusal(const char *path);
std::string path_refusal(const char *path, Use use);
std::string folder_refusal(const char *path);
std::string holder_refusal(const char *path);
std::string write_failure(const char *path, bool skip_exact, int error,
                          const std::string &lead = kWriteFailed);

// ---- what a sandboxed process may reach (fsapi_sandbox.cpp) -------------------------------------

enum class Access { read, write };

bool within(std::string_view path, std::string_view folder);
bool sandbox_allows(const char *path, Access access);
bool sandbox_allows_history(RetraceQuery q, const char *arg);

// ---- images (fsapi_image.cpp) -------------------------------------------------------------------

MallocPtr decode_image(const char *ext, const uint8_t *data, size_t len, int flags, uint32_t *w, uint32_t *h);
bool is_image_value(tvlua::lua_State *L, int idx);
MallocPtr encode_image(tvlua::lua_State *L, const char *ext, size_t *out_len);

// ---- fetch (fsapi_fetch.cpp) --------------------------------------------------------------------

int push_metadata(tvlua::lua_State *L, const Buffer *b);

// ---- the globals, by file -----------------------------------------------------------------------

int lua54_store(tvlua::lua_State *L);  // fsapi_store.cpp
int lua54_store_metadata_str_to_file(tvlua::lua_State *L);
int lua54_fetch(tvlua::lua_State *L);  // fsapi_fetch.cpp
int lua54_fetch_metadata_from_file(tvlua::lua_State *L);
int lua54_fetch_retrace(tvlua::lua_State *L);  // fsapi_history.cpp
int lua54_fetch_retrace_metadata(tvlua::lua_State *L);
int lua54_retrace_get_attr(tvlua::lua_State *L);
int lua54_fstat(tvlua::lua_State *L);  // fsapi_folders.cpp
int lua54_fid(tvlua::lua_State *L);
int lua54_cart_state(tvlua::lua_State *L);
int lua54_keep(tvlua::lua_State *L);
int lua54_kept(tvlua::lua_State *L);
int lua54_carts_held(tvlua::lua_State *L);
int lua54_ls(tvlua::lua_State *L);
int lua54_mkdir(tvlua::lua_State *L);
int lua54_fdelete(tvlua::lua_State *L);
int lua54_fcopy(tvlua::lua_State *L);        // fsapi_copy.cpp
int lua54_cache_store(tvlua::lua_State *L);  // fsapi_cache.cpp
int lua54_cache_fetch(tvlua::lua_State *L);
int lua54_vok(tvlua::lua_State *L);  // fsapi_text.cpp
int lua54_unvok(tvlua::lua_State *L);
int lua54_create_delta(tvlua::lua_State *L);
int lua54_apply_delta(tvlua::lua_State *L);
int lua54_path(tvlua::lua_State *L);
int lua54_hloc(tvlua::lua_State *L);
int lua54_ext(tvlua::lua_State *L);
int lua54_is_well_formed_hub_path(tvlua::lua_State *L);

// The file history's listings, one global per query (fsapi.cpp names them).
template <int (*List)(tvlua::lua_State *, const char *), RetraceQuery Q>
int lua54_list_retrace(tvlua::lua_State *L) {
  const char *path = location_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  return path != nullptr && sandbox_allows_history(Q, path) ? List(L, path) : 0;
}

}  // namespace tvfs
