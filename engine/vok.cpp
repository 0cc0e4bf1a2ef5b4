// The item container cvok (slots, the packed live list, growth, destruction by type) and
// its chunk file form: the writer, the validating reader, and container sets.
#include "engine/path.h"
#include "engine/vok.h"

#include <lz4.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "engine/disk.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/kelm.h"
#include "engine/lz4_size.h"
#include "engine/mem.h"
#include "engine/save.h"
#include "engine/services.h"
#include "engine/model.h"
#include "engine/anim.h"
#include "engine/voxel.h"

namespace {

KelmDestroyItemFunc destroy_item_hook = nullptr;
// No sound engine: no reader, writer or destroyer, so sound items are neither read nor written.
constinit ServiceTable<KelmSoundItemServices> sound_items(KelmSoundItemServices{});

// Every slot in [from, to) becomes a free slot at the position of its own number.
void init_slots(cvok *v, int from, int to) {
  for (int i = from; i < to; i++) {
    v->items[i] = v->fixed ? v->block + (size_t)i * v->item_size : nullptr;
    v->types[i] = CVOK_TYPE_FREE;
    v->index[i] = i;
    v->pos[i] = i;
  }
}

// Reallocates one of the slot arrays to `capacity` entries; on failure it keeps the old one.
template <class T>
bool grow_array(T *&array, int capacity) {
  T *grown = (T *)kelm_realloc(array, capacity * (int)sizeof(T));
  if (!grown) return false;
  array = grown;
  return true;
}

// Grows the four arrays to `capacity` slots. False when the arrays would pass the
// allocator's limit; the container then keeps its old capacity and contents.
bool grow(cvok *v, int capacity) {
  if (capacity <= v->capacity) return true;
  if ((int64_t)capacity * (int64_t)sizeof(void *) > kelm_alloc_limit() - 64) return false;
  if (!grow_array(v->items, capacity) || !grow_array(v->types, capacity) || !grow_array(v->index, capacity) ||
      !grow_array(v->pos, capacity))
    return false;
  int old = v->capacity;
  v->capacity = capacity;
  init_slots(v, old, capacity);
  return true;
}

bool slot_in_range(const cvok *v, int slot) { return v && slot >= 0 && slot < v->capacity; }

bool slot_live(const cvok *v, int slot) { return slot_in_range(v, slot) && v->pos[slot] < v->count; }

// Returns the slot to the free part of the index list; it becomes the next free slot.
void free_slot(cvok *v, int s) {
  int p = v->pos[s];
  int c = v->count;
  v->types[s] = CVOK_TYPE_FREE;
  v->count = c - 1;
  int t = v->index[c - 1];
  v->index[p] = t;
  v->pos[t] = p;
  v->index[c - 1] = s;
  v->pos[s] = c - 1;
  // An item handed out must never be a freed one: forget the pointer (a fixed-size
  // container points the slot back at its own record).
  v->items[s] = v->fixed ? v->block + (size_t)s * v->item_size : nullptr;
}

// Destroys an item by its type (defined with the table of item types below).
void destroy_by_type(void *item, uint32_t type);

// Frees the four slot arrays and the record of a container whose items are gone.
void free_container(cvok *v) {
  kelm_free(v->items);
  kelm_free(v->types);
  kelm_free(v->index);
  kelm_free(v->pos);
  kelm_free(v);
}

// A new container counted in; or, when making it failed, null and every part of it freed (a
// failed growth may have kept some of the arrays).
cvok *counted_or_freed(cvok *v, bool made) {
  if (!made) {
    kelm_free(v->block);
    free_container(v);
    return nullptr;
  }
  kelm_items_created++;
  return v;
}

// Destroys and frees every live item, walking the live list from its end. A live slot of
// type 0 (added with type 0) is neither destroyed nor freed.
void destroy_live_items(cvok *v) {
  int steps = v->count;
  for (int i = v->count - 1; i >= 0 && steps > 0; i--, steps--) {
    if (i >= v->count) continue;
    int s = v->index[i];
    if (v->types[s] == CVOK_TYPE_FREE) continue;
    if (!v->fixed) destroy_by_type(v->items[s], v->types[s]);
    free_slot(v, s);
  }
}

}  // namespace

cvok *kelm_create_vok(int capacity) {
  cvok *v = (cvok *)kelm_calloc((int)sizeof(cvok));
  if (!v) return nullptr;
  return counted_or_freed(v, capacity <= 0 || grow(v, capacity));
}

cvok *kelm_create_pea_vok(int count, int item_size) {
  if (count < 1 || item_size < 1) return nullptr;
  int64_t bytes = (int64_t)count * item_size;
  if (bytes > kelm_alloc_limit()) return nullptr;
  cvok *v = (cvok *)kelm_calloc((int)sizeof(cvok));
  if (!v) return nullptr;
  v->block = (uint8_t *)kelm_calloc((int)bytes);
  v->fixed = 1;
  v->item_size = item_size;
  return counted_or_freed(v, v->block && grow(v, count));
}

void kelm_destroy_vok(cvok *v) {
  if (!v) return;
  if (v->fixed) {
    kelm_free(v->block);
  } else {
    destroy_live_items(v);
    if (v->count != 0) kelm_debug("kelm_destroy_vok: cvok->items != 0\n");
  }
  free_container(v);
  kelm_items_created--;
}

