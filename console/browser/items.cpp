// Browser lists and items: the eight lists, the local list, the favourites list and its file,
// the identity rule, ordering and the cleaning of titles and author names.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/browser/browser.h"
#include "console/carts/cart_files.h"
#include "console/carts/working_cart.h"
#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/save.h"
#include "engine/stable.h"
#include "engine/strutil.h"

browse_list_record browse_list[16];
int browse_lists = 0;
int list_index = LIST_FAVOURITES;
int64_t list_index_x = (int64_t)LIST_FAVOURITES << 16;
int browse_inited = 0;
browse_item running_item;
int browse_kiosk = 0;

namespace {

browse_item dummy_browse_item;

struct ListSpec {
  const char *name, *title, *request;
};
constexpr ListSpec kLists[LIST_COUNT] = {
    {"local", "local", ""},
    {"fav", "favourites", "cat=7&orderby=favourites&uid=1"},
    {"new", "new", "cat=7&sub=2"},
    {"top", "featured", "cat=7&sub=2&orderby=rating"},
    {"wip", "work in progress", "cat=7&sub=3"},
    {"jam", "jam", "cat=7&sub=8"},
    {"lucky", "lucky draw", "cat=7&orderby=lucky"},
    {"search", "search", ""},
};

template <size_t N>
void put(char (&field)[N], const char *text) {
  snprintf(field, N, "%s", text ? text : "");
}

void trim_trailing_blanks(char *s) {
  size_t n = strlen(s);
  while (n > 0 && s[n - 1] == ' ') s[--n] = 0;
}

bool contains_nocase(const char *s, const char *what) { return kelm_strcasestr(s, what) != nullptr; }

// Identity rule: x is the same cart as the favourites entry f.
bool same_cart(const browse_item &x, const browse_item &f) {
  if (x.lid[0] && !strcmp(x.lid, f.lid)) return true;
  return x.file_name[0] && !f.lid[0] && !f.mid[0] && !strcmp(x.file_name, f.file_name);
}

// The title of a local file: its name without folder and last extension, and without ".kq"
// when that remains.
void title_from_file_name(browse_item *it) {
  char name[KELM_PATH_MAX], ext[KELM_PATH_MAX];
  kelm_split_filename(it->file_name, nullptr, name, ext);
  size_t n = strlen(name);
  if (n > 3 && name[n - 3] == '.') name[n - 3] = 0;
  put(it->title, name);
}

bool starts_bracket(const browse_item &a) { return a.title[0] == '['; }

// Negative when a goes first.
int compare_items(const browse_item &a, const browse_item &b, bool by_time) {
  if (starts_bracket(a) != starts_bracket(b)) return starts_bracket(a) ? -1 : 1;
  if ((a.kind == ITEM_FOLDER) != (b.kind == ITEM_FOLDER)) return a.kind == ITEM_FOLDER ? -1 : 1;
  if (by_time && a.mtime != b.mtime) return a.mtime > b.mtime ? -1 : 1;
  return strcmp(a.title, b.title);
}

int compare_alphabetical(const browse_item &a, const browse_item &b) { return compare_items(a, b, false); }

// The cache view: the newest download first within each group.
int compare_ts(const browse_item &a, const browse_item &b) { return compare_items(a, b, true); }

void appdata(const char *name, char *out) { kelm_prefix_with_appdata_path(name, out); }

void favourites_path(char *out) { appdata("favourites.txt", out); }

// A field of a favourites line: up to the next "|" or the end of the line.
const char *next_field(const char *p, char *out, size_t size) {
  size_t n = 0;
  while (*p && *p != '|') {
    if (n + 1 < size) out[n++] = *p;
    p++;
  }
  out[n] = 0;
  return *p == '|' ? p + 1 : p;
}

// A file name in the "|"-separated favourites file: the separator, the line breaks and the
// escape's own "%" are written as "%" and two hex digits, so that any name reads back as itself.
std::string escaped_file_name(const char *name) {
  std::string out;
  for (const char *p = name; *p; p++) {
    if (*p == '|' || *p == '%' || *p == '\n' || *p == '\r') {
      char code[4];
      snprintf(code, sizeof code, "%%%02x", (unsigned char)*p);
      out += code;
    } else {
      out += *p;
    }
  }
  return out;
}

// The name as escaped_file_name wrote it; any other "%" stays as it is (files written before
// names were escaped).
void unescape_file_name(char *name) {
  static const char kEscaped[] = "|%\n\r";
  char *w = name;
  for (const char *r = name; *r; r++) {
    int v = -1;
    if (*r == '%' && isxdigit((unsigned char)r[1]) && isxdigit((unsigned char)r[2])) {
      const char digits[3] = {r[1], r[2], 0};
      v = (int)strtol(digits, nullptr, 16);
      if (!v || !strchr(kEscaped, v)) v = -1;
    }
    if (v < 0) {
      *w++ = *r;
    } else {
      *w++ = (char)v;
      r += 2;
    }
  }
  *w = 0;
}

// Ids from files and servers: an id that is not a plain id is no id at all.
void drop_bad_id(char *id) {
  if (id[0] && !browse_valid_id(id)) id[0] = 0;
}

}  // namespace

