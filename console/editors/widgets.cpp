// The small parts of the sprite and map views: the palette, the tool buttons, the sprite flag
// toggles, the sprite navigator with its bank buttons, and the pictures of both canvases.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/layers.h"
#include "console/editors/services.h"
#include "console/editors/snapshots.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/platform/input.h"
#include "engine/text.h"
#include "engine/vok.h"

namespace {

// Draws and operates the small controls around the sprite and map canvases. A handler is called
// with one gui element and one event: on KELM_GUI_DRAW it paints, on mouse events it changes
// editor state. The handlers keep nothing of their own; they meet in the slots behind ed::at, the
// current sprite and the selection size, so a pick in the navigator shows up in the flag toggles
// and the sprite number at their next draw. Pictures are fetched by number through editor_icon,
// and a missing one is skipped instead of drawn.
constexpr int kS = 22;

// Both flags are needed: a button still held after the pointer has left the element does not
// count.
bool hovered_and_pressed(const guie *e) {
  return (e->flags & KELM_GUIE_HOVER) && (e->flags & KELM_GUIE_PRESSED);
}

// May be null while no cart is present, so both users test it before touching the sheet or the
// flags.
zandev_cart *cart() { return cart_state.cart; }

void hover(const char *format, int a, int b = 0) { editor_shell().show_message_hover(format, a, b); }

// Indexed by tool number. Entries 6 to 8 are the shapes that share one button in
// vhand_tool_button.
constexpr const char *tool_info[9] = {"",
                                      "draw (rmb to grab colour)",
                                      "stamp from clipboard",
                                      "select (shortcut: s)",
                                      "pan (shortcut: space)",
                                      "fill",
                                      "shape: circle (ctrl:fill)",
                                      "shape: rectangle (ctrl:fill)",
                                      "shape: line"};

// Sprite n of the sheet drawn w x h sprites large at (x, y), scale 1.
void draw_sheet_part(KelmBitmap *target, int sx, int sy, int x, int y, int w, int h) {
  // Offsets and sizes are in pixels: callers multiply sprite columns and rows by 8, and 128 covers
  // a full row of sixteen sprites. Without a cart or sheet the target keeps what the caller
  // painted before.
  if (cart() && cart()->gfx) kelm_blit(cart()->gfx, target, sx, sy, x, y, w, h);
}

}  // namespace

KelmBitmap *editor_icon(int n) {
  return pstate.resources ? static_cast<KelmBitmap *>(cvok_get_item(pstate.resources, n, CVOK_TYPE_BITMAP))
                          : nullptr;
}

void vhand_gfx_palette(guie *e, int x, int y, int, int event) {
  KelmBitmap *pic = editor_icon(5);
  // The 4 by 4 picture holds one colour per cell. Without it the cells count row by row, so column
  // 2 of row 1 gives 1 * 4 + 2 = 6.
  const auto colour_at = [&](int px, int py) {
    if (!pic || pic->w < 4 || pic->h < 4) return (py * 4 + px) & 15;
    return pic->rows[std::clamp(py, 0, 3)][std::clamp(px, 0, 3)] & 15;
  };
  // The hover text follows the mouse itself, while picking further down uses the position
  // delivered with the event.
  int mx = x, my = y;
  kelm_get_mouse(&mx, &my, nullptr);
  if (e->flags & KELM_GUIE_HOVER)
    hover("colour %d", colour_at((mx - e->x) * 4 / std::max(1, e->w), (my - e->y) * 4 / std::max(1, e->h)));
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    kelm_rect(t, e->x - 1, e->y - 1, e->x + e->w, e->y + e->h, 0);
    const int cw = e->w / 4, ch = e->h / 4;
    for (int py = 0; py < 4; py++)
      for (int px = 0; px < 4; px++)
        kelm_rectfill(t, e->x + px * cw, e->y + py * ch, e->x + (px + 1) * cw - 1, e->y + (py + 1) * ch - 1,
                      colour_at(px, py));
    // The frame reaches one pixel into the neighbouring cells, so it goes on after all of them.
    for (int py = 0; py < 4; py++)
      for (int px = 0; px < 4; px++)
        if (colour_at(px, py) == (ed::at(ed::kCurrentColour) & 15)) {
          kelm_rect(t, e->x + px * cw - 1, e->y + py * ch - 1, e->x + (px + 1) * cw, e->y + (py + 1) * ch, 7);
          kelm_rect(t, e->x + px * cw, e->y + py * ch, e->x + (px + 1) * cw - 1, e->y + (py + 1) * ch - 1, 0);
        }
    return;
  }
  // Multiplying before dividing keeps the cell exact: 25 pixels into a width of 40 is 100 / 40 =
  // 2. The max guards against an element of zero size.
  const int px = (x - e->x) * 4 / std::max(1, e->w), py = (y - e->y) * 4 / std::max(1, e->h);
  // Held counts as well as press, so dragging across the palette keeps changing the colour.
  if (event == KELM_GUI_HELD || event == KELM_GUI_PRESS) {
    ed::at(ed::kCurrentColour) = colour_at(px, py);
  }
}

