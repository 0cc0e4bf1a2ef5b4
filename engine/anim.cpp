/*
 * Keeps time-sorted keyframes in channels, evaluates them at integer times, and turns the
 * resulting bone poses into matrices that move a model's vertices. Skinning needs an order:
 * cmodel_calculate_bone_vertices first stores the vertices relative to the rest-pose bones, then
 * for a given time cactor_evaluate_bones fills a pose, cmodel_calculate_matrices builds the
 * matrices from it, and cmodel_evaluate_bone_vertices blends the final positions. The matrices
 * live in the model, so the last step uses whichever pose was converted most recently. An anim
 * owns its actors and an actor owns its channels.
 */
#include "engine/anim.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/model.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

// Frees what the actor owns but not the cactor itself, which is a slot in the anim's array. Null
// channels are accepted, so a half-built actor can be passed too. The final zeroing leaves no
// dangling pointers in the slot.
void destroy_actor(cactor* a) {
  for (canim_channel*& ch : a->vec) kelm_destroy_anim_channel(ch);
  for (int i = 0; a->bones && i < a->num_bones; i++) kelm_destroy_anim_channel(a->bones[i]);
  kelm_free(a->bones);
  kelm_destroy_anim_channel(a->command);
  std::memset(a, 0, sizeof *a);
}

// The first four floats of state i. States are copied out, never read in place: a state size
// read from a file need not keep the floats aligned.
struct State4 {
  float v[4];
  float operator[](int k) const { return v[k]; }
};
// Copies at most 16 bytes; components beyond a smaller state stay 0, so a 12-byte state gives v[3]
// == 0. The caller must ensure that i is within the count.
State4 state_f(const canim_channel* ch, int i) {
  State4 s{};
  std::memcpy(s.v, ch->states + static_cast<size_t>(i) * ch->size,
              ch->size < 16 ? static_cast<size_t>(ch->size) : 16u);
  return s;
}

