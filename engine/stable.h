// String tables: text keys mapped to one or more text values, read from small text files
// (cart-info files, simple key/value files). Lookups never fail: a missing key or value
// gives the shared text " ", which callers must neither free nor change.
#pragma once
#include <cstdint>

struct KelmFile;

struct KelmStringTable {
  int32_t key_count;
  int32_t value_count;
  char **keys;     // in file order
  char **values;   // all values of all keys, in file order
  int32_t *first;  // per key: index of its first value
};

// Key/value lines: "key value text", "key: value text" or "key:: a b c" (a list).
KelmStringTable *kelm_load_stable_config(const char *path);
// The block format: a key line, then quoted values up to a line holding "}".
KelmStringTable *kelm_load_stable(const char *path);
KelmStringTable *kelm_load_stable_from_file(KelmFile *f);
// Value i (from 0) of the key, or " " when the key or the value is missing.
const char *kelm_sts(const KelmStringTable *t, const char *key, int i);
int cdict_entries(const KelmStringTable *t, const char *key);
void kelm_destroy_stable(KelmStringTable *t);  // null is ignored
