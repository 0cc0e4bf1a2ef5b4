// What a cart operation has to tell the user besides its result: why it failed, and the warnings
// of one that went ahead, in the order they arose. The cart code never prints: it hands these
// notes to its caller, and the caller that understands the operation shows them once (the
// runtime's report_cart_notes: prompt lines, or texts for the message bar).
//
// A plain record with fixed capacities, so it may live in the frame of a Lua API function that
// an error unwinds. A null record is allowed everywhere: the caller does not show the notes.
#pragma once

#include <cstdint>

constexpr int KQ_NOTES = 96;                    // legacy fix-ups give the most: one line per pattern
constexpr int KQ_NOTE_TEXT = 6144;              // bytes of text of all notes together
constexpr uint8_t CART_NOTE_MESSAGE = 1;        // a message-bar text instead of a prompt line
constexpr uint8_t CART_NOTE_NOT_IN_EDITOR = 2;  // not shown while an editor has the screen
constexpr uint8_t CART_NOTE_EDITOR_ONLY = 4;    // shown only while an editor has the screen

struct CartNote {
  int16_t at;     // offset of the text in CartNotes::text
  int8_t colour;  // prompt lines: console colour, -1 the printer's own
  uint8_t flags;  // CART_NOTE_*
  int32_t ms;     // message-bar texts: how much longer than the least they stay
};

// `CartNotes notes;` starts empty without clearing the tables.
struct CartNotes {
  int count = 0;
  int used = 0;
  CartNote note[KQ_NOTES];
  char text[KQ_NOTE_TEXT];
};

// Adds a prompt line (colour -1: the printer's own) with the given CART_NOTE_* flags. Notes
// beyond the capacity are dropped; a text is cut where the record's text space ends.
void cart_note_line(CartNotes *notes, int colour, uint8_t flags, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Adds a message-bar text shown ms longer than the least.
void cart_note_message(CartNotes *notes, int ms, uint8_t flags, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

const char *cart_note_text(const CartNotes &notes, int i);
