// Writes the seed corpora of the workstation's fuzz targets into the source tree
// (<folder>/fuzz/corpus/<target>/), each file made by the file layer's own writers where there
// is one (carts in the ROM, text and picture forms from folders with every kind of entry, with
// and without a label; QOI pictures; deltas; day-log records; object text of every value kind
// under every writer flag; host text of every code) and small texts of each form where the
// reader is the only code (the older cart forms, vqu blocks, byte-order marks, replies of the
// online service, the settings files).
// The test build replays them through the targets; `make fuzz` starts from them. Run by the
// build target fuzz_seeds:
//   tv_make_fuzz_seeds SOURCE_ROOT
#include <lodepng.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base64.h"
#include "engine/compress.h"
#include "engine/path.h"
#include "workstation/fs/diff.h"
#include "workstation/fs/host_text.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/qoi.h"
#include "workstation/fs/retrace.h"
#include "workstation/fs/services.h"
#include "workstation/fs/vok.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lua.h"
#include "workstation/userdata/userdata.h"

namespace fs = std::filesystem;
using namespace tvfs;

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

std::string bytes_of(const Buffer *b) {
  return {reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length)};
}

void fail(const char *what) {
  std::fprintf(stderr, "make_seeds: %s\n", what);
  std::exit(1);
}

void ram_file(const std::string &path, const std::string &bytes) {
  FileRecord *f = pfopen(path.c_str(), "w");
  if (!f) fail(("cannot make " + path).c_str());
  pfwrite(bytes.data(), 1, static_cast<int>(bytes.size()), f);
  pfclose(f);
}

// A small QOI picture of every chunk kind: runs, index hits, small and large differences, full
// colours (with alpha when there are four channels).
std::string qoi_picture(int channels) {
  const int w = 8, h = 4;
  std::string px(static_cast<size_t>(w * h * channels), '\0');
  for (int i = 0; i < w * h; i++) {
    uint8_t *p = reinterpret_cast<uint8_t *>(px.data()) + i * channels;
    const int kind = i / 4;  // four pixels of each kind of step
    p[0] = static_cast<uint8_t>(kind == 0 ? 10 : kind == 1 ? 10 + i % 2 : kind == 2 ? 40 + i * 9 : i * 37);
    p[1] = static_cast<uint8_t>(kind < 2 ? 20 : kind == 3 ? 20 + i : i * 91);
    p[2] = static_cast<uint8_t>(kind < 2 ? 30 : i * 53);
    if (channels == 4) p[3] = static_cast<uint8_t>(kind == 7 ? 128 : 255);
  }
  QoiDescription d{static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint8_t>(channels), 0};
  size_t len = 0;
  uint8_t *stream = qoi_encode(reinterpret_cast<const uint8_t *>(px.data()), &d, &len);
  if (!stream) fail("QOI");
  std::string out(reinterpret_cast<char *>(stream), len);
  std::free(stream);
  return out;
}

// A small label picture in PNG.
std::string label_png() {
  std::string px(16 * 16 * 4, '\0');
  for (size_t i = 0; i < px.size(); i++) px[i] = static_cast<char>(i % 4 == 3 ? 255 : i * 13);
  unsigned char *out = nullptr;
  size_t n = 0;
  if (lodepng_encode32(&out, &n, reinterpret_cast<const unsigned char *>(px.data()), 16, 16) != 0)
    fail("label picture");
  std::string png(reinterpret_cast<char *>(out), n);
  std::free(out);
  return png;
}

