/*
 * Keeps a volume of one-byte voxels as a stack of 8-bit bitmaps, one per z, that all point into a
 * single shared block. Creation builds the stack and opens its clip box. The drawing calls then
 * either write voxels through the slices' row tables or hand each slice to the 2D bitmap routines.
 * The clip box is therefore held twice, in the volume and in every slice, and the two clip
 * functions keep both in step. Boxes are half-open: the upper bounds lie just outside.
 */
#include "engine/voxel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/gfx_raster.h"
#include "engine/kelm.h"
#include "engine/mem.h"

using kelm_gfx::step_range;

namespace {

// Frees the first d slices, so d must count only slices that exist. The slice pointer table sits
// in the same block as the header and goes with it. The item counter is left alone, because a
// failed creation has not counted anything yet.
void free_voxmap(KelmVoxmap* vm) {
  for (int z = 0; z < vm->d; z++) kelm_free(vm->slices[z]);
  kelm_free(vm->data);
  kelm_free(vm);
}

bool in_box(const KelmVoxmap* vm, int64_t x, int64_t y, int64_t z) {
  return x >= vm->clip_x0 && x < vm->clip_x1 && y >= vm->clip_y0 && y < vm->clip_y1 && z >= vm->clip_z0 &&
         z < vm->clip_z1;
}

// Steps n points from (x0, y0, z0) toward (x1, y1, z1) without the far end itself (a single
// point is drawn when the ends coincide); points outside the clip box are dropped.
void line_points(KelmVoxmap* vm, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t col) {
  // Differences, steps and positions are kept in 64 bits: in 32 bits they would overflow for
  // ends more than 32767 voxels apart.
  const int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0, dz = int64_t{z1} - z0;
  int64_t n = std::max({std::llabs(dx), std::llabs(dy), std::llabs(dz)});
  if (n == 0) n = 1;
  // Steps are 16.16 fixed point and the shift below rounds down, so direction matters: over three
  // steps, x going from 5 to 6 gives 5, 5, 5, while 5 to 4 gives 5, 4, 4.
  const int64_t xs = dx * 65536 / n, ys = dy * 65536 / n, zs = dz * 65536 / n;
  const int64_t x = int64_t{x0} * 65536, y = int64_t{y0} * 65536, z = int64_t{z0} * 65536;
  // Only the steps that can land inside the box are walked, so far-away ends cost nothing.
  int64_t lo = 0, hi = n - 1;
  step_range(x, xs, vm->clip_x0, vm->clip_x1, &lo, &hi);
  step_range(y, ys, vm->clip_y0, vm->clip_y1, &lo, &hi);
  step_range(z, zs, vm->clip_z0, vm->clip_z1, &lo, &hi);
  for (int64_t i = lo; i <= hi; i++) {
    const int64_t vx = (x + i * xs) >> 16, vy = (y + i * ys) >> 16, vz = (z + i * zs) >> 16;
    if (in_box(vm, vx, vy, vz)) vm->slices[vz]->rows[vy][vx] = static_cast<uint8_t>(col);
  }
}

}  // namespace

KelmVoxmap* kelm_create_voxmap(int w, int h, int d) {
  if (w <= 0 || h <= 0 || d <= 0) return nullptr;
  const int64_t slice = int64_t{w} * h, bytes = slice * d;
  const int64_t head = int64_t{sizeof(KelmVoxmap)} + int64_t{sizeof(KelmBitmap*)} * d;
  const int64_t slice_head = int64_t{sizeof(KelmBitmap)} + int64_t{sizeof(uint8_t*)} * h;
  if (bytes > KELM_MAX_ALLOC || head > KELM_MAX_ALLOC || slice_head > KELM_MAX_ALLOC) return nullptr;
  auto* vm = static_cast<KelmVoxmap*>(kelm_calloc(static_cast<int>(head)));
  if (!vm) return nullptr;
  vm->slices = reinterpret_cast<KelmBitmap**>(vm + 1);
  vm->data = static_cast<uint8_t*>(kelm_calloc(static_cast<int>(bytes)));
  if (!vm->data) {
    kelm_free(vm);
    return nullptr;
  }
  vm->w = w;
  vm->h = h;
  for (int z = 0; z < d; z++) {
    auto* s = static_cast<KelmBitmap*>(kelm_calloc(static_cast<int>(slice_head)));
    if (!s) {
      // Only slices 0 to z - 1 have been made, and the cleanup walks exactly d of them.
      vm->d = z;
      free_voxmap(vm);
      return nullptr;
    }
    s->w = w;
    s->h = h;
    s->bpp = 8;
    s->data = vm->data + slice * z;
    s->rows = reinterpret_cast<uint8_t**>(s + 1);
    // Rows follow each other without padding: in a 4 by 3 volume, voxel (1, 2, 1) is byte 12 + 8 +
    // 1 = 21 of the block.
    for (int y = 0; y < h; y++) s->rows[y] = s->data + int64_t{w} * y;
    vm->slices[z] = s;
  }
  vm->d = d;
  // Needs d and all the slices in place, since it also opens each slice's own clip.
  kelm_reset_voxmap_clip(vm);
  kelm_items_created++;
  return vm;
}

void kelm_destroy_voxmap(KelmVoxmap* vm) {
  if (!vm) return;
  free_voxmap(vm);
  kelm_items_created--;
}

