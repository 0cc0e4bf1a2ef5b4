// The item container cvok and its chunk files: slots and the live list, destruction by
// type, the byte layout of the chunks, round trips through memory and disk (plain and
// compressed forms, sets, big containers), unknown chunks, and hostile files.
#include <gtest/gtest.h>
#include <lz4.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/anim.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/model.h"
#include "engine/sanitizer.h"
#include "engine/tests/alloc_limit.h"
#include "engine/vok.h"
#include "engine/voxel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Compression is a global setting; each test that turns it on turns it off again.
struct CompressChunks {
  explicit CompressChunks(bool on) {
    cconfig.compress_vok_chunks = on ? VOK_CHUNKS_COMPRESSED : VOK_CHUNKS_PLAIN;
  }
  ~CompressChunks() { cconfig.compress_vok_chunks = VOK_CHUNKS_PLAIN; }
};

void *tag(int i) { return reinterpret_cast<void *>(static_cast<uintptr_t>(0x1000 + 16 * i)); }

std::vector<int> live_list(const cvok *v) { return std::vector<int>(v->index, v->index + v->count); }

KelmBitmap *make_bitmap(int w, int h, int bpp, int seed) {
  KelmBitmap *b = kelm_create_bitmap(w, h, bpp);
  int n = w * h * bpp / 8;
  for (int i = 0; i < n; i++) b->data[i] = (uint8_t)(seed + i * 7 + (i >> 5));
  return b;
}

KelmPalette *make_palette(int seed) {
  KelmPalette *p = kelm_create_palette();
  for (int i = 0; i < 768; i++) p->rgb[i] = (uint8_t)(seed + i);
  return p;
}

KelmFile *make_stream(const std::string &name, const std::string &text) {
  KelmFile *f = kelm_create_buffer((int)text.size());
  kelm_fwrite(text.data(), 1, (int)text.size(), f);
  f->position = 0;
  snprintf(f->name, sizeof f->name, "%s", name.c_str());
  return f;
}

Bytes save_to_memory(cvok *v) {
  KelmFile *f = kelm_create_buffer(0);
  EXPECT_EQ(kelm_save_vok_file("", v, f), 0);
  Bytes out(f->data, f->data + f->size);
  kelm_fclose(f);
  return out;
}

cvok *load_from_memory(const Bytes &bytes) {
  Bytes copy = bytes;  // a fixed stream over exactly these bytes, so ASan sees every overrun
  KelmFile *f = kelm_fopen_memory(copy.empty() ? nullptr : copy.data(), (int)copy.size());
  if (!f) return nullptr;
  cvok *v = kelm_load_vok_file("", f);
  kelm_fclose(f);
  return v;
}

int32_t i32_at(const Bytes &b, size_t at) {
  int32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}

std::string id_at(const Bytes &b, size_t at) { return std::string((const char *)b.data() + at, 4); }

void put_i32(Bytes &b, int32_t v) {
  uint8_t raw[4];
  memcpy(raw, &v, 4);
  b.insert(b.end(), raw, raw + 4);
}
void put_id(Bytes &b, const char *id) { b.insert(b.end(), id, id + 4); }
void put_header(Bytes &b, int count) {
  put_id(b, "CVOK");
  put_i32(b, 68);
  put_i32(b, 1);
  b.resize(b.size() + 32, 0);
  put_i32(b, count);
  b.resize(b.size() + 28, 0);
}

std::string temp_dir() {
  char pattern[] = "/tmp/vok_test.XXXXXX";
  const char *dir = mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

std::string stream_text(const KelmFile *f) { return std::string((const char *)f->data, f->size); }

// ---- the container ----

TEST(CvokContainer, FreedSlotIsTakenNextAndLiveListSwaps) {
  cvok *v = kelm_create_vok(0);
  EXPECT_EQ(cvok_add_item(v, CVOK_TYPE_TAKEN + 20, tag(0)), 0);
  EXPECT_EQ(cvok_add_item(v, CVOK_TYPE_TAKEN + 20, tag(1)), 1);
  EXPECT_EQ(cvok_add_item(v, CVOK_TYPE_TAKEN + 20, tag(2)), 2);
  cvok_delete_item(v, 0);  // type 21: dropped undestroyed
  EXPECT_EQ(live_list(v), (std::vector<int>{2, 1}));
  EXPECT_EQ(cvok_add_item(v, CVOK_TYPE_TAKEN + 20, tag(3)), 0);
  EXPECT_EQ(live_list(v), (std::vector<int>{2, 1, 0}));
  for (int s = 0; s < v->capacity; s++) EXPECT_EQ(v->index[v->pos[s]], s);
  kelm_destroy_vok(v);
}

TEST(CvokContainer, ItemsStayReachableAfterUnrelatedDeletions) {
  cvok *v = kelm_create_vok(4);
  cvok_add_item(v, 50, tag(0));
  cvok_add_item(v, 50, tag(1));
  cvok_add_item(v, 50, tag(2));
  cvok_delete_item(v, 0);
  // Slot 2 now lies at or above the count; it is live and must still be found by its number.
  EXPECT_EQ(cvok_get_item(v, 2, 0), tag(2));
  EXPECT_EQ(cvok_get_item(v, 1, 50), tag(1));
  // A freed slot never hands out its old item, whatever type is asked for.
  EXPECT_EQ(cvok_get_item(v, 0, 0), nullptr);
  EXPECT_EQ(cvok_get_item(v, 0, 50), nullptr);
  EXPECT_EQ(v->items[0], nullptr);
  kelm_destroy_vok(v);
}

TEST(CvokContainer, GetItemRefusesBadRequests) {
  cvok *v = kelm_create_vok(0);
  KelmPalette *pal = kelm_create_palette();
  int s = cvok_add_item(v, CVOK_TYPE_PALETTE, pal);
  EXPECT_EQ(cvok_get_item(v, s, 0), pal);
  EXPECT_EQ(cvok_get_item(v, s, CVOK_TYPE_PALETTE), pal);
  EXPECT_EQ(cvok_get_item(v, s, CVOK_TYPE_BITMAP), nullptr);
  EXPECT_EQ(cvok_get_item(v, -1, 0), nullptr);
  EXPECT_EQ(cvok_get_item(v, 1, 0), nullptr);
  EXPECT_EQ(cvok_get_item(v, v->capacity - 1, 0), nullptr);
  EXPECT_EQ(cvok_get_item(v, v->capacity, 0), nullptr);
  EXPECT_EQ(cvok_get_item(v, 1 << 30, 0), nullptr);
  EXPECT_EQ(cvok_get_item(nullptr, 0, 0), nullptr);
  // Deleting outside the container or a free slot changes nothing.
  cvok_delete_item(v, -5);
  cvok_delete_item(v, 1000);
  cvok_delete_item(v, 3);
  cvok_delete_item_soft(v, 3);
  cvok_delete_item_soft(v, 1);  // the first free slot, at the count
  cvok_delete_item_soft(v, v->capacity);
  cvok_delete_item_soft(v, -1);
  EXPECT_EQ(v->count, 1);
  EXPECT_EQ(cvok_get_item(v, s, 0), pal);
  kelm_destroy_vok(v);
  // A container that never held an item has no slots yet: 0 and the slot below it are outside.
  cvok *empty = kelm_create_vok(0);
  for (int slot : {-1, 0}) {
    EXPECT_EQ(cvok_get_item(empty, slot, 0), nullptr) << slot;
    cvok_delete_item(empty, slot);
    cvok_delete_item_soft(empty, slot);
  }
  EXPECT_EQ(empty->count, 0);
  kelm_destroy_vok(empty);
}

TEST(CvokContainer, GrowsByHalfPlusEight) {
  cvok *v = kelm_create_vok(0);
  std::vector<int> capacities;
  for (int i = 0; i < 70; i++) {
    int before = v->capacity;
    EXPECT_EQ(cvok_add_item(v, 60, tag(i)), i);  // no deletions: slots in order of addition
    if (v->capacity != before) capacities.push_back(v->capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int>{8, 20, 38, 65, 105}));
  for (int i = 0; i < 70; i++) EXPECT_EQ(cvok_get_item(v, i, 60), tag(i));
  cvok_set_size(v, 300);
  EXPECT_EQ(v->capacity, 300);
  cvok_set_size(v, 10);  // never shrinks
  EXPECT_EQ(v->capacity, 300);
  cvok_set_size(v, 301);
  EXPECT_EQ(v->capacity, 301);
  EXPECT_EQ(cvok_add_item(v, 60, tag(70)), 70);
  kelm_destroy_vok(v);
  v = kelm_create_vok(1);
  EXPECT_EQ(v->capacity, 1);
  kelm_destroy_vok(v);
}

TEST(CvokContainer, FixedSizeContainerRefusesWhenFullAndIterates) {
  cvok *v = kelm_create_pea_vok(4, 24);
  ASSERT_NE(v, nullptr);
  std::vector<int> slots;
  for (int i = 0; i < 4; i++) slots.push_back(cvok_get_free_item(v));
  EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(cvok_get_free_item(v), -1);
  EXPECT_EQ(cvok_add_item(v, 5, tag(9)), -1);
  EXPECT_EQ(v->count, 4);
  EXPECT_EQ(v->capacity, 4);
  // The records live in one block; each slot points at its own.
  for (int s = 0; s < 4; s++) {
    EXPECT_EQ(cvok_get_item(v, s, CVOK_TYPE_TAKEN), v->block + s * 24);
    EXPECT_EQ(cvok_get_item_index(v, v->block + s * 24), s);
  }
  EXPECT_EQ(cvok_get_item_index(v, v->block + 5), -1);
  EXPECT_EQ(cvok_get_item_index(v, v->block + 4 * 24), -1);
  cvok_delete_item(v, 1);  // live list 0, 3, 2
  std::vector<void *> walk;
  for (void *it = cvok_first(v); it; it = cvok_next(v, it)) walk.push_back(it);
  EXPECT_EQ(walk, (std::vector<void *>{v->block + 2 * 24, v->block + 3 * 24, v->block}));
  // The freed record comes back as the next free item, still pointing at its record.
  EXPECT_EQ(cvok_get_free_item(v), 1);
  EXPECT_EQ(cvok_get_item(v, 1, 0), v->block + 24);
  cvok_clear(v);
  EXPECT_EQ(v->count, 0);
  EXPECT_EQ(cvok_first(v), nullptr);
  EXPECT_EQ(cvok_next(v, v->block + 24), nullptr);  // a free record one past the count
  EXPECT_EQ(cvok_get_free_item(v), 0);
  EXPECT_EQ(cvok_first(v), v->block);
  EXPECT_EQ(cvok_next(v, v->block), nullptr);
  // A walk may delete the item it stands on: the freed record's next is the walk's next item.
  cvok_get_free_item(v);
  cvok_get_free_item(v);
  walk.clear();
  for (void *it = cvok_first(v); it; it = cvok_next(v, it)) {
    walk.push_back(it);
    cvok_delete_item(v, cvok_get_item_index(v, it));
  }
  EXPECT_EQ(walk, (std::vector<void *>{v->block + 2 * 24, v->block + 24, v->block}));
  EXPECT_EQ(v->count, 0);
  kelm_destroy_vok(v);
  // Record 0 taken back last heads the walk, and the walk goes on from it to the others.
  v = kelm_create_pea_vok(3, 8);
  for (int i = 0; i < 3; i++) cvok_get_free_item(v);
  cvok_delete_item(v, 0);               // live list 2, 1
  EXPECT_EQ(cvok_get_free_item(v), 0);  // live list 2, 1, 0
  walk.clear();
  for (void *it = cvok_first(v); it; it = cvok_next(v, it)) walk.push_back(it);
  EXPECT_EQ(walk, (std::vector<void *>{v->block, v->block + 8, v->block + 16}));
  kelm_destroy_vok(v);
  // Counts and record sizes at their ends (a block past the allocator's largest is refused).
  struct {
    int count, item_size;
    bool made;
  } sizes[] = {
      {1, 1, true}, {0, 8, false}, {1, 0, false}, {-1, 8, false}, {1, (int)KELM_MAX_ALLOC + 1, false}};
  for (const auto &c : sizes) {
    cvok *p = kelm_create_pea_vok(c.count, c.item_size);
    EXPECT_EQ(p != nullptr, c.made) << c.count << " x " << c.item_size;
    if (p) {
      EXPECT_EQ(cvok_get_free_item(p), 0);
    }
    kelm_destroy_vok(p);
  }
}

int hook_calls = 0;
uint32_t hook_type = 0;
void counting_hook(void *item, uint32_t type) {
  hook_calls++;
  hook_type = type;
  kelm_free(item);
}

TEST(CvokContainer, DestroysItemsByTypeNestedFirst) {
  int before = kelm_items_created;
  cvok *outer = kelm_create_vok(0);
  cvok *inner = kelm_create_vok(0);
  cvok_add_item(inner, CVOK_TYPE_BITMAP, kelm_create_bitmap(3, 3, 8));
  cvok_add_item(inner, CVOK_TYPE_PALETTE, kelm_create_palette());
  cvok_add_item(inner, CVOK_TYPE_RAW, kelm_malloc(100));
  cvok_add_item(outer, CVOK_TYPE_VOK, inner);
  cvok_add_item(outer, CVOK_TYPE_FILE, make_stream("a", "abc"));
  cvok_add_item(outer, CVOK_TYPE_VOXMAP, kelm_create_voxmap(2, 2, 2));
  cvok_add_item(outer, 150, kelm_malloc(8));  // no hook: dropped (the test frees it below)
  void *kept = cvok_get_item(outer, 3, 150);
  EXPECT_GT(kelm_items_created, before);
  kelm_destroy_vok(outer);
  EXPECT_EQ(kelm_items_created, before);
  kelm_free(kept);

  hook_calls = 0;  // counted afresh: other cases of this program count with the hook too
  kelm_set_destroy_item_func(counting_hook);
  cvok *v = kelm_create_vok(0);
  cvok_add_item(v, 150, kelm_malloc(8));
  cvok_add_item(v, 40, tag(1));  // types 13-99: never destroyed
  cvok_delete_item(v, 0);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(hook_type, 150u);
  cvok_add_item(v, 151, kelm_malloc(8));
  cvok_clear(v);
  EXPECT_EQ(hook_calls, 2);
  EXPECT_EQ(v->count, 0);
  for (int s = 0; s < v->capacity; s++) EXPECT_EQ(v->index[s], s);
  // The application's types start at 100: the hook gets that one, never 99.
  cvok_add_item(v, CVOK_TYPE_APP - 1, tag(2));
  cvok_add_item(v, CVOK_TYPE_APP, kelm_malloc(8));
  cvok_clear(v);
  EXPECT_EQ(hook_calls, 3);
  EXPECT_EQ(hook_type, (uint32_t)CVOK_TYPE_APP);
  kelm_destroy_vok(v);
  kelm_set_destroy_item_func(nullptr);
}

TEST(CvokContainer, SoftDeleteHandsTheItemBack) {
  cvok *v = kelm_create_vok(0);
  KelmBitmap *b = kelm_create_bitmap(1, 1, 8);
  int s = cvok_add_item(v, CVOK_TYPE_BITMAP, b);
  cvok_delete_item_soft(v, s);
  EXPECT_EQ(v->count, 0);
  EXPECT_EQ(b->w, 1);  // still ours
  kelm_destroy_bitmap(b);
  kelm_destroy_vok(v);
}

// ---- chunk files ----

TEST(VokFile, BitmapAndPaletteMakeTheDocumentedChunks) {
  cvok *v = kelm_create_vok(0);
  strcpy(v->name, "pair");
  KelmBitmap *b = kelm_create_bitmap(2, 2, 8);
  memcpy(b->data, "\x01\x02\x03\x04", 4);
  b->flags = 77;
  cvok_add_item(v, CVOK_TYPE_BITMAP, b);
  cvok_add_item(v, CVOK_TYPE_PALETTE, make_palette(5));
  Bytes bytes = save_to_memory(v);
  ASSERT_EQ(bytes.size(), 884u);
  EXPECT_EQ(id_at(bytes, 0), "CVOK");
  EXPECT_EQ(i32_at(bytes, 4), 68);
  EXPECT_EQ(i32_at(bytes, 8), 1);
  EXPECT_STREQ((const char *)bytes.data() + 12, "pair");
  EXPECT_EQ(i32_at(bytes, 44), 2);
  EXPECT_EQ(id_at(bytes, 76), "CBMP");
  EXPECT_EQ(i32_at(bytes, 80), 24);
  EXPECT_EQ(i32_at(bytes, 84), 2);
  EXPECT_EQ(i32_at(bytes, 92), 8);
  EXPECT_EQ(i32_at(bytes, 96), 77);
  EXPECT_EQ(id_at(bytes, 108), "CPAL");
  EXPECT_EQ(i32_at(bytes, 112), 768);

  cvok *back = load_from_memory(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->name, "pair");
  ASSERT_EQ(back->count, 2);
  KelmBitmap *b2 = (KelmBitmap *)cvok_get_item(back, 0, CVOK_TYPE_BITMAP);
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b2->flags, 77);
  EXPECT_EQ(memcmp(b2->data, "\x01\x02\x03\x04", 4), 0);
  KelmPalette *p2 = (KelmPalette *)cvok_get_item(back, 1, CVOK_TYPE_PALETTE);
  ASSERT_NE(p2, nullptr);
  EXPECT_EQ(memcmp(p2->rgb, ((KelmPalette *)v->items[1])->rgb, 768), 0);
  EXPECT_EQ(save_to_memory(back), bytes);
  kelm_destroy_vok(back);
  kelm_destroy_vok(v);
}