void cart_seeds() {
  static const FsServices services = {
      .kelm_debug = [](const char *) {},
      .print_kqscii = [](userdata *, const char *, size_t, int, int) { return 0; }};
  fs_set_services(&services);
  pfile_init();
  pfile_reset();
  mount_ram_folder("/ram");
  pmkdir("/ram/c");
  pmkdir("/ram/c/gfx");
  pmkdir("/ram/c/empty");
  ram_file("/ram/c/main.lua", "include \"lib.lua\"\nfunction _draw() cls() print(\"seed\") end\n");
  ram_file("/ram/c/lib.lua", "x = 1\n");
  ram_file("/ram/c/.info.vok", "{title=\"seed\",version=\"1.0\",author=\"me\"}");
  ram_file("/ram/c/gfx/0.gfx", std::string(300, 'g'));  // an entry over 254 bytes: a long size
  ram_file("/ram/c/label.qoi", qoi_picture(4));
  Buffer *folder = create_buffer_2(16, 0);
  bwrite("/ram/c", 1, 6, folder);

  const std::string carts = corpus("workstation/fs", "tv_fs_cart_fuzz");
  Buffer *rom = create_buffer_2(4096, 0);
  if (write_tvq_rom_from_ram_files(rom, folder, 0) != 0) fail("ROM cart");
  // The first byte's low bit keeps existing files when it is set: one seed each way.
  std::string rom_bytes = bytes_of(rom);
  put(carts + "/cart.tvq.rom", rom_bytes);
  Buffer *text = create_buffer_2(4096, 0);
  write_tvq_from_ram_files(text, folder);
  put(carts + "/cart.tvq", bytes_of(text));

  Buffer *png = create_buffer_2(4096, 0);
  if (write_tvq_png_from_ram_files(png, folder) != 0) fail("picture cart");
  const std::string pictures = corpus("workstation/fs", "tv_fs_cart_png_fuzz");
  put(pictures + "/cart.tvq.png", bytes_of(png));

  // A second folder: binary files (a text cart writes them as base64), a nested cart, an empty
  // file, a label picture in PNG and a label text in the cart's information.
  pmkdir("/ram/d");
  pmkdir("/ram/d/sfx");
  std::string every_byte;
  for (int i = 0; i < 256; i++) every_byte += static_cast<char>(i);
  ram_file("/ram/d/main.lua", "-- the second seed\nprint(\"\\200 high bytes \\255\")\n");
  ram_file("/ram/d/data.bin", every_byte + every_byte);
  ram_file("/ram/d/empty.txt", "");
  ram_file("/ram/d/sfx/0.sfx", std::string(254, '\x80'));  // the longest one-byte size
  ram_file("/ram/d/.info.vok", "{title=\"two\",label_text=\"seed two\",author=\"me\"}");
  ram_file("/ram/d/inner.tvq.rom", rom_bytes);
  ram_file("/ram/d/label.png", label_png());
  Buffer *second = create_buffer_2(16, 0);
  bwrite("/ram/d", 1, 6, second);
  Buffer *rom2 = create_buffer_2(4096, 0), *text2 = create_buffer_2(4096, 0),
         *png2 = create_buffer_2(4096, 0);
  if (write_tvq_rom_from_ram_files(rom2, second, 0) != 0) fail("second ROM cart");
  write_tvq_from_ram_files(text2, second);
  put(carts + "/binary.tvq.rom", bytes_of(rom2));
  put(carts + "/binary.tvq", bytes_of(text2));
  // The ROM writer's options: no label pictures (4), the label text drawn (8).
  Buffer *rom3 = create_buffer_2(4096, 0);
  if (write_tvq_rom_from_ram_files(rom3, second, 4 | 8) != 0) fail("ROM cart without label");
  put(carts + "/no_label.tvq.rom", bytes_of(rom3));
  if (write_tvq_png_from_ram_files(png2, second) != 0) fail("second picture cart");
  put(pictures + "/binary.tvq.png", bytes_of(png2));
  for (Buffer *b : {folder, rom, text, png, second, rom2, text2, png2, rom3}) destroy_buffer(b);

  // The older forms the readers still take: a version 1 text (hex lines, a folder entry), code
  // compressed on its own, and plain text (its odd first byte keeps existing files).
  put(carts + "/version1.tvq",
      "tarvolin cartridge // old\nversion 1\n\n## a comment\nmain.lua 8:0 [[ 7072696e74283129]]\n"
      "gfx 0:1\ngfx/0.gfx 2:0 [[ 00ff]]\n");
  const std::string code = "function _draw() cls() print(\"old code old code old code\") end\n";
  std::string packed(2 * code.size() + 64, '\0');
  packed.resize(static_cast<size_t>(vqa_compress(reinterpret_cast<const uint8_t *>(code.data()),
                                                 reinterpret_cast<uint8_t *>(packed.data()),
                                                 static_cast<int>(code.size()))));
  put(carts + "/code.vqa", packed);
  put(carts + "/plain.lua", "a = 1 print(a)\n");
  pfile_reset();
  fs_set_services(nullptr);
}

