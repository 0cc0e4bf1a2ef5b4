// Key presses pushed into SDL's event queue, as a user's would arrive: the event pump of the
// next frame sees the key down for that frame.
#pragma once

#include <SDL.h>

inline void push_key(SDL_Scancode sc) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = sc;
  SDL_PushEvent(&e);
}
