// The sprite and map canvases: the drawing tools worked with the mouse on the loaded cart's
// sprite sheet (one sheet pixel a step) and map (one cell a step), the map's floating layer of
// lifted cells, and the wheel, which the frame turns into zoom.
#include <algorithm>
#include <cstdio>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/layers.h"
#include "console/editors/snapshots.h"
#include "console/runtime/circle.h"
#include "console/runtime/services.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/platform/input.h"

namespace {

constexpr int kSpace = 44, kS = 22, kLeftShift = 225;
enum Tool : int {
  kPick = 0,
  kPencil = 1,
  kStamp = 2,
  kSelect = 3,
  kPan = 4,
  kFill = 5,
  kOval = 6,
  kRect = 7,
  kLine = 8
};

bool ctrl_held() { return kelm_get_key_state(KELM_KEY_CTRL) != 0; }
bool shift_held() { return kelm_get_key_state(KELM_KEY_SHIFT) != 0; }

// The tool of a stroke, chosen at the press: shift or S select with the tools that paint, space
// or the middle button pan, the right button only picks.
int stroke_tool_for(int buttons) {
  int t = ed::tool();
  if ((shift_held() || kelm_get_key_state(kS)) && t >= 1 && t <= 5) t = kSelect;
  if (kelm_get_key_state(kSpace) || (buttons & 4)) t = kPan;
  if (buttons & 2) t = kPick;
  return t;
}

// Moves a view by the pointer's travel since the anchor, in whole units of `unit` screen
// pixels; the rest waits in 16.16 remainders.
void pan_view(int mx, int my, int unit, ed::Slot view_x, ed::Slot view_y) {
  int32_t &fx = ed::at(ed::kPanFracX), &fy = ed::at(ed::kPanFracY);
  fx += (ed::at(ed::kPanAnchorX) - mx) * 65536 / unit;
  fy += (ed::at(ed::kPanAnchorY) - my) * 65536 / unit;
  ed::at(view_x) += fx / 65536;
  ed::at(view_y) += fy / 65536;
  fx %= 65536;
  fy %= 65536;
  ed::at(ed::kPanAnchorX) = mx;
  ed::at(ed::kPanAnchorY) = my;
}

// The tools may change only the selected area (inclusive corners) of a picture.
void clip_to_selection(KelmBitmap *b, dbmp *layers) {
  int x0, y0, x1, y1;
  get_selected_area(layers, &x0, &y0, &x1, &y1);
  kelm_set_clip(b, x0, y0, x1 + 1, y1 + 1);
}

void restore_from_backup(KelmBitmap *b, const KelmBitmap *backup) {
  for (int y = 0; y < b->h && y < backup->h; y++)
    for (int x = 0; x < b->w && x < backup->w; x++) b->rows[y][x] = backup->rows[y][x];
}

// Left shift makes the box of the oval and rectangle square, along the longer signed extent.
void square_box(int sx, int sy, int &px, int &py) {
  const int ex = px - sx, ey = py - sy;
  if (ey < ex)
    py = sy + ex;
  else
    px = sx + ey;
}

// An oval, rectangle or line from (x0, y0) to (x1, y1) with whole values.
void draw_shape(KelmBitmap *b, int tool, int x0, int y0, int x1, int y1, int value, bool filled) {
  if (tool == kOval) {
    (filled ? draw_filloval_editor : draw_oval_editor)(b, std::min(x0, x1), std::min(y0, y1),
                                                       std::max(x0, x1), std::max(y0, y1), value);
  } else if (tool == kRect && filled) {
    for (int y = std::min(y0, y1); y <= std::max(y0, y1); y++) draw_line_editor(b, x0, y, x1, y, value);
  } else if (tool == kRect) {
    draw_line_editor(b, x0, y0, x1, y0, value);
    draw_line_editor(b, x0, y1, x1, y1, value);
    draw_line_editor(b, x0, y0, x0, y1, value);
    draw_line_editor(b, x1, y0, x1, y1, value);
  } else if (tool == kLine) {
    draw_line_editor(b, x0, y0, x1, y1, value);
  }
}

void fill_mask(KelmBitmap *mask, int x0, int y0, int x1, int y1) {
  kelm_clear_bitmap(mask);
  for (int y = std::max(y0, 0); y <= std::min(y1, mask->h - 1); y++)
    for (int x = std::max(x0, 0); x <= std::min(x1, mask->w - 1); x++) mask->rows[y][x] = 1;
}

// ---- sprite canvas ----------------------------------------------------------------------

// Brush squares: -r0 .. +r1 around the point in both directions.
constexpr int kBrushR0[4] = {0, 0, 1, 2}, kBrushR1[4] = {0, 1, 1, 2};

void sprite_stroke_step(KelmBitmap *sheet, dbmp *layers, int sx, int sy) {
  const int t = ed::at(ed::kStrokeTool), colour = ed::at(ed::kCurrentColour) & 15;
  const int b = std::clamp((int)ed::at(ed::kBrushSize), 0, 3);
  if (t == kPencil) {
    for (int dy = -kBrushR0[b]; dy <= kBrushR1[b]; dy++)
      for (int dx = -kBrushR0[b]; dx <= kBrushR1[b]; dx++)
        draw_line_editor(sheet, ed::at(ed::kLastSx) + dx, ed::at(ed::kLastSy) + dy, sx + dx, sy + dy, colour);
    ed::at(ed::kLastSx) = sx;
    ed::at(ed::kLastSy) = sy;
  } else if (t >= kOval) {
    ed::at(ed::kStrokeX) = sx;
    ed::at(ed::kStrokeY) = sy;
    restore_from_backup(sheet, layers->backup);
    const int x0 = ed::at(ed::kStrokeStartX), y0 = ed::at(ed::kStrokeStartY);
    int px = sx, py = sy;
    if (t != kLine && kelm_get_key_state(kLeftShift)) square_box(x0, y0, px, py);
    for (int dy = -kBrushR0[b]; dy <= kBrushR1[b]; dy++)
      for (int dx = -kBrushR0[b]; dx <= kBrushR1[b]; dx++)
        draw_shape(sheet, t, x0 + dx, y0 + dy, px + dx, py + dy, colour, ctrl_held());
  } else if (t == kSelect) {
    ed::at(ed::kStrokeX) = sx;
    ed::at(ed::kStrokeY) = sy;
    const int x0 = std::min(sx, (int)ed::at(ed::kStrokeStartX)),
              x1 = std::max(sx, (int)ed::at(ed::kStrokeStartX));
    const int y0 = std::min(sy, (int)ed::at(ed::kStrokeStartY)),
              y1 = std::max(sy, (int)ed::at(ed::kStrokeStartY));
    if (x0 != x1 || y0 != y1) {
      fill_mask(layers->selection, x0, y0, x1, y1);
      backup_bmp(sheet, layers);
      ed::at(ed::kSelOriginX) = std::max(x0, 0);
      ed::at(ed::kSelOriginY) = std::max(y0, 0);
    }
  }
}

void sprite_press(KelmBitmap *sheet, int sx, int sy) {
  const int t = ed::at(ed::kStrokeTool);
  if (t == kFill) {
    if (sx >= sheet->clip_x0 && sx < sheet->clip_x1 && sy >= sheet->clip_y0 && sy < sheet->clip_y1)
      kelm_floodfill(sheet, sx, sy, (uint32_t)(ed::at(ed::kCurrentColour) & 15));
  } else if (t == kPencil) {
    ed::at(ed::kLastSx) = sx;
    ed::at(ed::kLastSy) = sy;
    if (ctrl_held() && sx >= 0 && sy >= 0 && sx < 128 && sy < 128) {
      // Recolour every pixel of the selected area that has the colour under the pointer.
      const uint8_t from = sheet->rows[sy][sx], to = (uint8_t)(ed::at(ed::kCurrentColour) & 15);
      for (int y = sheet->clip_y0; y < sheet->clip_y1; y++)
        for (int x = sheet->clip_x0; x < sheet->clip_x1; x++)
          if (sheet->rows[y][x] == from) sheet->rows[y][x] = to;
    }
  } else if (t == kSelect || t >= kOval) {
    ed::at(ed::kStrokeStartX) = ed::at(ed::kStrokeX) = sx;
    ed::at(ed::kStrokeStartY) = ed::at(ed::kStrokeY) = sy;
  }
}

// ---- map canvas -------------------------------------------------------------------------

void drop_floating_layer() {
  dbmp *layers = map_layers();
  zandev_cart *cart = cart_state.cart;
  if (!layers->floating) return;
  if (cart) {
    KelmBitmap *f = layers->floating;
    for (int y = 0; y < f->h; y++)
      for (int x = 0; x < f->w; x++) {
        const int mx = layers->float_x + x, my = layers->float_y + y;
        if (mx >= 0 && my >= 0 && mx < cart->map->w && my < cart->map->h)
          cart->map->rows[my][mx] = f->rows[y][x];
      }
  }
  kelm_destroy_bitmap(layers->floating);
  layers->floating = nullptr;
  sync_shared_map_to_gfx();
}

int map_cell_size() { return 8 >> std::clamp((int)ed::at(ed::kMapZoom), 0, 2); }

// The map cells of a tile pattern anchored at the stroke's start: the pattern's cell (j, i)
// lands where the pointer's cell is in the same place of its repeat.
int tile_origin(int c, int start, int size) { return c - (((c - start) % size) + size) % size; }

void map_held(guie *e, KelmBitmap *map, dbmp *layers, int cx, int cy, int buttons) {
  const int t = ed::at(ed::kStrokeTool);
  const int value = ed::current_sprite();
  if (!(e->flags & KELM_GUIE_HOVER)) return;
  if (buttons != 1) {
    // Pick: the cell's sprite becomes the one painted, with the pencil.
    if (cx >= 0 && cy >= 0 && cx < map->w && cy < map->h) {
      const int v = map->rows[cy][cx];
      ed::current_sprite() = v;
      ed::sel_w() = ed::sel_h() = 1;
      ed::tool() = kPencil;
      ed::at(ed::kGfxViewX) = (v % 16) * 8;
      ed::at(ed::kGfxViewY) = (v / 16) * 8;
    }
    return;
  }
  if (t == kSelect) {
    ed::at(ed::kStrokeX) = cx;
    ed::at(ed::kStrokeY) = cy;
  } else if (t == kPencil && !ctrl_held()) {
    const int w = std::max(1, (int)ed::sel_w()), h = std::max(1, (int)ed::sel_h());
    const int ox = tile_origin(cx, ed::at(ed::kStrokeStartX), w),
              oy = tile_origin(cy, ed::at(ed::kStrokeStartY), h);
    for (int i = 0; i < h; i++)
      for (int j = 0; j < w; j++) map_putpixel_editor(map, ox + j, oy + i, value + j + 16 * i);
    sync_shared_map_to_gfx();
  } else if (t == kPencil) {
    if (cx < 0 || cy < 0 || cx >= map->w || cy >= map->h || map->rows[cy][cx] == value) return;
    const int from = map->rows[cy][cx];
    int n = 0;
    for (int y = map->clip_y0; y < map->clip_y1; y++)
      for (int x = map->clip_x0; x < map->clip_x1; x++)
        if (map->rows[y][x] == from) map->rows[y][x] = (uint8_t)value, n++;
    char text[40];
    snprintf(text, sizeof text, "replaced %d tiles", n);
    zandev_shell().show_message(text, 2000);
    sync_shared_map_to_gfx();
  } else if (t >= kOval) {
    if (layers->floating) {
      zandev_shell().show_message("can not apply to moved selection", 1000);
      return;
    }
    ed::at(ed::kStrokeX) = cx;
    ed::at(ed::kStrokeY) = cy;
    restore_from_backup(map, layers->backup);
    const int x0 = ed::at(ed::kStrokeStartX), y0 = ed::at(ed::kStrokeStartY);
    int px = cx, py = cy;
    if (t != kLine && kelm_get_key_state(kLeftShift)) square_box(x0, y0, px, py);
    draw_shape(map, t, x0, y0, px, py, value, ctrl_held());
    sync_shared_map_to_gfx();
  }
}

void map_release_select() {
  const int sx = ed::at(ed::kStrokeStartX), sy = ed::at(ed::kStrokeStartY);
  const int px = ed::at(ed::kStrokeX), py = ed::at(ed::kStrokeY);
  const int x0 = std::clamp(std::min(sx, px), 0, 127), x1 = std::clamp(std::max(sx, px), 0, 127);
  const int y0 = std::clamp(std::min(sy, py), 0, 63), y1 = std::clamp(std::max(sy, py), 0, 63);
  map_deselect();
  if (x0 != x1 || y0 != y1) {
    fill_mask(map_layers()->selection, x0, y0, x1, y1);
    push_map_undo(0);
    ed::at(ed::kSelOriginX) = x0;
    ed::at(ed::kSelOriginY) = y0;
    map_select(x0, y0, x1, y1);
  }
}

// The sheet scaled s times with (view x, view y) at the canvas corner; in the normal layout
// only the selected sprite block shows.
void draw_sprite_canvas(guie *e, const KelmBitmap *sheet) {
  KelmBitmap *t = e->target;
  const int s = 8 >> std::clamp((int)ed::at(ed::kGfxZoom), 0, 3);
  const int vx = ed::at(ed::kGfxViewX), vy = ed::at(ed::kGfxViewY);
  kelm_rect(t, e->x - 1, e->y - 1, e->x + e->w, e->y + e->h, 0);
  int w = e->w, h = e->h;
  if (ed::at(ed::kGfxLayout) == 0) {
    w = std::min(w, 8 * ed::sel_w() * s);
    h = std::min(h, 8 * ed::sel_h() * s);
  }
  for (int py = 0; py < h; py++)
    for (int px = 0; px < w; px++) {
      const int sx = vx + px / s, sy = vy + py / s;
      if (sx >= 0 && sy >= 0 && sx < sheet->w && sy < sheet->h)
        kelm_putpixel(t, e->x + px, e->y + py, sheet->rows[sy][sx]);
    }
}

// The map's cells as their sprites, cs screen pixels a cell; a floating layer's non-zero cells
// (all of them while ctrl is not held) show over the map.
void draw_map_canvas(guie *e, const KelmBitmap *map, const KelmBitmap *sheet, const dbmp *layers) {
  KelmBitmap *t = e->target;
  const int cs = map_cell_size();
  const int vx = ed::at(ed::kMapViewX), vy = ed::at(ed::kMapViewY);
  const KelmBitmap *f = layers->floating;
  const bool see_through = ctrl_held();
  for (int py = 0; py < e->h; py++)
    for (int px = 0; px < e->w; px++) {
      const int cx = vx + px / cs, cy = vy + py / cs;
      if (cx < 0 || cy < 0 || cx >= map->w || cy >= map->h) continue;
      int v = map->rows[cy][cx];
      if (f) {
        const int fx = cx - layers->float_x, fy = cy - layers->float_y;
        if (fx >= 0 && fy >= 0 && fx < f->w && fy < f->h && (f->rows[fy][fx] || !see_through))
          v = f->rows[fy][fx];
      }
      const int sx = (v % 16) * 8 + (px % cs) * 8 / cs, sy = (v / 16) * 8 + (py % cs) * 8 / cs;
      kelm_putpixel(t, e->x + px, e->y + py, v ? sheet->rows[sy][sx] : 0);
    }
}

}  // namespace

