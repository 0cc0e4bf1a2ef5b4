// The system functions of the console's Lua API: load, run, stop, reset, ls, printh, extcmd and
// scoresub, and the console's root folder as they and the prompt's commands see it.
#pragma once

#include <cstddef>
#include <string>

#include "console/runtime/api.h"

ApiFunction kq_load, kq_run, kq_stop, kq_reset, kq_ls, kq_printh, kq_extcmd, kq_scoresub;

// Log file path of printh: 0 on success, 1 for a refused name, 2 for a path that leads out of
// the carts folder.
int get_kql_log_file_name(const char *name, char *out, size_t size, int to_desktop);

// Opens a folder on the desktop (the engine's opener: no shell involved); replaceable by a
// recorder.
extern void (*commands_folder_opener)(const char *path);
// Empties the list of files printh wrote, its byte count and the folder-open count (the
// periodic rate-limit reset).
void reset_command_rate_limits();
// The same plus the one-time messages and the clipboard copy (a new console session).
void reset_command_state();

// The root folder as a host path with one trailing "/".
std::string zandev_root_folder();
// The cart files resolve console paths with their own copy of the root and current folder:
// this brings it up to date.
void zandev_sync_cart_paths();
// The name and extension of a path, cut to cap bytes.
void zandev_name_and_extension(const char *path, char *out, size_t cap);
// A name a command or a cart's file call was given that the one file-name filter refuses
// (zandev_legal_file_name; `extra`: the command's own characters): prints "* <command> failed *",
// "illegal filename:" and the whole name as given, and answers true. Never cut at a NUL: the
// call goes no further.
bool zandev_refuse_file_name(const char *command, const char *name, size_t len, const char *extra = "");
// A name of len bytes (0: up to its NUL) longer than a command takes (512), or whose file name
// (its last part) is longer than the host takes (255): prints "* <command> failed *", "filename
// too long:" and the limit, and answers true, so the call fails with its reason.
bool zandev_refuse_long_name(const char *command, const char *name, size_t len = 0);
// "@clip" and its cart-form variants: the clipboard as a cart file.
bool zandev_is_clip_name(const char *name);
// Charges whole cycles (not units) to the running slice.
void zandev_charge_cycles(int cycles);
