// The workstation's one virtual tree: virtual paths, the file table of RAM files and folders
// (and host files while open), the mount table that maps the tree onto host folders and RAM
// folders, the file operations, folder listings and the cartridge forms unpacked into and
// packed from RAM folders.
//
// Everything here runs on the main thread and takes no lock. Buffers returned by these
// functions (normalised paths, origins) belong to the caller. Host traffic is charged to the
// running process: length / 8 cycles for a read, length / 8 + 69,905 for a write, 16 for a probe.
//
// Safety: a canonical path holds no "." or ".." segment (".." stops at the root, also after a
// "#"), so a host origin, being its mount's folder followed by the rest of a canonical path,
// never leaves that folder; host files are refused for paths holding control bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/disk.h"
#include "workstation/lua/lua.h"

struct Buffer;

namespace tvfs {

// ---- virtual paths ----------------------------------------------------------------------------
// A legal path is non-empty, does not begin with "#" or "-", and up to its first "#" holds only
// letters, digits, "-", ".", "/" and "_"; after the "#" anything goes.

int is_path_char(int c);
int is_legal_path(const char *s);
// The canonical absolute path (relative paths join the current process's working folder, "/"
// without one), or NULL for NULL, an illegal string, or one holding a segment that folding
// would drop (255 characters or more): such a path names no file, and every operation that
// normalises refuses it rather than act on the shorter path.
Buffer *normalise_tarvolin_path(const char *s);
// Folds "//", "." and ".." (never past the root or a "name://" prefix) and drops segments of
// 255 characters or more; with `trace` the steps go to standard output. Never NULL.
Buffer *collapse_path(const char *s, int capacity, int trace);
// The protocol name of a "name://" prefix (":" among the first 16 characters) in a static
// buffer, or NULL.
const char *get_prot(const char *s);
// How many whole segments of the mount point lead the path: -1 when it is no prefix of whole
// segments; 0 for "/" and for the empty mount point (the host mount of "/").
int get_path_parent_match_depth(const char *mount_point, const char *path);
// The lower-cased extension of at most two dot parts of the last segment ("tvq.png"), or "", in
// a static 64-byte buffer that the next call overwrites.
const char *get_ext(const char *s);
const char *get_ext_old(const char *s);  // the single last part only
// The forms of a cartridge file, by its suffix.
enum CartForm : int { CART_NONE = 0, CART_TEXT = 1, CART_ROM = 2, CART_PNG = 3 };
// CART_TEXT "tvq", CART_ROM "tvq.rom", CART_PNG "tvq.png", CART_NONE any other extension.
CartForm tvq_path_kind(const char *s);
int count_slashes(const char *s);
int remove_trailing_slash(Buffer *b);  // drops one trailing "/"; the new length
// 1 when the path lies below the folder (or equals it, with allow_equal).
int ram_path_is_inside_origin(const Buffer *path, const Buffer *folder, int allow_equal);

// ---- file table -------------------------------------------------------------------------------
// Every RAM file and folder, and every host file while it is open, in one array of 262,144
// record pointers sorted by path (bytewise). Deleting or closing clears a record in place (kind
// 0) and the prune step compacts the array; a live record never moves in memory.

constexpr int kMaxPfiles = 262144;
enum : int32_t { PFILE_FREE = 0, PFILE_HOST = 1, PFILE_RAM = 2 };
enum : int32_t { PFILE_ATTR_FOLDER = 1 };

struct FileRecord {
  int32_t kind;    // PFILE_*
  Buffer *path;    // the key: a RAM path, or the canonical virtual path of an open host file
  uint32_t hash;   // MurmurHash3 x86_32 (seed 0) of the path's bytes
  Buffer *origin;  // RAM record: the path Buffer itself; host record: the host file's path
  // 1 while a host file opened for writing or appending waits for its close, which replaces
  // the host file in one step (the host file is never emptied at the open).
  int32_t host_file;
  Buffer *contents;    // the whole file; its cursor is the read and write position
  int32_t attributes;  // PFILE_ATTR_FOLDER for RAM folders
  char mode;           // "r", "w" or "a" while open, else 0
  int64_t last_open;   // host ms of the last pfopen_ram_file
  int64_t counted;     // RAM record: the length of its contents in the RAM files' total
  // RAM record: the sandboxed program tree its counted bytes are charged to (0: none, a
  // program of the person's or the machine's own), the one whose work last changed its size.
  int64_t tree;
};

extern FileRecord *pfiles[kMaxPfiles];
extern int num_pfiles;

void pfile_init();   // the first call of a run clears the file and mount tables
void pfile_reset();  // every boot: releases every record and mount (pending host writes are dropped)
// A new record in its sorted place, owning both Buffers (which may be one); NULL when the table
// is full (the caller keeps the Buffers).
FileRecord *pfile_insert(Buffer *path, int kind, Buffer *origin);
int get_index_by_name(const char *key);  // slot of the first live record with that path, or -1
FileRecord *get_ram_file_by_index(int index);
// The RAM file among the records of that path (open records of a host file share its key).
FileRecord *get_ram_file_by_name(const char *key);
void clear_pfile(FileRecord *f);  // releases its Buffers; it becomes a free record
int pdisk_count_slots_by_kind(int kind);
int pdisk_num_pfiles();
void pdisk_compact_pfiles();  // drops free records, keeping the order
int pdisk_pfile_iterator();   // compacts, snapshots the slots; the snapshot's length
FileRecord *pdisk_pfile_iterator_item(int index);
// Size of the file a path resolves to (a RAM record's contents, a host file's size); 0 when
// there is none.
int32_t pfile_size(const Buffer *path, int skip_exact);
// The same for any size, and -1 when no file (a folder, nothing) is there; never reads it.
int64_t pfile_size64(const char *path, int skip_exact);

// ---- mounts -----------------------------------------------------------------------------------
// Every path resolves through the mount whose mount point matches the most whole segments (the
// earliest of equals). A path through a cartridge file (".tvq", ".tvq.rom", ".tvq.png") mounts
// the cartridge, unpacked into a fresh RAM folder "/ram/mount/mN", at the cartridge's path.
// Changes below a mount's origin make it dirty; a dirty cartridge mount is written back to its
// file 300 ms after its first unsaved change (or at once by listings, reboot and exit). A
// write-back that fails keeps the mount dirty and tries again later: nothing the user wrote is
// dropped. The table holds at most kMountLimit entries; further mount requests are refused, so
// no process can fill it and stop the machine.

constexpr int kMaxMounts = 8192;
constexpr int kMountLimit = 8190;
constexpr int64_t kWriteBackDelayMs = 300;
constexpr int64_t kWriteBackRetryMs = 2000;  // after a failed write-back
// A mount's kind; MOUNT_NONE where a path resolves through no mount.
enum : int32_t { MOUNT_NONE = 0, MOUNT_HOST = 1, MOUNT_RAM = 2 };
constexpr int32_t MOUNT_ANY = MOUNT_NONE;  // to get_mount_by_mount_point: either kind

struct Mount {
  int32_t kind;         // MOUNT_HOST or MOUNT_RAM
  Buffer *mount_point;  // canonical; a host mount of "/" has the empty mount point
  Buffer *origin;       // host folder or RAM path
  int32_t isr;          // a RAM root: its mount point is a folder without a folder record
  int32_t dirty;
  int64_t deadline;  // host ms from which a dirty mount is due; 0 for none
  int32_t failed;    // the last write-back failed (logged once until one succeeds)
  // Why the cart file could not be read whole (a reader's reason), or null. Such a cart is
  // read-only: nothing is written into it, and it is never written back, which would replace
  // the file with less than it holds.
  const char *damage;
  // 1 while the cart file's bytes are not what writing back what its reader made of them gives
  // (an older form, other line ends, bytes its reader passes over): the first write-back keeps
  // them in a file beside it before it writes the cart over.
  int32_t keep_original;
  // The host's cart file as the mount last saw it, when it unpacked or wrote it: whether it
  // was there, its size and digest, and the host's stamp of it, so that a change made outside
  // the machine is told from the machine's own (file_known 0: not a host cart file).
  int32_t file_known;
  int32_t file_there;
  int64_t file_size;
  uint32_t file_crc;
  int64_t file_mtime_ns;
  uint64_t file_ino;
  // 1 while changes a sandboxed program made wait to be written back: the write-back (and the
  // original it keeps) is then held to the share of the folder it lands in.
  int32_t sandbox_changed;
};

extern Mount pmount[kMaxMounts];
extern int pmounts;
extern int block_automounting;
extern int64_t mount_index;  // the number of the next "/ram/mount/mN" folder
extern int prune_slots_threshold;

int mount_host_path(const char *mount_point, const char *host_folder);  // 0, or -1 when refused
int mount_ram_folder(const char *path);  // 0; 1 for an illegal path or a full table
Mount *mount_p_path(const char *mount_point, const char *target);
// mount_p_path for a process: null when mounted, else why not (in a buffer that the next call
// reuses). A target with a cart's name whose file is no cart by its bytes is refused, not
// mounted as the plain file it is.
const char *mount_p_path_for_process(const char *mount_point, const char *target);
// The mount at the cart path, made (and the cart file unpacked) when there is none; NULL when
// the file there is no cart by its bytes (probe_cart_file), which is then left alone.
Mount *mount_tvq_path(const char *cart_path);
void automount_p_path(char *canonical_path);
// The origin (a new Buffer) and the winning mount's kind. An empty Buffer, kind untouched, for
// an illegal path or one that no mount matches (logged).
Buffer *resolve_to_origin(const char *path, int *kind, int skip_exact);
// The path itself or the first folder above it that is a symbolic link on a host mount (the
// machine neither follows nor deletes one), or "" when none is.
std::string pdisk_link_on_path(const char *path);
Mount *get_mount_by_mount_point(const char *mount_point, int kind);  // kind or MOUNT_ANY
const char *get_mount_description(const char *path);
void print_mounts();
void mark_parent_mount_dirty(const Buffer *ram_path);
int flush_dirty_mount(Mount *m, int respect_deadline);
void flush_dirty_mount_immediately(const char *mount_point);
int flush_dirty_mounts_ex(int respect_deadline);
void flush_dirty_mounts_delayed();
void flush_dirty_mounts_immediately();
// For the end of a run, after the last write-back: every cart mount still dirty (its file could
// not be written: a full disk, a read-only folder) is packed once more and saved as a new file
// in the host folder (made when missing), and named on standard error with where its copy
// went, or that none could be written. How many carts were not written back.
int keep_unsaved_carts(const char *host_folder);
// A cart mount holding changes that its file will not get, and why.
struct HeldCart {
  std::string path;  // the cart's mount point
  std::string why;   // "it is damaged", "its file is gone from the drive (moved or deleted)", ...
};
// The carts whose changes keep_unsaved_carts would keep at the end of a run, as things stand:
// damaged, their file gone or changed on the drive, too large for their picture, or a write
// that failed. A cart whose changes only wait for their write-back is not among them.
std::vector<HeldCart> carts_held_back();
// Why nothing may be written into the cart that holds a path (the mounted cart at the path or
// the nearest above it), or "": the cart could not be read whole ("<cart> is damaged (...)"),
// its file is gone from the drive, or it changed on the drive while the mount held changes not
// written. A mount without changes follows its file: one changed outside is unpacked again from
// it, so nothing the machine holds is older than the file. With `replace`, a file changed on
// the drive is taken as the one the mount's changes replace (the person said so), and the
// answer is "" for it.
// `kind`, when given, receives a short word for it: "damaged", "gone", "changed", or null.
std::string cart_write_obstacle(const char *path, bool replace = false, const char **kind = nullptr);
// The one gate every write over a cart file passes (a mount's write-back, a store of the whole
// file, and through them the editors' saves): would writing back what was read from the file
// give the file's bytes again, byte for byte? A file for which it would not (an older form or
// version, other line ends, a block that unpacks to other than it holds, damage nobody listed)
// is first kept beside itself ("game.tvq" as "game_original.tvq", named on standard error and
// in the log). `index` is the mount that read the file (its reader answered as it unpacked
// it), or -1 to read the file at the path now. `written`, when given, is what is about to be
// written: the file's own bytes keep no copy. "" when the write may go ahead; else why not
// (no copy could be kept), and the file must not be written.
std::string cart_gate(const char *cart_path, int index = -1, const uint8_t *written = nullptr,
                      int64_t written_n = 0);
// The gate above, at once, for a file about to be written into a cart whose file must be kept
// first: so the copy is kept (and can be named to the writer) before anything changes, not
// only when the cart is written back. "" or why not, as the gate.
std::string cart_gate_before_write(const char *path);

// Every file that keeps the person's work (a cart's or file's original, a cart's unsaved
// changes at the end, an editor's unsaved text) is made here: written whole, only where nothing
// has its name, so a kept file is never written over. The name is `wanted` where that is free,
// else kept_name(wanted, 2), 3, ... The path is virtual (`host` false, past a mount at exactly
// it) or a host path. The name made, or "" when none could be.
std::string keep_file(const std::string &wanted, const uint8_t *bytes, int64_t n, bool host = false);
// The n-th name of a kept file: `wanted` for the first, then "_<n>" before its form's ending
// (".tvq", ".tvq.rom", ".tvq.png") or its last extension: "a_original_2.lua".
std::string kept_name(const std::string &wanted, int n);
// Says on standard error and in the log that `of` was written over and its file as it was is
// kept as `kept`, and notes it for take_kept_note.
void tell_kept(const std::string &of, const std::string &kept, const char *what);
// The name of the copy kept last of the file at path, or of the cart holding it (which goes
// to `of`), noted since it was last asked (and no longer noted after); "" when there is none.
std::string take_kept_note(const char *path, std::string *of = nullptr);
// Why a file whose name is a cart's is no folder that files can be written into (or, with
// `reading`, read from), or "": its name ends in an upper-case cart extension, which does not
// open as a cart, or its bytes do not read as a cart of its form (the reader's reason, such as
// "it is no ROM cart").
std::string cart_file_refusal(const char *path, bool reading = false);
// Why the cart holding a path cannot keep in its file's form what its folder holds now: a
// picture cart whose packed ROM passes kMaxPngRom, said with the picture writer's own words
// ("failed to store cartridge rom as png (too large)"); "" for every other cart and path.
std::string cart_form_refusal(const char *path);
// Why what was saved into the cart holding a path is not in its file because its picture
// writer refused it (too large), or "" when that is not so.
std::string cart_form_held(const char *path);
// One file about to be written into a picture cart, noted (its bytes, or that there was none,
// and the cart mount's state) so that the write can be taken back when the cart can then no
// longer be written as a picture: nothing is kept that its file cannot hold. Paths in no
// picture cart note nothing.
class CartFit {
 public:
  explicit CartFit(const char *path);
  ~CartFit();
  CartFit(const CartFit &) = delete;
  CartFit &operator=(const CartFit &) = delete;
  // After the write: "" when the cart still fits its picture; else cart_form_refusal's reason,
  // with the file and the cart's mount as they were before.
  std::string check();

