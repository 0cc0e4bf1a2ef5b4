// The engine's typed item container (cvok) and its chunked file form.
//
// A container is a numbered set of items, each a pointer with a small integer type that
// says what the item is and how it is destroyed. An item's slot number stays valid while
// the item lives; a freed slot is the next one an addition takes. The first `count`
// entries of `index` are the live slots, so live items are walked as
//     for (int i = 0; i < v->count; i++) { int slot = v->index[i]; ... v->items[slot] ... }
// A fixed-size ("pea") container preallocates all its items as equal records in one
// block and never grows.
//
// A vok file is a stream of chunks (4-byte id, i32 length, payload): a "CVOK" header per
// container followed by one chunk per item of a known type; "CNOP" stands for a missing
// container of a set. The reader checks every count, size and length against the bytes
// that are actually there before it allocates or copies anything, and refuses the whole
// container (null) when a chunk does not fit. A sound chunk whose sound cannot be made is
// skipped, and the container's other items still load.
#pragma once
#include <cstdint>

struct KelmFile;

enum : uint32_t {
  CVOK_TYPE_FREE = 0,     // free slot
  CVOK_TYPE_TAKEN = 1,    // slot taken by cvok_get_free_item; caller-managed
  CVOK_TYPE_RAW = 2,      // block from kelm_malloc
  CVOK_TYPE_VOK = 3,      // nested container
  CVOK_TYPE_BITMAP = 4,   // KelmBitmap
  CVOK_TYPE_PALETTE = 5,  // KelmPalette
  CVOK_TYPE_MODEL = 6,
  CVOK_TYPE_MATERIAL = 7,
  CVOK_TYPE_ANIM = 8,
  CVOK_TYPE_SOUND = 9,
  CVOK_TYPE_VOXMAP = 10,
  CVOK_TYPE_SYNTH = 11,
  CVOK_TYPE_FILE = 12,  // KelmFile (usually a memory stream)
  CVOK_TYPE_APP = 100,  // 100 and up: application items, destroyed by the hook
};

struct cvok {
  void **items;       // one pointer per slot
  uint32_t *types;    // one type per slot; 0 = free
  int32_t *index;     // permutation of the slots: live ones first, then free ones (next free first)
  int32_t *pos;       // position of every slot in `index`
  int32_t count;      // live items
  int32_t capacity;   // slots in the four arrays
  int32_t fixed;      // 1 for the fixed-size variant
  int32_t item_size;  // bytes per record of the fixed-size variant
  char name[32];      // stored in vok files; empty at creation
  uint8_t *block;     // fixed-size variant: the records (slot s at s * item_size)
};

// A container set: 256 container pointers, the form of a vok file holding several containers.
constexpr int CVOK_SET_SIZE = 256;

using KelmDestroyItemFunc = void (*)(void *item, uint32_t type);
// Returns 0 when it has read the payload of the chunk whose id it is given.
using KelmLoadItemFunc = int (*)(KelmFile *f, cvok *v, const char *id);
// Writes the chunks of the item in `slot` (type 100 or more).
using KelmSaveItemFunc = void (*)(KelmFile *f, cvok *v, int slot);

// Containers.
cvok *kelm_create_vok(int capacity);
cvok *kelm_create_pea_vok(int count, int item_size);  // null when count < 1 or item_size < 1
void kelm_destroy_vok(cvok *v);
int cvok_add_item(cvok *v, uint32_t type, void *item);  // slot, or -1 (full fixed-size container)
int cvok_get_free_item(cvok *v);                        // slot marked type 1, or -1
// The item of a live slot, or null: for a null container, a slot outside the container, a
// free slot, or (type non-zero) a slot of another type. Liveness is the slot's place in the live
// list, not slot < count, so deleting one item never hides another that is still there.
void *cvok_get_item(const cvok *v, int slot, uint32_t type);
void cvok_delete_item(cvok *v, int slot);       // destroys by type (not in a fixed-size container)
void cvok_delete_item_soft(cvok *v, int slot);  // frees the slot, hands the item back to the caller
void cvok_clear(cvok *v);
void cvok_set_size(cvok *v, int capacity);                 // grows only
void *cvok_first(const cvok *v);                           // fixed-size: item at the last live position
void *cvok_next(const cvok *v, const void *item);          // fixed-size: one position earlier, or null
int cvok_get_item_index(const cvok *v, const void *item);  // fixed-size: slot of a record, or -1
void kelm_set_destroy_item_func(KelmDestroyItemFunc f);

void cvok_set_init(cvok **set);
void cvok_set_clear(cvok **set);

// Files. The path arguments of the stream forms are not used.
// 0, or 1 for a null stream or a failed write (so that a caller never keeps a half-written file).
int kelm_save_vok_file(const char *path, cvok *v, KelmFile *f);
cvok *kelm_load_vok_file(const char *path, KelmFile *f);  // null when refused or empty
int kelm_save_vok(const char *path, cvok *v);             // 0 written, 1 refused name or failed write
cvok *kelm_load_vok(const char *path);
// The container's first `items` items only: the file past them is not read (nor checked).
cvok *kelm_load_vok_head(const char *path, int items);
int kelm_save_vok_set(const char *path, cvok **set);  // 0 written, 1 refused name or failed write
// 0 loaded; 1 refused name, missing file, or a corrupt entry (the set is then left empty).
int kelm_load_vok_set(const char *path, cvok **set);
int kelm_load_vok_set_from_memory(const void *data, int length, cvok **set);
// Lines "index path" (index 0-255), "/" comments; each path read with kelm_load_vok.
int kelm_load_vok_set_from_text_file(const char *path, cvok **set);
void kelm_set_load_item_func(KelmLoadItemFunc f);
void kelm_set_save_item_func(KelmSaveItemFunc f);

// Sample sounds (type 9, chunk "CSND") and node synthesisers (type 11, chunk "CSYN") are made by
// the program's sound engine, which installs how their chunks are read and written and how they
// are destroyed. Only that engine makes such items, so the stand-ins (no table installed: the
// tools, the engine's own tests) meet none in a container; their chunks read as unknown ones.
struct KelmSoundItemServices {
  void (*kelm_destroy_sound)(void *sound);
  void (*kelm_destroy_synth)(void *synth);
  // The item read from the payload of a chunk of the stated length, with `left` bytes left in
  // the stream; null when the payload is refused. A sound reader that finds the payload sound
  // but cannot make its sound sets *skipped as well: the reader then steps over the chunk by its
  // length and goes on with the container's other items.
  void *(*read_sound)(KelmFile *f, int32_t length, int64_t left, bool *skipped);
  void *(*read_synth)(KelmFile *f, int32_t length, int64_t left);
  // Write the item's whole chunk; 0 when written.
  int (*write_sound)(KelmFile *f, const void *sound);
  int (*kelm_serialise_synth)(const void *synth, KelmFile *f);
};
// Installs the table (copied); a null table, or a null entry, keeps the stand-in.
void kelm_set_sound_item_services(const KelmSoundItemServices *services);
