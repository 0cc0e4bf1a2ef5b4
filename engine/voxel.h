// Voxel maps: a 3D grid of 8-bit values kept as a stack of 8-bit bitmap slices (one per z)
// over one block of storage, so every 2D routine can draw into a slice.
#pragma once

#include <cstdint>

#include "engine/gfx.h"

struct KelmVoxmap {
  int32_t w, h, d;
  uint8_t* data;        // w * h * d bytes, z outermost
  KelmBitmap** slices;  // d views into data; the pointer table shares the map's allocation
  int32_t flags;        // application value
  int32_t clip_x0, clip_x1, clip_y0, clip_y1, clip_z0, clip_z1;
};

KelmVoxmap* kelm_create_voxmap(int w, int h, int d);
void kelm_destroy_voxmap(KelmVoxmap* vm);
void kelm_clear_voxmap(KelmVoxmap* vm);
void kelm_set_voxmap_clip(KelmVoxmap* vm, int x0, int y0, int z0, int x1, int y1, int z1);
void kelm_reset_voxmap_clip(KelmVoxmap* vm);
void kelm_putvoxel(KelmVoxmap* vm, int x, int y, int z, uint32_t col);
uint32_t kelm_getvoxel(KelmVoxmap* vm, int x, int y, int z);
void kelm_boxfill(KelmVoxmap* vm, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t col);
void kelm_line3d(KelmVoxmap* vm, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t col);
void kelm_box(KelmVoxmap* vm, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t col);
void kelm_blit_voxmap(KelmVoxmap* src, KelmVoxmap* dst, int x, int y, int z);
void kelm_draw_voxmap(KelmVoxmap* src, KelmVoxmap* dst, int x, int y, int z);
