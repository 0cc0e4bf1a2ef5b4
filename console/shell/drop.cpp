// Dropped files. A dropped cart waits in its slot until "load @dropped" takes it, so that the
// load goes through the prompt's own command (unsaved-changes question included).
#include "console/shell/drop.h"

#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/editors/estate.h"
#include "console/editors/snapshots.h"
#include "console/runtime/machine.h"
#include "console/runtime/report.h"
#include "console/runtime/run.h"
#include "console/runtime/screenconv.h"
#include "console/runtime/services.h"
#include "console/shell/commands.h"
#include "console/shell/serial.h"
#include "console/shell/services.h"
#include "console/shell/shell.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/kelm.h"
#include "engine/strutil.h"

namespace {

constexpr int kMaxDroppedImage = 512;
constexpr int kMaxDroppedFile = 16 * 1024 * 1024;
// The sprite sheet takes a dropped picture clipped, so a larger one is allowed there; a picture
// over this is refused from its header, before it is decoded.
constexpr int kMaxDroppedPicture = 4096;

zandev_cart *dropped_cart = nullptr;

struct BitmapOwner {
  KelmBitmap *b;
  ~BitmapOwner() { kelm_destroy_bitmap(b); }
};

// The sprite editor shows the sheet: the picture lands at the current sprite's cell, cut at
// the sheet's edges.
void draw_into_sheet(const KelmBitmap *image) {
  KelmBitmap *sheet = cart_state.cart ? cart_state.cart->gfx : nullptr;
  if (!sheet) return;
  const int n = ed::current_sprite();
  const int x0 = (n % 16) * 8, y0 = (n / 16) * 8;
  for (int y = 0; y < image->h && y0 + y < sheet->h; y++)
    for (int x = 0; x < image->w && x0 + x < sheet->w; x++) sheet->rows[y0 + y][x0 + x] = image->rows[y][x];
}

void dropped_picture(KelmBitmap *picture) {
  if (!kelm_palette) return;  // set at start-up from the data file; nothing to match colours to
  backup_gfx();
  BitmapOwner image{kelm_create_bitmap(picture->w, picture->h, 8)};
  if (!image.b) return;
  zandev_convert_bitmap_to_screen_pal(picture, image.b, kelm_palette->rgb);
  if (pstate.machine_state != MACHINE_RUNNING && pstate.editor_view == VIEW_SPRITES)
    draw_into_sheet(image.b);
  else if (image.b->w > kMaxDroppedImage || image.b->h > kMaxDroppedImage)
    show_message("image is too large (512 max)", 2000);
  else
    serial_set_dropped_image_file(image.b);
}

void dropped_bytes(const char *path) {
  KelmFile *f = kelm_fopen(path, "rb");
  if (!f) return;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  int n;
  // One byte past the limit is enough to know the file is too large.
  while ((int)bytes.size() <= kMaxDroppedFile && (n = kelm_fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  kelm_fclose(f);
  if ((int)bytes.size() > kMaxDroppedFile)
    show_message("file is too large (16mb max)", 2000);
  else
    serial_set_dropped_file(bytes.data(), (int)bytes.size());
}

}  // namespace

zandev_cart *zandev_take_dropped_cart() {
  zandev_cart *c = dropped_cart;
  dropped_cart = nullptr;
  return c;
}

void handle_dropped_file() {
  char *path = kelm_state.dropped_file;
  if (!path[0]) return;
  CartNotes notes;
  // A player runs only its own carts: a cart dropped on it reaches the running cart as bytes.
  if (zandev_cart *cart = shell.player_mode ? nullptr : load_zandev_cart_any_format(path, &notes)) {
    if (dropped_cart) kelm_destroy_zandev_cart(dropped_cart);
    dropped_cart = cart;
    suspend_program();
    store_command("load @dropped");
    run_prompt_line("load @dropped");
  } else if (pstate.machine_state == MACHINE_CONSOLE && pstate.pending_command != COMMAND_RUN &&
             pstate.editor_view == VIEW_PROMPT) {
    zan_print("could not load cartridge");
  } else if (kelm_strcasestr(path, "kqm.png")) {
    show_message("kqm.png not supported", 2000);
  } else if (kelm_strcasestr(path, ".png") &&
             kelm_png_larger_than(path, kMaxDroppedPicture, kMaxDroppedPicture)) {
    show_message("image is too large (512 max)", 2000);
  } else if (KelmBitmap *picture = kelm_strcasestr(path, ".png")
                                       ? kelm_load_png_max(path, kMaxDroppedPicture, kMaxDroppedPicture)
                                       : nullptr) {
    dropped_picture(picture);
    kelm_destroy_bitmap(picture);
  } else {
    dropped_bytes(path);
  }
  path[0] = 0;
}

void zandev_install_drop_services() {
  // Other providers fill the rest of this table: only this entry changes here.
  zandev_library.install_entries(
      [](LibraryServices &library) { library.zandev_take_dropped_cart = zandev_take_dropped_cart; });
}
