// The browser's screen: the selected cart's label behind a darkened panel with the scrolling
// list, the list title and the carousel of list icons, the activity indicators, the exit box
// and the cart menu; and the animation values the browser step advances.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/browser/browser.h"
#include "console/lua/lfix.h"
#include "console/runtime/button.h"
#include "console/runtime/machine.h"
#include "console/runtime/raster.h"
#include "console/runtime/volume.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/kmath.h"
#include "engine/platform/misc_plat.h"
#include "engine/platform/sdl2.h"
#include "engine/text.h"
#include "engine/vok.h"

// Clock value in milliseconds from which the scrolling of a long selected title is counted.
int selected_t = 0;
int cart_launch_t = 0;
int anim_t = 0;
// How far the carousel is open, from 0 to 65536. browse_animate moves it towards the end that
// expand_cats asks for.
int expand_t = 0;
int expand_cats = 0;
CartMenuPage cart_menu = CART_MENU_CLOSED;
cart_menu_entry cart_menu_item[8];
int cart_menu_items = 0, cart_menu_index = 0;
// How far the cart menu is open, from 0 to 65536. It also lifts the panel and parts the rows.
int cart_menu_tt = 0;
// Top and bottom of the gap below the selected row. draw_rows sets them and draw_cart_menu reads
// them, so the rows must be drawn first.
int cart_menu_y0 = 0, cart_menu_y1 = 0;

