// Faithful stand-ins of the neighbours the runtime calls (shell, editors, sound engine),
// recording the calls for the tests.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "console/runtime/machine.h"
#include "console/runtime/services.h"
#include "console/runtime/tests/runtime_fixture.h"
#include "engine/gfx.h"

namespace rt_test {

Neighbours &neighbours() {
  static Neighbours n;
  return n;
}

const std::string &temp_home() {
  static std::string home = [] {
    char tmpl[] = "/tmp/kq_runtime_test_XXXXXX";
    std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    setenv("HOME", dir.c_str(), 1);
    return dir;
  }();
  return home;
}

}  // namespace rt_test

using rt_test::neighbours;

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

void update_map_mapping() { neighbours().map_mapping_updates++; }
void activate_extpal_glitch() { neighbours().glitches++; }

static unsigned char gpio_pins[128];
int gpio_read(int pin) { return gpio_pins[pin & 127]; }
void gpio_write(int pin, int value) {
  neighbours().gpio_writes++;
  neighbours().last_gpio_pin = pin;
  neighbours().last_gpio_value = value;
  gpio_pins[pin & 127] = (unsigned char)value;
}

void kelm_stop_all_sounds() { neighbours().stop_all_sounds++; }

void zandev_navigate_code_editor(int line, int tab, int) {
  neighbours().navigations++;
  neighbours().nav_line = line;
  neighbours().nav_tab = tab;
}
