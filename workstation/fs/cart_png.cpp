// The picture cart form: a 512x384 PNG that shows the cart's label and title, with a whole ROM
// cart hidden in the low bits of every pixel (3 bits of R, G and B, 2 of A), and the label
// text renderer that draws the title and version line through the machine's text printer.
#include <lodepng.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/image.h"
#include "engine/path.h"
#include "workstation/fs/qoi.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/fs/services.h"
#include "workstation/kernel/buffer.h"
#include "workstation/gfx/drawstate.h"
#include "workstation/gfx/gfx.h"
#include "workstation/gfx/lilfont.h"
#include "workstation/kernel/display.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/message.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/typedarray.h"

namespace tvfs {

namespace {

constexpr unsigned kCardW = 512, kCardH = 384;
constexpr unsigned kLabelW = 480, kLabelH = 270;
constexpr unsigned kLabelX = 16, kLabelY = 38;
constexpr int kTextW = 178, kTextH = 20;
constexpr size_t kCardBytes = size_t{kCardW} * kCardH * 4;
constexpr int kHiddenBytes = 0x42000;  // 512 x 384 x 11 bits
constexpr int kRomRead = 0x40000;      // what the reader hands to the ROM reader
constexpr int kFlagNoLabel = 4, kFlagLabelText = 8;
constexpr int kTextColour = 7;

// The label process and the elements of its draw target, the 178x20 label-text bitmap.
Process *label_proc = nullptr;
uint8_t *label_back = nullptr;
bool label_rendered = false;

// Display palette of the label process; it never reaches the picture.
constexpr uint32_t label_palette[16] = {0x000000, 0x1d2b53, 0x7e2553, 0x008751, 0xab5236, 0x5f574f,
                                        0xc2c3c7, 0xfff1e8, 0xff004d, 0xffa300, 0xffec27, 0x00e436,
                                        0x29adff, 0x83769c, 0xff77a8, 0xffccaa};

struct PngPixels {
  unsigned char *px = nullptr;
  unsigned w = 0, h = 0;
  PngPixels() = default;
  PngPixels(const PngPixels &) = delete;
  PngPixels &operator=(const PngPixels &) = delete;
  ~PngPixels() { free(px); }
};

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr uint8_t kCardSize[] = {0, 0, 2, 0, 0, 0, 1, 128};  // 512 and 384, big-endian

// Whether the header chunk (the first, at byte 8) gives a 512x384 picture.
bool card_sized(const uint8_t *b, int64_t n) {
  return n >= 24 && memcmp(b + 12, "IHDR", 4) == 0 && memcmp(b + 16, kCardSize, 8) == 0;
}

// Why a picture does not decode as a card.
const char *picture_damage(const uint8_t *b, int64_t n) {
  return n >= 8 && memcmp(b, kPngSignature, 8) == 0 && card_sized(b, n)
             ? "its picture does not decode (cut short or damaged)"
             : "its picture's header is damaged (or it is a picture of another size)";
}

// Decodes a PNG only when its header gives the wanted size, so a crafted header cannot make
// the host allocate more than one card.
bool decode_png_sized(const uint8_t *data, size_t size, unsigned want_w, unsigned want_h, PngPixels *out) {
  return kelm_decode_png_bytes(&out->px, &out->w, &out->h, data, size, LCT_RGBA, 8, static_cast<int>(want_w),
                               static_cast<int>(want_h)) == 0 &&
         out->w == want_w && out->h == want_h;
}

// The whole contents of a virtual file, or false when it does not open.
template <typename Use>
bool with_file(const char *path, Use use) {
  FileRecord *f = pfopen(path, "r");
  if (f == nullptr) return false;
  use(f->contents->data, static_cast<size_t>(f->contents->length));
  pfclose(f);
  return true;
}

void copy_label(uint8_t *card, const uint8_t *label) {
  for (unsigned y = 0; y < kLabelH; y++)
    memcpy(card + ((kLabelY + y) * kCardW + kLabelX) * 4, label + y * kLabelW * 4, kLabelW * 4);
}

void set_px(uint8_t *card, int x, int y, uint8_t v, uint8_t a = 255) {
  uint8_t *p = card + (static_cast<size_t>(y) * kCardW + static_cast<size_t>(x)) * 4;
  p[0] = p[1] = p[2] = v;
  p[3] = a;
}

void draw_label_text(uint8_t *card) {
  const uint8_t *t = label_back;
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < kTextW; x++) {
      if (t[y * kTextW + x] == 0) continue;
      set_px(card, 80 + 2 * x, 326 + 2 * y, 208);
      set_px(card, 81 + 2 * x, 326 + 2 * y, 208);
      set_px(card, 80 + 2 * x, 327 + 2 * y, 128);
      set_px(card, 81 + 2 * x, 327 + 2 * y, 128);
    }
  for (int y = 10; y < kTextH; y++)
    for (int x = 0; x < kTextW; x++)
      if (t[y * kTextW + x] != 0) set_px(card, 80 + x, 344 + y, 144);
}

// The stream: ROM bytes from bit 0 up, then zero bits; R, G, B take 3 bits, A 2.
void hide_rom(uint8_t *card, const uint8_t *rom, int len) {
  int64_t bit = 0;
  const int64_t bits = int64_t{len} * 8;
  for (size_t i = 0; i < kCardBytes; i++) {
    const int n = (i & 3) == 3 ? 2 : 3;
    int v = 0;
    for (int k = 0; k < n; k++, bit++)
      if (bit < bits && ((rom[bit >> 3] >> (bit & 7)) & 1) != 0) v |= 1 << k;
    card[i] = static_cast<uint8_t>((card[i] & ~((1 << n) - 1)) | v);
  }
}

void reveal_rom(const uint8_t *card, uint8_t *out) {
  int64_t bit = 0;
  for (size_t i = 0; i < kCardBytes; i++) {
    const int n = (i & 3) == 3 ? 2 : 3;
    for (int k = 0; k < n; k++, bit++)
      if (((card[i] >> k) & 1) != 0) out[bit >> 3] = static_cast<uint8_t>(out[bit >> 3] | 1 << (bit & 7));
  }
}

void fill_rect(uint8_t *card, int x0, int y0, int x1, int y1, uint32_t rgb) {
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      uint8_t *p = card + (static_cast<size_t>(y) * kCardW + static_cast<size_t>(x)) * 4;
      p[0] = static_cast<uint8_t>(rgb >> 16), p[1] = static_cast<uint8_t>(rgb >> 8),
      p[2] = static_cast<uint8_t>(rgb);
      p[3] = 0xFF;
    }
}

