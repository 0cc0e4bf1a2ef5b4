// The pause menu: a short list over the frozen cart screen, operated with player 0's buttons.
// It is drawn into the back page after the cart's image, never into the cart's screen memory.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/runtime/button.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/raster.h"
#include "console/runtime/report.h"
#include "console/runtime/services.h"
#include "console/shell/menu.h"
#include "console/shell/shell.h"
#include "console/runtime/volume.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/kmath.h"
#include "engine/platform/input.h"
#include "engine/platform/sdl2.h"

// Builds, operates and draws the pause menu around one shared list, whose page, length and
// selection live in app. The menu opens from a pause press in the cart's frame, from a long hold
// measured in host time, or with an update offer. While it is open, process_paused_keypresses
// moves the selection and passes the chosen item to confirm or choose_cart_item. Items that change
// a label or page rebuild the list at once, while built_for_state lets the key and draw steps
// rebuild a stale one.
PausedMenuItem paused_menu_item[KQ_PAUSED_MENU_CAPACITY];

namespace {

// The page the list was last built for; -1 when it must be built again (the runtime's
// extcmd "pause" opens the menu, and a cart item's callback may rename its item).
int built_for_state = -1;

// The hold is measured twice, in checked frames here and in time since pause_button_state_t, and
// both must be long enough before the menu opens.
int pause_button_held_frames;
int last_pause_button_state;
int pause_button_state_t;

constexpr int kButtonLeft = 0, kButtonRight = 1, kButtonUp = 2, kButtonDown = 3;
constexpr int kButtonO = 4, kButtonX = 5, kButtonPause = 6;

void block_escape() { block_kelmkey[41] = 1; }

// Clears player 0's buttons and keeps them off until they are released.
void hold_buttons(std::initializer_list<int> buttons) {
  for (int b : buttons) block_button(b, 0);
}

bool pause_button_held() { return player_key(kButtonPause, 0) || player_button(kButtonPause, 0) > 128; }

void volume_label(char *out) {
  strcpy(out, "volume: ");
  // One cell stands for 32 volume steps: a volume of 96 gives three filled cells and five dashes.
  // The caller's buffer needs 17 bytes, for 8 characters of text, 8 cells and the terminator.
  const int n = app.volume / 32;
  const char cell = console_sound_on() ? 16 : 18;
  for (int k = 0; k < 8; k++) out[8 + k] = k < n ? cell : '-';
  out[16] = 0;
}

// Carries out the selected item's action; a cart item gets the button mask.
void confirm(const PausedMenuItem &item) {
  switch (item.action) {
    case PAUSE_CONTINUE:
      set_paused_menu_state(PAUSE_CLOSED);
      break;
    case PAUSE_RESET:
      set_paused_menu_state(PAUSE_CLOSED);
      pstate.reset_glitch = RESET_GLITCH_REQUESTED;
      break;
    case PAUSE_FAVOURITE:
      zandev_browser().browse_toggle_favourite_ingame(pstate.running_cart_lid, pstate.running_filename);
      break;
    case PAUSE_EXIT_TO_BROWSER:
      set_paused_menu_state(PAUSE_CLOSED);
      pstate.pending_command = COMMAND_SUSPEND;
      app.browser_return = BROWSER_RETURN_LEFT;
      break;
    case PAUSE_RUN_CHAIN_BACK:
      follow_current_breadcrumb();  // closes the menu; the restart empties the typed keys
      break;
    case PAUSE_SHUTDOWN:
      kelm_quit = 1;
      break;
    case PAUSE_UPDATE_CART:
      // The menu stays up when there is nothing to update; a started update stops the cart,
      // which closes it.
      zandev_browser().browse_update_cartridge_to_newer_version();
      break;
    case PAUSE_OPTIONS:
      // The page must be set before the rebuild, because build_paused_menu chooses its items from
      // it.
      app.pause_state = PAUSE_OPTIONS_PAGE;
      build_paused_menu();
      app.menu_selection = 0;
      break;
    case PAUSE_SOUND:
      // The label shows the sound state, so the list is rebuilt; the selection stays on the same
      // item.
      console_toggle_mute();
      build_paused_menu();
      break;
    case PAUSE_FULLSCREEN:
      kelm_toggle_fullscreen();
      build_paused_menu();
      break;
    case PAUSE_BACK:
      app.pause_state = PAUSE_MAIN_PAGE;
      build_paused_menu();
      app.menu_selection = 0;
      break;
    case PAUSE_CONTROLS:
      // This page has no list of its own: draw_paused_menu hands it to draw_paused_controls_menu,
      // and ensure_menu_built leaves the old list alone.
      app.pause_state = PAUSE_CONTROLS_PAGE;
      break;
    // The volume item ends up here, since it answers only to left and right.
    default:
      break;
  }
}

// A cart item chosen with the button mask: the cart's callback gets it on its next frame.
void choose_cart_item(int i, int mask) {
  built_for_state = -1;
  app.menu_callback_pending = 1;
  // Slot i is the cart's item number 1-5, and the mask records which buttons chose it. Both this
  // and the pending flag are set before the menu closes.
  pstate.menu_selected[i] = (uint8_t)mask;
  set_paused_menu_state(PAUSE_CLOSED);
}

void ensure_menu_built() {
  if ((app.pause_state == PAUSE_MAIN_PAGE || app.pause_state == PAUSE_OPTIONS_PAGE) &&
      built_for_state != app.pause_state)
    build_paused_menu();
}

}  // namespace

