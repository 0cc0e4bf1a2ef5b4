// The Lua globals `_fetch_remote` and `_fetch_remote_result`: HTTP jobs started and polled by
// processes.
#pragma once

#include <string>

#include "workstation/lua/lua.h"

void fetch_add_public_c_functions(tvlua::lua_State *L);

// The cart-image cache: a fetched cart image (a PNG of at least 512 bytes) from the cart
// library's file host or download endpoint is kept under "cache/carts" of the per-user data
// folder. The file name is the url's rest on the file host (sub-folders become folders of the
// cache), or the cart id after "lid=" with ".tvq.png"; "" (nothing kept) unless every part of
// it is a plain name ([A-Za-z0-9._-], not "." or "..").
std::string cart_image_cache_name(const std::string &url);
struct gurl_job;
void cart_image_cache(gurl_job *job);
