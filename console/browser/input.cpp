// The browser's behaviour: the step the shell runs while the browser is open, player 0's
// buttons, typed keys and the search entry with its letter wheel, choosing an item, the cart
// menu's actions, starting a chosen cart and leaving for the prompt.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/browser/browser.h"
#include "console/carts/cart_forms.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/runtime/button.h"
#include "console/runtime/machine.h"
#include "console/runtime/volume.h"
#include "console/runtime/report.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "engine/config.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/platform/input.h"
#include "engine/platform/misc_plat.h"
#include "engine/platform/sdl2.h"
#include "engine/stable.h"

// Turns button presses and typed characters into changes of the browser's shared state: the
// current list and its selection, the search entry, the cart menu, the exit menu and the launch
// counter. browse_update does one step: it reads the buttons, serves downloads and prefetching,
// animates, then advances a pending launch. browse_keypress takes typed characters separately and
// works on the same state. Both let an open mode claim the input before the list sees it. Choosing
// a cart loads it at once, but the run command is set only when the counter has finished.
int browse_exit_menu = 0, browse_exit_menu_item = 0;
BrowseShellSettings browse_settings{};

namespace {

constexpr int kLeft = 0, kRight = 1, kUp = 2, kDown = 3, kO = 4, kX = 5, kMenu = 6;
// The space has index 0 and ':' index 39. The size leaves out the terminator, so the wheel has 40
// positions.
constexpr char kWheel[] = " abcdefghijklmnopqrstuvwxyz0123456789_-:";
constexpr int kWheelSize = sizeof kWheel - 1;
constexpr int kSearchMax = 22;  // characters of a search text

// A setting whose pointer is null counts as off.
bool setting(const int32_t *flag) { return flag && *flag; }

void show(const char *text, int extra_ms) { zandev_shell().show_message(text, extra_ms); }

// Points into the list that list_index names now, so a pointer fetched earlier must be fetched
// again after list_index changes.
browse_list_record *current() { return &browse_list[list_index]; }

bool pressed(int b) { return button_pressed(b, 0) != 0; }
bool pressed_nok(int b) { return button_pressed_nok(b, 0) != 0; }

void drop_queued_keys() {
  while (kelm_keypressed()) kelm_readkey();
}

// Pressed this frame or repeating.
bool key_hit(int scancode) { return kelm_get_key_state(scancode) == KELM_KEYSTATE_PRESSED; }
// Held, unless the user bound the key to a button.
bool key_held(int scancode) { return !is_key_bound(scancode) && kelm_get_key_state(scancode) != 0; }

void menu_back() {
  if (cart_menu == CART_MENU_OPTIONS_PAGE)
    generate_cart_menu(CART_MENU_MAIN_PAGE);
  else
    cart_menu = CART_MENU_CLOSED;
}

// The overlay value set here is also the signal by which browse_update notices that the browser
// was left and ends its step early.
void leave_to_prompt() {
  print_browse_exit_message();
  pstate.overlay = OVERLAY_NONE;
  zandev_shell().update_window_title();
  reset_runtime_state();
  drop_queued_keys();
}

// Both the typing and the button paths end here. The title copy takes a fixed number of bytes
// whatever the text's length, so search_text must be at least as large as title less one.
void submit_search(browse_list_record *l) {
  char encoded[200];
  // The search text goes into the request's query, so it is encoded: a typed '&' or '=' cannot
  // add parameters.
  browse_url_encode(l->search_text, encoded, sizeof encoded);
  snprintf(l->request, sizeof l->request, "cat=7&search=%s&max=32", encoded);
  download_list(l->name, l->request, 0);
  // A long search text shows cut in the title.
  memcpy(l->title, l->search_text, sizeof l->title - 1);
  l->title[sizeof l->title - 1] = 0;
  l->entry = ENTRY_CLOSED;
  // The press that sent the search must not go on to act on the list, which takes the buttons
  // again once the entry is closed.
  block_buttons();
}

void close_entry_cancelled(browse_list_record *l) {
  l->entry = ENTRY_CLOSED;
  show("cancelled", 1000);
}

void turn_wheel(browse_list_record *l, int step) {
  char *t = l->search_text;
  const int len = (int)strlen(t);
  const int c = l->cursor;
  if (c < 0 || c >= kSearchMax) return;
  if (c >= len) {
    // An empty position: the wheel starts at either end of the alphabet, and the text ends
    // after it.
    if (c > len) return;
    // Up starts at 'a' rather than at the space with index 0; down starts at the last character.
    t[c] = step > 0 ? 'a' : ':';
    t[c + 1] = 0;
    return;
  }
  const char *at = strchr(kWheel, t[c]);
  // A character that is not on the wheel, such as a typed capital, gets index -1, so one step up
  // gives index 0, the space.
  const int i = at && t[c] ? (int)(at - kWheel) : -1;
  // The remainder of a negative number is negative in C++, hence the added size and second
  // remainder: from the space, one step down is -1, then 39, which is ':'.
  t[c] = kWheel[((i + step) % kWheelSize + kWheelSize) % kWheelSize];
}

void move_cursor(browse_list_record *l, int dir) {
  char *t = l->search_text;
  const int len = (int)strlen(t);
  // Moving right from the end of the text adds a space to step over: "ab" with the cursor at 2
  // becomes "ab " with the cursor at 3. The limits stop this growth at position 21, the last one
  // the wheel can change.
  if (dir > 0 && l->cursor >= len && l->cursor <= 20 && len < kSearchMax) {
    t[len] = ' ';
    t[len + 1] = 0;
  }
  // The length is measured again because a space may just have been added.
  l->cursor = std::clamp(l->cursor + dir, 0, (int)strlen(t));
}

void entry_key(browse_list_record *l, int ch) {
  // The first input after opening decides the mode: an arrow up or down selects the wheel, a
  // character or Enter selects typing. The same input then goes on to the branch below, so the
  // first typed character is not lost.
  if (l->entry == ENTRY_OPENED) {
    if (ch == -1 && (key_hit(KELM_KEY_UP) || key_hit(KELM_KEY_DOWN)))
      l->entry = ENTRY_WHEEL;
    else if ((ch > 15 && ch != 27) || ch == 13)
      l->entry = ENTRY_TYPING;
  }
  if (ch == -1) {
    if (key_hit(KELM_KEY_LEFT)) move_cursor(l, -1);
    if (key_hit(KELM_KEY_RIGHT)) move_cursor(l, 1);
  }
  if (ch == 27) {
    l->entry = ENTRY_CLOSED;
    return;
  }
  char *t = l->search_text;
  // Measured after the cursor move above, which can lengthen the text.
  const int len = (int)strlen(t);
  if (l->entry == ENTRY_TYPING) {
    const bool del = ch == -1 && key_hit(KELM_KEY_DELETE) && !is_key_bound(KELM_KEY_DELETE);
    if (ch == 13) {
      submit_search(l);
    } else if (ch == 8 || ch == 127 || del) {
      if (l->cursor > 0) {
        if (!del) l->cursor--;
        // Moves the tail together with its terminator. Backspace in "abc" at cursor 2 sets the
        // cursor to 1 and moves two bytes, leaving "ac". With the cursor at the end there is no
        // tail to move.
        if (l->cursor < len) memmove(t + l->cursor, t + l->cursor + 1, len - l->cursor);
      }
    } else if (ch > 15 && ch != 27 && ch < 256 && len <= kSearchMax - 1) {
      l->cursor = std::clamp(l->cursor, 0, len);
      // The extra byte is the terminator. Typing 'b' into "ac" at cursor 1 moves two bytes right
      // and gives "abc" with the cursor at 2. The length test above keeps the result within
      // kSearchMax.
      memmove(t + l->cursor + 1, t + l->cursor, len - l->cursor + 1);
      t[l->cursor++] = (char)ch;
    }
  } else if (l->entry == ENTRY_WHEEL) {
    if (player_key(kUp, 0))
      turn_wheel(l, 1);
    else if (player_key(kDown, 0))
      turn_wheel(l, -1);
    else if (player_key(kO, 0) || player_key(kX, 0))
      submit_search(l);
    // submit_search closes the entry, so without this test a menu key in the same call would
    // report a search just sent as cancelled.
    if (l->entry != ENTRY_CLOSED && player_key(kMenu, 0)) close_entry_cancelled(l);
  }
}

void remove_or_toggle_favourite() {
  browse_toggle_favourite();
  // In the favourites list a removal puts another row under the selection, so the selection's
  // timer starts again.
  selected_t = kelm_get_time();
}

void page_keys() {
  browse_list_record *l = current();
  if (cart_menu) {
    if (key_held(KELM_KEY_PAGEUP)) cart_menu_index = std::max(cart_menu_index - 4, 0);
    if (key_held(KELM_KEY_PAGEDOWN)) cart_menu_index = std::min(cart_menu_index + 4, cart_menu_items - 1);
    if (key_held(KELM_KEY_HOME)) cart_menu_index = 0;
    if (key_held(KELM_KEY_END)) cart_menu_index = cart_menu_items - 1;
    // With no items the End and Page Down limits give -1; this brings the index back to 0.
    cart_menu_index = std::max(cart_menu_index, 0);
    return;
  }
  if (key_held(KELM_KEY_PAGEUP)) l->sel -= 6;
  if (key_held(KELM_KEY_PAGEDOWN)) l->sel += 6;
  if (key_held(KELM_KEY_HOME)) l->sel = 0;
  if (key_held(KELM_KEY_END)) l->sel = l->count - 1;
  // The steps above may overshoot either end, and End gives -1 in an empty list; one clamp settles
  // all of them.
  clamp_browse_sel(l);
}

// The folder at root + current folder + name, when it lies inside the root folder.
void enter_folder(const char *name) {
  char resolved[KELM_PATH_MAX], root[KELM_PATH_MAX];
  // The name may be "..", so the joined path is resolved before it is compared with the root.
  // Going up from the root then fails the prefix test and the folder stays as it was.
  const std::string joined =
      kelm_folder_prefix(kelm_join_path(kelm_join_path(pstate.root_path, pstate.current_folder), name));
  kelm_resolve_filename(joined.c_str(), resolved);
  kelm_resolve_filename(pstate.root_path, root);
  std::string r = root, p = resolved;
  if (r.empty()) return;
  r = kelm_folder_prefix(r);
  p = p.empty() ? std::string("/") : kelm_folder_prefix(p);

  // A whole-component prefix: "/carts2/" does not lie inside "/carts/".
  if (p.compare(0, r.size(), r) != 0) return;
  // Keeps just the part below the root, with its closing slash. The root itself becomes an empty
  // string, and the cache row becomes "[cache]/", the exact text
  // populate_browse_list_from_directory looks for.
  snprintf(pstate.current_folder, sizeof pstate.current_folder, "%s", p.c_str() + r.size());
  browse_list_record *l0 = &browse_list[LIST_LOCAL];
  clear_browse_list(l0);
  populate_browse_list_from_directory(l0, pstate.current_folder);
  // has_header is 1 at the root and 0 in other folders, so the selection starts at row 1 or row 0.
  l0->sel = std::min(l0->has_header, l0->count);
  l0->scroll = 0;
}

// browse_update counts this up to 20 before it sets the run command; 0 means no launch is pending.
void start_launch() { cart_launch_t = 1; }

// The cart the browser last asked about: choosing it again goes ahead.
std::string asked_launch;  // as long as any path it is compared with

// The browser's own question before a launch replaces a working cart that has unsaved
// changes: the first choice only asks, the same choice again goes ahead, and the gate keeps
// the changes in a backup. True when the launch stops here.
bool launch_asks_first(const char *what) {
  if (!cart_state.cart || !detect_unsaved_changes() || asked_launch == what) {
    // Forgetting the question when a launch goes ahead makes a later one ask again. Only the last
    // cart asked about is remembered: choosing A, then B, then A asks three times.
    asked_launch.clear();
    return false;
  }
  asked_launch = what;
  show("unsaved changes! again to load", 2500);
  return true;
}

// Loads a cart file through the gate (the browser has asked); 0 loaded.
int load_chosen_cart(const char *path) {
  CartNotes notes;
  const int r = load_working_cart(path, &notes, CART_REPLACE_BACKUP);
  note_cart_replacement(r, notes);
  return r;
}

void choose_library_cart(browse_list_record *l, browse_item *item, bool ask) {
  char lid[128];
  // A copy, because item is fetched again below and the id must outlast that.
  snprintf(lid, sizeof lid, "%s", item->lid);
  if (ask && launch_asks_first(lid)) return;
  // A row without an author is filled in from its saved info: first under the full id, then under
  // the id without its version, so "abc-2" is also tried as "abc". The row is looked up anew after
  // each attempt, as mending may change the list.
  if (!item->author[0]) {
    char nfo[KELM_PATH_MAX];
    snprintf(nfo, sizeof nfo, "%s", get_hub_cart_filename_nfo(lid));
    if (nfo[0]) mend_local_hub_favourite_from_nfo(nfo);
    item = get_browse_item(l, l->sel);
    if (!item->author[0]) {
      snprintf(nfo, sizeof nfo, "%s", get_hub_cart_filename_nfo(strip_lid_version(lid)));
      if (nfo[0]) mend_local_hub_favourite_from_nfo(nfo);
      item = get_browse_item(l, l->sel);
    }
    running_item = *item;
    running_item.label = nullptr;
  }
  char path[KELM_PATH_MAX];
  snprintf(path, sizeof path, "%s", get_hub_cart_filename(lid));
  // A missing file and a failed load are treated alike: both lead to the download below.
  const int loaded = path[0] && kelm_file_exists(path) ? load_chosen_cart(path) : WORKING_CART_FAILED;
  if (loaded == WORKING_CART_NOT_KEPT) return;  // said; the working cart stays
  if (loaded == WORKING_CART_LOADED) {
    start_launch();
    if (setting(browse_settings.check_for_cart_updates))
      request_cart_info(strip_lid_version(lid), KQ_DOWNLOAD_UPDATE_CHECK);
  } else {
    download_hub_cart(lid);
  }
}

void choose_local_cart(const browse_item *item) {
  char path[KELM_PATH_MAX];
  if (!local_cart_path(item, path)) {  // a path too long names no cart
    show("could not load", 1500);
    return;
  }
  if (launch_asks_first(path)) return;
  if (const int r = load_chosen_cart(path); r != WORKING_CART_LOADED) {
    if (r != WORKING_CART_NOT_KEPT) show("could not load", 1500);
    return;
  }
  // The cart is already loaded here; the info request just lets a library cart's favourite be
  // mended.
  if (is_hub_cart_file(path)) request_cart_info(get_lid_from_filename(path), KQ_DOWNLOAD_MEND_FAVOURITE);
  start_launch();
}

// "by:%s", "similar:%s" or "thread:%s" in the search list.
void search_library(const char *format, const char *value) {
  list_index = LIST_SEARCH;
  browse_list_record *l = current();
  snprintf(l->search_text, sizeof l->search_text, format, value);
  // The prefix counts towards the 22 characters: "similar:" takes 8 and leaves 14 for the id.
  l->search_text[kSearchMax] = 0;
  expand_cats = 1;
  update_list_favourites(l);
  clamp_browse_sel(l);
  selected_t = kelm_get_time();
  submit_search(l);
  menu_back();
  cart_menu = CART_MENU_CLOSED;
}

}  // namespace