PausedMenuItem *add_paused_menu_item(const char *label, int action) {
  // A full list refuses the item. The longest main page has 12 items, so the capacity of 16 leaves
  // room for four more.
  if (app.menu_item_count >= KQ_PAUSED_MENU_CAPACITY) return nullptr;
  PausedMenuItem &item = paused_menu_item[app.menu_item_count++];
  memset(&item, 0, sizeof item);
  // The limit of 17 is 16 visible characters and the terminator; longer cart labels are cut.
  snprintf(item.label, 17, "%s", label);
  item.action = action;
  return &item;
}

void open_paused_menu() {
  app.pause_state = PAUSE_MAIN_PAGE;
  build_paused_menu();
  app.menu_selection = 0;
  // The pause button also confirms items, so without this the press that opened the menu could
  // choose "continue" straight away.
  block_buttons();
  block_escape();
}

void build_paused_menu() {
  // A list built while the menu is closed is the main page's, so it is recorded as such and need
  // not be built again on opening.
  built_for_state = app.pause_state == PAUSE_CLOSED ? PAUSE_MAIN_PAGE : app.pause_state;
  app.menu_item_count = 0;
  if (app.pause_state == PAUSE_CLOSED || app.pause_state == PAUSE_MAIN_PAGE) {
    add_paused_menu_item("continue", PAUSE_CONTINUE);
    // A cart that no longer runs (a player holds it) cannot answer its own items.
    for (int i = 1; i <= 5 && pstate.machine_state == MACHINE_RUNNING; i++)
      if (pstate.menu_labels[i][0]) add_paused_menu_item(pstate.menu_labels[i], PAUSE_CART_ITEM + i);
    // A player's carts are not the cart library's: it keeps no favourites.
    if (!shell.kiosk_mode && !shell.player_mode) add_paused_menu_item("favourite", PAUSE_FAVOURITE);
    add_paused_menu_item("options", PAUSE_OPTIONS);
    add_paused_menu_item("reset cart", PAUSE_RESET);
    // Both tests are needed: the item appears only with a label to show and a chain to go back to.
    if (const char *label = get_run_chain_label(); label && run_chain_items > 0)
      add_paused_menu_item(label, PAUSE_RUN_CHAIN_BACK);
    if (shell.run_at_boot) add_paused_menu_item("shutdown", PAUSE_SHUTDOWN);
    if (pstate.overlay == OVERLAY_BROWSER && !shell.player_mode)
      add_paused_menu_item("exit to browser", PAUSE_EXIT_TO_BROWSER);
  } else if (app.pause_state == PAUSE_OPTIONS_PAGE) {
    add_paused_menu_item(console_sound_on() ? "sound:on" : "sound:off", PAUSE_SOUND);
    char volume[17];
    volume_label(volume);
    add_paused_menu_item(volume, PAUSE_VOLUME);
    add_paused_menu_item(kelm_get_windowed() ? "fullscreen:off" : "fullscreen:on", PAUSE_FULLSCREEN);
    add_paused_menu_item("controls", PAUSE_CONTROLS);
    if (app.start_in_browser && !shell.player_mode) add_paused_menu_item("shutdown zandev", PAUSE_SHUTDOWN);
    add_paused_menu_item("back", PAUSE_BACK);
  }
}

void set_paused_menu_state(PauseState state) {
  // Only a change from open to closed empties the buffer, so characters typed over the menu do not
  // reach the cart; setting closed again leaves typed keys alone.
  if (state == PAUSE_CLOSED && app.pause_state != PAUSE_CLOSED) pstate.key_buffer_len = 0;
  app.pause_state = state;
}

