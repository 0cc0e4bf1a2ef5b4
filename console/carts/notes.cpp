/*
 * Appends printf-style notes to a record the caller owns. Both public writers forward their
 * arguments to one helper, which packs the texts end to end, each with its NUL, and the reader
 * finds a text again by its stored offset.
 */
#include "console/carts/notes.h"

#include <cstdarg>
#include <cstdio>

namespace {

void add(CartNotes *notes, int colour, uint8_t flags, int ms, const char *format, va_list args) {
  if (!notes || notes->count >= KQ_NOTES || notes->used >= KQ_NOTE_TEXT) return;
  CartNote &n = notes->note[notes->count++];
  n.at = (int16_t)notes->used;
  n.colour = (int8_t)colour;
  n.flags = flags;
  n.ms = ms;
  char *out = notes->text + notes->used;
  const int room = KQ_NOTE_TEXT - notes->used;
  int len = vsnprintf(out, (size_t)room, format, args);
  if (len < 0) len = 0;
  // vsnprintf returns the uncut length. With 10 bytes left, a 25-byte text takes 9 plus its NUL,
  // which brings used to KQ_NOTE_TEXT and drops later notes.
  notes->used += (len < room ? len : room - 1) + 1;
}

}  // namespace

void cart_note_line(CartNotes *notes, int colour, uint8_t flags, const char *format, ...) {
  va_list args;
  va_start(args, format);
  add(notes, colour, flags, 0, format, args);
  va_end(args);
}

void cart_note_message(CartNotes *notes, int ms, uint8_t flags, const char *format, ...) {
  va_list args;
  va_start(args, format);
  add(notes, -1, CART_NOTE_MESSAGE | flags, ms, format, args);
  va_end(args);
}

const char *cart_note_text(const CartNotes &notes, int i) {
  return i >= 0 && i < notes.count ? notes.text + notes.note[i].at : "";
}
