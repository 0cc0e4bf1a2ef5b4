// MurmurHash3 against the published verification values, and the string hash table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "workstation/fs/htable.h"
#include "workstation/kernel/buffer.h"
#include "workstation/fs/mmh3.h"

namespace tvfs {
namespace {

// The reference verification: hash the keys {}, {0}, {0,1}, ... {0..254} with seed 256 - n,
// hash the concatenated results with seed 0 and read the first four bytes little-endian.
uint32_t verification(void (*hash)(const void *, int, uint32_t, void *), int bytes) {
  std::vector<uint8_t> key(256), all(static_cast<size_t>(bytes) * 256);
  for (int i = 0; i < 256; i++) {
    key[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    hash(key.data(), i, static_cast<uint32_t>(256 - i), &all[static_cast<size_t>(i * bytes)]);
  }
  uint8_t final[16];
  hash(all.data(), static_cast<int>(all.size()), 0, final);
  return final[0] | final[1] << 8 | final[2] << 16 | static_cast<uint32_t>(final[3]) << 24;
}

TEST(Mmh3, MatchesThePublishedVerificationValues) {
  EXPECT_EQ(verification(murmurhash3_x86_32, 4), 0xB0F57EE3u);
  EXPECT_EQ(verification(murmurhash3_x86_128, 16), 0xB3ECE62Au);
  EXPECT_EQ(verification(murmurhash3_x64_128, 16), 0x6384BA69u);
}

TEST(Mmh3, EmptyInputWithSeedZero) {
  uint8_t out[16];
  memset(out, 0xAA, sizeof out);
  murmurhash3_x64_128("", 0, 0, out);
  for (uint8_t b : out) EXPECT_EQ(b, 0);
  EXPECT_EQ(mmh3_path_hash("", 0), 0u);
  // A known value of the 32-bit variant.
  EXPECT_EQ(mmh3_path_hash("hello", 5), 0x248bfa47u);
  // A negative length hashes no bytes, as an empty input does.
  for (auto hash : {murmurhash3_x86_32, murmurhash3_x86_128, murmurhash3_x64_128}) {
    uint8_t empty[16], negative[16];
    memset(empty, 0, sizeof empty);
    memset(negative, 0, sizeof negative);
    hash("abcd", 0, 7, empty);
    hash("abcd", -1, 7, negative);
    EXPECT_EQ(memcmp(empty, negative, sizeof empty), 0);
  }
}

TEST(Htable, CreationNeedsAPowerOfTwo) {
  EXPECT_EQ(create_htable(1000), nullptr);
  EXPECT_EQ(create_htable(0), nullptr);
  EXPECT_EQ(create_htable(-4), nullptr);
  htable *t = create_htable(1024);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->slots, 1024);
  EXPECT_EQ(t->items, 0);
  destroy_htable(t);
  destroy_htable(nullptr);
}

TEST(Htable, ValuesKeysWithoutValuesAndReplacement) {
  htable *t = create_htable(1024);
  uint64_t len = 99;
  EXPECT_EQ(htable_insert(t, "frog", "green", 5), 0);
  EXPECT_STREQ(htable_get(t, "frog", &len), "green");
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(htable_get(t, "toad", &len), nullptr);
  EXPECT_EQ(len, 0u);
  const std::string v43(43, 'x'), v45(45, 'y');
  htable_insert(t, "a", v43.data(), 43);
  htable_insert(t, "b", v45.data(), 45);
  htable_get(t, "a", &len);
  EXPECT_EQ(len, 43u);
  EXPECT_EQ(std::string(htable_get(t, "b", &len)), v45);
  EXPECT_EQ(len, 45u);
  EXPECT_EQ(t->items, 3);

  EXPECT_EQ(htable_insert(t, "flag", nullptr, 0), 0);
  EXPECT_STREQ(htable_get(t, "flag", &len), "true");
  EXPECT_EQ(len, 4u);
  htable_insert_str(t, "flag", "up");
  EXPECT_STREQ(htable_get(t, "flag"), "up");
  htable_insert(t, "flag", nullptr, 0);
  EXPECT_STREQ(htable_get(t, "flag"), "true");
  EXPECT_EQ(htable_insert_str(t, "frog", "blue"), 0);
  EXPECT_STREQ(htable_get(t, "frog"), "blue");
  EXPECT_EQ(t->items, 4);
  destroy_htable(t);
}

TEST(Htable, OverfillingFailsButEveryAcceptedKeyReadsBack) {
  htable *t = create_htable(1024);
  htable_insert_str(t, "x", "1");
  htable_insert_str(t, "y", "2");
  htable_insert_str(t, "z", "3");
  std::vector<std::string> accepted;
  int failed = 0;
  for (int i = 0; i < 1024; i++) {
    const std::string k = "key" + std::to_string(i);
    if (htable_insert_str(t, k.c_str(), k.c_str()) == 0)
      accepted.push_back(k);
    else
      failed++;
  }
  EXPECT_GE(failed, 3);
  for (const std::string &k : accepted) EXPECT_STREQ(htable_get(t, k.c_str()), k.c_str());
  EXPECT_STREQ(htable_get(t, "y"), "2");  // rebased after the stores moved
  destroy_htable(t);
}

// An emptied table (the file history's day table, restarted) holds nothing of before, and takes
// as much as a new one: a full one takes its keys again.
TEST(Htable, AClearedTableIsAsNew) {
  htable *t = create_htable(64);
  int accepted = 0;
  for (int i = 0; i < 200; i++)
    accepted += htable_insert_str(t, ("k" + std::to_string(i)).c_str(), "old") == 0;
  ASSERT_GT(accepted, 0);
  htable_clear(t);
  EXPECT_EQ(t->items, 0);
  for (int i = 0; i < 200; i++) EXPECT_EQ(htable_get(t, ("k" + std::to_string(i)).c_str()), nullptr) << i;
  int again = 0;
  for (int i = 0; i < 200; i++) again += htable_insert_str(t, ("k" + std::to_string(i)).c_str(), "new") == 0;
  EXPECT_EQ(again, accepted);
  EXPECT_STREQ(htable_get(t, "k0"), "new");
  htable_clear(nullptr);
  destroy_htable(t);
}

// A table that took few keys is cleared key by key rather than slot by slot: every slot it
// filled is empty again, deleted and re-inserted keys too, and no other slot was touched.
TEST(Htable, AClearedLightlyFilledTableHasNoSlotLeft) {
  htable *t = create_htable(1024);
  for (int i = 0; i < 20; i++) htable_insert_str(t, ("k" + std::to_string(i)).c_str(), "v");
  htable_delete(t, "k3");
  htable_insert(t, "k3", nullptr, 0);
  htable_delete(t, "k5");
  htable_insert_str(t, "k7", "replaced");
  ASSERT_LE(t->key_store->length, t->slots);  // the key-by-key path
  htable_clear(t);
  EXPECT_EQ(t->items, 0);
  for (int s = 0; s < t->slots; s++) {
    EXPECT_EQ(t->keys[s], nullptr) << s;
    EXPECT_EQ(t->values[s], nullptr) << s;
  }
  EXPECT_EQ(htable_get(t, "k3"), nullptr);
  EXPECT_EQ(htable_insert_str(t, "k7", "new"), 0);
  EXPECT_STREQ(htable_get(t, "k7"), "new");
  EXPECT_EQ(t->items, 1);
  destroy_htable(t);
}

// Names whose first candidate is slot 0 of a table of `slots`, as many as asked: each is tried
// alone in an empty table and kept when it lands there.
std::vector<std::string> keys_at_slot_0(int slots, size_t count) {
  std::vector<std::string> found;
  htable *t = create_htable(slots);
  for (int i = 0; found.size() < count && i < 1000000; i++) {
    const std::string k = "s" + std::to_string(i);
    htable_insert_str(t, k.c_str(), "v");
    if (t->keys[0] != nullptr) found.push_back(k);
    htable_clear(t);
  }
  destroy_htable(t);
  return found;
}

// Each bound at it and one past: a table of one slot is made; a key's 32 candidates are 32
// different slots, each one looked at by an insert and by a read, and a 33rd key of the same
// first slot is refused; a key in slot 0 reads back and is cleared; a value of length 0 and
// one of a negative length both read as empty.
TEST(Htable, BoundsAtTheirEndsAndOnePast) {
  htable *one = create_htable(1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->slots, 1);
  EXPECT_EQ(htable_insert_str(one, "only", "1"), 0);
  EXPECT_STREQ(htable_get(one, "only"), "1");
  destroy_htable(one);

  const std::vector<std::string> keys = keys_at_slot_0(64, 33);
  ASSERT_EQ(keys.size(), 33u);
  htable *t = create_htable(64);
  for (size_t i = 0; i < 32; i++) EXPECT_EQ(htable_insert_str(t, keys[i].c_str(), keys[i].c_str()), 0) << i;
  EXPECT_EQ(htable_insert_str(t, keys[32].c_str(), "x"), 1);
  for (size_t i = 0; i < 32; i++) EXPECT_STREQ(htable_get(t, keys[i].c_str()), keys[i].c_str()) << i;
  EXPECT_EQ(htable_get(t, keys[32].c_str()), nullptr);
  destroy_htable(t);

  t = create_htable(64);
  htable_insert_str(t, keys[0].c_str(), "zero");
  ASSERT_NE(t->keys[0], nullptr);
  EXPECT_STREQ(htable_get(t, keys[0].c_str()), "zero");
  ASSERT_LE(t->key_store->length, t->slots);  // cleared key by key
  htable_clear(t);
  EXPECT_EQ(t->keys[0], nullptr);
  EXPECT_EQ(htable_get(t, keys[0].c_str()), nullptr);

  uint64_t len = 99;
  htable_insert(t, "empty", "x", 0);
  htable_get(t, "empty", &len);
  EXPECT_EQ(len, 0u);
  len = 99;
  htable_insert(t, "negative", "x", -1);
  EXPECT_STREQ(htable_get(t, "negative", &len), "");
  EXPECT_EQ(len, 0u);
  destroy_htable(t);
}

TEST(Htable, DeletionKeepsLaterCandidatesFindable) {
  htable *t = create_htable(2);  // every key shares the same two slots
  htable_insert_str(t, "a", "1");
  htable_insert_str(t, "b", "2");
  EXPECT_EQ(htable_delete(t, "zz"), 0);
  EXPECT_EQ(t->items, 2);
  EXPECT_EQ(htable_delete(t, "a"), 1);
  EXPECT_EQ(htable_get(t, "a"), nullptr);
  EXPECT_STREQ(htable_get(t, "b"), "2");
  EXPECT_EQ(t->items, 1);
  destroy_htable(t);
}

}  // namespace
}  // namespace tvfs