void vhand_tool_button(guie *e, int, int, int, int event) {
  // The sixth button is the shape tool last chosen.
  int t = e->val[0];
  // A stored value below 6 means no shape has been recorded, and the button then stays on tool 6.
  if (t == 6 && ed::at(ed::kLastShapeTool) >= 6) t = ed::at(ed::kLastShapeTool);
  if (e->flags & KELM_GUIE_HOVER) hover(tool_info[std::clamp(t, 0, 8)], 0);
  if (event == KELM_GUI_DRAW) {
    int n = 158 + t;
    // While ctrl is down the active circle or rectangle button switches to another picture: tool 6
    // goes from 158 + 6 = 164 to 252 + 6 = 258. The line tool has no such variant.
    if (t == ed::tool() && kelm_get_key_state(KELM_KEY_CTRL) && (t == 6 || t == 7)) n = 252 + t;
    if (KelmBitmap *pic = editor_icon(n))
      kelm_draw_sprite_col(pic, e->target, 0, 0, e->x, e->y, pic->w, pic->h, t == ed::tool() ? 7 : 13, 0);
  } else if (event == KELM_GUI_CLICK) {
    // Clicking the shape button when its shape is already active steps 6, 7, 8 and back to 6. If
    // another tool was active, the click just returns to the last shape.
    if (t == ed::tool() && t >= 6) {
      t = t == 8 ? 6 : t + 1;
      ed::at(ed::kLastShapeTool) = t;
    }
    ed::tool() = t;
  }
}

void vhand_sprite_prop_toggle(guie *e, int, int, int, int event) {
  zandev_cart *c = cart();
  if (!c) return;
  // Clamped because it indexes the cart's flag array, which is used here for sprites 0 to 255.
  const int f = e->val[0], cs = std::clamp((int)ed::current_sprite(), 0, 255);
  const bool set = (c->flags[cs] >> f) & 1;
  if (e->flags & KELM_GUIE_HOVER) hover("flag %d (0x%x)", f, 1 << f);
  if (event == KELM_GUI_DRAW) {
    if (KelmBitmap *pic = editor_icon(set ? 104 : 103)) {
      kelm_draw_sprite(pic, e->target, 0, 0, e->x, e->y, pic->w, pic->h);
      if (set) {
        kelm_rectfill(e->target, e->x + 1, e->y + 2, e->x + 3, e->y + 4, (uint32_t)(f + 8));
        // Drawn a second time so that the picture's own pixels end up over the colour patch.
        kelm_draw_sprite(pic, e->target, 0, 0, e->x, e->y, pic->w, pic->h);
      }
    }
  } else if (event == KELM_GUI_PRESS || event == KELM_GUI_RELEASE) {
    // The click branch changes flags without a backup of its own, so it depends on the ones made
    // here at press and release.
    backup_gfx();
  } else if (event == KELM_GUI_CLICK) {
    // The current sprite alone decides the new state, and the whole block receives it, so a mixed
    // block becomes uniform. If flag 3 is clear on that sprite, bit is 8 and the flag is set
    // throughout.
    const int bit = set ? 0 : 1 << f;
    const int w = std::max(1, (int)ed::sel_w()), h = std::max(1, (int)ed::sel_h());
    for (int i = 0; i < h; i++)
      for (int j = 0; j < w; j++) {
        // The sheet is sixteen sprites wide, so the next block row is 16 further on. Numbers past
        // 255 are skipped when the block hangs over the bottom.
        const int n = cs + j + 16 * i;
        if (n <= 255) c->flags[n] = (c->flags[n] & ~(1 << f)) | bit;
      }
    char text[40];
    snprintf(text, sizeof text, "%s flag for %d sprites", set ? "unset" : "set", w * h);
    zandev_shell().show_message(text, 2000);
  }
}