// Largest i with times[i] <= t; 0 with fewer than two states or t at or before the first.
int time_index(const canim_channel* ch, int t) {
  const int n = ch->count;
  if (n < 2 || t <= ch->times[0]) return 0;
  int lo = 0, hi = n - 1;
  while (lo < hi) {
    // Rounds up so that lo = mid always advances; rounding down would loop forever at lo = 0, hi =
    // 1. With times 0, 10, 20 and t = 15: mid 1 sets lo = 1, mid 2 sets hi = 1, and the result is
    // 1.
    const int mid = lo + (hi - lo + 1) / 2;
    if (ch->times[mid] <= t)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

int command_of(const canim_channel* ch, int i) {
  int32_t c;
  std::memcpy(&c, ch->states + static_cast<size_t>(i) * ch->size, 4);
  return c;
}

// Callers pass the number of bytes they will read from a state, so a channel with smaller states
// is skipped instead of being read past its end.
bool usable(const canim_channel* ch, int min_size) { return ch && ch->count > 0 && ch->size >= min_size; }

// The state at or before t goes to *out. True when t lies between that key (index *i) and
// the next, at fraction *f of the way; false when there is nothing to blend (before the
// first key, at or after the last, or two keys at one time).
bool between_keys(const canim_channel* ch, int t, KelmVector* out, int* i, float* f) {
  *i = time_index(ch, t);
  // The key's value is stored before the blend test, so a caller that gets false already has its
  // final result in *out.
  const State4 a = state_f(ch, *i);
  *out = {a[0], a[1], a[2]};
  const int k = *i;
  // The last-key test must come first because the others read times[k + 1]. Equal times would
  // divide by zero below. The differences are taken in 64 bits since two int32 times can lie
  // further apart than an int32 holds. Keys at 10 and 20 with t = 15 give f = 0.5.
  if (k >= ch->count - 1 || t < ch->times[0] || ch->times[k + 1] == ch->times[k]) return false;
  *f = static_cast<float>(int64_t{t} - ch->times[k]) /
       static_cast<float>(int64_t{ch->times[k + 1]} - ch->times[k]);
  return true;
}

// Bone rest/pose entry: yaw, pitch, roll, length.
struct BoneEntry {
  float yaw, pitch, roll, length;
};
// Takes 16 bytes like a BoneEntry, so a pose for n bones is 16 * n + 16 bytes with this record at
// offset 16 * n.
struct RootRecord {
  float x, y, z;
  int32_t bone;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Animations and actors

canim* kelm_create_anim() { return static_cast<canim*>(kelm_calloc_item(sizeof(canim))); }

void kelm_destroy_anim(canim* a) {
  if (!a) return;
  for (int i = 0; i < a->num_actors; i++) destroy_actor(&a->actors[i]);
  kelm_free(a->actors);
  kelm_free_item(a);
}

// Empties the anim but keeps the actor array allocated; canim_new_actor resizes that block later.
void kelm_clear_anim(canim* a) {
  if (!a) return;
  for (int i = a->num_actors - 1; i >= 0; i--) destroy_actor(&a->actors[i]);
  a->num_actors = 0;
}

int canim_new_actor(canim* a) {
  if (!a) return -1;
  auto* actors =
      static_cast<cactor*>(kelm_realloc_array(a->actors, int64_t{a->num_actors} + 1, sizeof(cactor)));
  if (!actors) return -1;
  // Stored before the channels are allocated: the old block may have moved, so a later failure
  // must not leave a->actors pointing at it.
  a->actors = actors;
  const int i = a->num_actors;
  cactor* ac = &actors[i];
  std::memset(ac, 0, sizeof *ac);
  std::snprintf(ac->name, sizeof ac->name, "actor%d", i);
  for (int32_t& v : ac->values) v = -1;
  for (canim_channel*& ch : ac->vec) ch = kelm_create_anim_channel(12);
  ac->command = kelm_create_anim_channel(24);
  // The count is raised only after all four channels exist. On failure the ones obtained are
  // released and the slot stays outside the count.
  if (!ac->vec[0] || !ac->vec[1] || !ac->vec[2] || !ac->command) {
    destroy_actor(ac);
    return -1;
  }
  a->num_actors++;
  return i;
}

// Fills the gap with the last actor, so actor order and indices change: deleting 1 of 4 actors (0
// to 3) moves actor 3 to index 1. The old last slot still holds copies of the moved pointers, but
// it lies past the count and canim_new_actor zeroes it before reuse.
void canim_delete_actor(canim* a, int i) {
  if (!a || i < 0 || i >= a->num_actors) return;
  destroy_actor(&a->actors[i]);
  a->actors[i] = a->actors[a->num_actors - 1];
  a->num_actors--;
}

// ---------------------------------------------------------------------------------------------
// Channels

canim_channel* kelm_create_anim_channel(int size) {
  if (size < 0) return nullptr;
  auto* ch = static_cast<canim_channel*>(kelm_calloc(sizeof(canim_channel)));
  if (ch) ch->size = size;
  return ch;
}

void kelm_destroy_anim_channel(canim_channel* ch) {
  if (!ch) return;
  kelm_free(ch->states);
  kelm_free(ch->times);
  kelm_free(ch->modes);
  kelm_free(ch);
}

namespace {
// Grows the three parallel arrays to hold n states. Each new pointer is stored at once, while
// capacity changes only after all three succeed. If a later one fails, the channel still works at
// its old capacity and a retry resizes again. With size 0 there is no state storage, only times
// and modes.
bool reserve_states(canim_channel* ch, int n) {
  if (n <= ch->capacity) return true;
  if (ch->size > 0 && int64_t{n} * ch->size > KELM_MAX_ALLOC) return false;
  void* s = ch->size > 0 ? kelm_realloc_array(ch->states, n, ch->size) : ch->states;
  if (ch->size > 0 && !s) return false;
  ch->states = static_cast<uint8_t*>(s);
  void* t = kelm_realloc_array(ch->times, n, 4);
  if (!t) return false;
  ch->times = static_cast<int32_t*>(t);
  void* m = kelm_realloc_array(ch->modes, n, 4);
  if (!m) return false;
  ch->modes = static_cast<int32_t*>(m);
  ch->capacity = n;
  return true;
}
}  // namespace

// Shrinking keeps the storage, and growing again clears the re-exposed states. New times are 0, so
// the caller has to fill them in ascending order before the time searches can be used.
int canim_channel_set_num_states(canim_channel* ch, int n) {
  if (!ch || n < 0 || !reserve_states(ch, n)) return -1;
  // New states start zeroed so a short file never leaves stale bytes behind.
  for (int i = ch->count; i < n; i++) {
    if (ch->size > 0)
      std::memset(ch->states + static_cast<size_t>(i) * ch->size, 0, static_cast<size_t>(ch->size));
    ch->times[i] = 0;
    ch->modes[i] = 0;
  }
  ch->count = n;
  return 0;
}

// Inserts after any states with the same time: times 0, 10, 10, 20 with t = 10 give index 3. The
// new state is zeroed, and the caller fills it through the returned index. Existing indices from
// that point on shift up by one, and a growing channel may move its arrays.
int canim_channel_insert_state(canim_channel* ch, int t) {
  if (!ch) return -1;
  if (ch->count >= ch->capacity && !reserve_states(ch, ch->count + 1)) return -1;
  int i = 0;
  while (i < ch->count && ch->times[i] <= t) i++;
  const int tail = ch->count - i;
  if (tail > 0) {
    const size_t sz = static_cast<size_t>(ch->size);
    std::memmove(ch->states + (i + 1) * sz, ch->states + i * sz, tail * sz);
    std::memmove(ch->times + i + 1, ch->times + i, tail * 4u);
    std::memmove(ch->modes + i + 1, ch->modes + i, tail * 4u);
  }
  if (ch->size > 0)
    std::memset(ch->states + static_cast<size_t>(i) * ch->size, 0, static_cast<size_t>(ch->size));
  ch->times[i] = t;
  ch->modes[i] = 0;
  ch->count++;
  return i;
}

void canim_channel_delete(canim_channel* ch, int i) {
  if (!ch || i < 0 || i >= ch->count) return;
  const int tail = ch->count - i - 1;
  if (tail > 0) {
    const size_t sz = static_cast<size_t>(ch->size);
    std::memmove(ch->states + i * sz, ch->states + (i + 1) * sz, tail * sz);
    std::memmove(ch->times + i, ch->times + i + 1, tail * 4u);
    std::memmove(ch->modes + i, ch->modes + i + 1, tail * 4u);
  }
  ch->count--;
}

void canim_channel_clear(canim_channel* ch) {
  if (ch) ch->count = 0;
}

// Returns 0 for a null or empty channel as well, so the result alone does not prove that a state
// exists.
int canim_channel_index_for_t(const canim_channel* ch, int t) { return ch ? time_index(ch, t) : 0; }

int canim_channel_index_for_command(const canim_channel* ch, int t, int cmd) {
  if (!ch || ch->count == 0 || ch->size < 4) return -1;
  if (ch->count == 1) return command_of(ch, 0) == cmd ? 0 : -1;
  // Looks backwards from the current state first, so the latest matching command already reached
  // wins; only if there is none does the nearest later one count. With command 2 at times 0 and
  // 20, command 1 at 10, and t = 15, asking for 2 returns index 0.
  const int i = time_index(ch, t);
  for (int k = i; k >= 0; k--)
    if (command_of(ch, k) == cmd) return k;
  for (int k = i + 1; k < ch->count; k++)
    if (command_of(ch, k) == cmd) return k;
  return -1;
}

// Blends linearly between neighbouring keys and holds the end values outside them. An unusable
// channel leaves *out untouched, which cactor_evaluate relies on for its defaults.
void canim_channel_evaluate(const canim_channel* ch, int t, KelmVector* out) {
  int i;
  float f;
  if (!usable(ch, 12) || !between_keys(ch, t, out, &i, &f)) return;
  const State4 a = state_f(ch, i);
  const State4 b = state_f(ch, i + 1);
  *out = {a[0] * (1 - f) + b[0] * f, a[1] * (1 - f) + b[1] * f, a[2] * (1 - f) + b[2] * f};
}

void canim_channel_evaluate_nonlinear(const canim_channel* ch, int t, KelmVector* out) {
  int i;
  float f;
  if (!usable(ch, 12) || !between_keys(ch, t, out, &i, &f)) return;
  // At a key the curve is that key's value; the weights would only come near it, since the
  // cosine of a right angle is not exactly 0 in single precision.
  if (f == 0) return;
  float sum[3] = {0, 0, 0}, wsum = 0;
  for (int k = -1; k <= 2; k++) {
    int idx = i + k;
    // Near the ends the four-key window repeats the end key: with i = 0, both k = -1 and k = 0
    // read state 0.
    idx = idx < 0 ? 0 : idx >= ch->count ? ch->count - 1 : idx;
    // Signed distance in key steps from t to key k. With f from 0 to 1 it stays within -2 to 2, so
    // the factor 2 - |d| below is not negative.
    const float d = static_cast<float>(k) - f;
    const float w = 0.5f * (2 - std::fabs(d)) * std::cos(kPi * d / 2);
    const State4 s = state_f(ch, idx);
    for (int c = 0; c < 3; c++) sum[c] += w * s[c];
    wsum += std::fabs(w);
  }
  if (wsum == 0) {
    *out = {0, 0, 0};
    return;
  }
  *out = {sum[0] / wsum, sum[1] / wsum, sum[2] / wsum};
}

// ---------------------------------------------------------------------------------------------
// Actors

void cactor_evaluate(const cactor* actor, int t, KelmVector* first, KelmVector* second, KelmVector* third) {
  *first = {1, 1, 1};
  *second = {0, 0, 0};
  *third = {0, 0, 0};
  if (!actor) return;
  canim_channel_evaluate(actor->vec[0], t, first);
  canim_channel_evaluate(actor->vec[1], t, second);
  canim_channel_evaluate(actor->vec[2], t, third);
}

// Overwrites only the entries that have a usable channel, and the root only if a command 2 exists.
// Everything else keeps the caller's values, so the pose must be filled beforehand, for example
// with the rest pose from cmodel_calculate_bone_vertices.
void cactor_evaluate_bones(const cactor* actor, int t, void* pose, int pose_size) {
  if (!actor || !pose || pose_size < 16) return;
  // The last 16 bytes are reserved for the root record: 64 bytes hold 3 bones, with the root at
  // offset 48.
  const int pose_bones = (pose_size - 16) / 16;
  auto* entries = static_cast<uint8_t*>(pose);
  for (int k = 0; actor->bones && k < actor->num_bones && k < pose_bones; k++) {
    const canim_channel* ch = actor->bones[k];
    if (!usable(ch, 16)) continue;
    if (ch->count == 1 || t <= ch->times[0]) {
      std::memcpy(entries + 16 * k, state_f(ch, 0).v, 16);
      continue;
    }
    const int i = time_index(ch, t);
    // The last-key test guards the times[i + 1] read, and the equal-times test guards the division
    // below.
    if (i == ch->count - 1 || ch->modes[i] == 1 || ch->times[i + 1] == ch->times[i]) {
      std::memcpy(entries + 16 * k, state_f(ch, i).v, 16);
      continue;
    }
    const float f = static_cast<float>(int64_t{t} - ch->times[i]) /
                    static_cast<float>(int64_t{ch->times[i + 1]} - ch->times[i]);
    const State4 a = state_f(ch, i);
    const State4 b = state_f(ch, i + 1);
    float v[4];
    // Angles blend as plain numbers without wrapping: yaw 3.0 to -3.0 passes through 0, so keys
    // need numerically close angles to take the short way round.
    for (int c = 0; c < 4; c++) v[c] = a[c] * (1 - f) + b[c] * f;
    std::memcpy(entries + 16 * k, v, 16);
  }
  const canim_channel* cmd = actor->command;
  if (!usable(cmd, 24)) return;
  // The root is taken from one command state without blending, so it jumps from one command to the
  // next.
  const int ci = canim_channel_index_for_command(cmd, t, 2);
  if (ci < 0) return;
  canim_command c;
  std::memcpy(&c, cmd->states + static_cast<size_t>(ci) * cmd->size, sizeof c);
  RootRecord root{c.x, c.y, c.z, c.bone};
  std::memcpy(static_cast<uint8_t*>(pose) + 16 * pose_bones, &root, sizeof root);
}

// ---------------------------------------------------------------------------------------------
// Skinning

namespace {

// Bone j is described by polygon j, so only indices valid for both counts are usable.
int model_bones(const cmodel* m) { return m->num_bones < m->num_polygons ? m->num_bones : m->num_polygons; }

KelmVector bone_point(const cmodel* m, int bone, int k) {
  const cpoly* p = &m->polygons[bone];
  const int v = k < p->num_vertices ? p->indices[k] : -1;
  if (v < 0 || v >= m->num_vertices) return {0, 0, 0};
  return m->vertices[v];
}

// Also checks the matrix count, which may differ from the current bone count until the matrices
// are recalculated.
bool valid_bone(const cmodel* m, int b) { return b >= 0 && b < model_bones(m) && b < m->num_bone_matrices; }

}  // namespace

// Derives the rest pose from the model's bone polygons. With pose_out it only copies that pose
// there, which needs 16 bytes per bone plus 16, and leaves the stored bone vertices alone. With
// null it binds the vertices to the bones, leaving the rest-pose matrices in the model. A model
// without usable bones loses its bone vertices in both cases, and pose_out is not written.
void cmodel_calculate_bone_vertices(cmodel* m, void* pose_out) {
  if (!m) return;
  const int nb = model_bones(m);
  if (nb <= 0) {
    kelm_free(m->bone_vertices);
    m->bone_vertices = nullptr;
    return;
  }
  if (!m->bone_parents || m->bone_data_bones != nb) cmodel_calculate_bone_parents(m);
  if (!m->bone_parents) return;
  const int size = 16 * nb + 16;
  auto* pose = static_cast<uint8_t*>(kelm_calloc(size));
  if (!pose) return;
  auto* entries = reinterpret_cast<BoneEntry*>(pose);
  RootRecord root{0, 0, 0, 0};
  for (int j = 0; j < nb; j++) {
    const KelmVector p0 = bone_point(m, j, 0), p1 = bone_point(m, j, 1);
    KelmVector n{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    kelm_normalize(&n);
    float yaw = std::atan2(n.z, n.x);
    const float h = std::sqrt(n.x * n.x + n.z * n.z);
    float pitch = h != 0 ? std::atan(n.y / h) : (n.y >= 0 ? kPi / 2 : -kPi / 2);
    // Keeps yaw between 0 and pi by turning it half a circle and mirroring pitch past the
    // vertical, which describes the same direction. For n = (0, 0, -1), yaw goes from -pi/2 to
    // pi/2 and pitch from 0 to pi, and cos(pi) = -1 restores the negative z.
    if (n.z < 0) {
      yaw += kPi;
      const float mm = kPi / 2 - std::fabs(pitch);
      pitch += n.y >= 0 ? 2 * mm : -2 * mm;
    }
    entries[j] = {yaw, pitch, 0, length};
    // If several bones have no parent, the last one becomes the root. The index is stored as is,
    // so the position refers to the bone's near end.
    if (m->bone_parents[j] == -1) root = {p0.x, p0.y, p0.z, j};
  }
  std::memcpy(pose + 16 * nb, &root, sizeof root);
  if (pose_out) {
    std::memcpy(pose_out, pose, static_cast<size_t>(size));
    kelm_free(pose);
    return;
  }
  // Must run before the inverse transforms below, which express each vertex in the space of its
  // bones at rest. Applying the same matrices again gives the rest position back.
  cmodel_calculate_matrices(m, pose);
  kelm_free(pose);
  if (!m->bone_vertices && cmodel_max_vertices(m, m->num_vertices) != 0) return;
  if (!m->bone_vertices || m->num_vertices > m->max_vertices) return;
  for (int v = 0; v < m->num_vertices; v++) {
    cbone_vertex& bv = m->bone_vertices[v];
    if (valid_bone(m, bv.bone_a))
      kelm_apply_matrix_inverse(&m->bone_matrices[bv.bone_a], &m->vertices[v], &bv.pos_a);
    if (valid_bone(m, bv.bone_b))
      kelm_apply_matrix_inverse(&m->bone_matrices[bv.bone_b], &m->vertices[v], &bv.pos_b);
  }
}

void cmodel_calculate_matrices(cmodel* m, const void* pose) {
  if (!m || !pose) return;
  const int nb = model_bones(m);
  if (nb <= 0) return;
  if (!m->bone_parents || m->bone_data_bones != nb) cmodel_calculate_bone_parents(m);
  if (!m->bone_parents) return;
  if (m->num_bone_matrices != nb) {
    auto* mats = static_cast<KelmMatrix*>(kelm_realloc_array(m->bone_matrices, nb, sizeof(KelmMatrix)));
    if (!mats) return;
    m->bone_matrices = mats;
    m->num_bone_matrices = nb;
  }
  const auto* entries = static_cast<const uint8_t*>(pose);
  for (int j = 0; j < nb; j++) {
    BoneEntry e;
    std::memcpy(&e, entries + 16 * j, sizeof e);
    const float cy = std::cos(e.yaw), sy = std::sin(e.yaw), cp = std::cos(e.pitch), sp = std::sin(e.pitch);
    const float cr = std::cos(e.roll), sr = std::sin(e.roll);
    const KelmVector a{cy * cp, sp, sy * cp};
    // Perpendicular to a and of unit length; roll turns it around the bone's axis. The cross
    // product completes the frame.
    const KelmVector b{-sp * sr * cy - sy * cr, cp * sr, -sp * sr * sy + cy * cr};
    KelmVector c;
    kelm_cross_product(&a, &b, &c);
    // Length scales all three axes, so a longer bone also thickens the vertices attached to it.
    const float L = e.length;
    // Columns L*a, L*b, L*c; bones outside the order keep the translation (0, 0, 0).
    m->bone_matrices[j] = {L * a.x, L * b.x, L * c.x, L * a.y, L * b.y, L * c.y,
                           L * a.z, L * b.z, L * c.z, 0,       0,       0};
  }
  // A child starts at its parent's far end: the parent's translation plus its first column. A
  // parent at (1, 0, 0) with length 2 along x puts the child at (3, 0, 0). Parents must precede
  // children in bone_order, because the parent's translation has to be final here.
  for (int k = 0; k < m->num_bone_order; k++) {
    const int j = m->bone_order[k];
    const int parent = m->bone_parents[j];
    if (parent < 0) continue;
    KelmMatrix& me = m->bone_matrices[j];
    const KelmMatrix& pm = m->bone_matrices[parent];
    me.tx = pm.tx + pm.r0;
    me.ty = pm.ty + pm.r3;
    me.tz = pm.tz + pm.r6;
  }
  RootRecord root;
  std::memcpy(&root, static_cast<const uint8_t*>(pose) + 16 * nb, sizeof root);
  // Negated in 64 bits because the smallest int32 has no positive int32 counterpart.
  const int64_t rb = root.bone < 0 ? -int64_t{root.bone} : root.bone;
  KelmVector anchor{0, 0, 0};
  if (rb < nb) {
    const KelmMatrix& am = m->bone_matrices[rb];
    anchor = {am.tx, am.ty, am.tz};
    if (root.bone < 0) anchor = {anchor.x + am.r0, anchor.y + am.r3, anchor.z + am.r6};
  }
  // Moves the whole skeleton so that the anchor lands on the root position: anchor (3, 0, 0) and
  // root (5, 1, 0) shift every bone by (2, 1, 0). A root bone out of range leaves the anchor at
  // the origin.
  const KelmVector shift{root.x - anchor.x, root.y - anchor.y, root.z - anchor.z};
  for (int j = 0; j < nb; j++) {
    m->bone_matrices[j].tx += shift.x;
    m->bone_matrices[j].ty += shift.y;
    m->bone_matrices[j].tz += shift.z;
  }
}

// Writes num_vertices positions to out, using the matrices already in the model.
void cmodel_evaluate_bone_vertices(cmodel* m, KelmVector* out) {
  if (!m || !out) return;
  const bool skinned = m->bone_vertices && m->num_bone_matrices > 0 && m->num_vertices <= m->max_vertices;
  for (int v = 0; v < m->num_vertices; v++) {
    if (!skinned) {
      out[v] = m->vertices[v];  // an unskinned model stays where it is
      continue;
    }
    const cbone_vertex& bv = m->bone_vertices[v];
    KelmVector pa{0, 0, 0}, pb{0, 0, 0};
    if (valid_bone(m, bv.bone_a)) kelm_apply_matrix(&m->bone_matrices[bv.bone_a], &bv.pos_a, &pa);
    if (valid_bone(m, bv.bone_b)) kelm_apply_matrix(&m->bone_matrices[bv.bone_b], &bv.pos_b, &pb);
    // The weight belongs to bone_a and the remainder to bone_b: 0.75 takes three quarters of pa
    // and one quarter of pb. A bone that is not valid contributes (0, 0, 0) with its share.
    const float w = bv.weight;
    out[v] = {w * pa.x + (1 - w) * pb.x, w * pa.y + (1 - w) * pb.y, w * pa.z + (1 - w) * pb.z};
  }
}
