// The cart browser: eight lists of carts (local carts, favourites, and pages of the online cart
// library), the favourites file, list images, labels with their display palettes, and the
// downloads and cache under "hub/" in the per-user data folder.
//
// Cart ids come from servers, files and typed text and end up in paths and URLs, so every id
// is checked with browse_valid_id before it is used; an id that fails counts as no id. Query
// values are percent-encoded. Downloads are written under a temporary name by the engine and
// renamed into place only when they succeeded, and a picture that does not decode never
// replaces a good cached copy.
#pragma once

#include <atomic>
#include <cstdint>

struct KelmBitmap;
struct KelmStringTable;
struct CartNotes;
struct zandev_cart;

// What a list entry is (`kind` of browse_item).
enum BrowseItemKind : int {
  ITEM_EMPTY = 0,
  ITEM_CART = 1,
  ITEM_FOLDER = 2,
  ITEM_UPDATE = 3,     // "[update]": the list's first page again
  ITEM_LOAD_MORE = 5,  // "[load more]": the list's next page
  ITEM_SEARCH = 6,     // "[search]": the search text entry
  ITEM_REFRESH = 7,    // "[refresh]": the local folder listed again
};

// What a cart menu entry does (`action` of cart_menu_entry).
enum CartMenuAction : int {
  CART_MENU_RUN = 1,
  CART_MENU_FAVOURITE = 3,
  CART_MENU_OPTIONS = 5,
  CART_MENU_BACK = 6,
  CART_MENU_OPEN_THREAD = 18,
  CART_MENU_BY_AUTHOR = 19,
  CART_MENU_SIMILAR = 20,
  CART_MENU_SEARCH_THREAD = 21,
  CART_MENU_SOUND = 32,
  CART_MENU_FULLSCREEN = 33,
  CART_MENU_SHUTDOWN = 34,
};

// The cart menu's page (`cart_menu`).
enum CartMenuPage : int {
  CART_MENU_CLOSED = 0,
  CART_MENU_MAIN_PAGE = 1,
  CART_MENU_OPTIONS_PAGE = 5,
};

// The browser's lists, in the order Left and Right step through them (`list_index`).
enum BrowseList : int {
  LIST_LOCAL = 0,
  LIST_FAVOURITES = 1,
  LIST_NEW = 2,
  LIST_FEATURED = 3,
  LIST_WIP = 4,
  LIST_JAM = 5,
  LIST_LUCKY = 6,
  LIST_SEARCH = 7,
  LIST_COUNT = 8,
};
// The first list read from the library's list pictures.
constexpr int kFirstLibraryList = LIST_NEW;

// The search text entry of a list (`entry` of browse_list_record).
enum SearchEntry : int {
  ENTRY_CLOSED = 0,
  ENTRY_OPENED = 1,  // "[search]" was chosen; the first key decides between typing and the wheel
  ENTRY_TYPING = 2,  // typed on the keyboard
  ENTRY_WHEEL = 3,   // letters chosen with up and down on the letter wheel
};

struct browse_item {
  int icon;
  char title[128];
  char author[128];
  char file_name[128];
  char lid[128];
  char mid[128];
  int catsub;
  int64_t mtime;
  KelmBitmap *label;  // 128x128 8-bit, owned by the item
  uint8_t label_pal[16];
  uint8_t alt_slot[16];
  BrowseItemKind kind;
  int is_fav;
};

// Bounds a list made from a server's list picture or a huge folder (outside input): entries past
// it are not listed, and the log says so.
constexpr int kBrowseMaxItems = 4096;

struct browse_list_record {
  browse_item *items;  // `count` records; capacity grows by doubling
  int capacity;
  const char *name;
  char request[1024];
  int icon;
  char title[32];
  int count;
  int sel;
  int has_header;
  int64_t scroll;  // 16.16 pixels
  SearchEntry entry;
  char search_text[64];
  int cursor;
  char note[32];  // why the last page asked for did not come (shown under the rows); "" once one does
};

