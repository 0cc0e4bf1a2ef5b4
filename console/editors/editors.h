// The console's built-in editors: the editor frame and its views, the code editor with its 16
// code tabs, and the keys that belong to the editors as a whole. The shell installs them at
// start-up (`zandev_install_editor_services`), which also gives the machine the code tabs and
// the view switch through its editors service table.
#pragma once

#include <cstdint>
#include <string>

enum EditorView : int32_t;  // console/runtime/machine.h

struct ctext;
struct guie;
struct KelmBitmap;

// The handlers of the editors' GUI elements (the engine's KelmGuiHandler, as functions).
using ElementHandler = void(guie *e, int x, int y, int buttons, int event);

// Installs the editors' entries into the machine's editors table (console/runtime/services.h).
void zandev_install_editor_services();
// Every start (a restart too) begins with empty code tabs, detached from the last start's cart.
void zandev_start_code_tabs();

// Views and frame.
void set_view(EditorView view);
// Forgets which view was built last, for a new cart: leaving the sfx view of the cart before
// must not select a pattern range in this one.
void forget_built_view();
// Adds an element to the editors' screen with its first three values; its index, 0 when the
// element list is full.
int add_view_element(int x, int y, int w, int h, ElementHandler *handler, int v0 = 0, int v1 = 0, int v2 = 0);
ElementHandler vhand_editor_frame, vhand_button;
void process_editor_keypresses();
// Player 0's direction keys move the pointer, its O and X keys act as the mouse buttons; with
// cursor snapping the pointer keeps to the cells of the sprite and map canvases. The shell
// passes its `cursor_snap` setting in, as the setting lives in the layer above.
void move_keyboard_cursor(int cursor_snap);
// A picture of the data file's resources, or null.
KelmBitmap *editor_icon(int n);
// The sprite and map canvases and their tools.
ElementHandler vhand_gfx_spriter, vhand_map_editor;
// The strip under the map canvas in the normal layout: it holds the place and does nothing.
ElementHandler vhand_map_info;
// The map tools' single-cell write: into the floating layer while one exists, else into the
// map within its clip rectangle, a cell of the shared half also into the sprite sheet.
void map_putpixel_editor(KelmBitmap *map, int x, int y, int value);
// The map's cell selection: a rectangle (inclusive corners), or none. Both first drop a
// floating layer of lifted cells onto the map where it lies.
void map_select(int x0, int y0, int x1, int y1);
void map_deselect();
// Puts a floating layer of lifted cells down onto the map where it lies; the selection stays.
void map_drop_floating();
// The arrows in the map view: they scroll it, or lift the selected cells into a floating layer
// and carry it (4 cells a step with ctrl).
void map_op(int op);
// The sprite editor's palette, tool buttons (val[0] = tool 1-6, the sixth the last shape tool),
// flag toggles (val[0] = flag), sprite navigator and its bank buttons (val[0] = bank).
ElementHandler vhand_gfx_palette, vhand_tool_button, vhand_sprite_prop_toggle, vhand_gfx_navigator,
    vhand_gfx_bank_button;
// The brush size box, the two sliders (`data` points at the brush size or the sprite zoom) and
// the current-sprite box, whose press toggles hexadecimal numbers.
ElementHandler vhand_brush, vhand_cute_slider, vhand_current_sprite;
// Empties the selected area (or the default one) of the sprite sheet, with the flags of the
// sprites it touches, or of the map; other views have none.
void clear_selected_region();
void switch_sprite(int delta);  // the current sprite block by +-1 or +-16
void switch_zoom(int delta);    // the sprite view's zoom there, else the map's
// Flips ('f' or 'h', 'v'), turns ('r') or, with an arrow pressed, shifts the selected area of
// the sheet; a pixel selection is carried over the sheet instead.
void sprite_op(int op);
void sprite_select_all();  // the top half of the sheet, or all when the top half is selected
// The same for the working cart, also refreshing the other editor's current undo state to
// match, so the copy is no edit of that editor.
void sync_shared_gfx_to_map();
void sync_shared_map_to_gfx();

