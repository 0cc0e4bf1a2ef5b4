// A test fixture that starts the SDL platform layer in-process on SDL's dummy drivers (no
// display, no sound card needed), with a log file the test can read, a fake clock and the
// input seam, and takes it all down again so tests stay independent.
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/kelm.h"
#include "engine/platform/audio.h"
#include "engine/platform/controller.h"
#include "engine/platform/input.h"
#include "engine/platform/sdl2.h"
#include "engine/platform/sdl2_internal.h"
#include "engine/platform/video.h"
#include "engine/program.h"

class PlatformTest : public testing::Test {
 protected:
  // headless: start no SDL subsystem at all.
  void start(bool headless = false, bool framebuffer = false) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", audio_driver_, 1);
    kelm_config_default();
    std::memset(&kelm_state, 0, sizeof kelm_state);
    cconfig.headless = headless ? 1 : 0;
    cconfig.framebuffer = framebuffer ? 1 : 0;
    cconfig.foreground_sleep_ms = 0;
    cconfig.background_sleep_ms = 0;
    log_ = std::tmpfile();
    kelm_state.log = log_;
    kelm_quit = 0;
    ASSERT_EQ(kelm_system_init(), 0);
    kelm_gui_init();
    kelm_keys_init();
    kelm_video_init();
    kelm_seam_enable(1);
    kelm_seam_reset();
    set_time(1000);
    started_ = true;
  }

  void TearDown() override {
    if (!started_) return;
    kelm_seam_reset();
    kelm_seam_enable(0);
    kelm_seam_clear_time();
    kelm_gui_exit();
    kelm_joystick_exit();
    kelm_video_exit();
    if (kelm_sdl::sdl_started) SDL_Quit();
    kelm_sdl::sdl_started = false;
    kelm_sdl::video_started = false;
    kelm_state.log = nullptr;
    if (log_) std::fclose(log_);
    log_ = nullptr;
    started_ = false;
  }

  // A windowed back page of w x h in a window of the same size: mouse positions map 1:1.
  void open_window(int w = 64, int h = 64, int bpp = 8) {
    kelm_set_window_size(w, h);
    ASSERT_EQ(kelm_set_screen(w, h, bpp, KELM_SCREEN_WINDOWED), 0);
    ASSERT_NE(kelm_sdl::sdl_window, nullptr);
  }

  void set_time(int ms) {
    now_ = ms;
    kelm_seam_set_time(ms);
  }
  void advance(int ms) { set_time(now_ + ms); }

  // One frame: the pump (and the GUI pass when asked), then the clock moves on.
  void frame(int ms = 16, bool gui = false) {
    kelm_handle_system_messages();
    if (gui) kelm_process_gui();
    advance(ms);
  }

  std::string log_text() {
    std::fflush(log_);
    std::string out;
    std::rewind(log_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, log_)) > 0) out.append(buf, n);
    std::fseek(log_, 0, SEEK_END);
    return out;
  }

  std::string drain_keys() {
    std::string out;
    while (kelm_keypressed()) out += std::to_string(kelm_readkey()) + " ";
    return out;
  }

  FILE *log_ = nullptr;
  bool started_ = false;
  int now_ = 0;
  const char *audio_driver_ = "dummy";  // SDL's audio driver for the next start
};
