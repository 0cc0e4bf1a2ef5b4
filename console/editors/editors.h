// The console's built-in editors: the editor frame and its views, the code editor with its 16
// code tabs, and the keys that belong to the editors as a whole. The shell installs them at
// start-up (`zandev_install_editor_services`), which also gives the machine the code tabs and
// the view switch through its editors service table.
#pragma once

struct ctext;
struct guie;
struct KelmBitmap;

// Installs the editors' entries into the machine's editors table (console/runtime/services.h).
void zandev_install_editor_services();

// Views and frame.
void set_view(int view);
void vhand_editor_frame(guie *e, int x, int y, int buttons, int event);
void vhand_button(guie *e, int x, int y, int buttons, int event);
void process_editor_keypresses();

// Code tabs and their limits.
constexpr int kEditorCodeLimit = 65535;  // characters of the joined code
constexpr int kEditorTokenLimit = 8192;
ctext *code_tab(int n);  // tab 0-15, made on first use
ctext *current_code_tab();
void detach_code_tabs();  // no tab is shown by a GUI element any more
int count_visible_tabs();
void set_code_tab(int n);
void calculate_dormant_tokens();
int total_code_length();
void vhand_code_tab(guie *e, int x, int y, int buttons, int event);
void draw_code_tab_preview();
void search_across_tabs();
void invalidate_capacity_cache();
int current_tab_tokens();
int dormant_tokens();

// The code view's status counter (0 tokens, 1 characters, 2 compressed capacity, 9 tweet
// characters, 10 compressed bytes), its limit warnings, and the puny-font entry mode.
extern int status_mode;
extern int limit_warnings;
extern int puny_mode;

// Code drawing.
void draw_code(KelmBitmap *target, int x, int y, int w, int h, ctext *field);
void vhand_ctextfield_zandev(guie *e, int x, int y, int buttons, int event);
void invalidate_ctext_colors();
int ctext_state_changed(const ctext *field, int slot);
void draw_code_status(KelmBitmap *target);
int tweet_length(const char *text, int n);