int cart_icon(const browse_item &it) {
  if (it.lid[0] || it.mid[0]) return 176;
  return contains_nocase(it.file_name, ".png") ? 180 : 177;
}

browse_item *get_browse_item(browse_list_record *list, int i) {
  if (!list || i < 0 || i >= list->count) {
    dummy_browse_item = browse_item{};
    return &dummy_browse_item;
  }
  return &list->items[i];
}

void clear_browse_list(browse_list_record *list) {
  for (int i = 0; i < list->count; i++) list->items[i].label = kelm_destroy_bitmap(list->items[i].label);
  list->count = 0;
}

browse_item *add_browse_item(browse_list_record *list, int insert) {
  if (list->count >= kBrowseMaxItems) {
    kelm_debugf("browse list full: items past %d are not listed\n", kBrowseMaxItems);
    return nullptr;
  }
  if (list->count >= list->capacity) {
    int cap = std::max(1, list->capacity * 2);
    auto *grown = static_cast<browse_item *>(realloc(list->items, sizeof(browse_item) * cap));
    if (!grown) return nullptr;
    list->items = grown;
    list->capacity = cap;
  }
  int at = list->count;
  if (insert) {
    for (int i = 0; i < list->count; i++)
      if (list->items[i].kind == ITEM_CART) {
        at = i;
        break;
      }
    memmove(&list->items[at + 1], &list->items[at], sizeof(browse_item) * (list->count - at));
  }
  list->count++;
  list->items[at] = browse_item{};
  return &list->items[at];
}

int find_item_index(browse_list_record *list, const char *lid, const char *file_name) {
  browse_item x{};
  put(x.lid, lid);
  put(x.file_name, file_name);
  for (int i = 0; i < list->count; i++)
    if (same_cart(x, list->items[i])) return i;
  return -1;
}

int is_favourite(const char *lid, const char *file_name) {
  // However the console started (a cart run from the command line too), the favourites are
  // read before anything shows them.
  browse_init();
  return browse_lists > 1 && find_item_index(&browse_list[LIST_FAVOURITES], lid, file_name) >= 0;
}

void update_list_favourites(browse_list_record *list) {
  if (list == &browse_list[LIST_FAVOURITES] || browse_lists <= LIST_FAVOURITES) return;
  for (int i = 0; i < list->count; i++) {
    browse_item &it = list->items[i];
    it.is_fav = find_item_index(&browse_list[LIST_FAVOURITES], it.lid, it.file_name) >= 0;
  }
}

void clamp_browse_sel(browse_list_record *list) {
  list->sel = std::clamp(list->sel, 0, std::max(list->count - 1, 0));
}

void sanitise_title_string(char *text) {
  trim_trailing_blanks(text);
  for (char *p = text; *p; p++) {
    const signed char c = static_cast<signed char>(*p);
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    if ((c >= 1 && c <= 15) || c == 27 || c < 0) *p = ' ';
    if (*p == '|') *p = '_';
  }
}

void sanitise_author_string(char *text) {
  trim_trailing_blanks(text);
  for (char *p = text; *p; p++) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9'))) *p = '_';
  }
  if (strlen(text) > 16) text[16] = 0;
}

void sanitise_browse_item(browse_item *item) {
  trim_trailing_blanks(item->lid);
  trim_trailing_blanks(item->mid);
  trim_trailing_blanks(item->file_name);
  sanitise_author_string(item->author);
  sanitise_title_string(item->title);
  if (!strcmp(item->lid, "0")) item->lid[0] = 0;
  if (!strcmp(item->mid, "0")) item->mid[0] = 0;
}