namespace {

KelmBitmap *sprite_bitmap(int n) {
  if (!pstate.resources) return nullptr;
  return static_cast<KelmBitmap *>(cvok_get_item(pstate.resources, n, CVOK_TYPE_BITMAP));
}

void sprite(KelmBitmap *s, int n, int x, int y, int size = 7) {
  if (KelmBitmap *b = sprite_bitmap(n)) kelm_draw_sprite(b, s, 0, 0, x, y, size, size);
}

void sprite_col(KelmBitmap *s, int n, int x, int y, int colour) {
  if (KelmBitmap *b = sprite_bitmap(n)) kelm_draw_sprite_col(b, s, 0, 0, x, y, 7, 7, (uint32_t)colour, 0);
}

void text(KelmBitmap *s, const char *t, int x, int y, int colour, int flags = 0) {
  if (pstate.console_font)
    kelm_draw_text_ex(s, t, pstate.console_font, x, y, KELM_TEXT_ONE_COLOUR | flags, (uint32_t)colour);
}

// A list icon doubled to 14 x 14.
void big_icon(KelmBitmap *s, int n, int x, int y) {
  KelmBitmap *b = sprite_bitmap(n);
  if (!b) return;
  // The stretch call takes no source rectangle, so the 7x7 corner of the sprite is first copied
  // into a bitmap of its own.
  KelmBitmap *icon = kelm_create_bitmap(7, 7, 8);
  if (!icon) return;
  kelm_clear_bitmap(icon);
  kelm_blit(b, icon, 0, 0, 0, 0, 7, 7);
  kelm_stretch_blit(icon, s, x, y, 14, 14, 1);
  kelm_destroy_bitmap(icon);
}

void add_menu_entry(CartMenuAction action, const char *label) {
  // Eight is the size of cart_menu_item. The main page of a hub cart already fills it, so one more
  // entry there would silently push out "[back]".
  if (cart_menu_items >= 8) return;
  cart_menu_entry &e = cart_menu_item[cart_menu_items++];
  e.action = action;
  snprintf(e.label, sizeof e.label, "%s", label);
}

void draw_empty_favourites(KelmBitmap *s, const browse_list_record *cur) {
  big_icon(s, cur->icon, 57, 30);
  text(s, "your favourites list is empty", 64, 15, 6, KELM_TEXT_CENTRE);
  // The space after the first escape matters: a hex escape swallows any hex digits that follow it.
  text(s, "press \x91 and then \x97", 22, 50, 7);
  text(s, "to see a list of hub carts", 64, 58, 6, KELM_TEXT_CENTRE);
}

void draw_rows(KelmBitmap *s, browse_list_record *cur, int m) {
  const int64_t t = cart_menu_tt;
  // Blends two positions of the first row in 16.16 fixed point. With the menu closed it follows
  // the scroll: at 21 pixels the list starts at y = 65 and row 5 lands at 100. With it fully open
  // m is 10 and the start is 76 - 7 * sel, which puts the selected row at 76 whatever the scroll
  // was.
  int y = (int)((((int64_t)(86 - m) << 16) - (cur->scroll >> 16) * (65536 - t) - (int64_t)cur->sel * 7 * t) >>
                16);
  const int now = kelm_get_time();
  for (int i = 0; i < cur->count; i++) {
    const browse_item &it = cur->items[i];
    // Set anew for each row, because the favourite mark below widens the clip.
    kelm_set_clip(s, 12, 84 - m, 116, 127);
    const int icon = it.kind == ITEM_CART ? cart_icon(it) : it.icon;
    const bool selected = i == cur->sel;
    int p = 0, colour = 7, o = 0;
    if (selected) {
      // While either button is held the selected row is drawn one pixel lower, as if pressed.
      p = player_button(4, 0) > 0 || player_button(5, 0) > 0 ? 1 : 0;
      kelm_rectfill(s, 12, y - 1 + p, 115, y + p + 5, icon == 178 ? 6 : 14);
      cart_menu_y0 = y + 6;
      colour = 1;
    }
    if (it.kind == ITEM_SEARCH && cur->entry != ENTRY_CLOSED) {
      // Characters are 4 pixels wide, and bit 256 of the clock shows the cursor for 256 ms and
      // hides it for as long.
      if (now & 256) kelm_rectfill(s, 23 + 4 * cur->cursor, y - 1, 27 + 4 * cur->cursor, y + 5, 14);
      text(s, cur->search_text, 24, y + p, colour);
    } else if (selected && it.kind == ITEM_CART) {
      const int title_len = (int)strlen(it.title), author_len = (int)strlen(it.author);
      // A title and author wider than the 90 visible pixels slide left after half a second, one
      // pixel every 20 ms, until the end shows. A 20-letter title with a 10-letter author is 128
      // wide, so it moves 38 pixels and stops after 1260 ms. Shorter ones give w = 90 and never
      // move.
      const int w = std::max(90, 4 * (title_len + 2 + author_len));
      const int elapsed = now - selected_t;
      if (elapsed > 500) o = std::min((elapsed - 500) / 20, w - 90);
      text(s, it.title, 24 - o, y + p, colour);
      if (it.author[0]) {
        kelm_rectfill(s, 27 - o + 4 * title_len, y - 1 + p, 127, y + p + 5, 15);
        char by[160];
        snprintf(by, sizeof by, "  %s", it.author);
        text(s, by, 23 - o + 4 * title_len, y + p, 5);
      }
    } else {
      text(s, it.title, 24, y + p, colour);
    }
    sprite(s, icon, 13 - o, y - 1 + p);
    if (it.is_fav && list_index != LIST_FAVOURITES) {
      // The mark sits at x = 8, left of the clip used for the row itself.
      kelm_set_clip(s, 8, 84 - m, 116, 127);
      sprite(s, 201, 8 - o, y + p - 3);
    }
    y += 7;
    if (selected) {
      // Opens a gap of up to 48 pixels for the menu, pushing the later rows down.
      y += (int)((t * 48) >> 16);
      cart_menu_y1 = y;
    }
  }
  // Why the list holds no page: in the place of the rows that did not come.
  if (cur->note[0]) {
    kelm_set_clip(s, 12, 84 - m, 116, 127);
    text(s, cur->note, 16, y, 6);
  }
}

void draw_title(KelmBitmap *s, const browse_list_record *cur, int m, bool kiosk) {
  char title[1100];
  if (kiosk)
    snprintf(title, sizeof title, "select cartridge");
  else if (list_index == LIST_LOCAL)
    snprintf(title, sizeof title, "/%s", pstate.current_folder);
  else
    snprintf(title, sizeof title, "%s", cur->title);
  // Limits the title to 20 characters with the carousel closed and 16 with it open, as the icons
  // need room.
  const int keep = (int)(((int64_t)(0x52000 - expand_t) * 4) >> 16);
  if (keep >= 0 && keep < (int)sizeof title) title[keep] = 0;
  const int len = (int)strlen(title);
  // Slides from a fixed left edge at 32 to a position centred on x = 80: a 16-character title ends
  // at 48 and is 64 wide.
  const int x = (int)((((int64_t)(48 - 2 * len) * expand_t) >> 16) + 32);
  text(s, title, x, 74 - m, 7);
}

struct Slot {
  int list, x, y, z, colour;  // colour -1: the icon's own colours
  bool hidden;
};

void draw_carousel(KelmBitmap *s, int m) {
  const int n = browse_lists;
  if (n <= 0) return;
  Slot slots[16];
  for (int i = 0; i < n && i < 16; i++) {
    Slot &sl = slots[i];
    // Angles run from 0 to 65535 per turn. Slot 0 holds the current list and rests near 0xC000,
    // inside the range that keeps an icon's own colours; the fraction of list_index_x turns the
    // ring between two lists.
    const int a = (int)((((int64_t)i * 65536 - (list_index_x & 0xFFFF)) / n - 0x4000) & 0xFFFF);
    sl.list = (int)(((list_index_x >> 16) + n + i) % n);
    // Scaling by expand_t shrinks the ring to a single point when closed.
    const int32_t c = (int32_t)kqlua::kq_fmul(expand_t, fcos(a));
    const int32_t sn = (int32_t)kqlua::kq_fmul(expand_t, fsin(a));
    sl.x = (int)(((int64_t)expand_t * 10 + 0x8000 + (int64_t)c * 10) >> 16) + 20;
    sl.y = (int)(((int64_t)sn * 3 - (int64_t)expand_t * 2 + 0x8000) >> 16) - m + 73;
    sl.z = sn * 3;
    // In a nearly closed ring the icons would lie on top of each other, so only the current list's
    // is drawn.
    sl.hidden = expand_t < 0x2000 && sl.list != list_index;
    if (a >= 0x9000 && a <= 0xF000)
      sl.colour = -1;
    else if ((a >= 0x8400 && a < 0x9000) || (a > 0xF000 && a <= 0xFC00))
      sl.colour = 5;
    else
      sl.colour = 1;
  }
  const int count = std::min(n, 16);
  // The farthest slot first.
  std::stable_sort(slots, slots + count, [](const Slot &a, const Slot &b) { return a.z < b.z; });
  // The ring rises above y = 73, where browse_draw set the clip. It may do so only while the menu
  // is fully closed.
  if (cart_menu_tt == 0) kelm_reset_clip(s);
  for (int i = 0; i < count; i++) {
    const Slot &sl = slots[i];
    if (sl.hidden) continue;
    const int icon = browse_list[sl.list].icon;
    if (sl.colour < 0)
      sprite(s, icon, sl.x, sl.y);
    else
      sprite_col(s, icon, sl.x, sl.y, sl.colour);
  }
}

void draw_indicators(KelmBitmap *s, const browse_list_record *cur) {
  kelm_reset_clip(s);
  const int now = kelm_get_time();
  // One indicator shows at a time: a running download comes before a cart launch, and that before
  // background prefetching.
  if (browse_dl.dl_state.load() >= DL_RUNNING) {
    if (strstr(browse_dl.dl_path, ".pip"))
      sprite(s, 204 + anim_t % 8, 2, 2, 8);
    else
      sprite(s, 229 + (pstate.step_count / 2) % 16, 3, 3, 12);
  } else if (cart_launch_t >= 1 && cart_launch_t <= 19) {
    sprite(s, 212 + (cart_launch_t >> 1), 3, 3, 12);
  } else if (kelm_num_threads() > 0 && now - browse_last_prefetch_time() <= 5000 &&
             get_browse_item(const_cast<browse_list_record *>(cur), cur->sel)->kind != ITEM_CART) {
    for (int k = 0; k < 3; k++) {
      // Unsigned: the clock's product wraps after hours, unseen in turns of 65536.
      const int32_t a = (int32_t)(9000u * (uint32_t)k - 140u * (uint32_t)now);
      // The centre is 5.5 and the radius 7/3, so the dots stay within pixels 3 to 7. At 140 units
      // per millisecond a turn takes about 468 ms.
      const int x = (int)(((int64_t)fcos(a) * 7 / 3 + 0x58000) / 65536);
      const int y = (int)(((int64_t)fsin(a) * 7 / 3 + 0x58000) / 65536);
      kelm_putpixel(s, x, y, (uint32_t)(10 + 2 * k));
    }
  }
}

void draw_exit_box(KelmBitmap *s) {
  kelm_rectfill(s, 20, 26, 107, 58, 0);
  kelm_rect(s, 20, 26, 107, 58, 7);
  // The pointer moves 8 pixels per item, matching the text rows at 32, 40 and 48.
  sprite(s, 245, 23, 31 + 8 * browse_exit_menu_item);
  text(s, "shutdown zandev", 32, 32, 7);
  text(s, "exit to console", 32, 40, 7);
  text(s, "cancel", 32, 48, 7);
}

}  // namespace

