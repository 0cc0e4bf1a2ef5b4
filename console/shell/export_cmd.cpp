#include "console/shell/export_cmd.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "console/audio/audio.h"
#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/carts/export_args.h"
#include "console/carts/export_images.h"
#include "console/carts/export_player.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/editors/ctext.h"
#include "console/editors/editors.h"
#include "console/editors/estate.h"
#include "console/editors/snapshots.h"
#include "console/runtime/machine.h"
#include "console/runtime/mem.h"
#include "console/runtime/report.h"
#include "console/runtime/run.h"
#include "console/runtime/services.h"
#include "console/shell/services.h"
#include "console/shell/shell.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/path.h"
#include "engine/platform/video.h"
#include "engine/save.h"
#include "engine/vok.h"

namespace {

constexpr int kWebPlayerItem = 4;
constexpr int kNativePlayersItem = 7;

// An export started with the command line's export option: names are host paths.
bool command_line() { return pstate.exec_mode && shell.export_spec[0]; }

// Between the steps of a long export the console screen is shown and pending window events
// are handled, so the desktop does not take the window for a hung one. Runs without a window
// (headless, command-line mode) have nothing to keep alive. Never called with audio locked.
void keep_window_alive() {
  if (pstate.exec_mode || cconfig.headless) return;
  kelm_main_draw();
  kelm_blit_back_page();
  kelm_handle_messages();
}

KelmFile *data_item(int slot) {
  // Items past those every start uses are read on the first export that needs them.
  if (!cvok_get_item(pstate.data_file, slot, CVOK_TYPE_FILE)) load_whole_data_file();
  KelmFile *f = static_cast<KelmFile *>(cvok_get_item(pstate.data_file, slot, CVOK_TYPE_FILE));
  if (f) f->position = 0;
  return f;
}

// A container stored in the data file, opened for the length of one export.
struct DataContainer {
  cvok *v = nullptr;
  explicit DataContainer(int slot) {
    if (KelmFile *f = data_item(slot)) v = kelm_load_vok_file("player", f);
  }
  ~DataContainer() {
    if (v) kelm_destroy_vok(v);
  }
  DataContainer(const DataContainer &) = delete;
  DataContainer &operator=(const DataContainer &) = delete;
};

// While a cart runs, its sprite sheet lives in console memory: the picture exports take it
// from there. Only the cart record changes: saving would overwrite the cart file with what the
// running program drew into its sheet.
void take_sheet_from_memory(zandev_cart *cart) {
  if (pstate.machine_state != MACHINE_RUNNING) return;
  for (int a = 0; a < KQ_MEM_MAP; a++) zandev_cart_poke(cart, a, zandev_machine_peek(a));
}

void note_render(CartNotes *notes, int sfx, int pattern) {
  if (pattern >= 0) {
    cart_note_line(notes, -1, 0, "pattern %d", pattern);
    return;
  }
  const int speed = cart_state.cart->sfx[sfx].speed;
  cart_note_line(notes, -1, 0, "sfx %d :: ticks %d", sfx, 32 * (speed > 0 ? speed : 1));
}

// A WAV file is rendered into memory first, since its header carries the length.
int export_wav(const char *path, int sfx, int pattern, CartNotes *notes) {
  note_render(notes, sfx, pattern);
  KelmFile *samples = kelm_create_buffer(1024 * 1024);
  if (!samples) return 1;
  export_raw(samples, sfx, pattern);
  const int r = zandev_save_wav(path, samples->data, samples->size);
  kelm_destroy_buffer(samples);
  if (r != 0) cart_note_line(notes, -1, 0, "could not open file");
  return r == 0 ? 0 : 1;
}

// A raw file holds the samples alone, written as they are rendered.
int export_raw_file(const char *path, int sfx, int pattern, CartNotes *notes) {
  note_render(notes, sfx, pattern);
  const int r = kelm_save_with(path, [&](KelmFile *f) {
    export_raw(f, sfx, pattern);
    return true;
  });
  if (r != 0) cart_note_line(notes, -1, 0, "could not open file");
  return r == 0 ? 0 : 1;
}

// The music editor's pattern is exported when the person is in the music view, or came to
// the prompt from it (the prompt is a view of its own, so the open view alone never says so).
bool exporting_music() {
  return pstate.editor_view == VIEW_MUSIC ||
         (pstate.editor_view == VIEW_PROMPT && pstate.last_editor_view == VIEW_MUSIC);
}

// One file for the music view's pattern; 64 when the path holds exactly one "%d" and no other
// '%'; else the sfx editor's current sfx.
int export_sfx(const char *path, CartNotes *notes) {
  const bool music = exporting_music();
  const char *pct = strchr(path, '%');
  const bool numbered = !music && pct && pct[1] == 'd' && !strchr(pct + 1, '%');
  const int first = numbered ? 0 : music ? ed::at(ed::kPattern) & 63 : ed::at(ed::kCurrentSfx) & 63;
  const int last = numbered ? 63 : first;
  int written = 0;
  for (int i = first; i <= last; i++) {
    char file[KELM_PATH_MAX];
    if (numbered)
      snprintf(file, sizeof file, path, i);  // the one conversion checked above
    else
      snprintf(file, sizeof file, "%s", path);
    const int sfx = music ? -1 : i, pattern = music ? i : -1;
    const bool raw = zandev_find_nocase(file, ".raw");
    if (!raw && !zandev_find_nocase(file, ".wav")) continue;
    if (numbered) keep_window_alive();
    const int r = raw ? export_raw_file(file, sfx, pattern, notes) : export_wav(file, sfx, pattern, notes);
    if (r != 0) return 1;
    written++;
  }
  cart_note_line(notes, -1, 0, "wrote %d file%c", written, written > 1 ? 's' : ' ');
  return 0;
}

// The code drawn as the code editor draws it, in up to 19 columns of 192 pixels, the count
// chosen so that the picture comes nearest to a width of 1.414 times its height.
int save_code_png(zandev_cart *cart, const char *path, CartNotes *notes) {
  merge_code_from_tabs();
  ctext *field = kelm_create_ctext(nullptr, 256 * 1024);
  if (!field) return 1;
  ctext_set_text(field, cart->code);
  field->char_w = 4;
  field->line_h = 6;
  int n = 0;
  for (const char *c = cart->code; *c; c++) n += *c == '\n';
  int columns = 1;
  double best = 1e30;
  for (int b = 1; b <= 19; b++) {
    const double d = std::fabs(192.0 * b / (6 * ((n + b) / b)) - 1.414);
    if (d < best) best = d, columns = b;
  }
  const int w = 192 * columns, h = 6 * ((n + columns) / columns);
  KelmBitmap *picture = kelm_create_bitmap(w, h, 8);
  int r = 1;
  if (picture) {
    kelm_rectfill(picture, 0, 0, w - 1, h - 1, (uint32_t)code_background_colour(app.gui_theme));
    for (int k = 0; k < 20; k++) draw_code(picture, 192 * k, -k * h, 186, (k + 1) * h, field);
    kelm_reset_clip(picture);
    r = kelm_save_png(path, picture) == 0 ? 0 : 1;
    kelm_destroy_bitmap(picture);
  }
  kelm_destroy_ctext(field);
  if (r == 0)
    cart_note_line(notes, -1, 0, "exported %dX%d bitmap", w, h);
  else
    cart_note_line(notes, -1, 0, "could not write %s", kelm_get_filename_without_path(path));
  return r;
}

PlayerExportSource player_source() {
  PlayerExportSource src{};
  src.cart = cart_state.cart;
  src.cart_filename = cart_state.cart_filename;
  src.host_paths = command_line();
  src.boot_cart = data_item(0);
  src.resources = data_item(1);
  src.font = data_item(2);
  return src;
}

// Every export says how it went: what was written, or which file could not be.
int report_written(bool ok, const char *path, const char *done, CartNotes *notes) {
  if (ok)
    cart_note_line(notes, -1, 0, "%s", done);
  else
    cart_note_line(notes, -1, 0, "could not write %s", kelm_get_filename_without_path(path));
  return ok ? 0 : 1;
}

bool is_player(ExportKind kind) {
  return kind == ExportKind::html || kind == ExportKind::wasm || kind == ExportKind::js ||
         kind == ExportKind::bin;
}

// A player carries the cart as it was saved: one with unsaved changes is not exported.
bool refuse_unsaved_player(ExportKind kind, CartNotes *notes) {
  if (!is_player(kind) || !detect_unsaved_changes()) return false;
  cart_note_line(notes, -1, 0, "can not export unsaved changes");
  cart_note_line(notes, -1, 0, "please save first");
  return true;
}

int export_refused(const char *argument) {
  const export_parameters *p = extract_parameters(argument ? argument : "", nullptr);
  if (!p) return 0;  // the export itself says what is wrong with the line
  CartNotes notes;
  const bool refused = refuse_unsaved_player(export_kind(argument, *p), &notes);
  report_cart_notes(notes);
  return refused ? 1 : 0;
}

int export_line(const char *argument, CartNotes *notes) {
  export_parameters *p = extract_parameters(argument, notes);
  if (!p) return 1;
  if (command_line()) {
    printf("EXPORT: %s\n", argument);
    fflush(stdout);
  }
  zandev_cart *cart = cart_state.cart;
  if (!cart) return 1;
  char out[KELM_PATH_MAX] = "";
  if (p->count > 0 && !export_host_path(p->names[0], command_line(), out)) {
    cart_note_line(notes, -1, 0, "export failed: %s", kOutsideCartsFolder);
    return 1;
  }
  const ExportKind kind = export_kind(argument, *p);
  // Only a file is written in place of what is there (a native export makes its own folder).
  if (kind != ExportKind::bin && kind != ExportKind::none && out[0])
    if (const auto why = zandev_write_refusal(out)) {
      cart_note_line(notes, -1, 0, "export failed: %s", why->line.c_str());
      return 1;
    }
  if (refuse_unsaved_player(kind, notes)) return 1;
  if (kind != ExportKind::none && !is_player(kind) && !out[0]) {
    cart_note_line(notes, -1, 0, "no output file");
    return 1;
  }
  // A cart form written over another cart is a save of the working cart under that name: the
  // cart there is kept first, as a save keeps it.
  const bool cart_form =
      kind == ExportKind::cart_png || kind == ExportKind::cart_rom || kind == ExportKind::cart_text;
  // Under the working cart's own name it is a save: what changed there on the drive is kept too
  // (the overwrite question was asked), and the next save compares with what is written.
  if (cart_form && working_cart_save_gate(out, CART_SAVE_NO_ONE, notes) != CART_GATE_OPEN) return 1;
  const auto cart_written = [&](int r) {
    if (r == 0) working_cart_file_written(out);
    return r;
  };
  switch (kind) {
    case ExportKind::html:
    case ExportKind::wasm:
    case ExportKind::js: {
      DataContainer web(kWebPlayerItem);
      PlayerExportSource src = player_source();
      src.web_player = web.v;
      merge_code_from_tabs();
      return export_html(argument, kind == ExportKind::html, kind != ExportKind::wasm, src, notes);
    }
    case ExportKind::bin: {
      DataContainer players(kNativePlayersItem);
      PlayerExportSource src = player_source();
      src.native_players = players.v;
      // A native export also leaves the console's draw colour at 12.
      src.between_steps = [] {
        pstate.pen_colour = 12;
        keep_window_alive();
      };
      merge_code_from_tabs();
      return export_bin(argument, src, notes);
    }
    case ExportKind::cart_png:
      merge_code_from_tabs();
      return cart_written(
          report_written(save_zandev_cart_png_flattened(cart, out, notes) == 0, out, "exported cart", notes));
    case ExportKind::cart_rom:
      merge_code_from_tabs();
      return cart_written(save_zandev_cart_rom_ex(cart, out, export_flag(*p, 't'), notes) == 0 ? 0 : 1);
    case ExportKind::cart_text:
      merge_code_from_tabs();
      return cart_written(report_written(kelm_save_zandev_cart(cart, out) == 0, out, "exported cart", notes));
    case ExportKind::map_png:
      return report_written(save_map_png(cart, out, pstate.screen_pal,
                                         zandev_machine_peek(REG_DRAW_OPTIONS) & DRAW_SPRITE_ZERO) == 0,
                            out, "exported map", notes);
    case ExportKind::code_png:
      return save_code_png(cart, out, notes);
    case ExportKind::label_png:
      return export_label_png(cart, out, notes);
    case ExportKind::sheet_png:
      take_sheet_from_memory(cart);
      return export_spritesheet_png(cart, out, pstate.screen_pal, notes);
    case ExportKind::audio:
      return export_sfx(out, notes);
    case ExportKind::none:
      break;
  }
  for (const char *line :
       {"exportable formats:", " .png      spritesheet", " .wav      sfx / music", " .html     web player",
        " .bin      native player", " .map.png  map image", " .lua.png  code image"})
    cart_note_line(notes, -1, 0, "%s", line);
  return 1;
}

void extract_first_file(const char *argument, char *first_file) {
  export_parameters *p = extract_parameters(argument, nullptr);
  if (p && p->count > 0) snprintf(first_file, KELM_PATH_MAX, "%s", p->names[0]);
}

}  // namespace