// Returns the entry state itself, not a yes or no, and reports closed while there are no lists.
int browse_entering_text() { return browse_lists ? current()->entry : ENTRY_CLOSED; }

void reset_browse_animation() { selected_t = kelm_get_time(); }

// The chosen item's action. A library cart that updates the one that ran (a newer version
// the person asked for) is not asked about: the gate keeps any unsaved changes in a backup.
static void act_on_current_item(bool ask) {
  if (browse_lists == 0) return;
  browse_list_record *l = current();
  if (l->sel < 0 || l->sel >= l->count) return;
  browse_item *item = &l->items[l->sel];
  switch (item->kind) {
    case ITEM_FOLDER: {
      // The title is copied because enter_folder clears and refills the list that item points
      // into.
      char name[128];
      snprintf(name, sizeof name, "%s", item->title);
      enter_folder(name);
      break;
    }
    case ITEM_CART:
      running_item = *item;
      // The bitmap belongs to the list's row. set_item_from_nfo destroys the label of the item it
      // fills, so running_item must not share the pointer.
      running_item.label = nullptr;
      if (item->lid[0])
        choose_library_cart(l, item, ask);
      else
        choose_local_cart(item);
      break;
    case ITEM_UPDATE:
      download_list(l->name, l->request, 0);
      break;
    case ITEM_LOAD_MORE:
      // Asks for what follows the rows already listed, leaving two rows out of the count: 34 rows
      // give 32.
      download_list(l->name, l->request, l->count - 2);
      break;
    case ITEM_SEARCH:
      l->search_text[0] = 0;
      l->entry = ENTRY_OPENED;
      l->cursor = 0;
      // Otherwise the key that opened the entry could be typed into the search text.
      drop_queued_keys();
      break;
    case ITEM_REFRESH:
      // Filling a list appends to it, so the old rows must go first.
      clear_browse_list(&browse_list[LIST_LOCAL]);
      populate_browse_list_from_directory(&browse_list[LIST_LOCAL], pstate.current_folder);
      break;
    default:
      break;
  }
}

