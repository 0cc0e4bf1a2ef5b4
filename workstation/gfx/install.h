// The drawing layer's entries in the kernel's table (DrawingServices, kernel/services.h): the
// drawing and printing globals of every new process, the release of a process's print, and
// the boot screen's text. Each program and test that runs processes installs them once at
// start-up; installing again changes nothing.
#pragma once

#include "workstation/lua/lua.h"

// The drawing and printing globals, set through api_set_globals (the system API's order
// places them among the kernel's).
void gfx_add_c_functions(tvlua::lua_State *L);
void gfx_install();