void set_item_from_nfo(browse_item *item, const KelmStringTable *table) {
  const char *lid = kelm_sts(table, "lid", 0);
  if (strlen(lid) <= 1 || !browse_valid_id(lid)) return;
  KelmBitmap *label = item->label;
  *item = browse_item{};
  kelm_destroy_bitmap(label);
  put(item->title, kelm_sts(table, "title", 0));
  put(item->author, kelm_sts(table, "author", 0));
  put(item->lid, lid);
  put(item->mid, kelm_sts(table, "mid", 0));
  drop_bad_id(item->mid);
  char *end = nullptr;
  const char *cs = kelm_sts(table, "catsub", 0);
  long v = strtol(cs, &end, 10);
  item->catsub = end != cs ? static_cast<int>(v) : 0;
  item->kind = ITEM_CART;
  sanitise_browse_item(item);
}

void set_running_item_from_nfo(const KelmStringTable *table) {
  set_item_from_nfo(&running_item, table);
  running_item.label = nullptr;
}

const char *strip_lid_version(const char *lid) {
  static char out[256];
  size_t n = strcspn(lid, "-");
  if (n > 255) n = 255;
  memcpy(out, lid, n);
  out[n] = 0;
  return out;
}

void populate_browse_list_from_directory(browse_list_record *list, const char *folder) {
  list->has_header = 0;
  const bool cache = !strcmp(folder, "[cache]/");
  auto add_entry = [&](const char *title, int icon, BrowseItemKind kind) {
    if (browse_item *it = add_browse_item(list, 0)) {
      put(it->title, title);
      it->icon = icon;
      it->kind = kind;
    }
  };
  if (folder[0]) {
    add_entry("..", 185, ITEM_FOLDER);
    add_entry("[refresh]", 178, ITEM_REFRESH);
  } else {
    list->has_header = 1;
    add_entry("[cache]", 178, ITEM_FOLDER);
  }
  char dir[KELM_PATH_MAX];
  if (cache)
    appdata("hub/carts/", dir);
  else  // empty, so nothing is listed, when the path would not fit
    kelm_join_path(pstate.root_path, folder, dir);
  KelmFindData rec{};  // closed below even when no folder was opened
  if (dir[0] && kelm_find_first(dir, "*", &rec, -1) == 0) {
    do {
      const bool is_folder = rec.mode & 0x4000;
      if (rec.name[0] == '.' || rec.size <= 64) continue;
      if (!is_folder && !contains_nocase(rec.name, ".kq")) continue;
      browse_item *it = add_browse_item(list, 0);
      if (!it) break;
      char path[KELM_PATH_MAX];
      // a path that does not fit, or a cut name, would name another file
      if (!kelm_join_path(folder, rec.name, path) || strlen(path) >= sizeof it->file_name) {
        list->count--;
        continue;
      }
      put(it->file_name, path);
      it->mtime = rec.mtime;
      it->kind = ITEM_CART;
      if (cache) {
        size_t n = strlen(rec.name);
        if (n > 7 && n - 7 < sizeof it->lid) {
          memcpy(it->lid, rec.name, n - 7);
          it->lid[n - 7] = 0;
        }
        drop_bad_id(it->lid);
      }
      if (is_folder) {
        it->icon = 181;
        put(it->title, rec.name);
        it->kind = ITEM_FOLDER;
      } else {
        title_from_file_name(it);
        it->icon = cart_icon(*it);
      }
    } while (kelm_find_next(&rec) == 0);
  }
  kelm_find_close(&rec);
  const auto sort = [&] {
    const auto order = cache ? compare_ts : compare_alphabetical;
    std::stable_sort(list->items, list->items + list->count,
                     [order](const browse_item &a, const browse_item &b) { return order(a, b) < 0; });
  };
  sort();
  // "game.kq" and "game.kq.png" side by side would be two rows saying "game": carts whose
  // titles collide are listed under their whole file names instead, so each row says which.
  // Sorted by title (the cache view's names are ids), so equal titles stand together.
  std::vector<bool> collides(static_cast<size_t>(list->count));
  for (int i = 1; i < list->count; i++) {
    const browse_item &a = list->items[i - 1], &b = list->items[i];
    if (a.kind == ITEM_CART && b.kind == ITEM_CART && !strcmp(a.title, b.title))
      collides[i - 1] = collides[i] = true;
  }
  bool renamed = false;
  for (int i = 0; i < list->count; i++) {
    if (!collides[i]) continue;
    browse_item &c = list->items[i];
    const char *slash = strrchr(c.file_name, '/');
    put(c.title, slash ? slash + 1 : c.file_name);
    renamed = true;
  }
  if (renamed) sort();
  update_list_favourites(list);
}

