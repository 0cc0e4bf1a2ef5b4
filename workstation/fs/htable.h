// A fixed-size open-addressing table from C-string keys to byte-string values, used by the
// file history (its per-day path tables) and the network services (their user cache), so
// this interface stays as it is.
//
// Every key has exactly 32 candidate slots; the table never grows or rehashes, so an insert
// fails when all 32 are taken even while other slots are free. Keys and values are copied into
// two append-only stores (a 32-bit length, the bytes, a zero byte per entry); replaced values
// and deleted keys keep their bytes until the table is destroyed. Main thread only.
#pragma once

#include <cstdint>

struct Buffer;

namespace tvfs {

struct htable {
  int32_t slots;  // a power of two
  int32_t items;  // occupied slots
  char **keys;    // per slot: the key's bytes in the key store, or null for an empty slot
  char **values;  // per slot: the value's bytes in the value store, or null for no value
  Buffer *key_store;
  Buffer *value_store;
};

// A table of `slots` empty slots; null unless `slots` is a positive power of two.
htable *create_htable(int slots);
void destroy_htable(htable *t);  // null is ignored
// Empties the table in place, keeping its slots and stores for what comes next (a table
// filled and emptied again and again costs no fresh memory each time). Null is ignored.
void htable_clear(htable *t);

// The value's bytes (NUL-terminated) and, when `len` is given, its length; "true" and 4 for a
// key stored without a value; null and 0 for an absent key. Valid until the next insertion.
const char *htable_get(htable *t, const char *key, uint64_t *len = nullptr);
// Inserts the key or replaces its value; null data stores the key without a value. 0, or 1
// when none of the key's 32 candidate slots was free (the table is unchanged).
int htable_insert_failable(htable *t, const char *key, const void *data, int len);
int htable_insert(htable *t, const char *key, const void *data, int len);
int htable_insert_str(htable *t, const char *key, const char *text);
// 1 when the key was present and is now removed, else 0.
int htable_delete(htable *t, const char *key);

// The store appenders used by insertion: the address of the new entry's bytes.
char *create_new_key(htable *t, const char *key);
char *create_new_value(htable *t, const void *data, int len);  // null for null data

}  // namespace tvfs
