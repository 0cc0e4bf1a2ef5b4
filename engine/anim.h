// Keyframe animation: actors made of keyframe channels, evaluated at integer times, and the
// bone poses and matrices that skin a model (engine/model.h).
//
// A pose is pose_size bytes of the model: per bone four floats (yaw, pitch, roll in radians,
// length), then the root record: three floats (root position) and an int32 root bone, where
// a negative value -b names the far end of bone b.
#pragma once

#include <cstdint>

#include "engine/kmath.h"

struct cmodel;

struct canim_channel {
  int32_t count;
  int32_t capacity;
  int32_t size;     // bytes per state
  uint8_t* states;  // count * size bytes
  int32_t* times;   // ascending
  int32_t* modes;   // 1: hold until the next state; 0: interpolate
};

// A command state: command 2 places the pose's root.
struct canim_command {
  int32_t command;
  int32_t bone;
  int32_t unused;
  float x, y, z;
};

struct cactor {
  char name[32];
  uint8_t data[32];
  int32_t values[4];
  canim_channel* vec[3];   // 12-byte states; empty: (1,1,1), (0,0,0), (0,0,0)
  canim_channel** bones;   // one channel (16-byte states) per model bone, null entries allowed;
  int32_t num_bones;       //   the array is a kelm_malloc block owned by the actor
  canim_channel* command;  // 24-byte canim_command states
  int32_t extra[2];
};

struct canim {
  int32_t num_actors;
  cactor* actors;
  int32_t values[2];
};

canim* kelm_create_anim();
void kelm_destroy_anim(canim* a);
void kelm_clear_anim(canim* a);
int canim_new_actor(canim* a);  // index, or -1 when storage is refused
void canim_delete_actor(canim* a, int i);

canim_channel* kelm_create_anim_channel(int size);
void kelm_destroy_anim_channel(canim_channel* ch);
// Sets the state count (new states zeroed). 0, or -1 when refused (channel unchanged).
int canim_channel_set_num_states(canim_channel* ch, int n);
int canim_channel_insert_state(canim_channel* ch, int t);  // index, or -1 when refused
void canim_channel_delete(canim_channel* ch, int i);
void canim_channel_clear(canim_channel* ch);
int canim_channel_index_for_t(const canim_channel* ch, int t);
int canim_channel_index_for_command(const canim_channel* ch, int t, int cmd);
void canim_channel_evaluate(const canim_channel* ch, int t, KelmVector* out);
void canim_channel_evaluate_nonlinear(const canim_channel* ch, int t, KelmVector* out);

void cactor_evaluate(const cactor* actor, int t, KelmVector* first, KelmVector* second, KelmVector* third);
// Fills the bone entries and root record of a pose of pose_size bytes; bone channels beyond
// the pose's bones are ignored, since an actor read from a file may carry more channels than
// the model has bones and writing them would run past the pose.
void cactor_evaluate_bones(const cactor* actor, int t, void* pose, int pose_size);

// Skinning.
void cmodel_calculate_bone_vertices(cmodel* m, void* pose_out);
void cmodel_calculate_matrices(cmodel* m, const void* pose);
void cmodel_evaluate_bone_vertices(cmodel* m, KelmVector* out);
