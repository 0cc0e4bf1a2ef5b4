// The working cart: the one cart the console edits and runs. Loading and preparing a file,
// saving it in the form its name asks for, backups, reloading external changes, and the
// cart hash that decides whether anything changed.
#pragma once

struct zandev_cart;

constexpr int KQ_HASH_LEN = 40;

// State kept for the working cart. The machine and the shell read these fields.
struct zandev_cart_state {
  zandev_cart *cart;          // the working cart (the shell's cart item points at it)
  char cart_filename[1024];   // console path of its file, empty when none
  char saved_cart_hash[41];   // hash when loaded (after tab normalisation) or last saved
  char loaded_cart_hash[41];  // hash right after loading, before tab normalisation
  int unsaved_asked;          // the unsaved-changes warning was shown once
  int no_confirmation;        // start-up flag: skip the unsaved-changes question
  char root_folder[1024];     // host folder acting as the console's root, ending in "/"
  char current_folder[1024];  // the console's current folder within it
  char parameter[1024];       // the cart's run parameter string
};
extern zandev_cart_state cart_state;

void hash_cart(zandev_cart *cart, char *out);  // 41 bytes

int load_working_cart(const char *path);  // 0 loaded and prepared, 1 otherwise
void prepare_loaded_cart(zandev_cart *cart, const char *path);
void apply_legacy_changes(zandev_cart *cart);
// The helper functions put in front of the code of carts that carry the first public
// version's marker statement.
const char *zandev_legacy_api_shim();
int save_working_cart(const char *path);  // 0 saved

int save_backup_ex(const char *path, int copy_file, int dated);
int save_backup(const char *path, int copy_file);
int save_backup_on_run();

void do_quick_save(int from_prompt);
void do_quick_load();
int detect_unsaved_changes();
int detect_external_changes();
int unsaved_changes_confirmation(const char *message);
// Copies a file name into dst (1024 bytes), adding ".kq" when it has none: before a ".png"
// or ".rom" extension, else at the end.
void inject_kq_extention(const char *src, char *dst);