void action_current_browse_item() { act_on_current_item(true); }

void process_cart_menu_action(CartMenuAction action) {
  browse_list_record *l = current();
  const browse_item *item = get_browse_item(l, l->sel);
  char lid[128];
  // Copied before the switch because several actions change the lists. With no valid selection
  // get_browse_item gives a blank item, so the id is empty.
  snprintf(lid, sizeof lid, "%s", item->lid);
  switch (action) {
    case CART_MENU_RUN:
      action_current_browse_item();
      break;
    case CART_MENU_FAVOURITE:
      browse_toggle_favourite();
      // The toggle removed the row this menu was opened for.
      if (list_index == LIST_FAVOURITES) cart_menu = CART_MENU_CLOSED;
      break;
    case CART_MENU_OPTIONS:
      generate_cart_menu(CART_MENU_OPTIONS_PAGE);
      break;
    case CART_MENU_BACK:
      menu_back();
      break;
    case CART_MENU_OPEN_THREAD:
      // The id goes into a URL the host opens: only a plain id may, so no listing can steer it.
      if (browse_valid_id(lid)) {
        char url[1024];
        snprintf(url, sizeof url, "%s/hub/?pid=%s", browse_web_host, lid);
        kelm_launch_html(url);
      }
      cart_menu = CART_MENU_CLOSED;
      break;
    case CART_MENU_BY_AUTHOR: {
      char author[128];
      snprintf(author, sizeof author, "%s", item->author);
      search_library("by:%s", author);
      break;
    }
    case CART_MENU_SIMILAR:
      search_library("similar:%s", strip_lid_version(lid));
      break;
    case CART_MENU_SEARCH_THREAD:
      search_library("thread:%s", strip_lid_version(lid));
      break;
    case CART_MENU_SOUND:
      console_toggle_mute();
      break;
    case CART_MENU_FULLSCREEN:
      kelm_toggle_fullscreen();
      break;
    case CART_MENU_SHUTDOWN:
      kelm_quit = 1;
      break;
    default:
      break;
  }
}

