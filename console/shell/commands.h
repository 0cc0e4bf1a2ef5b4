// The prompt's commands (save, cd, mkdir, folder, info, backup, import, export, the installers,
// browse, keyconfig, help, shutdown, reboot and login; the machine's own load, run, ls and the
// other system functions are in console/runtime/api_system.h), the words typed for them, and
// the config command.
#pragma once

#include <cstddef>

// Adds the commands to the machine's API (every new Lua machine gets them).
void zandev_install_commands();

// Runs a line typed at the prompt: a prompt word becomes a call of its function, "s" opens the
// browser, "config ..." changes a setting; anything else runs as Lua.
void run_prompt_line(const char *line);
// The line with its prompt word turned into a call (written into out), or the line itself.
const char *rewrite_prompt_words(const char *line, char *out, size_t cap);
const char *dealias(const char *word);

// The config command (the text after "config ").
void run_config(const char *argument);
