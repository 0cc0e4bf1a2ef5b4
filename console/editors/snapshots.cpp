#include "console/editors/snapshots.h"

#include <algorithm>
#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/undo.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/layers.h"
#include "console/runtime/services.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/mem.h"

namespace {

constexpr int kKindSheet = 0, kKindMap = 1;
constexpr int kSfx64Ints = 13;
constexpr ed::Slot kSfx64Slots[kSfx64Ints - 3] = {
    ed::kCurrentSfx,        ed::kSfxAnchor,       ed::kCursorSfx,        ed::kCursorRow,
    ed::kPatternRangeStart, ed::kPatternRangeEnd, ed::kSelectedSfxFirst, ed::kSelectedSfxLast,
    ed::kPatternScroll,     ed::kPattern};

// The audio data of a cart as one block: sfx, patterns, their flags and the reserved ints, as
// the cart record lays them out (43,536 bytes; a count of 44,816 would assume larger sfx).
int audio_bytes() {
  const zandev_cart *c = nullptr;
  return (int)(sizeof c->sfx + sizeof c->music + sizeof c->music_flags + sizeof c->reserved);
}

void add_int(KelmFile *s, int v) {
  const int32_t x = v;
  cbuffer_add_data(s, &x, 4);
}

void add_bitmap(KelmFile *s, const KelmBitmap *b) {
  if (!b) return add_int(s, 0);
  add_int(s, b->w);
  add_int(s, b->h);
  for (int y = 0; y < b->h; y++) cbuffer_add_data(s, b->rows[y], b->w);
}

// A bounds-checked reader over a state block.
struct Reader {
  const uint8_t *data;
  int size, pos;
  bool ok = true;
  bool take(void *out, int n) {
    if (!ok || n < 0 || pos + n > size) return ok = false;
    memcpy(out, data + pos, (size_t)n);
    pos += n;
    return true;
  }
  int i32() {
    int32_t v = 0;
    take(&v, 4);
    return v;
  }
  // A bitmap written by add_bitmap: null for width 0 (or a broken header).
  KelmBitmap *bitmap() {
    const int w = i32();
    if (!ok || w <= 0) return nullptr;
    const int h = i32();
    if (!ok || h <= 0 || w > 4096 || h > 4096 || (long)w * h > size - pos) return ok = false, nullptr;
    KelmBitmap *b = kelm_create_bitmap(w, h, 8);
    for (int y = 0; b && y < h; y++) take(b->rows[y], w);
    return b;
  }
};

bool redo_waiting(const undo_stack *s) { return s && s->redo && s->redo->size > 0; }

int pixels(const KelmBitmap *b) { return b->w * b->h; }

void refresh_backup(KelmBitmap *picture, dbmp *layers) {
  KelmBitmap *b = layers->backup;
  for (int y = 0; y < std::min(b->h, picture->h); y++)
    memcpy(b->rows[y], picture->rows[y], (size_t)std::min(b->w, picture->w));
}

// While a redo waits only the data part counts (the pixels, then `extra` bytes of kind,
// flags and selection), so a change of view alone keeps the redo steps.
void push_bmp_undo(KelmBitmap *b, undo_stack *s, dbmp *layers, int extra, int marker) {
  const int compare = redo_waiting(s) ? 2 * pixels(b) + extra : -4;
  kelm_push_undo_state(create_undo_bmp_state(b, marker), s, compare);
  refresh_backup(b, layers);
}

void say(const char *text, int ms) { zandev_shell().show_message(text, ms); }

}  // namespace

KelmFile *create_undo_bmp_state(KelmBitmap *bitmap, int marker) {
  const int n = pixels(bitmap);
  KelmFile *s = kelm_create_buffer(2 * n + 1024);
  for (int y = 0; y < bitmap->h; y++) cbuffer_add_data(s, bitmap->rows[y], bitmap->w);
  zandev_cart *cart = cart_state.cart;
  if (cart && bitmap == cart->map) {
    dbmp *d = map_layers();
    add_int(s, kKindMap);
    add_bitmap(s, d->selection);
    add_bitmap(s, d->floating);
    add_int(s, d->float_x);
    add_int(s, d->float_y);
    for (ed::Slot k : {ed::kSelW, ed::kSelH, ed::kMapViewX, ed::kMapViewY, ed::kMapZoom, ed::kTool})
      add_int(s, ed::at(k));
  } else if (cart && bitmap == cart->gfx) {
    dbmp *d = gfx_layers();
    add_int(s, kKindSheet);
    for (int f : cart->flags) cbuffer_add_uint8(s, f & 255);
    for (int y = 0; y < d->selection->h; y++) cbuffer_add_data(s, d->selection->rows[y], d->selection->w);
    for (ed::Slot k : {ed::kCurrentSprite, ed::kGfxViewX, ed::kGfxViewY, ed::kNavRow, ed::kNavScroll,
                       ed::kGfxZoom, ed::kBank, ed::kTool})
      add_int(s, ed::at(k));
  }
  add_int(s, ed::sel_w());
  add_int(s, ed::sel_h());
  add_int(s, marker);
  return s;
}

