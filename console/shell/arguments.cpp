// The console's command line: its options, read over config.txt's settings at start, and the
// checks that end the start before any window opens (--help, an unknown option, -x without a
// cart).
#include <cstdio>
#include <cstring>

#include "console/carts/cart.h"
#include "console/runtime/api_values.h"
#include "console/runtime/machine.h"
#include "console/runtime/volume.h"
#include "console/shell/shell.h"
#include "engine/config.h"
#include "engine/kelm.h"
#include "engine/program.h"

namespace {

int parse_number(const char *text) {
  int v = 0;
  if (sscanf(text, "%d", &v) != 1) return 0;
  return v;
}

// Command-line options whose value is a number stored as it is.
struct NumberOption {
  const char *name;
  int32_t *field;
};
const NumberOption number_options[] = {
    {"joystick", &app.joystick_index},       {"gif_len", &app.gif_len},
    {"gui_theme", &app.gui_theme},           {"screenshot_scale", &app.screenshot_scale},
    {"gif_scale", &app.gif_scale},           {"gpio_base", &shell.gpio_base},
    {"glitch_test", &app.glitch_test},       {"browse_filter", &app.browse_filter},
    {"accept_future", &cart_accept_future},  {"tv_frame", &app.tv_frame},
    {"displays_x", &app.displays_x},         {"displays_y", &app.displays_y},
    {"gif_reset_mode", &app.gif_reset_mode},
};

const NumberOption *find_number_option(const char *name) {
  for (const NumberOption &o : number_options)
    if (!strcmp(name, o.name)) return &o;
  return nullptr;
}

// The other options that take a value.
constexpr const char *other_valued[] = {"param", "p", "root_path", "cdata_path", "export", "volume",
                                        "i",     "o", "url_code",  "url_gfx",    "cid"};

// The command line's options, for --help and for an option the console does not know.
void print_usage(FILE *to) {
  std::fputs(
      "usage: zandev [options] [cart]\n"
      "  -x CART, -exec CART   run CART headless: the exit status is 0 when it ends or stops,\n"
      "                        1 when it cannot load, does not compile or fails while running\n"
      "  -export \"NAME [-i N] [-s N] ...\"  export CART (as the export command) and exit\n"
      "  -run                  run CART at start     -browse  start in the cart browser\n"
      "  -kiosk                the cart browser only, on the favourites\n"
      "  -p TEXT, -param TEXT  the cart's run parameter\n"
      "  -root_path DIR        the carts folder      -cdata_path DIR  where cartdata is kept\n"
      "  -home DIR             the per-user folder   -desktop DIR  the desktop folder\n"
      "  -volume N             console volume 0..256 -global_api  the API in the global table\n"
      "  -i FILE, -o FILE      serial input and output files\n"
      "  -width N -height N -windowed 0|1 -sound N -music N -timeout N  window and sound\n"
      "  -h, -help, --help     print this and exit\n"
      "  and a number N after any of:\n   ",
      to);
  int column = 3;
  for (const NumberOption &o : number_options) {
    if (column + (int)strlen(o.name) + 2 > 80) {
      std::fputs("\n   ", to);
      column = 3;
    }
    column += std::fprintf(to, " -%s", o.name);
  }
  std::fputs("\n", to);
}

}  // namespace