// The music editor (view 5): its elements below the tabs, the pattern strip and its arrows, the
// overview grid of patterns or sfx, the pattern flags, and per channel a mute box, an edit
// button and a column of tracker rows. The tracker column `vhand_sfx_pattern` (val[0] sfx,
// val[1] rows shown, val[2] first row) also serves the sfx view's tracker mode.
void add_music_view_elements();
ElementHandler vhand_pattern_chooser, vhand_pattern_chooser_tiny, vhand_sfx_chooser_tiny, vhand_radio,
    vhand_sfx_pattern_mute, vhand_sfx_pattern_edit, vhand_sfx_pattern_none, vhand_sfx_pattern;
// The pattern editor's sfx editor follows the current pattern: while nothing plays, an sfx the
// pattern does not use gives way to its first channel's sfx, with that sfx's own cursor, and the
// note cursor goes to the current sfx as the pattern's columns would take it. Run when the
// pattern editor is built, and by a paste, so that the paste's undo step holds it.
void follow_pattern_in_sfx_editor();
// What the music view's Space starts: the song from the current pattern, ahead to the cursor's
// group of 8 notes when `from_group`.
void play_song_from_cursor(bool from_group);

// Code tabs and their limits.
constexpr int kEditorCodeLimit = 65535;  // characters of the joined code
constexpr int kEditorTokenLimit = 8192;
ctext *code_tab(int n);  // tab 0-15, made on first use
ctext *current_code_tab();
// The word under the current code tab's cursor (the run of its character's kind, at most 255
// characters); false when there is none.
bool code_cursor_word(std::string *word);
void detach_code_tabs();  // no tab is shown by a GUI element any more
int count_visible_tabs();
void set_code_tab(int n);
// All 16 tabs empty as at start-up, tab 0 current, no dormant tokens, no tabs remembered.
void reset_code_tabs();
void calculate_dormant_tokens();
int total_code_length();
ElementHandler vhand_code_tab;
void draw_code_tab_preview();
void search_across_tabs();
void invalidate_capacity_cache();
// What a new cart or a reboot starts over: the sfx cursors, the status counter and warnings.
void reset_editor_state();
int current_tab_tokens();
int dormant_tokens();

// The code view's status counter: a click steps through the three counts, a Ctrl-click counts
// characters or compression the other way (STATUS_OTHER_WAY). The three counts have a mark
// each, lit while that count is shown; a count taken the other way lights none.
enum StatusMode : int {
  STATUS_TOKENS = 0,
  STATUS_CHARS = 1,
  STATUS_CAPACITY = 2,  // compressed capacity, in percent
  STATUS_COUNTS = 3,    // the counts a click steps through
  STATUS_COUNT_MASK = 7,
  STATUS_OTHER_WAY = 8,
  STATUS_TWEET_CHARS = STATUS_CHARS | STATUS_OTHER_WAY,
  STATUS_COMPRESSED_BYTES = STATUS_CAPACITY | STATUS_OTHER_WAY,
};
// The status counter (a StatusMode), its limit warnings, and the puny-font entry mode.
extern int status_mode;
extern int limit_warnings;
extern int puny_mode;
// When a character was last typed in the code view (engine ms), -1 once the shell has taken
// it to hide the mouse pointer while typing.
extern int code_typed_at;
extern int kana_mode;      // hiragana or katakana entry on
extern int kana_katakana;  // which of the two (kept while kana entry is off)
extern char romaji_buffer[16];
extern int waiting_for_hex_code, hex_code0;
// Turns a typed character into what the current entry mode writes and hands it to the field;
// 0 when the character passes to the field unchanged.
int enter_typed_character(guie *e, int ch, int y, int buttons);
// ctrl+j ('j'), ctrl+k ('k') or ctrl+p ('p'); then the message of the mode now on, or null.
void set_text_entry_mode(int key);
// Once a shell frame: every code tab's encoding flag follows the puny-font entry mode.
void update_punycode_encoding();
const char *text_entry_message();

// Code drawing.
void draw_code(KelmBitmap *target, int x, int y, int w, int h, ctext *field);
ElementHandler vhand_ctextfield_zandev;
void invalidate_ctext_colors();
int ctext_state_changed(const ctext *field, int slot);
void draw_code_status(KelmBitmap *target);
int tweet_length(const char *text, int n);
// The compressed size of the code as hundredths of a percent of the limit (at least 100.01% once
// over it), and that figure as the status line shows it.
int code_percent_for_size(int bytes);
void format_code_percent(int percent, char *text, int size);
