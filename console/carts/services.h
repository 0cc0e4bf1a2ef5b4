// What the carts use of their neighbours (the runtime's prompt printer and code tabs, the shell's messages
// and editor state, the engine's clipboard). Each is declared weak: the subsystem that owns it supplies the
// definition, and a build without it (a tool, a test) simply goes without the service.
#pragma once

#include "engine/misc_plat.h"  // host clipboard

struct zandev_cart;

// Runtime: prompt output.
void zan_print(const char *text) __attribute__((weak));
void zan_print_col(const char *text, int colour) __attribute__((weak));
// Runtime: the code tabs of the working cart.
void merge_code_from_tabs() __attribute__((weak));
void split_code_to_tabs() __attribute__((weak));
// Runtime: 1 while a cart program runs.
int zandev_cart_program_running() __attribute__((weak));
// Shell: timed message bar and editor state.
void show_message(const char *text, int extra_ms) __attribute__((weak));
int zandev_editor_view() __attribute__((weak));
void zandev_reset_editors_for_cart(zandev_cart *cart) __attribute__((weak));
void update_window_title() __attribute__((weak));

// Convenience wrappers that do nothing without the service.
inline void cart_print(const char *text, int colour = -1) {
  if (colour >= 0 && zan_print_col)
    zan_print_col(text, colour);
  else if (zan_print)
    zan_print(text);
}
inline void cart_message(const char *text, int extra_ms) {
  if (show_message) show_message(text, extra_ms);
}
inline int cart_editor_view() { return zandev_editor_view ? zandev_editor_view() : 0; }
inline int cart_program_running() { return zandev_cart_program_running ? zandev_cart_program_running() : 0; }
