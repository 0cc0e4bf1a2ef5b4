// The pause menu over a running cart, the key configuration screen and the controls help page.
#pragma once

#include <cstdint>

#include "console/runtime/machine.h"

struct KelmBitmap;

// One line of the pause menu.
struct PausedMenuItem {
  char label[64];  // at most 16 characters shown
  int32_t action;  // what confirming it does (PauseAction)
};

// The codes are fixed; 4 (stop the cart) and 12 (key configuration in the menu) are kept free.
enum PauseAction : int32_t {
  PAUSE_CONTINUE = 0,
  PAUSE_RESET = 1,
  PAUSE_FAVOURITE = 2,
  PAUSE_EXIT_TO_BROWSER = 3,
  PAUSE_RUN_CHAIN_BACK = 5,
  PAUSE_SHUTDOWN = 6,
  PAUSE_UPDATE_CART = 7,
  PAUSE_OPTIONS = 8,
  PAUSE_SOUND = 9,
  PAUSE_FULLSCREEN = 10,
  PAUSE_BACK = 11,
  PAUSE_CONTROLS = 13,
  PAUSE_VOLUME = 19,
  PAUSE_CART_ITEM = 256,  // + the cart's item 1-5
};

constexpr int KQ_PAUSED_MENU_CAPACITY = 16;
extern PausedMenuItem paused_menu_item[KQ_PAUSED_MENU_CAPACITY];

// Fills the list for the current page (main page for pause states 0 and 1, options for 4).
void build_paused_menu();
PausedMenuItem *add_paused_menu_item(const char *label, int action);
// Opens the main page with its first item selected; the buttons and Escape that opened it are
// held until released.
void open_paused_menu();
// The cart-side opening check, once per finished cart frame.
void update_paused_menu();
// The held-button opening, once per host frame while a cart runs without a menu; the frame
// update calls note_pause_check_skipped on every other frame (the hold count is kept).
void update_emergency_paused_menu();
void note_pause_button_released();
void note_pause_check_skipped();
// One menu step (pause states 1 and 4).
void process_paused_keypresses();
void draw_paused_menu(KelmBitmap *bmp);
// Sets the pause state; closing an open menu empties the cart's typed keys.
void set_paused_menu_state(PauseState state);

// Key configuration (the prompt's keyconfig overlay) and the controls help page.
void keyconfig_init();
void keyconfig_update();
void keyconfig_draw(KelmBitmap *bmp);
void keyconfig_keypress(int c);
void keyconfig_close();
int keyconfig_key_index();
void draw_paused_controls_menu(KelmBitmap *bmp);
void draw_controls_button(KelmBitmap *bmp, int button, int player, int x, int y);
// The text of one controls-page key hint (row 0-3), as drawn.
void controls_key_hint(int row, char out[8]);

// Installs the menu service table.
void zandev_install_menu_services();