void vhand_gfx_navigator(guie *e, int x, int y, int, int event) {
  // First sheet row on show; the bank buttons set it in steps of four.
  const int row0 = ed::at(ed::kNavRow);
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    kelm_rectfill(t, e->x - 1, e->y - 1, e->x + e->w, e->y + e->h, 0);
    draw_sheet_part(t, 0, row0 * 8, e->x, e->y, 128, e->h);
    // The block's outline belongs to the navigator: it is drawn only where the block shares a
    // row with the sprites shown, and never past the area the navigator clears, so a block in
    // another bank or running past the bank's end leaves the canvas, palette and bar alone.
    const int cs = ed::current_sprite();
    const int rows = e->h / 8, sel_h = std::max(1, (int)ed::sel_h());
    // A block that is only partly in view still passes. With rows 4 to 7 shown, a block two high
    // at row 3 reaches row 4, since 3 + 2 > 4.
    if (cs / 16 + sel_h <= row0 || cs / 16 >= row0 + rows) return;
    const int bx = e->x + (cs % 16) * 8, by = e->y + (cs / 16 - row0) * 8;
    const int bw = 8 * std::max(1, (int)ed::sel_w()), bh = 8 * sel_h;
    const int cx0 = t->clip_x0, cx1 = t->clip_x1, cy0 = t->clip_y0, cy1 = t->clip_y1;
    // Intersected with the clip already in force, so the outline can never paint where the
    // caller's clip forbids it. The old bounds are put back afterwards.
    kelm_set_clip(t, std::max(cx0, e->x - 1), std::max(cy0, e->y - 1), std::min(cx1, e->x + e->w + 1),
                  std::min(cy1, e->y + e->h + 1));
    kelm_rect(t, bx - 2, by - 2, bx + bw + 1, by + bh + 1, 0);
    kelm_rect(t, bx - 1, by - 1, bx + bw, by + bh, 7);
    t->clip_x0 = cx0, t->clip_x1 = cx1, t->clip_y0 = cy0, t->clip_y1 = cy1;
    return;
  }
  if ((event != KELM_GUI_PRESS && event != KELM_GUI_HELD) || !hovered_and_pressed(e)) return;
  // The row is counted on the whole sheet, not in the view: with row0 at 4, a point 10 pixels down
  // is row 4 + 10 / 8 = 5.
  const int col = std::clamp((x - e->x) / 8, 0, 15), row = std::clamp(row0 + (y - e->y) / 8, 0, 15);
  ed::at(ed::kAnimLoopStart) = ed::at(ed::kAnimLoopEnd) = -1;
  // Shift or the kS key turns a drag into a block selection.
  const bool block = kelm_get_key_state(KELM_KEY_SHIFT) || kelm_get_key_state(kS);
  // A press always sets a fresh anchor, even with the block key down, so the block branch has a
  // start point from the same drag.
  if (event == KELM_GUI_PRESS || !block) {
    ed::at(ed::kStrokeStartX) = col;
    ed::at(ed::kStrokeStartY) = row;
    ed::current_sprite() = row * 16 + col;
    // In the sprite view the block follows the zoom, 1, 2, 4 or 8 sprites a side; in other views
    // it is a single sprite.
    const int zoom = std::clamp((int)ed::at(ed::kGfxZoom), 0, 3);
    ed::sel_w() = ed::sel_h() = pstate.editor_view == VIEW_SPRITES ? 1 << zoom : 1;
  } else {
    // Taking min and max lets the drag run in any direction. From column 5, row 2 to column 3, row
    // 3 the result is sprite 2 * 16 + 3 = 35 with a block 3 wide and 2 high.
    const int c0 = std::min(col, (int)ed::at(ed::kStrokeStartX)),
              c1 = std::max(col, (int)ed::at(ed::kStrokeStartX));
    const int r0 = std::min(row, (int)ed::at(ed::kStrokeStartY)),
              r1 = std::max(row, (int)ed::at(ed::kStrokeStartY));
    ed::current_sprite() = std::clamp(r0 * 16 + c0, 0, 255);
    ed::sel_w() = c1 - c0 + 1;
    ed::sel_h() = r1 - r0 + 1;
  }
  // The view origin is in sheet pixels: sprite 35 gives 24 and 16.
  ed::at(ed::kGfxViewX) = (ed::current_sprite() % 16) * 8;
  ed::at(ed::kGfxViewY) = (ed::current_sprite() / 16) * 8;
  // A pixel selection made on the former sprite would not fit the new one.
  kelm_clear_bitmap(gfx_layers()->selection);
}

void vhand_gfx_bank_button(guie *e, int, int, int, int event) {
  const int b = e->val[0];
  if (event == KELM_GUI_DRAW) {
    const bool on = b == ed::at(ed::kNavRow) / 4 || hovered_and_pressed(e);
    // Pictures come in off and on pairs: 127 and 128 for bank 0, 129 and 130 for bank 1.
    if (KelmBitmap *pic = editor_icon(on ? 128 + 2 * b : 127 + 2 * b))
      kelm_draw_sprite(pic, e->target, 0, 0, e->x, e->y, pic->w, pic->h);
  } else if (event == KELM_GUI_CLICK) {
    ed::at(ed::kNavRow) = 4 * b;
  }
}

