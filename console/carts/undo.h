// Undo stacks: one mechanism for every editor. A stack holds the current state of the edited
// thing as an opaque byte block, and lists of patches that turn one state into its neighbour,
// so a state is stored whole only once and history costs only the bytes that changed.
#pragma once

struct KelmFile;

struct undo_stack {
  KelmFile *redo;        // patches, each followed by its length as an int32
  KelmFile *undo;        // the same for undo
  KelmFile *state;       // the current state
  KelmFile *last_patch;  // the patch applied by the last undo or redo
  int tail_length;       // bytes at the end of every state that patches store verbatim
};

undo_stack *kelm_create_undo_stack();
void kelm_destroy_undo_stack(undo_stack *stack);
void kelm_clear_undo_stack(undo_stack *stack);

// Takes ownership of `state` (a memory stream). compare_length > 0 compares that many bytes;
// zero or negative compares the length plus compare_length (so -4 ignores the last four).
// Returns 1 when a patch was recorded, else 0.
int kelm_push_undo_state(KelmFile *state, undo_stack *stack, int compare_length);

// The new current state (owned by the stack), or null when there is nothing to undo/redo.
KelmFile *kelm_undo(undo_stack *stack);
KelmFile *kelm_redo(undo_stack *stack);

// Patch primitives (exposed for tests): append to `out` the patch turning `src` into `res`,
// and build in `out` (emptied first) the result of applying `patch` to `src`.
void undo_make_patch(const unsigned char *src, int src_len, const unsigned char *res, int res_len,
                     int tail_length, KelmFile *out);
int undo_apply_patch(const unsigned char *src, int src_len, const unsigned char *patch, int patch_len,
                     KelmFile *out);