TEST(VokFile, CompressedFormsRoundTrip) {
  CompressChunks on(1);
  cvok *v = kelm_create_vok(0);
  KelmBitmap *small = kelm_create_bitmap(2, 2, 8);
  memcpy(small->data, "\x09\x08\x07\x06", 4);
  cvok_add_item(v, CVOK_TYPE_BITMAP, small);
  cvok_add_item(v, CVOK_TYPE_BITMAP, make_bitmap(300, 200, 32, 3));
  KelmVoxmap *vm = kelm_create_voxmap(9, 8, 7);
  for (int i = 0; i < 9 * 8 * 7; i++) vm->data[i] = (uint8_t)(i % 13);
  vm->flags = 4;
  cvok_add_item(v, CVOK_TYPE_VOXMAP, vm);
  std::string text(100000, 'x');
  for (size_t i = 0; i < text.size(); i += 37) text[i] = (char)('a' + i % 26);
  cvok_add_item(v, CVOK_TYPE_FILE, make_stream("big.txt", text));
  cvok_add_item(v, CVOK_TYPE_FILE, make_stream("empty", ""));
  Bytes bytes = save_to_memory(v);
  EXPECT_LT(bytes.size(), 300u * 200 * 4 / 2);  // the compressed forms were used

  // The small bitmap: "cBMP", still with the uncompressed length, then c and an LZ4 block.
  EXPECT_EQ(id_at(bytes, 76), "cBMP");
  EXPECT_EQ(i32_at(bytes, 80), 24);
  int32_t c = i32_at(bytes, 104);
  char out[4];
  EXPECT_EQ(LZ4_decompress_safe((const char *)bytes.data() + 108, out, c, 4), 4);
  EXPECT_EQ(memcmp(out, "\x09\x08\x07\x06", 4), 0);

  cvok *back = load_from_memory(bytes);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->count, 5);
  KelmBitmap *big = (KelmBitmap *)cvok_get_item(back, 1, CVOK_TYPE_BITMAP);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(memcmp(big->data, ((KelmBitmap *)v->items[1])->data, 300 * 200 * 4), 0);
  KelmVoxmap *vm2 = (KelmVoxmap *)cvok_get_item(back, 2, CVOK_TYPE_VOXMAP);
  ASSERT_NE(vm2, nullptr);
  EXPECT_EQ(vm2->d, 7);
  EXPECT_EQ(vm2->flags, 4);
  EXPECT_EQ(memcmp(vm2->data, vm->data, 9 * 8 * 7), 0);
  KelmFile *f = (KelmFile *)cvok_get_item(back, 3, CVOK_TYPE_FILE);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "big.txt");
  EXPECT_EQ(f->position, 0);
  EXPECT_EQ(stream_text(f), text);
  KelmFile *e = (KelmFile *)cvok_get_item(back, 4, CVOK_TYPE_FILE);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->size, 0);
  kelm_destroy_vok(back);
  kelm_destroy_vok(v);

  // A stream with room for the header and the chunk's head but not its block: the save fails.
  Bytes room(76 + 28);
  KelmFile *full = kelm_fopen_memory(room.data(), (int)room.size());
  cvok *one = kelm_create_vok(0);
  cvok_add_item(one, CVOK_TYPE_BITMAP, make_bitmap(2, 2, 8, 1));
  EXPECT_EQ(kelm_save_vok_file("", one, full), 1);
  EXPECT_EQ(id_at(room, 76), "cBMP");
  kelm_fclose(full);
  kelm_destroy_vok(one);
}