void populate_browse_list_from_text_file(browse_list_record *list, const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) {
    kelm_debugf("could not load favourites file: %s\n", path);
    return;
  }
  char line[512];
  for (int lines = 0; lines < 2048 && fgets(line, 511, f); lines++) {
    line[strcspn(line, "\r\n")] = 0;
    if (line[0] != '|') continue;
    browse_item *it = add_browse_item(list, 0);
    if (!it) break;
    const char *p = line + 1;
    char catsub[128];
    p = next_field(p, it->lid, sizeof it->lid);
    p = next_field(p, it->mid, sizeof it->mid);
    p = next_field(p, catsub, sizeof catsub);
    p = next_field(p, it->author, sizeof it->author);
    p = next_field(p, it->file_name, sizeof it->file_name);
    next_field(p, it->title, sizeof it->title);
    unescape_file_name(it->file_name);
    it->catsub = atoi(catsub);
    it->kind = ITEM_CART;
    sanitise_browse_item(it);
    drop_bad_id(it->lid);
    drop_bad_id(it->mid);
    const int self = list->count - 1;
    int first = -1;
    for (int i = 0; i < list->count && first < 0; i++)
      if (same_cart(list->items[self], list->items[i])) first = i;
    if (first != self) {
      list->count--;
      continue;
    }
    list->items[self].icon = cart_icon(list->items[self]);
  }
  fclose(f);
}

void save_browse_favourites() {
  if (browse_lists < 2) return;
  char path[KELM_PATH_MAX];
  favourites_path(path);
  const browse_list_record &fav = browse_list[LIST_FAVOURITES];
  const int saved = kelm_save_with(path, [&](KelmFile *f) {
    for (int i = 0; i < fav.count; i++) {
      const browse_item &it = fav.items[i];
      if (it.kind == ITEM_CART &&
          fprintf(f->handle, "|%-20s |%-20s |%-6d |%-16s |%-20s |%s\n", it.lid, it.mid, it.catsub, it.author,
                  escaped_file_name(it.file_name).c_str(), it.title) < 0)
        return false;
    }
    return true;
  });
  // The old file stays as it was; the list in memory keeps the change for this run.
  if (saved != 0) zandev_shell().show_message("could not save favourites", 1500);
}

void reload_favourites() {
  if (browse_lists < 2) return;
  char path[KELM_PATH_MAX];
  favourites_path(path);
  populate_browse_list_from_text_file(&browse_list[LIST_FAVOURITES], path);
}

void browse_init() {
  if (browse_inited) return;
  browse_inited = 1;
  running_item = browse_item{};
  if (browse_kiosk_mode()) browse_kiosk = 1;
  kelm_debug("browse_init\n");
  if (browse_lists) return;
  browse_lists = LIST_COUNT;
  for (int i = 0; i < 16; i++) {
    free(browse_list[i].items);
    browse_list[i] = browse_list_record{};
  }
  for (int i = 0; i < LIST_COUNT; i++) {
    browse_list_record &l = browse_list[i];
    put(l.title, kLists[i].title);
    l.icon = browse_kiosk ? 178 : 187 + i;
    l.name = kLists[i].name;
    put(l.request, kLists[i].request);
    if (i == LIST_FAVOURITES) {
      char path[KELM_PATH_MAX];
      favourites_path(path);
      populate_browse_list_from_text_file(&l, path);
    } else if (i >= kFirstLibraryList) {
      char name[64], path[KELM_PATH_MAX];
      snprintf(name, sizeof name, "hub/%s.pip.png", l.name);
      appdata(name, path);
      populate_browse_list_from_png_file(&l, path, 0);
    }
  }
}

void browse_shutdown() {
  for (int i = 0; i < 16; i++) {
    clear_browse_list(&browse_list[i]);
    free(browse_list[i].items);
    browse_list[i] = browse_list_record{};
  }
  browse_lists = 0;
  browse_inited = 0;
  browse_kiosk = 0;
  reset_prefetch_queue();
  list_index = LIST_FAVOURITES;
  list_index_x = (int64_t)LIST_FAVOURITES << 16;
  // The screen as a first start shows it: the carousel closed, no menu open.
  expand_t = expand_cats = 0;
  anim_t = cart_launch_t = 0;
  cart_menu = CART_MENU_CLOSED;
  cart_menu_items = cart_menu_index = cart_menu_tt = 0;
  browse_exit_menu = browse_exit_menu_item = 0;
}

