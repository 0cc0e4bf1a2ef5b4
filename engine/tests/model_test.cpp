// Polygon models: growth, editing, normals, bone parents, polygons and materials, and the
// refusal of bad vertex indices.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/model.h"

namespace {

// Builds small polygon models through the C calls and checks the arrays, counts and indices they
// leave. This wrapper owns one cmodel for a test's scope and converts to the raw pointer, so it
// can be passed straight to those calls. The tests cover growth of the arrays, inline and heap
// storage of a polygon, the renumbering that deletion causes, normals, and the parent links and
// order worked out for bones. Several feed in bad indices or null, which must change nothing or
// give a fallback value.
struct Model {
  cmodel* m = kelm_create_model();
  ~Model() { kelm_destroy_model(m); }
  cmodel* operator->() const { return m; }
  operator cmodel*() const { return m; }
};

std::vector<int> indices(const cpoly& p) { return std::vector<int>(p.indices, p.indices + p.num_vertices); }

TEST(Model, GrowthRule) {
  Model m;
  ASSERT_NE(m.m, nullptr);
  // An explicit request sets the capacity to exactly the count asked for, while growth through
  // cmodel_new_vertex adds about a quarter more than is needed.
  EXPECT_EQ(cmodel_max_vertices(m, 4), 0);
  EXPECT_EQ(m->max_vertices, 4);
  for (int i = 0; i < 4; i++) EXPECT_EQ(cmodel_new_vertex(m, i, 0, 0), i);
  EXPECT_EQ(cmodel_new_vertex(m, 4, 0, 0), 4);
  EXPECT_EQ(m->max_vertices, 6);  // 5 * 5 / 4
  EXPECT_EQ(cmodel_max_vertices(m, 20), 0);
  EXPECT_EQ(m->max_vertices, 20);
  EXPECT_EQ(m->vertices[4].x, 4.0f);
  EXPECT_EQ(cmodel_max_vertices(m, 0x7FFFFFFF), -1);  // refused; the model is unchanged
  EXPECT_EQ(m->max_vertices, 20);

  // Adding polygons can move their array. A short polygon's indices pointer aims into its own
  // struct, so it has to be set again after a move or it would point at the old block.
  for (int i = 0; i < 9; i++) cmodel_new_triangle(m, 0, 1, 2);
  for (int i = 0; i < m->num_polygons; i++) {
    EXPECT_EQ(m->polygons[i].indices, m->polygons[i].inline_indices) << "inline pointers follow the array";
  }
}

TEST(Model, PolygonStorage) {
  cpoly* p = kelm_create_poly(4);
  ASSERT_NE(p, nullptr);
  for (int k = 0; k < 4; k++) p->indices[k] = k + 10, p->corners[2 * k] = 100 + k;
  EXPECT_EQ(p->capacity, 4);
  // The fifth vertex no longer fits the four inline places, so both arrays move to blocks of 6 (5
  // * 5 / 4). Old entries are kept and the new one reads as zero; corners holds two values per
  // vertex.
  EXPECT_EQ(cpoly_set_num_vertices(p, 5), 0);
  EXPECT_EQ(p->capacity, 6);
  EXPECT_NE(p->indices, p->inline_indices);
  EXPECT_EQ(indices(*p), (std::vector<int>{10, 11, 12, 13, 0}));
  EXPECT_EQ(p->corners[2 * 3], 103u);
  EXPECT_EQ(p->corners[2 * 4], 0u);
  EXPECT_EQ(cpoly_set_num_vertices(p, -1), -1);
  EXPECT_EQ(cpoly_set_num_vertices(p, 40000), -1);

  cpoly own{}, shared{};
  // These structs are not made by kelm_create_poly, so their capacity and pointers are set by hand
  // to describe the inline arrays.
  own.capacity = shared.capacity = 4;
  own.indices = own.inline_indices, own.corners = own.inline_corners;
  shared.indices = shared.inline_indices, shared.corners = shared.inline_corners;
  // With 0 the copy gets arrays of its own; with 1, as below, it points at the source's.
  cpoly_copy(&own, p, 0);
  EXPECT_NE(own.indices, p->indices);
  EXPECT_EQ(indices(own), indices(*p));
  cpoly_copy(&shared, p, 1);
  EXPECT_EQ(shared.indices, p->indices);
  // Only own has blocks to free here; shared merely borrows those of p, which must outlive it.
  kelm_free(own.indices);
  kelm_free(own.corners);

  cpoly* small = kelm_create_poly(3);
  cpoly copy{};
  // Three vertices fit inline, so the copy must point into itself and not into small. Its normal,
  // zero before the call, takes the (0, 0, 1) direction that small was created with.
  cpoly_copy(&copy, small, 0);
  EXPECT_EQ(copy.indices, copy.inline_indices);
  EXPECT_EQ(copy.normal.z, 1.0f);
  kelm_destroy_cpoly(small);
  kelm_destroy_cpoly(p);
  kelm_destroy_cpoly(nullptr);
}

TEST(Model, DeleteVertexAndPolygon) {
  Model m;
  for (int i = 0; i < 3; i++) cmodel_new_vertex(m, i, i * 2, 0);
  cmodel_new_triangle(m, 0, 1, 2);
  // The last vertex fills the gap, so index 2 becomes 0, index 1 stays and references to the
  // deleted vertex become -1.
  cmodel_delete_vertex(m, 0);
  EXPECT_EQ(m->num_vertices, 2);
  EXPECT_EQ(m->vertices[0].x, 2.0f);
  EXPECT_EQ(indices(m->polygons[0]), (std::vector<int>{-1, 1, 0}));
  cmodel_delete_vertex(m, 7);  // out of range: nothing
  cmodel_delete_vertex(m, -1);
  EXPECT_EQ(m->num_vertices, 2);
  // The deleted vertex makes the polygon degenerate instead of reading vertices[-1].
  cmodel_calculate_normals(m);
  EXPECT_EQ(m->polygons[0].normal.y, 1.0f);
  cmodel_calculate_vertex_normals(m);
  ASSERT_NE(m->vertex_normals, nullptr);
  EXPECT_EQ(m->vertex_normals[0].y, 1.0f);

  Model b;
  for (int i = 0; i < 4; i++) cmodel_new_vertex(b, 0, i, 0);
  cmodel_new_polygon(b, 2);
  cmodel_new_polygon(b, 2);
  // Two-vertex polygons are bones and are kept at the front of the array, so slots 0 and 1 are
  // bones and the triangles start at slot 2.
  for (int i = 0; i < 3; i++) cmodel_new_triangle(b, i, i, i);
  b->polygons[2].attr_a = 42;
  EXPECT_EQ(cmodel_new_polygon(b, 2), 2);  // the new bone joins the bones...
  EXPECT_EQ(b->num_bones, 3);
  EXPECT_EQ(b->polygons[5].attr_a, 42);  // ...and the polygon it displaced moves to the end
  EXPECT_EQ(b->polygons[2].num_vertices, 2);
  ASSERT_NE(b->bone_vertices, nullptr);
  EXPECT_EQ(b->bone_vertices[3].weight, 1.0f);

  // The slots now hold three bones, then three triangles, the one marked 42 being in slot 5.
  // Deleting slot 0 moves bone 2 there and triangle 5 into slot 2, which keeps the bones together
  // at the front.
  b->polygons[0].attr_b = 7;
  b->polygons[2].attr_b = 9;
  cmodel_delete_polygon(b, 0);  // last bone into slot 0, last polygon into the freed bone slot
  EXPECT_EQ(b->num_bones, 2);
  EXPECT_EQ(b->num_polygons, 5);
  EXPECT_EQ(b->polygons[0].attr_b, 9);
  EXPECT_EQ(b->polygons[2].attr_a, 42);
  cmodel_delete_polygon(b, 99);
  EXPECT_EQ(b->num_polygons, 5);
}

TEST(Model, QuadsAndTrianglesAppendInOrder) {
  Model m;
  EXPECT_EQ(cmodel_new_quad(m, 3, 2, 1, 0), 0);
  EXPECT_EQ(cmodel_new_triangle(m, 4, 5, 6), 1);
  EXPECT_EQ(cmodel_new_quad(m, 7, 8, 9, 10), 2);
  ASSERT_EQ(m->num_polygons, 3);
  EXPECT_EQ(indices(m->polygons[0]), (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(indices(m->polygons[1]), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(indices(m->polygons[2]), (std::vector<int>{7, 8, 9, 10}));
}

TEST(Model, NormalsFromFirstThreeVertices) {
  Model m;
  cmodel_new_vertex(m, 0, 0, 0);
  cmodel_new_vertex(m, 1, 0, 0);
  cmodel_new_vertex(m, 1, 0, 1);
  cmodel_new_triangle(m, 0, 1, 2);
  cmodel_new_triangle(m, 0, 1, 99);  // an index read from a file that is out of range
  const int two = cmodel_new_polygon(m, 1);
  // Only this call is made, so the polygon normals read below must be in place after it too.
  cmodel_calculate_vertex_normals(m);
  const KelmVector n = m->polygons[0].normal;  // cross(P1 - P0, P1 - P2) = (1,0,0) x (0,0,-1)
  EXPECT_FLOAT_EQ(n.x, 0);
  EXPECT_FLOAT_EQ(n.y, 1);
  EXPECT_FLOAT_EQ(n.z, 0);
  // A polygon with a bad index or too few vertices gets the upward normal instead of a computed
  // one.
  EXPECT_EQ(m->polygons[1].normal.y, 1.0f);
  EXPECT_EQ(m->polygons[two].normal.y, 1.0f);
  EXPECT_FLOAT_EQ(m->vertex_normals[2].y, 1.0f);
}

TEST(Model, BoneParentsAndOrder) {
  Model m;
  for (int i = 0; i < 4; i++) cmodel_new_vertex(m, 0, static_cast<float>(i), 0);
  for (int i = 0; i < 3; i++) {
    const int b = cmodel_new_polygon(m, 2);
    // A bone runs from indices[0] to indices[1], and its parent is the bone that ends where it
    // starts. Here the bones form the chain 0-1, 1-2, 2-3, giving parents -1, 0 and 1.
    m->polygons[b].indices[0] = i;
    m->polygons[b].indices[1] = i + 1;
  }
  cmodel_calculate_bone_parents(m);
  EXPECT_EQ(std::vector<int>(m->bone_parents, m->bone_parents + 3), (std::vector<int>{-1, 0, 1}));
  EXPECT_EQ(std::vector<int>(m->bone_order, m->bone_order + m->num_bone_order), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(m->pose_size, 16 * 3 + 16);
  EXPECT_EQ(cmodel_get_bone_dat_index(m, 2), 8);

  // Children listed before their parents still come after them in the order.
  m->polygons[0].indices[0] = 2, m->polygons[0].indices[1] = 3;
  m->polygons[2].indices[0] = 0, m->polygons[2].indices[1] = 1;
  cmodel_calculate_bone_parents(m);
  EXPECT_EQ(std::vector<int>(m->bone_parents, m->bone_parents + 3), (std::vector<int>{1, 2, -1}));
  EXPECT_EQ(std::vector<int>(m->bone_order, m->bone_order + m->num_bone_order), (std::vector<int>{2, 1, 0}));

  // Two bones that are each other's parent are left out; bad indices match nothing.
  m->polygons[0].indices[0] = 0, m->polygons[0].indices[1] = 1;
  m->polygons[1].indices[0] = 1, m->polygons[1].indices[1] = 0;
  m->polygons[2].indices[0] = 55, m->polygons[2].indices[1] = -1;
  cmodel_calculate_bone_parents(m);
  EXPECT_EQ(std::vector<int>(m->bone_parents, m->bone_parents + 3), (std::vector<int>{1, 0, -1}));
  // Neither bone of the loop can follow its parent, so the order is shorter than the bone list and
  // must be read with num_bone_order.
  EXPECT_EQ(std::vector<int>(m->bone_order, m->bone_order + m->num_bone_order), (std::vector<int>{2}));

  Model none;
  cmodel_calculate_bone_parents(none);
  EXPECT_EQ(none->bone_parents, nullptr);
  // Without bones, only the fixed 16 of the 16 * bones + 16 formula remains.
  EXPECT_EQ(none->pose_size, 16);
}

TEST(Model, MaterialAndLifetime) {
  const int before = kelm_items_created;
  KelmMaterial* mat = kelm_create_material();
  ASSERT_NE(mat, nullptr);
  uint32_t a, b;
  // The fields are read out of a plain byte array, and memcpy does so without relying on its
  // alignment.
  memcpy(&a, mat->bytes + 32, 4);
  memcpy(&b, mat->bytes + 36, 4);
  EXPECT_EQ(a, 0xFF336699u);
  EXPECT_EQ(b, 0xFF606060u);
  EXPECT_EQ(mat->bytes[0], 0);
  EXPECT_EQ(mat->bytes[95], 0);
  kelm_destroy_material(mat);
  kelm_destroy_material(nullptr);

  cmodel* m = kelm_create_model();
  EXPECT_EQ(kelm_items_created, before + 1);
  cmodel_new_vertex(m, 1, 2, 3);
  cmodel_new_polygon(m, 9);
  cmodel_clear(m);
  EXPECT_EQ(m->num_vertices, 0);
  EXPECT_EQ(m->num_polygons, 0);
  // Clearing resets the counts but keeps the vertex storage for reuse.
  EXPECT_GE(m->max_vertices, 1);
  kelm_destroy_model(m);
  kelm_destroy_model(nullptr);
  // Back at the starting count, which also shows that destroying null took nothing off it.
  EXPECT_EQ(kelm_items_created, before);
}

}  // namespace