int restore_undo_bmp_state(KelmFile *state, KelmBitmap *bitmap, undo_stack *) {
  if (!state || !bitmap) return 0;
  Reader r{state->data, state->size, 0};
  // Every pixel is taken from the restored state, not only those the last patch carried: when a
  // lifted selection changed the state's length, the patch's shared end can reach into the
  // pixels at another offset, and the pixels it leaves unmarked need not hold their old values.
  for (int y = 0; y < bitmap->h && r.ok; y++) r.take(bitmap->rows[y], bitmap->w);
  if (!r.ok) return 0;
  zandev_cart *cart = cart_state.cart;
  const bool is_map = cart && bitmap == cart->map, is_sheet = cart && bitmap == cart->gfx;
  if (is_map || is_sheet) {
    const int kind = r.i32();
    if (kind == kKindMap && is_map) {
      dbmp *d = map_layers();
      KelmBitmap *sel = r.bitmap();
      KelmBitmap *floating = r.bitmap();
      const int fx = r.i32(), fy = r.i32();
      int ints[6];
      for (int &v : ints) v = r.i32();
      if (!r.ok) {
        kelm_destroy_bitmap(sel);
        kelm_destroy_bitmap(floating);
        return 0;
      }
      // The selection mask keeps its place (the map editor draws from it); a missing one is
      // an empty mask.
      if (sel) {
        kelm_destroy_bitmap(d->selection);
        d->selection = sel;
      } else {
        kelm_clear_bitmap(d->selection);
      }
      kelm_destroy_bitmap(d->floating);
      d->floating = floating;
      d->float_x = fx;
      d->float_y = fy;
      const ed::Slot slots[6] = {ed::kSelW, ed::kSelH, ed::kMapViewX, ed::kMapViewY, ed::kMapZoom, ed::kTool};
      for (int i = 0; i < 6; i++) ed::at(slots[i]) = ints[i];
    } else if (kind == kKindSheet && is_sheet) {
      dbmp *d = gfx_layers();
      uint8_t flags[256];
      r.take(flags, 256);
      for (int y = 0; y < d->selection->h && r.ok; y++) r.take(d->selection->rows[y], d->selection->w);
      int ints[8];
      for (int &v : ints) v = r.i32();
      if (!r.ok) return 0;
      for (int i = 0; i < 256; i++) cart->flags[i] = flags[i];
      const ed::Slot slots[8] = {ed::kCurrentSprite, ed::kGfxViewX, ed::kGfxViewY, ed::kNavRow,
                                 ed::kNavScroll,     ed::kGfxZoom,  ed::kBank,     ed::kTool};
      for (int i = 0; i < 8; i++) ed::at(slots[i]) = ints[i];
    } else {
      return 0;
    }
  }
  const int w = r.i32(), h = r.i32(), marker = r.i32();
  if (!r.ok) return 0;
  ed::sel_w() = w;
  ed::sel_h() = h;
  return marker;
}

KelmFile *create_undo_sfx64_state(zandev_cart *cart) {
  KelmFile *s = kelm_create_buffer(8192);
  cbuffer_add_data(s, cart->sfx, sizeof cart->sfx);
  cbuffer_add_data(s, cart->music, sizeof cart->music);
  cbuffer_add_data(s, cart->music_flags, sizeof cart->music_flags);
  cbuffer_add_data(s, cart->reserved, sizeof cart->reserved);
  for (ed::Slot k : kSfx64Slots) add_int(s, ed::at(k));
  add_int(s, pstate.editor_view);
  add_int(s, ed::at(ed::kSfxModeA));
  add_int(s, ed::at(ed::kSfxModeB));
  return s;
}