void codec_seeds() {
  const std::string qoi = corpus("workstation/fs", "tv_fs_qoi_fuzz");
  // The first byte asks for a channel count: 0 as stored, 3 or 4.
  put(qoi + "/rgba.qoi", std::string(1, '\0') + qoi_picture(4));
  put(qoi + "/rgb.qoi", std::string(1, '\1') + qoi_picture(3));

  const std::string diff = corpus("workstation/fs", "tv_fs_diff_fuzz");
  static const uint8_t src[] = "the quick brown fox jumps over the lazy dog, again and again and again";
  const std::string dst = "the quick red fox jumps over the lazy dog again, and again and again and more";
  Buffer *d = generate_diff(src, sizeof src - 1, reinterpret_cast<const uint8_t *>(dst.data()),
                            static_cast<int>(dst.size()));
  put(diff + "/edit.delta", bytes_of(d));
  destroy_buffer(d);
  put(diff + "/new.txt", dst);  // plain bytes: a delta is made of them too
  // From nothing (inserts alone), to nothing, and between long texts whose blocks moved, so
  // that copies and inserts take their longer length forms.
  const auto delta = [](const std::string &from, const std::string &to) {
    Buffer *b = generate_diff(reinterpret_cast<const uint8_t *>(from.data()), static_cast<int>(from.size()),
                              reinterpret_cast<const uint8_t *>(to.data()), static_cast<int>(to.size()));
    if (b == nullptr) fail("delta");
    std::string out = bytes_of(b);
    destroy_buffer(b);
    return out;
  };
  put(kelm_join_path(diff, "from_nothing.delta"), delta("", dst));
  put(kelm_join_path(diff, "to_nothing.delta"), delta(dst, ""));
  std::string a, z;
  for (int i = 0; i < 400; i++) a += "line " + std::to_string(i) + " of the first text\n";
  z = a.substr(a.size() / 2) + std::string(300, '#') + a.substr(0, a.size() / 2);
  put(kelm_join_path(diff, "moved_blocks.delta"), delta(a, z));

  const std::string b64 = corpus("workstation/fs", "tv_fs_base64_fuzz");
  put(b64 + "/text.txt", std::string(1, '\x07') + "aGVsbG8gd29ybGQ_-A==\nAAEC");
  put(b64 + "/every_byte.txt", [] {
    std::string raw;
    for (int i = 0; i < 256; i++) raw += static_cast<char>(i);
    Base64EncodeState es;
    base64_init_encodestate(&es, Base64Alphabet::web);
    std::string text((raw.size() + 2) / 3 * 4 + 4, '\0');
    size_t n =
        base64_encode_block(reinterpret_cast<const uint8_t *>(raw.data()), raw.size(), text.data(), &es);
    n += base64_encode_blockend(text.data() + n, &es);
    text.resize(n);
    return std::string(1, '\x40') + text;
  }());
  const std::string host = corpus("workstation/fs", "tv_fs_host_text_fuzz");
  put(host + "/utf8.txt",
      "plain line\r\nwide: \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 and bad \xc3 \xff\n\ttab\n");
  // Every code of the 8-bit set as the encoder writes it, so each listed character is read back.
  std::string codes;
  for (int c = 1; c < 256; c++)
    if (c != '\r') codes += static_cast<char>(c);
  std::string utf8;
  encode_host_text(codes.c_str(), utf8);
  put(host + "/every_code.txt", utf8);
  // The byte-order marks: UTF-8, UTF-16 and UTF-32 each way round.
  const std::string word = "h\xe9 \n";
  const auto units = [&](int size, bool big) {
    std::string out;
    for (char ch : word)
      for (int i = 0; i < size; i++) out += (big ? i == size - 1 : i == 0) ? ch : '\0';
    return out;
  };
  put(host + "/bom_utf8.txt",
      "\xef\xbb\xbf"
      "caf\xc3\xa9\n");
  put(host + "/utf16le.txt", "\xff\xfe" + units(2, false));
  put(host + "/utf16be.txt", "\xfe\xff" + units(2, true));
  put(host + "/utf32le.txt", std::string("\xff\xfe\0\0", 4) + units(4, false));
  put(host + "/utf32be.txt", std::string("\0\0\xfe\xff", 4) + units(4, true));
}

