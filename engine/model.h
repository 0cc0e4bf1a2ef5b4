// Polygon models with optional bones, free-standing polygons and materials. Vertex indices
// read from a file are never trusted: every use checks them against the vertex count, and
// an index outside it (including -1, a deleted vertex) makes its polygon degenerate.
#pragma once

#include <cstdint>

#include "engine/kmath.h"

struct cpoly {
  int32_t inline_indices[4];
  uint32_t inline_corners[8];  // four pairs of application values, one pair per vertex
  int32_t* indices;            // inline_indices while capacity is 4
  uint32_t* corners;           // inline_corners while capacity is 4; two words per vertex
  int16_t num_vertices;
  int16_t capacity;  // 4: inline; above 4: separate arrays owned by the polygon
  KelmVector normal;
  int16_t attr_a, attr_b;
};

// Skinning data of one vertex: blended from bones A and B.
struct cbone_vertex {
  int16_t bone_a, bone_b;
  float weight;             // of bone A; bone B gets 1 - weight
  KelmVector pos_a, pos_b;  // the vertex in each bone's rest frame
};

struct cmodel {
  KelmVector* vertices;
  int32_t num_vertices;
  int32_t max_vertices;
  cpoly* polygons;
  int32_t num_polygons;
  int32_t max_polygons;
  int32_t num_bones;            // the first num_bones polygons are bones (start, end vertex)
  cbone_vertex* bone_vertices;  // max_vertices records while there are bones
  KelmVector* vertex_normals;   // num_vertex_normals entries
  int32_t* bone_parents;        // bone_data_bones entries
  int32_t* bone_order;          // num_bone_order entries (bones in parent cycles are left out)
  int32_t pose_size;            // bytes: 16 per bone, then the 16-byte root record
  KelmMatrix* bone_matrices;    // num_bone_matrices entries
  int32_t num_vertex_normals;
  int32_t bone_data_bones;
  int32_t num_bone_order;
  int32_t num_bone_matrices;
};

struct KelmMaterial {
  uint8_t bytes[96];
};

cmodel* kelm_create_model();
void kelm_destroy_model(cmodel* m);
void cmodel_clear(cmodel* m);
// Growth operations return 0, or -1 (logged, model unchanged) when storage is refused.
int cmodel_max_vertices(cmodel* m, int n);
int cmodel_max_polygons(cmodel* m, int n);
// New elements: their index, or -1 when storage was refused.
int cmodel_new_vertex(cmodel* m, float x, float y, float z);
int cmodel_new_polygon(cmodel* m, int n);
int cmodel_new_quad(cmodel* m, int a, int b, int c, int d);
int cmodel_new_triangle(cmodel* m, int a, int b, int c);
void cmodel_delete_polygon(cmodel* m, int i);
void cmodel_delete_vertex(cmodel* m, int v);
void cmodel_calculate_normals(cmodel* m);
void cmodel_calculate_vertex_normals(cmodel* m);
void cmodel_calculate_bone_parents(cmodel* m);
int cmodel_get_bone_dat_index(cmodel* m, int i);
void cmodel_decorate(cmodel* m);

cpoly* kelm_create_poly(int n);
void kelm_destroy_cpoly(cpoly* p);
// 0, or -1 when n is out of range (0..32766) or storage is refused (polygon unchanged).
int cpoly_set_num_vertices(cpoly* p, int n);
void cpoly_copy(cpoly* dst, const cpoly* src, int share);

KelmMaterial* kelm_create_material();
void kelm_destroy_material(KelmMaterial* mat);
