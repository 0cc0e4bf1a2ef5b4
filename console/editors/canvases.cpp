// The sprite and map canvases: the drawing tools worked with the mouse on the loaded cart's
// sprite sheet (one sheet pixel a step) and map (one cell a step), the map's floating layer of
// lifted cells, and the wheel, which the frame turns into zoom.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/gfx_clipboard.h"
#include "console/editors/layers.h"
#include "console/editors/services.h"
#include "console/editors/snapshots.h"
#include "console/runtime/circle.h"
#include "console/runtime/machine.h"
#include "console/runtime/raster.h"
#include "console/runtime/services.h"
#include "engine/gfx.h"
#include "engine/gui.h"
#include "engine/kmath.h"
#include "engine/kelm.h"
#include "engine/platform/input.h"
#include "engine/text.h"

namespace {

constexpr int kSpace = 44, kS = 22, kLeftCtrl = 224, kLeftShift = 225;
// The tools by their numbers in the kTool slot.
enum Tool : int { kPick, kPencil, kStamp, kSelect, kPan, kFill, kOval, kRect, kLine };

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

// The canvases' pointer while hovered: their own, the open hand while space is held, unless a
// pan already shows the closed one.
void hover_pointer(int own) {
  if (!kelm_get_key_state(kSpace))
    pstate.pointer_icon = own;
  else if (pstate.pointer_icon != 92)
    pstate.pointer_icon = 91;
}

// A press starts a stroke: its tool, and the point a pan drags from.
void start_stroke(int buttons, int x, int y) {
  ed::at(ed::kStrokeTool) = stroke_tool_for(buttons);
  ed::at(ed::kPanAnchorX) = x;
  ed::at(ed::kPanAnchorY) = y;
}

// The cart bitmap a canvas works on, null when there is none. The wheel belongs to the editor
// frame, so it leaves the canvas nothing to do either.
KelmBitmap *canvas_bitmap(guie *e, int x, int y, int buttons, int event, KelmBitmap *zandev_cart::*which) {
  if (event == KELM_GUI_WHEEL) {
    vhand_editor_frame(e, x, y, buttons, event);
    return nullptr;
  }
  return cart_state.cart ? cart_state.cart->*which : nullptr;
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
  pstate.pointer_icon = 92;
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

// Left shift with the line tool keeps the line to the nearest of sixteen directions that pixels
// draw cleanly: the axes, the diagonals and the 2:1 slopes between them. The end point moves;
// false when the line has no length.
bool snap_line(int sx, int sy, int &px, int &py) {
  const int dx = px - sx, dy = py - sy;
  if (dx == 0 && dy == 0) return false;
  const int32_t a = (ftan2(dx, dy) + 2048) & 0xFFFF;  // 1/32 turn on, so cutting down rounds
  const int sixteenths = a >> 12;
  const int32_t q = sixteenths << 12;
  // A 16.16 product's whole part is its floor, as the machine's numbers take it: a line snapped up
  // or left ends on the pixel the slope reaches, not one short.
  const auto times = [](int32_t f, int l) { return (int)(((int64_t)f * l) >> 16); };
  const auto sign = [](int v) { return v < 0 ? -1 : 1; };
  int len = std::max(std::abs(dx), std::abs(dy)), ex, ey;
  if (sixteenths % 4 == 2) {
    len = (int)std::sqrt((double)(dx * dx + dy * dy));
    ey = times(fsin(q), len);
    ex = sign(times(fcos(q), len)) * std::abs(ey);
  } else if (sixteenths & 1) {
    ex = times(fcos(q), len);
    ey = times(fsin(q), len);
    if (std::abs(dy) < std::abs(dx)) {
      ex &= ~1;
      ey = sign(ey) * (std::abs(ex) / 2);
      if (ex) ex += sign(ex);
    } else {
      ey &= ~1;
      ex = sign(ex) * (std::abs(ey) / 2);
      if (ey) ey += sign(ey);
    }
  } else {
    ex = times(fcos(q), len);
    ey = times(fsin(q), len);
  }
  px = sx + ex;
  py = sy + ey;
  return true;
}

// The routines a shape tool draws with. The sprite sheet is drawn on as the machine draws, so
// the fill pattern and bitplane masks a cart or the user set apply; map cells are tile numbers,
// written unchanged.
struct ShapeRoutines {
  void (*oval)(KelmBitmap *, int, int, int, int, int);
  void (*filloval)(KelmBitmap *, int, int, int, int, int);
  void (*line)(KelmBitmap *, int, int, int, int, int);
};
constexpr ShapeRoutines kSheetShapes = {
    [](KelmBitmap *b, int x0, int y0, int x1, int y1, int c) { draw_oval(b, x0, y0, x1, y1, c); },
    [](KelmBitmap *b, int x0, int y0, int x1, int y1, int c) { draw_filloval(b, x0, y0, x1, y1, c); },
    [](KelmBitmap *b, int x0, int y0, int x1, int y1, int c) { draw_line(b, x0, y0, x1, y1, c); },
};
constexpr ShapeRoutines kMapShapes = {
    draw_oval_editor,
    draw_filloval_editor,
    [](KelmBitmap *b, int x0, int y0, int x1, int y1, int v) { draw_line_editor(b, x0, y0, x1, y1, v); },
};

// An oval, rectangle or line from (x0, y0) to (x1, y1) with whole values.
void draw_shape(const ShapeRoutines &r, KelmBitmap *b, int tool, int x0, int y0, int x1, int y1, int value,
                bool filled) {
  if (tool == kOval) {
    (filled ? r.filloval : r.oval)(b, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1),
                                   value);
  } else if (tool == kRect && filled) {
    for (int y = std::min(y0, y1); y <= std::max(y0, y1); y++) r.line(b, x0, y, x1, y, value);
  } else if (tool == kRect) {
    r.line(b, x0, y0, x1, y0, value);
    r.line(b, x0, y1, x1, y1, value);
    r.line(b, x0, y0, x0, y1, value);
    r.line(b, x1, y0, x1, y1, value);
  } else if (tool == kLine) {
    r.line(b, x0, y0, x1, y1, value);
  }
}

void fill_mask(KelmBitmap *mask, int x0, int y0, int x1, int y1) {
  kelm_clear_bitmap(mask);
  for (int y = std::max(y0, 0); y <= std::min(y1, mask->h - 1); y++)
    for (int x = std::max(x0, 0); x <= std::min(x1, mask->w - 1); x++) mask->rows[y][x] = 1;
}

// ---- sprite canvas ----------------------------------------------------------------------

// The box or line of a shape stroke, from its start to its end.
struct ShapeStroke {
  int x0, y0, x1, y1;
};

// A shape stroke's end moves to (x, y): the bitmap returns to its backup (as it was at the press)
// and left shift squares the box or snaps the line. Nothing to draw when a snapped line has no
// length.
std::optional<ShapeStroke> move_shape_end(KelmBitmap *b, const KelmBitmap *backup, int tool, int x, int y) {
  ed::at(ed::kStrokeX) = x;
  ed::at(ed::kStrokeY) = y;
  restore_from_backup(b, backup);
  ShapeStroke s{ed::at(ed::kStrokeStartX), ed::at(ed::kStrokeStartY), x, y};
  const bool shift = kelm_get_key_state(kLeftShift);
  if (tool != kLine && shift) square_box(s.x0, s.y0, s.x1, s.y1);
  if (tool == kLine && shift && !snap_line(s.x0, s.y0, s.x1, s.y1)) return std::nullopt;
  return s;
}

// The pencils of both canvases: the pointer is reported only now and then, so a drag puts the
// pen down at every point of the line from the pen's last point to (x, y), in the steps the
// machine's lines take (both ends included). (x, y) becomes the last point.
template <typename Dab>
void pen_to(int x, int y, Dab dab) {
  int64_t xs = ed::at(ed::kLastSx), ys = ed::at(ed::kLastSy), xe = x, ye = y;
  if (ye < ys) {
    std::swap(xs, xe);
    std::swap(ys, ye);
  }
  const int64_t dx = xe - xs, dy = ye - ys, n = std::max(std::abs(dx), std::abs(dy));
  const int64_t step_x = n ? dx * 65536 / n : 0, step_y = n ? dy * 65536 / n : 0;
  const int64_t x0 = xs * 65536 + 32768, y0 = ys * 65536 + 32768;
  for (int64_t i = 0; i <= n; i++) dab((int)((x0 + i * step_x) >> 16), (int)((y0 + i * step_y) >> 16));
  ed::at(ed::kLastSx) = x;
  ed::at(ed::kLastSy) = y;
}

// Brush squares: -r0 .. +r1 around the point in both directions.
constexpr int kBrushR0[4] = {0, 0, 1, 2}, kBrushR1[4] = {0, 1, 1, 2};

void sprite_stroke_step(KelmBitmap *sheet, dbmp *layers, int sx, int sy) {
  const int t = ed::at(ed::kStrokeTool), colour = ed::at(ed::kCurrentColour) & 15;
  const int b = std::clamp((int)ed::at(ed::kBrushSize), 0, 3);
  if (t == kPencil) {
    // Drawn as the machine draws (fill pattern and bitplane masks apply).
    pen_to(sx, sy, [&](int x, int y) {
      for (int dy = -kBrushR0[b]; dy <= kBrushR1[b]; dy++)
        for (int dx = -kBrushR0[b]; dx <= kBrushR1[b]; dx++)
          putpixel(sheet, x + dx, y + dy, colour, pstate.fill_pattern);
    });
  } else if (t >= kOval) {
    const auto s = move_shape_end(sheet, layers->backup, t, sx, sy);
    if (!s) return;
    for (int dy = -kBrushR0[b]; dy <= kBrushR1[b]; dy++)
      for (int dx = -kBrushR0[b]; dx <= kBrushR1[b]; dx++)
        draw_shape(kSheetShapes, sheet, t, s->x0 + dx, s->y0 + dy, s->x1 + dx, s->y1 + dy, colour,
                   ctrl_held());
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
  } else if (t == kStamp) {
    // Opaque, or with colour 0 see-through while ctrl is held; the clip keeps it in the area.
    KelmBitmap *clip = gfx_clipboard();
    (ctrl_held() ? kelm_draw_sprite : kelm_blit)(clip, sheet, 0, 0, sx, sy, clip->w, clip->h);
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

}  // namespace

void map_drop_floating() {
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

namespace {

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
  } else if (t == kStamp) {
    // The clipboard as tiles anchored at the stroke's start; ctrl skips its empty cells.
    const KelmBitmap *clip = map_clipboard();
    const int ox = tile_origin(cx, ed::at(ed::kStrokeStartX), clip->w),
              oy = tile_origin(cy, ed::at(ed::kStrokeStartY), clip->h);
    for (int i = 0; i < clip->h; i++)
      for (int j = 0; j < clip->w; j++)
        if (clip->rows[i][j] || !ctrl_held()) map_putpixel_editor(map, ox + j, oy + i, clip->rows[i][j]);
    sync_shared_map_to_gfx();
  } else if (t == kPencil && !ctrl_held()) {
    // The selected sprites as a pattern of tiles anchored at the stroke's start.
    const int w = std::max(1, (int)ed::sel_w()), h = std::max(1, (int)ed::sel_h());
    pen_to(cx, cy, [&](int x, int y) {
      const int ox = tile_origin(x, ed::at(ed::kStrokeStartX), w),
                oy = tile_origin(y, ed::at(ed::kStrokeStartY), h);
      for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) map_putpixel_editor(map, ox + j, oy + i, value + j + 16 * i);
    });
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
    if (const auto s = move_shape_end(map, layers->backup, t, cx, cy))
      draw_shape(kMapShapes, map, t, s->x0, s->y0, s->x1, s->y1, value, ctrl_held());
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

// Drawing that stays inside the canvas: the target's clip narrowed to it for the scope.
struct CanvasClip {
  KelmBitmap *t;
  CanvasClip(const guie *e) : t(e->target) {
    kelm_save_clip(t);
    kelm_set_clip(t, e->x, e->y, e->x + e->w, e->y + e->h);
  }
  ~CanvasClip() { kelm_restore_clip(t); }
};

// A shading table of the data file, row `row` of resource icon 28 (pixel i is what colour i
// becomes), spread over every pixel value by its colour; false while the data file's row does
// not hold all 16 colours.
bool shading_table(int row, std::array<uint8_t, 256> &table) {
  const KelmBitmap *icon = editor_icon(28);
  if (!icon || icon->w < 16 || icon->h <= row) return false;
  for (int i = 0; i < 256; i++) table[i] = icon->rows[row][i & 15] & 15;
  return true;
}

// The w x h pixels at (x, y) of the target passed `times` times through a shading table.
void shade_area(KelmBitmap *t, int x, int y, int w, int h, const std::array<uint8_t, 256> &table, int times) {
  for (int py = y; py < y + h; py++)
    for (int px = x; px < x + w; px++) {
      uint8_t c = (uint8_t)kelm_getpixel(t, px, py);
      for (int k = 0; k < times; k++) c = table[c];
      kelm_putpixel(t, px, py, c);
    }
}

void draw_background(const guie *e) {
  if (KelmBitmap *bg = editor_icon(48)) {
    CanvasClip clip(e);
    kelm_draw_sprite(bg, e->target, 0, 0, e->x, e->y, bg->w, bg->h);
  }
}

// The selection's outline as moving dots: each side of a selected cell that borders an
// unselected one (or the picture's edge, `w` x `h` cells) is drawn alternating colours 7 and 1,
// the pattern stepping every 200 ms. Cell (c, r) lies at (ox + c * cs, oy + r * cs).
void draw_mask_outline(const guie *e, const KelmBitmap *mask, int w, int h, int ox, int oy, int cs) {
  CanvasClip clip(e);
  const int phase = (kelm_get_time() / 200) & 1;
  const auto selected = [&](int c, int r) {
    return c >= 0 && r >= 0 && c < w && r < h && c < mask->w && r < mask->h && mask->rows[r][c];
  };
  const auto dot = [&](int x, int y) { kelm_putpixel(e->target, x, y, ((x + y + phase) & 1) ? 7 : 1); };
  const int c0 = std::max(0, (e->x - ox) / cs - 1), r0 = std::max(0, (e->y - oy) / cs - 1);
  const int c1 = std::min(w - 1, (e->x + e->w - ox) / cs + 1),
            r1 = std::min(h - 1, (e->y + e->h - oy) / cs + 1);
  for (int r = r0; r <= r1; r++)
    for (int c = c0; c <= c1; c++) {
      if (!selected(c, r)) continue;
      const int x = ox + c * cs, y = oy + r * cs;
      for (int k = 0; k < cs; k++) {
        if (!selected(c, r - 1)) dot(x + k, y);
        if (!selected(c, r + 1)) dot(x + k, y + cs - 1);
        if (!selected(c - 1, r)) dot(x, y + k);
        if (!selected(c + 1, r)) dot(x + cs - 1, y + k);
      }
    }
}

// The sheet scaled s times with (view x, view y) at the canvas corner; in the normal layout
// only the selected sprite block shows.
void draw_sprite_canvas(guie *e, const KelmBitmap *sheet) {
  KelmBitmap *t = e->target;
  const int s = 8 >> std::clamp((int)ed::at(ed::kGfxZoom), 0, 3);
  const int vx = ed::at(ed::kGfxViewX), vy = ed::at(ed::kGfxViewY);
  kelm_rect(t, e->x - 1, e->y - 1, e->x + e->w, e->y + e->h, 0);
  draw_background(e);
  int w = e->w, h = e->h;
  if (ed::at(ed::kGfxLayout) == ed::kLayoutNormal) {
    w = std::min(w, 8 * ed::sel_w() * s);
    h = std::min(h, 8 * ed::sel_h() * s);
  }
  for (int py = 0; py < h; py++)
    for (int px = 0; px < w; px++) {
      const int sx = vx + px / s, sy = vy + py / s;
      if (sx >= 0 && sy >= 0 && sx < sheet->w && sy < sheet->h)
        kelm_putpixel(t, e->x + px, e->y + py, sheet->rows[sy][sx]);
    }
  // Grid lines between the pixels at the two largest zooms, in the setting's colour (16: black).
  if (const int grid = editor_shell().gfx_grid_lines(); grid != 0 && s >= 4) {
    CanvasClip clip(e);
    for (int gx = e->x + s; gx < e->x + e->w; gx += s)
      kelm_vline(t, gx, e->y, e->y + e->h - 1, (uint32_t)(grid & 15));
    for (int gy = e->y + s; gy < e->y + e->h; gy += s)
      kelm_hline(t, e->x, e->x + e->w - 1, gy, (uint32_t)(grid & 15));
  }
  draw_mask_outline(e, gfx_layers()->selection, 128, 128, e->x - vx * s, e->y - vy * s, s);
  // Where the stamp would land.
  int mx = 0, my = 0, buttons = 0;
  kelm_get_mouse(&mx, &my, &buttons);
  if (ed::tool() == kStamp && !buttons && (e->flags & KELM_GUIE_HOVER)) {
    const KelmBitmap *clip = gfx_clipboard();
    const int ix = (mx - e->x) / s, iy = (my - e->y) / s;
    kelm_rect(t, e->x + s * ix - 1, e->y + s * iy - 1, e->x + s * (ix + clip->w), e->y + s * (iy + clip->h),
              7);
  }
}

// The map's cells as their sprites, cs screen pixels a cell; a floating layer's non-zero cells
// (all of them while the left ctrl key is not held) show over the map.
void draw_map_canvas(guie *e, const KelmBitmap *map, const KelmBitmap *sheet, const dbmp *layers) {
  KelmBitmap *t = e->target;
  const int cs = map_cell_size();
  const int vx = ed::at(ed::kMapViewX), vy = ed::at(ed::kMapViewY);
  const KelmBitmap *f = layers->floating;
  const bool see_through = kelm_get_key_state(kLeftCtrl) != 0;  // the left ctrl key alone
  draw_background(e);
  const int ox = e->x - vx * cs, oy = e->y - vy * cs;
  // Hexadecimal numbers go over cells darkened twice through the first shading table.
  std::array<uint8_t, 256> darker{}, shadow{};
  const bool hex = cs == 8 && ed::at(ed::kHexMode), shade = shading_table(0, darker);
  const int current = ed::current_sprite();
  {
    CanvasClip clip(e);
    kelm_rectfill(t, ox, oy, ox + map->w * cs - 1, oy + map->h * cs - 1, 0);
    const int c0 = std::max(0, vx), c1 = std::min(map->w - 1, vx + e->w / cs);
    const int r0 = std::max(0, vy), r1 = std::min(map->h - 1, vy + e->h / cs);
    for (int cy = r0; cy <= r1; cy++)
      for (int cx = c0; cx <= c1; cx++) {
        int v = map->rows[cy][cx];
        if (f) {
          const int fx = cx - layers->float_x, fy = cy - layers->float_y;
          if (fx >= 0 && fy >= 0 && fx < f->w && fy < f->h && (f->rows[fy][fx] || !see_through))
            v = f->rows[fy][fx];
        }
        const int x = ox + cx * cs, y = oy + cy * cs;
        bool blank = true;
        for (int py = 0; py < cs && v; py++)
          for (int px = 0; px < cs; px++) {
            // The cell is the sprite stretched to cs x cs: each pixel takes its source pixel's centre.
            const uint8_t c = sheet->rows[(v / 16) * 8 + (py * 8 + 4) / cs][(v % 16) * 8 + (px * 8 + 4) / cs];
            kelm_putpixel(t, x + px, y + py, c);
            blank &= c == 0;
          }
        if (v && hex) {
          blank = false;
          if (shade) shade_area(t, x, y, 8, 8, darker, 2);
          char text[8];
          snprintf(text, sizeof text, "%02x", v);
          kelm_draw_text_ex(t, text, pstate.console_font, x + 1, y + 2, KELM_TEXT_ONE_COLOUR, 0);
          kelm_draw_text_ex(t, text, pstate.console_font, x, y + 1, KELM_TEXT_ONE_COLOUR,
                            v == current ? 14 : 7);
          snprintf(text, sizeof text, " %x", v & 15);
          kelm_draw_text_ex(t, text, pstate.console_font, x, y + 1, KELM_TEXT_ONE_COLOUR,
                            v == current ? 14 : 6);
        }
        // An empty cell gets a dot at its corner, so the cells stay apart.
        if (blank && x + 7 >= 0 && x + 7 <= 134 && y + 7 >= 0 && y + 7 <= 134) kelm_putpixel(t, x, y, 1);
      }
  }
  draw_mask_outline(e, layers->selection, map->w, map->h, ox, oy, cs);
  int mx = 0, my = 0, buttons = 0;
  kelm_get_mouse(&mx, &my, &buttons);
  const int hx = (mx - ox) / cs - (mx < ox), hy = (my - oy) / cs - (my < oy);  // the hovered cell
  const bool hovered = e->flags & KELM_GUIE_HOVER;
  {
    CanvasClip clip(e);
    // The cells a drag selects, or those the pencil or the stamp would paint.
    const auto cells = [&](int c0, int r0, int c1, int r1) {
      kelm_rect(t, ox + std::min(c0, c1) * cs - 1, oy + std::min(r0, r1) * cs - 1,
                ox + (std::max(c0, c1) + 1) * cs, oy + (std::max(r0, r1) + 1) * cs, 7);
    };
    if (hovered && (e->flags & KELM_GUIE_PRESSED) && ed::at(ed::kStrokeTool) == kSelect)
      cells(ed::at(ed::kStrokeStartX), ed::at(ed::kStrokeStartY), ed::at(ed::kStrokeX), ed::at(ed::kStrokeY));
    else if (hovered && !buttons && ed::tool() == kPencil)
      cells(hx, hy, hx + std::max(1, (int)ed::sel_w()) - 1, hy + std::max(1, (int)ed::sel_h()) - 1);
    else if (hovered && !buttons && ed::tool() == kStamp)
      cells(hx, hy, hx + map_clipboard()->w - 1, hy + map_clipboard()->h - 1);
    // Space shows the map's grid: a shade every 16 pixels and a mark every 64 from its corner.
    KelmBitmap *grid = editor_icon(136), *mark = editor_icon(138);
    if (kelm_get_key_state(kSpace) && grid && mark && shading_table(2, shadow)) {
      const int w = map->w * cs, h = map->h * cs;
      for (int gy = 0; gy < h; gy += 16)
        for (int gx = 0; gx < w; gx += 16)
          if (ox + gx < e->x + e->w && oy + gy < e->y + e->h && ox + gx + 16 > e->x && oy + gy + 16 > e->y)
            kelm_draw_sprite_shadow(grid, t, 0, 0, ox + gx, oy + gy, 16, 16, shadow.data());
      for (int gy = 0; gy < h; gy += 64)
        for (int gx = 0; gx < w; gx += 64)
          kelm_draw_sprite_shadow(mark, t, 0, 0, ox + gx - 4, oy + gy - 4, 9, 9, shadow.data());
    }
    kelm_rect(t, ox - 1, oy - 1, ox + map->w * cs, oy + map->h * cs, 0);
    kelm_rect(t, ox - 2, oy - 2, ox + map->w * cs + 1, oy + map->h * cs + 1, 6);
  }
  if (shade) shade_area(t, e->x, e->y, e->w, 1, darker, 1);
  if (ed::at(ed::kMapLayout) != ed::kLayoutFullScreen) {
    char text[32];
    if (ed::tool() == kPan || kelm_get_key_state(kSpace))
      snprintf(text, sizeof text, "view x:%03d y:%03d", vx, vy);
    else
      snprintf(text, sizeof text, "x:%03d y:%03d", hx, hy);
    kelm_draw_text_ex(t, text, pstate.console_font, 2, 122, KELM_TEXT_ONE_COLOUR, 2);
  }
}

}  // namespace

void vhand_gfx_spriter(guie *e, int x, int y, int buttons, int event) {
  KelmBitmap *sheet = canvas_bitmap(e, x, y, buttons, event, &zandev_cart::gfx);
  if (!sheet) return;
  dbmp *layers = gfx_layers();
  const int s = 8 >> std::clamp((int)ed::at(ed::kGfxZoom), 0, 3);
  const int sx = (x - e->x) / s + ed::at(ed::kGfxViewX), sy = (y - e->y) / s + ed::at(ed::kGfxViewY);
  if (e->flags & KELM_GUIE_HOVER) {
    hover_pointer(90);
    if (ed::at(ed::kGfxLayout) != ed::kLayoutFullScreen)
      editor_shell().show_message_hover("x:%d y:%d", sx, sy);
  }
  if (event == KELM_GUI_DRAW) {
    draw_sprite_canvas(e, sheet);
  } else if (event == KELM_GUI_PRESS) {
    backup_gfx();
    start_stroke(buttons, x, y);
    if (ed::at(ed::kStrokeTool) != kPan) backup_gfx();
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
    backup_gfx();
    sync_shared_gfx_to_map();
  }
}

void vhand_map_info(guie *, int, int, int, int) {}

void vhand_map_editor(guie *e, int x, int y, int buttons, int event) {
  KelmBitmap *map = canvas_bitmap(e, x, y, buttons, event, &zandev_cart::map);
  if (!map) return;
  KelmBitmap *sheet = cart_state.cart->gfx;
  dbmp *layers = map_layers();
  const int cs = map_cell_size();
  const int cx = ((x - e->x) + ed::at(ed::kMapViewX) * cs) / cs;
  const int cy = ((y - e->y) + ed::at(ed::kMapViewY) * cs) / cs;
  // The map has no pointer of its own: only space (and a pan) change it.
  if (e->flags & KELM_GUIE_HOVER) hover_pointer(pstate.pointer_icon);
  if (event == KELM_GUI_DRAW) {
    if (sheet) draw_map_canvas(e, map, sheet, layers);
  } else if (event == KELM_GUI_PRESS) {
    push_map_undo(0);
    start_stroke(buttons, x, y);
    ed::at(ed::kStrokeStartX) = ed::at(ed::kStrokeX) = ed::at(ed::kLastSx) = cx;
    ed::at(ed::kStrokeStartY) = ed::at(ed::kStrokeY) = ed::at(ed::kLastSy) = cy;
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
  map_drop_floating();
}

void map_select(int x0, int y0, int x1, int y1) {
  map_deselect();
  fill_mask(map_layers()->selection, x0, y0, x1, y1);
}

void map_op(int) {
  constexpr int kRight = 79, kLeft = 80, kDown = 81, kUp = 82;
  const auto pressed = [](int key) { return kelm_get_key_state(key) == KELM_KEYSTATE_PRESSED; };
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