void update_paused_menu() {
  const bool pause_down = pstate.btn_state[0][kButtonPause] != 0;
  // The offer is taken once and its two-item list is filled by hand. Recording it as the main page
  // stops ensure_menu_built from replacing it with the usual items.
  if (app.update_offered) {
    app.update_offered = 0;
    app.pause_state = PAUSE_MAIN_PAGE;
    built_for_state = PAUSE_MAIN_PAGE;
    app.menu_item_count = 0;
    add_paused_menu_item("update cart", PAUSE_UPDATE_CART);
    add_paused_menu_item("skip", PAUSE_CONTINUE);
    app.menu_selection = 0;
    block_escape();
    block_buttons();
  }
  // An update offer has already opened the menu by this point, so it leaves here too.
  if (!pause_down || pstate.running_cart != RUNNING_CART || app.pause_state != PAUSE_CLOSED) return;
  if (pstate.machine_state == MACHINE_RUNNING &&
      zandev_peek(&pstate, pstate.ram_cart, REG_SWALLOW_PAUSE) == 1) {
    // The cart asked to swallow this one press.
    zandev_poke(&pstate, pstate.ram_cart, REG_SWALLOW_PAUSE, 0);
  } else {
    open_paused_menu();
  }
  // This matters most for a swallowed press: the register is now clear, so a button still held
  // would open the menu on the next frame.
  block_escape();
  block_buttons();
}

void update_emergency_paused_menu() {
  if (pause_button_held()) {
    pause_button_held_frames++;
    // Needs at least six checked frames and more than 500 ms since the last release or skipped
    // check. A button held from time 10000 opens the menu after 10500 at the earliest. The frame
    // condition keeps a few slow frames from being enough.
    if (pause_button_held_frames > 5 && kelm_get_time() > pause_button_state_t + 500) open_paused_menu();
    last_pause_button_state = 1;
  } else {
    note_pause_button_released();
  }
}

void note_pause_button_released() {
  last_pause_button_state = 0;
  pause_button_state_t = kelm_get_time();
  pause_button_held_frames = 0;
}

// Moving the start time forward keeps skipped frames from counting towards the 500 ms, while the
// frame count carries on.
void note_pause_check_skipped() { pause_button_state_t = kelm_get_time(); }

void process_paused_keypresses() {
  ensure_menu_built();
  const int n = app.menu_item_count;
  // An empty list would make the remainder below divide by zero.
  if (n <= 0) return;
  int sel = app.menu_selection;
  if (button_pressed(kButtonUp, 0)) sel--;
  if (button_pressed(kButtonDown, 0)) sel++;
  // Wraps at both ends: with five items, -1 becomes (-1 + 5) % 5 = 4 and 5 becomes 0. It also
  // brings a selection left over from a longer list back into range.
  app.menu_selection = sel = ((sel % n) + n) % n;
  // Taken as a copy because a rebuild in this step refills the array while the item is still in
  // use.
  const PausedMenuItem item = paused_menu_item[sel];

  const bool left = button_pressed(kButtonLeft, 0), right = button_pressed(kButtonRight, 0);
  if (left || right) {
    // Bit 0 is left and bit 1 is right, following the button numbers; left wins when both are
    // pressed.
    const int mask = left ? 1 : 2;
    if (item.action > PAUSE_CART_ITEM && item.action <= PAUSE_CART_ITEM + 5) {
      const int i = item.action - PAUSE_CART_ITEM;
      // A set bit in the filter means that the cart does not want this button for the item, so the
      // menu stays open.
      if (!(pstate.menu_button_filter[i] & mask)) {
        choose_cart_item(i, mask);
        hold_buttons({kButtonLeft, kButtonRight});
      }
    } else if (item.action == PAUSE_VOLUME) {
      // A step of 32 is one cell of the volume label; pressing both directions cancels out.
      console_volume_menu_step((left ? -32 : 0) + (right ? 32 : 0));
      hold_buttons({kButtonLeft, kButtonRight});
      build_paused_menu();
    }
  }

  // Also after left or right closed the menu in this step: the confirm buttons have the last word.
  if (button_pressed(kButtonO, 0) || button_pressed(kButtonX, 0) || button_pressed(kButtonPause, 0)) {
    hold_buttons({kButtonO, kButtonX, kButtonPause});
    if (item.action > PAUSE_CART_ITEM && item.action <= PAUSE_CART_ITEM + 5) {
      const int i = item.action - PAUSE_CART_ITEM;
      // 0x70 covers O, X and pause, bits 4 to 6, whichever of them was pressed. A filter of 0x20
      // leaves 0x50; a filter with all three bits set makes the item impossible to confirm.
      const int mask = 0x70 & ~pstate.menu_button_filter[i];
      if (mask) choose_cart_item(i, mask);
    } else {
      confirm(item);
    }
  }
  // Keeps the press that closed the menu from reaching the resumed cart as game input.
  if (app.pause_state == PAUSE_CLOSED) block_buttons();
}

