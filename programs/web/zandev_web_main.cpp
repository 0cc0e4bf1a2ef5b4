// Zandev's player in a web page. The exported script holds the carts (_cartname, the names;
// _cartdat, their 32 KB blocks one after the other) ahead of this program. At start they
// become the player's data file beside the program, as an exported desktop player finds it,
// together with the boot cart, resources and font that this program carries; the console
// then runs in player mode, one frame per animation frame of the page.
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/carts/cart_forms.h"
#include "console/shell/shell.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/mem.h"
#include "programs/zandev_wiring.h"
#include "engine/kelm.h"
#include "engine/path.h"
#include "engine/platform/controller.h"
#include "engine/platform/web/web.h"
#include "engine/program.h"
#include "engine/vok.h"

namespace {

constexpr const char *kBaseData = "/zandev_player.vok";  // carried inside the program
constexpr const char *kDataFile = "/data.vok";           // beside the program: player mode

// What is wrong with the page's carts, into out; 0 when each name has its 32 KB of bytes.
EM_JS(int, web_cart_problem, (char *out, int capacity), {
  var say = function(text) {
    stringToUTF8(text, out, capacity);
    return 1;
  };
  if (typeof _cartname == "undefined" || typeof _cartdat == "undefined" || !Array.isArray(_cartname) ||
      !Array.isArray(_cartdat))
    return say("this page holds no cart: its script has no cart data");
  if (!_cartname.length || !_cartdat.length) return say("this page's cart data is empty");
  var want = _cartname.length * 32768;
  if (_cartdat.length < want)
    return say("this page's cart data is cut short: " + _cartdat.length + " of " + want + " bytes");
  for (var i = 0; i < want; i++) {
    var v = _cartdat[i];
    if (typeof v != "number" || !(v >= 0 && v <= 255) || v != Math.floor(v))
      return say("this page's cart data is not a cart: byte " + i + " is " + String(v).substring(0, 16));
  }
  return 0;
});

EM_JS(int, web_cart_count, (), { return _cartname.length; });

EM_JS(void, web_cart_name, (int index, char *out, int capacity),
      { stringToUTF8(String(_cartname[index]), out, capacity); });

EM_JS(void, web_cart_block, (int index, uint8_t *out), {
  var start = index * 32768;
  for (var i = 0; i < 32768; i++) HEAPU8[out + i] = _cartdat[start + i] & 255;
});

// Cart data files live in the browser's storage between visits, under their file names.
EM_JS(void, web_storage_restore, (const char *folder), {
  var dir = UTF8ToString(folder);
  var prefix = "zandev/cdata/";
  try {
    FS.mkdirTree(dir);
    for (var i = 0; i < localStorage.length; i++) {
      var key = localStorage.key(i);
      if (key.indexOf(prefix) != 0) continue;
      var name = key.substring(prefix.length);
      if (name.indexOf("/") < 0 && name != "." && name != "..")
        FS.writeFile(dir + name, localStorage.getItem(key));
    }
  } catch (e) {
    console.log("cart data not restored: " + e);
  }
});

EM_JS(void, web_storage_save, (const char *folder), {
  var dir = UTF8ToString(folder);
  var prefix = "zandev/cdata/";
  try {
    var names = FS.readdir(dir);
    for (var i = 0; i < names.length; i++) {
      var name = names[i];
      if (name == "." || name == "..") continue;
      var text = FS.readFile(dir + name, {encoding : "utf8"});
      if (localStorage.getItem(prefix + name) != text) localStorage.setItem(prefix + name, text);
    }
  } catch (e) {
  }
});

EM_JS(void, web_started, (), {
  if (Module.started) Module.started();
});

// The page's carts added to the carried boot cart, resources and font; false when the page
// holds no cart or the file cannot be written.
bool write_player_data() {
  char problem[256];
  if (web_cart_problem(problem, sizeof problem)) {
    // The page shows what the player printed last when it stops.
    std::printf("%s\nexport the cart again to mend the page\n", problem);
    return false;
  }
  const int count = web_cart_count();
  cvok *data = kelm_load_vok(kBaseData);
  if (!data) {
    std::printf("couldn't load %s\n", kBaseData);
    return false;
  }
  cvok_set_size(data, data->count + count);
  std::vector<uint8_t> block(KQ_BLOCK_SIZE);
  for (int i = 0; i < count; i++) {
    KelmFile *f = kelm_create_buffer(KQ_BLOCK_SIZE);
    if (!f) break;
    web_cart_block(i, block.data());
    cbuffer_add_data(f, block.data(), KQ_BLOCK_SIZE);
    web_cart_name(i, f->name, sizeof f->name);
    cvok_add_item(data, CVOK_TYPE_FILE, f);
  }
  cconfig.compress_vok_chunks = 0;
  const int failed = kelm_save_vok(kDataFile, data);
  kelm_destroy_vok(data);
  return failed == 0;
}

char cdata_folder[KELM_PATH_MAX];
int frames;

void pad_changed(int index, bool added) {
  if (added)
    kelm_controller_added(index);
  else
    kelm_controller_removed(index);
}

void frame() {
  web_poll_pads(pad_changed);
  if (!kelm_main_frame()) {
    emscripten_cancel_main_loop();
    web_storage_save(cdata_folder);
    kelm_exit();
    return;
  }
  if (++frames == 1) web_started();
  // Cart data are written within a second of a change; the storage follows twice a second.
  if (frames % 30 == 0) web_storage_save(cdata_folder);
}

// The player's own end, the only place it exits: the engine calls it once its shut-down has
// kept what it keeps (a fatal error), and a start that ended ends with its status here.
[[noreturn]] void end_program(int status) { std::exit(status); }

}  // namespace

extern "C" EMSCRIPTEN_KEEPALIVE void web_save_storage() { web_storage_save(cdata_folder); }

int main() {
  if (!write_player_data()) return 1;
  web_input_install();
  // The page starts as a page, never in full screen (the browser allows that only at a click
  // or key); the player follows the page's full screen from then on.
  static char program[] = "zandev", windowed[] = "-windowed", one[] = "1";
  static char *argv[] = {program, windowed, one, nullptr};
  const KelmProgramServices console = zandev_program_services(end_program);
  zandev_install_services();
  kelm_set_program_services(&console);
  if (const int started = kelm_main_start(3, argv); started != KELM_STARTED) end_program(started);
  web_full_screen_install();
  kelm_prefix_with_appdata_path("cdata/", cdata_folder);
  web_storage_restore(cdata_folder);
  emscripten_set_main_loop(frame, 0, 0);
  return 0;
}
