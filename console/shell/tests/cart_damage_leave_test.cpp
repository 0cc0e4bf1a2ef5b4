// A companion to the damage sweep (cart_damage_test.cpp) for the write that is followed by
// leaving the cart: a damaged cart of each form is loaded at the prompt, `cstore()` writes into
// its own file (its original kept first), and the person, with a change of their own still
// unsaved, then leaves it in the same second (another cart loaded and the question answered
// yes, or Ctrl+Q). The backups' clock stands
// still, so whatever the leaving keeps meets the original's name. After every case the
// original bytes are on disk or in a backup. It looks at bytes only.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/carts/working_cart.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "console/shell/commands.h"
#include "console/shell/tests/console_fixture.h"
#include "engine/datetime.h"
#include "engine/gfx.h"
#include "engine/path.h"
#include "engine/program.h"

namespace {

zandev_cart *small_cart() {
  zandev_cart *c = kelm_create_zandev_cart();
  const char code[] = "-- small game\nx=1\nfunction _draw()\n cls() spr(1,x,8)\nend";
  memcpy(c->code, code, sizeof code);
  for (int y = 0; y < 8; y++)
    for (int x = 8; x < 16; x++) c->gfx->rows[y][x] = (uint8_t)((x + y) & 15);
  c->map->rows[0][0] = 1;
  c->sfx[0].speed = 8;
  c->label = kelm_create_bitmap(128, 128, 8);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) c->label->rows[y][x] = (uint8_t)((x / 16 + y / 16) & 15);
  c->version = KQ_CART_VERSION;
  return c;
}

class ConsoleCartDamageLeaving : public shell_test::OneSecondBackups {
 protected:
  void prompt(const std::string &line) {
    run_prompt_line(line.c_str());
    frame();
  }
  // Back to a clean working cart with no file, nothing unsaved and no question pending.
  void start_over() {
    pstate.awaiting_answer = false;
    cart_state.unsaved_asked = 0;
    // The changes of each case are kept anew, though the last case's were the same.
    cart_state.backup_hash[0] = 0;
    forget_quit_backups();
    kelm_destroy_zandev_cart(cart_state.cart);
    cart_state.cart = kelm_create_zandev_cart();
    cart_state.cart_filename[0] = 0;
    merge_code_from_tabs();
    hash_cart(cart_state.cart, cart_state.saved_cart_hash);
  }
};

enum Leave { LOAD, QUIT, LEAVES };

TEST_F(ConsoleCartDamageLeaving, AnOriginalKeptByCstoreSurvivesLeavingTheCartInTheSameSecond) {
  boot_to_prompt();
  vt_test::write_file(root + "other.kq", std::string(shell_test::kCartHeader) + "y=2\n");
  zandev_cart *c = small_cart();
  struct Form {
    const char *name;
    std::string bytes;
    size_t head;
  };
  std::vector<Form> forms = {{"t.kq", {}, 80}, {"p.kq.png", {}, 40}, {"r.kq.rom", {}, 24}};
  for (Form &f : forms) {
    ASSERT_EQ(save_zandev_cart_by_name(c, (root + f.name).c_str(), nullptr), 0) << f.name;
    f.bytes = vt_test::read_file(root + f.name);
  }
  kelm_destroy_zandev_cart(c);
  int cases = 0, kept = 0;
  std::map<std::string, int> lost;
  std::mt19937 rng(7);
  for (const Form &f : forms) {
    std::set<size_t> at;
    for (size_t i = 0; i < f.head && i < f.bytes.size(); i++) at.insert(i);
    for (int i = 0; i < 24; i++) at.insert(rng() % f.bytes.size());
    for (const size_t i : at) {
      // A bit flipped or a byte inserted, in turn.
      std::string bad = f.bytes;
      if (cases % 2)
        bad.insert(i, 1, 'x');
      else
        bad[i] = (char)(bad[i] ^ (1 << (i % 8)));
      const int how = (cases / 2) % LEAVES;
      cases++;
      start_over();
      vt_test::write_file(root + f.name, bad);
      prompt(std::string("load ") + f.name);
      if (strcmp(kelm_get_filename_without_path(cart_state.cart_filename), f.name) == 0) {
        // One thing changed, as in an editor, where the cstore below does not write: it is
        // still unsaved when the person leaves.
        cart_state.cart->gfx->rows[64][0] ^= 1;
        prompt("cstore(0,0,64)");
        if (how == LOAD) {
          // Asked first; the same command again is the yes.
          prompt("load other");
          if (strcmp(cart_state.cart->code, "y=2") != 0) prompt("load other");
          EXPECT_STREQ(cart_state.cart->code, "y=2") << f.name << " at " << i;
        } else {
          kelm_main_may_quit();  // what Ctrl+Q keeps before the program ends
        }
      }
      const std::vector<std::string> made = shell_test::take_backups();
      bool backed_up = false;
      for (const std::string &b : made) backed_up = backed_up || b == bad;
      kept += backed_up;
      if (vt_test::read_file(root + f.name) != bad && !backed_up)
        lost[std::string(f.name) + " at " + std::to_string(i) + (how == LOAD ? ", load" : ", quit")]++;
    }
  }
  std::string first;
  for (auto &[what, n] : lost)
    if (first.size() < 2000) first += what + "\n";
  EXPECT_TRUE(lost.empty()) << lost.size() << " of " << cases << " damaged carts lost:\n" << first;
  EXPECT_GT(kept, cases / 4) << cases;  // the sweep reached the writes
}

}  // namespace