namespace {

// Takes the next free slot (growing an ordinary container), or -1 when a fixed-size
// container is full. The slot keeps the pointer it has: null, or its fixed-size record.
int take_slot(cvok *v, uint32_t type) {
  if (v->count + 1 > v->capacity) {
    if (v->fixed) return -1;
    int64_t want = (int64_t)v->capacity + v->capacity / 2 + 8;
    if (want > INT32_MAX || !grow(v, (int)want)) return -1;
  }
  v->count++;
  int s = v->index[v->count - 1];
  v->types[s] = type;
  return s;
}

}  // namespace

int cvok_add_item(cvok *v, uint32_t type, void *item) {
  if (!v) return -1;
  if (type == CVOK_TYPE_FREE) kelm_log_assert("Bad cvok_add_item type");
  if (!item) kelm_log_assert("Bad cvok_add_item");
  int s = take_slot(v, type);
  if (s >= 0) v->items[s] = item;
  return s;
}

int cvok_get_free_item(cvok *v) { return v ? take_slot(v, CVOK_TYPE_TAKEN) : -1; }

void *cvok_get_item(const cvok *v, int slot, uint32_t type) {
  if (!slot_live(v, slot)) return nullptr;
  uint32_t t = v->types[slot];
  if (t == CVOK_TYPE_FREE) return nullptr;
  if (type != 0 && t != type) return nullptr;
  return v->items[slot];
}

void cvok_delete_item(cvok *v, int slot) {
  if (!slot_live(v, slot) || v->types[slot] == CVOK_TYPE_FREE) return;
  if (!v->fixed) {
    void *item = v->items[slot];
    uint32_t type = v->types[slot];
    // Free the slot first, so that a destroyer that looks into this container (a nested
    // container's hook, say) never meets a half-deleted item.
    free_slot(v, slot);
    destroy_by_type(item, type);
    return;
  }
  free_slot(v, slot);
}

void cvok_delete_item_soft(cvok *v, int slot) {
  if (!slot_live(v, slot)) return;
  free_slot(v, slot);
}

void cvok_clear(cvok *v) {
  if (!v) return;
  destroy_live_items(v);
  v->count = 0;
  init_slots(v, 0, v->capacity);
}

void cvok_set_size(cvok *v, int capacity) {
  // A fixed-size container's records fill one block of its count, so it never grows.
  if (!v || v->fixed) return;
  grow(v, capacity);
}

void *cvok_first(const cvok *v) {
  if (!v || !v->fixed || v->count <= 0) return nullptr;
  return v->items[v->index[v->count - 1]];
}

int cvok_get_item_index(const cvok *v, const void *item) {
  if (!v || !v->fixed || !item) return -1;
  const uint8_t *p = (const uint8_t *)item;
  if (p < v->block) return -1;
  size_t off = (size_t)(p - v->block);
  size_t slot = off / (size_t)v->item_size;
  if (slot >= (size_t)v->capacity || off % (size_t)v->item_size != 0) return -1;
  return (int)slot;
}

void *cvok_next(const cvok *v, const void *item) {
  int s = cvok_get_item_index(v, item);
  if (s < 0) return nullptr;
  int p = v->pos[s];
  if (p <= 0 || p > v->count) return nullptr;
  return v->items[v->index[p - 1]];
}

void kelm_set_destroy_item_func(KelmDestroyItemFunc f) { destroy_item_hook = f; }

void cvok_set_init(cvok **set) {
  for (int i = 0; i < CVOK_SET_SIZE; i++) set[i] = nullptr;
}

