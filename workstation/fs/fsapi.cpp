// The file layer's Lua globals (see fsapi.h): the one table that registers them. Each concern
// has its own file: the sandbox's file rules (fsapi_sandbox.cpp), the path rules and refusals
// every global shares (fsapi_paths.cpp), store and write_whole (fsapi_store.cpp), fetch
// (fsapi_fetch.cpp), images (fsapi_image.cpp), status, listings and folders
// (fsapi_folders.cpp), cp (fsapi_copy.cpp), the file history (fsapi_history.cpp), the download
// cache (fsapi_cache.cpp) and the string globals (fsapi_text.cpp).
#include "workstation/fs/fsapi.h"

#include "workstation/fs/fsapi_internal.h"
#include "workstation/lua/lauxlib.h"

using namespace tvlua;

namespace tvfs {

void fs_add_public_c_functions(lua_State *L) {
  static constexpr luaL_Reg globals[] = {
      {"store", lua54_store},
      {"_store_local", lua54_store},
      {"fetch", lua54_fetch},
      {"_fetch_local", lua54_fetch},
      {"_fetch_retrace", lua54_fetch_retrace},
      {"_fetch_metadata_from_file", lua54_fetch_metadata_from_file},
      {"_fetch_retrace_metadata", lua54_fetch_retrace_metadata},
      {"_store_metadata_str_to_file", lua54_store_metadata_str_to_file},
      {"vok", lua54_vok},
      {"_vok", lua54_vok},
      {"_vok_raw", lua54_vok},
      {"unvok", lua54_unvok},
      {"fstat", lua54_fstat},
      {"_fstat", lua54_fstat},
      {"_fid", lua54_fid},
      {"_cart_state", lua54_cart_state},
      {"_keep", lua54_keep},
      {"_kept", lua54_kept},
      {"_carts_held", lua54_carts_held},
      {"ls", lua54_ls},
      {"_ls", lua54_ls},
      {"mkdir", lua54_mkdir},
      {"_mkdir", lua54_mkdir},
      {"cp", lua54_fcopy},
      {"_fcopy", lua54_fcopy},
      {"_fdelete", lua54_fdelete},
      {"create_delta", lua54_create_delta},
      {"apply_delta", lua54_apply_delta},
      {"_cache_store", lua54_cache_store},
      {"_cache_fetch", lua54_cache_fetch},
      {"_retrace_get_attr", lua54_retrace_get_attr},
      {"_list_retrace_folder_moment", lua54_list_retrace<retrace_list_by_folder_moment, RETRACE_NAMES>},
      {"_list_retrace_by_loc", lua54_list_retrace<retrace_list_by_loc, RETRACE_DAYS>},
      {"_list_retrace_by_day", lua54_list_retrace<retrace_list_by_day, RETRACE_TIMES>},
      {"_path", lua54_path},
      {"_hloc", lua54_hloc},
      {"_ext", lua54_ext},
      {"_is_well_formed_hub_path", lua54_is_well_formed_hub_path},
  };
  api_set_globals(L, globals);
}

}  // namespace tvfs
