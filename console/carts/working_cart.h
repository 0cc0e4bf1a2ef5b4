// The working cart: the one cart the console edits and runs. Loading and preparing a file,
// saving it in the form its name asks for, backups, reloading external changes, and the
// cart hash that decides whether anything changed.
#pragma once
#include <cstdint>
#include <string>

struct zandev_cart;
struct CartNotes;
struct KelmFile;
struct KelmDateTime;

constexpr int KQ_HASH_LEN = 40;

// State kept for the working cart. The machine and the shell read these fields.
struct zandev_cart_state {
  zandev_cart *cart;          // the working cart (the shell's cart item points at it)
  char cart_filename[1024];   // console path of its file, empty when none (also called current_filename)
  char saved_cart_hash[41];   // hash when loaded (after tab normalisation) or last saved
  char loaded_cart_hash[41];  // hash right after loading, before tab normalisation
  int unsaved_asked;          // the unsaved-changes warning was shown once
  char backup_hash[41];       // hash of the working cart as last kept by the gate's backup
  int no_confirmation;        // start-up flag: skip the unsaved-changes question
  char root_folder[1024];     // host folder acting as the console's root, ending in "/"
  char current_folder[1024];  // the console's current folder within it
  char parameter[1024];       // the cart's run parameter string
  // The load name of a backup the gate kept where its notice could not stay in sight (a
  // cart's load(), a download the browser launched): the prompt names it again when the
  // person comes back to it. Empty when none waits.
  char kept_backup[1024];
  char kept_backup_heading[128];  // the line that said what it keeps ("original x.kq kept as")
  // A fingerprint of the console screen just after the lines naming that backup were shown, or 0
  // when none was taken: a screen still the same when the person is back shows them still.
  uint32_t kept_backup_screen;
  // The hash of the working cart as it was read, before a library cart's saves were put on it:
  // the key its saves are kept under (working_cart_patch_name).
  char patch_hash[41];
  // The working cart's file as this console last read or wrote it (the SHA-1 of its bytes), or
  // empty when there was no file: a save over the file compares it with this first.
  char file_digest[41];
  // Who was told that the file changed on the drive and asked whether to save (CartSaveAsk), 0
  // when no one waits to answer: the same save repeated is the yes.
  int drive_change_asked;
};
extern zandev_cart_state cart_state;

// The folder of the per-user data folder that keeps the person's work (backups, kept originals,
// unsaved changes): named here alone (a literal, so the load names below are made of it).
#define KQ_BACKUP_FOLDER "backup"
constexpr const char kBackupFolder[] = KQ_BACKUP_FOLDER;

void hash_cart(zandev_cart *cart, char *out);  // 41 bytes
// The file that holds what a library cart stores into itself (cstore() with no name), put on it
// each time it loads: the per-user cstore folder's "__" + the cart's hash as read + ".kq". The
// loader and cstore() both name it here, so each library cart finds its own saves again.
const char *working_cart_patch_name();
// A working cart made new (start-up, reboot): nothing unsaved, and its hashes from it as it is.
void working_cart_made_new();

// Each function here that takes a CartNotes record adds to it why it failed and the warnings
// and answers for the user (see notes.h); null drops them.

// Who stands by when another cart is to take the working cart's place.
enum CartReplace : int {
  CART_REPLACE_ASK,     // a person at the keys: asked before unsaved changes are left
  CART_REPLACE_BACKUP,  // no one to ask (a cart's load(), a download, start-up): a backup keeps them
};
// What the gate answers.
enum CartGate : int {
  CART_GATE_OPEN,      // nothing unsaved, or the changes are kept in a backup: go ahead
  CART_GATE_ASKED,     // the question is in the notes: the same request repeated goes ahead
  CART_GATE_NOT_KEPT,  // no backup could be written: nothing may replace the working cart
};
// The one gate before the working cart is replaced. With no unsaved changes it lets the
// replacement through. With some, CART_REPLACE_ASK puts `question` in the notes the first time
// and answers CART_GATE_ASKED; a replacement that goes ahead either way first has the changes
// kept in a backup, named in the notes (its load name). Where that backup cannot be written,
// the notes say so and the gate stays shut: the work is never dropped for another cart.
int working_cart_gate(CartReplace how, const char *question, CartNotes *notes);
// The notes' line when the gate could not keep the changes.
constexpr const char *kBackupFailedLine = "could not back up unsaved changes";
// Remembers the backup the gate's notes name (its load name) in kept_backup, for the prompt to
// name again; true when the notes name one.
bool remember_kept_backup(const CartNotes &notes);
// The question a person at the keys is put by the gate.
constexpr const char *kContinueWithLoad = "continue with load? [y/n]";