void vhand_gfx_spriter(guie *e, int x, int y, int buttons, int event) {
  if (event == KELM_GUI_WHEEL) {
    vhand_editor_frame(e, x, y, buttons, event);
    return;
  }
  zandev_cart *cart = cart_state.cart;
  if (!cart || !cart->gfx) return;
  KelmBitmap *sheet = cart->gfx;
  dbmp *layers = gfx_layers();
  const int s = 8 >> std::clamp((int)ed::at(ed::kGfxZoom), 0, 3);
  const int sx = (x - e->x) / s + ed::at(ed::kGfxViewX), sy = (y - e->y) / s + ed::at(ed::kGfxViewY);
  if (event == KELM_GUI_DRAW) {
    draw_sprite_canvas(e, sheet);
  } else if (event == KELM_GUI_PRESS) {
    push_gfx_undo(0);
    ed::at(ed::kStrokeTool) = stroke_tool_for(buttons);
    ed::at(ed::kPanAnchorX) = x;
    ed::at(ed::kPanAnchorY) = y;
    if (ed::at(ed::kStrokeTool) != kPan) push_gfx_undo(0);
    clip_to_selection(sheet, layers);
    sprite_press(sheet, sx, sy);
    kelm_reset_clip(sheet);
  } else if (event == KELM_GUI_HELD) {
    if (buttons & 2) {
      if (sx >= 0 && sy >= 0 && sx < 128 && sy < 128) ed::at(ed::kCurrentColour) = sheet->rows[sy][sx];
    }
    if (ed::at(ed::kStrokeTool) == kPan) {
      pan_view(x, y, s, ed::kGfxViewX, ed::kGfxViewY);
      return;
    }
    clip_to_selection(sheet, layers);
    sprite_stroke_step(sheet, layers, sx, sy);
    kelm_reset_clip(sheet);
  } else if (event == KELM_GUI_CLICK && ed::at(ed::kStrokeTool) == kSelect) {
    kelm_clear_bitmap(layers->selection);  // a click without a drag deselects
  } else if (event == KELM_GUI_RELEASE) {
    push_gfx_undo(0);
    sync_shared_gfx_to_map();
  }
}

