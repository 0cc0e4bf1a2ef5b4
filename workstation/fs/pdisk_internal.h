// What the storage layer's own sources share and nobody else calls.
#pragma once

#include <cstdint>
#include <string>

struct Buffer;

namespace tvfs {

struct FileRecord;
struct Mount;

constexpr int kPathGroup = 118;  // Buffer group of paths and origins

extern int64_t ram_file_bytes;  // the RAM records' counted bytes (pdisk_ram_file_bytes)
// Of them, those charged to sandboxed trees.
extern int64_t sandboxed_ram_file_bytes;
// The tree a change of a RAM record's size made now is charged to: the current process's when
// it is sandboxed, else 0.
int64_t ram_charge_tree();

void pdisk_clear_mounts();  // releases every mount entry
int64_t pdisk_now();        // host milliseconds
bool pdisk_exclusive();     // a process holds exclusive mode: no write-back, no prune

// Cartridge forms (CartForm, pdisk.h) chosen by the raw, case-sensitive suffix of a path: the
// same test picks the reader at mount time and the writer at write-back, so a cart whose name
// holds more dots (my.game.tvq) is written back too.
CartForm cart_form_of(const char *path, int len);

// Whether the host file of a cart mount, there when the mount last read or wrote it, is gone
// (moved or deleted outside the machine): one look at the host, nothing read.
bool cart_file_gone(const Mount &m);
// Drops the mounts of carts whose files are gone from the drive that a listing of the folder
// (canonical) would show or be listed through, so a listing follows the drive; a mount that
// holds changes not yet written (its own or a cart's mounted inside it) stays, for the copy the
// machine keeps of it when it ends.
void forget_gone_carts(const char *folder);

// Cart readers: the entry path "folder/rel" in `out` (1,024 bytes); false when it does not fit
// or would not stay inside the folder (the entry is then skipped).
bool cart_join(char *out, const char *folder, const char *rel, size_t rel_len);
// Creates (or empties) a file through the file operations and stores the bytes in it. false,
// with nothing written, when the bytes would take the RAM files past their limit: a cart
// unpacks into RAM, so a small cart file that unpacks to far more counts as it unpacks.
// `made` (when given) says whether the file could be opened at all.
bool cart_store_file(const char *path, const uint8_t *data, int len, bool *made = nullptr);
// The most entries (files and folders) a cart of any form holds.
constexpr int kMaxCartEntries = 16384;
// Set by a cart reader that stopped because the RAM files had no room; the mounter clears it
// before it unpacks and refuses the cart when it is set after.
extern bool cart_unpack_refused;
// Why the cart being unpacked cannot be read whole, or null: the first thing a reader had to
// skip, could not find, or found cut short. The mounter clears it before it unpacks, and a
// cart with a reason is mounted read-only: writing it back would replace it with less.
extern const char *cart_unpack_damage;
inline void cart_damaged(const char *why) {
  if (cart_unpack_damage == nullptr) cart_unpack_damage = why;
}
// Why a cart file of each form would not read back whole (a reader takes what is there and
// says little), or null when it would: a text cart of version 2 without its end marker, a ROM
// whose compressed contents are cut short or do not unpack, a picture that does not decode or
// whose hidden ROM is damaged.
const char *tvq_text_damage(const Buffer *b);
const char *tvq_rom_damage(const Buffer *b);
const char *tvq_png_damage(const Buffer *b);
// Whether writing back what a reader made of a cart's bytes in the folder would give those
// bytes again, byte for byte: a ROM cart (flags as its writer takes them) is packed again and
// compared with the bytes read, with only zero bytes after it when `padded` (a picture's hidden
// bits) and none otherwise; a picture cart by its hidden bits (its card, label and title the
// machine paints again from the folder).
bool tvq_rom_reproduces(const uint8_t *rom, int64_t n, const Buffer *folder, int flags, bool padded);
bool tvq_png_reproduces(const Buffer *png, const Buffer *folder);
// Whether the first bytes of a file are a picture cart's, whole or damaged: a PNG, or the
// header chunk of a 512x384 picture after a changed signature. A PNG of another size is taken
// for a cart whose header was changed: read-only with its reason, never written over.
bool tvq_png_header(const uint8_t *b, int64_t n);

// The first line of the file at a path (resolved past a mount at the path with `skip_exact`),
// without its LF, when the file has one of fewer than 256 plain characters (tabs allowed) in
// its first bytes: only those bytes are read. False otherwise (no file, an empty one, a longer
// or binary first line).
bool pfile_first_line(const char *path, int skip_exact, std::string *line);
// The same test on bytes in hand (only the first 256 are looked at).
bool plain_first_line(const uint8_t *head, int64_t n, std::string *line);

// Calls visit(record, relative path) for every RAM record below the folder, in table order.
template <typename Visit>
void cart_for_each_entry(const Buffer *folder, Visit visit);

// ---- the mount table (pdisk_mount.cpp) and the cart files behind its mounts (pdisk_cart_file.cpp)

// Mount::failed of a cart whose writer refused it (a picture cart too large): not tried again
// until the next change.
constexpr int32_t kMountRefused = 2;
// Mount::failed of a cart held back: damaged, or its file gone or changed on the drive. It is
// not tried again until the next change, or until the person says to replace the file.
constexpr int32_t kMountHeld = 3;

Buffer *path_buffer(const char *s, size_t n);  // a path Buffer of n bytes, NUL-terminated
bool starts_with(const Buffer *b, const char *prefix);
// Releases the RAM records at or below a mount's origin.
void release_origin_files(const Mount *m);
// Removes the mounts matching `drop` with their RAM files (the walk stays at the same position
// after a removal).
template <typename Drop>
void drop_mounts(Drop drop);
// The reader and writer of a mounted cart. A folder made at /A.TVQ is never auto-mounted, but
// it holds the user's files all the same, so its case-blind extension picks them when the raw
// suffix does not.
CartForm cart_form_for_files(const char *path, int len);
// The cart that the RAM folder of mount `index` packs into, in the given form: a new Buffer,
// or null when the writer refuses (a picture cart too large; the writer has said why). The
// writer may add records, never mounts.
Buffer *pack_mount(int index, CartForm form);
// A new host file written whole only where nothing has its name (pdisk_file.cpp): 0, 1 taken,
// -1 failed.
int save_new_host_file(const std::string &host, const uint8_t *data, int64_t n);
// A fresh RAM folder for a cart's files, "/ram/mount/mN".
std::string new_cart_folder();

// What unpacking a cart file gave: refused (it did not fit in RAM; what fit went again), the
// reader's reason for damage, and the bytes read (null when no file was read).
struct Unpacked {
  bool refused = false;
  const char *damage = nullptr;
  bool reproduced = true;   // writing the folder back gives the bytes read (cart_reproduced)
  Buffer *bytes = nullptr;  // the caller destroys it
};
// Unpacks the bytes of the cart file at cart_path (null: no file, a new cart) into the folder.
Unpacked unpack_cart_bytes(const char *folder, const char *cart_path, Buffer *bytes);
// Says, where the person looks (standard error) and in the log, that a cart could not be read
// whole, naming it by its own path.
void tell_damage(const char *cart_path, const char *damage);
// Keeps what the mount saw of its cart file: the bytes it read or wrote (null when there was
// no file), and the host's stamp of the file now.
void note_cart_file(Mount *m, const uint8_t *bytes, int64_t n);
// Why the cart of a mount is not written back, or null.
const char *held_back_why(Mount *m);

}  // namespace tvfs

#include "workstation/fs/pdisk.h"
#include "workstation/kernel/buffer.h"

template <typename Visit>
void tvfs::cart_for_each_entry(const Buffer *folder, Visit visit) {
  for (int i = 0; i < num_pfiles; i++) {
    FileRecord *f = pfiles[i];
    if (f->kind == PFILE_RAM && ram_path_is_inside_origin(f->path, folder, 0) != 0)
      visit(f, reinterpret_cast<const char *>(f->path->data) + folder->length + 1);
  }
}

template <typename Drop>
void tvfs::drop_mounts(Drop drop) {
  for (int i = 0; i < pmounts;) {
    if (drop(pmount[i])) {
      release_origin_files(&pmount[i]);
      delete_mount_entry(i);
    } else {
      i++;
    }
  }
}
