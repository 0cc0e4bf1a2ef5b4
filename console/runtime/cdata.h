// Cart data files: the 64 persistent numbers of cartdata(), kept per id as a text file of
// 8 lines of 8 hexadecimal words in the cart data folder.
#pragma once

#include "console/lua/lua.h"

// Opens the cart data of an id for cartdata(), whose errors are raised in the calling Lua state
// L: 0 a file was read, 1 no running cart or no file (data zero), 2 a runtime error was raised,
// 3 a missing id.
int load_cdata_from(kqlua::lua_State *L, const char *id);
// 0 done or nothing to write, 1 the file could not be written.
int save_cdata();
int is_legal_cdata_cart_label_char(int c);
