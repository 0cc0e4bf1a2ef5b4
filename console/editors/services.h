// What the editors call of the shell above them: the prompt's line, the help pages, the hover
// text, the clipboards in "[gfx]" and audio code, and the settings the editors read or toggle.
// The shell installs the table at start-up (zandev_install_shell_services); until then, and for
// each entry it leaves null, the stand-in described with the entry answers.
#pragma once

#include "engine/services.h"

struct zandev_cart;
struct KelmBitmap;

struct EditorShellServices {
  // The prompt and the typed line, at the cursor. Stand-in: nothing is drawn.
  void (*draw_command_line)();
  // Prints the help pages of a topic; with none, of the word under the code cursor, each page
  // on a cleared screen (the view is already 0). Stand-in: no help is printed.
  void (*print_help_topic)(const char *topic);
  // The text under the editors while the pointer rests on an element (a printf format with up
  // to two ints); a message in the bar wins. Stand-in: no text is shown.
  void (*show_message_hover)(const char *format, int a, int b);
  // The audio editors' clipboard codes: the first `count` sfx of the clipboard cart (or, with
  // `patterns` set, its first `count` patterns with their sfx) go on the host clipboard as
  // text; the host clipboard's audio code comes back as a new cart (the caller destroys it),
  // null when it holds none. Stand-ins: nothing goes on the clipboard and none comes back.
  void (*put_audio_clipboard)(const zandev_cart *clip, int count, int patterns);
  zandev_cart *(*take_audio_clipboard)(int *sfx_count, int *pattern_count);
  // The sprite editor's clipboard picture as "[gfx]" text: the picture goes on the host
  // clipboard; the host clipboard's picture comes back as a new 8-bit bitmap (the caller
  // destroys it), null when it holds none. Stand-ins: nothing goes on the clipboard and none
  // comes back.
  void (*put_gfx_clipboard)(const KelmBitmap *bmp);
  KelmBitmap *(*take_gfx_clipboard)();
  // The setting that plays each note drawn in the pitch graph. Stand-in: 0, off.
  int (*live_notes)();
  // The sprite canvas' grid colour setting, and the toggle of grid lines that answers the
  // setting's new value. Stand-ins: there is no setting, so no grid (0) and a toggle leaves it
  // off (0).
  int (*gfx_grid_lines)();
  int (*toggle_gfx_grid_lines)();
};
extern ServiceTable<EditorShellServices> editor_shell;