void cvok_set_clear(cvok **set) {
  for (int i = 0; i < CVOK_SET_SIZE; i++) {
    kelm_destroy_vok(set[i]);
    set[i] = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// The chunk file form.
//
// A chunk is a 4-byte id, an i32 length and a payload. Payloads are parsed by their kind;
// the reader still checks every length it can against the payload it parses, and every
// count and size against the bytes left in the stream, before it allocates anything.

namespace {

KelmLoadItemFunc load_item_hook = nullptr;
KelmSaveItemFunc save_item_hook = nullptr;

constexpr int kVokHeaderLength = 68;
constexpr int kPaletteBytes = 768;
constexpr int kFileNameBytes = 64;
// An LZ4 block never expands its input by more than this factor (plus a little).
constexpr int64_t kLz4MaxRatio = 255;
// Largest payload the reader accepts for one item: what one engine block may hold.
int64_t max_item_bytes() { return kelm_alloc_limit() - 64; }

bool id_is(const char id[4], const char *want) { return memcmp(id, want, 4) == 0; }

// The compressed forms differ from the plain ones only by a lower-case first letter.
bool id_is_either(const char id[4], const char *want, bool *compressed) {
  if (memcmp(id + 1, want + 1, 3) != 0) return false;
  if (id[0] == want[0]) {
    *compressed = false;
    return true;
  }
  if (id[0] == (want[0] | 0x20)) {
    *compressed = true;
    return true;
  }
  return false;
}

int64_t stream_tell(KelmFile *f) {
  if (f->kind == KELM_FILE_MEMORY) return f->position;
  if (f->kind == KELM_FILE_DISK && f->handle) return ftello(f->handle);
  return -1;
}

int64_t stream_end(KelmFile *f) {
  if (f->kind == KELM_FILE_MEMORY) return f->size;
  if (f->kind != KELM_FILE_DISK || !f->handle) return -1;
  off_t here = ftello(f->handle);
  if (here < 0 || fseeko(f->handle, 0, SEEK_END) != 0) return -1;
  off_t end = ftello(f->handle);
  fseeko(f->handle, here, SEEK_SET);
  return end;
}

struct VokReader {
  KelmFile *f;
  int64_t end;

  int64_t left() const {
    int64_t at = stream_tell(f);
    if (at < 0 || end < at) return 0;
    return end - at;
  }
  bool read(void *dst, int64_t n) {
    if (n < 0 || n > left()) return false;
    if (n == 0) return true;
    return kelm_fread(dst, 1, (int)n, f) == (int)n;
  }
  bool i32(int32_t *out) {
    uint8_t b[4];
    if (!read(b, 4)) return false;
    memcpy(out, b, 4);
    return true;
  }
  bool skip(int64_t n) {
    if (n < 0 || n > left()) return false;
    return n == 0 || kelm_fseek(f, (int)n, 1) == 0;
  }
  void seek_to(int64_t at) {
    int64_t here = stream_tell(f);
    if (here >= 0 && here != at) kelm_fseek(f, (int)(at - here), 1);
  }
};

struct KelmFreeDeleter {
  void operator()(void *block) const { kelm_free(block); }
};

// The bytes of an item: n bytes straight from the stream, or a compressed block (an i32 c and c
// bytes). `check` reads a block in whole and makes sure it decodes to exactly n bytes, so that
// the item is created only once its size is known to be real; `fill` then puts the bytes into
// the item's storage.
struct Payload {
  VokReader &r;
  int64_t n;
  bool compressed;
  std::unique_ptr<uint8_t[], KelmFreeDeleter> block = nullptr;
  int32_t c = 0;

  bool check() {
    if (n < 0 || n > max_item_bytes()) return false;
    if (!compressed) return n <= r.left();
    if (!r.i32(&c) || c < 1 || c > r.left() || n > (int64_t)c * kLz4MaxRatio + 16) return false;
    block.reset((uint8_t *)kelm_malloc_(c));
    return block && r.read(block.get(), c) && kelm_lz4_decoded_size(block.get(), c, n) == n;
  }
  bool fill(void *dst) {
    if (!compressed) return r.read(dst, n);
    return LZ4_decompress_safe((const char *)block.get(), (char *)dst, c, (int)n) == (int)n;
  }
};

// Hands a read item to the container; one whose contents failed to read, or that finds no
// slot, is destroyed instead.
bool keep_read_item(cvok *v, uint32_t type, void *item, bool filled) {
  if (filled && cvok_add_item(v, type, item) >= 0) return true;
  destroy_by_type(item, type);
  return false;
}

// The bytes of a grid of the given sides, or -1 when they are more than an item may hold. Each
// factor is checked before it is taken, so no product of sides read from a file overflows.
int64_t grid_bytes(std::initializer_list<int64_t> sides) {
  int64_t n = 1;
  for (int64_t side : sides) {
    if (side < 1 || n > max_item_bytes() / side) return -1;
    n *= side;
  }
  return n;
}

bool read_bitmap(VokReader &r, cvok *v, int32_t length, bool compressed) {
  int32_t w, h, bpp, flags, zero;
  if (!r.i32(&w) || !r.i32(&h) || !r.i32(&bpp) || !r.i32(&flags) || !r.i32(&zero)) return false;
  if (w < 1 || h < 1 || (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)) return false;
  Payload pixels{r, grid_bytes({w, h, bpp / 8}), compressed};
  if (pixels.n < 0 || length != pixels.n + 20 || !pixels.check()) return false;
  KelmBitmap *bmp = kelm_create_bitmap(w, h, bpp);
  if (!bmp) return false;
  bmp->flags = flags;
  return keep_read_item(v, CVOK_TYPE_BITMAP, bmp, pixels.fill(bmp->data));
}

// A voxel map keeps a slice record with its own row table for every z, besides its voxels. The
// reader lets that bookkeeping cost at most 16 bytes a voxel plus 64 KiB, so that a needle of
// 1 x 1 x 10,000,000 voxels, a few kilobytes compressed, cannot make it spend a gigabyte on
// slice records. Maps at least 4 x 4 wide always pass; thinner ones may be 900 deep.
bool slices_affordable(int32_t h, int32_t d, int64_t voxels) {
  int64_t slice = (int64_t)sizeof(KelmBitmap) + (int64_t)sizeof(uint8_t *) * h +
                  (int64_t)sizeof(KelmBitmap *) + 16;  // record, row table, table entry, block header
  return (int64_t)d * slice <= 16 * voxels + 65536;
}

bool read_voxmap(VokReader &r, cvok *v, int32_t length, bool compressed) {
  int32_t w, h, d, flags, zero;
  if (!r.i32(&w) || !r.i32(&h) || !r.i32(&d) || !r.i32(&flags) || !r.i32(&zero)) return false;
  if (w < 1 || h < 1 || d < 1) return false;
  Payload voxels{r, grid_bytes({w, h, d}), compressed};
  if (voxels.n < 0 || length != voxels.n + 20 || !slices_affordable(h, d, voxels.n) || !voxels.check())
    return false;
  KelmVoxmap *vm = kelm_create_voxmap(w, h, d);
  if (!vm) return false;
  vm->flags = flags;
  return keep_read_item(v, CVOK_TYPE_VOXMAP, vm, voxels.fill(vm->data));
}

bool read_material(VokReader &r, cvok *v, int32_t length) {
  KelmMaterial probe;
  if (length != (int32_t)sizeof probe.bytes || r.left() < length) return false;
  KelmMaterial *mat = kelm_create_material();
  if (!mat) return false;
  return keep_read_item(v, CVOK_TYPE_MATERIAL, mat, r.read(mat->bytes, sizeof mat->bytes));
}

int16_t i16_at(const uint8_t *p) {
  int16_t v;
  memcpy(&v, p, 2);
  return v;
}

bool read_model_body(VokReader &r, cmodel *m) {
  int32_t nv, np, nb;
  if (!r.i32(&nv) || !r.i32(&np) || !r.i32(&nb)) return false;
  // The first nb polygons are the bones; every vertex and polygon takes at least 12 and 6 bytes.
  if (nv < 0 || np < 0 || nb < 0 || nb > np) return false;
  if ((int64_t)nv * 12 + (int64_t)np * 6 > r.left()) return false;
  m->num_bones = nb;
  if (nv > 0 && cmodel_max_vertices(m, nv) != 0) return false;
  for (int i = 0; i < nv; i++)
    if (!r.read(&m->vertices[i], 12)) return false;
  m->num_vertices = nv;
  if (np > 0 && cmodel_max_polygons(m, np) != 0) return false;
  for (int i = 0; i < np; i++) {
    uint8_t head[6];
    if (!r.read(head, 6)) return false;
    int n = (uint16_t)i16_at(head);
    if (n > 32766 || (int64_t)n * 12 > r.left()) return false;
    cpoly *p = &m->polygons[i];
    m->num_polygons = i + 1;
    if (cpoly_set_num_vertices(p, n) != 0) return false;
    p->attr_a = i16_at(head + 2);
    p->attr_b = i16_at(head + 4);
    for (int k = 0; k < n; k++) {
      uint8_t corner[12];
      if (!r.read(corner, 12)) return false;
      memcpy(&p->indices[k], corner, 4);
      memcpy(&p->corners[2 * k], corner + 4, 8);
    }
  }
  if (nb > 0 && nv > 0) {
    if (!m->bone_vertices || (int64_t)nv * 8 > r.left()) return false;
    for (int i = 0; i < nv; i++) {
      uint8_t entry[8];
      if (!r.read(entry, 8)) return false;
      m->bone_vertices[i].bone_a = i16_at(entry);
      m->bone_vertices[i].bone_b = i16_at(entry + 2);
      memcpy(&m->bone_vertices[i].weight, entry + 4, 4);
    }
  }
  return true;
}

bool read_model(VokReader &r, cvok *v) {
  cmodel *m = kelm_create_model();
  if (!m) return false;
  if (!read_model_body(r, m)) {
    kelm_destroy_model(m);
    return false;
  }
  cmodel_decorate(m);
  return keep_read_item(v, CVOK_TYPE_MODEL, m, true);
}

bool read_channel(VokReader &r, canim_channel *ch) {
  int32_t n;
  if (!ch || !r.i32(&n)) return false;
  if (n < 0 || (int64_t)n * (ch->size + 8) > r.left()) return false;
  if (n == 0) return true;
  if (canim_channel_set_num_states(ch, n) != 0) return false;
  return r.read(ch->states, (int64_t)n * ch->size) && r.read(ch->times, (int64_t)n * 4) &&
         r.read(ch->modes, (int64_t)n * 4);
}

// Smallest stored actor: names, nine i32 fields, and three vector channels and a command channel, empty.
constexpr int64_t kMinActorBytes = 64 + 36 + 16;

bool read_anim_body(VokReader &r, canim *a) {
  int32_t na;
  if (!r.i32(&na) || !r.i32(&a->values[0]) || !r.i32(&a->values[1]) || !r.skip(20)) return false;
  if (na < 0 || (int64_t)na * kMinActorBytes > r.left()) return false;
  for (int i = 0; i < na; i++) {
    int idx = canim_new_actor(a);
    if (idx < 0) return false;
    cactor *ac = &a->actors[idx];
    int32_t k;
    if (!r.read(ac->name, 32) || !r.read(ac->data, 32) || !r.i32(&ac->values[1]) || !r.i32(&ac->values[2]) ||
        !r.i32(&ac->values[3]) || !r.i32(&ac->extra[0]) || !r.i32(&k) || !r.i32(&ac->extra[1]) || !r.skip(12))
      return false;
    ac->name[31] = 0;
    if (k < 0 || (int64_t)k * 4 > r.left()) return false;
    if (k > 0) {
      ac->bones = (canim_channel **)kelm_calloc(k * (int)sizeof(canim_channel *));
      if (!ac->bones) return false;
      ac->num_bones = k;
      for (int b = 0; b < k; b++)
        if (!(ac->bones[b] = kelm_create_anim_channel(16))) return false;
    }
    for (canim_channel *ch : ac->vec)
      if (!read_channel(r, ch)) return false;
    for (int b = 0; b < k; b++)
      if (!read_channel(r, ac->bones[b])) return false;
    if (!read_channel(r, ac->command)) return false;
  }
  return true;
}

bool read_anim(VokReader &r, cvok *v) {
  canim *a = kelm_create_anim();
  if (!a) return false;
  return keep_read_item(v, CVOK_TYPE_ANIM, a, read_anim_body(r, a));
}

bool read_palette(VokReader &r, cvok *v, int32_t length) {
  if (length != kPaletteBytes || r.left() < kPaletteBytes) return false;
  KelmPalette *pal = kelm_create_palette();
  if (!pal) return false;
  return keep_read_item(v, CVOK_TYPE_PALETTE, pal, r.read(pal->rgb, kPaletteBytes));
}

// The writer puts 0 as the length of a file chunk; the exact payload length is accepted too.
bool read_file(VokReader &r, cvok *v, int32_t length, bool compressed) {
  int32_t size;
  char name[kFileNameBytes];
  if (!r.i32(&size) || !r.read(name, kFileNameBytes)) return false;
  name[kFileNameBytes - 1] = 0;
  Payload data{r, size, compressed};
  if (!data.check()) return false;
  int64_t exact = 4 + kFileNameBytes + (compressed ? 4 + (int64_t)data.c : (int64_t)size);
  if (length != 0 && length != exact) return false;
  KelmFile *buf = kelm_create_buffer(size);
  if (!buf) return false;
  memcpy(buf->name, name, kFileNameBytes);
  bool ok = data.fill(buf->data);
  buf->size = size;
  buf->position = 0;
  return keep_read_item(v, CVOK_TYPE_FILE, buf, ok);
}

// Sounds and synthesisers: the sound engine reads the payload, bounded by the bytes present.
bool read_sound_item(VokReader &r, cvok *v, const char id[4], int32_t length) {
  const bool sound = id_is(id, "CSND");
  const int64_t start = stream_tell(r.f), left = r.left();
  bool skipped = false;
  void *item = sound ? sound_items().read_sound(r.f, length, left, &skipped)
                     : sound_items().read_synth(r.f, length, left);
  if (!item) {
    // A sound that could not be made is left out and the rest still loads; a damaged payload
    // refuses the container.
    if (!skipped || start < 0 || length > left) return false;
    r.seek_to(start + length);
    return true;
  }
  const uint32_t type = sound ? CVOK_TYPE_SOUND : CVOK_TYPE_SYNTH;
  return keep_read_item(v, type, item, true);
}

bool read_unknown(VokReader &r, cvok *v, const char id[4], int32_t length) {
  if (load_item_hook) {
    char text[5] = {id[0], id[1], id[2], id[3], 0};
    int64_t start = stream_tell(r.f);
    if (load_item_hook(r.f, v, text) == 0) return true;
    r.seek_to(start);
  }
  kelm_debug("kelm_load_vok_file: Unknown Chunk!\n");
  return r.skip(length);
}

enum class Entry { container, nop, empty, end, corrupt };

// Reads one container (or a "CNOP" marker) from the reader's position; of a container, at most
// its first `max_items` items.
Entry read_entry(VokReader &r, cvok **out, int max_items = INT32_MAX) {
  *out = nullptr;
  if (r.left() == 0) return Entry::end;
  char id[4];
  int32_t length;
  if (!r.read(id, 4)) return Entry::corrupt;
  if (id_is(id, "\0\0\0\0")) return Entry::empty;
  if (!r.i32(&length)) return Entry::corrupt;
  if (id_is(id, "CNOP")) return length == 0 ? Entry::nop : Entry::corrupt;
  if (!id_is(id, "CVOK") || length != kVokHeaderLength) return Entry::corrupt;

  int32_t version, count;
  char name[32];
  if (!r.i32(&version) || !r.read(name, 32) || !r.i32(&count) || !r.skip(28)) return Entry::corrupt;
  // Only version 1 exists and a count is never negative: anything else is a damaged header.
  if (version != 1 || count < 0) return Entry::corrupt;

  cvok *v = kelm_create_vok(0);
  if (!v) return Entry::corrupt;
  memcpy(v->name, name, 32);
  v->name[31] = 0;

  bool ok = true;
  while (ok && v->count < max_items && r.left() > 0) {
    if (!r.read(id, 4)) {
      ok = false;
      break;
    }
    if (id_is(id, "\0\0\0\0")) break;
    if (!r.i32(&length) || length < 0) {
      ok = false;
      break;
    }
    if (id_is(id, "CVOK") || id_is(id, "CNOP")) {
      kelm_fseek(r.f, -8, 1);  // the next entry starts here
      break;
    }
    bool compressed = false;
    if (id_is_either(id, "CBMP", &compressed)) {
      ok = read_bitmap(r, v, length, compressed);
    } else if (id_is_either(id, "CVMP", &compressed)) {
      ok = read_voxmap(r, v, length, compressed);
    } else if (id_is_either(id, "CFIL", &compressed)) {
      ok = read_file(r, v, length, compressed);
    } else if (id_is(id, "CPAL")) {
      ok = read_palette(r, v, length);
    } else if (id_is(id, "CMAT")) {
      ok = read_material(r, v, length);
    } else if ((id_is(id, "CSND") && sound_items().read_sound) ||
               (id_is(id, "CSYN") && sound_items().read_synth)) {
      ok = read_sound_item(r, v, id, length);
    } else if (id_is(id, "CMOD") || id_is(id, "CANI")) {
      // The writer puts 0 as the length of these; an exact length is accepted too.
      int64_t start = stream_tell(r.f);
      ok = id_is(id, "CMOD") ? read_model(r, v) : read_anim(r, v);
      ok = ok && (length == 0 || stream_tell(r.f) - start == length);
    } else {
      ok = read_unknown(r, v, id, length);
    }
  }
  // More items than the header announced means the header or the chunks are damaged.
  if (!ok || v->count > count) {
    kelm_destroy_vok(v);
    return Entry::corrupt;
  }
  if (v->count == 0) {
    kelm_destroy_vok(v);
    return Entry::empty;
  }
  *out = v;
  return Entry::container;
}

// Reads all 256 entries of a set; a damaged or missing entry leaves the set empty (a set file
// always holds 256 records, so a short one is damaged too, not a set with fewer entries).
int read_set(KelmFile *f, cvok **set) {
  cvok_set_init(set);
  VokReader r{f, stream_end(f)};
  for (int i = 0; i < CVOK_SET_SIZE; i++) {
    Entry e = read_entry(r, &set[i]);
    if (e == Entry::corrupt || e == Entry::end) {
      cvok_set_clear(set);
      return 1;
    }
  }
  return 0;
}

struct VokWriter {
  KelmFile *f;
  bool ok = true;

  void put(const void *src, int64_t n) {
    if (n <= 0) return;
    if (n > INT32_MAX || kelm_fwrite(src, 1, (int)n, f) != (int)n) ok = false;
  }
  void i32(int32_t value) {
    uint8_t b[4];
    memcpy(b, &value, 4);
    put(b, 4);
  }
  void id(const char *text) { put(text, 4); }
  void block(const void *src, int64_t n) {
    if (n > INT32_MAX || kelm_fwrite_lz4(src, (int)n, f) < 0) ok = false;
  }
};

bool compress_chunks() { return cconfig.compress_vok_chunks == VOK_CHUNKS_COMPRESSED; }

// The head of a bitmap or voxel map chunk: its id and length, then three sizes, the flags and a
// zero (20 bytes before the payload).
void put_grid_head(VokWriter &w, const char *id, int64_t payload, int32_t a, int32_t b, int32_t c,
                   int32_t flags) {
  w.id(id);
  w.i32((int32_t)(payload + 20));
  for (int32_t field : {a, b, c, flags, 0}) w.i32(field);
}

void write_bitmap(VokWriter &w, const KelmBitmap *bmp) {
  int64_t row = (int64_t)bmp->w * bmp->bpp / 8;
  int64_t n = row * bmp->h;
  bool compressed = compress_chunks();
  put_grid_head(w, compressed ? "cBMP" : "CBMP", n, bmp->w, bmp->h, bmp->bpp, bmp->flags);
  // The rows of a view need not be contiguous: those go row by row, or are gathered first.
  bool contiguous = bmp->data != nullptr;
  for (int y = 0; contiguous && y < bmp->h; y++) contiguous = bmp->rows[y] == bmp->data + y * row;
  if (!compressed) {
    if (contiguous)
      w.put(bmp->data, n);
    else
      for (int y = 0; y < bmp->h; y++) w.put(bmp->rows[y], row);
    return;
  }
  if (contiguous) {
    w.block(bmp->data, n);
    return;
  }
  uint8_t *scratch = n <= max_item_bytes() ? (uint8_t *)kelm_malloc_((int)n) : nullptr;
  if (!scratch) {
    w.ok = false;
    return;
  }
  for (int y = 0; y < bmp->h; y++) memcpy(scratch + y * row, bmp->rows[y], row);
  w.block(scratch, n);
  kelm_free(scratch);
}

void write_voxmap(VokWriter &w, const KelmVoxmap *vm) {
  int64_t n = (int64_t)vm->w * vm->h * vm->d;
  bool compressed = compress_chunks();
  put_grid_head(w, compressed ? "cVMP" : "CVMP", n, vm->w, vm->h, vm->d, vm->flags);
  if (compressed)
    w.block(vm->data, n);
  else
    w.put(vm->data, n);
}

void write_material(VokWriter &w, const KelmMaterial *mat) {
  w.id("CMAT");
  w.i32((int32_t)sizeof mat->bytes);
  w.put(mat->bytes, sizeof mat->bytes);
}

void i16(VokWriter &w, int value) {
  int16_t v = (int16_t)value;
  w.put(&v, 2);
}

void write_model(VokWriter &w, const cmodel *m) {
  w.id("CMOD");
  w.i32(0);
  w.i32(m->num_vertices);
  w.i32(m->num_polygons);
  w.i32(m->num_bones);
  for (int i = 0; i < m->num_vertices; i++) w.put(&m->vertices[i], 12);
  for (int i = 0; i < m->num_polygons; i++) {
    const cpoly *p = &m->polygons[i];
    i16(w, p->num_vertices);
    i16(w, p->attr_a);
    i16(w, p->attr_b);
    for (int k = 0; k < p->num_vertices; k++) {
      w.i32(p->indices[k]);
      w.put(&p->corners[2 * k], 8);
    }
  }
  if ((m->num_bones > 0) != (m->bone_vertices != nullptr))
    kelm_log_assert("Error: bad bone_vertex syncronisation!\n");
  // The reader expects the bone section exactly when there are bones, so that is when it is
  // written (zeros stand in for a missing array).
  if (m->num_bones <= 0) return;
  for (int i = 0; i < m->num_vertices; i++) {
    const cbone_vertex *bv = m->bone_vertices ? &m->bone_vertices[i] : nullptr;
    i16(w, bv ? bv->bone_a : 0);
    i16(w, bv ? bv->bone_b : 0);
    float weight = bv ? bv->weight : 0.0f;
    w.put(&weight, 4);
  }
}

void write_channel(VokWriter &w, const canim_channel *ch, int size) {
  // A missing channel, or one whose states are not of the stored size, is written empty.
  int n = ch && ch->size == size ? ch->count : 0;
  w.i32(n);
  if (n <= 0) return;
  w.put(ch->states, (int64_t)n * size);
  w.put(ch->times, (int64_t)n * 4);
  w.put(ch->modes, (int64_t)n * 4);
}

void write_anim(VokWriter &w, const canim *a) {
  w.id("CANI");
  w.i32(0);
  w.i32(a->num_actors);
  w.i32(a->values[0]);
  w.i32(a->values[1]);
  for (int i = 0; i < 5; i++) w.i32(0);
  for (int i = 0; i < a->num_actors; i++) {
    const cactor *ac = &a->actors[i];
    int k = ac->bones ? ac->num_bones : 0;
    w.put(ac->name, 32);
    w.put(ac->data, 32);
    w.i32(ac->values[1]);
    w.i32(ac->values[2]);
    w.i32(ac->values[3]);
    w.i32(ac->extra[0]);
    w.i32(k);
    w.i32(ac->extra[1]);
    for (int z = 0; z < 3; z++) w.i32(0);
    for (const canim_channel *ch : ac->vec) write_channel(w, ch, 12);
    for (int b = 0; b < k; b++) write_channel(w, ac->bones[b], 16);
    write_channel(w, ac->command, 24);
  }
}

void write_palette(VokWriter &w, const KelmPalette *pal) {
  w.id("CPAL");
  w.i32(kPaletteBytes);
  w.put(pal->rgb, kPaletteBytes);
}

void write_file(VokWriter &w, const KelmFile *file) {
  if (file->kind != KELM_FILE_MEMORY) {
    // Only memory streams carry their bytes with them.
    kelm_debug("kelm_save_vok_file: a stream item is not in memory\n");
    w.ok = false;
    return;
  }
  bool compressed = compress_chunks();
  char name[kFileNameBytes] = {};
  memcpy(name, file->name, strnlen(file->name, kFileNameBytes - 1));
  w.id(compressed ? "cFIL" : "CFIL");
  w.i32(0);
  w.i32(file->size);
  w.put(name, kFileNameBytes);
  if (compressed)
    w.block(file->data, file->size);
  else
    w.put(file->data, file->size);
}

template <class T, auto destroy>
void destroy_as(void *item) {
  destroy(static_cast<T *>(item));
}

template <class T, void (*write)(VokWriter &, const T *)>
void write_as(VokWriter &w, const void *item) {
  write(w, static_cast<const T *>(item));
}

// The engine's own item types: how the container destroys an item, and how it writes one (raw
// blocks and nested containers are not written).
struct ItemType {
  uint32_t type;
  void (*destroy)(void *item);
  void (*write)(VokWriter &w, const void *item);
};
constexpr ItemType kItemTypes[] = {
    {CVOK_TYPE_RAW, kelm_free, nullptr},
    {CVOK_TYPE_VOK, destroy_as<cvok, kelm_destroy_vok>, nullptr},
    {CVOK_TYPE_BITMAP, destroy_as<KelmBitmap, kelm_destroy_bitmap>, write_as<KelmBitmap, write_bitmap>},
    {CVOK_TYPE_PALETTE, destroy_as<KelmPalette, kelm_destroy_palette>, write_as<KelmPalette, write_palette>},
    {CVOK_TYPE_MODEL, destroy_as<cmodel, kelm_destroy_model>, write_as<cmodel, write_model>},
    {CVOK_TYPE_MATERIAL, destroy_as<KelmMaterial, kelm_destroy_material>,
     write_as<KelmMaterial, write_material>},
    {CVOK_TYPE_ANIM, destroy_as<canim, kelm_destroy_anim>, write_as<canim, write_anim>},
    {CVOK_TYPE_VOXMAP, destroy_as<KelmVoxmap, kelm_destroy_voxmap>, write_as<KelmVoxmap, write_voxmap>},
    {CVOK_TYPE_FILE, destroy_as<KelmFile, kelm_fclose>, write_as<KelmFile, write_file>},
};

const ItemType *engine_item_type(uint32_t type) {
  for (const ItemType &t : kItemTypes)
    if (t.type == type) return &t;
  return nullptr;
}

void destroy_by_type(void *item, uint32_t type) {
  if (!item) return;
  if (const ItemType *t = engine_item_type(type)) {
    t->destroy(item);
    return;
  }
  // Sounds and synths belong to the audio layer, application types to the program.
  if (type == CVOK_TYPE_SOUND) {
    if (sound_items().kelm_destroy_sound) sound_items().kelm_destroy_sound(item);
  } else if (type == CVOK_TYPE_SYNTH) {
    if (sound_items().kelm_destroy_synth) sound_items().kelm_destroy_synth(item);
  } else if (type >= CVOK_TYPE_APP && destroy_item_hook) {
    destroy_item_hook(item, type);
  }
}

int write_container(KelmFile *f, cvok *v) {
  if (!f) return 1;
  VokWriter w{f};
  if (!v) {
    w.id("CNOP");
    w.i32(0);
    return w.ok ? 0 : 1;
  }
  char name[32] = {};
  memcpy(name, v->name, 32);
  name[31] = 0;
  uint8_t reserved[28] = {};
  w.id("CVOK");
  w.i32(kVokHeaderLength);
  w.i32(1);
  w.put(name, 32);
  w.i32(v->count);
  w.put(reserved, 28);
  // Every live item, by slot number. (Slots at or above the count can be live after
  // deletions, so the walk covers the whole capacity.)
  for (int s = 0; s < v->capacity; s++) {
    if (v->pos[s] >= v->count || !v->items[s]) continue;
    uint32_t type = v->types[s];
    if (type >= CVOK_TYPE_APP) {
      if (save_item_hook) save_item_hook(f, v, s);
    } else if (type == CVOK_TYPE_SOUND && sound_items().write_sound) {
      if (sound_items().write_sound(f, v->items[s]) != 0) w.ok = false;
    } else if (type == CVOK_TYPE_SYNTH && sound_items().kelm_serialise_synth) {
      if (sound_items().kelm_serialise_synth(v->items[s], f) != 0) w.ok = false;
    } else {
      const ItemType *t = engine_item_type(type);
      if (t && t->write) t->write(w, v->items[s]);
    }
  }
  return w.ok ? 0 : 1;
}

// An atomic save (engine/save.h), so that a failed save never leaves a half-written file
// where the old one was. 0 saved, 1 failed.
template <typename Write>
int save_to_path(const char *path, Write write) {
  return kelm_save_with(path, [&](KelmFile *f) { return write(f) == 0; }) == 0 ? 0 : 1;
}

}  // namespace

int kelm_save_vok_file(const char * /*path*/, cvok *v, KelmFile *f) { return write_container(f, v); }

cvok *kelm_load_vok_file(const char * /*path*/, KelmFile *f) {
  if (!f) return nullptr;
  VokReader r{f, stream_end(f)};
  cvok *v = nullptr;
  read_entry(r, &v);
  return v;
}

// The result says whether the file was written, so that a caller can tell its user a save failed.
int kelm_save_vok(const char *path, cvok *v) {
  int result = save_to_path(path, [v](KelmFile *f) { return write_container(f, v); });
  snprintf(kelm_debug_string, sizeof kelm_debug_string, "kelm_save_vok: %s %d \n", path ? path : "", result);
  kelm_debug(kelm_debug_string);
  return result;
}

cvok *kelm_load_vok(const char *path) { return kelm_load_vok_head(path, INT32_MAX); }

cvok *kelm_load_vok_head(const char *path, int items) {
  cvok *v = nullptr;
  if (path && kelm_is_legal_filename(path)) {
    KelmFile *f = kelm_fopen(path, "rb");
    if (f) {
      VokReader r{f, stream_end(f)};
      read_entry(r, &v, items);
      kelm_fclose(f);
    }
  }
  snprintf(kelm_debug_string, sizeof kelm_debug_string, "kelm_load_vok: %s %s \n", path ? path : "",
           v ? "ok" : "failed");
  kelm_debug(kelm_debug_string);
  return v;
}

int kelm_save_vok_set(const char *path, cvok **set) {
  return save_to_path(path, [set](KelmFile *f) {
    for (int i = 0; i < CVOK_SET_SIZE; i++)
      if (write_container(f, set[i]) != 0) return 1;
    return 0;
  });
}

int kelm_load_vok_set(const char *path, cvok **set) {
  if (!path || !kelm_is_legal_filename(path)) return 1;
  KelmFile *f = kelm_fopen(path, "rb");
  if (!f) return 1;
  snprintf(kelm_debug_string, sizeof kelm_debug_string, "kelm_load_vok_set: %s ", path);
  kelm_debug(kelm_debug_string);
  int result = read_set(f, set);
  kelm_fclose(f);
  kelm_debug(result == 0 ? "ok\n" : "failed\n");
  return result;
}

int kelm_load_vok_set_from_memory(const void *data, int length, cvok **set) {
  snprintf(kelm_debug_string, sizeof kelm_debug_string, "kelm_load_vok_set_from_memory  len %d ", length);
  kelm_debug(kelm_debug_string);
  cvok_set_init(set);
  KelmFile *f = (data && length > 0) ? kelm_fopen_memory((void *)data, length) : nullptr;
  int result = f ? read_set(f, set) : 1;
  kelm_fclose(f);
  kelm_debug(result == 0 ? "ok\n" : "failed\n");
  return result;
}

int kelm_load_vok_set_from_text_file(const char *path, cvok **set) {
  if (!path || !kelm_is_legal_filename(path)) return 1;
  KelmFile *f = kelm_fopen(path, "r");
  if (!f) return 1;
  cvok_set_init(set);
  char line[256];
  while (kelm_fgets_sensitive(line, 255, f)) {
    if (line[0] == '/' || strlen(line) < 4) continue;
    int index;
    char file[256];
    if (sscanf(line, "%d %255s", &index, file) != 2) continue;
    if (index < 0 || index >= CVOK_SET_SIZE) {
      snprintf(kelm_debug_string, sizeof kelm_debug_string,
               "kelm_load_vok_set_from_text_file: index %d out of range\n", index);
      kelm_debug(kelm_debug_string);
      continue;
    }
    kelm_destroy_vok(set[index]);  // a repeated index replaces its entry without leaking it
    set[index] = kelm_load_vok(file);
  }
  kelm_fclose(f);
  return 0;
}

void kelm_set_sound_item_services(const KelmSoundItemServices *services) { sound_items.install(services); }

void kelm_set_load_item_func(KelmLoadItemFunc f) { load_item_hook = f; }
void kelm_set_save_item_func(KelmSaveItemFunc f) { save_item_hook = f; }
