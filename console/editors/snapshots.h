// Undo snapshots of the sprite sheet, the map and the sfx and music data: one byte block per
// step on the working cart's undo stacks, carrying the editor's selection and view as well, so
// that undo brings back what the user saw.
#pragma once

struct KelmBitmap;
struct KelmFile;
struct undo_stack;
struct zandev_cart;

KelmFile *create_undo_bmp_state(KelmBitmap *bitmap, int marker);
// Puts a state handed back by undo or redo into the bitmap and the editors; the state's marker.
int restore_undo_bmp_state(KelmFile *state, KelmBitmap *bitmap, undo_stack *stack);
KelmFile *create_undo_sfx64_state(zandev_cart *cart);
int restore_undo_sfx64_state(KelmFile *state, zandev_cart *cart);

// Pushes on the working cart's stacks with the editors' compare lengths: while something waits
// to be redone only the data part counts, so a change of view alone does not drop the redo
// steps. The sheet and map pushes also refresh their layer set's backup.
void push_gfx_undo(int marker);
// The sheet's ordinary undo step (no marker): canvas presses and releases, flag toggles, and a
// picture imported or dropped into the sheet.
void backup_gfx();
void push_map_undo(int marker);
void backup_audio();
// The marker of a stack's current state (0 when it has none).
int current_marker(const undo_stack *stack);

// Undo (redo) of a view's stack as the editor keys do it, with the messages for an empty
// history. The map's also takes the sheet along when a sprite move made both states.
void undo_gfx(int redo);
void undo_map(int redo);
void undo_audio(int redo);
