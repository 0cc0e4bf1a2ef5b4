// Include expansion: `#include name` lines in cart code pull in a text file or the code of
// another cart (whole, or one tab with "name:n"). The flattened text records where each
// included file's lines landed, so errors inside it can be reported by file and line.
#pragma once

struct KelmFile;
struct CartNotes;

constexpr int KQ_MAX_INCLUDES = 256;

struct include_record {
  char name[256];  // the text after "#include ", trimmed, ":" part included
  int start;       // line breaks in the flattened text before the inserted text
  int end;         // ... and after it
};
extern include_record include_info[KQ_MAX_INCLUDES + 1];
extern int num_includes;

// Writes the flattened code into out (KQ_FLATTEN_BUFFER bytes). 0, or 1 with the reason in the
// notes (see notes.h).
int zandev_flatten_includes(const char *code, char *out, CartNotes *notes);
// Parses the text after "#include ": the host path (1024 bytes; empty when the name gives
// none), the tab (-1 for all) and the record name (256 bytes). A name that leads out of the
// carts folder (or, for a cart kept elsewhere, out of the cart's own folder) gives no path and
// the reason; otherwise null.
const char *get_include_filename(const char *text, char *out_path, int *out_tab, char *record);
// The text to insert (always ending in a line break), or null.
KelmFile *load_included_text(const char *path, int tab, CartNotes *notes);

int last_included_files();
int included_start(int i);
int included_end(int i);
const char *included_name(int i);
