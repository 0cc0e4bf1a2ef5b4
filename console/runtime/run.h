// Building and running programs: a cart's 16 code tabs or one prompt line, wrapped in the
// chunk header (run-time functions of the API) and, for carts, the main-loop footer, compiled
// into the cart's Lua state or the prompt's command thread and resumed once per machine
// frame under the CPU budget.
#pragma once

#include <cstdint>

struct KelmBitmap;
struct zandev_cart;

constexpr int ZANDEV_FRAME_CYCLES = 0x800000;  // cycles per second of the machine

// What run_program is given: a cart's code, a line typed at the prompt, a prompt chunk that runs
// as it stands, without the chunk header, or the call the shell made of a prompt word ("ls"
// becomes " ls()"), which follows the header's own statements on line 2 of the chunk, so its
// errors name line 2.
enum : int { RUN_CART = 0, RUN_PROMPT_LINE = 1, RUN_PROMPT_CHUNK = 2, RUN_PROMPT_WORD = 3 };

// Run control.
void run_program(const char *text, int as_command);
void run_cart();
void suspend_program();
// The same for a program that failed: a player does not hold it under its pause menu, so the
// error's message shows over the program's last screen, as on the console.
void suspend_failed_program();
void continue_program();
// The code editor's tabs and the working cart's code kept in step (through the editors' service),
// and what follows a newly prepared working cart; the runtime installs these for the carts.
void merge_code_from_tabs();
void split_code_to_tabs();
void working_cart_replaced(zandev_cart *cart);
const char *get_lid_from_filename(const char *path);
int is_hub_cart_file(const char *path);
int is_sandboxed_cart_file(const char *path);
// The chunk built by the last run_program (for tests and the listing tools).
const char *zandev_last_chunk();
// The fixed text a chunk starts with.
const char *zandev_chunk_header();
// 1 while the working cart runs (not a prompt command, not the console).
int zandev_cart_program_running();

// Frame slice and budget.
void run_slice();
// True while a slice runs the program's own code (its calls into the API among it), not the
// shell's work between slices.
bool in_program_slice();
void spend_cpu_8MHz(int n);
int get_cpu_cycles_since_flip(int flag);
int cycles_2_frame_capacity(int cycles);
int zandev_frame_budget(int fps);
void update_frame_rate();
void record_resource_data();
// Overlay drawn by the shell over its output while one frame runs very long.
void draw_cpu_spinner(KelmBitmap *bmp);
// Overlay of the last 64 frames' CPU and timing, drawn by the shell when asked to.
void draw_resource_data(KelmBitmap *bmp);