int export_raw(KelmFile *out, int sfx, int pattern) {
  zandev_cart *cart = cart_state.cart;
  if (!cart || !out || sfx > 63 || pattern > 63 || (sfx < 0 && pattern < 0)) return 0;
  int ticks = 32768;
  if (pattern < 0) ticks = 32 * (cart->sfx[sfx].speed > 0 ? cart->sfx[sfx].speed : 1);
  kelm_stop_all_sounds();
  kelm_lock_audio();
  if (pattern < 0)
    kelm_play_sfx(&cart->sfx[sfx], cart);
  else
    kelm_play_zandev_song(cart, pattern, 0);
  // The device plays silence while the mixer is driven from here.
  const int was_paused = kelm_state.paused;
  kelm_state.paused = 1;
  int16_t tick[KQ_TICK_SAMPLES];
  int written = 0;
  for (int t = 0; t < ticks; t++) {
    if (pattern >= 0 && !kelm_music_is_playing()) break;
    kelm_mixer_callback_0(nullptr, reinterpret_cast<uint8_t *>(tick), (int)sizeof tick);
    written += kelm_fwrite(tick, 1, (int)sizeof tick, out);
  }
  kelm_state.paused = was_paused;
  kelm_stop_all_sounds();
  kelm_unlock_audio();
  return written;
}