void vhand_map_editor(guie *e, int x, int y, int buttons, int event) {
  if (event == KELM_GUI_WHEEL) {
    vhand_editor_frame(e, x, y, buttons, event);
    return;
  }
  zandev_cart *cart = cart_state.cart;
  if (!cart || !cart->map) return;
  KelmBitmap *map = cart->map;
  dbmp *layers = map_layers();
  const int cs = map_cell_size();
  const int cx = ((x - e->x) + ed::at(ed::kMapViewX) * cs) / cs;
  const int cy = ((y - e->y) + ed::at(ed::kMapViewY) * cs) / cs;
  if (event == KELM_GUI_DRAW) {
    if (cart->gfx) draw_map_canvas(e, map, cart->gfx, layers);
  } else if (event == KELM_GUI_PRESS) {
    push_map_undo(0);
    ed::at(ed::kStrokeTool) = stroke_tool_for(buttons);
    ed::at(ed::kStrokeStartX) = ed::at(ed::kStrokeX) = cx;
    ed::at(ed::kStrokeStartY) = ed::at(ed::kStrokeY) = cy;
    ed::at(ed::kPanAnchorX) = x;
    ed::at(ed::kPanAnchorY) = y;
    if (ed::at(ed::kStrokeTool) == kFill) {
      if (KelmBitmap *f = layers->floating) {
        kelm_floodfill(f, cx - layers->float_x, cy - layers->float_y, (uint32_t)ed::current_sprite());
      } else {
        clip_to_selection(map, layers);
        if (cx >= map->clip_x0 && cx < map->clip_x1 && cy >= map->clip_y0 && cy < map->clip_y1)
          kelm_floodfill(map, cx, cy, (uint32_t)ed::current_sprite());
        kelm_reset_clip(map);
        sync_shared_map_to_gfx();
      }
    }
  } else if (event == KELM_GUI_HELD) {
    if (ed::at(ed::kStrokeTool) == kPan) {
      pan_view(x, y, cs, ed::kMapViewX, ed::kMapViewY);
    } else {
      clip_to_selection(map, layers);
      map_held(e, map, layers, cx, cy, buttons);
      kelm_reset_clip(map);
    }
    ed::at(ed::kPanAnchorX) = x;
    ed::at(ed::kPanAnchorY) = y;
  } else if (event == KELM_GUI_RELEASE) {
    push_map_undo(0);
    if (ed::at(ed::kStrokeTool) == kSelect) map_release_select();
    backup_bmp(map, layers);
    ed::at(ed::kStrokeTool) = ed::tool();
  }
}

