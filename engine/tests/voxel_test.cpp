// Voxel maps: slices, the clip box, voxel access, boxes, 3D lines and slice-wise copies.
#include <gtest/gtest.h>

#include <climits>

#include "engine/kelm.h"
#include "engine/voxel.h"

namespace {

// Exercises voxel maps by writing single voxels, drawing 2D shapes into slices, or calling
// whole-map routines, then reading voxels back or counting the nonzero ones. The wrapper owns one
// map, destroys it at scope end and converts to the raw pointer, so it can be passed straight to
// the kelm_ calls. Slices point into the map's single data block, so drawing in one shows up in
// both kinds of check. Counting dereferences the map, so creation must have succeeded.
struct Vox {
  KelmVoxmap* v;
  Vox(int w, int h, int d) : v(kelm_create_voxmap(w, h, d)) {}
  ~Vox() { kelm_destroy_voxmap(v); }
  operator KelmVoxmap*() const { return v; }
  KelmVoxmap* operator->() const { return v; }
  int count() const {
    int n = 0;
    for (int i = 0; i < v->w * v->h * v->d; i++) n += v->data[i] != 0;
    return n;
  }
};

TEST(Voxel, CreateSlicesAndCount) {
  EXPECT_EQ(kelm_create_voxmap(0, 1, 1), nullptr);
  EXPECT_EQ(kelm_create_voxmap(1, -1, 1), nullptr);
  EXPECT_EQ(kelm_create_voxmap(2048, 2048, 2048), nullptr);  // beyond the allocator's limit
  const int before = kelm_items_created;
  {
    Vox v(4, 3, 5);
    ASSERT_NE(v.v, nullptr);
    EXPECT_EQ(kelm_items_created, before + 1);
    for (int z = 0; z < 5; z++) {
      KelmBitmap* s = v->slices[z];
      EXPECT_EQ(s->bpp, 8);
      // A slice takes 4 * 3 = 12 bytes and a row 4, so row 2 of slice 2 starts at byte 24 + 8 =
      // 32.
      EXPECT_EQ(s->rows[0], v->data + z * 12);
      EXPECT_EQ(s->rows[2], v->data + z * 12 + 8);
      EXPECT_EQ(s->clip_x1, 4);
      EXPECT_EQ(s->clip_y1, 3);
    }
    EXPECT_EQ(v->clip_z1, 5);
    kelm_putpixel(v->slices[2], 1, 1, 9);  // 2D routines draw into a slice
    EXPECT_EQ(kelm_getvoxel(v, 1, 1, 2), 9u);
    kelm_clear_voxmap(v);
    EXPECT_EQ(v.count(), 0);
  }
  // The counter tracks live items, so this check must follow the inner scope, whose end destroys
  // the map.
  EXPECT_EQ(kelm_items_created, before);
  kelm_destroy_voxmap(nullptr);
  kelm_clear_voxmap(nullptr);
  kelm_putvoxel(nullptr, 0, 0, 0, 1);
  EXPECT_EQ(kelm_getvoxel(nullptr, 0, 0, 0), 0u);
}

TEST(Voxel, ClipBoxGovernsWritesNotReads) {
  Vox v(6, 6, 6);
  kelm_putvoxel(v, 5, 5, 5, 3);
  // The upper bounds are exclusive: coordinates 1 to 4 accept writes, while 0 and 5 do not.
  kelm_set_voxmap_clip(v, 1, 1, 1, 5, 5, 5);
  EXPECT_EQ(kelm_getvoxel(v, 5, 5, 5), 3u);  // outside the box, inside the map
  kelm_putvoxel(v, 0, 2, 2, 4);
  kelm_putvoxel(v, 2, 2, 5, 4);
  kelm_putvoxel(v, INT_MIN, INT_MAX, 2, 4);
  EXPECT_EQ(v.count(), 1);
  kelm_putvoxel(v, 4, 4, 4, 4);
  EXPECT_EQ(kelm_getvoxel(v, 4, 4, 4), 4u);
  EXPECT_EQ(kelm_getvoxel(v, 6, 0, 0), 0u);
  EXPECT_EQ(kelm_getvoxel(v, 0, -1, 0), 0u);

  Vox s(4, 4, 6);
  kelm_set_voxmap_clip(s, 0, 0, 2, 4, 4, 4);
  // The colour equals z, so a voxel read back tells which slice accepted the fill.
  for (int z : {1, 5, 2, 3}) kelm_rectfill(s->slices[z], 0, 0, 3, 3, z);
  for (int z = 0; z < 6; z++)
    EXPECT_EQ(kelm_getvoxel(s, 1, 1, z), (z == 2 || z == 3) ? static_cast<uint32_t>(z) : 0u) << z;
  // Slice 1 lies outside the z range 2 to 3, and its empty 2D clip is what stops bitmap routines
  // drawing there.
  EXPECT_EQ(s->slices[1]->clip_x1, 0);
  kelm_reset_voxmap_clip(s);
  kelm_rectfill(s->slices[5], 0, 0, 0, 0, 7);
  EXPECT_EQ(kelm_getvoxel(s, 0, 0, 5), 7u);

  Vox big(3, 3, 3);
  kelm_set_voxmap_clip(big, -10, -10, -10, 100, 100, 100);
  EXPECT_EQ(big->clip_x0, 0);
  EXPECT_EQ(big->clip_z1, 3);
}

TEST(Voxel, LinesBoxesAndFills) {
  Vox v(5, 5, 5);
  kelm_line3d(v, 0, 0, 0, 3, 0, 0, 1);
  EXPECT_EQ(v.count(), 3);
  EXPECT_EQ(kelm_getvoxel(v, 2, 0, 0), 1u);
  EXPECT_EQ(kelm_getvoxel(v, 3, 0, 0), 0u);  // the far end is not drawn
  // A line whose ends coincide still draws its one voxel, unlike the excluded far end above.
  kelm_line3d(v, 2, 2, 2, 2, 2, 2, 5);
  EXPECT_EQ(kelm_getvoxel(v, 2, 2, 2), 5u);
  kelm_line3d(v, INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX, 6);  // far ends: walked by range
  kelm_line3d(nullptr, 0, 0, 0, 1, 1, 1, 1);

  Vox b(5, 5, 5);
  kelm_box(b, 0, 0, 0, 3, 3, 3, 1);
  // Both corners are included, giving a side of 4: 8 corners plus 12 edges of 2 inner voxels make
  // 32.
  EXPECT_EQ(b.count(), 32);
  for (int z = 0; z < 4; z++)
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) {
        const int on_edges = (x == 0 || x == 3) + (y == 0 || y == 3) + (z == 0 || z == 3);
        EXPECT_EQ(kelm_getvoxel(b, x, y, z), on_edges >= 2 ? 1u : 0u) << x << y << z;
      }

