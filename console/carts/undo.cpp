/*
 * Keeps edit history by storing, for each step, a patch that rebuilds the neighbouring state from
 * the current one. A recorded push diffs the new state against the old, appends the patch to the
 * undo list and empties redo; undo and redo pop the newest patch from one list, apply it and
 * append its opposite to the other. A patch fits only the state it was made against, so patches
 * must leave a list in reverse order of arrival.
 */
#include "console/carts/undo.h"

#include <cstdint>
#include <cstring>

#include "engine/disk.h"
#include "engine/mem.h"

namespace {

uint32_t get_u32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void put_u32(KelmFile *f, uint32_t v) {
  unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                        (unsigned char)(v >> 24)};
  cbuffer_add_data(f, b, 4);
}

// The stack's four buffers, which are made, emptied and destroyed together.
constexpr KelmFile *undo_stack::*kBuffers[] = {&undo_stack::redo, &undo_stack::undo, &undo_stack::state,
                                               &undo_stack::last_patch};

void truncate(KelmFile *f, int size) {
  f->size = size;
  f->position = size;
}

// Moves the last patch of `list` into `into` (emptied first). False when the list is empty
// or its last length word does not fit.
bool pop_patch(KelmFile *list, KelmFile *into) {
  // The length word sits behind its patch, so the list is read from its end: with size 44 and a
  // last word of 18, the patch starts at 22, which becomes the new size.
  if (list->size < 4) return false;
  int len = (int)get_u32(list->data + list->size - 4);
  int start = list->size - 4 - len;
  if (len < 0 || start < 0) return false;
  kelm_clear_buffer(into);
  cbuffer_add_data(into, list->data + start, len);
  truncate(list, start);
  return true;
}

void push_patch(KelmFile *list, const unsigned char *src, int src_len, const unsigned char *res, int res_len,
                int tail) {
  int before = list->size;
  undo_make_patch(src, src_len, res, res_len, tail, list);
  put_u32(list, (uint32_t)(list->size - before));
}

// One step of undo or redo: patch from `from`, history of the way back onto `back`.
KelmFile *step(undo_stack *s, KelmFile *from, KelmFile *back) {
  if (!s || from->size < 4) return nullptr;
  if (!pop_patch(from, s->last_patch)) return nullptr;
  KelmFile *prev = kelm_create_buffer(s->state->size + 16);
  if (!prev) return nullptr;
  undo_apply_patch(s->state->data, s->state->size, s->last_patch->data, s->last_patch->size, prev);
  // Made from the state just reached to the one being left, so it needs both buffers and must come
  // before the old state is destroyed.
  push_patch(back, prev->data, prev->size, s->state->data, s->state->size, s->tail_length);
  kelm_destroy_buffer(s->state);
  s->state = prev;
  return prev;
}

}  // namespace

void undo_make_patch(const unsigned char *S, int slen, const unsigned char *R, int rlen, int tail,
                     KelmFile *out) {
  // A state shorter than the tail keeps no verbatim tail in this patch.
  int t = tail;
  if (t > slen) t = slen;
  if (t > rlen) t = rlen;
  if (t < 0) t = 0;
  int s = slen - t, r = rlen - t, m = s < r ? s : r;
  int prefix = 0;
  while (prefix < m && S[prefix] == R[prefix]) prefix++;
  // Matching from the end keeps insertions cheap. The suffix stops at half of m, rounded up, and
  // may overlap the prefix, making n negative; then no mask is written. For "abcdef" to "abXcdef",
  // prefix is 2, suffix 3 and n 2, so only "Xc" is stored.
  int suffix = 0;
  while (m > 0 && 2 * suffix < m && S[s - 1 - suffix] == R[r - 1 - suffix]) suffix++;
  int n = r - prefix - suffix;
  put_u32(out, (uint32_t)r);
  put_u32(out, (uint32_t)prefix);
  put_u32(out, (uint32_t)suffix);
  if (n > 0) {
    // An offset stays right even if appending changed bytes moves the data. The mask is zeroed
    // because the loop only ORs bits in.
    int mask_at = out->size;
    cbuffer_add_data(out, nullptr, (n + 7) / 8);
    memset(out->data + mask_at, 0, (size_t)(n + 7) / 8);
    for (int i = 0; i < n; i++) {
      int p = prefix + i;
      if (p >= s || S[p] != R[p]) {
        out->data[mask_at + i / 8] |= (unsigned char)(1 << (i % 8));
        cbuffer_add_data(out, R + p, 1);
      }
    }
  }
  cbuffer_add_data(out, R + r, t);
  put_u32(out, (uint32_t)t);
}