TEST(VokFile, StreamsRoundTripWithNames) {
  cvok *v = kelm_create_vok(0);
  cvok_add_item(v, CVOK_TYPE_FILE, make_stream("boot.kq", "zandev cart\n"));
  std::string binary("\0\1\2\xff", 4);
  cvok_add_item(v, CVOK_TYPE_FILE,
                make_stream(std::string(80, 'n'), binary));  // the name is cut to 63 characters
  KelmFile *empty = make_stream("", "");
  memset(empty->name, 'e', sizeof empty->name);  // no terminating zero: it is written with one
  cvok_add_item(v, CVOK_TYPE_FILE, empty);
  Bytes bytes = save_to_memory(v);
  EXPECT_EQ(bytes[bytes.size() - 1], 0);  // the last byte of the empty stream's name field
  EXPECT_EQ(bytes[bytes.size() - 2], 'e');
  EXPECT_EQ(id_at(bytes, 76), "CFIL");
  EXPECT_EQ(i32_at(bytes, 80), 0);
  EXPECT_EQ(i32_at(bytes, 84), 12);
  cvok *back = load_from_memory(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(stream_text((KelmFile *)back->items[0]), "zandev cart\n");
  EXPECT_STREQ(((KelmFile *)back->items[0])->name, "boot.kq");
  EXPECT_EQ(stream_text((KelmFile *)back->items[1]), binary);
  EXPECT_EQ(strlen(((KelmFile *)back->items[1])->name), 63u);
  EXPECT_EQ(stream_text((KelmFile *)back->items[2]), "");
  EXPECT_EQ(std::string(((KelmFile *)back->items[2])->name), std::string(63, 'e'));
  kelm_destroy_vok(back);
  kelm_destroy_vok(v);
}

// A stream's name is written into a 64-byte field with its end: names of 62 and 63 characters
// are kept whole, and a name field filled to its last byte with no end keeps 63, the item's
// bytes after it intact.
TEST(VokFile, AStreamsNameFillsItsFieldAtItsEndsAndOnePast) {
  constexpr size_t kField = sizeof(KelmFile::name);
  for (const size_t length : {kField - 2, kField - 1, kField}) {
    SCOPED_TRACE(length);
    cvok *v = kelm_create_vok(0);
    KelmFile *item = make_stream("", "after");
    memset(item->name, 0, kField);
    memset(item->name, 'n', length);
    cvok_add_item(v, CVOK_TYPE_FILE, item);
    cvok *back = load_from_memory(save_to_memory(v));
    ASSERT_NE(back, nullptr);
    const KelmFile *f = static_cast<const KelmFile *>(back->items[0]);
    EXPECT_EQ(std::string(f->name), std::string(length < kField ? length : kField - 1, 'n'));
    EXPECT_EQ(stream_text(f), "after");
    kelm_destroy_vok(back);
    kelm_destroy_vok(v);
  }
}

TEST(VokFile, UnsavedTypesAndEmptyContainers) {
  // Raw blocks and nested containers get no chunk; an empty container reads back as null.
  cvok *v = kelm_create_vok(0);
  cvok_add_item(v, CVOK_TYPE_RAW, kelm_malloc(10));
  cvok_add_item(v, CVOK_TYPE_VOK, kelm_create_vok(0));
  Bytes bytes = save_to_memory(v);
  EXPECT_EQ(bytes.size(), 76u);
  EXPECT_EQ(i32_at(bytes, 44), 2);
  EXPECT_EQ(load_from_memory(bytes), nullptr);
  cvok_add_item(v, CVOK_TYPE_PALETTE, make_palette(1));
  cvok *back = load_from_memory(save_to_memory(v));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->count, 1);
  EXPECT_NE(cvok_get_item(back, 0, CVOK_TYPE_PALETTE), nullptr);
  kelm_destroy_vok(back);
  kelm_destroy_vok(v);

  Bytes nop = save_to_memory(nullptr);
  EXPECT_EQ(nop.size(), 8u);
  EXPECT_EQ(id_at(nop, 0), "CNOP");
  EXPECT_EQ(load_from_memory(nop), nullptr);
  EXPECT_EQ(kelm_save_vok_file("", v, nullptr), 1);
  EXPECT_EQ(kelm_load_vok_file("", nullptr), nullptr);
}

TEST(VokFile, LiveItemsAboveTheCountAreSaved) {
  cvok *v = kelm_create_vok(3);  // the last item takes the last slot
  cvok_add_item(v, CVOK_TYPE_FILE, make_stream("a", "A"));
  cvok_add_item(v, CVOK_TYPE_FILE, make_stream("b", "B"));
  cvok_add_item(v, CVOK_TYPE_FILE, make_stream("c", "C"));
  cvok_delete_item(v, 0);  // live slots 2 and 1; slot 2 is not below the count
  cvok *back = load_from_memory(save_to_memory(v));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->count, 2);
  EXPECT_EQ(stream_text((KelmFile *)back->items[0]), "B");  // by slot number
  EXPECT_EQ(stream_text((KelmFile *)back->items[1]), "C");
  kelm_destroy_vok(back);
  kelm_destroy_vok(v);
}

TEST(VokFile, WrongFirstChunkIsRefused) {
  Bytes b;
  put_id(b, "CPAL");
  put_i32(b, 768);
  b.resize(b.size() + 768, 1);
  EXPECT_EQ(load_from_memory(b), nullptr);
  EXPECT_EQ(load_from_memory(Bytes{}), nullptr);
  EXPECT_EQ(load_from_memory(Bytes{'C', 'V'}), nullptr);
}

int hook_chunks = 0;
int claim_cxyz(KelmFile *f, cvok *v, const char *id) {
  if (strcmp(id, "CXYZ") != 0) return 1;
  hook_chunks++;
  int32_t value = kelm_fread_int32(f);
  kelm_fseek(f, 6, 1);
  int32_t *item = (int32_t *)kelm_malloc(4);
  *item = value;
  cvok_add_item(v, 120, item);
  return 0;
}

// A hook that moves the stream to the given byte and declines the chunk.
int decline_at = 0;
int wander_and_decline(KelmFile *f, cvok *, const char *) {
  kelm_fseek(f, decline_at - f->position, SEEK_CUR);
  return 1;
}

// A container of three chunks: a palette, the given chunk, and a stream holding "ok". The middle
// chunk starts at byte 76 + 776.
Bytes palette_chunk_stream(const Bytes &middle) {
  Bytes b;
  put_header(b, 3);
  put_id(b, "CPAL");
  put_i32(b, 768);
  b.resize(b.size() + 768, 2);
  b.insert(b.end(), middle.begin(), middle.end());
  put_id(b, "CFIL");
  put_i32(b, 0);
  put_i32(b, 2);
  b.resize(b.size() + 64, 0);
  b.push_back('o');
  b.push_back('k');
  return b;
}

// The palette and the stream loaded, without the middle chunk.
void expect_palette_and_stream(const Bytes &b) {
  cvok *v = load_from_memory(b);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->count, 2);
  EXPECT_NE(cvok_get_item(v, 0, CVOK_TYPE_PALETTE), nullptr);
  EXPECT_EQ(stream_text((KelmFile *)cvok_get_item(v, 1, CVOK_TYPE_FILE)), "ok");
  kelm_destroy_vok(v);
}

// A chunk that is passed over, put after the palette and the stream: passed over when it ends at
// the file's last byte, and damage when it is a byte longer than the file.
void expect_passed_over_to_the_last_byte(const Bytes &chunk) {
  Bytes last = palette_chunk_stream(Bytes{});
  last.insert(last.end(), chunk.begin(), chunk.end());
  expect_palette_and_stream(last);
  last.pop_back();
  EXPECT_EQ(load_from_memory(last), nullptr);
}

TEST(VokFile, UnknownChunksAreSkippedOrClaimedByTheHook) {
  Bytes unknown;
  put_id(unknown, "CXYZ");
  put_i32(unknown, 10);
  put_i32(unknown, 4242);
  unknown.resize(unknown.size() + 6, 0xEE);
  Bytes b = palette_chunk_stream(unknown);
  expect_palette_and_stream(b);

  hook_chunks = 0;  // counted afresh: other cases of this program claim with the hook too
  kelm_set_load_item_func(claim_cxyz);
  cvok *v = load_from_memory(b);
  kelm_set_load_item_func(nullptr);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->count, 3);
  EXPECT_EQ(hook_chunks, 1);
  EXPECT_EQ(*(int32_t *)cvok_get_item(v, 1, 120), 4242);
  kelm_free(cvok_get_item(v, 1, 120));
  cvok_delete_item_soft(v, 1);
  kelm_destroy_vok(v);
  // A hook that declines is undone wherever it left the stream, the file's first byte too.
  kelm_set_load_item_func(wander_and_decline);
  for (int at : {0, 1}) {
    SCOPED_TRACE(at);
    decline_at = at;
    expect_palette_and_stream(b);
  }
  kelm_set_load_item_func(nullptr);

  // An unknown chunk longer than the data is damage, not something to skip.
  Bytes cut(b.begin(), b.begin() + 76 + 776 + 12);
  EXPECT_EQ(load_from_memory(cut), nullptr);

  // An empty unknown chunk is skipped; so is one that ends at the file's last byte, and one a
  // byte longer is refused.
  Bytes empty;
  put_id(empty, "CXYZ");
  put_i32(empty, 0);
  expect_palette_and_stream(palette_chunk_stream(empty));
  expect_passed_over_to_the_last_byte(unknown);
  // A chunk's length is never negative, whoever reads its payload.
  Bytes negative = unknown;
  int32_t minus_one = -1;
  memcpy(negative.data() + 4, &minus_one, 4);
  kelm_set_load_item_func(claim_cxyz);
  cvok *claimed = load_from_memory(palette_chunk_stream(negative));
  kelm_set_load_item_func(nullptr);
  EXPECT_EQ(claimed, nullptr);
  if (claimed) {
    kelm_free(cvok_get_item(claimed, 1, 120));
    cvok_delete_item_soft(claimed, 1);
    kelm_destroy_vok(claimed);
  }
  // Nor is a header's count: one of -1 is damage, refused before any chunk reaches the hook.
  for (const int32_t count : {0, -1}) {
    Bytes counted = palette_chunk_stream(unknown);
    memcpy(counted.data() + 44, &count, 4);
    hook_chunks = 0;
    kelm_set_load_item_func(claim_cxyz);
    kelm_set_destroy_item_func(counting_hook);  // the claimed item goes with its container
    EXPECT_EQ(load_from_memory(counted), nullptr) << count;
    kelm_set_destroy_item_func(nullptr);
    kelm_set_load_item_func(nullptr);
    EXPECT_EQ(hook_chunks, count == 0 ? 1 : 0) << count;
  }
}

