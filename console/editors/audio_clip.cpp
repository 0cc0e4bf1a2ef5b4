// The audio clipboard: notes of one sfx, runs of whole sfx (also marked to move to other slots)
// and music patterns with the sfx they play, copied into a scratch cart and pasted back.
#include "console/editors/audio_clip.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/estate.h"
#include "console/editors/layers.h"
#include "console/editors/services.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "engine/gfx.h"
#include "engine/platform/misc_plat.h"

// Holds copied audio in two places: single notes go into a small grid of cells, while whole sfx
// and patterns go into a scratch cart whose first two flags carry their counts. The copy functions
// fill these, and the paste functions read the counts back to know how much to write. A copy
// marked for moving changes nothing in the cart yet: it leaves its source range in the sfx_move
// variables, and the next sfx paste clears that range and renumbers the references to it. Pasting
// patterns matches sfx by content, so it may renumber channels and custom instruments.
int audio_clipboard_kind = AUDIO_CLIP_NOTHING;
int sfx_move_pending = 0, sfx_move_start = -1, sfx_move_end = -1;
int space_playback = 0;

namespace {

constexpr int kEmptyCell = 255;
constexpr int kClipColumns = CELL_CUSTOM + 1;

// Rows of copied notes from the first selected row on: pitch % 12, pitch / 12, waveform,
// volume, effect, custom flag; 255 marks a cell that was not copied.
uint8_t note_clipboard[32][kClipColumns];
// Before the first copy the grid is all zeros, which would paste as real values and not as
// kEmptyCell, so do_paste_sfx refuses until this is set.
bool have_note_clipboard = false;

// One layer set of 8x32 per sfx: a non-zero pixel (c, n) marks cell c of note n as selected.
dbmp *sfx_selection_layers[64];
zandev_cart *clip_cart = nullptr;

void say(int ms, const char *format, ...) {
  char text[96];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  zandev_shell().show_message(text, ms);
}

// Compares whole records byte for byte, so a different pitch on a silent note is enough to make
// two sfx unequal.
bool same_sfx(const sfx_record &a, const sfx_record &b) { return memcmp(&a, &b, sizeof a) == 0; }

bool empty_sfx(const sfx_record &s) {
  return std::all_of(std::begin(s.notes), std::end(s.notes),
                     [](const zandev_note &n) { return n.volume == 0; });
}

// The scratch cart's flags serve as counters here: do_paste_sfxes reads flags[0] and
// do_paste_patterns reads flags[1].
void set_counts(zandev_cart *clip, int sfx, int patterns) {
  clip->flags[0] = sfx;
  clip->flags[1] = patterns;
}

void clear_cart_audio(zandev_cart *c) {
  memset(c->sfx, 0, sizeof c->sfx);
  memset(c->music, 0, sizeof c->music);
  memset(c->music_flags, 0, sizeof c->music_flags);
  memset(c->flags, 0, sizeof c->flags);
}

// The first cart sfx equal to `want`, else the first empty one, which receives a copy when it
// lies below `limit` (`added` then says so); -1 when there is neither.
int place_sfx(zandev_cart *cart, const sfx_record &want, bool *added, int limit = 64) {
  *added = false;
  // The search for an equal sfx must finish before the search for an empty slot, or an early empty
  // slot would take a second copy of an sfx stored further on.
  for (int i = 0; i < 64; i++)
    if (same_sfx(cart->sfx[i], want)) return i;
  for (int i = 0; i < 64; i++)
    if (empty_sfx(cart->sfx[i])) {
      // The scan goes upwards, so a first empty slot at or past the limit means none lies below
      // it. With limit 8 and slot 12 empty first, 12 is returned, nothing is written and `added`
      // stays false.
      if (i < limit) {
        cart->sfx[i] = want;
        *added = true;
      }
      return i;
    }
  return -1;
}

}  // namespace

dbmp *sfx_selection_layer(int sfx) {
  // A reference into the table, so the layer set created below is kept there. Numbers out of range
  // share the end layers: -1 gives 0 and 70 gives 63.
  dbmp *&d = sfx_selection_layers[std::clamp(sfx, 0, 63)];
  if (!d) d = create_dbmp(8, 32);
  return d;
}

void select_note_cells(int sfx, int c0, int r0, int c1, int r1) {
  kelm_rectfill(sfx_selection_layer(sfx)->selection, std::min(c0, c1), std::min(r0, r1), std::max(c0, c1),
                std::max(r0, r1), 1);
}

void drop_sfx_selections() {
  for (dbmp *d : sfx_selection_layers)
    if (d) kelm_clear_bitmap(d->selection);
  // A mark left over from the old cart would make the next sfx paste clear those slots in the new
  // one.
  sfx_move_pending = 0;
  sfx_move_start = sfx_move_end = -1;
}

zandev_cart *audio_clip_cart() {
  if (!clip_cart) clip_cart = kelm_create_zandev_cart();
  return clip_cart;
}
int clip_sfx_count() { return audio_clip_cart() ? audio_clip_cart()->flags[0] : 0; }
int clip_pattern_count() { return audio_clip_cart() ? audio_clip_cart()->flags[1] : 0; }