int save_stream_wav(int in_current_folder) {
  const char *path = get_output_filename("wav", in_current_folder);
  KelmFile *rec = kelm_audio_end();
  if (!rec) {
    zan_print("no recording in progress");
    return 1;
  }
  if (zandev_save_wav(path, rec->data, rec->size) != 0) {
    zan_print("could not open file");
    return 1;
  }
  return 0;
}

int do_export(const char *argument) {
  CartNotes notes;
  const int r = export_line(argument ? argument : "", &notes);
  report_cart_notes(notes);
  return r;
}

void do_import(const char *argument) {
  CartNotes notes;
  export_parameters *p = extract_parameters(argument ? argument : "", &notes);
  if (p && (p->count < 1 || !zandev_find_nocase(p->names[0], ".png") ||
            zandev_find_nocase(p->names[0], ".kq.png"))) {
    cart_note_line(&notes, -1, 0, "importable formats:");
    cart_note_line(&notes, -1, 0, " .png  spritesheet");
    p = nullptr;
  }
  bool failed = false;
  char path[KELM_PATH_MAX] = "";
  if (p && cart_state.cart && !export_host_path(p->names[0], command_line(), path)) {
    cart_note_line(&notes, -1, 0, "import failed: %s", kOutsideCartsFolder);
    failed = true;
  } else if (p && cart_state.cart) {
    backup_gfx();
    failed = import_png_to_cart(cart_state.cart, path, *p, pstate.screen_pal, &notes) != 0;
    if (!failed && pstate.machine_state == MACHINE_RUNNING)
      zandev_reload(&pstate, pstate.ram_cart, 0, 0, KQ_MEM_MAP);
  }
  report_cart_notes(notes);
  if (failed && pstate.exec_mode) {
    printf("FAILED TO IMPORT: %s\n", path[0] ? path : p->names[0]);
    fflush(stdout);
  }
}

void zandev_install_export_tools() {
  // Other providers fill the rest of these tables: only the export entries change here.
  zandev_shell_tools.install_entries([](ShellToolServices &tools) {
    tools.do_export = do_export;
    tools.do_import = do_import;
    tools.extract_parameters = extract_first_file;
    tools.export_refused = export_refused;
  });
  zandev_captures.install_entries(
      [](CaptureServices &captures) { captures.save_stream_wav = save_stream_wav; });
}
