// Keyframe channels, actors, poses, bone matrices and skinning, including records whose
// indices point outside what exists.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/anim.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/model.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

canim_channel* vec_channel(std::vector<std::pair<int, KelmVector>> states) {
  canim_channel* ch = kelm_create_anim_channel(12);
  canim_channel_set_num_states(ch, static_cast<int>(states.size()));
  for (size_t i = 0; i < states.size(); i++) {
    ch->times[i] = states[i].first;
    memcpy(ch->states + i * 12, &states[i].second, 12);
  }
  return ch;
}

void expect_vec(const KelmVector& v, float x, float y, float z, float eps = 1e-5f) {
  EXPECT_NEAR(v.x, x, eps);
  EXPECT_NEAR(v.y, y, eps);
  EXPECT_NEAR(v.z, z, eps);
}

TEST(AnimChannel, LinearEvaluation) {
  canim_channel* ch = vec_channel({{0, {0, 0, 0}}, {10, {10, 20, 30}}});
  KelmVector out;
  canim_channel_evaluate(ch, 5, &out);
  expect_vec(out, 5, 10, 15);
  canim_channel_evaluate(ch, -3, &out);
  expect_vec(out, 0, 0, 0);
  canim_channel_evaluate(ch, 99, &out);
  expect_vec(out, 10, 20, 30);
  ch->modes[1] = 1;  // modes do not matter here
  canim_channel_evaluate(ch, 5, &out);
  expect_vec(out, 5, 10, 15);
  // Smoothed: exact at the keys, between them somewhere on the way.
  canim_channel_evaluate_nonlinear(ch, 0, &out);
  EXPECT_EQ(out.x, 0.0f);  // exactly, not merely near it
  EXPECT_EQ(out.y, 0.0f);
  EXPECT_EQ(out.z, 0.0f);
  canim_channel_evaluate_nonlinear(ch, 5, &out);
  EXPECT_GT(out.x, 0);
  EXPECT_LT(out.x, 10);
  KelmVector untouched{7, 7, 7};
  canim_channel* empty = kelm_create_anim_channel(12);
  canim_channel_evaluate(empty, 3, &untouched);
  canim_channel_evaluate_nonlinear(empty, 3, &untouched);
  expect_vec(untouched, 7, 7, 7);
  // A channel whose states are too small for three floats is never read as such.
  canim_channel* tiny = kelm_create_anim_channel(4);
  canim_channel_set_num_states(tiny, 2);
  canim_channel_evaluate(tiny, 1, &untouched);
  expect_vec(untouched, 7, 7, 7);
  kelm_destroy_anim_channel(tiny);
  kelm_destroy_anim_channel(empty);
  kelm_destroy_anim_channel(ch);
  kelm_destroy_anim_channel(nullptr);
}

TEST(AnimChannel, InsertDeleteAndSearch) {
  canim_channel* ch = kelm_create_anim_channel(24);
  EXPECT_EQ(canim_channel_insert_state(ch, 10), 0);
  EXPECT_EQ(canim_channel_insert_state(ch, 0), 0);
  EXPECT_EQ(canim_channel_insert_state(ch, 20), 2);
  EXPECT_EQ(canim_channel_insert_state(ch, 10), 2);  // equal time: after the existing state
  EXPECT_EQ(std::vector<int>(ch->times, ch->times + ch->count), (std::vector<int>{0, 10, 10, 20}));
  EXPECT_EQ(canim_channel_index_for_t(ch, 15), 2);
  EXPECT_EQ(canim_channel_index_for_t(ch, -5), 0);
  EXPECT_EQ(canim_channel_index_for_t(ch, 20), 3);
  canim_channel_delete(ch, 1);
  canim_channel_delete(ch, -1);
  canim_channel_delete(ch, 3);  // past the end: ignored
  EXPECT_EQ(std::vector<int>(ch->times, ch->times + ch->count), (std::vector<int>{0, 10, 20}));

  // Commands (1, 2, 1) at times (0, 10, 20).
  const int cmds[3] = {1, 2, 1};
  for (int i = 0; i < 3; i++) memcpy(ch->states + i * 24, &cmds[i], 4);
  EXPECT_EQ(canim_channel_index_for_command(ch, 25, 2), 1);
  EXPECT_EQ(canim_channel_index_for_command(ch, 0, 2), 1);
  EXPECT_EQ(canim_channel_index_for_command(ch, 0, 3), -1);
  canim_channel_clear(ch);
  EXPECT_EQ(canim_channel_index_for_command(ch, 0, 2), -1);
  canim_channel_set_num_states(ch, 1);
  EXPECT_EQ(canim_channel_index_for_command(ch, 0, 0), 0);  // new states are zeroed
  EXPECT_EQ(canim_channel_set_num_states(ch, -1), -1);
  EXPECT_EQ(canim_channel_set_num_states(ch, 0x7FFFFFFF), -1);
  EXPECT_EQ(ch->count, 1);
  kelm_destroy_anim_channel(ch);
}

