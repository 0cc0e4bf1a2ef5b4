// A fresh working cart with the editor state as a cart load leaves it (current sprite 1, the
// sprite view at x 8) and empty layer sets; the cart before the test comes back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "console/carts/cart.h"
#include "console/carts/working_cart.h"
#include "console/editors/estate.h"
#include "console/editors/layers.h"
#include "engine/gfx.h"

namespace editors_test {

struct WorkingCart : ::testing::Test {
  zandev_cart *saved = nullptr;
  void SetUp() override {
    saved = cart_state.cart;
    cart_state.cart = kelm_create_zandev_cart();
    memset(pstate.editor_state, 0, sizeof pstate.editor_state);
    ed::current_sprite() = 1;
    ed::at(ed::kGfxViewX) = 8;
    ed::sel_w() = ed::sel_h() = 1;
    ed::at(ed::kAnimLoopStart) = ed::at(ed::kAnimLoopEnd) = -1;
    kelm_clear_bitmap(gfx_layers()->selection);
    kelm_clear_bitmap(map_layers()->selection);
    map_layers()->floating = kelm_destroy_bitmap(map_layers()->floating);
    pstate.editor_view = VIEW_PROMPT;
  }
  void TearDown() override {
    kelm_destroy_zandev_cart(cart_state.cart);
    cart_state.cart = saved;
    pstate.editor_view = VIEW_PROMPT;
  }
  zandev_cart *cart() { return cart_state.cart; }
};

}  // namespace editors_test
