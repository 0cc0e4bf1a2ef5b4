// (being written)
#include "console/runtime/commands.h"

// Each function here ignores its Lua state and returns 0. Under Lua's C function convention that
// number is the count of results, so a script calling one of them gets no values back, no error is
// raised, and the arguments are left unread on the stack.
int kq_load(lua_State *) { return 0; }
int kq_save(lua_State *) { return 0; }
int kq_run(lua_State *) { return 0; }
int kq_stop(lua_State *) { return 0; }
int kq_reset(lua_State *) { return 0; }
int kq_ls(lua_State *) { return 0; }
int kq_cd(lua_State *) { return 0; }
int kq_mkdir(lua_State *) { return 0; }
int kq_folder(lua_State *) { return 0; }
int kq_info(lua_State *) { return 0; }
int kq_backup(lua_State *) { return 0; }
int kq_import(lua_State *) { return 0; }
int kq_export(lua_State *) { return 0; }
int kq_install_demos(lua_State *) { return 0; }
int kq_install_games(lua_State *) { return 0; }
int kq_browse(lua_State *) { return 0; }
int kq_keyconfig(lua_State *) { return 0; }
int kq_help(lua_State *) { return 0; }
int kq_shutdown(lua_State *) { return 0; }
int kq_reboot(lua_State *) { return 0; }
int kq_extcmd(lua_State *) { return 0; }
int kq_printh(lua_State *) { return 0; }
int kq_login(lua_State *) { return 0; }
int kq_scoresub(lua_State *) { return 0; }
