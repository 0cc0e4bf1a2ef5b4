// Tarvolin, the fantasy workstation. The machine is not assembled yet: this program only
// reports what it is and how it will be called.
#include <SDL.h>
#include <cstdio>

int main(int, char **) {
  SDL_version v;
  SDL_GetVersion(&v);
  std::printf("tarvolin (SDL %d.%d.%d)\n", v.major, v.minor, v.patch);
  std::printf("usage: tarvolin [-home folder] [-x] [-use_system_rom] [-display n] [cart or file]\n");
  return 0;
}
