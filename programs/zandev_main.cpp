// Zandev, the fantasy console. The console is not assembled yet: this program only
// reports what it is and how it will be called.
#include <SDL.h>
#include <cstdio>

int main(int, char **) {
  SDL_version v;
  SDL_GetVersion(&v);
  std::printf("zandev (SDL %d.%d.%d)\n", v.major, v.minor, v.patch);
  std::printf("usage: zandev [options] [cart]\n");
  return 0;
}
