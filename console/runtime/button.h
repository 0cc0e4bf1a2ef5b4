// Buttons of the console's 8 players: reading the keyboard, controllers and the developer
// mouse into the machine's button tables once per frame, btnp's auto-repeat, blocking of
// buttons held over into a new program or menu, and the readings the shell uses.
#pragma once

#include "console/runtime/api.h"

ApiFunction kq_btn, kq_btnp;

void read_buttons();
void update_buttons();
void block_buttons();
// Clears one button and keeps it silent until it is released (or its key is pressed anew).
void block_button(int button, int player);

int player_key(int button, int player);
int player_button(int button, int player);
int controller_button(int button, int controller);
int button_pressed(int button, int player);
int button_pressed_nok(int button, int player);
int is_key_bound(int scancode);
int get_repeat_delay();
int get_repeat_delay_2();
int get_btnp_update_fps();

// Reads one controller (axes, button bits in the game-controller numbering); the engine's
// reader unless a replay or test installs another.
extern void (*button_joystick_reader)(int slot, int *x, int *y, int *buttons);
