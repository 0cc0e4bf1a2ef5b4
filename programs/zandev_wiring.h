// Wires the console's layers together: each layer installs what the layers below it call
// through their service tables (the shell's services for the machine and the editors, the
// prompt commands, menus, captures, devices, clipboard codes, dropped files, help and export
// tools, the browser, the editors and the sound engine). The program calls this before the
// engine's frame driver starts the console; tests that start the real console in-process call
// it too. Installing again is harmless: every table is a constant.
#pragma once

void zandev_install_services();
// Only the shell's and the browser's tables (the first part of the above): tests of the prompt
// and its commands run the machine with the stand-ins of the editors and the sound engine.
void zandev_install_prompt_services();