extern browse_list_record browse_list[16];
extern int browse_lists;
extern int list_index;
extern int64_t list_index_x;
extern int browse_inited;
extern browse_item running_item;
extern int browse_kiosk;  // every list icon is 178
// The base of output file names: the working cart's file name without folder and extension, or
// the title of the library cart that runs; "Zandev" when empty. Only letters, digits, blanks,
// "-" and "_" stay; anything else becomes a blank.
const char *get_output_file_name_base();

// Settings the shell owns: the prefetch thread limit, and the library hosts (https by
// default; tests point them at a loopback server).
extern const int32_t *browse_max_prefetch_threads;
extern char browse_web_host[256];
extern char browse_file_host[256];

// Lists and items
void browse_init();
void browse_enter();
browse_item *get_browse_item(browse_list_record *list, int i);
void clear_browse_list(browse_list_record *list);
browse_item *add_browse_item(browse_list_record *list, int insert);
int find_item_index(browse_list_record *list, const char *lid, const char *file_name);
int is_favourite(const char *lid, const char *file_name);
void update_list_favourites(browse_list_record *list);
void populate_browse_list_from_directory(browse_list_record *list, const char *folder);
void populate_browse_list_from_text_file(browse_list_record *list, const char *path);
// Writes list 1 to favourites.txt; when that fails the old file stays and the shell shows
// "could not save favourites".
void save_browse_favourites();
void reload_favourites();
void browse_toggle_favourite();
browse_item *browse_toggle_favourite_ingame(const char *lid, const char *file_name);
void sanitise_browse_item(browse_item *item);
int cart_icon(const browse_item &item);  // 176 library, 177 text file, 180 picture file
void sanitise_title_string(char *text);
void sanitise_author_string(char *text);
void set_item_from_nfo(browse_item *item, const KelmStringTable *table);
void set_running_item_from_nfo(const KelmStringTable *table);
const char *strip_lid_version(const char *lid);
void clamp_browse_sel(browse_list_record *list);
// Frees every list's items and labels and forgets the set-up and the screen's state (tests,
// shutdown): the next start shows the browser as a first one does.
void browse_shutdown();

// List images: 0 read, 1 no picture, 2 a picture of the wrong size.
int populate_browse_list_from_png_file(browse_list_record *list, const char *path, int append);
// A PNG whose header declares a picture bigger than a list image: refused without decoding.
bool list_image_too_big(const char *path);

// Labels
// A local cart's file: the item's file name in the carts root, into `out` (KELM_PATH_MAX bytes).
// A path too long is refused, not cut: false, `out` empty (no file, no label, no cart to load).
bool local_cart_path(const browse_item *item, char *out);
// The 128x128 region at (x, y) of a 32-bit picture in the nearest console colours, or null.
KelmBitmap *label_from_region(KelmBitmap *pic, int x, int y);
KelmBitmap *create_label_from_file(const char *path);
KelmBitmap *create_label_from_cart_lid(const char *lid);
void save_hub_cart_label(browse_item *item);
void extract_label_palette(browse_item *item);
void make_item_label(browse_item *item);  // on demand, for the selected cart
// A hash of the state of the files make_item_label reads for the item: it changes when one
// of them appears, goes away or is rewritten.
uint64_t label_sources_stamp(const browse_item *item);
// Puts a label on a 128x128 8-bit screen, alternate colours through the item's slots.
void draw_browse_label(const browse_item *item, KelmBitmap *screen);

// Ids, URLs and the cache
int browse_valid_id(const char *id);  // [A-Za-z0-9_-]{1,63}
// Percent-encodes every byte except letters, digits and "-_.~"; the result is cut at a
// whole escape when it does not fit.
void browse_url_encode(const char *text, char *out, int size);
const char *get_hub_cart_filename(const char *id);
const char *get_hub_cart_filename_nfo(const char *id);
const char *get_hub_cart_filename_legacy(int n, int nfo);
int get_platform_char();

// Where the download slot stands (`dl_state`).
enum DownloadState : int {
  DL_BACKGROUND = -1,  // a cart-info request runs, which the browser does not wait for
  DL_IDLE = 0,
  DL_RUNNING = 1,  // a foreground download runs
  DL_GOOD = 2,     // finished, and the file is good
  DL_FAILED = 3,   // finished, and failed
};