// What load_working_cart answers.
enum WorkingCartLoad : int {
  WORKING_CART_LOADED,    // loaded and prepared
  WORKING_CART_FAILED,    // not loaded: why is in the notes, and in cart_load_error
  WORKING_CART_ASKED,     // the gate asked first and nothing changed
  WORKING_CART_REFUSED,   // no cart loaded, and `allowed` refused one of the names
  WORKING_CART_NOT_KEPT,  // unsaved changes could not be backed up: the working cart stays
};
// Loads the cart at path (trying the names the cart forms add) and, through the gate, makes it
// the working cart. `allowed`, when given, is asked about each name first: a name it refuses is
// not read.
int load_working_cart(const char *path, CartNotes *notes, CartReplace how = CART_REPLACE_BACKUP,
                      bool (*allowed)(const char *name) = nullptr);
// Why the last load_working_cart failed.
enum WorkingCartFailure : int {
  LOAD_FAILED_NOT_FOUND,       // no file under any of the names tried
  LOAD_FAILED_NOT_A_CART,      // a file, but of no cart form
  LOAD_FAILED_DAMAGED,         // a cart whose data does not hold together
  LOAD_FAILED_FUTURE_VERSION,  // written by a newer version
  LOAD_FAILED_CODE_TOO_LONG,   // code over 65,535 characters
  LOAD_FAILED_WORK_NOT_KEPT,   // the working cart's unsaved changes could not be backed up
  LOAD_FAILED_FOLDER,          // the name is a folder
  LOAD_FAILED_RESERVED_NAME,   // a reserved device name (nul, con ...), which no command opens
};
extern int working_cart_load_failure;  // WorkingCartFailure
// Why the cart file at path did not load, just after a load of it failed (WorkingCartFailure).
int cart_read_failure(const char *path);
// A failure (WorkingCartFailure) in a few words: "no such cart", "not a cart" ...
const char *cart_failure_reason(int failure);
// The line the prompt prints for the last failed load: "could not load", or with the reason
// when it is a newer version or code over the size limit.
const char *working_cart_failure_line();
// Makes a cart read elsewhere (a download, a dropped file) the working cart through the gate:
// legacy fix-ups, the shared half, the hashes, a sandboxed cart's patch; then the machine hears
// of it (working_cart_replaced). 0 done; WORKING_CART_ASKED the gate asked first,
// WORKING_CART_NOT_KEPT the gate could not keep the changes: the cart is destroyed.
int replace_working_cart(zandev_cart *cart, const char *path, CartReplace how, CartNotes *notes);
void apply_legacy_changes(zandev_cart *cart, CartNotes *notes);
// No label, or a label of one colour: nothing was captured.
bool label_blank(const zandev_cart *cart);
// The helper functions put in front of the code of carts that carry the first public
// version's marker statement.
const char *zandev_legacy_api_shim();
// Who can answer when the working cart's file changed on the drive since this console last
// read or wrote it.
enum CartSaveAsk : int {
  CART_SAVE_NO_ONE,     // a cart's save() in a headless run, a cart's store into its own file
  CART_SAVE_AT_PROMPT,  // the person at the prompt: the question waits there
  CART_SAVE_IN_EDITOR,  // the person in an editor: the question waits on the message bar
};
// The one gate before a save writes the working cart over its own file (the prompt's save, the
// editors', a cart's save(), an export under its own name). Where the file holds what this
// console last read or wrote there (or is gone), a cart file that a save would not give back
// is kept first (keep_cart_before_replacing). Where another program changed it, a person who
// can answer is told and asked (CART_GATE_ASKED; the same save repeated is the yes, see
// drive_change_asked); with the yes, or with no one to ask, the drive's version is kept as a
// named backup (keep_work_file) and the save goes ahead; where it cannot be kept, nothing is
// written (CART_GATE_NOT_KEPT). A target that is not the working cart's file passes to
// keep_cart_before_replacing alone.
int working_cart_save_gate(const char *target, CartSaveAsk ask, CartNotes *notes);
// The question's lines, and the line of the yes that keeps the drive's version.
constexpr const char *kDriveChangeQuestion = "back it up and save? [y/n]";
// This console wrote the working cart's file (a save, an export under its name, the cart's own
// store into it): the next save compares the file with what is there now.
void working_cart_file_written(const char *path);
// Whether the file at path is the working cart's and holds what this console last read or
// wrote there: a cart's store into it keeps it so (working_cart_file_written after).
bool working_cart_file_as_known(const char *path);
// Whether the file at path is the working cart's and another program changed it since this
// console last read or wrote it: a save over it asks about that, not about writing over a file.
bool working_cart_file_changed(const char *path);
// The person answered no: the question is gone and nothing was saved.
void working_cart_drive_question_dropped();
// 0 saved, kSaveAsked when the person was asked first (nothing written), else not saved. The
// name gains ".kq" when it has none, unless `exact_name` keeps it as given.
constexpr int kSaveAsked = 2;
int save_working_cart(const char *path, CartNotes *notes, bool exact_name = false,
                      CartSaveAsk ask = CART_SAVE_NO_ONE);
