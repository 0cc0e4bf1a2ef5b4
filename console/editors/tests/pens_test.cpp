// The pencils of the sprite and map canvases, dragged fast: the pointer is reported at the
// press and once more far away, and every point between the two is painted, driven through the
// canvases' own handlers as the editor frame calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/tests/working_cart_fixture.h"
#include "console/runtime/machine.h"
#include "engine/gfx.h"
#include "engine/gui.h"

namespace {

constexpr int kPencilTool = 1;

struct Cell {
  int x, y;
};

// A drag from the first point to the last, the pointer seen only at the two ends; the cells
// (or sprite pixels) the stroke must have painted, in one line each.
struct Drag {
  const char *name;
  Cell from, to;
  int sel_w, sel_h;           // the map pen's sprites: a pattern of sel_w x sel_h tiles
  std::vector<Cell> painted;  // every painted cell, no other
};

std::vector<Cell> row(int x0, int x1, int y) {
  std::vector<Cell> cells;
  for (int x = x0; x <= x1; x++) cells.push_back({x, y});
  return cells;
}

std::vector<Cell> diagonal(int x0, int y0, int n) {
  std::vector<Cell> cells;
  for (int i = 0; i < n; i++) cells.push_back({x0 + i, y0 + i});
  return cells;
}

struct Pens : editors_test::WorkingCart {
  guie canvas{};
  void SetUp() override {
    WorkingCart::SetUp();
    ed::tool() = kPencilTool;
    canvas.w = canvas.h = 128;
    canvas.flags = KELM_GUIE_HOVER;
  }
  // The cells of `bmp` that are not 0, row by row.
  static std::vector<std::string> painted(const KelmBitmap *bmp) {
    std::vector<std::string> cells;
    for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++)
        if (bmp->rows[y][x]) cells.push_back(std::to_string(x) + "," + std::to_string(y));
    return cells;
  }
  static std::vector<std::string> names(const std::vector<Cell> &cells) {
    std::vector<std::string> out;
    for (const Cell &c : cells) out.push_back(std::to_string(c.x) + "," + std::to_string(c.y));
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

// The map at its largest zoom: a cell is 8 screen pixels, the view at (0, 0).
TEST_F(Pens, TheMapPenPaintsEveryCellOfAFastDrag) {
  const Drag drags[] = {
      {"eight cells to the right", {2, 3}, {9, 3}, 1, 1, row(2, 9, 3)},
      {"eight cells to the left", {9, 3}, {2, 3}, 1, 1, row(2, 9, 3)},
      {"eight cells down and right", {1, 1}, {8, 8}, 1, 1, diagonal(1, 1, 8)},
      {"a pattern of two tiles", {0, 5}, {7, 5}, 2, 1, row(0, 7, 5)},
  };
  pstate.editor_view = VIEW_MAP;
  for (const Drag &d : drags) {
    kelm_clear_bitmap(cart()->map);
    ed::current_sprite() = 5;
    ed::sel_w() = d.sel_w;
    ed::sel_h() = d.sel_h;
    vhand_map_editor(&canvas, d.from.x * 8 + 4, d.from.y * 8 + 4, 1, KELM_GUI_PRESS);
    vhand_map_editor(&canvas, d.from.x * 8 + 4, d.from.y * 8 + 4, 1, KELM_GUI_HELD);
    vhand_map_editor(&canvas, d.to.x * 8 + 4, d.to.y * 8 + 4, 1, KELM_GUI_HELD);
    vhand_map_editor(&canvas, d.to.x * 8 + 4, d.to.y * 8 + 4, 0, KELM_GUI_RELEASE);
    EXPECT_EQ(sorted(painted(cart()->map)), names(d.painted)) << d.name;
    // A pattern of two tiles alternates sprites 5 and 6 from the stroke's start.
    for (const Cell &c : d.painted)
      EXPECT_EQ(cart()->map->rows[c.y][c.x], 5 + (d.sel_w > 1 ? (c.x - d.from.x) % 2 : 0)) << d.name;
  }
}

// The sprite sheet at its largest zoom: a pixel is 8 screen pixels, the view at (8, 0). The pen
// draws inside the selected sprites, 1, 2, 17 and 18: (8, 0) to (23, 15).
TEST_F(Pens, TheSpritePenPaintsEveryPixelOfAFastDrag) {
  const Drag drags[] = {
      {"a row of twelve", {1, 4}, {12, 4}, 1, 1, row(9, 20, 4)},
      {"eight down and right", {2, 2}, {9, 9}, 1, 1, diagonal(10, 2, 8)},
  };
  pstate.editor_view = VIEW_SPRITES;
  pstate.fill_pattern = 0;
  pstate.write_mask = pstate.read_mask = 15;
  ed::at(ed::kCurrentColour) = 9;
  ed::sel_w() = ed::sel_h() = 2;
  for (const Drag &d : drags) {
    kelm_clear_bitmap(cart()->gfx);
    vhand_gfx_spriter(&canvas, d.from.x * 8 + 4, d.from.y * 8 + 4, 1, KELM_GUI_PRESS);
    vhand_gfx_spriter(&canvas, d.from.x * 8 + 4, d.from.y * 8 + 4, 1, KELM_GUI_HELD);
    vhand_gfx_spriter(&canvas, d.to.x * 8 + 4, d.to.y * 8 + 4, 1, KELM_GUI_HELD);
    vhand_gfx_spriter(&canvas, d.to.x * 8 + 4, d.to.y * 8 + 4, 0, KELM_GUI_RELEASE);
    EXPECT_EQ(sorted(painted(cart()->gfx)), names(d.painted)) << d.name;
  }
}

}  // namespace
