// Glyph escaping between kqscii (the console's 8-bit character set) and UTF-8.
//
// Text leaves the console as UTF-8 (text carts, clipboard, printh, window title) and comes
// back the same way; these fixed tables make a round trip byte-exact. With keep_capitals off,
// ASCII capitals travel as the italic letters that stand for the console's small capitals.
#pragma once

// kqscii to UTF-8. `out` needs 7 bytes per input code plus one; when it is null a buffer of
// that size is allocated with kelm_malloc and returned (the caller frees it with kelm_free).
char *convert_glyphs_to_escaped_ex(const char *text, char *out, int keep_capitals);
char *convert_glyphs_to_escaped(const char *text, char *out);

// UTF-8 to kqscii. `out` needs length + 1 bytes; null allocates it as above.
char *convert_escaped_to_glyphs_ex(const char *text, char *out, int keep_capitals);
char *convert_escaped_to_glyphs(const char *text, char *out);