// The modes are tested in a fixed order, and each one returns: exit menu, running download, search
// entry, cart menu, then the list. Two modes therefore never handle the same press in one step.
void browse_controls() {
  browse_list_record *l = current();
  if (browse_exit_menu) {
    // Adding 2 modulo 3 is one step back: row 0 goes to row 2. Row 2 has no action below, so
    // choosing it just closes the menu.
    if (pressed(kUp)) browse_exit_menu_item = (browse_exit_menu_item + 2) % 3;
    if (pressed(kDown)) browse_exit_menu_item = (browse_exit_menu_item + 1) % 3;
    if (pressed(kO) || pressed(kX) || pressed(kMenu)) {
      const int item = browse_exit_menu_item;
      browse_exit_menu = 0;
      block_buttons();
      if (item == 0) kelm_quit = 1;
      if (item == 1) leave_to_prompt();
    }
    return;
  }
  if (browse_dl.dl_state.load() >= DL_RUNNING) {
    if (pressed(kMenu)) cancel_download("download cancelled");
    return;
  }
  if (l->entry != ENTRY_CLOSED) {
    if (pressed_nok(kMenu)) {
      close_entry_cancelled(l);
    } else if (pressed_nok(kO) || pressed_nok(kX)) {
      submit_search(l);
    } else {
      if (pressed_nok(kUp)) turn_wheel(l, 1);
      if (pressed_nok(kDown)) turn_wheel(l, -1);
      if (pressed_nok(kLeft)) move_cursor(l, -1);
      if (pressed_nok(kRight)) move_cursor(l, 1);
    }
    return;
  }
  if (cart_menu) {
    if (pressed(kUp)) cart_menu_index--;
    if (pressed(kDown)) cart_menu_index++;
    // Moving past either end leaves the page, as left and right do.
    if (cart_menu_index < 0 || cart_menu_index >= cart_menu_items || pressed(kLeft) || pressed(kRight))
      menu_back();
    // menu_back may have opened a page with another number of rows, so the index is wrapped to fit
    // it: -1 with 5 rows becomes 4.
    if (cart_menu_items > 0)
      cart_menu_index = (cart_menu_index % cart_menu_items + cart_menu_items) % cart_menu_items;
    if (cart_menu && (pressed(kO) || pressed(kX) || pressed(kMenu)))
      process_cart_menu_action(cart_menu_item[cart_menu_index].action);
    return;
  }
  const int old_sel = l->sel, old_list = list_index;
  if (pressed(kUp)) l->sel--;
  if (pressed(kDown)) l->sel++;
  if (browse_kiosk_mode()) {
    list_index = LIST_FAVOURITES;
  } else if (pressed(kLeft) || pressed(kRight)) {
    const int n = std::max(browse_lists, 1);
    // Left adds n - 1 to avoid a negative remainder: with 8 lists, left from 0 gives 7 and right
    // from 7 gives 0.
    list_index = (list_index + (pressed(kLeft) ? n - 1 : 1)) % n;
    expand_cats = 1;
    // Favourite marks are refreshed for a list as it comes into view, since toggling elsewhere
    // updates just the list shown then.
    if (list_index != LIST_FAVOURITES) update_list_favourites(current());
  }
  l = current();
  if (pressed(kUp) || pressed(kDown) || pressed(kO) || pressed(kX) || pressed(kMenu)) expand_cats = 0;
  if (pressed(kLeft) || pressed(kRight) || pressed(kUp) || pressed(kDown)) clamp_browse_sel(l);
  // The menu button opens the menu on a cart only; on other rows, and in kiosk mode, it acts like
  // O and X.
  if (pressed(kMenu) && get_browse_item(l, l->sel)->kind == ITEM_CART && !browse_kiosk_mode())
    generate_cart_menu(CART_MENU_MAIN_PAGE);
  else if (pressed(kO) || pressed(kX) || pressed(kMenu))
    action_current_browse_item();
  if (current()->sel != old_sel || list_index != old_list) selected_t = kelm_get_time();
}