void do_copy_sfx(sfx_record *sfx, dbmp *layers) {
  kelm_set_clipboard_text("");
  audio_clipboard_kind = AUDIO_CLIP_NOTES;
  memset(note_clipboard, kEmptyCell, sizeof note_clipboard);
  have_note_clipboard = true;
  const KelmBitmap *sel = layers->selection;
  int first = -1, rows = 0;
  for (int n = 0; n < 32; n++) {
    bool any = false;
    for (int c = CELL_NOTE; c <= CELL_EFFECT; c++) {
      if (!sel->rows[n][c]) continue;
      // The first selected row becomes grid row 0 and gaps are kept: selecting notes 4 and 6 fills
      // rows 0 and 2, leaves row 1 empty and counts 2 notes.
      if (first < 0) first = n;
      any = true;
      const zandev_note &note = sfx->notes[n];
      // In NoteCell order, since c indexes it: pitch 38 splits into 2 and 3.
      const int values[5] = {note.pitch % 12, note.pitch / 12, note.waveform, note.volume, note.effect};
      note_clipboard[n - first][c] = (uint8_t)values[c];
      // The waveform number means something else when the custom flag is set, so the two travel
      // together.
      if (c == CELL_INSTRUMENT) note_clipboard[n - first][CELL_CUSTOM] = (uint8_t)note.custom;
    }
    rows += any;
  }
  // The count stands in one wording, 1 included: "copied 1 notes".
  if (rows > 0) return say(2000, "copied %d notes", rows);
  zandev_cart *clip = audio_clip_cart();
  clip->sfx[0] = *sfx;
  editor_shell().put_audio_clipboard(clip, 1, 0);
  say(2000, "copied 1 sfx");
}

void do_paste_sfx(sfx_record *sfx, int r) {
  if (!have_note_clipboard || !sfx) return;
  int changed = 0;
  // Rows that would fall past note 31 are dropped: with r = 30, k takes 0 and 1. A negative r
  // pastes nothing.
  for (int k = 0; r >= 0 && k <= 31 - r; k++) {
    const uint8_t *row = note_clipboard[k];
    zandev_note &note = sfx->notes[r + k];
    bool any = false;
    for (int c = 0; c < kClipColumns; c++) {
      const int v = row[c];
      if (v == kEmptyCell) continue;
      any = true;
      // Capped at 63: the note holds 6 bits of pitch, so 64-71 would become another note when stored.
      if (c == CELL_NOTE) note.pitch = std::min(63, v + 12 * (note.pitch / 12));
      if (c == CELL_OCTAVE) note.pitch = std::min(63, note.pitch % 12 + 12 * v);
      if (c == CELL_INSTRUMENT) note.waveform = v;
      if (c == CELL_VOLUME) note.volume = v;
      if (c == CELL_EFFECT) note.effect = v;
      if (c == CELL_CUSTOM) note.custom = v;
    }
    changed += any;
  }
  say(2000, "pasted %d notes", changed);
}

void do_copy_sfxes(zandev_cart *cart, zandev_cart *clip, int first, int last, int mark_for_move) {
  audio_clipboard_kind = AUDIO_CLIP_SFX;
  clear_cart_audio(clip);
  first = std::clamp(first, 0, 63);
  last = std::min(last, 63);
  // A reversed range copies nothing; 4 to 7 gives 4 sfx, which land in scratch slots 0 to 3.
  const int n = last < first ? 0 : last - first + 1;
  for (int k = 0; k < n; k++) clip->sfx[k] = cart->sfx[first + k];
  set_counts(clip, n, 0);
  editor_shell().put_audio_clipboard(clip, n, 0);
  if (mark_for_move) {
    sfx_move_pending = 1;
    sfx_move_start = first;
    sfx_move_end = last;
    return say(2000, "marked %d sfx to move", n);
  }
  // A plain copy cancels an earlier mark, or the next paste would clear that old range.
  sfx_move_pending = 0;
  sfx_move_start = sfx_move_end = -1;
  if (first == last) return say(2000, "copied sfx %d", first);
  say(2000, "copied sfxes %d..%d", first, last);
}

void do_copy_patterns(zandev_cart *cart, zandev_cart *clip, int first, int last, int cut) {
  audio_clipboard_kind = AUDIO_CLIP_PATTERNS;
  // Patterns name sfx by number, so the whole bank is copied at unchanged positions and the copied
  // channels still point at the right sfx.
  memcpy(clip->sfx, cart->sfx, sizeof clip->sfx);
  first = std::clamp(first, 0, 63);
  last = std::min(last, 63);
  const int m = last < first ? 0 : last - first + 1;
  for (int k = 0; k < m; k++) {
    memcpy(clip->music[k], cart->music[first + k], sizeof clip->music[k]);
    clip->music_flags[k] = cart->music_flags[first + k];
    if (cut) {
      // The channels become 65, 66, 67 and 68, all above 63 and so naming no sfx to paste.
      for (int c = 0; c < 4; c++) cart->music[first + k][c] = 65 + c;
      cart->music_flags[first + k] = 0;
    }
  }
  set_counts(clip, 64, m);
  editor_shell().put_audio_clipboard(clip, m, 1);
  say(2000, cut ? "cut %d patterns" : "copied %d patterns", m);
}