// Rebuilds the menu from nothing and puts the selection back on the first entry. A page other than
// the two below leaves it without entries, which is how CART_MENU_CLOSED works.
void generate_cart_menu(CartMenuPage menu) {
  cart_menu = menu;
  cart_menu_items = 0;
  cart_menu_index = 0;
  for (cart_menu_entry &e : cart_menu_item) e = cart_menu_entry{};
  if (menu == CART_MENU_MAIN_PAGE) {
    browse_list_record *cur = &browse_list[list_index];
    const browse_item *it = get_browse_item(cur, cur->sel);
    add_menu_entry(CART_MENU_RUN, "run cart");
    add_menu_entry(CART_MENU_OPTIONS, "options");
    add_menu_entry(CART_MENU_FAVOURITE,
                   list_index == LIST_FAVOURITES ? "remove from favourites" : "favourite");
    // These four need a hub lid, so a local cart gets the shorter menu.
    if (it->kind == ITEM_CART && it->lid[0]) {
      char by[64];
      // The prefix takes 10 characters, and 53 more plus the terminator fill the 64 bytes.
      snprintf(by, sizeof by, "carts by @%.53s", it->author);  // as much as the label holds
      add_menu_entry(CART_MENU_BY_AUTHOR, by);
      add_menu_entry(CART_MENU_SIMILAR, "similar carts");
      add_menu_entry(CART_MENU_SEARCH_THREAD, "search hub thread");
      add_menu_entry(CART_MENU_OPEN_THREAD, "open thread in browser");
    }
    add_menu_entry(CART_MENU_BACK, "[back]");
  } else if (menu == CART_MENU_OPTIONS_PAGE) {
    add_menu_entry(CART_MENU_SOUND, "volume");
    add_menu_entry(CART_MENU_FULLSCREEN, "fullscreen");
    add_menu_entry(CART_MENU_SHUTDOWN, "shutdown zandev");
    add_menu_entry(CART_MENU_BACK, "back");
  }
}