void kelm_clear_voxmap(KelmVoxmap* vm) {
  if (!vm) return;
  // Clears the whole volume whatever the clip box, in one call because the slices are contiguous.
  std::memset(vm->data, 0, static_cast<size_t>(vm->w) * vm->h * vm->d);
}

void kelm_set_voxmap_clip(KelmVoxmap* vm, int x0, int y0, int z0, int x1, int y1, int z1) {
  if (!vm) return;
  vm->clip_x0 = std::max(x0, 0);
  vm->clip_x1 = std::min(x1, vm->w);
  vm->clip_y0 = std::max(y0, 0);
  vm->clip_y1 = std::min(y1, vm->h);
  vm->clip_z0 = std::max(z0, 0);
  vm->clip_z1 = std::min(z1, vm->d);
  for (int i = 0; i < vm->d; i++) {
    KelmBitmap* s = vm->slices[i];
    if (i >= z0 && i < z1)
      kelm_set_clip(s, x0, y0, x1, y1);
    else
      s->clip_x0 = s->clip_x1 = s->clip_y0 = s->clip_y1 = 0;
  }
}

void kelm_reset_voxmap_clip(KelmVoxmap* vm) {
  if (!vm) return;
  vm->clip_x0 = vm->clip_y0 = vm->clip_z0 = 0;
  vm->clip_x1 = vm->w;
  vm->clip_y1 = vm->h;
  vm->clip_z1 = vm->d;
  for (int i = 0; i < vm->d; i++) kelm_reset_clip(vm->slices[i]);
}

void kelm_putvoxel(KelmVoxmap* vm, int x, int y, int z, uint32_t col) {
  if (!vm || !in_box(vm, x, y, z)) return;
  vm->slices[z]->rows[y][x] = static_cast<uint8_t>(col);
}

// Reads ignore the clip box; outside the volume the result is 0, the same as a cleared voxel.
uint32_t kelm_getvoxel(KelmVoxmap* vm, int x, int y, int z) {
  if (!vm || x < 0 || y < 0 || z < 0 || x >= vm->w || y >= vm->h || z >= vm->d) return 0;
  return vm->slices[z]->rows[y][x];
}

void kelm_boxfill(KelmVoxmap* vm, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t col) {
  if (!vm) return;
  const int za = std::max(vm->clip_z0, std::min(z0, z1));
  // Both z ends are filled and may come in either order: z 5 to 2 with a clip of 0 to 4 fills
  // slices 2 and 3.
  const int zb = std::min(std::max(z0, z1), vm->clip_z1 - 1);
  for (int z = za; z <= zb; z++) kelm_rectfill(vm->slices[z], x0, y0, x1, y1, col);
}

void kelm_line3d(KelmVoxmap* vm, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t col) {
  if (!vm) return;
  line_points(vm, x0, y0, z0, x1, y1, z1, col);
}

void kelm_box(KelmVoxmap* vm, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t col) {
  if (!vm) return;
  // Each line leaves out its far end, so the four edges run in a loop and every corner is drawn by
  // the edge that starts there.
  for (int z : {z0, z1}) {
    line_points(vm, x0, y0, z, x1, y0, z, col);
    line_points(vm, x1, y0, z, x1, y1, z, col);
    line_points(vm, x1, y1, z, x0, y1, z, col);
    line_points(vm, x0, y1, z, x0, y0, z, col);
  }
  // The upright edges leave out their z1 end, which the loop above has already drawn.
  line_points(vm, x0, y0, z0, x0, y0, z1, col);
  line_points(vm, x1, y0, z0, x1, y0, z1, col);
  line_points(vm, x1, y1, z0, x1, y1, z1, col);
  line_points(vm, x0, y1, z0, x0, y1, z1, col);
}

namespace {
template <typename Copy>
void slice_walk(KelmVoxmap* src, KelmVoxmap* dst, int z, Copy copy) {
  if (!src || !dst || src->d <= 0) return;
  // Widened to 64 bits so that an extreme z cannot overflow. With four source slices at z = -2 and
  // an unclipped target, slices 2 and 3 land on 0 and 1.
  if (int64_t{z} < int64_t{dst->clip_z0} - src->d || z >= dst->clip_z1) return;
  for (int i = 0; i < src->d; i++) {
    const int64_t tz = int64_t{z} + i;
    if (tz < dst->clip_z0 || tz >= dst->clip_z1) continue;
    copy(src->slices[i], dst->slices[tz]);
  }
}
}  // namespace

void kelm_blit_voxmap(KelmVoxmap* src, KelmVoxmap* dst, int x, int y, int z) {
  // The source size is read inside the callback, which runs only after slice_walk has turned away
  // null volumes.
  slice_walk(src, dst, z, [&](KelmBitmap* s, KelmBitmap* d) { kelm_blit(s, d, 0, 0, x, y, src->w, src->h); });
}

void kelm_draw_voxmap(KelmVoxmap* src, KelmVoxmap* dst, int x, int y, int z) {
  slice_walk(src, dst, z, [&](KelmBitmap* s, KelmBitmap* d) {
    kelm_draw_sprite(s, d, 0, 0, x, y, std::min(s->w, src->w), std::min(s->h, src->h));
  });
}