// The one gate before any cart is written over a file in a cart form (a save, `cstore`, an
// export, the editors' saves). `own` is the cart as read from that very file, or null when what
// is written is another cart. A file there is first kept in a dated backup named in the notes
// when it is another cart's, or when writing its own cart back would not give its bytes
// (`not_reproduced`: a wrong size, another version or form, text the reader left out, damage of
// any kind). 0: go ahead; 1: its own cart would not give its bytes and no backup could be
// written, so it is not written over (the notes say so). Another cart the backup could not keep
// is replaced as asked, and the notes say it was not kept.
int keep_cart_file_before_writing(const char *target, const zandev_cart *own, CartNotes *notes);
// The gate for the working cart: its own file is the one it was loaded from or last saved to.
int keep_cart_before_replacing(const char *target, CartNotes *notes);

// A copy of the working cart (or, with copy_file, of the file at path) in the per-user backup
// folder under path's name, time-stamped when dated; 0 when written. `written` (KELM_PATH_MAX
// bytes), when given, receives the backup's own path. The working cart is kept in the text
// form, whatever form its file has: only that form holds every cart (a picture's code must
// compress into its pixels), and the backup's name ends in ".kq" to say so. A file is copied
// byte for byte, whole.
// Every backup is made exclusively (keep_work_file): one of the same name already there (two
// carts of one name kept in one second, an original and the unsaved changes after it) stays,
// and the new one takes a numbered name.
int save_backup_ex(const char *path, int copy_file, int dated, CartNotes *notes, char *written = nullptr);
int save_backup(const char *path, int copy_file, CartNotes *notes, char *written = nullptr);
// The one maker of the files that keep a person's work (backups, kept originals, unsaved
// changes): a new file in the per-user backup folder, written by `write` through the saver and
// put in place in one step under `file_name` where no file has that name, else under the first
// free of "STEM_2.EXT", "STEM_3.EXT" ... (the number before the cart extension). It never
// writes over a file. 0 when written, its path then in `written` (KELM_PATH_MAX bytes).
int keep_work_file(const char *file_name, bool (*write)(KelmFile *f, void *context), void *context,
                   char *written);
// The clock a backup's name is dated by (UTC): the host's while null; tests set their own.
extern void (*cart_backup_clock)(KelmDateTime *now);
// The last-run copy is the one backup written over each run: it keeps nothing else.
int save_backup_on_run();
// The name a backup is loaded by: "@backup/" and the backup's file name, never a path: the
// backups lie outside the carts folder, and only this name reaches them.
constexpr const char *kBackupLoadPrefix = "@" KQ_BACKUP_FOLDER "/";
// The host path of the backup that a "@backup/NAME" name names (KELM_PATH_MAX bytes); false
// for any other name, or a NAME that is not one plain file name.
bool backup_load_path(const char *name, char *out);
// The host path of the per-user backup folder, ending in "/" (KELM_PATH_MAX bytes); empty when
// there is no per-user folder.
void backup_folder_path(char *out);
// The load name of a backup file (its path, or any path ending in its file name).
std::string backup_load_name(const char *backup_path);

// Saves the working cart over its file; the answer is a prompt line (from_prompt) or a
// message-bar text.
// The person asked is at the prompt (from_prompt) or in an editor, unless `ask` says who.
void do_quick_save(int from_prompt, CartNotes *notes, int ask = -1);
// Takes in changes made to the working cart's file elsewhere, unless the cart has unsaved
// changes of its own; the answer is a message-bar text.
void do_quick_load(CartNotes *notes);
int detect_unsaved_changes();
int detect_external_changes(CartNotes *notes);
// 1 when unsaved changes stop the command: the question (and message) are in the notes, and
// the same command repeated goes ahead.
int unsaved_changes_confirmation(const char *message, CartNotes *notes);
// Copies a file name into dst (1024 bytes), adding ".kq" when it has none: before a ".png"
// or ".rom" extension, else at the end.
void inject_kq_extension(const char *src, char *dst);