void draw_cart_menu() {
  KelmBitmap *s = pstate.displays[0];
  if (!s || cart_menu_tt == 0 || cart_menu_y1 == 0) return;
  kelm_set_clip(s, 0, cart_menu_y0 + 1, 128, cart_menu_y1 - 1);
  // The pointer moves down for entries 0 to 2; after that the list moves up instead, keeping the
  // selected entry at cart_menu_y0 + 20.
  int y = cart_menu_y0 + 20 - 8 * std::max(cart_menu_index, 2);
  for (int i = 0; i < cart_menu_items; i++) {
    const cart_menu_entry &e = cart_menu_item[i];
    const char *label = e.label;
    // Worked out on each draw, so a switched setting shows at once without rebuilding the menu.
    if (e.action == CART_MENU_SOUND) label = console_sound_on() ? "sound:on" : "sound:off";
    if (e.action == CART_MENU_FULLSCREEN) label = kelm_get_windowed() ? "fullscreen:off" : "fullscreen:on";
    if (i == cart_menu_index) sprite(s, 245, 14, y - 1);
    text(s, label, i == cart_menu_index ? 25 : 24, y, 7);
    y += 8;
  }
  kelm_reset_clip(s);
}

void browse_draw() {
  KelmBitmap *s = pstate.displays[0];
  // A cart started from the browser owns the screen while it runs.
  if (!s || browse_lists == 0 || pstate.machine_state == MACHINE_RUNNING) return;
  kelm_reset_clip(s);
  // Only the bottom strip is painted; the rest of the display keeps its picture.
  if (app.browser_return == BROWSER_RETURN_CART_ENDED) {
    kelm_rectfill(s, 0, 121, 127, 127, 6);
    kelm_rectfill(s, 0, 120, 127, 120, 0);
    text(s, " finished. press button to exit", 1, 122, 1);
    return;
  }
  browse_list_record *cur = &browse_list[list_index];
  // The panel rises by up to 10 pixels as the menu opens.
  const int m = (int)(((int64_t)cart_menu_tt * 10) >> 16);
  browse_item *selected = get_browse_item(cur, cur->sel);
  if (cur->count == 0) {
    kelm_rectfill(s, 0, 0, 127, 127, 5);
    if (list_index == LIST_FAVOURITES) draw_empty_favourites(s, cur);
  } else {
    if (selected->kind == ITEM_CART && !selected->label) {
      // A cart without a label is tried again on the first frame after a file it could come
      // from appears or changes, not on every frame: reading a whole cart on each frame to
      // find it still has no label would stall the browser.
      static std::string tried;
      static uint64_t tried_stamp;
      const std::string key = std::to_string(list_index) + "|" + selected->lid + "|" + selected->file_name;
      // Taken before the attempt, so a file that changes while it is being read gives a new stamp
      // on the next frame and another try.
      const uint64_t stamp = label_sources_stamp(selected);
      if (key != tried || stamp != tried_stamp) make_item_label(selected);
      // The key always contains "|", so the empty string matches no item and a success leaves
      // nothing marked as tried.
      tried = selected->label ? "" : key;
      tried_stamp = stamp;
    }
    if (selected->label) {
      draw_browse_label(selected, s);
    } else {
      kelm_rectfill(s, 0, 0, 127, 127, 5);
      if (selected->kind == ITEM_FOLDER || selected->kind == ITEM_UPDATE) big_icon(s, cur->icon, 57, 30);
    }
  }
  // Must come after the label and before the rows, or it would tint the text as well.
  draw_tinted_rect_adaptive(s, 10, 72, 117, 127, 1);
  draw_rows(s, cur, m);

  // Replaces the narrower clip left by the rows, so that the line and title can be drawn above
  // them.
  kelm_set_clip(s, 0, 73, 128, 128);
  kelm_line(s, 12, 81 - m, 115, 81 - m, cart_menu_tt < 4096 ? 6 : 5);
  if (!browse_kiosk_mode()) {
    const int colour = expand_cats == 1 ? 7 : 6;
    sprite_col(s, 182, 11, 73 - m, colour);
    sprite_col(s, 183, 110, 73 - m, colour);
  }
  draw_title(s, cur, m, browse_kiosk_mode());
  draw_carousel(s, m);
  draw_indicators(s, cur);
  if (browse_exit_menu) draw_exit_box(s);
  draw_cart_menu();
  kelm_reset_clip(s);

  // The same test extract_label_palette uses for a finished palette. Any other selection gets the
  // identity mapping, which clears the colours of the previous label.
  const bool own = selected->label && (selected->label_pal[0] || selected->label_pal[1]);
  for (int i = 0; i < 16; i++) pstate.screen_pal[i] = own ? selected->label_pal[i] : i;
}

