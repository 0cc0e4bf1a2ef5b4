// Small text formats the shell, the editors and the prompt share: the clipboard codes in which
// sfx, music patterns, sprite pixels and whole carts travel as text ("[sfx]", "[gfx]",
// "[cart]"), and the activity log.
#pragma once

#include <cstddef>
#include <cstdint>

struct KelmBitmap;
struct zandev_cart;

// A code converter writes into out (out_size bytes, always terminated) when it is given;
// without it the code goes to the host clipboard (or, with early set, to the platform's early
// clipboard hook). Each returns the code's length.
constexpr int KQ_HUB_CODE_BUFFER = 65536;
int convert_sfxes_to_hub_code(const zandev_cart *cart, int n, char *out, size_t out_size, int early);
int convert_patterns_to_hub_code(const zandev_cart *cart, int m, char *out, size_t out_size, int early);
int convert_bmp_to_hub_code(const KelmBitmap *bmp, char *out, size_t out_size, int early);
// A new cart holding the pasted sfx and patterns (null without "[sfx]"); *sfx_count gets the
// sfx count of the paste (64 when it holds patterns) and *pattern_count its patterns.
zandev_cart *convert_hub_code_to_song(const char *text, int *sfx_count, int *pattern_count);
// A new 8-bit bitmap of the pasted pixels (null without "[gfx]").
KelmBitmap *convert_hub_code_to_bmp(const char *text);
// A cart file as "[cart]" hex text and back: 0 done, 1 source unreadable (or destination not
// writable for the second), 2 destination not writable. A failed write leaves no file.
int convert_binary_file_to_hex(const char *source, const char *destination);
int convert_hex_to_binary_file(const char *text, const char *destination);

// The activity log: one step of it per machine step, and the buffer appended to the file.
void log_activity();
void flush_activity_log_buffer();
// At start-up: the log starts afresh, so its next entry writes its cart's header.
void reset_activity_log();

// A stopwatch of the process's CPU time: timer_end gives the nanoseconds since timer_start.
void timer_start();
int64_t timer_end();

void zandev_install_misc_services();