// A state is read through four floats: states of 15, 16 and 17 bytes (the last of two held at
// the very end of their storage) give their first three floats blended, and nothing past the
// state or the four floats is touched.
TEST(AnimChannel, AStateFillsItsFourFloatsAtTheirEndsAndOnePast) {
  for (const int size : {15, 16, 17}) {
    SCOPED_TRACE(size);
    canim_channel* ch = kelm_create_anim_channel(size);
    // Grown twice: the first block has slack past its states, the second is exactly them.
    ASSERT_EQ(canim_channel_set_num_states(ch, 1), 0);
    ASSERT_EQ(canim_channel_set_num_states(ch, 2), 0);
    for (int i = 0; i < 2; i++) {
      const float v[3] = {10.0f * static_cast<float>(i), 20.0f * static_cast<float>(i),
                          30.0f * static_cast<float>(i)};
      std::memcpy(ch->states + i * size, v, sizeof v);
      std::memset(ch->states + i * size + 12, 0x7F, static_cast<size_t>(size - 12));
      ch->times[i] = 10 * i;
    }
    KelmVector out{};
    canim_channel_evaluate(ch, 5, &out);
    expect_vec(out, 5, 10, 15);
    canim_channel_evaluate_nonlinear(ch, 10, &out);
    expect_vec(out, 10, 20, 30);
    kelm_destroy_anim_channel(ch);
  }
}

// Inserting at the front moves every state, time and mode one along: with one slot free the
// move ends in the storage's last slot; a full channel grows by one slot first. Deleting the
// front state moves them all back.
TEST(AnimChannel, MovesFillTheStatesAtTheirEndsAndOnePast) {
  constexpr int kHeld = 8;
  for (const int free_slots : {1, 0}) {
    SCOPED_TRACE(free_slots);
    canim_channel* ch = kelm_create_anim_channel(4);
    ASSERT_EQ(canim_channel_set_num_states(ch, 1), 0);  // then grown to blocks of exactly 8
    ASSERT_EQ(canim_channel_set_num_states(ch, kHeld), 0);
    ASSERT_EQ(ch->capacity, kHeld);
    for (int i = 0; i < kHeld; i++) {
      ch->times[i] = 10 * i;
      ch->modes[i] = 100 + i;
      std::memcpy(ch->states + 4 * i, &ch->modes[i], 4);
    }
    if (free_slots) canim_channel_delete(ch, kHeld - 1);
    const int before = ch->count;
    ASSERT_EQ(canim_channel_insert_state(ch, -5), 0);
    ASSERT_EQ(ch->count, before + 1);
    EXPECT_EQ(ch->capacity, free_slots ? kHeld : kHeld + 1);
    std::vector<int> times{-5}, modes{0}, states{0};
    for (int i = 0; i < before; i++) {
      times.push_back(10 * i);
      modes.push_back(100 + i);
      states.push_back(100 + i);
    }
    auto held = [&](const int32_t* p) { return std::vector<int>(p, p + ch->count); };
    EXPECT_EQ(held(ch->times), times);
    EXPECT_EQ(held(ch->modes), modes);
    EXPECT_EQ(held(reinterpret_cast<const int32_t*>(ch->states)), states);
    // The front state deleted moves all the others; the one before the last moves only that.
    for (const int at : {0, ch->count - 3}) {
      canim_channel_delete(ch, at);
      times.erase(times.begin() + at);
      modes.erase(modes.begin() + at);
      states.erase(states.begin() + at);
      EXPECT_EQ(held(ch->times), times);
      EXPECT_EQ(held(ch->modes), modes);
      EXPECT_EQ(held(reinterpret_cast<const int32_t*>(ch->states)), states);
    }
    kelm_destroy_anim_channel(ch);
  }
  // A state put between two keeps its time's place, and starts zeroed even when a state is one
  // byte.
  canim_channel* bytes = kelm_create_anim_channel(1);
  ASSERT_EQ(canim_channel_set_num_states(bytes, 2), 0);
  bytes->times[1] = 10;
  std::memset(bytes->states, 0x55, 2);
  EXPECT_EQ(canim_channel_insert_state(bytes, 9), 1);
  EXPECT_EQ(std::vector<int>(bytes->states, bytes->states + 3), (std::vector<int>{0x55, 0, 0x55}));
  kelm_destroy_anim_channel(bytes);
}