void map_putpixel_editor(KelmBitmap *map, int x, int y, int value) {
  if (value >= 256 || value < 0) return;
  dbmp *layers = map_layers();
  if (KelmBitmap *f = layers->floating) {
    const int fx = x - layers->float_x, fy = y - layers->float_y;
    if (fx >= 0 && fy >= 0 && fx < f->w && fy < f->h) f->rows[fy][fx] = (uint8_t)value;
    return;
  }
  if (x < map->clip_x0 || x >= map->clip_x1 || y < map->clip_y0 || y >= map->clip_y1) return;
  map->rows[y][x] = (uint8_t)value;
  // The shared half is the sheet's memory as well: the loaded cart's sheet changes at once.
  zandev_cart *cart = cart_state.cart;
  if (y >= 32 && y < 64 && x < 128 && cart && cart->gfx) {
    const int i = (y - 32) * 128 + x;
    cart->gfx->rows[64 + i / 64][(i % 64) * 2] = value & 15;
    cart->gfx->rows[64 + i / 64][(i % 64) * 2 + 1] = (uint8_t)(value >> 4);
  }
}

void map_deselect() {
  kelm_clear_bitmap(map_layers()->selection);
  drop_floating_layer();
}

void map_select(int x0, int y0, int x1, int y1) {
  map_deselect();
  fill_mask(map_layers()->selection, x0, y0, x1, y1);
}

