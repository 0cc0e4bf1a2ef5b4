// Cart files of running carts (reload() and cstore() on other cart files, the sandboxed
// cstore patches of downloaded carts, the carts embedded in an exported player), the
// console's path rules and the names of capture and output files.
//
// Console paths live under the root folder: normalising clamps ".." at the root, so no
// console path names a host file outside it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "engine/disk.h"

struct KelmBitmap;
struct zandev_cart;
struct CartNotes;

constexpr int KQ_MAX_EMBEDDED_CARTS = 32;

struct hash_to_filename_entry {
  char hash[41];
  char filename[256];
};
extern int embedded_carts;
extern hash_to_filename_entry hash_to_filename[KQ_MAX_EMBEDDED_CARTS];

// Cart access indicator: the last other cart file named by reload() or cstore(). The shell
// shows a light while `strength` lasts, one frame less each frame. A reload of a different file
// lights it for 30 frames less the `countdown` left of the one before (at least 2), so a cart
// that switches between files every frame flickers faintly instead of glaring.
struct cart_access_indicator {
  char filename[1024];
  int countdown;  // frames
  int strength;   // frames the light has left
};
extern cart_access_indicator cart_access;
// One frame of the indicator: both counts run down.
void cart_access_frame();

// The capture file name a running cart has set (empty when none), and the output base name.
extern char capture_filename[64];
extern char output_basename[64];
// Set to capture file names with the date and time instead of a number.
extern int capture_timestamps;

// 0 done, 1 the file did not load. The notes get what reading or writing the other cart file
// had to say (see notes.h); what reading a file found is told once a run, by whichever of the
// two reads it first (never for the working cart's own file, told when it was loaded).
int reload_cart_partial(const char *path, int dest, int src, int count, CartNotes *notes);
// 0 done, 2 not written, 3 too many files (a run writes at most 64 other cart files).
int cstore_cart_partial(const char *path, int dest, int src, int count, int also_working, int sandboxed,
                        CartNotes *notes);
// A new run: no file written or told about yet.
void reset_cstore_files();

void zandev_prefix_with_cstore_path(const char *text, const char *prefix, char *out);
const char *get_sandboxed_cstore_filename(const char *hash);

void clear_embedded_carts();
void mount_embedded_cart(zandev_cart *cart, const char *name);
const char *get_embedded_cart_hash_for_filename(const char *name, int try_variants);

// dst: 1024 bytes. Relative paths start from the current folder; "." and empty components
// are skipped and ".." never goes above the root.
void normalise_zandev_path(const char *src, char *dst);
// The same with a given current folder.
void zandev_normalise_path_ex(const char *src, const char *current_folder, char *dst);
// The host path of a console path (a static buffer).
const char *resolve_to_host_filename(const char *path);
void prefix_with_file_output_path(const char *name, char *out);
// Whether the host path (absolute, or relative to the working folder) really lies inside the
// folder once symbolic links are followed: its longest existing part is resolved and the rest
// taken as written. A dangling link on the way counts as outside.
bool zandev_real_path_inside(const char *path, const char *folder);
// Whether a host path from resolve_to_host_filename really lies in the console's root folder
// (or is it), symbolic links followed: a link in the carts folder that leads out is no way out.
bool zandev_host_path_in_root(const char *path);
// The one rule for every command and cart function that names a file or folder in the carts
// folder: the host path of a console path (out: KELM_PATH_MAX bytes), or false with out empty
// when the path's ".." steps climb above the root at any point (refused whole, never taken as
// some other path inside it) or its real place, links followed, lies outside the carts folder.
// Each refusal says kOutsideCartsFolder.
bool zandev_carts_path(const char *path, char *out);
// The same rule under any folder (a host folder; empty: the working folder), for a console path
// taken from `current` when relative: what the carts folder is to the commands, a cart's own
// folder is to its includes when the cart lies elsewhere.
bool zandev_path_under_folder(const char *folder, const char *current, const char *path, char *out);
// The console path ("/a/b", "/" for the root; out: 1024 bytes) of a host folder whose real
// place lies in the carts folder; false when it lies elsewhere.
bool zandev_console_folder(const char *host_folder, char *out);
inline constexpr const char kOutsideCartsFolder[] = "outside the carts folder";

// The one file-name filter of the commands and a cart's file calls: a name of len bytes (a
// NUL among them counts: it would cut the name short) that begins with no hyphen, holds only
// blanks, "-", ".", "/", "@", "_", letters, digits and the characters of `extra` (a command's
// own syntax: the "*" of ls), and names no reserved device.
bool zandev_legal_file_name(const char *name, size_t len, const char *extra = "");
// The name as the refusal shows it: a NUL or other control byte as its Lua escape ("\0"), so
// that the whole name the call was given is seen.
std::string zandev_shown_file_name(const char *name, size_t len);

// Why a file may not be written at a host path, or nothing when it may: a line for the
// prompt (or a cart's console lines) and a shorter text for the editors' message bar. Only a
// file is replaced, never a pipe, socket, device or folder (named with its kind, and never
// opened); a read-only file is refused rather than replaced (a save's rename would take its
// place), and a missing or read-only folder is not written into.
struct WriteRefusal {
  std::string line;
  const char *bar;
};
std::optional<WriteRefusal> zandev_write_refusal(const char *path);

// Why the entry at a host path is never read as a cart or a file ("zero.kq is a device, not a
// file"), or nothing: only a pipe, socket or device is refused here (opening one could wait for
// ever); a folder or a missing file is the caller's to tell.
std::optional<std::string> zandev_read_refusal(const char *path);

// What an entry of a folder in the carts folder is to the listings: a folder or a file the
// console opens; something it never opens (a pipe, socket or device, `kind` says which); or
// hidden: a link whose real place lies outside the carts folder, an entry that cannot be
// looked at, or one with a reserved device name (nul.kq), which every command would refuse.
enum class CartsEntry { folder, file, not_a_file, hidden };
CartsEntry zandev_carts_entry(const char *folder, const char *name, KelmHostKind *kind = nullptr);

// The characters a plain file name keeps: letters, digits, blank, "-" and "_".
constexpr bool zandev_plain_file_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '_';
}
// Reduces a cart-chosen name to one plain file-name component (its plain characters; at most
// 63) in place; an empty result stays empty.
void zandev_plain_file_name(char *name);

const char *get_output_filename(const char *extension, int in_current_folder);
// The path the last get_output_filename chose (captures name it in their message).
extern char last_output_filename[1024];
int save_png_screenshot(KelmBitmap *bmp, int scale, int in_current_folder);