 private:
  std::string path_, mount_point_;  // mount_point_ empty: nothing noted
  Buffer *old_ = nullptr;           // the file's bytes before the write; null when there was none
  int32_t dirty_ = 0, failed_ = 0;
  int64_t deadline_ = 0;
};
int delete_mount_point(const char *path);
void delete_mount_entry(int index);
void delete_clean_ram_mounts();
void prune_mounts();
void prune_process_mounts(int64_t pid);
void sync_fs(int force);
extern int pending_sync;

// ---- file operations --------------------------------------------------------------------------
// Mode strings: "r", "w" or "a", then an optional modifier: "f" resolves past a mount at exactly
// the path (the cartridge file itself; with "r" every dirty mount is written back first), "e"
// probes a host file without reading it, "m" caps a host read at about 256 KiB. A RAM file is
// its record, shared by every open; a host file is read whole at the open and, when opened for
// writing or appending, replaced whole (atomically) at the close.

// A host file larger than kMaxHostRead does not open for reading (the probe "e" excepted).
FileRecord *pfopen(const char *path, const char *mode);
void pfclose(FileRecord *f);
// Closes like pfclose; 0, or -1 when a host file could not be written (it keeps its old bytes).
int pfclose_checked(FileRecord *f);
int pfwrite(const void *src, int size, int count, FileRecord *f);
int pfread(void *dst, int size, int count, FileRecord *f);
FileRecord *pfopen_ram_file(const char *ram_path, const char *mode);
// Writes a new file at path (past a mount at exactly the path) only where nothing has the name,
// in one step, so that no file there is ever replaced: 0 written, 1 the name is taken (by a
// file, a folder, a link or a mount), -1 it could not be written.
int pfwrite_new(const char *path, const uint8_t *data, int64_t n);
int fcopy(const char *src, const char *dst);  // the length copied, 0 on failure (also when /ram is full)
// Copies a file, or a folder with everything below it, adding the bytes copied to `bytes`. A
// cart file copied to a name of its own form is copied as it is; to another form or a plain
// name it is written afresh in that form (or as a folder). A folder named as a cart stays a
// folder; another folder copied to a cart name becomes a cart file, as mkdir makes one. A
// folder copied onto an existing folder is merged into it. The source is listed whole before
// anything is written, and a folder is never copied into itself; a folder holding more names
// than a listing gathers is refused (COPY_FAILED) rather than copied in part. A file of any
// size takes bounded memory: a host file is streamed to a host destination, and is read
// into RAM only when the RAM files have room for it. A folder copy that leaves anything out
// (a name no path can name, a link out of the drive, a file that cannot be read or written)
// copies the rest and returns COPY_PARTIAL; `missed` says how many entries it left out and
// which came first, with why (a single file that fails gives COPY_FAILED, and its why there).
enum : int {
  COPY_DONE = 0,
  COPY_NO_SOURCE = 1,
  COPY_INTO_ITSELF = 2,
  COPY_FAILED = 3,
  COPY_PARTIAL = 4,
  COPY_MORE = 5,  // a copy job's work is not finished yet
  COPY_SAME = 6   // the source and the destination are one path
};
// Why an entry was not copied: a link or a name no path can name (left out of its folder's
// listing), a file that could not be read, one that could not be written (the host's error
// number with it, where it gave one), a folder that could not be made, or no room in RAM.
// A copy into a picture cart that its picture cannot then hold (MISS_FORM) fails whole: what it
// made goes again, and it says why (cart_form_refusal's words).
enum : int {
  MISS_NONE = 0,
  MISS_LINK,
  MISS_NAME,
  MISS_READ,
  MISS_WRITE,
  MISS_FOLDER,
  MISS_RAM_FULL,
  MISS_FORM
};
struct CopyMiss {
  int why = MISS_NONE;
  int error = 0;         // the host's error number, 0 when it gave none
  std::string from, to;  // the entry in the source, and where it was to go ("" when it went nowhere)
  std::string reason;    // MISS_FORM, or a write the drive's share refused: why, whole; MISS_RAM_FULL: the
                         // RAM-file table's reason
};
// What a copy left out: how many entries, and the first of them.
struct CopyMisses {
  int count = 0;
  CopyMiss first;
};
int pcopy(const char *src, const char *dst, int64_t *bytes, CopyMisses *missed = nullptr);
// The same copy done a piece at a time, so that a caller can give the machine back between
// pieces. copy_job_begin plans it (the source listed whole, the destination folder made); a
// null job means it is over already, with its result in `result` (and, when it failed, why in
// `missed`, when given). copy_job_step does at
// least one step and about `piece` bytes of the work (a file between host files moves a
// piece at a time; any other file or folder entry is done whole) and answers COPY_MORE while
// work is left, else the copy's result as pcopy's. A file being streamed reaches its target
// only once it is complete: copy_job_end, which every job needs, abandons one part way and
// leaves its target as it was.
struct CopyJob;
CopyJob *copy_job_begin(const char *src, const char *dst, int *result, CopyMisses *missed = nullptr);
int copy_job_step(CopyJob *job, int64_t piece, int64_t *bytes, CopyMisses *missed);
void copy_job_end(CopyJob *job);
int pfshadow(const char *path);  // 0 done, 1 nothing to copy
int pmkdir(const char *path);    // 0 done, 1 illegal or present, 2 table full; host: 0 or -1
// Deletes a file, or a folder when it is empty. With `host_error`, the host's error number
// when a host entry would not go (0 otherwise); the path may still be there without one (a RAM
// root, a mount), so callers that report look again.
int delete_path(const char *path, int *host_error = nullptr);
// Releases the RAM records at the path and, unless `only_the_path`, every one below it; how many
// records were released.
int delete_ram_files_in_path(const Buffer *ram_path, bool only_the_path = false);
int pdisk_directory_exists(const char *path, int consider_mounts);
int pdisk_host_directory_exists(const char *path);
int host_directory_exists(const char *host_path);
int pdisk_file_exists(const char *path);
int pdisk_cart_file_exists(const char *path);
// What is at a path, asked without opening or entering it, so an entry the host will not let
// the machine read (or a folder it will not let it list) still shows: ENTRY_NONE, ENTRY_FILE
// or ENTRY_FOLDER (a mounted cart and a mount point are folders, as the folder test says).
// With `read_error`, a file that does not open for reading, or a host folder that does not list,
// leaves the host's error number there (0 when it opens, or is no host entry).
enum : int { ENTRY_NONE = 0, ENTRY_FILE = 1, ENTRY_FOLDER = 2 };
int pdisk_entry_kind(const char *path, int *read_error = nullptr);
// What the host entry at a path is (KELM_HOST_NONE in RAM or where nothing is), and whether
// it is a file the host keeps from being changed.
KelmHostKind pdisk_host_kind(const char *path, int skip_exact, bool *read_only_file = nullptr);
// Why the host entry at a path cannot be opened as a file, "" when nothing stands in the way:
// "<path> is a pipe, not a file" (a socket, a device), never opened since it could hold the
// machine; writing, "<path> is read-only" for a file the host keeps from being changed, or
// "<cart> is read-only" for a file inside a cart whose cart file is (it is refused, never
// replaced).
std::string pdisk_host_obstacle(const char *path, int skip_exact, bool write);
// Why the entry at a path may not be made or deleted: the cart that holds it (not a cart file at
// the path itself, which the person may delete or replace whole) has a read-only host file, or
// cannot take changes (cart_write_obstacle, in the same words a store into it is refused
// with). "" outside carts.
std::string cart_change_obstacle(const char *path);
int trace_pfopen(const char *path, const char *mode);

// The RAM files (under /ram, /system and every mounted cartridge) hold host memory for as long
// as the machine runs, whoever wrote them, so together they are capped: every writer of RAM
// files (the store bindings, copies, the cart readers as they unpack, kept copies) asks the
// table first and refuses a file that would take them past kRamFilesLimit bytes.
constexpr int64_t kRamFilesLimit = int64_t(256) << 20;
// Of that space, sandboxed program trees together hold at most sandbox_ram_share
// (workstation/kernel/process.h; half of it by default), so the person's own programs always
// keep the rest. The table charges each RAM record to the sandboxed tree whose work last
// changed its size (unpacking a cart it listed or read, storing into a cart of its folder), and
// asks no call to compute a charge. A record keeps its charge when its tree ends, for as long
// as it holds the bytes: what a program left in memory is its until the file is deleted or
// its cart is let go, so running a program again never gives it a fresh share of the same space.
// The bytes all RAM files hold: a running total, brought up to date as each RAM file is
// closed after a write and when it is released, so asking costs nothing however many files
// there are.
int64_t pdisk_ram_file_bytes();
// Brings the totals up to date with the RAM record's length (any other record: nothing); a
// change of size charges the record to the current process's tree when it is sandboxed.
void pdisk_count_ram_file(FileRecord *f);
// Why `length` bytes written as the whole file at `path` (resolved as a mode with the "f"
// modifier when `skip_exact` is set) by the current process do not fit: they would take the
// RAM files past their limit ("not enough room in ram"), or, written by a sandboxed program,
// take sandboxed programs past their share (naming the setting). "" when they fit, and always
// for a path that does not resolve into RAM.
std::string pdisk_ram_refusal(const char *path, int skip_exact, int64_t length);
// 1 when pdisk_ram_refusal has nothing to say.
int pdisk_ram_room(const char *path, int skip_exact, int64_t length);

// The largest cart file of each form: what its writer makes of the most the RAM files can hold
// (text: base64 lines and section heads; ROM: the LZ4 bound of the 64 MiB its reader unpacks;
// picture: a 512x384 PNG with room to spare). A file past it is no cart, whatever its name.
constexpr int64_t kMaxTextCartBytes = kRamFilesLimit / 2 * 3;
constexpr int64_t kMaxRomCartBytes = 8 + 0x4000000 + 0x4000000 / 255 + 16;
constexpr int64_t kMaxPngCartBytes = int64_t(16) << 20;
// The same by cart form (tvq_path_kind); 0 for CART_NONE.
constexpr int64_t max_cart_file_bytes(int kind) {
  return kind == CART_TEXT  ? kMaxTextCartBytes
         : kind == CART_ROM ? kMaxRomCartBytes
         : kind == CART_PNG ? kMaxPngCartBytes
                            : 0;
}
// A host file is read whole (into one Buffer) only up to the largest cart; a copy streams a
// larger one, and every other open of it for reading is refused, so no file on the drive can
// make the machine hold its size.
constexpr int64_t kMaxHostRead = kMaxTextCartBytes;
// What the file a cart path names (the file itself, past a mount at the path) is, read from
// its size and first bytes only: nothing there (or a folder), a file that is no cart of the
// path's form (too large, or its first bytes are another form's or none), or a cart. An empty
// file is a cart with nothing in it yet.
enum : int { CART_FILE_NONE = 0, CART_FILE_OTHER = 1, CART_FILE_CART = 2 };
int probe_cart_file(const char *path);

// Where the file history attaches: called after a host file was written (0, with its host
// path), a host path deleted (1) or a host folder made (2); only for operations that succeeded.
// The file history's retrace_event unless a test observes the calls.
extern void (*pdisk_history_event)(int event, const char *path, const char *host_path);

// ---- folder listings --------------------------------------------------------------------------

constexpr int kListingMax = 65536;
constexpr int kListedNamesMax = 8192;  // names one listing gathers; the rest are dropped
struct Listing {
  int32_t count;
  Buffer *item[kListingMax];
};

// Lists a folder: host entries, RAM children and child mount points, folders first, each group
// in natural order. With a Lua state: pushes the table of names and the folder count and
// returns 2 (0 and nothing pushed for an illegal path or an unreadable host folder); when host
// entries were left out, their count follows, then how many of them are links, and it returns
// 4. Otherwise the names are appended to `out` and it returns 2, with what was left out in
// `left_out` when given. Left out are the host names no path can name (reachable_name) and the
// host links (symbolic links): a copy or delete of the folder must not reach through one into
// another folder or out of the drive.
struct LeftOut {
  int links = 0, names = 0;  // links, and names no path can name
  std::string first;         // the first of them in natural order, by its host name
  bool first_is_link = false;
  int count() const { return links + names; }
};
int pflist(const char *path, tvlua::lua_State *L, Listing *out, LeftOut *left_out = nullptr);
Listing *create_listing();
void destroy_listing(Listing *l);
int listing_add(Listing *l, Buffer *name);  // takes the Buffer; 0 when full
int listing_index_for_key(const Listing *l, const char *name);
int listing_del(Listing *l, const char *name);
void listing_sort(Listing *l);
void listing_debug(const Listing *l);
// Natural order: "name/" before "name", "." and "/" before digits before other characters,
// numbers by value, letters without case.
int compare_str_item(const char *a, const char *b);
int compare_listing_item(const Buffer *a, const Buffer *b);

// ---- cartridge forms --------------------------------------------------------------------------
// A cartridge is a folder of files travelling as one file. Readers create every entry through
// the file operations below a target RAM folder; hostile carts are bounded: no entry leaves the
// target ("..", over-long joined paths and paths outside it are skipped), payloads are capped.

// ROM form ".tvq.rom": "tvq", version 2, a u32 size and an LZ4 block of the entries. Flags: 4
// leaves out the top-level "label.png" and "label.qoi", 8 renders the label text from the
// top-level ".info.vok".
int write_tvq_rom_from_ram_files(Buffer *out, const Buffer *folder, int flags);
void populate_ram_folder_from_tvq_rom_buffer_ex(const char *folder, Buffer *b, int keep_existing);
void populate_ram_folder_from_tvq_rom_buffer(const char *folder, Buffer *b);

// Text form ".tvq": a header, one section per entry (binary files as base64 lines), ":: [eoc]".
// The header is `first_line` when given (the line a cart file began with, which the readers
// never look at and a write-back keeps), else the workstation's own.
void write_tvq_from_ram_files(Buffer *out, const Buffer *folder, const char *first_line = nullptr);
int is_writeable_as_ascii(const FileRecord *f);
void populate_ram_folder_from_tvq_buffer(const char *folder, Buffer *b);
void populate_ram_folder_from_tvq_buffer_v2(const char *folder, Buffer *b);
void populate_ram_folder_from_tvq_buffer_v1(const char *folder, Buffer *b);

// Picture form ".tvq.png": a 512x384 PNG showing the label and title, with a ROM cart (at most
// kMaxPngRom bytes, without the label picture files) in the low bits of every pixel (3 of R, G
// and B, 2 of A). The writer returns 0, or 1 when it wrote nothing: a ROM too large (the user
// is notified) or a failed encoding. The reader refuses any other picture size before decoding
// (logged) and restores the label area as "label.qoi".
constexpr int kMaxPngRom = 0x3FFFF;
int write_tvq_png_from_ram_files(Buffer *out, const Buffer *folder);
void populate_ram_folder_from_tvq_png_buffer(const char *folder, Buffer *b);
// Label text from the text of a ".info.vok": the title and a "version by author" line,
// printed into the 178x20 label bitmap through the machine's text printer.
void extract_label_text(Buffer *info);
// The quoted value after the first occurrence of the pattern, up to the first '"' not preceded
// by a backslash (escapes kept), and its length; NULL when missing, empty or not closed.
const char *extract_info_str(const char *text, const char *pattern, int *len);
void init_label_proc();

// Installs prune_mounts and prune_process_mounts into the kernel's services table.
void pdisk_install_kernel_services();

}  // namespace tvfs
