// What the runtime calls of its neighbours that live outside this folder: the shell (prompt
// lines, pause menu, GPIO and serial channels, cart data files, screen effects), the sound
// engine, the editors, and the runtime's own later modules (buttons, print engine). Each is
// declared weak: the subsystem that owns it supplies the definition, and a build without it
// (a tool, a test) goes without the service, through the wrappers below.
#pragma once

struct zandev_cart;
struct KelmBitmap;

// Shell: console carriage return (next row, scrolling at the bottom), runtime errors raised
// by API functions, message bar, window title.
void cursor_cr() __attribute__((weak));
int zandev_runtime_error(const char *message) __attribute__((weak));
void show_message(const char *text, int extra_ms) __attribute__((weak));
void update_window_title() __attribute__((weak));
void activate_extpal_glitch() __attribute__((weak));
void update_paused_menu() __attribute__((weak));
void clear_download_state() __attribute__((weak));
// Shell: GPIO pins 0x5F80-0x5FFF and the serial channels.
int gpio_read(int pin) __attribute__((weak));
void gpio_write(int pin, int value) __attribute__((weak));
void gpio_open_for_run() __attribute__((weak));
void serial_init_runtime() __attribute__((weak));
void serial_end_frame() __attribute__((weak));
// Shell: captures.
void record_video_frame(KelmBitmap *frame) __attribute__((weak));
void zandev_convert_screen_to_output() __attribute__((weak));

// Sound engine.
void kelm_stop_all_sounds() __attribute__((weak));

// Editors.
void update_map_mapping() __attribute__((weak));
void set_code_tab(int n) __attribute__((weak));
int count_visible_tabs() __attribute__((weak));
void map_deselect() __attribute__((weak));
void zandev_navigate_code_editor(int line, int tab, int margin) __attribute__((weak));
const char *zandev_code_tab_text(int tab) __attribute__((weak));
void zandev_set_code_tab_text(int tab, const char *text) __attribute__((weak));
void zandev_set_tab_stop_width(int pixels) __attribute__((weak));

// Carts and browser.
void reset_browse_animation() __attribute__((weak));

void restart_video_recording() __attribute__((weak));

// Convenience calls that do nothing without the service.
#define ZANDEV_CALL(fn, ...) \
  do {                       \
    if (fn) fn(__VA_ARGS__); \
  } while (0)
