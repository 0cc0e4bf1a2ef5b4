// An application on the engine that opens a real window (SDL's dummy video driver or an X
// server), presents its back page, reads the presented pixels back through the renderer,
// switches the scaling modes and fullscreen, and ends through the quit shortcut (ctrl+Q)
// typed through the input seam. It prints what it saw on standard output.
//   SDLAPP_SOFTWARE=1  present through the window surface instead of a renderer
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/platform/input.h"
#include "engine/platform/sdl2.h"
#include "engine/platform/sdl2_internal.h"
#include "engine/platform/video.h"
#include "engine/program.h"
#include "tests/support/program_end.h"

namespace {

int frame;

// The presented pixel at the origin of the frame's rectangle, as 0xAARRGGBB.
uint32_t presented_origin() {
  DestRect r;
  get_dest_rect(&r);
  uint32_t px = 0;
  SDL_Rect one{r.x, r.y, 1, 1};
  if (kelm_sdl::sdl_renderer) {
    SDL_RenderReadPixels(kelm_sdl::sdl_renderer, &one, SDL_PIXELFORMAT_ARGB8888, &px, 4);
  } else if (SDL_Surface *s = SDL_GetWindowSurface(kelm_sdl::sdl_window)) {
    SDL_LockSurface(s);
    const uint32_t raw = static_cast<uint32_t *>(s->pixels)[r.y * (s->pitch / 4) + r.x];
    Uint8 red, green, blue;
    SDL_GetRGB(raw, s->format, &red, &green, &blue);
    px = 0xFF000000u | uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
    SDL_UnlockSurface(s);
  }
  return px;
}

void report(const char *what) {
  DestRect r;
  get_dest_rect(&r);
  std::printf("%s: windowed=%d rect=%d,%d,%d,%d pixel=%08x\n", what, kelm_get_windowed(), r.x, r.y, r.w, r.h,
              presented_origin());
  std::fflush(stdout);
}

int kelm_main_init(int, char **) {
  kelm_set_application_title("kelm_sdlapp");
  kelm_init();
  if (const char *s = std::getenv("SDLAPP_SOFTWARE"); s && *s == '1') cconfig.software_blit = 1;
  KelmPalette pal{};
  pal.rgb[5 * 3 + 0] = 255;  // entry 5: red
  pal.rgb[9 * 3 + 1] = 255;  // entry 9: green
  kelm_set_palette(&pal);
  kelm_set_window_size(128, 128);
  kelm_set_screen(64, 64, 8, KELM_SCREEN_WINDOWED);
  kelm_rectfill(kelm_back_page, 0, 0, 63, 63, 5);
  kelm_putpixel(kelm_back_page, 63, 63, 9);
  std::printf("screen %dx%d page %dx%d renderer=%d\n", kelm_screen->w, kelm_screen->h, kelm_back_page->w,
              kelm_back_page->h, kelm_sdl::sdl_renderer ? 1 : 0);
  static constexpr struct {
    Uint32 flag;
    const char *name;
  } subsystems[] = {{SDL_INIT_TIMER, "timer"},   {SDL_INIT_AUDIO, "audio"},
                    {SDL_INIT_VIDEO, "video"},   {SDL_INIT_JOYSTICK, "joystick"},
                    {SDL_INIT_HAPTIC, "haptic"}, {SDL_INIT_GAMECONTROLLER, "gamecontroller"},
                    {SDL_INIT_EVENTS, "events"}};
  std::printf("started before the first frame:");
  for (const auto &s : subsystems)
    if (SDL_WasInit(s.flag) == s.flag) std::printf(" %s", s.name);
  std::printf("\n");
  return KELM_STARTED;
}

void kelm_main_update() {
  frame++;
  switch (frame) {
    case 3:
      report("pixel perfect");
      cconfig.pixel_perfect = 0;
      break;
    case 4:
      report("stretched");
      cconfig.pixel_perfect = -1;
      kelm_toggle_fullscreen();
      break;
    case 5:
      report("fullscreen");
      kelm_toggle_fullscreen();
      break;
    case 6:
      report("windowed again");
      break;
    case 40:
      // ctrl+Q: the engine shuts down and the program exits with status 0.
      kelm_seam_enable(1);
      kelm_seam_key(SDL_SCANCODE_LCTRL, 1);
      kelm_seam_key(SDL_SCANCODE_Q, 1);
      break;
    case 60:
      std::printf("still running\n");
      kelm_quit = 1;
      break;
    default:
      break;
  }
}

void kelm_main_draw() {}

void kelm_main_exit() {
  std::printf("exit after %d frames\n", frame);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  KelmProgramServices program{kelm_main_init, kelm_main_update, kelm_main_draw, kelm_main_exit};
  program.end_program = vt_test::end_program;
  kelm_set_program_services(&program);
  return kelm_main(argc, argv);
}