TEST(AnimActor, DefaultsAndLifetime) {
  const int before = kelm_items_created;
  canim* a = kelm_create_anim();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(kelm_items_created, before + 1);
  EXPECT_EQ(canim_new_actor(a), 0);
  EXPECT_EQ(canim_new_actor(a), 1);
  EXPECT_STREQ(a->actors[1].name, "actor1");
  EXPECT_EQ(a->actors[1].values[3], -1);
  EXPECT_EQ(a->actors[1].command->size, 24);
  KelmVector f, s, t;
  cactor_evaluate(&a->actors[0], 5, &f, &s, &t);
  expect_vec(f, 1, 1, 1);
  expect_vec(s, 0, 0, 0);
  expect_vec(t, 0, 0, 0);
  canim_delete_actor(a, 0);
  EXPECT_EQ(a->num_actors, 1);
  EXPECT_STREQ(a->actors[0].name, "actor1");
  canim_delete_actor(a, 5);
  canim_delete_actor(nullptr, 0);
  kelm_clear_anim(a);
  EXPECT_EQ(a->num_actors, 0);
  canim_new_actor(a);
  kelm_destroy_anim(a);
  kelm_destroy_anim(nullptr);
  EXPECT_EQ(kelm_items_created, before);
}

struct Entry {
  float yaw, pitch, roll, length;
};

TEST(AnimActor, BonePoseHoldsInterpolatesAndPlacesRoot) {
  canim* a = kelm_create_anim();
  const int index = canim_new_actor(a);
  ASSERT_EQ(index, 0);
  cactor* ac = &a->actors[index];
  ac->bones = static_cast<canim_channel**>(kelm_calloc(3 * sizeof(canim_channel*)));
  ac->num_bones = 3;  // one more channel than the pose below has bones
  for (int k = 0; k < 3; k++) {
    ac->bones[k] = kelm_create_anim_channel(16);
    canim_channel_set_num_states(ac->bones[k], 2);
    ac->bones[k]->times[1] = 10;
    const Entry e0{0, 0, 0, 1}, e1{1, 2, 3, 5};
    memcpy(ac->bones[k]->states, &e0, 16);
    memcpy(ac->bones[k]->states + 16, &e1, 16);
  }
  ac->bones[0]->modes[0] = 1;  // hold the first state until the second
  canim_command cmd{2, 1, 0, 4, 5, 6};
  canim_channel_insert_state(ac->command, 3);
  memcpy(ac->command->states, &cmd, sizeof cmd);

  struct Pose {
    Entry bones[2];
    float x, y, z;
    int32_t root;
  } pose{};
  cactor_evaluate_bones(ac, 5, &pose, sizeof pose);
  EXPECT_EQ(pose.bones[0].length, 1.0f);        // held
  EXPECT_FLOAT_EQ(pose.bones[1].length, 3.0f);  // interpolated halfway
  EXPECT_FLOAT_EQ(pose.bones[1].yaw, 0.5f);
  EXPECT_EQ(pose.root, 1);
  EXPECT_EQ(pose.z, 6.0f);
  cactor_evaluate_bones(ac, 10, &pose, sizeof pose);
  EXPECT_EQ(pose.bones[0].length, 5.0f);
  cactor_evaluate_bones(ac, -4, &pose, sizeof pose);
  EXPECT_EQ(pose.bones[1].length, 1.0f);
  cactor_evaluate_bones(ac, 0, &pose, 8);  // a pose too small for its root record: untouched
  kelm_destroy_anim(a);
}

