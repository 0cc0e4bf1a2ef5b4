// The console commands and the files API: load, save, run, stop, reset, the file commands,
// info, backup, import/export, installers, browser and key configuration, help, shutdown,
// reboot, extcmd, printh and the online stubs.
#pragma once

#include <cstddef>

#include "console/lua/lua.h"

using kqlua::lua_State;

int kq_load(lua_State *L);
int kq_save(lua_State *L);
int kq_run(lua_State *L);
int kq_stop(lua_State *L);
int kq_reset(lua_State *L);
int kq_ls(lua_State *L);
int kq_cd(lua_State *L);
int kq_mkdir(lua_State *L);
int kq_folder(lua_State *L);
int kq_info(lua_State *L);
int kq_backup(lua_State *L);
int kq_import(lua_State *L);
int kq_export(lua_State *L);
int kq_install_demos(lua_State *L);
int kq_install_games(lua_State *L);
int kq_browse(lua_State *L);
int kq_keyconfig(lua_State *L);
int kq_help(lua_State *L);
int kq_shutdown(lua_State *L);
int kq_reboot(lua_State *L);
int kq_extcmd(lua_State *L);
int kq_printh(lua_State *L);
int kq_login(lua_State *L);
int kq_scoresub(lua_State *L);

// Log file path of printh: 0 on success, 1 for a refused name.
int get_kql_log_file_name(const char *name, char *out, size_t size, int to_desktop);

// Opens a folder on the desktop (the engine's opener: no shell involved); replaceable by a
// recorder.
extern void (*commands_folder_opener)(const char *path);
// Host of the online cart library that "#id" loads ask for the cart's info.
extern const char *commands_cart_library_host;
// Empties the list of files printh wrote, its byte count and the folder-open count (the
// periodic rate-limit reset).
void reset_command_rate_limits();
// The same plus the one-time messages and the clipboard copy (a new console session).
void reset_command_state();