// The foreground download shared with the shell.
struct browse_download_state {
  std::atomic<DownloadState> dl_state;
  int dl_start_time;
  int dl_purpose;
  char dl_url[1024];
  char dl_path[1024];
  char dl_copy_to[1024];
  int cart_update_available;
};
extern browse_download_state browse_dl;

// What the gate said when a launch replaced the working cart: a backup it kept for unsaved
// changes is told in the message bar at once and named at the prompt when the browser is left.
// What the browser says of a replacement of the working cart (replace_working_cart's or
// load_working_cart's answer, and its notes): a backup kept, or changes that could not be kept
// and the cart not loaded. True when the new cart took the working cart's place.
bool note_cart_replacement(int replaced, const CartNotes &notes);

int download_file(const char *url, const char *path, int purpose);
void download_list(const char *name, const char *request, int start_index);
void download_hub_cart(const char *id);
void request_cart_info(const char *id, int purpose);
void cancel_download(const char *message);
// 1 while the browser's own download of a library cart picture runs.
int downloading_hub_cart();
void update_browse_download();
void wait_browse_download_worker();  // joins a running worker (tests)
// Shutdown: cancels the download and waits at most wait_ms for its worker, then lets it go.
void end_browse_download_worker(int wait_ms);
// The running download has lasted (about) the engine's time-out.
bool browse_download_timed_out();
// While a cart runs the browser's step does not: the shell finishes a cart-info answer of an
// update check or a favourite repair with this.
void finish_background_download();
// A finished worker (state 2 or 3) is joined.
void join_finished_browse_download();
// Moves a checked download (written beside its target as "<path>.part") into place: false
// when it cannot, and the download is dropped while the old file stays.
bool commit_browse_download(const char *path);
// The downloaded cart picture at path: read, moved into place and returned; null (the part
// removed, png_load_error set) when it does not load.
zandev_cart *take_downloaded_cart(const char *path, CartNotes *notes);
void prefetch_hub_cart(const char *id);
void update_prefetch_queue();
void reset_prefetch_queue();
int browse_last_prefetch_time();  // when the last prefetch started (ms)
int check_cart_update_nfo(const char *path);
void mend_local_hub_favourite_from_nfo(const char *path);

// Set by a finished cart download; the browser step then starts the launch.
extern int browse_launch_requested;

// The screen and the cart menu.
struct cart_menu_entry {
  CartMenuAction action;
  char label[64];
};
extern int selected_t;     // when the current selection began (ms); restarts the title marquee
extern int cart_launch_t;  // 0 idle, 1-20 the launch animation
extern int anim_t;         // steps of the list-download animation
extern int expand_t;       // 16.16 openness of the list carousel
extern int expand_cats;    // 1 while the carousel opens
extern CartMenuPage cart_menu;
extern cart_menu_entry cart_menu_item[8];
extern int cart_menu_items, cart_menu_index;
extern int cart_menu_tt;  // 16.16 openness of the menu
extern int cart_menu_y0, cart_menu_y1;
extern int browse_exit_menu, browse_exit_menu_item;
// The shell's app.browser_return is BROWSER_RETURN_CART_ENDED while a cart started here has
// ended by itself: the screen shows it finished and the next button press clears it.

void browse_draw();
void generate_cart_menu(CartMenuPage menu);
void draw_cart_menu();
void browse_animate();  // the animation values, once per browser step

// Input and actions.
void browse_update();
void browse_controls();
void browse_keypress(int ch);
int browse_entering_text();
void action_current_browse_item();
void process_cart_menu_action(CartMenuAction action);
void print_browse_exit_message();
void reset_browse_animation();
void browse_update_cartridge_to_newer_version();

// The shell's settings the browser reads; a null pointer keeps the default (off, 4 threads).
struct BrowseShellSettings {
  const int32_t *max_prefetch_threads;
  const int32_t *check_for_cart_updates;
  const int32_t *kiosk_mode;
};
extern BrowseShellSettings browse_settings;
// Kiosk mode: one list, no cart menu, every list icon 178.
inline bool browse_kiosk_mode() { return browse_settings.kiosk_mode && *browse_settings.kiosk_mode; }

// Installs the browser's services into the machine's tables; the shell calls it at start-up.
void zandev_install_browser(const BrowseShellSettings &settings);