// The card when the system cartridge has no template: a dark cartridge with a grip along its
// top, a framed window for the label (dark until a label fills it) and a panel for the title.
void blank_card(uint8_t *card) {
  fill_rect(card, 0, 0, kCardW, kCardH, 0x202430);
  fill_rect(card, 4, 4, kCardW - 4, kCardH - 4, 0x2b3040);
  for (int x = 40; x < static_cast<int>(kCardW) - 40; x += 12) fill_rect(card, x, 12, x + 6, 26, 0x1a1c26);
  fill_rect(card, kLabelX - 6, kLabelY - 6, kLabelX + kLabelW + 6, kLabelY + kLabelH + 6, 0x14161e);
  fill_rect(card, kLabelX - 4, kLabelY - 4, kLabelX + kLabelW + 4, kLabelY + kLabelH + 4, 0x4a5068);
  fill_rect(card, kLabelX, kLabelY, kLabelX + kLabelW, kLabelY + kLabelH, 0x101218);
  fill_rect(card, 64, 318, kCardW - 64, 372, 0x1a1c26);
}

// The label process's draw state and font. Set before every rendering: a title's own control
// codes may poke the process's RAM, and one cart's label must not change the next.
void prepare_label_proc() {
  Process *saved = cproc;
  cproc = label_proc;
  tvq_memset(DS_PALETTES, 0, 0x1000);  // the whole draw-state page
  lil_font_prepare_process(fs_services().lil_font_dat);
  for (int i = 0; i < 64; i++) poke4(DS_PALETTES + 4 * i, static_cast<int32_t>(label_palette[i & 15]));
  cproc = saved;
}

}  // namespace