void browse_enter() {
  browse_init();
  app.browser_return = BROWSER_RETURN_NONE;
  browse_exit_menu = 0;
  selected_t = kelm_get_time();
  clear_browse_list(&browse_list[LIST_LOCAL]);
  populate_browse_list_from_directory(&browse_list[LIST_LOCAL], pstate.current_folder);
  browse_list_record *cur = &browse_list[list_index];
  clamp_browse_sel(cur);
  update_list_favourites(cur);
}

namespace {

// Removes the favourite at index i, or adds a copy of item at the top of the favourites.
browse_item *toggle_favourite(browse_item *item) {
  browse_list_record *fav = &browse_list[LIST_FAVOURITES];
  int i = find_item_index(fav, item->lid, item->file_name);
  browse_item *added = nullptr;
  if (i >= 0) {
    kelm_destroy_bitmap(fav->items[i].label);
    memmove(&fav->items[i], &fav->items[i + 1], sizeof(browse_item) * (fav->count - i - 1));
    fav->items[--fav->count] = browse_item{};
  } else if ((added = add_browse_item(fav, 1))) {
    *added = *item;
    added->kind = ITEM_CART;
    added->is_fav = 0;
    if (added->file_name[0] && !added->title[0]) title_from_file_name(added);
    // A copy of the item's label; an item without one leaves the favourite without one too,
    // so that it is made from the cart when shown (a blank copy would show a black picture,
    // and saved to the label cache it would stand for the cart for good).
    added->label = nullptr;
    if (item->label && item->label->w == 128 && item->label->h == 128 && item->label->bpp == 8) {
      added->label = kelm_create_bitmap(128, 128, 8);
      if (added->label) memcpy(added->label->data, item->label->data, 128 * 128);
    }
    save_hub_cart_label(added);
    extract_label_palette(added);
  }
  return added;
}

}  // namespace

void browse_toggle_favourite() {
  if (browse_lists < 2) return;
  browse_list_record *cur = &browse_list[list_index];
  browse_item *item = get_browse_item(cur, cur->sel);
  if (item->kind != ITEM_CART) return;
  browse_item copy = *item;  // the favourites list may move under item
  copy.label = nullptr;
  if (item->label) {
    copy.label = kelm_create_bitmap(128, 128, 8);
    if (copy.label) memcpy(copy.label->data, item->label->data, 128 * 128);
  }
  toggle_favourite(&copy);
  kelm_destroy_bitmap(copy.label);
  clamp_browse_sel(cur);
  update_list_favourites(cur);
  save_browse_favourites();
}

browse_item *browse_toggle_favourite_ingame(const char *lid, const char *file_name) {
  browse_init();
  browse_item x{};
  put(x.lid, browse_valid_id(lid) ? lid : "");
  put(x.file_name, file_name);
  x.kind = ITEM_CART;
  // A favourite is a cart the browser can open again: a library id, or a file in the carts
  // folder (not a backup, a pasted or dropped cart). One already in the list may still go.
  if (!x.lid[0] && find_item_index(&browse_list[LIST_FAVOURITES], x.lid, x.file_name) < 0) {
    const std::string path = std::string(pstate.root_path) + x.file_name;
    if (!x.file_name[0] || x.file_name[0] == '/' || kelm_host_kind(path.c_str()) != KELM_HOST_FILE) {
      zandev_shell().show_message("no cart file: not a favourite", 1500);
      return nullptr;
    }
  }
  browse_item *added = toggle_favourite(&x);
  if (added && x.lid[0]) {
    kelm_destroy_bitmap(added->label);
    *added = running_item;
    added->kind = ITEM_CART;
    added->label = nullptr;
    if (!added->lid[0]) put(added->lid, x.lid);
    added->icon = cart_icon(*added);
  }
  save_browse_favourites();
  return added;
}

const char *get_output_file_name_base() {
  static char base[128];
  if (zandev_library_cart_running()) {
    snprintf(base, sizeof base, "%s", running_item.title);
  } else {
    const char *path = cart_state.cart_filename;
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    const size_t len = strnlen(name, sizeof base - 1);  // a longer name is cut, as output names are
    memcpy(base, name, len);
    base[len] = 0;
    // "game.kq.png" is named "game", like "game.kq".
    if (char *dot = strrchr(base, '.')) *dot = 0;
    const size_t n = strlen(base);
    if (n >= 3 && !strcmp(base + n - 3, ".kq")) base[n - 3] = 0;
  }
  if (!base[0]) snprintf(base, sizeof base, "Zandev");
  for (char *c = base; *c; c++)
    if (!zandev_plain_file_name_char(*c)) *c = ' ';
  return base;
}