void browse_keypress(int ch) {
  if (browse_lists == 0) return;
  browse_list_record *l = current();
  if (l->entry != ENTRY_CLOSED) {
    entry_key(l, ch);
    return;
  }
  // Escape undoes the innermost thing first: a running download, then the cart menu, then the
  // browser itself. If the console started in the browser, it opens or closes the exit menu
  // instead of leaving.
  if (ch == 27) {
    if (browse_dl.dl_state.load() >= DL_RUNNING) {
      cancel_download("download cancelled");
    } else if (app.start_in_browser || cart_menu) {
      if (cart_menu) {
        menu_back();
      } else {
        browse_exit_menu = !browse_exit_menu;
        browse_exit_menu_item = 0;
      }
    } else {
      // The browser drew over the console's screen: closing alone would leave its last picture
      // under the prompt, so the prompt is started afresh as "exit to console" does.
      leave_to_prompt();
      return;
    }
    if (browse_exit_menu) return;
  } else if (browse_exit_menu) {
    return;
  } else if (ch == 'f' && list_index != LIST_FAVOURITES && !is_key_bound(KELM_KEY_F)) {
    remove_or_toggle_favourite();
  } else if ((ch == 8 || ch == 127) && list_index == LIST_FAVOURITES && !cart_menu) {
    remove_or_toggle_favourite();
  }
  // Delete is read from the key state, so a call that also carries 8 or 127 is left out: it has
  // already removed a favourite above, and a second toggle would remove the next one.
  if (key_hit(KELM_KEY_DELETE) && !is_key_bound(KELM_KEY_DELETE) && list_index == LIST_FAVOURITES &&
      !cart_menu && ch != 8 && ch != 127)
    remove_or_toggle_favourite();
  page_keys();
}

