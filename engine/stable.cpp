// String tables and the two text formats that fill them.
#include "engine/stable.h"

#include <cstring>

#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/mem.h"

namespace {

// Two line readers fill one KelmStringTable, and the lookups search its keys in file order. Both
// readers write through add_key and add_value, which grow the table's arrays by one entry at a
// time. No value stores its key: a key records how many values existed when it was added, so
// values belong to the latest key and must be added right after it. The table owns copies of all
// its texts until kelm_destroy_stable frees them.
constexpr int kLineBytes = 1023;  // at most 1022 characters per line
const char kMissing[] = " ";

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char *copy_text(const char *start, size_t n) {
  char *s = (char *)kelm_malloc((int)n + 1);
  if (s) memcpy(s, start, n);  // kelm_malloc zeroes, so the copy is terminated
  return s;
}

// Appends one pointer or index to an array that grows by one entry per addition.
template <typename T>
bool append(T **array, int32_t n, T value) {
  // *array is replaced only on success, so after a failure the table still has its old pointer.
  T *grown = (T *)kelm_realloc(*array, (int)((n + 1) * sizeof(T)));
  if (!grown) return false;
  grown[n] = value;
  *array = grown;
  return true;
}

KelmStringTable *create_table() { return (KelmStringTable *)kelm_calloc_item((int)sizeof(KelmStringTable)); }

// A key equal to the last key added is not added again, so values that follow a repeated
// key line join the same key.
void add_key(KelmStringTable *t, const char *start, size_t n) {
  // Only neighbouring repeats join: key lines a, b, a make three keys, and find_key answers with
  // the first a.
  if (t->key_count > 0) {
    const char *last = t->keys[t->key_count - 1];
    if (strlen(last) == n && memcmp(last, start, n) == 0) return;
  }
  char *key = copy_text(start, n);
  if (!key) return;
  // The key's first value will land at the present value_count. key_count rises only once both
  // arrays have grown, so a half-added key stays out of range and its slot is written again by the
  // next key.
  if (!append(&t->keys, t->key_count, key) || !append(&t->first, t->key_count, t->value_count)) {
    kelm_free(key);
    return;
  }
  t->key_count++;
}

void add_value(KelmStringTable *t, const char *start, size_t n) {
  // A value before the first key would belong to no entry of first, so it is dropped.
  if (t->key_count == 0) return;
  char *value = copy_text(start, n);
  if (!value) return;
  if (!append(&t->values, t->value_count, value)) {
    kelm_free(value);
    return;
  }
  t->value_count++;
}

void parse_config_line(KelmStringTable *t, const char *line) {
  if (line[0] == 0 || line[0] == '/') return;
  const char *p = line;
  while (*p && *p != '/' && !is_key_char(*p)) p++;
  if (*p == 0 || *p == '/') return;
  const char *key = p;
  while (is_key_char(*p)) p++;
  add_key(t, key, (size_t)(p - key));
  if (*p == 0) return;  // a key without a value
  // Tested before the colons are skipped: "k: a b" gives the single value "a b", while "k:: a b"
  // gives "a" and "b".
  bool list = p[0] == ':' && p[1] == ':';
  if (list || *p == ':' || is_blank(*p)) {
    while (*p == ':' || is_blank(*p)) p++;
  }
  // Otherwise the value begins at the character right after the key ("k=v" gives "=v").
  if (!list) {
    if (*p) add_value(t, p, strlen(p));
    return;
  }
  while (*p) {
    while (is_blank(*p)) p++;
    const char *start = p;
    while (*p && !is_blank(*p)) p++;
    if (p > start) add_value(t, start, (size_t)(p - start));
  }
}

}  // namespace

KelmStringTable *kelm_load_stable_config(const char *path) {
  KelmFile *f = path ? kelm_fopen(path, "r") : nullptr;
  if (!f) return nullptr;
  KelmStringTable *t = create_table();
  char line[kLineBytes];
  while (t && kelm_fgets_sensitive(line, kLineBytes, f)) parse_config_line(t, line);
  kelm_fclose(f);
  return t;
}

// The caller keeps ownership of f, which stays open here.
KelmStringTable *kelm_load_stable_from_file(KelmFile *f) {
  if (!f) return nullptr;
  KelmStringTable *t = create_table();
  if (!t) return nullptr;
  bool inside = false;
  char line[kLineBytes];
  while (kelm_fgets_sensitive(line, kLineBytes, f)) {
    if (line[0] == 0 || line[0] == '/') continue;
    if (!inside) {
      // Only the key is taken from this line; whatever follows it is ignored, and values are read
      // from the next line on.
      const char *p = line;
      while (*p && !is_key_char(*p)) p++;
      if (!*p) continue;
      const char *key = p;
      while (is_key_char(*p)) p++;
      add_key(t, key, (size_t)(p - key));
      inside = true;
      continue;
    }
    // A brace anywhere ends the block, and quoted text on the same line is not read.
    if (strchr(line, '}')) {
      inside = false;
      continue;
    }
    const char *p = line;
    while ((p = strchr(p, '"')) != nullptr) {
      const char *start = p + 1;
      const char *close = strchr(start, '"');
      // A quote left open takes the rest of the line; an empty pair "" adds an empty value.
      size_t n = close ? (size_t)(close - start) : strlen(start);
      add_value(t, start, n);
      if (!close) break;
      p = close + 1;
    }
  }
  return t;
}

KelmStringTable *kelm_load_stable(const char *path) {
  KelmFile *f = path ? kelm_fopen(path, "r") : nullptr;
  if (!f) return nullptr;
  KelmStringTable *t = kelm_load_stable_from_file(f);
  kelm_fclose(f);
  return t;
}

namespace {

int find_key(const KelmStringTable *t, const char *key) {
  if (!t || !key) return -1;
  for (int k = 0; k < t->key_count; k++)
    if (strcmp(t->keys[k], key) == 0) return k;
  return -1;
}

// With first = {0, 2} and value_count = 5, key 0 has 2 values and the last key has 5 - 2 = 3.
int values_of(const KelmStringTable *t, int k) {
  int end = k + 1 < t->key_count ? t->first[k + 1] : t->value_count;
  return end - t->first[k];
}

}  // namespace

const char *kelm_sts(const KelmStringTable *t, const char *key, int i) {
  int k = find_key(t, key);
  // Without the upper bound, i would run on into the next key's values.
  if (k < 0 || i < 0 || i >= values_of(t, k)) return kMissing;
  return t->values[t->first[k] + i];
}

int cdict_entries(const KelmStringTable *t, const char *key) {
  int k = find_key(t, key);
  return k < 0 ? 0 : values_of(t, k);
}

void kelm_destroy_stable(KelmStringTable *t) {
  if (!t) return;
  for (int i = 0; i < t->key_count; i++) kelm_free(t->keys[i]);
  for (int i = 0; i < t->value_count; i++) kelm_free(t->values[i]);
  kelm_free(t->keys);
  kelm_free(t->values);
  kelm_free(t->first);
  kelm_free_item(t);
}
