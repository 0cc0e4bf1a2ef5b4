/*
 * Builds and edits polygon models whose skeleton lives in the same polygon array: the first
 * num_bones polygons are the bones, each added as a polygon of two vertices. Vertices and polygons
 * are appended through growth functions that may move the arrays, so a pointer into them does not
 * outlive an append. A polygon keeps up to four vertices inside its own record and more in
 * separate arrays, so code that moves or copies a record must also put its pointers right. Normals
 * and bone parents are derived data: editing does not refresh them, and the calculate functions
 * rebuild them on request.
 */
#include "engine/model.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/anim.h"
#include "engine/kelm.h"
#include "engine/mem.h"

namespace {

// A small polygon's pointers aim into its own record, so after the record is moved or copied they
// still aim at the old place. Call this after every such move; polygons with capacity above 4 own
// separate arrays and are left alone.
void fix_inline(cpoly* p) {
  if (p->capacity <= 4) {
    p->indices = p->inline_indices;
    p->corners = p->inline_corners;
  }
}

// Overwrites the pointers without freeing anything, so separate arrays must be released with
// free_poly_arrays first.
void init_poly(cpoly* p) {
  std::memset(p, 0, sizeof *p);
  p->capacity = 4;
  p->normal = {0, 0, 1};
  fix_inline(p);
}

// Capacity above 4 is the sole sign that the arrays are separate blocks; inline ones are part of
// the record and must not reach kelm_free.
void free_poly_arrays(cpoly* p) {
  if (p->capacity > 4) {
    kelm_free(p->indices);
    kelm_free(p->corners);
  }
}

bool valid_vertex(const cmodel* m, int v) { return v >= 0 && v < m->num_vertices; }

// Index k of polygon p, or -1 when the polygon has no such entry.
int poly_index(const cpoly* p, int k) { return k < p->num_vertices ? p->indices[k] : -1; }

void default_bone_vertices(cbone_vertex* bv, int from, int to) {
  for (int i = from; i < to; i++) bv[i] = {0, 0, 1.0f, {0, 0, 0}, {0, 0, 0}};
}

// Returns the new polygon's index, or -1 when the array cannot grow. Growth may move the array, so
// take the polygon's address only afterwards.
int append_polygon(cmodel* m) {
  if (m->num_polygons >= m->max_polygons && cmodel_max_polygons(m, m->num_polygons + 1) != 0) return -1;
  const int i = m->num_polygons++;
  init_poly(&m->polygons[i]);
  return i;
}

// The plain struct copies carry inline pointers of the other slot along, hence both records are
// repaired. With i equal to j the polygon ends up unchanged.
void swap_polygons(cmodel* m, int i, int j) {
  cpoly t = m->polygons[i];
  m->polygons[i] = m->polygons[j];
  m->polygons[j] = t;
  fix_inline(&m->polygons[i]);
  fix_inline(&m->polygons[j]);
}

// Only the first three vertices count, so a quad that is not flat gets the normal of that one
// corner.
void polygon_normal(const cmodel* m, cpoly* p) {
  if (p->num_vertices <= 2) {
    p->normal = {0, 1, 0};
    return;
  }
  const int a = p->indices[0], b = p->indices[1], c = p->indices[2];
  if (!valid_vertex(m, a) || !valid_vertex(m, b) || !valid_vertex(m, c)) {
    p->normal = {0, 1, 0};  // a deleted or out-of-range vertex: degenerate
    return;
  }
  const KelmVector& p0 = m->vertices[a];
  const KelmVector& p1 = m->vertices[b];
  const KelmVector& p2 = m->vertices[c];
  const KelmVector u{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
  const KelmVector v{p1.x - p2.x, p1.y - p2.y, p1.z - p2.z};
  kelm_cross_product(&u, &v, &p->normal);
  kelm_normalize(&p->normal);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Models

cmodel* kelm_create_model() { return static_cast<cmodel*>(kelm_calloc_item(sizeof(cmodel))); }

void kelm_destroy_model(cmodel* m) {
  if (!m) return;
  // The polygons' separate arrays are reachable only through m->polygons, so they go before it.
  for (int i = 0; i < m->num_polygons; i++) free_poly_arrays(&m->polygons[i]);
  kelm_free(m->vertices);
  kelm_free(m->polygons);
  kelm_free(m->bone_vertices);
  kelm_free(m->vertex_normals);
  kelm_free(m->bone_parents);
  kelm_free(m->bone_order);
  kelm_free(m->bone_matrices);
  kelm_free_item(m);
}

// Empties the model but keeps its vertex and polygon arrays and their capacities for refilling.
void cmodel_clear(cmodel* m) {
  if (!m) return;
  for (int i = 0; i < m->num_polygons; i++) {
    free_poly_arrays(&m->polygons[i]);
    init_poly(&m->polygons[i]);
  }
  m->num_vertices = m->num_polygons = m->num_bones = 0;
}

// Keeps the vertex and bone vertex arrays at one shared capacity, max_vertices. The bone vertex
// array exists only once there are bones, so the first block supplies it late, even when n asks
// for no growth.
int cmodel_max_vertices(cmodel* m, int n) {
  if (!m) return -1;
  if (m->num_bones > 0 && !m->bone_vertices && m->max_vertices > 0) {
    auto* bv = static_cast<cbone_vertex*>(kelm_realloc_array(nullptr, m->max_vertices, sizeof(cbone_vertex)));
    if (!bv) {
      kelm_log_assert("Could not allocate bone_vertex");
      return -1;
    }
    default_bone_vertices(bv, 0, m->max_vertices);
    m->bone_vertices = bv;
  }
  if (n <= m->max_vertices) return 0;
  // Growth by exactly one is taken as appending and gets a quarter extra: from 100, a request for
  // 101 gives 126. Any other size is taken as exact.
  const int64_t cap = n == int64_t{m->max_vertices} + 1 ? int64_t{n} * 5 / 4 : n;
  if (cap > INT32_MAX) {
    kelm_log_assert("Could not allocate vertex");
    return -1;
  }
  auto* v = static_cast<KelmVector*>(kelm_realloc_array(m->vertices, cap, sizeof(KelmVector)));
  if (!v) {
    kelm_log_assert("Could not allocate vertex");
    return -1;
  }
  m->vertices = v;
  if (m->num_bones > 0 || m->bone_vertices) {
    auto* bv = static_cast<cbone_vertex*>(kelm_realloc_array(m->bone_vertices, cap, sizeof(cbone_vertex)));
    if (!bv) {
      kelm_log_assert("Could not allocate bone_vertex");
      return -1;  // the vertex array grew, but the capacity stays what both arrays can hold
    }
    // Existing entries are kept and only the new tail gets defaults; a newly made array is filled
    // from 0.
    default_bone_vertices(bv, m->bone_vertices ? m->max_vertices : 0, static_cast<int>(cap));
    m->bone_vertices = bv;
  }
  m->max_vertices = static_cast<int>(cap);
  return 0;
}

int cmodel_max_polygons(cmodel* m, int n) {
  if (!m) return -1;
  if (n <= m->max_polygons) return 0;
  const int64_t cap = n == int64_t{m->max_polygons} + 1 ? int64_t{n} * 5 / 4 : n;
  auto* p =
      cap > INT32_MAX ? nullptr : static_cast<cpoly*>(kelm_realloc_array(m->polygons, cap, sizeof(cpoly)));
  if (!p) {
    kelm_log_assert("Could not allocate poly");
    return -1;
  }
  m->polygons = p;
  for (int i = 0; i < m->max_polygons; i++) fix_inline(&p[i]);  // the array moved
  // Every slot up to the capacity is initialised, so the loop above can repair unused slots too on
  // the next growth.
  for (int i = m->max_polygons; i < cap; i++) init_poly(&p[i]);
  m->max_polygons = static_cast<int>(cap);
  return 0;
}

int cmodel_new_vertex(cmodel* m, float x, float y, float z) {
  if (!m) return -1;
  if (m->num_vertices >= m->max_vertices && cmodel_max_vertices(m, m->num_vertices + 1) != 0) return -1;
  const int i = m->num_vertices++;
  m->vertices[i] = {x, y, z};
  return i;
}

// Returns the index where the polygon ends up, which for n of 2 is among the bones rather than at
// the end.
int cmodel_new_polygon(cmodel* m, int n) {
  if (!m || n < 0) return -1;
  const int i = append_polygon(m);
  if (i < 0) return -1;
  if (cpoly_set_num_vertices(&m->polygons[i], n) != 0) {
    m->num_polygons--;
    return -1;
  }
  if (n != 2) return i;
  // A bone: it joins the bones at index num_bones; the polygon there moves to the end.
  const int b = m->num_bones;
  // With 2 bones and 5 polygons, the new one is appended at 5 and swapped with 2: the bone is now
  // 2, and the former polygon 2 has index 5.
  swap_polygons(m, b, i);
  m->num_bones++;
  // Asks for no more room; the call is made so that the first bone brings the bone vertex array
  // into being.
  cmodel_max_vertices(m, m->num_vertices);
  return b;
}

int cmodel_new_quad(cmodel* m, int a, int b, int c, int d) {
  const int i = append_polygon(m);
  if (i < 0) return -1;
  cpoly* p = &m->polygons[i];
  cpoly_set_num_vertices(p, 4);
  p->indices[0] = a, p->indices[1] = b, p->indices[2] = c, p->indices[3] = d;
  return i;
}

int cmodel_new_triangle(cmodel* m, int a, int b, int c) {
  const int i = append_polygon(m);
  if (i < 0) return -1;
  cpoly* p = &m->polygons[i];
  cpoly_set_num_vertices(p, 3);
  p->indices[0] = a, p->indices[1] = b, p->indices[2] = c;
  return i;
}

// Fills the gap from the end, so indices of other polygons can change. A bone needs two swaps to
// keep the bones in front: with 3 bones and 10 polygons, deleting 0 moves bone 2 to 0, then
// polygon 9 to 2.
void cmodel_delete_polygon(cmodel* m, int i) {
  if (!m || i < 0 || i >= m->num_polygons) return;
  free_poly_arrays(&m->polygons[i]);
  init_poly(&m->polygons[i]);
  int free_slot = i;
  if (i < m->num_bones) {
    const int last_bone = m->num_bones - 1;
    swap_polygons(m, i, last_bone);
    m->num_bones--;
    free_slot = last_bone;
  }
  const int last = m->num_polygons - 1;
  swap_polygons(m, free_slot, last);
  m->num_polygons--;
}

// The last vertex takes the freed place. Polygons naming v get -1, those naming the last vertex
// get v; testing for v first also covers deleting the last vertex itself.
void cmodel_delete_vertex(cmodel* m, int v) {
  if (!m || !valid_vertex(m, v)) return;
  const int last = m->num_vertices - 1;
  m->vertices[v] = m->vertices[last];
  m->num_vertices--;
  for (int i = 0; i < m->num_polygons; i++) {
    cpoly* p = &m->polygons[i];
    for (int k = 0; k < p->num_vertices; k++) {
      if (p->indices[k] == v)
        p->indices[k] = -1;
      else if (p->indices[k] == last)
        p->indices[k] = v;
    }
  }
}

void cmodel_calculate_normals(cmodel* m) {
  if (!m) return;
  for (int i = 0; i < m->num_polygons; i++) polygon_normal(m, &m->polygons[i]);
}

// Sums the unit normals of the polygons around each vertex, so a large polygon weighs no more than
// a small one. If the allocation fails, the model is left with no vertex normals and a count of 0.
void cmodel_calculate_vertex_normals(cmodel* m) {
  if (!m) return;
  kelm_free(m->vertex_normals);
  m->vertex_normals = nullptr;
  m->num_vertex_normals = 0;
  if (m->num_vertices <= 0) return;
  auto* vn = static_cast<KelmVector*>(kelm_realloc_array(nullptr, m->num_vertices, sizeof(KelmVector)));
  if (!vn) return;
  std::memset(vn, 0, sizeof(KelmVector) * static_cast<size_t>(m->num_vertices));
  cmodel_calculate_normals(m);
  for (int i = 0; i < m->num_polygons; i++) {
    const cpoly* p = &m->polygons[i];
    for (int k = 0; k < p->num_vertices; k++) {
      const int v = p->indices[k];
      if (!valid_vertex(m, v)) continue;
      vn[v].x += p->normal.x;
      vn[v].y += p->normal.y;
      vn[v].z += p->normal.z;
    }
  }
  for (int v = 0; v < m->num_vertices; v++) {
    // Opposing normals can cancel to almost nothing, which has no direction to normalise; such a
    // vertex points along y.
    if (std::sqrt(vn[v].x * vn[v].x + vn[v].y * vn[v].y + vn[v].z * vn[v].z) < 0.001f) vn[v] = {0, 1, 0};
    kelm_normalize(&vn[v]);
  }
  m->vertex_normals = vn;
  m->num_vertex_normals = m->num_vertices;
}

// A bone's parent is the bone whose second vertex is its first vertex; if several match, the
// highest index wins. bone_order then lists parents before their children. On a failed allocation
// both arrays stay null and their counts 0.
void cmodel_calculate_bone_parents(cmodel* m) {
  if (!m) return;
  kelm_free(m->bone_parents);
  kelm_free(m->bone_order);
  m->bone_parents = m->bone_order = nullptr;
  m->bone_data_bones = m->num_bone_order = 0;
  // A bone count read from a file can exceed the polygons that exist: only those are bones.
  if (m->num_bones > m->num_polygons) m->num_bones = m->num_polygons;
  if (m->num_bones < 0) m->num_bones = 0;
  const int nb = m->num_bones;
  m->pose_size = 16 * nb + 16;
  if (nb <= 0) return;
  auto* parents = static_cast<int32_t*>(kelm_realloc_array(nullptr, nb, 4));
  auto* order = static_cast<int32_t*>(kelm_realloc_array(nullptr, nb, 4));
  auto* placed = static_cast<uint8_t*>(kelm_calloc(nb));
  if (!parents || !order || !placed) {
    kelm_free(parents);
    kelm_free(order);
    kelm_free(placed);
    return;
  }
  for (int i = 0; i < nb; i++) {
    parents[i] = -1;
    const int start = poly_index(&m->polygons[i], 0);
    if (!valid_vertex(m, start)) continue;  // an index outside the vertices names no joint
    for (int k = 0; k < nb; k++)
      if (poly_index(&m->polygons[k], 1) == start) parents[i] = k;
  }
  int n = 0;
  // Each pass places bones whose parent is already placed, until a pass places none. If bone 0
  // hangs on bone 1, the first pass places 1 and the second 0, giving the order 1, 0. Bones in a
  // loop are never placed, so num_bone_order can be less than the number of bones.
  for (bool progress = true; progress;) {
    progress = false;
    for (int i = 0; i < nb; i++) {
      if (placed[i] || (parents[i] != -1 && !placed[parents[i]])) continue;
      placed[i] = 1;
      order[n++] = i;
      progress = true;
    }
  }
  kelm_free(placed);
  m->bone_parents = parents;
  m->bone_order = order;
  m->bone_data_bones = nb;
  m->num_bone_order = n;
}

int cmodel_get_bone_dat_index(cmodel*, int i) { return 4 * i; }

void cmodel_decorate(cmodel* m) {
  if (!m) return;
  cmodel_calculate_normals(m);
  cmodel_calculate_bone_parents(m);
  cmodel_calculate_bone_vertices(m, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Polygons

cpoly* kelm_create_poly(int n) {
  auto* p = static_cast<cpoly*>(kelm_calloc(sizeof(cpoly)));
  if (!p) return nullptr;
  init_poly(p);
  if (cpoly_set_num_vertices(p, n) != 0) {
    kelm_free(p);
    return nullptr;
  }
  // Counted by hand only once everything has succeeded, to match the kelm_free_item in
  // kelm_destroy_cpoly.
  kelm_items_created++;
  return p;
}

void kelm_destroy_cpoly(cpoly* p) {
  if (!p) return;
  free_poly_arrays(p);
  kelm_free_item(p);
}

// Returns 0, or -1 with the polygon unchanged. Capacity grows to an even number, 5 vertices taking
// room for 6, and never shrinks here. The bound of 32766 keeps the rounded value within the 16-bit
// capacity.
int cpoly_set_num_vertices(cpoly* p, int n) {
  if (!p || n < 0 || n > 32766) return -1;
  const int rounded = (n + 1) & ~1;
  const int cap = p->capacity < 4 ? 4 : p->capacity;
  if (rounded > cap) {
    auto* idx = static_cast<int32_t*>(kelm_calloc(rounded * 4));
    auto* cor = static_cast<uint32_t*>(kelm_calloc(rounded * 8));
    if (!idx || !cor) {
      kelm_free(idx);
      kelm_free(cor);
      return -1;
    }
    const int keep = p->num_vertices < cap ? p->num_vertices : cap;
    std::memcpy(idx, p->indices, static_cast<size_t>(keep) * 4);
    std::memcpy(cor, p->corners, static_cast<size_t>(keep) * 8);
    // Must come after the copies, which read the old arrays, and before capacity changes, which
    // tells whether those arrays are separate.
    free_poly_arrays(p);
    p->indices = idx;
    p->corners = cor;
    p->capacity = static_cast<int16_t>(rounded);
  }
  // Clears entries left from an earlier, larger count, so shrinking and growing again shows zeros.
  for (int k = p->num_vertices; k < n; k++) {
    p->indices[k] = 0;
    p->corners[2 * k] = p->corners[2 * k + 1] = 0;
  }
  p->num_vertices = static_cast<int16_t>(n);
  return 0;
}

// With share set, a polygon with separate arrays is copied by pointer; otherwise dst gets arrays
// of its own, sized to the vertices in use rather than to src's capacity.
void cpoly_copy(cpoly* dst, const cpoly* src, int share) {
  if (!dst || !src || dst == src) return;
  // dst's own separate arrays are released unless src shares them.
  if (dst->capacity > 4 && dst->indices != src->indices) free_poly_arrays(dst);
  *dst = *src;
  if (src->capacity <= 4) {
    fix_inline(dst);
    return;
  }
  // Both records now name the same arrays, so only one of them may free or outgrow them.
  if (share) return;
  const int n = src->num_vertices > 0 ? src->num_vertices : 0;
  int rounded = (n + 1) & ~1;
  if (rounded < 4) rounded = 4;
  auto* idx = static_cast<int32_t*>(kelm_calloc(rounded * 4));
  auto* cor = static_cast<uint32_t*>(kelm_calloc(rounded * 8));
  if (!idx || !cor || rounded == 4) {
    // Fits inline (or no storage): keep the copies in dst's own record.
    kelm_free(idx);
    kelm_free(cor);
    // Set before fix_inline, which does nothing while the capacity is above 4.
    dst->capacity = 4;
    fix_inline(dst);
    const int keep = n < 4 ? n : 4;
    std::memcpy(dst->inline_indices, src->indices, static_cast<size_t>(keep) * 4);
    std::memcpy(dst->inline_corners, src->corners, static_cast<size_t>(keep) * 8);
    // Without storage a larger polygon is cut to its first four vertices, so the count never
    // exceeds what the record holds.
    if (n > 4) dst->num_vertices = 4;
    return;
  }
  std::memcpy(idx, src->indices, static_cast<size_t>(n) * 4);
  std::memcpy(cor, src->corners, static_cast<size_t>(n) * 8);
  dst->indices = idx;
  dst->corners = cor;
  dst->capacity = static_cast<int16_t>(rounded);
}

// ---------------------------------------------------------------------------------------------
// Materials

KelmMaterial* kelm_create_material() {
  // Not counted in kelm_items_created, so it is released with kelm_free and not kelm_free_item.
  // Bytes other than the two words set below stay zero.
  auto* mat = static_cast<KelmMaterial*>(kelm_calloc(sizeof(KelmMaterial)));
  if (!mat) return nullptr;
  const uint32_t a = 0xFF336699u, b = 0xFF606060u;
  std::memcpy(mat->bytes + 32, &a, 4);
  std::memcpy(mat->bytes + 36, &b, 4);
  return mat;
}

void kelm_destroy_material(KelmMaterial* mat) { kelm_free(mat); }
