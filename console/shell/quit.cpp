// The end of a run: a quit keeps unsaved work in a backup (or refuses, where a person can save
// it first) and names that backup at the next start; the shut-down closes what the run opened.
#include <cstdio>
#include <cstring>

#include "console/browser/browser.h"
#include "console/carts/cart.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/runtime/cdata.h"
#include "console/runtime/machine.h"
#include "console/runtime/report.h"
#include "console/runtime/services.h"
#include "console/shell/capture.h"
#include "console/shell/serial.h"
#include "console/shell/services.h"
#include "console/shell/shell.h"
#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/program.h"
#include "engine/save.h"

// The hash of the working cart as the quit's backup last kept it: the shut-down that follows
// does not keep the same changes twice.
static char quit_kept_hash[41];

// A start keeps no memory of the backups an earlier start kept.
void forget_quit_backups() { quit_kept_hash[0] = 0; }

// A quit asks nothing (Ctrl+Q, Alt+F4, the window's close): unsaved changes go to a backup, and
// this note in the per-user folder names it until the next start has said so on the prompt.
constexpr const char *kQuitBackupNote = "unsaved_backup.txt";

static void note_quit_backup(const char *backup) {
  char note[KELM_PATH_MAX], folder[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path(kQuitBackupNote, note);
  kelm_prefix_with_appdata_path("", folder);
  // Named from the per-user folder on, where backup/ lies.
  const size_t n = strlen(folder);
  const char *shown = n && strncmp(backup, folder, n) == 0 ? backup + n : backup;
  if (note[0]) kelm_save_bytes(note, shown, strlen(shown));
}

bool take_quit_backup_note(char *out, int capacity) {
  if (capacity <= 0) return false;
  out[0] = 0;
  char note[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path(kQuitBackupNote, note);
  KelmFile *f = note[0] ? kelm_fopen(note, "rb") : nullptr;
  if (!f) return false;
  const int n = kelm_fread(out, 1, capacity - 1, f);
  kelm_fclose(f);
  out[n > 0 ? n : 0] = 0;
  kelm_remove(note);
  return out[0] != 0;
}

namespace {

// Keeps the unsaved changes for a quit in a backup named at the next start. 0 kept or nothing
// to keep, 1 they could not be written. A player's carts are not the user's work: a player
// keeps no backups.
int keep_work_for_quit() {
  if (!cart_state.cart || shell.player_mode || !detect_unsaved_changes()) return 0;
  char h[41];
  hash_cart(cart_state.cart, h);
  if (strcmp(h, quit_kept_hash) == 0) return 0;
  CartNotes notes;
  char kept[KELM_PATH_MAX];
  const int failed = save_backup(cart_state.cart_filename, 0, &notes, kept);
  report_cart_notes(notes);
  if (failed) return 1;
  note_quit_backup(kept);
  // A run no person watches names it where its messages go: standard error, beside the cart's
  // own output.
  if (pstate.exec_mode || cconfig.headless) {
    fprintf(stderr, "zandev: unsaved changes to %s kept as %s\n",
            cart_state.cart_filename[0] ? kelm_get_filename_without_path(cart_state.cart_filename)
                                        : "the untitled cart",
            backup_load_name(kept).c_str());
    fflush(stderr);
  }
  memcpy(quit_kept_hash, h, sizeof h);
  return 0;
}

}  // namespace

int kelm_main_may_quit() {
  if (keep_work_for_quit() == 0) return 1;
  // A signal is not refused, nor a run no person watches: the shut-down tells what was lost.
  if (kelm_quit_signal() || pstate.exec_mode || cconfig.headless) return 1;
  zan_print_col(kBackupFailedLine, 8);
  zan_print_col("not quitting: save the cart first", 8);
  zandev_shell().show_message("could not back up: not quitting", 2500);
  return 0;
}

void hold_quit_for_unsaved_work() {
  if (kelm_quit && !kelm_main_may_quit()) kelm_quit = 0;
}

void kelm_main_exit() {
  save_cdata();
  // A run no person watches tells how the cart's run went by its exit status.
  if ((pstate.exec_mode || shell.player_mode) && app.cart_run_failed) kelm_exit_status = 1;
  zandev_shell_tools().flush_activity_log();
  if (keep_work_for_quit() != 0) {
    // Nothing is left to ask: the end names what could not be kept, and fails.
    fprintf(stderr, "zandev: unsaved changes to %s could not be kept (no backup could be written)\n",
            cart_state.cart_filename[0] ? cart_state.cart_filename : "the untitled cart");
    fflush(stderr);
    kelm_exit_status = 1;
  }
  if (pstate.listing_state && pstate.listing_find) {
    kelm_find_close(static_cast<KelmFindData *>(pstate.listing_find));
  }
  zandev_devices().gpio_close();
  free_video_ring();
  serial_exit();
  if (shell.serial_in_file) fclose(shell.serial_in_file);
  if (shell.serial_out_file) fclose(shell.serial_out_file);
  shell.serial_in_file = shell.serial_out_file = nullptr;
  // A library download still under way must not outlive the program, nor hold up its end.
  end_browse_download_worker(1000);
  // The browser's lists and screen end with the program too: a start after this one in the
  // same process reads the favourites and shows the browser as a first start does.
  browse_shutdown();
  restore_one_run_settings();
  // The working cart ends with the program, its changes kept above: a start after this one in
  // the same process (a restart, or the next test) begins with a new cart, never this one's
  // sprites, map or sound under an empty name.
  kelm_destroy_zandev_cart(cart_state.cart);
  cart_state.cart = nullptr;
  kelm_exit();
}