void do_paste_sfxes(zandev_cart *clip, zandev_cart *cart, int d) {
  const int n = std::clamp(clip->flags[0], 0, 64);
  // The source is cleared before the copy is written because the ranges may overlap: moving 4..7
  // to 6 clears 4..7, then writes 6..9. The other order would erase 6 and 7 again.
  if (sfx_move_pending)
    for (int k = 0; k < n && sfx_move_start + k <= 63; k++)
      if (sfx_move_start + k >= 0) memset(&cart->sfx[sfx_move_start + k], 0, sizeof(sfx_record));
  int copied = 0;
  for (int k = 0; k < n && d + k <= 63; k++) {
    if (d + k < 0) continue;
    cart->sfx[d + k] = clip->sfx[k];
    copied++;
  }
  if (sfx_move_pending) {
    const int s = sfx_move_start, e = sfx_move_end;
    for (auto &pattern : cart->music)
      for (int &channel : pattern) {
        // The low 6 bits are the sfx number and the higher bits are kept. Moving from 4 to 10
        // turns channel 6 into 12, and 70 into 76.
        const int g = channel & 63, to = d + g - s;
        if (s <= g && g <= e && to >= 0 && to <= 63) channel = (channel & ~63) | to;
      }
    // Runs after the copy so that the moved sfx are updated too. A custom note can name sfx 0 to
    // 7, so a target above 7 leaves its number as it was; moving 2 to 5 turns instrument 3 into 6.
    for (sfx_record &sfx : cart->sfx)
      for (zandev_note &note : sfx.notes) {
        const int to = d + note.waveform - s;
        if (note.custom && s <= note.waveform && note.waveform <= e && to >= 0 && to <= 7) note.waveform = to;
      }
    say(2000, "moved %d sfx", copied);
  } else {
    say(2000, "pasted %d sfx", copied);
  }
  // The mark serves one paste; pasting again writes a plain copy.
  sfx_move_pending = 0;
  sfx_move_start = sfx_move_end = -1;
}

void do_paste_patterns(zandev_cart *clip, zandev_cart *cart, int p) {
  const int m = std::clamp(clip->flags[1], 0, 64);
  // Marks the instrument slots that custom notes use in the sfx of those patterns that fit before
  // slot 63 ends.
  bool in_use[8] = {};
  for (int k = 0; k < m && p + k <= 63; k++)
    for (int v : clip->music[k])
      if (v >= 0 && v <= 63)
        for (const zandev_note &note : clip->sfx[v].notes)
          if (note.custom) in_use[note.waveform & 7] = true;
  int inst_map[8], added = 0;
  for (int i = 0; i < 8; i++) {
    inst_map[i] = i;
    if (!in_use[i]) continue;
    // No copy lands in slot 8 or above: the paste stops there, and an "empty" slot may hold silent notes.
    bool copied = false;
    const int slot = place_sfx(cart, clip->sfx[i], &copied, 8);
    // This comes before the loop that writes patterns, so giving up here leaves the cart's music
    // as it was.
    if (slot < 0 || slot >= 8) return say(2000, "* insufficient space for insts *");
    inst_map[i] = slot;
    added++;
  }
  // Keeps a slot from being renumbered twice in one paste: with 1 mapped to 3 and 3 to 5, a second
  // pass would carry a note from 1 on to 5.
  bool remapped[64] = {};
  int written = 0;
  for (int k = 0; k < m && p + k <= 63; k++) {
    int *channels = cart->music[p + k];
    memcpy(channels, clip->music[k], sizeof clip->music[k]);
    cart->music_flags[p + k] = clip->music_flags[k];
    written++;
    for (int c = 0; c < 4; c++) {
      const int v = channels[c];
      // A channel keeps its number when it names no sfx or when the cart holds the same sfx in
      // that very slot.
      if (v < 0 || v > 63 || same_sfx(cart->sfx[v], clip->sfx[v])) continue;
      bool copied = false;
      const int slot = place_sfx(cart, clip->sfx[v], &copied);
      added += copied;
      if (slot < 0) {
        // No equal or empty slot was found; 128 lies outside 0..63, so the channel names no sfx.
        channels[c] = 128;
        continue;
      }
      channels[c] = slot;
      if (remapped[slot]) continue;
      remapped[slot] = true;
      for (zandev_note &note : cart->sfx[slot].notes)
        if (note.custom) note.waveform = inst_map[note.waveform & 7];
    }
  }
  say(2000, "pasted %d patterns, added %d sfx", written, added);
}