// A sound engine that finds every sound well-formed but has no memory for any: it reads the
// sample count and width, as a reader does before it makes the sound, and gives up.
void *sound_not_made(KelmFile *f, int32_t, int64_t, bool *skipped) {
  kelm_fread_int32(f);
  kelm_fread_int32(f);
  *skipped = true;
  return nullptr;
}

TEST(VokFile, SoundThatCannotBeMadeIsSkipped) {
  KelmSoundItemServices services{};
  services.read_sound = sound_not_made;
  kelm_set_sound_item_services(&services);
  Bytes sound;
  put_id(sound, "CSND");
  put_i32(sound, 24 + 4);
  for (int32_t field : {4, 8, 22050, 1, 0, 0}) put_i32(sound, field);
  sound.resize(sound.size() + 4, 0x80);
  Bytes b = palette_chunk_stream(sound);
  expect_palette_and_stream(b);

  // Skipping goes by the stated length, so a length past the data is still damage: a sound
  // that ends at the file's last byte is skipped, one a byte longer is refused.
  Bytes cut(b.begin(), b.begin() + 76 + 776 + 8 + 20);
  EXPECT_EQ(load_from_memory(cut), nullptr);
  expect_passed_over_to_the_last_byte(sound);
  kelm_set_sound_item_services(nullptr);
}

void save_app_item(KelmFile *f, cvok *v, int slot) {
  kelm_fwrite("CXYZ", 1, 4, f);
  kelm_fwrite_int32(10, f);
  kelm_fwrite_int32(*(int32_t *)v->items[slot], f);
  kelm_fwrite(nullptr, 1, 6, f);
}

std::vector<int> saved_slots;
void note_saved_slot(KelmFile *, cvok *, int slot) { saved_slots.push_back(slot); }

TEST(VokFile, SaveHookWritesApplicationItems) {
  cvok *v = kelm_create_vok(0);
  int32_t *item = (int32_t *)kelm_malloc(4);
  *item = 99;
  cvok_add_item(v, 120, item);
  kelm_set_save_item_func(save_app_item);
  kelm_set_load_item_func(claim_cxyz);
  cvok *back = load_from_memory(save_to_memory(v));
  kelm_set_save_item_func(nullptr);
  kelm_set_load_item_func(nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*(int32_t *)cvok_get_item(back, 0, 120), 99);
  kelm_free(back->items[0]);
  cvok_delete_item_soft(back, 0);
  kelm_destroy_vok(back);
  kelm_free(item);
  cvok_delete_item_soft(v, 0);
  kelm_destroy_vok(v);
  // The hook is handed the application's types, from 100; an item of type 99 is no one's to write.
  cvok *types = kelm_create_vok(0);
  cvok_add_item(types, CVOK_TYPE_APP - 1, tag(1));
  cvok_add_item(types, CVOK_TYPE_APP, tag(2));
  saved_slots.clear();
  kelm_set_save_item_func(note_saved_slot);
  Bytes written = save_to_memory(types);
  kelm_set_save_item_func(nullptr);
  EXPECT_EQ(saved_slots, std::vector<int>{1});
  EXPECT_EQ(written.size(), 76u);
  cvok_clear(types);
  kelm_destroy_vok(types);
}

// Sounds and synthesisers are written by the sound engine, each handed its own item.
std::vector<const void *> written_sounds, written_synths;
int write_sound_tag(KelmFile *, const void *sound) {
  written_sounds.push_back(sound);
  return 0;
}
int write_synth_tag(const void *synth, KelmFile *) {
  written_synths.push_back(synth);
  return 0;
}

TEST(VokFile, SoundsAndSynthsAreWrittenByTheSoundEngine) {
  KelmSoundItemServices services{};
  services.write_sound = write_sound_tag;
  services.kelm_serialise_synth = write_synth_tag;
  kelm_set_sound_item_services(&services);
  cvok *v = kelm_create_vok(0);
  cvok_add_item(v, CVOK_TYPE_SOUND, tag(1));
  cvok_add_item(v, CVOK_TYPE_SYNTH, tag(2));
  cvok_add_item(v, CVOK_TYPE_SOUND, tag(3));
  written_sounds.clear();
  written_synths.clear();
  save_to_memory(v);
  EXPECT_EQ(written_sounds, (std::vector<const void *>{tag(1), tag(3)}));
  EXPECT_EQ(written_synths, std::vector<const void *>{tag(2)});
  for (int s = 2; s >= 0; s--) cvok_delete_item_soft(v, s);
  kelm_destroy_vok(v);
  kelm_set_sound_item_services(nullptr);
}

TEST(VokFile, ManyItemsRoundTrip) {
  cvok *v = kelm_create_vok(0);
  for (int i = 0; i < 3000; i++)
    cvok_add_item(v, CVOK_TYPE_FILE, make_stream("f" + std::to_string(i), std::to_string(i * i)));
  cvok *back = load_from_memory(save_to_memory(v));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->count, 3000);
  for (int i = 0; i < 3000; i += 97)
    EXPECT_EQ(stream_text((KelmFile *)cvok_get_item(back, i, CVOK_TYPE_FILE)), std::to_string(i * i));
  kelm_destroy_vok(back);
  kelm_destroy_vok(v);
}

// ---- disk, virtual disk and sets ----

