// Undo stacks: the push/undo/redo protocol and byte-exact restoration of random states.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console/carts/undo.h"
#include "engine/disk.h"

namespace {

KelmFile *state_of(const std::string &s) {
  KelmFile *f = kelm_create_buffer((int)s.size() + 1);
  cbuffer_add_data(f, s.data(), (int)s.size());
  return f;
}

std::string text_of(KelmFile *f) { return f ? std::string((char *)f->data, (size_t)f->size) : "<null>"; }

TEST(UndoStack, PushUndoRedoProtocol) {
  undo_stack *s = kelm_create_undo_stack();
  EXPECT_EQ(kelm_push_undo_state(state_of("AAAA"), s, 0), 0);  // first state: no history
  EXPECT_EQ(kelm_undo(s), nullptr);
  EXPECT_EQ(kelm_push_undo_state(state_of("BBBB"), s, 0), 1);
  EXPECT_EQ(kelm_push_undo_state(state_of("CCCCC"), s, 0), 1);
  EXPECT_EQ(kelm_push_undo_state(state_of("CCCCC"), s, 0), 0);  // identical: nothing recorded
  EXPECT_EQ(text_of(kelm_undo(s)), "BBBB");
  EXPECT_EQ(kelm_push_undo_state(state_of("BBBB"), s, 0), 0);  // identical: redo list kept
  EXPECT_EQ(text_of(kelm_undo(s)), "AAAA");
  EXPECT_EQ(kelm_undo(s), nullptr);
  EXPECT_EQ(text_of(kelm_redo(s)), "BBBB");
  EXPECT_EQ(kelm_push_undo_state(state_of("DD"), s, 0), 1);  // a new edit empties redo
  EXPECT_EQ(kelm_redo(s), nullptr);
  EXPECT_EQ(text_of(kelm_undo(s)), "BBBB");
  EXPECT_EQ(text_of(kelm_undo(s)), "AAAA");
  kelm_destroy_undo_stack(s);
}

TEST(UndoStack, NegativeCompareLengthIgnoresTheEnd) {
  undo_stack *s = kelm_create_undo_stack();
  kelm_push_undo_state(state_of("abcd1234"), s, 0);
  EXPECT_EQ(kelm_push_undo_state(state_of("abcd9999"), s, -4), 0);
  EXPECT_EQ(kelm_push_undo_state(state_of("abXd1234"), s, -4), 1);
  kelm_destroy_undo_stack(s);
}

TEST(UndoStack, TailBelongsToItsState) {
  undo_stack *s = kelm_create_undo_stack();
  s->tail_length = 4;
  kelm_push_undo_state(state_of("hello|T1|"), s, -4);
  kelm_push_undo_state(state_of("hello world|T2|"), s, -4);
  kelm_push_undo_state(state_of("help|T3|"), s, -4);
  EXPECT_EQ(text_of(kelm_undo(s)), "hello world|T2|");
  EXPECT_EQ(text_of(kelm_undo(s)), "hello|T1|");
  EXPECT_EQ(text_of(kelm_redo(s)), "hello world|T2|");
  EXPECT_EQ(text_of(kelm_redo(s)), "help|T3|");
  kelm_destroy_undo_stack(s);
}

TEST(UndoStack, RandomStatesRestoreByteForByte) {
  std::mt19937 rng(42);
  for (int tail : {0, 24}) {
    undo_stack *s = kelm_create_undo_stack();
    s->tail_length = tail;
    std::vector<std::string> states;
    std::string cur((size_t)(rng() % 40000), 'x');
    for (char &c : cur) c = (char)(rng() % 4);  // few symbols: long equal runs at the ends
    for (int i = 0; i < 30; i++) {
      std::string next = cur;
      switch (rng() % 4) {
        case 0:
          next.insert(rng() % (next.size() + 1), std::string(rng() % 300, 'q'));
          break;
        case 1:
          if (!next.empty()) next.erase(rng() % next.size(), rng() % 500);
          break;
        case 2:
          for (int k = 0; k < 20 && !next.empty(); k++) next[rng() % next.size()] ^= 1;
          break;
        default:
          next.resize(rng() % 41000, 'z');
      }
      if (next == cur) continue;
      if (states.empty()) {
        kelm_push_undo_state(state_of(cur), s, 0);
        states.push_back(cur);
      }
      kelm_push_undo_state(state_of(next), s, 0);
      states.push_back(next);
      cur = next;
    }
    for (int i = (int)states.size() - 2; i >= 0; i--) ASSERT_EQ(text_of(kelm_undo(s)), states[i]);
    ASSERT_EQ(kelm_undo(s), nullptr);
    for (size_t i = 1; i < states.size(); i++) ASSERT_EQ(text_of(kelm_redo(s)), states[i]);
    kelm_destroy_undo_stack(s);
  }
}

TEST(UndoPatch, OverlappingPrefixAndSuffix) {
  // Growing "aaa" to "aaaa": prefix 3 and suffix 2 overlap; the rule resolves it.
  // "aXc" to "aYcZW" keeps the old state's last byte unchanged inside the changed run; "a" to
  // "xa" takes the whole old state as the suffix, its first byte included.
  const std::string cases[][2] = {{"aaa", "aaaa"},   {"aaaa", "aaa"},   {"", "abc"},      {"abc", ""},
                                  {"abcabc", "abc"}, {"xyz", "xyzxyz"}, {"aXc", "aYcZW"}, {"a", "xa"}};
  for (auto &c : cases) {
    KelmFile *patch = kelm_create_buffer(64);
    KelmFile *out = kelm_create_buffer(64);
    undo_make_patch((const unsigned char *)c[0].data(), (int)c[0].size(), (const unsigned char *)c[1].data(),
                    (int)c[1].size(), 0, patch);
    undo_apply_patch((const unsigned char *)c[0].data(), (int)c[0].size(), patch->data, patch->size, out);
    EXPECT_EQ(text_of(out), c[1]) << c[0] << " -> " << c[1];
    kelm_destroy_buffer(patch);
    kelm_destroy_buffer(out);
  }
}

// A patch's tail is copied after the body it rebuilds: a tail of all but one of the state's
// bytes, of all of them, and patches whose tail field claims one byte more than the state or
// than the patch holds (refused, nothing rebuilt).
TEST(UndoPatch, ATailFillsTheStateAtItsEndsAndOnePast) {
  const std::string from(64, 'f'), to = "T" + std::string(63, 't');
  const auto apply = [&](const std::vector<unsigned char> &patch, size_t slen, KelmFile *out) {
    return undo_apply_patch(reinterpret_cast<const unsigned char *>(from.data()), (int)slen, patch.data(),
                            (int)patch.size(), out);
  };
  for (const int tail : {63, 64}) {
    SCOPED_TRACE(tail);
    KelmFile *made = kelm_create_buffer(64);
    undo_make_patch(reinterpret_cast<const unsigned char *>(from.data()), (int)from.size(),
                    reinterpret_cast<const unsigned char *>(to.data()), (int)to.size(), tail, made);
    const std::vector<unsigned char> patch(made->data, made->data + made->size);
    kelm_destroy_buffer(made);
    KelmFile *out = kelm_create_buffer(1);
    EXPECT_EQ(apply(patch, from.size(), out), 0);
    EXPECT_EQ(text_of(out), to);
    if (tail == 64) {
      EXPECT_EQ(patch.size(), 16u + 64u);                // the tail is the whole patch but its four fields
      EXPECT_EQ(apply(patch, from.size() - 1, out), 1);  // a tail longer than the state
      EXPECT_EQ(out->size, 0);
      std::vector<unsigned char> longer = patch;
      longer[longer.size() - 4] = 65;  // a tail longer than the patch
      EXPECT_EQ(apply(longer, from.size(), out), 1);
      EXPECT_EQ(out->size, 0);
      // A length, prefix, suffix or tail field of -1 (the patch's first, second, third and last
      // four bytes) is refused: each would move a copy before the state's first byte.
      for (const size_t at : {size_t(0), size_t(4), size_t(8), patch.size() - 4}) {
        std::vector<unsigned char> negative = patch;
        for (size_t i = 0; i < 4; i++) negative[at + i] = 0xFF;
        EXPECT_EQ(apply(negative, from.size(), out), 1) << at;
        EXPECT_EQ(out->size, 0) << at;
      }
    }
    kelm_destroy_buffer(out);
  }
}

// A patch made by hand, as only a fault could make one: its length, prefix and suffix fields,
// the mask and changed bytes, the tail, and the tail's length field.
std::vector<unsigned char> hand_patch(int32_t body, int32_t prefix, int32_t suffix, const std::string &middle,
                                      const std::string &tail, int32_t t) {
  std::vector<unsigned char> p;
  const auto field = [&](int32_t v) {
    for (int i = 0; i < 4; i++) p.push_back((unsigned char)((uint32_t)v >> (8 * i)));
  };
  field(body);
  field(prefix);
  field(suffix);
  p.insert(p.end(), middle.begin(), middle.end());
  p.insert(p.end(), tail.begin(), tail.end());
  field(t);
  return p;
}

// Fields and masks at their bounds and one past, in patches the editors never make: a prefix or
// suffix reaching past the old state rebuilds zeros there, a mask longer than the bytes between
// the fields, or a prefix or suffix of -1, is refused, and a masked byte with no changed byte
// left is 0, never the tail's first. The old state is exactly its bytes long, so a read one
// before or past it is an ASan report.
TEST(UndoPatch, HandMadeFieldsAtTheirEndsAndOnePast) {
  using namespace std::string_literals;
  struct Case {
    const char *what;
    std::string from;
    std::vector<unsigned char> patch;
    bool refused;
    std::string to;
  };
  const Case cases[] = {
      {"a mask filling the room before the tail", "ab", hand_patch(1, 0, 0, "\0"s, "", 0), false, "a"},
      {"a mask with no room for it", "ab", hand_patch(1, 0, 0, "", "", 0), true, ""},
      {"a prefix of -1", "ab", hand_patch(1, -1, 0, "\0"s, "", 0), true, ""},
      {"a suffix of -1", "ab", hand_patch(1, 0, -1, "\0"s, "", 0), true, ""},
      {"a prefix past the state", "ab", hand_patch(3, 3, 0, "", "", 0), false, "ab\0"s},
      {"an unmasked byte one past the state", "a", hand_patch(2, 1, 0, "\0"s, "", 0), false, "a\0"s},
      {"a suffix one longer than the state", "a", hand_patch(2, 0, 2, "", "", 0), false, "\0a"s},
      {"two masked bytes, two changed", "abZ", hand_patch(2, 0, 0, "\3XY"s, "T", 1), false, "XYT"},
      {"two masked bytes, one changed", "abZ", hand_patch(2, 0, 0, "\3X"s, "T", 1), false, "X\0T"s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<unsigned char> from(c.from.begin(), c.from.end());
    KelmFile *out = kelm_create_buffer(1);
    EXPECT_EQ(undo_apply_patch(from.data(), (int)from.size(), c.patch.data(), (int)c.patch.size(), out),
              c.refused ? 1 : 0);
    EXPECT_EQ(text_of(out), c.to);
    kelm_destroy_buffer(out);
  }
}

}  // namespace