void object_text_seeds() {
  const std::string vok = corpus("workstation/fs", "tv_fs_vok_fuzz");
  put(vok + "/table.vok",
      "{a=1,b=-2.5,c=\"text \\\"quoted\\\"\",d={1,2,3,{x=true,y=false}},[10]=0x1f,e=nil,"
      "f=userdata(\"u8\",4,\"00010203\"),g=userdata(\"i16\",2,2,\"0001000200030004\")}");
  put(vok + "/metadata.vok",
      "--[[vok,created=\"2024-05-01 12:00:00\",modified=\"2024-05-02 09:00:00\",revision=3]]"
      "{title=\"seed\",list={\"a\",\"b\"}}");
  put(vok + "/raw_format.vok",
      "--[[vok_format=\"raw\",created=\"2024-05-01 12:00:00\"]]\nraw \x01 bytes ]] kept");
  put(vok + "/legacy_gfx.vok", "{sprite=userdata(\"[gfx]0202a1b2c3d4[/gfx]\")}");
  // Every value kind, read once and written again by the writer under each of its flags: typed
  // arrays of every element type as text and as vqu blocks (indexed runs, raw, runs), binary
  // strings, and the LZ4 and base64 wrappers alone and together.
  userdata_install();
  tvlua::lua_State *L = tvlua::luaL_newstate();
  typed_array_services.add_userdata_metatable_functions(L);
  const std::string every_kind =
      "{1,-2,3.5,-0.25,1e300,inf,-inf,nan,true,false,nil,\"quoted \\\"\\n\\\\ \\200]\","
      "[1.5]=\"x\",[-3]=4,[\"not a name\"]=5,name=6,nested={{{}},{a={b={}}}},"
      "u8=userdata(\"u8\",4,2,\"0001020303030303\"),i16=userdata(\"i16\",3,\"0001fffe0002\"),"
      "i32=userdata(\"i32\",2,\"ffffffff80000000\"),i64=userdata(\"i64\",1,\"8000000000000001\"),"
      "f64=userdata(\"f64\",2,1,\"0.5,3\"),text=\"" +
      std::string(40, 'r') + "\"}";
  if (tvfs::destringify_object(L, every_kind.data(), every_kind.size()) != 1)
    fail((std::string("object text: ") + tvfs::vok_read_error()).c_str());
  static constexpr struct {
    int flags;
    const char *name;
  } kFlags[] = {{0, "text"},
                {VOK_BINARY_USERDATA, "binary_arrays"},
                {VOK_BINARY_USERDATA | VOK_RAW_U8, "raw_arrays"},
                {VOK_BINARY_STRINGS, "binary_strings"},
                {VOK_LZ4, "lz4"},
                {VOK_BASE64, "base64"},
                {VOK_LZ4 | VOK_BASE64 | VOK_BINARY_USERDATA | VOK_BINARY_STRINGS, "all"}};
  for (const auto &f : kFlags) {
    Buffer *out = create_buffer_2(256, 0);
    if (stringify_object(L, -1, out, f.flags) != 0) fail("object text writer");
    put(vok + "/every_kind_" + f.name + ".vok", bytes_of(out));
    // The wrapper's base64 alone, as the reader of whole base64 text takes it: its padding
    // kept, and cut to leave a group of 2 and of 3 characters open.
    if (f.flags == VOK_BASE64) {
      const std::string text = bytes_of(out);
      const size_t from = text.find("b64:") + 4, to = text.rfind('"');
      const std::string bare = text.substr(from, to - from);
      put(kelm_join_path(vok, "every_kind_bare_base64.vok"), bare);
      const size_t data = bare.find_last_not_of('=') + 1;
      put(kelm_join_path(vok, "every_kind_bare_base64_cut2.vok"), bare.substr(0, data - data % 4 - 2));
      put(kelm_join_path(vok, "every_kind_bare_base64_cut3.vok"), bare.substr(0, data - data % 4 - 1));
    }
    destroy_buffer(out);
  }
  tvlua::lua_close(L);
  // Blocks of each encoding, as the writer makes them (the vqu tests hold the same bytes).
  const std::string vqu = corpus("workstation/fs", "tv_fs_vqu_fuzz");
  const std::string head("vqu\0", 4);
  put(vqu + "/raw.vqu", head + std::string("\x03\x10\x03\x07\x07\x07", 6));
  put(vqu + "/indexed_runs.vqu", head + std::string("\x03\x20\x05\x04\x0e\x0f\x64\x0f\x65\x0e\x0f\x0d", 12));
  put(vqu + "/runs_i16.vqu", head + std::string("\x0c\x80\x02\x00\x01\xff\xff", 7));
  put(vqu + "/runs_2d.vqu", head + std::string("\x43\x80\x02\x02\x00\x02\x01\x00\x02", 9));
}