void init_label_proc() {
  if (label_back != nullptr) return;
  label_proc = create_private_process(kTextW, kTextH);
  label_back = userdata_elements(label_proc->draw_target);
}

const char *extract_info_str(const char *text, const char *pattern, int *len) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  const char *start = strstr(text, pattern);
  if (start == nullptr) return nullptr;
  start += strlen(pattern);
  const char *p = start;
  while (*p != 0 && *p != '"') p += (p[0] == '\\' && p[1] == '"') ? 2 : 1;
  if (*p == 0 || p == start) return nullptr;
  if (len != nullptr) *len = static_cast<int>(p - start);
  return start;
}

void extract_label_text(Buffer *info) {
  if (info == nullptr) return;
  init_label_proc();
  prepare_label_proc();
  memset(label_back, 0, size_t{kTextW} * kTextH);
  Process *saved = cproc;
  cproc = label_proc;
  poke2(DS_CLIP, 0);
  poke2(DS_CLIP + 2, 0);
  poke2(DS_CLIP + 4, kTextW);
  poke2(DS_CLIP + 6, kTextH);
  label_proc->clip_cache[0] = 0;
  label_proc->clip_cache[1] = kTextW;
  label_proc->clip_cache[2] = 0;
  label_proc->clip_cache[3] = kTextH;
  get_masks_shape();  // the printer draws with the masks last loaded: the label process's own

  const char *text = to_cstr(info);
  int title_len = 0, version_len = 0, author_len = 0;
  const char *title = extract_info_str(text, ",title=\"", &title_len);
  const char *version = extract_info_str(text, ",version=\"", &version_len);
  const char *author = extract_info_str(text, ",author=\"", &author_len);
  char line[1024] = {};
  const bool has_author = author != nullptr && author_len < 800;
  if (version != nullptr && version_len < 200) {
    snprintf(line, sizeof line, "%.*s", version_len, version);
    if (has_author) snprintf(line + version_len, sizeof line - version_len, " by %.*s", author_len, author);
  } else if (version == nullptr && has_author) {
    snprintf(line, sizeof line, "by %.*s", author_len, author);
  }
  const auto printer = fs_services().print_kqscii;
  if (title != nullptr) {
    poke4(DS_CURSOR_X, 0);
    poke4(DS_CURSOR_Y, 2);
    printer(label_proc->draw_target, title, static_cast<size_t>(title_len), 0, kTextColour);
  }
  poke4(DS_CURSOR_X, 0);
  poke4(DS_CURSOR_Y, 12);
  printer(label_proc->draw_target, line, strlen(line), 0, kTextColour);
  label_rendered = true;
  cproc = saved;
}

