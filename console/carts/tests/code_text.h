// Cart-like Lua for compression tests and benchmarks: identifiers, API calls, numbers, comments
// and glyph bytes, with the repetition real carts have. Deterministic for a seed.
#pragma once

#include <cstddef>
#include <random>
#include <string>

// Builds text by drawing words from a fixed table with a seeded generator until it has at least
// the asked size, then cuts it to exactly that size. For one seed, a shorter text is a prefix of a
// longer one, and size 0 gives an empty string.
inline std::string lua_like_text(unsigned seed, size_t size) {
  // The compression tests expect exact stream sizes for given seeds, so adding, removing or
  // reordering words changes those vectors. No word holds a zero byte, which would end the text
  // early where it is read back as a C string.
  static const char *const words[] = {"local ",
                                      "function ",
                                      "end\n",
                                      "if ",
                                      " then\n",
                                      "else\n",
                                      "for i=1,#t do\n",
                                      "return ",
                                      "player",
                                      "enemy",
                                      ".x",
                                      ".y",
                                      "dx",
                                      "spr(",
                                      "pset(",
                                      "cls()\n",
                                      "  ",
                                      "\t",
                                      " = ",
                                      " + ",
                                      " - ",
                                      "*8",
                                      "0x5f",
                                      "-- update the world\n",
                                      "--[[ note ]]\n",
                                      "\"score\"",
                                      "{",
                                      "}",
                                      "(",
                                      ")",
                                      ",",
                                      "1",
                                      "128",
                                      "btn(",
                                      "btnp(",
                                      "map(",
                                      "sfx(",
                                      "music(",
                                      "\xe2\x96\x88",
                                      "\x80\x86\x9a"};
  // The standard fixes this generator's sequence, and the plain remainder below keeps the choice
  // of word the same across standard libraries, unlike a distribution object.
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) s += words[rng() % (sizeof words / sizeof *words)];
  // The last word may overshoot, by up to 19 bytes for the 20-byte comment line, so the cut can
  // split a word or a multi-byte glyph.
  s.resize(size);
  return s;
}
