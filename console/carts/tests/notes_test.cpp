// The notes the cart code hands back instead of printing, and the service tables through which
// the layers above it reach the cart code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/notes.h"
#include "console/carts/services.h"
#include "console/carts/tests/cart_fixture.h"

CartNotes notes;

namespace {

TEST(CartNotes, KeepOrderKindAndCutWhereTheRecordEnds) {
  CartNotes n{};
  cart_note_line(&n, 8, 0, "could not %s", "compress");
  cart_note_message(&n, 1500, CART_NOTE_EDITOR_ONLY, "saved %d", 7);
  cart_note_line(&n, -1, CART_NOTE_NOT_IN_EDITOR, "%s", "x");
  ASSERT_EQ(n.count, 3);
  EXPECT_STREQ(cart_note_text(n, 0), "could not compress");
  EXPECT_EQ(n.note[0].colour, 8);
  EXPECT_EQ(n.note[0].flags, 0);
  EXPECT_STREQ(cart_note_text(n, 1), "saved 7");
  EXPECT_EQ(n.note[1].flags, CART_NOTE_MESSAGE | CART_NOTE_EDITOR_ONLY);
  EXPECT_EQ(n.note[1].ms, 1500);
  EXPECT_EQ(n.note[2].colour, -1);
  EXPECT_STREQ(cart_note_text(n, 3), "");  // no such note

  // Past the capacity notes are dropped; the text space cuts the last text that starts in it.
  CartNotes full{};
  for (int i = 0; i < KQ_NOTES + 5; i++) cart_note_line(&full, -1, 0, "%d", i);
  EXPECT_EQ(full.count, KQ_NOTES);
  CartNotes wide{};
  std::string big(KQ_NOTE_TEXT, 'a');
  cart_note_line(&wide, -1, 0, "%s", big.c_str());
  cart_note_line(&wide, -1, 0, "after");
  ASSERT_EQ(wide.count, 1);
  EXPECT_EQ(std::string(cart_note_text(wide, 0)).size(), (size_t)KQ_NOTE_TEXT - 1);
  cart_note_line(nullptr, 6, 0, "nobody listens");  // a null record is allowed
}

// Recording providers of the two tables.
std::vector<std::string> calls;
void record_stop_song(zandev_cart *) { calls.push_back("stop_song"); }
void record_stop_sfx(sfx_record *) { calls.push_back("stop_sfx"); }
void record_lock() { calls.push_back("lock"); }
void record_forget(zandev_cart *) { calls.push_back("forget"); }

TEST(CartServices, StandInsUntilAProviderInstallsAndForEveryEntryItLeavesNull) {
  calls.clear();
  // The stand-ins: a cart record is destroyed with nothing to stop, a lock holds nothing.
  zandev_cart *c = kelm_create_zandev_cart();
  kelm_destroy_zandev_cart(c);
  { ZandevAudioLock lock; }
  EXPECT_TRUE(calls.empty());

  CartAudioServices audio{};
  audio.stop_song = record_stop_song;
  audio.stop_sfx = record_stop_sfx;
  audio.lock_audio = record_lock;  // unlock left null: the stand-in serves
  cart_audio.install(&audio);
  CartMachineServices machine{};
  machine.forget_cart = record_forget;
  cart_machine.install(&machine);
  { ZandevAudioLock lock; }
  c = kelm_create_zandev_cart();
  kelm_destroy_zandev_cart(c);
  ASSERT_EQ(calls.size(), 1u + 1u + 64u + 1u);
  EXPECT_EQ(calls[0], "lock");
  EXPECT_EQ(calls[1], "stop_song");  // what plays from the record stops before its memory goes
  EXPECT_EQ(calls[2], "stop_sfx");
  EXPECT_EQ(calls.back(), "forget");
  cart_machine().merge_code_from_tabs();  // null entries keep their stand-ins
  cart_audio().unlock_audio();

  cart_audio.install(nullptr);
  cart_machine.install(nullptr);
  calls.clear();
  c = kelm_create_zandev_cart();
  kelm_destroy_zandev_cart(c);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