TEST(VokFile, DiskRoundTripAndRefusedNames) {
  std::string dir = temp_dir();
  std::string path = dir + "/one.vok";
  cvok *v = kelm_create_vok(0);
  cvok_add_item(v, CVOK_TYPE_BITMAP, make_bitmap(5, 3, 8, 1));
  EXPECT_EQ(kelm_save_vok(path.c_str(), v), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary file left
  cvok *back = kelm_load_vok(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(((KelmBitmap *)back->items[0])->w, 5);
  kelm_destroy_vok(back);
  EXPECT_EQ(kelm_save_vok((dir + "/con.vok").c_str(), v), 1);
  EXPECT_EQ(kelm_save_vok((dir + "/missing/x.vok").c_str(), v), 1);
  EXPECT_EQ(kelm_load_vok((dir + "/nul.vok").c_str()), nullptr);
  EXPECT_EQ(kelm_load_vok((dir + "/absent.vok").c_str()), nullptr);
  kelm_destroy_vok(v);
}

// A head load reads the first items as a whole load does and stops there; asking for more
// items than the file holds reads them all.
TEST(VokFile, HeadLoadReadsOnlyTheFirstItems) {
  std::string dir = temp_dir();
  std::string path = dir + "/head.vok";
  cvok *v = kelm_create_vok(0);
  for (int i = 0; i < 5; i++)
    cvok_add_item(v, CVOK_TYPE_FILE, make_stream("f" + std::to_string(i), std::string(i * 100, 'a' + i)));
  ASSERT_EQ(kelm_save_vok(path.c_str(), v), 0);
  for (int n : {1, 3, 5, 9}) {
    cvok *head = kelm_load_vok_head(path.c_str(), n);
    ASSERT_NE(head, nullptr) << n;
    EXPECT_EQ(head->count, std::min(n, 5)) << n;
    for (int i = 0; i < head->count; i++)
      EXPECT_EQ(stream_text((KelmFile *)cvok_get_item(head, i, CVOK_TYPE_FILE)),
                std::string(i * 100, 'a' + i));
    kelm_destroy_vok(head);
  }
  // What lies past the head is not read: a cut-off last item, which refuses the whole file,
  // leaves the head as it was.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 50);
  cvok *head = kelm_load_vok_head(path.c_str(), 2);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->count, 2);
  kelm_destroy_vok(head);
  EXPECT_EQ(kelm_load_vok(path.c_str()), nullptr);
  kelm_destroy_vok(v);
}

TEST(VokFile, LoadFallsBackToTheVirtualDisk) {
  cvok *v = kelm_create_vok(0);
  cvok_add_item(v, CVOK_TYPE_FILE, make_stream("x", "from vdisk"));
  KelmFile *f = kelm_fopen_vdisk("/nowhere/vok_test_vdisk.vok", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(kelm_save_vok_file("", v, f), 0);
  kelm_fclose(f);  // stays in the virtual disk
  cvok *back = kelm_load_vok("/nowhere/vok_test_vdisk.vok");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(stream_text((KelmFile *)back->items[0]), "from vdisk");
  kelm_destroy_vok(back);
  kelm_destroy_vok(v);
}

TEST(VokSet, EntriesAndMarkersInOrder) {
  cvok *set[CVOK_SET_SIZE];
  std::fill(set, set + CVOK_SET_SIZE, (cvok *)tag(1));
  cvok_set_init(set);
  for (int i = 0; i < CVOK_SET_SIZE; i++) ASSERT_EQ(set[i], nullptr) << i;
  set[0] = kelm_create_vok(0);
  cvok_add_item(set[0], CVOK_TYPE_PALETTE, make_palette(0));
  set[2] = kelm_create_vok(0);
  cvok_add_item(set[2], CVOK_TYPE_FILE, make_stream("two", "2"));
  cvok_add_item(set[2], CVOK_TYPE_BITMAP, make_bitmap(4, 4, 8, 2));
  set[255] = kelm_create_vok(0);  // an empty container: its header alone, the set's last bytes

  std::string path = temp_dir() + "/set.vok";
  ASSERT_EQ(kelm_save_vok_set(path.c_str(), set), 0);
  KelmFile *f = kelm_load_file(path.c_str());
  ASSERT_NE(f, nullptr);
  Bytes bytes(f->data, f->data + f->size);
  kelm_fclose(f);
  Bytes e0 = save_to_memory(set[0]);
  Bytes e2 = save_to_memory(set[2]);
  ASSERT_EQ(bytes.size(), e0.size() + 8 + e2.size() + 252 * 8 + 76);
  EXPECT_TRUE(std::equal(e0.begin(), e0.end(), bytes.begin()));
  EXPECT_EQ(id_at(bytes, e0.size()), "CNOP");
  EXPECT_TRUE(std::equal(e2.begin(), e2.end(), bytes.begin() + e0.size() + 8));
  for (int i = 0; i < 252; i++) EXPECT_EQ(id_at(bytes, e0.size() + 8 + e2.size() + 8 * i), "CNOP");
  EXPECT_EQ(id_at(bytes, bytes.size() - 76), "CVOK");
  EXPECT_EQ(i32_at(bytes, bytes.size() - 32), 0);  // its count

  cvok *back[CVOK_SET_SIZE];
  ASSERT_EQ(kelm_load_vok_set(path.c_str(), back), 0);
  for (int i = 0; i < CVOK_SET_SIZE; i++) EXPECT_EQ(back[i] != nullptr, i == 0 || i == 2) << i;
  EXPECT_EQ(back[2]->count, 2);
  cvok_set_clear(back);

  ASSERT_EQ(kelm_load_vok_set_from_memory(bytes.data(), (int)bytes.size(), back), 0);
  EXPECT_EQ(stream_text((KelmFile *)back[2]->items[0]), "2");
  cvok_set_clear(back);
  cvok_set_clear(set);
  EXPECT_EQ(kelm_load_vok_set("/nonexistent/set.vok", back), 1);
  EXPECT_EQ(kelm_load_vok_set("aux.vok", back), 1);
}

TEST(VokSet, FullSetOfBigContainers) {
  CompressChunks on(1);
  cvok *set[CVOK_SET_SIZE];
  for (int i = 0; i < CVOK_SET_SIZE; i++) {
    set[i] = kelm_create_vok(0);
    snprintf(set[i]->name, sizeof set[i]->name, "entry %d", i);
    for (int k = 0; k < 4; k++)
      cvok_add_item(set[i], CVOK_TYPE_BITMAP, make_bitmap(1 + k, 1 + i % 7, 8, i + k));
  }
  std::string path = temp_dir() + "/full.vok";
  ASSERT_EQ(kelm_save_vok_set(path.c_str(), set), 0);
  cvok *back[CVOK_SET_SIZE];
  ASSERT_EQ(kelm_load_vok_set(path.c_str(), back), 0);
  for (int i = 0; i < CVOK_SET_SIZE; i++) {
    ASSERT_NE(back[i], nullptr);
    EXPECT_EQ(std::string(back[i]->name), "entry " + std::to_string(i));
    ASSERT_EQ(back[i]->count, 4);
    KelmBitmap *a = (KelmBitmap *)set[i]->items[3], *b = (KelmBitmap *)back[i]->items[3];
    EXPECT_EQ(memcmp(a->data, b->data, a->w * a->h), 0);
  }
  cvok_set_clear(back);
  cvok_set_clear(set);
}

TEST(VokSet, TextListLoadsEachEntry) {
  std::string dir = temp_dir();
  cvok *v = kelm_create_vok(0);
  cvok_add_item(v, CVOK_TYPE_FILE, make_stream("n", "seven"));
  ASSERT_EQ(kelm_save_vok((dir + "/seven.vok").c_str(), v), 0);
  // The shortest line read has four characters (the name "vv" is found on the virtual disk).
  for (const char *name : {"v", "vv"}) {
    KelmFile *vf = kelm_fopen_vdisk(name, "wb");
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(kelm_save_vok_file("", v, vf), 0);
    kelm_fclose(vf);
  }
  std::string list = "// a comment\r\n7 " + dir + "/seven.vok\r\n\n1\n300 " + dir + "/seven.vok\n-1 " + dir +
                     "/seven.vok\n3 " + dir + "/absent.vok\n0 " + dir + "/seven.vok\n255 " + dir +
                     "/seven.vok\n256 " + dir + "/seven.vok\n5 v\n6 vv";
  std::string path = dir + "/list.txt";
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(list.data(), 1, list.size(), f);
  fclose(f);
  cvok *set[CVOK_SET_SIZE];
  ASSERT_EQ(kelm_load_vok_set_from_text_file(path.c_str(), set), 0);
  kelm_destroy_vok(v);
  for (int i = 0; i < CVOK_SET_SIZE; i++)
    EXPECT_EQ(set[i] != nullptr, i == 0 || i == 6 || i == 7 || i == 255) << i;
  EXPECT_EQ(stream_text((KelmFile *)set[7]->items[0]), "seven");
  cvok_set_clear(set);
  EXPECT_EQ(kelm_load_vok_set_from_text_file((dir + "/none.txt").c_str(), set), 1);
}

// ---- models, materials and animations ----

cmodel *make_model(bool bones) {
  cmodel *m = kelm_create_model();
  cmodel_new_vertex(m, 0, 0, 0);
  cmodel_new_vertex(m, 0, 1, 0);
  cmodel_new_vertex(m, 1, 1, 0.5f);
  cmodel_new_vertex(m, 1, 0, -2);
  if (bones) {
    int bone = cmodel_new_polygon(m, 2);  // a two-vertex polygon is a bone
    m->polygons[bone].indices[0] = 0;
    m->polygons[bone].indices[1] = 1;
    // the bone's own vertices follow it, the others no bone; none has a second
    for (int i = 0; i < 4; i++)
      m->bone_vertices[i] = {(int16_t)(i < 2 ? 0 : -1), -1, 0.25f * (float)(i + 1), {}, {}};
  }
  int tri = cmodel_new_triangle(m, 1, 2, 3);
  m->polygons[tri].attr_a = 5;
  m->polygons[tri].attr_b = -3;
  m->polygons[tri].corners[3] = 0xC0FFEE;
  int big = cmodel_new_polygon(m, 9);  // more corners than fit inline
  for (int k = 0; k < 9; k++) m->polygons[big].indices[k] = k % 4;
  return m;
}

canim *make_anim() {
  canim *a = kelm_create_anim();
  a->values[0] = 11;
  a->values[1] = 22;
  for (int i = 0; i < 2; i++) {
    int idx = canim_new_actor(a);
    cactor *ac = &a->actors[idx];
    ac->values[2] = 100 + i;
    ac->extra[1] = 7;
    canim_channel_set_num_states(ac->vec[1], 3);
    for (int s = 0; s < 3; s++) ac->vec[1]->times[s] = s * 10;
    ac->vec[1]->states[5] = 42;
    ac->num_bones = 2;
    ac->bones = (canim_channel **)kelm_calloc(2 * (int)sizeof(canim_channel *));
    ac->bones[0] = i == 0 ? kelm_create_anim_channel(16) : nullptr;  // missing: written as an empty one
    ac->bones[1] = kelm_create_anim_channel(16);
    canim_channel_set_num_states(ac->bones[1], 2);
    ac->bones[1]->modes[1] = 1;
    canim_channel_set_num_states(ac->command, 1);
    ac->command->states[0] = 2;
  }
  return a;
}

TEST(VokFile, ModelsMaterialsAndAnimationsRoundTrip) {
  for (bool bones : {false, true}) {
    cvok *v = kelm_create_vok(0);
    cvok_add_item(v, CVOK_TYPE_MODEL, make_model(bones));
    KelmMaterial *mat = kelm_create_material();
    for (int i = 0; i < 96; i++) mat->bytes[i] = (uint8_t)(i * 3);
    cvok_add_item(v, CVOK_TYPE_MATERIAL, mat);
    cvok_add_item(v, CVOK_TYPE_ANIM, make_anim());
    // A model whose bone table agrees with its bones, none or one, is written without complaint.
    static std::string logged;
    static const KelmLogServices capture = {[](const char *text) { logged += text; }};
    logged.clear();
    kelm_set_log_services(&capture);
    Bytes bytes = save_to_memory(v);
    kelm_set_log_services(nullptr);
    EXPECT_EQ(logged.find("Assertion failed"), std::string::npos) << logged;
    cvok *back = load_from_memory(bytes);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->count, 3);
    cmodel *m = (cmodel *)cvok_get_item(back, 0, CVOK_TYPE_MODEL);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->num_vertices, 4);
    int first = bones ? 1 : 0;  // the bone comes first
    EXPECT_EQ(m->num_polygons, 2 + first);
    EXPECT_EQ(m->num_bones, first);
    EXPECT_EQ(m->vertices[3].z, -2.0f);
    EXPECT_EQ(m->polygons[first].attr_b, -3);
    EXPECT_EQ(m->polygons[first].corners[3], 0xC0FFEEu);
    EXPECT_EQ(m->polygons[first + 1].num_vertices, 9);
    EXPECT_EQ(m->polygons[first + 1].indices[8], 0);
    EXPECT_EQ(bones, m->bone_vertices != nullptr);
    if (m->bone_vertices) {
      for (int i = 0; i < 4; i++) {
        EXPECT_EQ(m->bone_vertices[i].bone_a, i < 2 ? 0 : -1) << i;
        EXPECT_EQ(m->bone_vertices[i].bone_b, -1) << i;
        EXPECT_EQ(m->bone_vertices[i].weight, 0.25f * (float)(i + 1)) << i;
      }
    }
    KelmMaterial *mat2 = (KelmMaterial *)cvok_get_item(back, 1, CVOK_TYPE_MATERIAL);
    ASSERT_NE(mat2, nullptr);
    EXPECT_EQ(memcmp(mat2->bytes, mat->bytes, 96), 0);
    canim *a = (canim *)cvok_get_item(back, 2, CVOK_TYPE_ANIM);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->values[1], 22);
    ASSERT_EQ(a->num_actors, 2);
    EXPECT_EQ(a->actors[1].values[2], 101);
    EXPECT_EQ(a->actors[1].extra[1], 7);
    ASSERT_EQ(a->actors[1].vec[1]->count, 3);
    EXPECT_EQ(a->actors[1].vec[1]->times[2], 20);
    EXPECT_EQ(a->actors[1].vec[1]->states[5], 42);
    ASSERT_EQ(a->actors[1].num_bones, 2);
    EXPECT_EQ(a->actors[1].bones[0]->count, 0);
    ASSERT_EQ(a->actors[1].bones[1]->count, 2);
    EXPECT_EQ(a->actors[1].bones[1]->modes[1], 1);
    EXPECT_EQ(a->actors[1].command->states[0], 2);
    // Everything the file holds survives a second pass unchanged.
    EXPECT_EQ(save_to_memory(back), bytes) << "bones " << bones;
    kelm_destroy_vok(back);
    kelm_destroy_vok(v);
  }
}

// ---- hostile files ----

// Every item of a container the reader accepted must be whole.
void expect_consistent(const cvok *v) {
  for (int i = 0; i < v->count; i++) {
    int s = v->index[i];
    switch (v->types[s]) {
      case CVOK_TYPE_BITMAP: {
        const KelmBitmap *b = (const KelmBitmap *)v->items[s];
        ASSERT_GE(b->w, 1);
        ASSERT_GE(b->h, 1);
        volatile uint8_t last = b->rows[b->h - 1][b->w * b->bpp / 8 - 1];  // ASan checks the storage
        (void)last;
        break;
      }
      case CVOK_TYPE_FILE: {
        const KelmFile *f = (const KelmFile *)v->items[s];
        ASSERT_GE(f->size, 0);
        ASSERT_LE(f->size, f->capacity);
        break;
      }
      case CVOK_TYPE_PALETTE:
      case CVOK_TYPE_VOXMAP:
      case CVOK_TYPE_MODEL:
      case CVOK_TYPE_MATERIAL:
      case CVOK_TYPE_ANIM:
        break;
      default:
        ADD_FAILURE() << "unexpected item type " << v->types[s];
    }
  }
}

struct Fixture {
  Bytes bytes;
  std::vector<size_t> ends;  // where the header and each item chunk end
};

