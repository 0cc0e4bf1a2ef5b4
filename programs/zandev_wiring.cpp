// The console's service tables, each filled by the layer that provides it, in one place.
#include "programs/zandev_wiring.h"

#include "console/audio/audio.h"
#include "console/browser/browser.h"
#include "console/editors/editors.h"
#include "console/shell/capture.h"
#include "console/shell/commands.h"
#include "console/shell/drop.h"
#include "console/shell/export_cmd.h"
#include "console/shell/help.h"
#include "console/shell/menu.h"
#include "console/shell/activity_log.h"
#include "console/shell/cart_hex.h"
#include "console/shell/serial.h"
#include "console/shell/shell.h"
#include "console/shell/sound_engine.h"
#include "console/runtime/volume.h"

void zandev_install_prompt_services() {
  // The shell: its own table first, then its modules' entries in the tables below it.
  zandev_install_shell_services();
  zandev_install_commands();
  zandev_install_menu_services();
  zandev_install_capture_services();
  zandev_install_device_services();
  zandev_install_cart_hex_files();
  zandev_install_activity_log();
  zandev_install_drop_services();
  zandev_install_help();
  zandev_install_export_tools();
  // The browser reads three of the shell's settings where the shell keeps them.
  zandev_install_browser({&shell.max_prefetch_threads, &shell.check_for_cart_updates, &shell.kiosk_mode});
}

void zandev_install_services() {
  zandev_install_prompt_services();
  zandev_install_editor_services();
  // The sound engine for the machine, and the audio layer's sounds and synthesisers for the
  // engine's item files.
  zandev_install_sound_engine();
  kelm_install_sound_items();
}

KelmProgramServices zandev_program_services(void (*end)(int status)) {
  KelmProgramServices console{kelm_main_init,  kelm_main_update,      kelm_main_draw,
                              kelm_main_exit,  cmusic_stop,           kelm_update_music_fading,
                              kelm_sound_exit, kelm_set_sound_volume, kelm_set_music_volume};
  console.end_program = end;
  console.kelm_main_may_quit = kelm_main_may_quit;
  return console;
}
