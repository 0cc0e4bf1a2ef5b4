// The export and import commands as the prompt and the command line run them: the working
// cart turned into pictures, sound files, cart files and players, and pictures brought back
// into it. The file work is the cart code's (console/carts/export_*.h); this part reaches the
// machine, the sound engine, the editors and the data file for it.
#pragma once

struct KelmFile;

// 0 exported, anything else failed.
int do_export(const char *argument);
void do_import(const char *argument);

// Renders sfx `sfx` (pattern -1) or the song from `pattern` of the working cart into the
// stream as 16-bit mono samples. Returns the bytes written.
int export_raw(KelmFile *out, int sfx, int pattern);
// The live audio recording saved as the next capture name for "wav". 0 saved.
int save_stream_wav(int in_current_folder);

// Installs the export, import and recording entries in the shell's tool and capture tables,
// keeping every other entry as it is.
void zandev_install_export_tools();
