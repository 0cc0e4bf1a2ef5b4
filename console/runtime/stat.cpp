// (being written)
#include "console/runtime/stat.h"

int kq_stat_full(lua_State *) { return 0; }