void history_seeds() {
  // A day's log: the branch (folders and files), the session mark, then events with their
  // checkpoints and deltas, as the history writes them.
  const std::string log = corpus("workstation/fs", "tv_fs_day_log_fuzz");
  const std::string hash = "0123456789abcdef0123456789abcdef";
  std::string text =
      "^ /d/\n: " + hash + " /d/f.lua\n: " + hash + " /d/g.txt\n@ 2024-05-01_09:00:00 session\n";
  text += "@ 2024-05-01_09:15:00\n+ fedcba9876543210fedcba9876543210 /d/f.lua\n";
  static const uint8_t before[] = "print(1)\nprint(2)\n";
  static const uint8_t after[] = "print(1)\nprint(3)\nprint(2)\n";
  Buffer *delta = generate_diff(before, sizeof before - 1, after, sizeof after - 1);
  Buffer *lines = create_buffer_2(256, 0);
  write_delta(lines, delta);
  text += bytes_of(lines);
  text += "@ 2024-05-01_23:00:00\n- /d/g.txt\n^ /d/new/\n";
  put(log + "/01.log", text);
  // Checkpoints of whole contents, a cart's information, a folder's branch, long lines and a
  // moment's records split over the day.
  std::string second = "^ /d/\n^ /d/sub/\n: " + hash + " /d/sub/a.txt\n@ 2024-05-01_08:00:00 boot\n";
  second +=
      "@ 2024-05-01_10:00:00\n$ " + hash + " /d/f.lua\n$ fedcba9876543210fedcba9876543210 /d/.info.vok\n";
  second +=
      "@ 2024-05-01_11:30:00\n$ 00000000000000000000000000000000 /d/sub/" + std::string(900, 'n') + "\n";
  second += "@ 2024-05-01_22:59:59\n- /d/sub/a.txt\n^ /d/sub/deeper/\n$ " + hash + " /d/f.lua\n";
  put(log + "/02.log", second);
  destroy_buffer(lines);
  destroy_buffer(delta);
}

void net_seeds() {
  const std::string replies = corpus("workstation/net", "tv_net_replies_fuzz");
  // Score records: length, a separator, the time, a separator, user;score|content and a line end.
  auto record = [](const std::string &user, const std::string &score, uint64_t time) {
    const std::string body = user + ";" + score + "|0a12345678content\n";
    char head[32];
    std::snprintf(head, sizeof head, "%08x:%016llx:", static_cast<unsigned>(26 + body.size()),
                  static_cast<unsigned long long>(time));
    return std::string(head) + body;
  };
  put(replies + "/scores.txt", record("a", "100", 5) + record("b", "99.5", 3) + record("a", "120", 9));
  put(replies + "/user_data.txt",
      "x1|2026-01-01|Xena|AAAA|\ns1|2026-01-02|Samuel|BBBB|\n" + std::string(100, '\n'));
  put(replies + "/user_sessions.txt", "u1|1|token1|Ann|data|\nu2|0|token2|Bob||\n");
  put(replies + "/tarvolin_config.txt",
      "web_host http://127.0.0.1:1/\nchannel_host http://127.0.0.1:2\ncart_file_host "
      "https://example.invalid\n"
      "cart_web_host http://127.0.0.1:3\nhttp_size_limit 4096\n");
  const std::string lua = corpus("workstation/lua", "tv_lua_load_fuzz");
  put(lua + "/syntax.lua",
      "local t <const> = {1, 2.5, 'three', x = {y = 4}}\n"
      "local function f(a, ...)\n  local s = 0\n  for i = 1, #t do s = s + (tonumber(t[i]) or 0) end\n"
      "  while a > 0 do a = a - 1 if a == 2 then break end end\n"
      "  repeat s = s * 2 until s > 100\n  return s // 1, select('#', ...), 3 & 5 | 2 ~ 1 << 2\n"
      "end\n"
      "for k, v in pairs(t.x) do print(k, v) end\n"
      "local co = coroutine.wrap(function(x) coroutine.yield(x + 1) end)\n"
      "print(f(5, nil, 2), co(1), pcall(error, {}), string.format('%d %s', 3, 'x'))\n"
      "goto done\n::done::\n");
  put(lua + "/numbers_and_strings.lua",
      "local a, b, c = 0x7fffffffffffffff, 0xA.8p1, 1e-3\n"
      "local s = \"esc \\x41 \\u{48} \\65 \\z\n   end\" .. [==[long ]] string]==] .. '\\'' \n"
      "local t = setmetatable({}, {__index = function(_, k) return k * 2 end, __call = function() return 1 "
      "end})\n"
      "print(a // 3, b % 2, c ^ 2, -a, ~b // 1, #s, t[21], t(), a == b, a ~= c, 'a' < 'b', 7 >> 1)\n"
      "local function vararg(...) local x <close> = nil return ... end\n"
      "print(vararg(1, 2, 3), (vararg(4, 5)))\n"
      "-- [[ a comment\n--[==[ a long\ncomment ]==]\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tv_make_fuzz_seeds SOURCE_ROOT\n");
    return 2;
  }
  root = argv[1];
  cart_seeds();
  codec_seeds();
  object_text_seeds();
  history_seeds();
  net_seeds();
  return 0;
}