namespace {

// Brush squares: -r0 .. +r1 around the point.
constexpr int kBrushR0[4] = {0, 0, 1, 2}, kBrushR1[4] = {0, 1, 1, 2};

}  // namespace

void vhand_brush(guie *e, int, int, int buttons, int event) {
  int32_t &size = ed::at(ed::kBrushSize);
  const int b = std::clamp((int)size, 0, 3), colour = ed::at(ed::kCurrentColour) & 15;
  if (e->flags & KELM_GUIE_HOVER) hover("brush size: %d", b + 1);
  if (event == KELM_GUI_DRAW) {
    // Colour 0 would vanish on a background of 0, so it gets 6 instead.
    kelm_rectfill(e->target, e->x, e->y, e->x + e->w - 1, e->y + e->h - 1, colour == 0 ? 6 : 0);
    // The sizes give squares of 1, 2, 3 and 5 pixels around the point (3, 3); the second one grows
    // right and down only.
    kelm_rectfill(e->target, e->x + 3 - kBrushR0[b], e->y + 3 - kBrushR0[b], e->x + 3 + kBrushR1[b],
                  e->y + 3 + kBrushR1[b], (uint32_t)colour);
  } else if (event == KELM_GUI_PRESS) {
    // Adding 3 modulo 4 steps back by one without going negative, so the right button takes size 0
    // to 3.
    size = (b + ((buttons & 2) ? 3 : 1)) % 4;
  }
}

// One handler serves two sliders. The element's data points at the slot to edit, and comparing
// that address with the zoom slot tells which slider it is. Values run from 0 to 3.
void vhand_cute_slider(guie *e, int x, int, int, int event) {
  int32_t *value = static_cast<int32_t *>(e->data);
  if (!value) return;
  const bool zoom = value == &ed::at(ed::kGfxZoom);
  if (e->flags & KELM_GUIE_HOVER) {
    if (zoom)
      hover("zoom: %dx", 1 << std::clamp((int)*value, 0, 3));
    else
      hover("brush size: %d", std::clamp((int)*value, 0, 3) + 1);
  }
  if (event == KELM_GUI_DRAW) {
    if (KelmBitmap *track = editor_icon(148))
      kelm_draw_sprite(track, e->target, 0, 0, e->x, e->y, track->w, track->h);
    if (KelmBitmap *knob = editor_icon(149))
      kelm_draw_sprite(knob, e->target, 0, 0, e->x + 8 * std::clamp((int)*value, 0, 3), e->y, knob->w,
                       knob->h);
    if (KelmBitmap *glass = editor_icon(152); glass && zoom)
      kelm_draw_sprite(glass, e->target, 0, 0, e->x - 10, e->y, glass->w, glass->h);
  } else if (event == KELM_GUI_HELD || event == KELM_GUI_PRESS) {
    *value = std::clamp((x - e->x) * 4 / std::max(1, e->w), 0, 3);
    // A new zoom also resets the block to a square of that many sprites, 8 by 8 at value 3,
    // replacing a block chosen in the navigator.
    if (zoom) ed::sel_w() = ed::sel_h() = 1 << *value;
  }
}

void vhand_current_sprite(guie *e, int, int, int, int event) {
  if (e->flags & KELM_GUIE_HOVER) hover("toggle hex mode", 0);
  if (event == KELM_GUI_DRAW) {
    KelmBitmap *t = e->target;
    const int cs = std::clamp((int)ed::current_sprite(), 0, 255);
    kelm_rectfill(t, e->x, e->y + 1, e->x + 12, e->y + 7, 6);
    char text[8];
    // Sprite 35 reads 23 in hex and 035 in decimal. The clamp above keeps the text to three
    // characters at most.
    snprintf(text, sizeof text, ed::at(ed::kHexMode) ? "%02x" : "%03d", cs);
    const int w = 4 * (int)strlen(text);
    // Ending at x + 7, three decimal digits would start under the sprite picture at x - 9 .. x - 2.
    const int right = ed::at(ed::kHexMode) ? e->x + 7 : e->x + 13;
    kelm_draw_text_ex(t, text, pstate.console_font, right - w, e->y + 2, KELM_TEXT_ONE_COLOUR, 13);
    draw_sheet_part(t, (cs % 16) * 8, (cs / 16) * 8, e->x - 9, e->y, 8, 8);
  } else if (event == KELM_GUI_PRESS) {
    ed::at(ed::kHexMode) = !ed::at(ed::kHexMode);
  }
}