void browse_animate() {
  browse_list_record *cur = &browse_list[list_index];
  // The selected row stays third from the top without scrolling past the end; a header
  // leaves the view once a later row is selected.
  const int top = std::max(std::min(cur->sel - 2, cur->count - 6), std::min(cur->has_header, cur->sel));
  // The extra half pixel keeps a resting scroll away from a whole-pixel boundary, where rounding
  // could make the rows jitter.
  const int64_t target = ((int64_t)top * 7 << 16) + 0x8000;
  // Covers an eighth of the distance plus a fixed 1/16 pixel, since the division alone would stall
  // just short. From 0.5 towards 21.5 pixels the first step reaches 3.1875. The min and max
  // prevent overshooting.
  int64_t scroll = (cur->scroll * 7 + target) / 8;
  if (scroll < target)
    scroll = std::min(scroll + 4096, target);
  else if (scroll > target)
    scroll = std::max(scroll - 4096, target);
  cur->scroll = scroll;

  // The small constants push the value past either end so that the clamp below lands exactly on 0
  // or 65536. Opening from 0 gives 24580, then 39942.
  expand_t = expand_cats == 1 ? expand_t * 5 / 8 + 0x6000 + 4 : expand_t * 5 / 8 - 4;
  expand_t = std::clamp(expand_t, 0, 65536);

  const int64_t n = (int64_t)browse_lists << 16;
  if (n > 0) {
    // The goal is shifted by whole turns to take the shorter way round: with four lists, going
    // from 3 to 0 aims at 4, not back through 2 and 1. The added 0x800 keeps the whole part equal
    // to list_index although the easing stops slightly short.
    int64_t goal = ((int64_t)list_index << 16) + 0x800;
    while (goal - list_index_x > n / 2) goal -= n;
    while (list_index_x - goal > n / 2) goal += n;
    int64_t x = list_index_x * 7 / 8 + goal / 8;
    // With the carousel closed the ring hardly shows, so it jumps most of the way at once.
    if (expand_cats == 0) x = goal * 3 / 4 + x / 4;
    while (x < 0) x += n;
    list_index_x = x % n;
  }
  anim_t++;

  if (cart_menu) {
    // Here too a fixed step is added so the end is reached exactly; draw_carousel and
    // draw_cart_menu test for exactly 0. Opening from 0 gives 23893.
    cart_menu_tt = std::min((cart_menu_tt * 2 + 65536) / 3, 0xF800) + 0x800;
    // Holds the title's scroll at its start for as long as the menu is open.
    selected_t = kelm_get_time();
  } else {
    cart_menu_tt = std::max(cart_menu_tt * 2 / 3, 0x800) - 0x800;
  }
}