int undo_apply_patch(const unsigned char *S, int slen, const unsigned char *P, int plen, KelmFile *out) {
  kelm_clear_buffer(out);
  if (plen < 16) return 1;
  int body = (int)get_u32(P), prefix = (int)get_u32(P + 4), suffix = (int)get_u32(P + 8);
  int t = (int)get_u32(P + plen - 4);
  // Words above INT_MAX turn negative and are refused. The tail must fit between the 12 header
  // bytes and the closing length word, and within the source.
  if (body < 0 || prefix < 0 || suffix < 0 || t < 0 || t > plen - 16 || t > slen) return 1;
  int s = slen - t;
  int n = body - prefix - suffix;
  int mask_len = n > 0 ? (n + 7) / 8 : 0;
  const unsigned char *mask = P + 12;
  const unsigned char *changed = mask + mask_len;
  const unsigned char *changed_end = P + plen - 4 - t;
  if (changed > changed_end || kelm_allocate_buffer_size(out, body + t + 1) != 0) return 1;
  unsigned char *o = out->data;
  int head = prefix < body ? prefix : body;
  for (int p = 0; p < head; p++) o[p] = p < s ? S[p] : 0;
  for (int p = head; p < body; p++) {
    if (p < body - suffix) {
      int i = p - prefix;
      if (mask[i / 8] & (1 << (i % 8))) {
        o[p] = changed < changed_end ? *changed++ : 0;
      } else {
        o[p] = p < s ? S[p] : 0;
      }
    } else {
      // Suffix bytes are counted back from the end of the source body: with s 6 and body 7, output
      // 4 comes from source 3.
      int q = s - (body - p);
      o[p] = q >= 0 && q < s ? S[q] : 0;
    }
  }
  memcpy(o + body, changed_end, (size_t)t);
  out->size = body + t;
  out->position = out->size;
  return 0;
}

undo_stack *kelm_create_undo_stack() {
  auto *s = static_cast<undo_stack *>(kelm_calloc(sizeof(undo_stack)));
  if (!s) return nullptr;
  for (auto buffer : kBuffers)
    if (!(s->*buffer = kelm_create_buffer(256))) {
      kelm_destroy_undo_stack(s);
      return nullptr;
    }
  return s;
}

void kelm_destroy_undo_stack(undo_stack *s) {
  if (!s) return;
  for (auto buffer : kBuffers) kelm_destroy_buffer(s->*buffer);
  kelm_free(s);
}

void kelm_clear_undo_stack(undo_stack *s) {
  if (!s) return;
  for (auto buffer : kBuffers) kelm_clear_buffer(s->*buffer);
}

int kelm_push_undo_state(KelmFile *state, undo_stack *s, int compare_length) {
  if (!state) return 0;
  if (!s) {
    kelm_destroy_buffer(state);
    return 0;
  }
  // With no earlier state to return to, the first push becomes the baseline and records nothing.
  if (s->state->size == 0) {
    kelm_destroy_buffer(s->state);
    s->state = state;
    return 0;
  }
  if (state->size == s->state->size) {
    // For 100 bytes, -4 compares 96. If nothing is left to compare, the states count as equal and
    // the new one is dropped, along with any difference in the ignored bytes.
    int cmp = compare_length > 0 ? compare_length : state->size + compare_length;
    if (cmp > state->size) cmp = state->size;
    if (cmp <= 0 || memcmp(state->data, s->state->data, (size_t)cmp) == 0) {
      kelm_destroy_buffer(state);
      return 0;
    }
  }
  // The new state is the source and the old one the result, so the patch leads backwards.
  push_patch(s->undo, state->data, state->size, s->state->data, s->state->size, s->tail_length);
  kelm_clear_buffer(s->redo);
  kelm_destroy_buffer(s->state);
  s->state = state;
  return 1;
}

// The returned buffer lasts only until the next undo, redo or recorded push replaces it.
KelmFile *kelm_undo(undo_stack *s) { return s ? step(s, s->undo, s->redo) : nullptr; }

KelmFile *kelm_redo(undo_stack *s) { return s ? step(s, s->redo, s->undo) : nullptr; }