cmodel* bone_model(std::vector<KelmVector> verts, std::vector<std::pair<int, int>> bones) {
  cmodel* m = kelm_create_model();
  for (const KelmVector& v : verts) cmodel_new_vertex(m, v.x, v.y, v.z);
  for (auto [s, e] : bones) {
    const int b = cmodel_new_polygon(m, 2);
    m->polygons[b].indices[0] = s;
    m->polygons[b].indices[1] = e;
  }
  return m;
}

TEST(AnimSkin, RestPoseOfASingleBone) {
  cmodel* m = bone_model({{0, 0, 0}, {0, 0, 2}}, {{0, 1}});
  cmodel_decorate(m);
  std::vector<uint8_t> pose(m->pose_size);
  cmodel_calculate_bone_vertices(m, pose.data());
  Entry e;
  memcpy(&e, pose.data(), 16);
  EXPECT_NEAR(e.yaw, kPi / 2, 1e-5);
  EXPECT_NEAR(e.pitch, 0, 1e-5);
  EXPECT_EQ(e.roll, 0.0f);
  EXPECT_FLOAT_EQ(e.length, 2);
  ASSERT_NE(m->bone_matrices, nullptr);
  const KelmVector ex{1, 0, 0};
  KelmVector out;
  kelm_apply_matrix(&m->bone_matrices[0], &ex, &out);
  expect_vec(out, 0, 0, 2);
  kelm_destroy_model(m);
}

TEST(AnimSkin, SkinnedVerticesFollowTheirBones) {
  // A chain of two bones along x with a vertex off each; the rest pose gives the model back.
  cmodel* m = bone_model({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0.5f, 1, 0}, {1.5f, -1, 0.5f}}, {{0, 1}, {1, 2}});
  cmodel_decorate(m);
  ASSERT_NE(m->bone_vertices, nullptr);
  m->bone_vertices[4].bone_a = 1;
  m->bone_vertices[4].bone_b = 1;
  cmodel_calculate_bone_vertices(m, nullptr);
  std::vector<KelmVector> out(m->num_vertices);
  cmodel_evaluate_bone_vertices(m, out.data());
  for (int v = 0; v < m->num_vertices; v++)
    expect_vec(out[v], m->vertices[v].x, m->vertices[v].y, m->vertices[v].z, 1e-4f);

  // Moving the root record carries every bone along.
  std::vector<uint8_t> pose(m->pose_size);
  cmodel_calculate_bone_vertices(m, pose.data());
  float root[3] = {0, 0, 5};
  memcpy(pose.data() + 32, root, 12);
  cmodel_calculate_matrices(m, pose.data());
  cmodel_evaluate_bone_vertices(m, out.data());
  expect_vec(out[4], 1.5f, -1, 5.5f, 1e-4f);

  // Bone numbers and root bones that do not exist are refused, not followed.
  m->bone_vertices[3].bone_a = 99;
  m->bone_vertices[3].bone_b = -4;
  const int32_t bad_root = -77;
  memcpy(pose.data() + 44, &bad_root, 4);
  cmodel_calculate_matrices(m, pose.data());
  cmodel_evaluate_bone_vertices(m, out.data());
  expect_vec(out[3], 0, 0, 0);
  cmodel_calculate_bone_vertices(m, nullptr);
  kelm_destroy_model(m);
}

TEST(AnimSkin, BadBoneRecordsAndNoBones) {
  // Bones whose vertex indices are deleted or out of range skin without faulting.
  cmodel* m = bone_model({{0, 0, 0}, {0, 1, 0}}, {{0, 1}, {5, -1}});
  m->polygons[0].indices[1] = 1000;
  cmodel_decorate(m);
  std::vector<KelmVector> out(m->num_vertices);
  cmodel_evaluate_bone_vertices(m, out.data());
  kelm_destroy_model(m);

  // Counts as a file might state them: more bones than polygons.
  cmodel* liar = bone_model({{0, 0, 0}, {1, 0, 0}}, {{0, 1}});
  liar->num_bones = 40;
  cmodel_decorate(liar);
  EXPECT_EQ(liar->num_bones, 1);
  EXPECT_EQ(liar->pose_size, 32);
  std::vector<KelmVector> out2(liar->num_vertices);
  cmodel_evaluate_bone_vertices(liar, out2.data());
  expect_vec(out2[1], 1, 0, 0, 1e-5f);
  kelm_destroy_model(liar);

  cmodel* plain = kelm_create_model();
  cmodel_new_vertex(plain, 1, 2, 3);
  cmodel_decorate(plain);
  EXPECT_EQ(plain->bone_vertices, nullptr);
  KelmVector v;
  cmodel_evaluate_bone_vertices(plain, &v);
  expect_vec(v, 1, 2, 3);
  kelm_destroy_model(plain);
}