int write_tvq_png_from_ram_files(Buffer *out, const Buffer *folder) {
  label_rendered = false;
  Buffer *rom = create_buffer_2(4096, kPathGroup);
  write_tvq_rom_from_ram_files(rom, folder, kFlagNoLabel | kFlagLabelText);
  if (rom->length > kMaxPngRom) {
    notify("failed to store cartridge rom as png (too large)");
    destroy_buffer(rom);
    return 1;
  }
  auto card = std::make_unique<uint8_t[]>(kCardBytes);
  const bool templated = with_file("/system/misc/tvq_cart.png", [&](const uint8_t *d, size_t n) {
    PngPixels t;
    if (decode_png_sized(d, n, kCardW, kCardH, &t))
      memcpy(card.get(), t.px, kCardBytes);
    else
      blank_card(card.get());
  });
  if (!templated) blank_card(card.get());

  const std::string base(reinterpret_cast<const char *>(folder->data), static_cast<size_t>(folder->length));
  const bool had_png = with_file(kelm_join_path(base, "label.png").c_str(), [&](const uint8_t *d, size_t n) {
    PngPixels l;
    if (decode_png_sized(d, n, kLabelW, kLabelH, &l)) copy_label(card.get(), l.px);
  });
  if (!had_png) {
    with_file(kelm_join_path(base, "label.qoi").c_str(), [&](const uint8_t *d, size_t n) {
      QoiDescription desc{};
      uint8_t *px = qoi_decode(d, n, &desc, 4);
      if (px != nullptr && desc.width == kLabelW && desc.height == kLabelH) copy_label(card.get(), px);
      free(px);
    });
  }
  if (label_rendered) draw_label_text(card.get());
  hide_rom(card.get(), rom->data, rom->length);
  destroy_buffer(rom);

  unsigned char *png = nullptr;
  size_t png_size = 0;
  const unsigned err = kelm_encode_png_rgba(&png, &png_size, card.get(), kCardW, kCardH);
  if (err == 0) bwrite(png, 1, static_cast<int>(png_size), out);
  free(png);
  return err == 0 ? 0 : 1;
}

bool tvq_png_header(const uint8_t *b, int64_t n) {
  return (n >= 8 && memcmp(b, kPngSignature, 8) == 0) || card_sized(b, n);
}

const char *tvq_png_damage(const Buffer *b) {
  PngPixels card;
  if (!decode_png_sized(b->data, static_cast<size_t>(b->length), kCardW, kCardH, &card))
    return picture_damage(b->data, b->length);
  Buffer *rom = create_buffer_2(kHiddenBytes, kPathGroup);
  reveal_rom(card.px, rom->data);
  rom->length = kRomRead;
  const char *damage = tvq_rom_damage(rom);
  destroy_buffer(rom);
  return damage;
}

bool tvq_png_reproduces(const Buffer *png, const Buffer *folder) {
  PngPixels card;
  if (!decode_png_sized(png->data, static_cast<size_t>(png->length), kCardW, kCardH, &card)) return false;
  auto hidden = std::make_unique<uint8_t[]>(kHiddenBytes);
  reveal_rom(card.px, hidden.get());
  return tvq_rom_reproduces(hidden.get(), kHiddenBytes, folder, kFlagNoLabel, true);
}

void populate_ram_folder_from_tvq_png_buffer(const char *folder, Buffer *b) {
  if (b == nullptr) return;
  PngPixels card;
  if (!decode_png_sized(b->data, static_cast<size_t>(b->length), kCardW, kCardH, &card)) {
    fs_log("** warning: %s mount failed\n", folder);
    cart_damaged(picture_damage(b->data, b->length));
    return;
  }
  Buffer *rom = create_buffer_2(kHiddenBytes, kPathGroup);
  reveal_rom(card.px, rom->data);
  rom->length = kRomRead;
  rom->cursor = 0;
  populate_ram_folder_from_tvq_rom_buffer_ex(folder, rom, 0);
  destroy_buffer(rom);

  auto label = std::make_unique<uint8_t[]>(size_t{kLabelW} * kLabelH * 4);
  for (unsigned y = 0; y < kLabelH; y++) {
    const uint8_t *row = card.px + ((kLabelY + y) * kCardW + kLabelX) * 4;
    for (unsigned i = 0; i < kLabelW * 4; i++)
      label[y * kLabelW * 4 + i] = static_cast<uint8_t>(row[i] & ((i & 3) == 3 ? 0xFC : 0xF8));
  }
  const QoiDescription desc{kLabelW, kLabelH, 4, 1};
  size_t qoi_len = 0;
  uint8_t *qoi = qoi_encode(label.get(), &desc, &qoi_len);
  char path[1024];
  if (qoi != nullptr && kelm_join_path(folder, "label.qoi", path))

    cart_store_file(path, qoi, static_cast<int>(qoi_len));
  free(qoi);
}

}  // namespace tvfs