Fixture corruption_fixture(int compressed) {
  CompressChunks on(compressed);
  cvok *v = kelm_create_vok(0);
  strcpy(v->name, "fixture");
  cvok_add_item(v, CVOK_TYPE_BITMAP, make_bitmap(6, 5, 8, 1));
  cvok_add_item(v, CVOK_TYPE_PALETTE, make_palette(3));
  cvok_add_item(v, CVOK_TYPE_FILE,
                make_stream("cart.kq", "print('hello')\n-- some text to compress compress compress\n"));
  cvok_add_item(v, CVOK_TYPE_BITMAP, make_bitmap(3, 4, 32, 9));
  KelmVoxmap *vm = kelm_create_voxmap(3, 2, 2);
  cvok_add_item(v, CVOK_TYPE_VOXMAP, vm);
  cvok_add_item(v, CVOK_TYPE_MODEL, make_model(true));
  cvok_add_item(v, CVOK_TYPE_MATERIAL, kelm_create_material());
  cvok_add_item(v, CVOK_TYPE_ANIM, make_anim());
  Fixture fx{save_to_memory(v), {76}};
  // Each item's chunk is what a container holding that item alone adds to the header.
  for (int s = 0; s < v->count; s++) {
    cvok *one = kelm_create_vok(0);
    cvok_add_item(one, v->types[s], v->items[s]);
    fx.ends.push_back(fx.ends.back() + save_to_memory(one).size() - 76);
    cvok_delete_item_soft(one, 0);
    kelm_destroy_vok(one);
  }
  kelm_destroy_vok(v);
  return fx;
}

TEST(VokCorruption, EveryTruncationIsRefusedOrAWholePrefix) {
  for (int compressed = 0; compressed < 2; compressed++) {
    Fixture fx = corruption_fixture(compressed);
    const Bytes &good = fx.bytes;
    const std::vector<size_t> &ends = fx.ends;
    ASSERT_EQ(ends.size(), 9u);
    ASSERT_EQ(ends.back(), good.size());
    for (size_t n = 0; n < good.size(); n++) {
      Bytes cut(good.begin(), good.begin() + n);
      cvok *v = load_from_memory(cut);
      // A cut that falls exactly between two chunks leaves a well-formed, shorter file: its
      // whole items load. Any other cut is refused.
      size_t whole = 0;
      bool boundary = false;
      for (size_t k = 0; k < ends.size(); k++) {
        if (ends[k] == n) boundary = true;
        if (ends[k] <= n) whole = k;  // chunks after the header
      }
      if (boundary && whole > 0) {
        ASSERT_NE(v, nullptr) << "cut at " << n;
        EXPECT_EQ(v->count, (int)whole);
        expect_consistent(v);
      } else {
        EXPECT_EQ(v, nullptr) << "cut at " << n << " compressed " << compressed;
      }
      kelm_destroy_vok(v);
    }
  }
}