// Models and actors filled with arbitrary values, as a damaged file would leave them: every
// step must stay inside its arrays (the sanitizers check), whatever the numbers say.
TEST(AnimSkin, HostileRecordsStayInBounds) {
  std::mt19937 rng(11);
  auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 200; round++) {
    cmodel* m = kelm_create_model();
    const int nv = any(0, 6), np = any(0, 6);
    cmodel_max_vertices(m, nv);
    cmodel_max_polygons(m, np);
    m->num_vertices = nv;
    m->num_polygons = np;
    for (int v = 0; v < nv; v++) m->vertices[v] = {float(any(-3, 3)), float(any(-3, 3)), float(any(-3, 3))};
    for (int p = 0; p < np; p++) {
      cpoly_set_num_vertices(&m->polygons[p], any(0, 7));
      for (int k = 0; k < m->polygons[p].num_vertices; k++) m->polygons[p].indices[k] = any(-3, 9);
    }
    m->num_bones = any(-2, 8);
    if (m->num_bones > 0) cmodel_max_vertices(m, nv);
    for (int v = 0; m->bone_vertices && v < nv; v++) {
      m->bone_vertices[v].bone_a = static_cast<int16_t>(any(-40, 40));
      m->bone_vertices[v].bone_b = static_cast<int16_t>(any(-40, 40));
    }
    cmodel_decorate(m);
    cmodel_calculate_vertex_normals(m);
    std::vector<uint8_t> pose(m->pose_size);
    cmodel_calculate_bone_vertices(m, pose.data());
    const int32_t root = any(-50, 50);
    memcpy(pose.data() + m->pose_size - 4, &root, 4);
    cmodel_calculate_matrices(m, pose.data());
    std::vector<KelmVector> out(nv + 1);
    cmodel_evaluate_bone_vertices(m, out.data());
    if (nv > 0) cmodel_delete_vertex(m, any(-1, nv));
    if (m->num_polygons > 0) cmodel_delete_polygon(m, any(-1, m->num_polygons));
    cmodel_decorate(m);

    canim* a = kelm_create_anim();
    ASSERT_EQ(canim_new_actor(a), 0);
    cactor* ac = &a->actors[0];
    const int nb = any(0, 4);
    ac->bones = static_cast<canim_channel**>(kelm_calloc(4 * sizeof(canim_channel*)));
    ac->num_bones = nb;
    for (int k = 0; k < nb; k++) {
      if (any(0, 3) == 0) continue;  // null channels are allowed
      ac->bones[k] = kelm_create_anim_channel(any(0, 20));
      canim_channel_set_num_states(ac->bones[k], any(0, 4));
      for (int i = 0; i < ac->bones[k]->count; i++)
        ac->bones[k]->times[i] = any(-5, 5), ac->bones[k]->modes[i] = any(0, 1);
    }
    canim_channel_set_num_states(ac->command, any(0, 3));
    for (int i = 0; i < ac->command->count; i++) {
      const canim_command c{2, any(-9, 9), 0, 1, 2, 3};
      memcpy(ac->command->states + i * 24, &c, sizeof c);
      ac->command->times[i] = any(-5, 5);
    }
    cactor_evaluate_bones(ac, any(-6, 6), pose.data(), m->pose_size);
    cmodel_calculate_matrices(m, pose.data());
    cmodel_evaluate_bone_vertices(m, out.data());
    KelmVector f, s2, t;
    cactor_evaluate(ac, any(-6, 6), &f, &s2, &t);
    kelm_destroy_anim(a);
    kelm_destroy_model(m);
  }
}

}  // namespace