void process_arguments(int argc, char **argv) {
  // The option waiting for its value ("" none); an unknown option swallows one value.
  const char *pending = "";
  bool pending_unknown = false;
  bool after_export = false;
  bool have_cart = false;
  for (int i = 1; i < argc && argv && argv[i]; i++) {
    const char *a = argv[i];
    if (a[0] == '&' || a[0] == '|' || a[0] == '>') break;
    // A negative number is the value of a waiting option ("-volume -4"), not an option.
    const bool negative_value = *pending && a[0] == '-' && a[1] >= '0' && a[1] <= '9';
    if (a[0] == '-' && !after_export && !negative_value) {
      const char *name = a + 1;
      pending = "";
      pending_unknown = false;
      if (!strcmp(name, "run")) {
        shell.run_at_boot = 1;
        app.start_in_browser = 0;
      } else if (!strcmp(name, "browse")) {
        app.start_in_browser = 1;
        shell.run_at_boot = 0;
      } else if (!strcmp(name, "global_api")) {
        app.global_api = 1;
      } else if (!strcmp(name, "kiosk")) {
        app.start_in_browser = 1;
        shell.kiosk_mode = 1;
      } else if (!strcmp(name, "x") || !strcmp(name, "exec")) {
        pstate.exec_mode = EXEC_HEADLESS;
        shell.run_at_boot = 1;
        app.start_in_browser = 0;
        cconfig.headless = 1;
      } else {
        if (const NumberOption *number = find_number_option(name)) pending = number->name;
        for (const char *v : other_valued)
          if (!strcmp(name, v)) pending = v;
        if (!*pending) pending_unknown = true;
        if (!strcmp(name, "export")) {
          after_export = true;
          cconfig.headless = 1;
        }
      }
      continue;
    }
    after_export = false;
    if (pending_unknown) {
      pending_unknown = false;
      continue;
    }
    if (*pending) {
      const char *o = pending;
      pending = "";
      int n = parse_number(a);
      if (const NumberOption *number = find_number_option(o))
        *number->field = n;
      else if (!strcmp(o, "param") || !strcmp(o, "p"))
        copy_text(pstate.next_run_param, sizeof pstate.next_run_param, a);
      else if (!strcmp(o, "root_path"))
        set_folder_setting(pstate.root_path, a);
      else if (!strcmp(o, "cdata_path"))
        set_folder_setting(pstate.cdata_path, a);
      else if (!strcmp(o, "export"))
        copy_text(shell.export_spec, sizeof shell.export_spec, a);
      else if (!strcmp(o, "volume")) {
        app.volume = n < 0 ? 0 : n > 256 ? 256 : n;
        console_set_volume(app.volume);
      } else if (!strcmp(o, "i")) {
        if (!shell.serial_in_file) shell.serial_in_file = fopen(a, "rb");
      } else if (!strcmp(o, "o")) {
        if (!shell.serial_out_file) shell.serial_out_file = fopen(a, "wb");
      } else if (!strcmp(o, "url_code"))
        copy_text(shell.url_code, sizeof shell.url_code, a);
      else if (!strcmp(o, "url_gfx"))
        copy_text(shell.url_gfx, sizeof shell.url_gfx, a);
      // "cid" is accepted and not used.
      continue;
    }
    if (!have_cart) {
      copy_text(shell.cart_argument, sizeof shell.cart_argument, a);
      have_cart = true;
    }
  }
}

// --help anywhere on the line prints the options and ends the start (status 0) before any
// window is opened; an option neither the console nor the engine reads is named, with the
// options (status 2).
StartEnd command_line_usage(int argc, char **argv) {
  bool after_export = false;
  for (int i = 1; i < argc && argv && argv[i]; i++) {
    const char *a = argv[i];
    if (a[0] == '&' || a[0] == '|' || a[0] == '>') break;
    const char *name = a + 1;
    if (!strcmp(a, "-h") || !strcmp(a, "-help") || !strcmp(a, "--help")) {
      print_usage(stdout);
      return 0;
    }
    // The export's own options follow it in one word or several; numbers are values.
    const bool option = a[0] == '-' && !after_export && !(a[1] >= '0' && a[1] <= '9');
    after_export = option && !strcmp(name, "export");
    if (!option) continue;
    bool known = !strcmp(name, "run") || !strcmp(name, "browse") || !strcmp(name, "global_api") ||
                 !strcmp(name, "kiosk") || !strcmp(name, "x") || !strcmp(name, "exec") ||
                 find_number_option(name) || kelm_engine_option(name);
    for (const char *v : other_valued) known = known || !strcmp(name, v);
    if (!known) {
      std::fprintf(stderr, "zandev: unknown option %s\n", a);
      print_usage(stderr);
      return 2;
    }
  }
  return std::nullopt;
}

// A headless run needs a cart to run (a player's data file names its first cart): without one
// the command line is wrong, and says how it goes (status 2).
StartEnd headless_run_without_cart() {
  if (!pstate.exec_mode || shell.cart_argument[0]) return std::nullopt;
  std::fputs("zandev: -x needs a cart to run\n", stderr);
  print_usage(stderr);
  return 2;
}