void browse_update() {
  if (browse_lists == 0) return;
  // After a cart has ended the browser waits for a button and does nothing else. That press is
  // blocked so that it does not also choose an item.
  if (app.browser_return == BROWSER_RETURN_CART_ENDED) {
    for (int b = 0; b <= 6; b++)
      if (pressed(b)) {
        block_buttons();
        app.browser_return = BROWSER_RETURN_NONE;
      }
    return;
  }
  browse_controls();
  if (pstate.overlay != OVERLAY_BROWSER) return;  // left for the prompt
  update_browse_download();
  update_prefetch_queue();
  if (browse_launch_requested) {
    browse_launch_requested = 0;
    start_launch();
  }
  browse_animate();
  if (cart_launch_t >= 1) {
    // A launch set to 1 earlier in this step becomes 2 at once and reaches 20 on the nineteenth
    // step; the twentieth sets the run command.
    if (cart_launch_t == 20) {
      // Cleared so that coming back to the browser does not start the cart again.
      cart_launch_t = 0;
      pstate.pending_command = COMMAND_RUN;
      reset_run_chain();
      pstate.run_param[0] = 0;
      cart_menu = CART_MENU_CLOSED;
      pstate.cursor_x = pstate.cursor_y = 0;
      kelm_reset_clip(pstate.displays[0]);
    } else {
      cart_launch_t++;
    }
  }
}

