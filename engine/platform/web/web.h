// The browser platform layer's own entry points, for the browser program's start-up and frame.
#pragma once
#include <SDL_keycode.h>
#include <SDL_scancode.h>

// Gamepads read from the page, and the display the page offers (the canvas's largest size
// before the page scales it).
constexpr int kWebMaxPads = 4;
constexpr int kWebDisplayW = 512, kWebDisplayH = 512;

// Connects the page's keys, pointer and first-gesture sound start to the pump's input seam.
void web_input_install();
// Keeps the player's screen mode with the page's full screen, which the page may change itself.
void web_full_screen_install();
// Reads the gamepads; tells changed(index, added) of each one that came or went.
void web_poll_pads(void (*changed)(int index, bool added));
// The host library's key code and name of a scancode.
SDL_Keycode web_keycode_of(SDL_Scancode s);
const char *web_scancode_name(SDL_Scancode s);