void draw_paused_menu(KelmBitmap *bmp) {
  if (!bmp) return;
  if (app.pause_state == PAUSE_CONTROLS_PAGE) {
    draw_paused_controls_menu(bmp);
    return;
  }
  ensure_menu_built();
  const int n = app.menu_item_count;
  // Half the box height, with eight pixels a row and eight of margin. Five items give 24, so the
  // box runs from y = 39 to 88 and the first label sits at 46.
  const int h = (8 * n + 8) / 2;
  // The update list moves down 22 pixels to make room for the notice above it; its first item is
  // what identifies it.
  const int s = n > 0 && paused_menu_item[0].action == PAUSE_UPDATE_CART ? 22 : 0;
  draw_tinted_rect_adaptive(bmp, 23, 63 + s - h, 104, 64 + s + h, 1);
  kelm_rect(bmp, 24, 64 + s - h, 103, 63 + s + h, 7);
  if (s) {
    draw_tinted_rect_adaptive(bmp, 10, 25, 118, 55, 1);
    kelm_rect(bmp, 11, 26, 117, 54, 7);
    draw_text(bmp, "a new version of this", 22, 34, 7);
    draw_text(bmp, "cartridge is available", 20, 42, 7);
    // The angle is a 16.16 turn that wraps with the clock (50 * t passes 2^31 after ~12 h).
    const uint32_t a = 50u * (uint32_t)kelm_get_time();
    // The two angles are half a turn apart and negative values are clipped to 0, so one sprite
    // rests while the other moves.
    const int k1 = std::max(fcos((int32_t)a), 0), k2 = std::max(fcos((int32_t)(a + 0x8000u)), 0);
    if (KelmBitmap *a = resource_bitmap(212 + k1 / 8000))
      kelm_draw_sprite(a, bmp, 0, 0, 63 + k1 / 2000, 59, 10, 10);
    if (KelmBitmap *b = resource_bitmap(212 + k2 / 8000))
      kelm_draw_sprite(b, bmp, 0, 0, 56 - k2 / 2000, 59, 10, 10);
  }
  for (int i = 0; i < n; i++) {
    const PausedMenuItem &item = paused_menu_item[i];
    const int y = 70 + s - h + 8 * i;
    const bool selected = i == app.menu_selection;
    draw_text(bmp, item.label, selected ? 35 : 34, y, 7);
    if (selected)
      if (KelmBitmap *mark = resource_bitmap(245)) kelm_draw_sprite(mark, bmp, 0, 0, 25, y - 1, 7, 7);
    if (item.action == PAUSE_FAVOURITE)
      if (KelmBitmap *heart = resource_bitmap(188)) {
        // Asked on each draw, so toggling the favourite changes the heart without rebuilding the
        // list.
        if (zandev_browser().is_favourite(pstate.running_cart_lid, pstate.running_filename))
          kelm_draw_sprite(heart, bmp, 0, 0, 74, y - 1, 7, 7);
        else
          kelm_draw_sprite_col(heart, bmp, 0, 0, 74, y - 1, 7, 7, 13, 0);
      }
  }
}

void zandev_install_menu_services() {
  // The table is static so that it outlives this call. Lambdas without captures convert to plain
  // function pointers and supply the target bitmap: the back page for the menu, display 0 for the
  // key configuration.
  static const MenuServices services = {
      .build_paused_menu = build_paused_menu,
      .update_paused_menu = update_paused_menu,
      .draw_paused_menu = [] { draw_paused_menu(kelm_back_page); },
      .zandev_set_menu_selection = [](int item) { app.menu_selection = item; },
      .keyconfig_enter = keyconfig_init,
      .keyconfig_keypress = keyconfig_keypress,
      .keyconfig_draw = [] { keyconfig_draw(pstate.displays[0]); },
  };
  zandev_menus.install(&services);
}
