// Stand-alone players of the working cart: the web player (a script holding the cart blocks as
// a number array followed by the player script, optionally a page made from a template, and
// the module of the WebAssembly build) and the native players (a folder per platform with the
// program, a new data file `data.vok` holding the cart, an icon, and a zip of each folder).
//
// The player programs, scripts and templates come from the console's data file; the caller
// hands them over opened, so this code reads nothing but the carts and templates it names.
#pragma once

#include <cstdint>

struct zandev_cart;
struct cvok;
struct KelmBitmap;
struct KelmFile;
struct CartNotes;
struct export_parameters;

// What both exports take from the console.
struct PlayerExportSource {
  zandev_cart *cart;          // the working cart, its code joined
  const char *cart_filename;  // its file
  int host_paths;             // command-line mode: names are host paths
  cvok *web_player;           // data-file item 4, opened (web export)
  cvok *native_players;       // data-file item 7, opened (native export)
  KelmFile *boot_cart;        // data-file item 0 (native export)
  KelmFile *resources;        // data-file item 1, as stored (native export)
  KelmFile *font;             // data-file item 2, as stored (native export)
  void (*between_steps)();    // native export: called after each long step's line (null: nothing)
};

// The web export of the argument line: page (write_page), JavaScript or WebAssembly build
// (javascript; -w and -j override it). 0 written; 1 stopped (the notes say why).
int export_html(const char *argument, int write_page, int javascript, const PlayerExportSource &src,
                CartNotes *notes);

// The native export of the argument line. 0 written; 1 stopped.
int export_bin(const char *argument, const PlayerExportSource &src, CartNotes *notes);

// The 32 KB blocks (includes expanded) of the working cart and of each further cart named in
// the arguments, with the name each goes by in a player: the working cart's file name without a
// final ".png", the others' names as given. False when one cannot be had (the notes say why).
struct PlayerCart {
  uint8_t block[0x8000];
  char name[64];
};
bool build_player_carts(const export_parameters &p, const PlayerExportSource &src, PlayerCart *out,
                        int *count, CartNotes *notes);

// Pieces of the native export, for its tests.
constexpr int KQ_ICNS_SIZE = 65948;
constexpr int KQ_ICON_MARKER_OFFSET = 14632;
// The 128x128 RGBA icon (null when neither -i nor a label gives one).
KelmBitmap *make_player_icon(zandev_cart *cart, const export_parameters &p);
void generate_shadow(KelmBitmap *icon);
// 0 written, 1 the file could not be written.
int save_icns(KelmBitmap *icon, const char *path);
// Writes the icon into a program's image when the marker is found and the whole icon region
// lies inside it; 1 injected, 0 left unchanged.
int inject_windows_icon(KelmBitmap *icon, uint8_t *program, int length);
// The data file of the players: boot cart, resources titled `title`, font, the working cart's
// block and each further cart's. Null when a cart cannot be added (the notes say why).
cvok *generate_dat_file(const export_parameters &p, const PlayerExportSource &src, const char *title,
                        KelmBitmap *icon, CartNotes *notes);
// Adds the folder's contents to the zip under `prefix` (folders recursively while depth <= 32).
void add_to_zip_file(const char *zip_path, const char *folder, const char *prefix, int depth, bool *first);
