// The stand-alone player exporter: below an output folder, a Linux folder, a Windows folder and
// a macOS application bundle, each with a prebuilt player from the data file, the container
// "sysrom.dat" (the player's runtime cart and the user's cart), an icon made from a 16x16
// picture and the extra files the user added; then a zip archive of each folder.
//
// The parameters come from the first RAM page of the process that asks for the export (name,
// option byte, output folder, cart path, text, palette, icon), so that any program can export and no
// program reads another's memory. Safe forms: the player name is reduced to one plain file name (its
// last path segment, characters a path cannot hold turned into "_"; nothing is exported when that
// leaves "", "." or ".."); every path below the output folder is built from that name and from canonical
// RAM paths, so nothing is written outside it; zip entries come from the host listing of the output folders
// only, and never a link, a pipe or what an interrupted save left behind. A data-file record that
// is missing skips its piece with a message.
//
// Every file and archive is written whole through the file layer (a host file through the
// engine's saver): an archive is built in memory and replaces the old one in one step, so an
// interrupted export leaves each file and archive as it was, or none, never part of one; and
// nothing is deleted ahead. In each player folder the player program is written last, after the
// data file and everything else it reads, so a player is never there without what it needs: a
// folder holds the earlier export's player beside a new or an old data file, each whole. What cannot be
// written (a pipe, a folder or a read-only file in its place, no folder for it, a full disk) is
// named with why on standard output, and the export reports failure. Main thread only.
#pragma once

#include <cstdint>

struct Buffer;
struct KelmZip;
struct Process;

namespace tvfs {

// A field of the parameter block in the caller's RAM: where it starts and how many bytes it
// holds (a text's bytes include its terminating 0).
struct ExportField {
  int32_t at, size;
};
constexpr ExportField EXPORT_NAME{0x000, 255}, EXPORT_OPTION{0x0FF, 1}, EXPORT_FOLDER{0x100, 256},
    EXPORT_CART{0x200, 256}, EXPORT_TEXT{0x300, 256}, EXPORT_PALETTE{0x400, 1024}, EXPORT_ICON{0x800, 256};
constexpr int kIconSide = 128;
constexpr int kIcnsLength = 65948;
constexpr int kMaxZipDepth = 32;

// The whole export from the parameter block in from's RAM; 0, or 1 when refused (no process,
// an unusable player name, or a cart file that a player would not read back whole as a cart
// holding main.lua: nothing is written then, and the reason replaces the block's text field) or
// when a file or archive of it could not be written ("not written: " and each with why, as many
// as the text field holds, replace the text field; the rest is written).
int do_export(Process *from);
// How a player reads the cart file it carries: by its first bytes (a PNG picture, a ROM, else
// the text form), whatever its name was, into a RAM folder.
void populate_ram_folder_from_player_cart(const char *folder, Buffer *cart);
// 1 when the cart file at the path reads back whole, as a player reads it, as a cart holding
// main.lua; 0 otherwise (also when it does not open), with why in `why` when given.
int player_reads_cart(const char *cart_path, const char **why = nullptr);
// Why a player would not read the cart's bytes back whole (no end marker, contents cut short
// or not unpacking, a picture that does not decode), or null.
const char *player_cart_damage(const Buffer *cart);
// The writers of the output: 0, or 1 when a file was not written (named with why); the two
// that write many files answer how many were not.
int write_sysrom(const char *out_path, const char *cart_path, const char *text, int option);
int copy_extras(const char *target_folder);
int save_osx_framework(const char *framework_folder);
int save_icns(const char *path);
void inject_windows_icon(Buffer *program);
int create_plist_file(const char *path, const char *name);
int write_blob(const char *path, int record, int mode);  // 1 also for a missing record
void host_chmod(const char *path, int mode);
// Adds the host folder's files and folders to the archive: 0; 1 for a depth above 32 (nothing
// added); 2 when an entry could not be added.
int add_to_zip_file(KelmZip *zip, const char *host_folder, const char *prefix, int depth);
// The archive of the folder, written whole: 0 (also when either path lies in no host folder,
// which gives no archive), or 1 when it was not written (named with why).
int generate_zip_file(const char *zip_path, const char *folder_path, const char *prefix);
// The 128x128 icon as built by the last export (words 0xAARRGGBB from the palette; 0 clear).
const uint32_t *export_icon();
// Called with the path of each file and archive of an export once it is written whole (null:
// none). Tests stop an export between two files with it.
void export_set_file_observer(void (*written)(const char *path));

}  // namespace tvfs