int restore_undo_sfx64_state(KelmFile *state, zandev_cart *cart) {
  if (!state || !cart) return 0;
  Reader r{state->data, state->size, 0};
  if (state->size != audio_bytes() + 4 * kSfx64Ints) return 0;
  r.take(cart->sfx, sizeof cart->sfx);
  r.take(cart->music, sizeof cart->music);
  r.take(cart->music_flags, sizeof cart->music_flags);
  r.take(cart->reserved, sizeof cart->reserved);
  for (ed::Slot k : kSfx64Slots) ed::at(k) = r.i32();
  const int view = r.i32();
  ed::at(ed::kSfxModeA) = r.i32();
  ed::at(ed::kSfxModeB) = r.i32();
  if (view >= 0 && view <= 5) {
    pstate.editor_view = static_cast<EditorView>(view);
    set_view(pstate.editor_view);
  }
  return 1;
}

void push_gfx_undo(int marker) {
  if (zandev_cart *cart = cart_state.cart) push_bmp_undo(cart->gfx, cart->undo[0], gfx_layers(), 260, marker);
}

void backup_gfx() { push_gfx_undo(0); }

void push_map_undo(int marker) {
  if (zandev_cart *cart = cart_state.cart) push_bmp_undo(cart->map, cart->undo[1], map_layers(), 4, marker);
}

void backup_audio() {
  zandev_cart *cart = cart_state.cart;
  if (!cart) return;
  undo_stack *s = cart->undo[2];
  // the editors' common rule: compared only while a redo waits, so a view change alone is a
  // step only then
  kelm_push_undo_state(create_undo_sfx64_state(cart), s, redo_waiting(s) ? audio_bytes() : 0);
}

int current_marker(const undo_stack *stack) {
  const KelmFile *st = stack ? stack->state : nullptr;
  return st && st->size >= 4 ? st->data[st->size - 4] : 0;
}

void undo_gfx(int redo) {
  zandev_cart *cart = cart_state.cart;
  if (!cart) return;
  backup_gfx();
  KelmFile *st = redo ? kelm_redo(cart->undo[0]) : kelm_undo(cart->undo[0]);
  if (!st) return say(redo ? "nothing to redo" : "nothing to undo", 1000);
  restore_undo_bmp_state(st, cart->gfx, cart->undo[0]);
  pstate.rebuild_view = 1;
}

void undo_map(int redo) {
  zandev_cart *cart = cart_state.cart;
  if (!cart) return;
  undo_stack *map = cart->undo[1], *gfx = cart->undo[0];
  push_map_undo(0);
  // Read after the push: when the map changed since its last step (a panned view), that change
  // is the step undone now, and the move under it keeps its sheet states for the next undo.
  const int before = current_marker(map);
  KelmFile *st = redo ? kelm_redo(map) : kelm_undo(map);
  if (!st) {
    say(redo ? "nothing to redo" : "nothing to undo", 1000);
    pstate.rebuild_view = 1;
    return;
  }
  const int marker = restore_undo_bmp_state(st, cart->map, map);
  if (!redo && before != 0) {
    // A sprite move pushed up to two sheet states carrying the marker: those go, and no more
    // (the state before the move was not pushed again when the sheet already held it, and
    // the sheet edit before it is the user's own).
    if (current_marker(gfx) == before) {
      for (int i = 0; i < 2 && current_marker(gfx) == before; i++) {
        backup_gfx();
        KelmFile *g = kelm_undo(gfx);
        if (!g) break;
        restore_undo_bmp_state(g, cart->gfx, gfx);
      }
    } else {
      say("** please undo gfx manually **", 2000);
    }
  } else if (redo && marker != 0 && redo_waiting(gfx)) {
    backup_gfx();
    KelmFile *g = kelm_redo(gfx);
    if (g) restore_undo_bmp_state(g, cart->gfx, gfx);
    if (g && current_marker(gfx) == marker) {
      // The move's second sheet state when it pushed two; when the sheet already held the state
      // before the move, the step just redone was the move itself, and the next one, carrying
      // another marker, belongs to a later edit and stays to be redone.
      backup_gfx();
      if (kelm_redo(gfx)) {
        if (current_marker(gfx) != marker) kelm_undo(gfx);
        restore_undo_bmp_state(gfx->state, cart->gfx, gfx);
      }
    } else if (g) {
      backup_gfx();
      if (KelmFile *back = kelm_undo(gfx)) restore_undo_bmp_state(back, cart->gfx, gfx);
      say("** please redo gfx manually **", 2000);
    }
  }
  pstate.rebuild_view = 1;
}

void undo_audio(int redo) {
  zandev_cart *cart = cart_state.cart;
  if (!cart) return;
  backup_audio();
  KelmFile *st = redo ? kelm_redo(cart->undo[2]) : kelm_undo(cart->undo[2]);
  if (!st) return say(redo ? "nothing to redo" : "nothing to undo", 1000);
  restore_undo_sfx64_state(st, cart);
  pstate.rebuild_view = 1;
}
