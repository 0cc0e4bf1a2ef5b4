/*
 * Maps C-string keys to byte strings by hashing each key to a start and a step, then checking a
 * fixed run of candidate slots. Lookup, insertion, deletion and clearing share that sequence, so
 * they must agree on it. Slots hold raw pointers into two growing stores, and appending rebases
 * those pointers whenever a store moves.
 */
#include "workstation/fs/htable.h"

#include <cstdlib>
#include <cstring>

#include "workstation/fs/stage.h"
#include "workstation/kernel/buffer.h"

namespace tvfs {

namespace {

constexpr int kCandidates = 32;
constexpr int kStoreGroup = 116;

uint32_t key_hash(const char *key) {
  uint32_t h = 0xcafef00du;
  for (const char *p = key; *p != 0; p++) {
    // The sign extension is spelled out so that bytes of 0x80 and above hash alike whether plain
    // char is signed or not.
    const auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    h = c * (h ^ 0xf1378c35u);
    h ^= static_cast<uint32_t>(static_cast<int32_t>(h) >> 15);
  }
  return h;
}

// The k-th candidate slot of a hash.
struct Probe {
  uint32_t start, step, mask;
  int32_t at(int k) const { return static_cast<int32_t>((start + static_cast<uint32_t>(k) * step) & mask); }
};

Probe probe_for(const htable *t, const char *key) {
  const uint32_t mask = static_cast<uint32_t>(t->slots) - 1;
  const uint32_t start = key_hash(key) & mask;
  // The step is 1 to 32. With 64 slots and start 37 it is (37 & 31) + 1 = 6, giving slots 37, 43,
  // 49, 55, 61, then 67 & 63 = 3.
  return {start, (start & 31) + 1, mask};
}

int find_slot(const htable *t, const char *key) {
  const Probe pr = probe_for(t, key);
  // An empty slot doesn't end the search: a deletion may have opened a gap before the key, so
  // deletion needs no marker.
  for (int k = 0; k < kCandidates; k++) {
    const int s = pr.at(k);
    if (t->keys[s] != nullptr && strcmp(t->keys[s], key) == 0) return s;
  }
  return -1;
}

// Appends one entry; when the store's data moved, every pointer of `ptrs` follows it.
char *append_entry(Buffer *store, char **ptrs, int n, const void *data, int len) {
  uint8_t *old = store->data;
  // Writes go to the cursor, so it is moved to the end first.
  store->cursor = store->length;
  bwrite_uint32(static_cast<uint32_t>(len), store);
  const int at = store->cursor;
  if (len > 0) bwrite(data, 1, len, store);
  bwrite_uint8(0, store);
  if (store->data != old) {
    for (int i = 0; i < n; i++)
      if (ptrs[i] != nullptr)
        ptrs[i] = reinterpret_cast<char *>(store->data) + (ptrs[i] - reinterpret_cast<char *>(old));
  }
  return reinterpret_cast<char *>(store->data) + at;
}

}  // namespace

htable *create_htable(int slots) {
  // Masking replaces modulo only for powers of two: 16 & 15 is 0, but 12 & 11 is 8 and is refused.
  if (slots <= 0 || (slots & (slots - 1)) != 0) return nullptr;
  auto *t = static_cast<htable *>(calloc(1, sizeof(htable)));
  t->slots = slots;
  t->keys = static_cast<char **>(calloc(static_cast<size_t>(slots), sizeof(char *)));
  t->values = static_cast<char **>(calloc(static_cast<size_t>(slots), sizeof(char *)));
  t->key_store = create_buffer_2(slots * 4, kStoreGroup);
  t->value_store = create_buffer_2(slots * 4, kStoreGroup);
  return t;
}

void destroy_htable(htable *t) {
  if (t == nullptr) return;
  free(t->keys);
  free(t->values);
  destroy_buffer(t->key_store);
  destroy_buffer(t->value_store);
  free(t);
}

void htable_clear(htable *t) {
  if (t == nullptr) return;
  // Clearing costs what was filled: a table that holds few keys forgets them one by one (each
  // key the store ever took finds its slot, if it still has one), and only one filled past that
  // has all its slots wiped.
  const Buffer *keys = t->key_store;
  // This compares key bytes with slots; an entry takes at least 5 bytes, so the walk visits at
  // most a fifth as many keys as there are slots.
  if (keys->length <= t->slots) {
    for (int at = 0; at + 4 <= keys->length;) {
      const char *key = reinterpret_cast<const char *>(keys->data) + at + 4;
      const int s = find_slot(t, key);
      if (s >= 0) t->keys[s] = t->values[s] = nullptr;
      // Length, bytes and terminator: "ab" advances by 4 + 2 + 1 = 7.
      at += 4 + static_cast<int>(read_u32le(keys->data + at)) + 1;
    }
  } else {
    memset(t->keys, 0, static_cast<size_t>(t->slots) * sizeof *t->keys);
    memset(t->values, 0, static_cast<size_t>(t->slots) * sizeof *t->values);
  }
  t->items = 0;
  for (Buffer *store : {t->key_store, t->value_store}) store->length = store->cursor = 0;
}

char *create_new_key(htable *t, const char *key) {
  return append_entry(t->key_store, t->keys, t->slots, key, static_cast<int>(strlen(key)));
}

char *create_new_value(htable *t, const void *data, int len) {
  if (data == nullptr) return nullptr;
  // A negative length stores an empty value, which stays distinct from the null of a key without
  // one.
  return append_entry(t->value_store, t->values, t->slots, data, len < 0 ? 0 : len);
}

const char *htable_get(htable *t, const char *key, uint64_t *len) {
  const int s = t != nullptr && key != nullptr ? find_slot(t, key) : -1;
  if (s < 0) {
    if (len != nullptr) *len = 0;
    return nullptr;
  }
  if (t->values[s] == nullptr) {
    if (len != nullptr) *len = 4;
    return "true";
  }
  // The length sits in the four bytes just before the value, so values may contain zero bytes.
  if (len != nullptr) *len = read_u32le(reinterpret_cast<const uint8_t *>(t->values[s]) - 4);
  return t->values[s];
}

int htable_insert_failable(htable *t, const char *key, const void *data, int len) {
  const Probe pr = probe_for(t, key);
  int empty = -1;
  for (int k = 0; k < kCandidates; k++) {
    const int s = pr.at(k);
    if (t->keys[s] == nullptr) {
      // Remember the first gap but keep looking, since the key may sit at a later candidate and
      // would otherwise be stored twice.
      if (empty < 0) empty = s;
    } else if (strcmp(t->keys[s], key) == 0) {
      t->values[s] = create_new_value(t, data, len);
      return 0;
    }
  }
  // Checked before either store is appended to, so a refused insert changes nothing.
  if (empty < 0) return 1;
  t->items++;
  t->keys[empty] = create_new_key(t, key);
  t->values[empty] = create_new_value(t, data, len);
  return 0;
}

int htable_insert(htable *t, const char *key, const void *data, int len) {
  return htable_insert_failable(t, key, data, len);
}

int htable_insert_str(htable *t, const char *key, const char *text) {
  return htable_insert(t, key, text, static_cast<int>(strlen(text)));
}

int htable_delete(htable *t, const char *key) {
  const int s = find_slot(t, key);
  if (s < 0) return 0;
  t->keys[s] = nullptr;
  t->values[s] = nullptr;
  t->items--;
  return 1;
}

}  // namespace tvfs