  Vox f(4, 4, 4);
  kelm_set_voxmap_clip(f, 0, 0, 1, 4, 4, 3);
  // Corners may come in either order: x and y cover 1 to 2, and the clip cuts z to 1 to 2, so 2 *
  // 2 * 2 = 8.
  kelm_boxfill(f, 2, 2, INT_MAX, 1, 1, INT_MIN, 8);
  EXPECT_EQ(f.count(), 8);
  EXPECT_EQ(kelm_getvoxel(f, 1, 2, 2), 8u);
  EXPECT_EQ(kelm_getvoxel(f, 1, 2, 0), 0u);
}

TEST(Voxel, SliceCopies) {
  Vox src(2, 2, 2);
  kelm_putvoxel(src, 0, 0, 0, 1);
  kelm_putvoxel(src, 1, 1, 1, 2);
  Vox a(4, 4, 4), b(4, 4, 4);
  for (Vox* d : {&a, &b}) {
    // A nonzero background tells a skipped source zero from a copied one.
    for (int i = 0; i < 64; i++) (*d)->data[i] = 9;
  }
  kelm_draw_voxmap(src, a, 1, 1, 1);
  kelm_blit_voxmap(src, b, 1, 1, 1);
  EXPECT_EQ(kelm_getvoxel(a, 1, 1, 1), 1u);
  EXPECT_EQ(kelm_getvoxel(a, 2, 1, 1), 9u);  // under a source zero: kept
  EXPECT_EQ(kelm_getvoxel(b, 2, 1, 1), 0u);  // plain copy: zeroed
  EXPECT_EQ(kelm_getvoxel(b, 2, 2, 2), 2u);

  // Only target slices inside the z clip receive anything; far z offsets do nothing.
  Vox c(4, 4, 4);
  kelm_set_voxmap_clip(c, 0, 0, 0, 4, 4, 1);
  kelm_blit_voxmap(src, c, 0, 0, 0);
  EXPECT_EQ(kelm_getvoxel(c, 0, 0, 0), 1u);
  EXPECT_EQ(kelm_getvoxel(c, 1, 1, 1), 0u);
  // At z = -2 the two source slices would land on -2 and -1, just short of the map.
  for (int z : {INT_MIN, INT_MAX, -2, 4}) kelm_blit_voxmap(src, c, 0, 0, z);
  kelm_draw_voxmap(src, c, INT_MAX, INT_MIN, 0);
  EXPECT_EQ(c.count(), 1);
}

}  // namespace
