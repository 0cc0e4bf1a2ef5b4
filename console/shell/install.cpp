// What the shell offers the layers below it: the machine's and the editors' tables of shell
// services, installed at start-up.
#include "console/editors/editors.h"
#include "console/editors/services.h"
#include "console/runtime/services.h"
#include "console/shell/clipboard_codes.h"
#include "console/shell/help.h"
#include "console/shell/player.h"
#include "console/shell/shell.h"
#include "engine/mem.h"
#include "engine/platform/misc_plat.h"

// Installs one table for the runtime and one for the editors. The lambdas capture nothing and read
// the global shell at each call, so a later change to its settings is seen without installing
// again.
void zandev_install_shell_services() {
  // Static because install is given an address: the table has to outlive this call. The
  // initialisers must keep the order of the struct's fields, or the code does not compile.
  static const ShellServices services = {
      .cursor_cr = cursor_cr,
      .scroll_immediate_mode_screen = scroll_immediate_mode_screen,
      .zandev_runtime_error = [](kqlua::lua_State *,
                                 const char *message) { return zandev_runtime_error(message); },
      .show_message = show_message,
      .update_window_title = update_window_title,
      .activate_extpal_glitch = activate_extpal_glitch,
      .clear_download_state = clear_download_state,
      .zandev_convert_screen_to_output = zandev_convert_screen_to_output,
      .zandev_list_files = zandev_list_files,
      .zandev_reset_editors_for_cart = zandev_reset_editors_for_cart,
      .set_cart_label = set_cart_label,
      .last_reset_time = [] { return &shell.last_reset_time; },
      .hold_stopped_cart = hold_stopped_cart,
  };
  zandev_shell.install(&services);
  static const EditorShellServices editor_services = {
      .draw_command_line = [] { draw_command_string(0, 1); },
      .print_help_topic = print_help_topic,
      .show_message_hover = show_message_hover,
      .put_audio_clipboard =
          [](const zandev_cart *clip, int count, int patterns) {
            // A non-zero patterns picks the pattern encoder, zero the sfx one; count goes
            // unchanged to whichever is chosen.
            if (patterns)
              convert_patterns_to_hub_code(clip, count, nullptr, 0, 0);
            else
              convert_sfxes_to_hub_code(clip, count, nullptr, 0, 0);
          },
      .take_audio_clipboard =
          [](int *sfx_count, int *pattern_count) {
            // The clipboard text belongs to this lambda and is freed only after the conversion has
            // read it. The resulting cart is passed on to the caller, not freed here.
            char *text = kelm_get_clipboard_text();
            zandev_cart *cart = convert_hub_code_to_song(text, sfx_count, pattern_count);
            kelm_free(text);
            return cart;
          },
      .put_gfx_clipboard = [](const KelmBitmap *bmp) { convert_bmp_to_hub_code(bmp, nullptr, 0, 0); },
      .take_gfx_clipboard =
          [] {
            // Same order as for audio: fetch, convert, then free the text; the bitmap goes to the
            // caller.
            char *text = kelm_get_clipboard_text();
            KelmBitmap *bmp = convert_hub_code_to_bmp(text);
            kelm_free(text);
            return bmp;
          },
      .live_notes = [] { return (int)shell.live_notes; },
      .gfx_grid_lines = [] { return (int)shell.gfx_grid_lines; },
      .toggle_gfx_grid_lines = [] { return shell.gfx_grid_lines = !shell.gfx_grid_lines; },
  };
  editor_shell.install(&editor_services);
}

// Reached through the runtime's table above. The cart argument is ignored, and the tab is chosen
// after the editor state has been initialised.
void zandev_reset_editors_for_cart(zandev_cart *) {
  init_editor_state();
  set_code_tab(0);  // a new working cart opens on its first tab
}
