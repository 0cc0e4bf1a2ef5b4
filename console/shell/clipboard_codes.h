// The clipboard codes the shell, the editors and the prompt share: sfx, music patterns and
// sprite pixels travel as text ("[sfx]", "[gfx]").
#pragma once

#include <cstddef>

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