TEST(VokCorruption, BitFlipsNeverReadOutOfBounds) {
  int refused = 0, accepted = 0;
  for (int compressed = 0; compressed < 2; compressed++) {
    Bytes good = corruption_fixture(compressed).bytes;
    for (size_t at = 0; at < good.size(); at++) {
      for (int bit : {0, 3, 6, 7}) {
        Bytes bad = good;
        bad[at] ^= (uint8_t)(1 << bit);
        cvok *v = load_from_memory(bad);
        if (v) {
          accepted++;
          expect_consistent(v);
        } else {
          refused++;
        }
        kelm_destroy_vok(v);
      }
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(accepted, 0);  // flips inside pixel or text bytes cannot be told from real data
}

TEST(VokCorruption, StructuralDamageIsRefused) {
  Bytes good = corruption_fixture(0).bytes;
  // Offsets of the bitmap chunk (right after the 76-byte header).
  struct Case {
    const char *what;
    size_t at;
    int32_t value;
  } cases[] = {
      {"header length", 4, 67},
      {"version", 8, 2},
      {"negative count", 44, -1},
      {"count below the items", 44, 4},
      {"count one below the items", 44, 7},
      {"bitmap length", 80, 51},
      {"bitmap width 0", 84, 0},
      {"bitmap huge width", 84, 0x40000000},
      {"bitmap huge height", 88, 0x7fffffff},
      {"bitmap depth 12", 92, 12},
      {"negative chunk length", 80, -8},
  };
  for (const Case &c : cases) {
    Bytes bad = good;
    memcpy(bad.data() + c.at, &c.value, 4);
    EXPECT_EQ(load_from_memory(bad), nullptr) << c.what;
  }
  // Sizes far beyond the data are refused before anything is allocated.
  struct Hand {
    const char *what;
    const char *id;
    std::vector<int32_t> fields;
  } hands[] = {
      {"file size", "CFIL", {0, 0x3ffffff0}},
      {"compressed file size", "cFIL", {0, 0x3ffffff0}},
      {"bitmap pixels", "CBMP", {65556, 16384, 1, 32, 0, 0}},
      {"compressed bitmap block", "cBMP", {65556, 16384, 1, 32, 0, 0, 0x7ffffff0}},
      {"compressed bitmap ratio", "cBMP", {65556, 16384, 1, 32, 0, 0, 4}},
      {"voxel map", "CVMP", {20 + 1000000, 100, 100, 100, 0, 0}},
      // sides whose product overflows 64 bits (the length matches a wrapped product)
      {"voxel map sides", "CVMP", {19, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0, 0}},
      {"bitmap sides", "CBMP", {19, 0x7fffffff, 0x7fffffff, 32, 0, 0}},
      {"model vertices", "CMOD", {0, 0x10000000, 0, 0}},
      {"model polygons", "CMOD", {0, 0, 0x7fffffff, 0}},
      {"model bones above polygons", "CMOD", {0, 0, 1, 2}},
      {"model polygon corners", "CMOD", {0, 0, 1, 0, 0x7ffe}},
      {"animation actors", "CANI", {0, 0x7fffffff, 0, 0, 0, 0, 0, 0, 0}},
      {"material length", "CMAT", {95}},
      {"palette length", "CPAL", {767}},
  };
  for (const Hand &h : hands) {
    Bytes b;
    put_header(b, 1);
    put_id(b, h.id);
    for (int32_t f : h.fields) put_i32(b, f);
    if (std::string(h.id).find("FIL") != std::string::npos) b.resize(b.size() + 64, 'n');
    b.resize(b.size() + 16, 0);
    EXPECT_EQ(load_from_memory(b), nullptr) << h.what;
  }
  // A corrupt LZ4 block is refused, not half-decoded.
  CompressChunks on(1);
  Bytes packed = corruption_fixture(1).bytes;
  Bytes bad = packed;
  int32_t c = i32_at(bad, 104);
  for (int32_t i = 0; i < c; i++) bad[108 + i] = 0xF0;
  EXPECT_EQ(load_from_memory(bad), nullptr);
}

// A container of one chunk, the file's last: `id`, `length`, then `payload`.
Bytes last_chunk(const char *id, int32_t length, const Bytes &payload) {
  Bytes b;
  put_header(b, 1);
  put_id(b, id);
  put_i32(b, length);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// A model's payload: nv vertices (none written when nv is negative) and np polygons of `corners`
// corners each, on vertex 0; the first nb polygons are bones, and with bones and vertices the
// bone table follows, each vertex on the last bone at half weight.
Bytes model_payload(int32_t nv, int32_t np, int corners, int32_t nb = 0) {
  Bytes b;
  for (int32_t field : {nv, np, nb}) put_i32(b, field);
  b.resize(b.size() + 12 * (size_t)std::max(nv, 0), 0);
  for (int i = 0; i < np; i++) {
    b.insert(b.end(), {(uint8_t)corners, (uint8_t)(corners >> 8), 0, 0, 0, 0});
    b.resize(b.size() + 12 * (size_t)corners, 0);
  }
  for (int i = 0; nb > 0 && i < nv; i++) {
    b.insert(b.end(), {(uint8_t)(nb - 1), 0, 0, 0});
    const float half = 0.5f;
    b.insert(b.end(), (const uint8_t *)&half, (const uint8_t *)&half + 4);
  }
  return b;
}

// An animation's payload: the count `na`, then `actors` actors with empty vector channels, k
// empty bone channels each (none written when k is negative) and a command channel of
// `commands` zeroed states.
Bytes anim_payload(int32_t na, int actors, int32_t k, int32_t commands = 0) {
  Bytes b;
  put_i32(b, na);
  b.resize(b.size() + 28, 0);
  for (int i = 0; i < actors; i++) {
    b.resize(b.size() + 64, 'a');
    for (int32_t field : {0, 0, 0, 0, k, 0, 0, 0, 0}) put_i32(b, field);
    b.resize(b.size() + 4 * (3 + (size_t)std::max(k, 0)), 0);  // vector and bone channels
    put_i32(b, commands);
    b.resize(b.size() + 32 * (size_t)commands, 0);  // 24 bytes of state, a time and a mode each
  }
  return b;
}

Bytes cut_last(Bytes b, size_t n = 1) {
  b.resize(b.size() - n);
  return b;
}

// Bytes allocated while reading `bytes` (-1 when they cannot be counted); *out gets the result.
int64_t bytes_allocated_loading(const Bytes &bytes, cvok **out);
Bytes lz4_block(const Bytes &raw);
Bytes compressed_chunk(const char *id, const std::vector<int32_t> &fields, const Bytes &block);

// A 100 x 100 bitmap of 8 bits a pixel, of bytes LZ4 hardly shrinks.
Bytes bitmap_pixels() {
  Bytes pixels(100 * 100);
  uint32_t x = 1;
  for (uint8_t &p : pixels) p = (uint8_t)((x = x * 1664525u + 1013904223u) >> 24);
  return pixels;
}

// The bitmap as the file's last chunk: its pixels as they are, or as an LZ4 block.
Bytes bitmap_chunk(bool compressed) {
  const Bytes pixels = bitmap_pixels();
  if (compressed)
    return compressed_chunk("cBMP", {(int32_t)pixels.size() + 20, 100, 100, 8, 0, 0}, lz4_block(pixels));
  Bytes payload;
  for (int32_t field : {100, 100, 8, 0, 0}) put_i32(payload, field);
  payload.insert(payload.end(), pixels.begin(), pixels.end());
  return last_chunk("CBMP", (int32_t)pixels.size() + 20, payload);
}

// Models (vertices and polygons against the bytes left, a polygon's corners against its cap and
// the bytes left), animations (actors against the bytes the smallest takes, bone channels, a
// channel's states), materials and palettes, each chunk the file's last so that its end is the
// file's. A chunk that claims more than the bytes left is refused before anything of the size
// it claims is allocated.
TEST(VokBounds, EachChunkAtAndPastItsBound) {
  const Bytes vertices = last_chunk("CMOD", 0, model_payload(1000, 0, 0));
  const Bytes polygon = last_chunk("CMOD", 0, model_payload(1, 1, 1000));
  const Bytes actors = last_chunk("CANI", 0, anim_payload(100, 100, 0));
  const Bytes bones = last_chunk("CANI", 0, anim_payload(1, 1, 1000));
  const Bytes commands = last_chunk("CANI", 0, anim_payload(1, 1, 0, 1000));
  struct Case {
    const char *what;
    Bytes file;
    bool loads;
    int64_t claimed = 0;  // bytes of storage a refused chunk claims, none of which it may allocate
  } cases[] = {
      {"model of 1000 vertices, to the last byte", vertices, true},
      {"model of 1000 vertices, a byte short", cut_last(vertices), false, 12000},
      {"polygon of 1000 corners, to the last byte", polygon, true},
      {"polygon of 1000 corners, a byte short", cut_last(polygon), false, 12000},
      {"polygon of 32766 corners", last_chunk("CMOD", 0, model_payload(1, 1, 32766)), true},
      {"polygon of 32767 corners", last_chunk("CMOD", 0, model_payload(1, 1, 32767)), false},
      {"model of no vertices", last_chunk("CMOD", 0, model_payload(0, 0, 0)), true},
      {"model of -1 vertices", last_chunk("CMOD", 0, model_payload(-1, 0, 0)), false},
      {"model of no bones", last_chunk("CMOD", 0, model_payload(1, 1, 2, 0)), true},
      {"model of -1 bones", last_chunk("CMOD", 0, model_payload(1, 1, 2, -1)), false},
      // a bone table is there only with bones and vertices, one entry a vertex
      {"model of a bone and no vertices", last_chunk("CMOD", 0, model_payload(0, 1, 2, 1)), true},
      {"model of two bones and one vertex, to the last byte",
       last_chunk("CMOD", 0, model_payload(1, 2, 2, 2)), true},
      {"model of two bones and one vertex, a byte short",
       cut_last(last_chunk("CMOD", 0, model_payload(1, 2, 2, 2))), false},
      {"animation of no actors", last_chunk("CANI", 0, anim_payload(0, 0, 0)), true},
      {"animation of -1 actors", last_chunk("CANI", 0, anim_payload(-1, 0, 0)), false},
      {"100 empty actors, to the last byte", actors, true},
      {"100 empty actors, a byte short", cut_last(actors), false, 100 * 116},
      {"actor of one bone channel", last_chunk("CANI", 0, anim_payload(1, 1, 1)), true},
      {"actor of -1 bone channels", last_chunk("CANI", 0, anim_payload(1, 1, -1)), false},
      {"actor of 1000 bone channels, to the last byte", bones, true},
      // the bytes left hold the 1000 channels' counts but for one byte
      {"actor of 1000 bone channels, their counts a byte short", cut_last(bones, 17), false, 4000},
      {"command channel of 1000 states, to the last byte", commands, true},
      {"command channel of 1000 states, a byte short", cut_last(commands), false, 32000},
      {"material, to the last byte", last_chunk("CMAT", 96, Bytes(96, 7)), true},
      {"material, a byte short", last_chunk("CMAT", 96, Bytes(95, 7)), false, (int64_t)sizeof(KelmMaterial)},
      {"palette, to the last byte", last_chunk("CPAL", 768, Bytes(768, 7)), true},
      {"palette, a byte short", last_chunk("CPAL", 768, Bytes(767, 7)), false, (int64_t)sizeof(KelmPalette)},
      {"bitmap, to the last byte", bitmap_chunk(false), true},
      {"bitmap, a byte short", cut_last(bitmap_chunk(false)), false, 100 * 100},
      // nor is the block read into memory when the file cannot hold it
      {"compressed bitmap, to the last byte", bitmap_chunk(true), true},
      {"compressed bitmap, its block a byte short", cut_last(bitmap_chunk(true)), false,
       (int64_t)lz4_block(bitmap_pixels()).size()},
  };
  // What a file refused at its first chunk's length costs: the container alone.
  cvok *none = nullptr;
  const int64_t container = bytes_allocated_loading(last_chunk("CMAT", -1, {}), &none);
  ASSERT_EQ(none, nullptr);
  for (const Case &c : cases) {
    cvok *v = nullptr;
    int64_t used = bytes_allocated_loading(c.file, &v);
    EXPECT_EQ(v != nullptr, c.loads) << c.what;
    if (v) {
      EXPECT_EQ(v->count, 1) << c.what;
      expect_consistent(v);
    }
    if (c.claimed > 0 && used >= 0) {
      EXPECT_LT(used, container + c.claimed) << c.what;
    }
    kelm_destroy_vok(v);
  }
}

// The sizes that follow the allocator's limit, at it and one past, the limit lowered to 4 KiB so
// that no gigabyte is asked for: a container's slot arrays (a table of pointers that stays 64
// bytes under the limit; one past it is a slot more, or, at a limit 7 bytes past a multiple of
// 8, a table 63 bytes under it), a fixed-size container's block of records (the limit itself), an
// item's payload read from a file (64 bytes under the limit), as the pixels of a bitmap and as
// the bytes of a stream, and the pixels of a bitmap whose rows lie apart, gathered to be written
// compressed (as much as an item may hold).
TEST(VokBounds, ContainersAndItemsAtTheAllocatorLimitAndOnePast) {
  constexpr int32_t kLimit = 4096;
  constexpr int32_t kItem = kLimit - 64;  // 63 x 64
  struct Slots {
    int32_t limit;
    int capacity;
    bool made;
  } slots[] = {{kLimit, kItem / 8, true}, {kLimit, kItem / 8 + 1, false}, {kLimit + 7, kItem / 8 + 1, false}};
  for (const Slots &c : slots) {
    SCOPED_TRACE(c.limit);
    AllocLimit lowered(c.limit);
    cvok *v = kelm_create_vok(c.capacity);
    EXPECT_EQ(v ? v->capacity : 0, c.made ? c.capacity : 0) << c.capacity;
    kelm_destroy_vok(v);
  }
  AllocLimit lowered(kLimit);
  // A file of as many palettes as the slot arrays can grow to hold (390: the next growth, to
  // 593 slots, passes the limit), and of one more, whose item finds no slot: the file is refused.
  for (const int items : {390, 391}) {
    Bytes file;
    put_header(file, items);
    for (int i = 0; i < items; i++) {
      put_id(file, "CPAL");
      put_i32(file, 768);
      file.resize(file.size() + 768, (uint8_t)i);
    }
    cvok *v = load_from_memory(file);
    EXPECT_EQ(v ? v->count : 0, items == 390 ? 390 : 0) << items;
    kelm_destroy_vok(v);
  }
  for (const int record : {kLimit, kLimit + 1}) {
    cvok *v = kelm_create_pea_vok(1, record);
    EXPECT_EQ(v != nullptr, record == kLimit) << record;
    if (v) {
      EXPECT_EQ(cvok_get_free_item(v), 0);
    }
    kelm_destroy_vok(v);
  }
  // An animation of as many actors as their array can hold, and of one more, which finds no room.
  const int most_actors = kLimit / (int)sizeof(cactor);
  for (const int actors : {most_actors, most_actors + 1}) {
    cvok *v = load_from_memory(last_chunk("CANI", 0, anim_payload(actors, actors, 0)));
    canim *a = v ? (canim *)cvok_get_item(v, 0, CVOK_TYPE_ANIM) : nullptr;
    EXPECT_EQ(a ? a->num_actors : 0, actors == most_actors ? actors : 0) << actors;
    kelm_destroy_vok(v);
  }
  // a chunk whose payload is `n` bytes counting up, after its fields
  auto chunk = [](const char *id, int32_t length, std::vector<int32_t> fields, int32_t n) {
    Bytes payload;
    for (int32_t f : fields) put_i32(payload, f);
    if (strcmp(id, "CFIL") == 0) payload.resize(payload.size() + 64, 'n');
    for (int32_t i = 0; i < n; i++) payload.push_back((uint8_t)(i * 7 + (i >> 8)));
    return last_chunk(id, length, payload);
  };
  struct Case {
    const char *what;
    Bytes file;
    uint32_t type;  // 0: refused
  } cases[] = {
      {"bitmap of the largest payload", chunk("CBMP", kItem + 20, {63, 64, 8, 0, 0}, kItem),
       CVOK_TYPE_BITMAP},
      {"bitmap of one column more", chunk("CBMP", 64 * 64 + 20, {64, 64, 8, 0, 0}, 64 * 64), 0},
      {"stream of the largest payload", chunk("CFIL", 0, {kItem}, kItem), CVOK_TYPE_FILE},
      {"stream of one byte more", chunk("CFIL", 0, {kItem + 1}, kItem + 1), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    cvok *v = load_from_memory(c.file);
    ASSERT_EQ(v != nullptr, c.type != 0);
    if (!v) continue;
    ASSERT_EQ(v->count, 1);
    void *item = cvok_get_item(v, 0, c.type);
    ASSERT_NE(item, nullptr);
    // the payload's last byte is the file's
    const uint8_t *bytes = c.type == CVOK_TYPE_BITMAP ? ((KelmBitmap *)item)->data : ((KelmFile *)item)->data;
    EXPECT_EQ(bytes[kItem - 1], c.file.back());
    kelm_destroy_vok(v);
  }
  // Bitmaps whose rows lie in reverse order, written compressed: the rows are gathered in order
  // first, into scratch storage of the item's size.
  CompressChunks on(true);
  struct Apart {
    int w, h;
    bool saved;
  } apart[] = {{63, 64, true}, {37, 109, false}};  // the largest payload, and one byte more
  for (const Apart &a : apart) {
    SCOPED_TRACE(a.w * a.h);
    KelmBitmap *bmp = make_bitmap(a.w, a.h, 8, 5);
    std::reverse(bmp->rows, bmp->rows + a.h);
    cvok *v = kelm_create_vok(0);
    cvok_add_item(v, CVOK_TYPE_BITMAP, bmp);
    KelmFile *f = kelm_create_buffer(0);
    ASSERT_EQ(kelm_save_vok_file("", v, f), a.saved ? 0 : 1);
    if (a.saved) {
      cvok *back = load_from_memory(Bytes(f->data, f->data + f->size));
      KelmBitmap *read = (KelmBitmap *)cvok_get_item(back, 0, CVOK_TYPE_BITMAP);
      ASSERT_NE(read, nullptr);
      for (int y = 0; y < a.h; y++) EXPECT_EQ(memcmp(read->rows[y], bmp->rows[y], a.w), 0) << y;
      kelm_destroy_vok(back);
    }
    kelm_fclose(f);
    std::reverse(bmp->rows, bmp->rows + a.h);
    kelm_destroy_vok(v);
  }
}

// A bitmap is a view of rows: rows that lie apart, or a row shown twice, are written as shown,
// row by row or gathered into one block.
TEST(VokFile, BitmapRowsAreWrittenAsTheViewShowsThem) {
  for (const bool compressed : {false, true}) {
    CompressChunks mode(compressed);
    KelmBitmap *bmp = make_bitmap(5, 6, 8, 3);
    std::vector<uint8_t *> rows(bmp->rows, bmp->rows + 6);
    struct View {
      const char *what;
      std::vector<int> order;
    } views[] = {
        {"in order", {0, 1, 2, 3, 4, 5}},
        {"reversed", {5, 4, 3, 2, 1, 0}},
        {"the first row again in place of the last", {0, 1, 2, 3, 4, 0}},
    };
    for (const View &view : views) {
      SCOPED_TRACE(std::string(view.what) + (compressed ? ", compressed" : ", plain"));
      for (int y = 0; y < 6; y++) bmp->rows[y] = rows[view.order[y]];
      cvok *v = kelm_create_vok(0);
      cvok_add_item(v, CVOK_TYPE_BITMAP, bmp);
      Bytes bytes = save_to_memory(v);
      cvok_delete_item_soft(v, 0);
      kelm_destroy_vok(v);
      EXPECT_EQ(id_at(bytes, 76), compressed ? "cBMP" : "CBMP");
      cvok *back = load_from_memory(bytes);
      KelmBitmap *read = back ? (KelmBitmap *)cvok_get_item(back, 0, CVOK_TYPE_BITMAP) : nullptr;
      ASSERT_NE(read, nullptr);
      for (int y = 0; y < 6; y++) EXPECT_EQ(memcmp(read->rows[y], rows[view.order[y]], 5), 0) << y;
      kelm_destroy_vok(back);
    }
    for (int y = 0; y < 6; y++) bmp->rows[y] = rows[y];
    kelm_destroy_bitmap(bmp);
  }
}

// Under AddressSanitizer the tests below count every byte the heap hands out while the reader
// runs; elsewhere they check the results only.
#if KELM_ASAN
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
std::atomic<bool> metering{false};
std::atomic<int64_t> metered_bytes{0};
void meter_malloc(const volatile void *, size_t n) {
  if (metering) metered_bytes += (int64_t)n;
}
void meter_free(const volatile void *) {}
#endif

int64_t bytes_allocated_loading(const Bytes &bytes, cvok **out) {
  Bytes copy = bytes;
  KelmFile *f = kelm_fopen_memory(copy.data(), (int)copy.size());
  int64_t used = -1;
#if KELM_ASAN
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(meter_malloc, meter_free) != 0;
  metered_bytes = 0;
  metering = installed;
#endif
  *out = kelm_load_vok_file("", f);
#if KELM_ASAN
  metering = false;
  if (installed) used = metered_bytes;
#endif
  kelm_fclose(f);
  return used;
}

Bytes lz4_block(const Bytes &raw) {
  Bytes out(LZ4_compressBound((int)raw.size()));
  int c =
      LZ4_compress_default((const char *)raw.data(), (char *)out.data(), (int)raw.size(), (int)out.size());
  out.resize(c);
  return out;
}

// A container with one compressed chunk: `id`, the chunk's fields, then i32 c and the block.
Bytes compressed_chunk(const char *id, const std::vector<int32_t> &fields, const Bytes &block) {
  Bytes b;
  put_header(b, 1);
  put_id(b, id);
  for (int32_t f : fields) put_i32(b, f);
  if (strcmp(id, "cFIL") == 0) b.resize(b.size() + 64, 'n');
  put_i32(b, (int32_t)block.size());
  b.insert(b.end(), block.begin(), block.end());
  return b;
}

TEST(VokCorruption, ClaimedSizesAreRefusedBeforeAnythingIsAllocated) {
  // Blocks of a few kilobytes claiming millions of bytes: malformed ones, ones that decode to
  // more, and a valid one whose shape (a needle of voxels, a slice record each) costs far more
  // than its bytes.
  constexpr int32_t kClaim = 2000000;
  Bytes garbage(kClaim / 250, 0xF0);
  Bytes zeros = lz4_block(Bytes(kClaim, 0));
  Bytes repeat;  // well-formed LZ4 sequences that repeat one byte, decoding to more than claimed
  for (int i = 0; i < 4000; i++) repeat.insert(repeat.end(), {0x1F, 'a', 0x01, 0x00, 0xFF, 0xFF, 0x00});
  repeat.insert(repeat.end(), {0x50, 'e', 'n', 'd', '.', '.'});
  struct Case {
    const char *what;
    Bytes file;
  } cases[] = {
      {"needle voxel map, malformed block",
       compressed_chunk("cVMP", {kClaim + 20, 1, 1, kClaim, 0, 0}, garbage)},
      {"needle voxel map, valid block", compressed_chunk("cVMP", {kClaim + 20, 1, 1, kClaim, 0, 0}, zeros)},
      {"voxel map, block decodes to more",
       compressed_chunk("cVMP", {kClaim + 20, 100, 100, 200, 0, 0}, repeat)},
      {"tall bitmap, malformed block", compressed_chunk("cBMP", {kClaim + 20, 1, kClaim, 8, 0, 0}, garbage)},
      {"bitmap, block decodes to more", compressed_chunk("cBMP", {kClaim + 20, 1000, 500, 32, 0, 0}, repeat)},
      {"stream, malformed block", compressed_chunk("cFIL", {0, kClaim}, garbage)},
      // a block cut inside its first length: as damaged as the size of -1
      {"stream of size -1", compressed_chunk("cFIL", {0, -1}, Bytes{0xF0})},
  };
  for (const Case &c : cases) {
    cvok *v = nullptr;
    int64_t used = bytes_allocated_loading(c.file, &v);
    EXPECT_EQ(v, nullptr) << c.what;
    kelm_destroy_vok(v);
    // The block itself is read into scratch storage; nothing of the claimed size is made.
    if (used >= 0) {
      EXPECT_LT(used, (int64_t)c.file.size() + 65536) << c.what;
    }
  }
}

TEST(VokFile, ThinAndHighlyCompressedItemsStillLoad) {
  CompressChunks on(1);
  cvok *v = kelm_create_vok(0);
  KelmVoxmap *cube = kelm_create_voxmap(64, 64, 64);  // all zeros: compresses about 250 to 1
  cube->data[64 * 64 * 64 - 1] = 9;
  cvok_add_item(v, CVOK_TYPE_VOXMAP, cube);
  KelmVoxmap *column = kelm_create_voxmap(1, 1, 700);
  for (int z = 0; z < 700; z++) column->data[z] = (uint8_t)z;
  cvok_add_item(v, CVOK_TYPE_VOXMAP, column);
  cvok_add_item(v, CVOK_TYPE_VOXMAP, kelm_create_voxmap(1, 1, 1));
  cvok_add_item(v, CVOK_TYPE_BITMAP, make_bitmap(1, 5000, 8, 2));
  Bytes packed = save_to_memory(v);
  for (int compressed = 0; compressed < 2; compressed++) {
    CompressChunks mode(compressed);
    Bytes bytes = save_to_memory(v);
    cvok *back = nullptr;
    int64_t used = bytes_allocated_loading(bytes, &back);
    ASSERT_NE(back, nullptr) << compressed;
    ASSERT_EQ(back->count, 4);
    for (int s = 0; s < 3; s++) {
      KelmVoxmap *a = (KelmVoxmap *)v->items[s], *b = (KelmVoxmap *)cvok_get_item(back, s, CVOK_TYPE_VOXMAP);
      ASSERT_NE(b, nullptr);
      ASSERT_EQ(b->d, a->d);
      EXPECT_EQ(memcmp(b->data, a->data, (size_t)a->w * a->h * a->d), 0) << s;
    }
    KelmBitmap *tall = (KelmBitmap *)cvok_get_item(back, 3, CVOK_TYPE_BITMAP);
    ASSERT_NE(tall, nullptr);
    EXPECT_EQ(memcmp(tall->data, ((KelmBitmap *)v->items[3])->data, 5000), 0);
    // The items' own storage (mostly the cube's 256 KiB) is all the reader takes, in either form.
    if (used >= 0) {
      EXPECT_LT(used, 64 * 64 * 64 + 400000) << compressed;
    }
    kelm_destroy_vok(back);
  }
  EXPECT_LT(packed.size(), 64u * 64 * 64 / 20);  // the cube went in compressed
  kelm_destroy_vok(v);
}

TEST(VokCorruption, DamagedSetsAreRefusedWhole) {
  cvok *set[CVOK_SET_SIZE];
  cvok_set_init(set);
  set[1] = kelm_create_vok(0);
  cvok_add_item(set[1], CVOK_TYPE_FILE, make_stream("s", "set entry"));
  set[200] = kelm_create_vok(0);
  cvok_add_item(set[200], CVOK_TYPE_PALETTE, make_palette(2));
  std::string path = temp_dir() + "/set.vok";
  ASSERT_EQ(kelm_save_vok_set(path.c_str(), set), 0);
  cvok_set_clear(set);
  KelmFile *f = kelm_load_file(path.c_str());
  Bytes good(f->data, f->data + f->size);
  kelm_fclose(f);
  cvok *back[CVOK_SET_SIZE];
  for (size_t n = 0; n < good.size(); n += 3) {
    EXPECT_EQ(kelm_load_vok_set_from_memory(good.data(), (int)n, back), 1) << n;
    for (int i = 0; i < CVOK_SET_SIZE; i++) ASSERT_EQ(back[i], nullptr);
  }
  // A header with no items is an empty entry when it counts none; counting -1 it is damaged.
  for (const int32_t count : {0, -1}) {
    Bytes headers;
    for (int i = 0; i < CVOK_SET_SIZE; i++) put_header(headers, i == 7 ? count : 0);
    EXPECT_EQ(kelm_load_vok_set_from_memory(headers.data(), (int)headers.size(), back), count == 0 ? 0 : 1);
    for (int i = 0; i < CVOK_SET_SIZE; i++) ASSERT_EQ(back[i], nullptr);
  }
  for (size_t at = 0; at < good.size(); at += 5) {
    Bytes bad = good;
    bad[at] ^= 0x41;
    if (kelm_load_vok_set_from_memory(bad.data(), (int)bad.size(), back) == 0) {
      for (int i = 0; i < CVOK_SET_SIZE; i++)
        if (back[i]) expect_consistent(back[i]);
    }
    cvok_set_clear(back);
  }
}

}  // namespace
