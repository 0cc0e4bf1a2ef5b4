// Wires the console's layers together: each layer installs what the layers below it call
// through their service tables (the shell's services for the machine and the editors, the
// prompt commands, menus, captures, devices, clipboard codes, dropped files, help and export
// tools, the browser, the editors and the sound engine). The program calls this before the
// engine's frame driver starts the console; tests that start the real console in-process call
// it too. Installing again is harmless: every table is a constant.
#pragma once

#include "engine/program.h"

void zandev_install_services();
// Only the shell's and the browser's tables (the first part of the above): tests of the prompt
// and its commands run the machine with the stand-ins of the editors and the sound engine.
void zandev_install_prompt_services();
// What the engine calls of the console (engine/program.h), for both of its mains: the shell is
// the application the frame loop drives, and its sound engine answers the engine's music fade,
// shut-down and volumes. `end` is the main's own end, the only place the program exits.
KelmProgramServices zandev_program_services(void (*end)(int status));
