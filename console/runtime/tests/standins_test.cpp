// Recording stand-ins of the neighbours the runtime calls (shell, editors, GPIO), installed in
// the runtime's service tables by every machine test.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "console/runtime/tests/audio_standin.h"
#include "console/runtime/tests/runtime_fixture.h"
#include "engine/gfx.h"

namespace rt_test {

Neighbours &neighbours() {
  static Neighbours n;
  return n;
}

}  // namespace rt_test

using rt_test::neighbours;

namespace {

// The prompt's carriage return: next row, the screen scrolls up at the bottom.
void cursor_cr() {
  neighbours().cursor_crs++;
  pstate.cursor_x = 0;
  pstate.cursor_y += 6;
  if (pstate.cursor_y > 122) {
    KelmBitmap *t = pstate.draw_target;
    for (int y = 0; y < 128 - 6; y++) memcpy(t->rows[y], t->rows[y + 6], 128);
    for (int y = 122; y < 128; y++) memset(t->rows[y], 0, 128);
    pstate.cursor_y -= 6;
  }
}

void activate_extpal_glitch() { neighbours().glitches++; }

unsigned char gpio_pins[128];
int gpio_read(int pin) { return gpio_pins[pin & 127]; }
void gpio_write(int pin, int value) {
  neighbours().gpio_writes++;
  neighbours().last_gpio_pin = pin;
  neighbours().last_gpio_value = value;
  gpio_pins[pin & 127] = (unsigned char)value;
}

int zandev_navigate_code_editor(int line, int tab, int) {
  neighbours().navigations++;
  neighbours().nav_line = line;
  neighbours().nav_tab = tab;
  return 1;
}

}  // namespace

namespace rt_test {

void install_neighbours() {
  ShellServices shell{};
  shell.cursor_cr = cursor_cr;
  shell.activate_extpal_glitch = activate_extpal_glitch;
  shell.show_message = audio_standin::show_message;
  zandev_shell.install(&shell);
  EditorServices editors{};
  editors.zandev_navigate_code_editor = zandev_navigate_code_editor;
  zandev_editors.install(&editors);
  DeviceServices devices{};
  devices.gpio_read = gpio_read;
  devices.gpio_write = gpio_write;
  devices.set_serial_parameters = audio_standin::set_serial_parameters;
  devices.write_to_serial_channel = audio_standin::write_to_serial_channel;
  zandev_devices.install(&devices);
  audio_standin::install();
}

}  // namespace rt_test

// Tests that use no machine fixture still run with the stand-ins.
static const bool neighbours_installed = (rt_test::install_neighbours(), true);
