// Writes the seed corpora of the engine's and the console's fuzz targets into the source tree
// (<folder>/fuzz/corpus/<target>/), each file made by the project's own writers where there is
// one (carts in every form from a real cart, images, compressed code, a module, a synthesiser,
// binary chunks of the interpreter's test scripts, the console's configuration) and small
// texts of each form where the reader is the only code. The test build replays them through the targets;
// `make fuzz` starts from them. Run by the build target fuzz_seeds:
//   kq_make_fuzz_seeds SOURCE_ROOT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/audio/synth.h"
#include "console/audio/xm.h"
#include "console/carts/cart.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "console/lua/lauxlib.h"
#include "console/lua/lruntime.h"
#include "console/lua/lua.h"
#include "console/shell/shell.h"
#include "engine/base64.h"
#include "engine/compress.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/mem.h"
#include "engine/path.h"

namespace fs = std::filesystem;

namespace {

std::string root;

std::string corpus(const char *folder, const char *target) {
  const std::string dir = root + "/" + folder + "/fuzz/corpus/" + target;
  fs::create_directories(dir);
  return dir;
}

void put(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string get(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a writer put into a growable memory file.
template <typename Write>
std::string written(Write write) {
  const std::string tmp = (fs::temp_directory_path() / "kq_seed.bin").string();
  KelmFile *f = kelm_fopen(tmp.c_str(), "wb");
  write(f);
  kelm_fclose(f);
  std::string bytes = get(tmp);
  fs::remove(tmp);
  return bytes;
}

void fail(const char *what) {
  std::fprintf(stderr, "make_seeds: %s\n", what);
  std::exit(1);
}

// A small cart with every section the text form has: code, sprites, flags, map, sfx, music,
// label, change mask and a meta section, made from a real cart's sprites and sound.
zandev_cart *every_section_cart() {
  zandev_cart *cart = kelm_load_zandev_cart((root + "/data/zandev/preload/game5.kq").c_str());
  if (!cart) fail("cannot read data/zandev/preload/game5.kq");
  // Kept small, so that a fuzzer runs through many of them a second: a few rows of sprites and
  // map, a few sfx and patterns (the label stays whole: its picture's form needs it).
  for (int y = 4; y < 128; y++) std::memset(cart->gfx->rows[y], 0, static_cast<size_t>(cart->gfx->w));
  for (int y = 2; y < cart->map->h; y++)
    std::memset(cart->map->rows[y], 0, static_cast<size_t>(cart->map->w * cart->map->bpp / 8));
  for (int x = 0; x < 16; x++) cart->map->rows[1][x * 8] = static_cast<uint8_t>(x * 17);
  for (int i = 4; i < 64; i++) {
    cart->sfx[i] = sfx_record{};
    cart->sfx[i].speed = zandev_default_sfx_speed(i);
  }
  for (int p = 2; p < 64; p++) {
    for (int c = 0; c < 4; c++) cart->music[p][c] = 0x41 + c;
    cart->music_flags[p] = 0;
  }
  const char code[] =
      "-- seed\n-- every section\nfunction _draw()\n cls(1) spr(1,8,8) map(0,0,0,0,16,16)\nend\n";
  std::snprintf(cart->code, KQ_CODE_BUFFER, "%s", code);
  return cart;
}

void cart_seeds() {
  const std::string dir = corpus("console/carts", "kq_carts_forms_fuzz");
  zandev_cart *cart = every_section_cart();
  // The first byte picks the form: 0 picture, 1 text, 2 ROM, 3 Lua, 4 block, 5 web address.
  const std::string tmp = (fs::temp_directory_path() / "kq_seed_cart").string();
  if (save_zandev_cart_png(cart, (tmp + ".kq.png").c_str(), nullptr) != 0) fail("picture cart");
  put(dir + "/picture.kq.png", std::string(1, '\0') + get(tmp + ".kq.png"));
  // The text form without the label's 128 full rows, then a short label of every colour kind.
  KelmBitmap *label = cart->label;
  cart->label = nullptr;
  std::string text = written([&](KelmFile *f) { kelm_save_zandev_cart_to_file(cart, f); });
  cart->label = label;
  text += "__label__\n0123456789abcdefghijklmnopqrstuvGHIJ\nffff0000gggg\n\n";
  // The writer leaves out a change mask that is all set and has no meta section here: add both.
  text += "__change_mask__\n" + std::string(2 * KQ_CHANGE_MASK_SIZE - 8, 'f') + "0f0f0f0f\n";
  text += "__meta:seed__\nkept as it is\n";
  put(dir + "/text.kq", "\x01" + text);
  if (save_zandev_cart_rom(cart, (tmp + ".kq.rom").c_str(), nullptr) != 0) fail("ROM cart");
  const std::string rom = get(tmp + ".kq.rom");
  put(dir + "/rom.kq.rom", "\x02" + rom);
  put(dir + "/code.lua", std::string("\x03") + cart->code);
  put(dir + "/block.bin", "\x04" + rom);
  // The web address: the compressed code in web base64, then the sprites' run-length text.
  std::vector<uint8_t> packed(2 * std::strlen(cart->code) + 64);
  const int n = vqa_compress(reinterpret_cast<const uint8_t *>(cart->code), packed.data(),
                             static_cast<int>(std::strlen(cart->code)));
  std::string b64((n + 2) / 3 * 4 + 4, '\0');
  Base64EncodeState es;
  base64_init_encodestate(&es, Base64Alphabet::web);
  size_t m = base64_encode_block(packed.data(), static_cast<size_t>(n), b64.data(), &es);
  m += base64_encode_blockend(b64.data() + m, &es);
  b64.resize(m);
  put(dir + "/web.txt", "\x05" + b64 + "&" + "7_1-2h0a3g");
  // The stored code alone, for the code reader's own target.
  const std::string code_dir = corpus("engine", "kelm_compress_fuzz");
  put(code_dir + "/packed.bin", std::string(reinterpret_cast<char *>(packed.data()), static_cast<size_t>(n)));
  put(code_dir + "/code.lua", cart->code);
  put(code_dir + "/block_code.bin", rom.substr(KQ_BLOCK_CODE, 256));
  for (const char *ext : {".kq.png", ".kq.rom"}) fs::remove(tmp + ext);
  kelm_destroy_zandev_cart(cart);
}

void image_seeds() {
  const std::string dir = corpus("engine", "kelm_image_fuzz");
  const std::string tmp = (fs::temp_directory_path() / "kq_seed_image").string();
  for (int bpp : {8, 32}) {
    KelmBitmap *b = kelm_create_bitmap(12, 10, bpp);
    for (int i = 0; i < 12 * 10 * bpp / 8; i++) b->data[i] = static_cast<uint8_t>(i * 7);
    const std::string tag = std::to_string(bpp);
    if (kelm_save_png((tmp + ".png").c_str(), b) == 0) put(dir + "/image" + tag + ".png", get(tmp + ".png"));
    if (kelm_save_bmp((tmp + ".bmp").c_str(), b) == 0) put(dir + "/image" + tag + ".bmp", get(tmp + ".bmp"));
    if (kelm_save_tga((tmp + ".tga").c_str(), b) == 0) put(dir + "/image" + tag + ".tga", get(tmp + ".tga"));
    kelm_destroy_bitmap(b);
  }
  // One column past the side limit a caller may give (160 x 205), and a TGA stored top row
  // first (its descriptor's bit 5, which the writer leaves clear).
  KelmBitmap *wide = kelm_create_bitmap(161, 4, 8);
  for (int i = 0; i < 161 * 4; i++) wide->data[i] = static_cast<uint8_t>(i % 16);
  if (kelm_save_png((tmp + ".png").c_str(), wide) == 0)
    put(kelm_join_path(dir, "wide161.png"), get(tmp + ".png"));
  kelm_destroy_bitmap(wide);
  std::string tga = get(kelm_join_path(dir, "image32.tga"));
  if (tga.size() > 18) {
    tga[17] = static_cast<char>(tga[17] | 0x20);
    put(kelm_join_path(dir, "image32_top_down.tga"), tga);
  }
  for (const char *ext : {".png", ".bmp", ".tga"}) fs::remove(tmp + ext);
}

void audio_seeds() {
  // A module of two patterns and one instrument with a looped sample, every cell kind used.
  xm_module *m = kelm_create_xm();
  std::snprintf(m->name, sizeof m->name, "seed");
  m->song_length = 2;
  m->channels = 2;
  m->tempo = 6;
  m->bpm = 125;
  m->pattern_count = 2;
  m->order[0] = 0;
  m->order[1] = 1;
  m->patterns = static_cast<xm_pattern *>(kelm_calloc(sizeof(xm_pattern) * 2));
  for (int p = 0; p < 2; p++) {
    m->patterns[p].rows = p == 0 ? XM_ROWS : 8;
    for (int row = 0; row < m->patterns[p].rows; row += 4) {
      uint8_t *a = m->patterns[p].cells[0][row];
      a[0] = static_cast<uint8_t>(49 + row % 12), a[1] = 1, a[2] = 0x40, a[3] = XM_FX_VIBRATO, a[4] = 0x44;
      uint8_t *b = m->patterns[p].cells[1][row];
      b[0] = row % 8 == 0 ? XM_NOTE_OFF : 61, b[3] = XM_FX_VOLUME_SLIDE, b[4] = 0x02;
    }
  }
  m->patterns[1].cells[0][7][3] = XM_FX_POSITION_JUMP;
  m->instrument_count = 1;
  m->instruments = static_cast<xm_instrument *>(kelm_calloc(sizeof(xm_instrument) * 2));
  xm_instrument &in = m->instruments[1];
  in.samples = 1;
  in.length = 64;
  in.loop_start = 16;
  in.loop_length = 32;
  in.type = 1;
  in.volume = 48;
  in.data = static_cast<int16_t *>(kelm_calloc((in.length + 1) * 2));
  for (int s = 0; s < in.length; s++) in.data[s] = static_cast<int16_t>(s < 32 ? 8000 : -8000);
  in.envelope_bytes[0] = 2;
  in.volume_points = 2;
  in.volume_envelope[1][0] = 20;
  in.volume_envelope[0][1] = 64;
  put(corpus("console/audio", "kq_audio_xm_fuzz") + "/two_patterns.xm",
      written([&](KelmFile *f) { kelm_save_xm_to_file(m, f); }));
  kelm_destroy_xm(m);

  // A module of one pattern of one row, a ping-pong loop of 16-bit samples with both
  // envelopes, and an instrument without a sample.
  m = kelm_create_xm();
  m->song_length = 1;
  m->channels = 4;
  m->tempo = 3;
  m->bpm = 90;
  m->flags = 1;
  m->pattern_count = 1;
  m->patterns = static_cast<xm_pattern *>(kelm_calloc(sizeof(xm_pattern)));
  m->patterns[0].rows = 1;
  uint8_t *cell = m->patterns[0].cells[0][0];
  cell[0] = 25, cell[1] = 2, cell[2] = 0x10, cell[3] = XM_FX_VOLUME_SLIDE, cell[4] = 0x10;
  m->patterns[0].cells[3][0][1] = 1;
  m->instrument_count = 2;
  m->instruments = static_cast<xm_instrument *>(kelm_calloc(sizeof(xm_instrument) * 3));
  xm_instrument &pp = m->instruments[2];
  pp.samples = 1;
  pp.length = 40;
  pp.loop_start = 8;
  pp.loop_length = 24;
  pp.type = 2 | 16;
  pp.volume = 64;
  pp.finetune = -16;
  pp.relative_note = 12;
  pp.panning = 200;
  pp.fadeout = 256;
  pp.data = static_cast<int16_t *>(kelm_calloc((pp.length + 1) * 2));
  for (int i = 0; i < pp.length; i++) pp.data[i] = static_cast<int16_t>((i % 10) * 3000 - 15000);
  pp.envelope_bytes[0] = 3;
  pp.envelope_bytes[1] = 2;
  pp.volume_points = 3;
  pp.volume_envelope[1][0] = 10;
  pp.volume_envelope[1][1] = 64;
  pp.volume_envelope[2][0] = 30;
  pp.panning_points = 2;
  pp.panning_envelope[1][0] = 12;
  pp.panning_envelope[1][1] = 48;
  put(kelm_join_path(corpus("console/audio", "kq_audio_xm_fuzz"), "ping_pong_16bit.xm"),
      written([&](KelmFile *f) { kelm_save_xm_to_file(m, f); }));
  kelm_destroy_xm(m);

  // A synthesiser: a generator, a filter of it, and a mix; its payload without the chunk's head.
  kelm_synth *s = kelm_create_synth(2000);
  s->nodes[0] = {};
  s->nodes[1].kind = SYNTH_GENERATOR;
  s->nodes[1].shape = SYNTH_SINE;
  s->nodes[1].loop = 1;
  s->nodes[1].p[0].base = 1 << 22;
  s->nodes[1].p[1].base = 65536;
  s->nodes[1].table_size = 8;
  for (int i = 0; i < 8; i++) s->nodes[1].table[i] = static_cast<int8_t>(i * 16 - 64);
  s->nodes[2].kind = SYNTH_PROCESSOR;
  s->nodes[2].shape = SYNTH_FILTER;
  s->nodes[2].p[0] = {0, 0, 1, SYNTH_MOD_ADD};
  s->nodes[0].kind = SYNTH_PROCESSOR;
  s->nodes[0].shape = SYNTH_MIX;
  s->nodes[0].p[0] = {0, 0, 2, SYNTH_MOD_ADD};
  s->nodes[0].p[4].base = 32768;
  const std::string chunk = written([&](KelmFile *f) { kelm_serialise_synth(s, f); });
  put(corpus("console/audio", "kq_audio_synth_fuzz") + "/three_nodes.bin", chunk.substr(8));
  kelm_destroy_synth(s);

  // Every generator shape (nodes 1-7) and processor shape (8-11), modulated by adding and by
  // multiplying, the last node mixing them, and a short table.
  s = kelm_create_synth(500);
  for (int shape = SYNTH_TRIANGLE; shape <= SYNTH_SAMPLE; shape++) {
    kelm_synth_node &g = s->nodes[shape];
    g.kind = SYNTH_GENERATOR;
    g.shape = shape;
    g.loop = shape % 2;
    g.p[0].base = (1 << 20) * shape;
    g.p[1].base = 65536;
    g.table_size = shape == SYNTH_SAMPLE ? 64 : 3;
    for (int i = 0; i < g.table_size; i++) g.table[i] = static_cast<int8_t>(i * 37 - 100);
    if (shape > SYNTH_TRIANGLE) g.p[0] = {g.p[0].base, 0, shape - 1, SYNTH_MOD_MULTIPLY};
  }
  for (int shape = SYNTH_FILTER; shape <= SYNTH_MIX; shape++) {
    kelm_synth_node &q = s->nodes[7 + shape];
    q.kind = SYNTH_PROCESSOR;
    q.shape = shape;
    q.p[0] = {0, 0, 6 + shape, SYNTH_MOD_ADD};
    q.p[1] = {32768 * shape, 0, shape, SYNTH_MOD_MULTIPLY};
    q.p[2].base = 1 << 14;
  }
  s->nodes[0].kind = SYNTH_PROCESSOR;
  s->nodes[0].shape = SYNTH_MIX;
  s->nodes[0].p[0] = {0, 0, 11, SYNTH_MOD_ADD};
  s->nodes[0].p[1] = {0, 0, 7, SYNTH_MOD_ADD};
  const std::string every = written([&](KelmFile *f) { kelm_serialise_synth(s, f); });
  put(kelm_join_path(corpus("console/audio", "kq_audio_synth_fuzz"), "every_shape.bin"), every.substr(8));
  kelm_destroy_synth(s);
}

int append(kqlua::lua_State *, const void *p, size_t sz, void *ud) {
  static_cast<std::string *>(ud)->append(static_cast<const char *>(p), sz);
  return 0;
}

void lua_seeds() {
  const char *code =
      "local t = {1, 2.5, 'three', x = {y = 4}}\n"
      "function f(a, ...)\n  local s = 0\n  for i = 1, #t do s = s + (tonumber(t[i]) or 0) end\n"
      "  while a > 0 do a = a - 1 if a == 2 then break end end\n"
      "  repeat s = s * 2 until s > 100\n  return s, select('#', ...), function() return a end\n"
      "end\n"
      "for k, v in pairs(t.x) do print(k, v) end\n"
      "local ok, e = pcall(error, 'e')\n"
      "print(f(5, nil, 2) .. 'x', 7 % 3, -2 ^ 2, 1 < 2 and 3 or 4, not nil, #'abc')\n"
      "goto done\n::done::\n";
  put(corpus("console/lua", "kq_lua_load_fuzz") + "/syntax.lua", code);
  put(corpus("console/lua", "kq_lua_token_fuzz") + "/syntax.lua", code);
  put(corpus("console/lua", "kq_lua_token_fuzz") + "/api.lua",
      "--[[ long\ncomment ]] function _draw() cls() print(\"hi\", 1, 2, 7) spr(1, 8, 8) flip() end\n"
      "x = btn(0) and 0x1.8 or 12.5e1 -- line\ns = [[long\nstring]] .. 'a\\tb'\n");
  // A binary chunk of the same code, as the dialect dumps it.
  kqlua::KqAllocStats stats;
  kqlua::lua_State *L = kqlua::lua_newstate(kqlua::zandev_lua_alloc, &stats);
  if (kqlua::luaL_loadbufferx(L, code, std::strlen(code), "=seed", "t") != 0)
    fail("seed code does not compile");
  std::string bin;
  kqlua::lua_dump(L, append, &bin);
  kqlua::lua_close(L);
  put(corpus("console/lua", "kq_lua_undump_fuzz") + "/syntax.luac", bin);
  // The dialect's own forms (16.16 numbers, its operators, shorthand, coroutines) from the
  // interpreter's script tests, as the chunks they compile to (`make fuzz` can take the scripts
  // themselves for the loader: see the guide).
  for (const char *name : {"fixed_arith", "index_and_loops", "coroutines"}) {
    const std::string source = get(root + "/console/lua/tests/scripts/" + name + ".lua");
    if (source.empty()) fail(("cannot read the script " + std::string(name)).c_str());
    kqlua::lua_State *S = kqlua::lua_newstate(kqlua::zandev_lua_alloc, &stats);
    if (kqlua::luaL_loadbufferx(S, source.data(), source.size(), "=seed", "t") != 0)
      fail(("the script does not compile: " + std::string(name)).c_str());
    std::string chunk;
    kqlua::lua_dump(S, append, &chunk);
    kqlua::lua_close(S);
    put(corpus("console/lua", "kq_lua_undump_fuzz") + "/" + name + ".luac", chunk);
  }
}

void text_seeds() {
  const std::string engine = corpus("engine", "kelm_text_files_fuzz");
  put(engine + "/cart_info.txt",
      "title\n\"a cart\"\n}\nauthor\n\"someone\"\n\"and another\"\n}\ntags\n\"game\"\n\"demo\"\n}\n");
  put(engine + "/key_values.txt", "lid: abc-1\ntitle My Game\ntags:: one two three\n// a comment\nempty:\n");
  put(engine + "/config.txt",
      "// the engine's settings\nwindow_size 640 480\nscreen_size 512 512\nshow_fps 0\nvolume 192\n"
      "windowed 1\nforce_opengl 0\nfoveal_vision 0\nhome_folder /tmp/home\n"
      "map_scancodes 0=1,44=47,511=511,512=5,5=512,\n");

  // The console's own section of config.txt, as the console writes it.
  put(corpus("console/shell", "kq_shell_config_fuzz") + "/written.txt",
      written([](KelmFile *f) { zandev_save_config(f); }));

  const std::string browser = corpus("console/browser", "kq_browser_files_fuzz");
  put(browser + "/favourites.txt",
      "|abc-1                |                     |0      |Some One         |                     |My Game\n"
      "|||0|x|games/local.kq|Local\n||m1|0|x|games/other.kq|other\n");
  put(browser + "/cart.nfo",
      "lid: abc-1\nmid: 12345\ntitle: a cart\nauthor: someone\ncatsub: 3\nlikes: 10\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kq_make_fuzz_seeds SOURCE_ROOT\n");
    return 2;
  }
  root = argv[1];
  cart_seeds();
  image_seeds();
  audio_seeds();
  lua_seeds();
  text_seeds();
  return 0;
}
