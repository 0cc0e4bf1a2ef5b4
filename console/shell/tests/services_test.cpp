// The shell's services to the machine, reached through a cart run by the real runtime.
#include <cstring>
#include <string>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/runtime/services.h"
#include "console/shell/tests/shell_fixture.h"
#include "engine/gfx.h"

using ShellServicesTest = shell_test::ShellMachine;

// extcmd("label") takes the shown screen as the working cart's label. (The label capture was
// once declared weak with no definition anywhere, so the cart was told "saved label" while the
// label stayed as it was.)
TEST_F(ShellServicesTest, ExtcmdLabelTakesTheScreenAsTheCartsLabel) {
  kelm_destroy_bitmap(cart_state.cart->label);
  cart_state.cart->label = nullptr;
  cart("cls(1) rectfill(10, 20, 30, 40, 8) pset(127, 127, 12) extcmd('label')");
  ASSERT_NE(cart_state.cart->label, nullptr);
  const KelmBitmap *label = cart_state.cart->label;
  EXPECT_EQ(label->rows[0][0], 1);
  EXPECT_EQ(label->rows[20][10], 8);
  EXPECT_EQ(label->rows[40][30], 8);
  EXPECT_EQ(label->rows[41][30], 1);
  EXPECT_EQ(label->rows[127][127], 12);
  EXPECT_STREQ(shell.message_text, "saved label");
}

// The shell's message bar and runtime errors serve the machine once start-up installed them.
TEST_F(ShellServicesTest, MessagesAndErrorsGoThroughTheShell) {
  cart("scoresub()");
  EXPECT_STREQ(shell.message_text, "high scores not implemented yet!");
  // While a restart is pending the shell drops API errors: the cart runs on.
  cart("x = 1");
  pstate.reset_glitch = RESET_GLITCH_REQUESTED;
  cart("dget(0) after = true");
  pstate.reset_glitch = RESET_GLITCH_IDLE;
  EXPECT_EQ(text("after"), "true");
  cart("dget(0) after2 = true");
  EXPECT_EQ(text("after2"), "<nil>");
  EXPECT_NE(error_log().find("dget called before cartdata()"), std::string::npos) << error_log();
}

// A refused cart data id stops the cart from wherever it was asked for, a coroutine included,
// and the slots are counted before the id's letters are looked at.
TEST_F(ShellServicesTest, RefusedCartDataIdsStopTheCart) {
  const std::string folder = vt_test::make_temp_dir("kq_cdata");
  snprintf(pstate.cdata_path, sizeof pstate.cdata_path, "%s/", folder.c_str());
  const struct {
    const char *code;
    const char *message;
  } cases[] = {
      {"coresume(cocreate(function() cartdata('Bad') end)) after = true", "cart data id: bad char"},
      {"coresume(cocreate(function() cartdata('') end)) after = true", "bad cart data id"},
      {"cartdata('a') cartdata('b') cartdata('c') cartdata('d') cartdata('Fifth') after = true",
       "too many cartdata() slots"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    cart(c.code);
    EXPECT_EQ(text("after"), "<nil>");
    EXPECT_NE(error_log().find(c.message), std::string::npos) << error_log();
  }
  vt_test::remove_tree(folder);
}