void map_op(int) {
  constexpr int kRight = 79, kLeft = 80, kDown = 81, kUp = 82;
  const auto pressed = [](int key) { return kelm_get_key_state(key) == 3; };
  const int step = ctrl_held() ? 4 : 1;
  const int dx = (pressed(kRight) ? 1 : pressed(kLeft) ? -1 : 0) * step;
  const int dy = (pressed(kDown) ? 1 : pressed(kUp) ? -1 : 0) * step;
  zandev_cart *cart = cart_state.cart;
  if ((dx == 0 && dy == 0) || !cart || !cart->map) return;
  dbmp *layers = map_layers();
  KelmBitmap *map = cart->map;
  if (!layers->floating && !selection_active(layers->selection)) {
    ed::at(ed::kMapViewX) += dx;
    ed::at(ed::kMapViewY) += dy;
    return;
  }
  if (!layers->floating) {
    // Lift the selected cells: the map under them is left empty.
    int x0, y0, x1, y1;
    get_selected_area(layers, &x0, &y0, &x1, &y1);
    layers->floating = kelm_create_bitmap(x1 - x0 + 1, y1 - y0 + 1, 8);
    if (!layers->floating) return;
    layers->float_x = x0;
    layers->float_y = y0;
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++)
        if (x >= 0 && y >= 0 && x < map->w && y < map->h) {
          layers->floating->rows[y - y0][x - x0] = map->rows[y][x];
          map->rows[y][x] = 0;
        }
  }
  layers->float_x += dx;
  layers->float_y += dy;
  fill_mask(layers->selection, layers->float_x, layers->float_y, layers->float_x + layers->floating->w - 1,
            layers->float_y + layers->floating->h - 1);
}