void print_browse_exit_message() {
  KelmBitmap *s = pstate.displays[0];
  pstate.cursor_x = pstate.cursor_y = 0;
  pstate.clip_rect[0] = pstate.clip_rect[1] = 0;
  pstate.clip_rect[2] = pstate.clip_rect[3] = 128;
  if (s) {
    kelm_reset_clip(s);
    kelm_clear_bitmap(s);
  }
  zan_print_col("::::::  zandev console  ::::::", 7);
  zan_print("");
  zan_print_col("type browse to return to browser", 13);
  zan_print_col("type help for help", 13);
  zan_print("");
  if (name_kept_backup()) zan_print("");
  if (!s) return;
  // The copy's bitmap is made once and reused; it holds the finished message screen, so the blit
  // comes after all the printing.
  if (!pstate.saved_console) pstate.saved_console = kelm_create_bitmap(128, 128, 8);
  if (pstate.saved_console) kelm_blit(s, pstate.saved_console, 0, 0, 0, 0, 128, 128);
}

void browse_update_cartridge_to_newer_version() {
  KelmStringTable *t = kelm_load_stable_config(browse_dl.dl_path);
  if (!t) return;
  if (browse_lists > 0) {
    browse_list_record *l = current();
    // The selected row takes on the new version before the action below runs, so the action picks
    // up the new id. A table without a valid id leaves the row unchanged.
    set_item_from_nfo(get_browse_item(l, l->sel), t);
    if (list_index == LIST_FAVOURITES) save_browse_favourites();
  }
  suspend_program();
  app.browser_return = BROWSER_RETURN_LEFT;
  // Passing false skips the question for a library cart; a local cart would still ask.
  act_on_current_item(false);
  kelm_destroy_stable(t);
}
