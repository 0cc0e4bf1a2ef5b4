#include "console/carts/cart_forms.h"

#include <lodepng.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_text.h"
#include "engine/compress.h"
#include "console/carts/glyph.h"
#include "console/carts/include.h"
#include "console/carts/notes.h"
#include "console/carts/services.h"
#include "engine/base64.h"
#include "engine/config.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/mem.h"
#include "engine/platform/misc_plat.h"  // host clipboard
#include "engine/save.h"
#include "engine/sha1.h"
#include "engine/strutil.h"
#include "engine/text.h"

int png_load_error = PNG_LOAD_OK;
int last_save_zandev_cart_32k_ex_comp_len = 0;
KelmBitmap *zandev_cart_template = nullptr;

namespace {

constexpr int kPayloadVersion = 0x8000;
constexpr int kPayloadDigest = 0x8006;
constexpr int kUrlBuffer = 62464;
constexpr int kUrlCodeMax = 16384;
constexpr const char kUrlHost[] = "https://www.zandev.net/edu";

// The web-address form writes its code and sprites in base64's web alphabet.
constexpr Base64Alphabet kWeb = Base64Alphabet::web;

struct Buffer {
  uint8_t *p = nullptr;
  explicit Buffer(int n) : p(static_cast<uint8_t *>(kelm_calloc(n))) {}
  ~Buffer() { kelm_free(p); }
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
};

void digest_bytes(const uint8_t *data, int n, uint8_t out[20]) {
  char hex[41];
  kelm_sha1(data, (uint32_t)n, hex);
  for (int i = 0; i < 20; i++) {
    unsigned v = 0;
    sscanf(hex + 2 * i, "%2x", &v);
    out[i] = (uint8_t)v;
  }
}

uint32_t palette_colour(int c) {
  if (!kelm_palette) return 0xFF000000u | (uint32_t)(c * 0x010101);
  const uint8_t *p = kelm_palette->rgb + 3 * (c & 0xFF);
  return 0xFF000000u | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

// Title line n (1 or 2) of the code when it starts with "--": the text after "--" and one
// blank, up to the line end or 31 characters.
bool title_line(const char *code, int n, char out[32]) {
  const char *s = code;
  for (int i = 1; i < n; i++) {
    s = strchr(s, '\n');
    if (!s) return false;
    s++;
  }
  if (strncmp(s, "--", 2) != 0) return false;
  s += 2;
  if (*s == ' ') s++;
  int k = 0;
  while (k < 31 && s[k] && s[k] != '\n') {
    out[k] = s[k];
    k++;
  }
  out[k] = 0;
  return true;
}

// The picture's cartridge before any label: its label window shows the blank-label art.
void draw_cart_back(KelmBitmap *pic) {
  if (zandev_cart_template) {
    kelm_blit(zandev_cart_template, pic, 0, 0, 0, 0, KQ_PNG_W, KQ_PNG_H);
  } else {
    kelm_rectfill(pic, 0, 0, KQ_PNG_W - 1, KQ_PNG_H - 1, 0xFF1D2B53u);
  }
}

// Whether a picture's label window holds the blank-label art a cart without a label was saved
// with (the low two bits of each channel carry the cart's data and do not count).
bool label_window_blank(const KelmBitmap *pic) {
  KelmBitmap *back = kelm_create_bitmap(KQ_PNG_W, KQ_PNG_H, 32);
  if (!back) return false;
  draw_cart_back(back);
  bool blank = true;
  for (int y = 0; y < 128 && blank; y++) {
    const uint8_t *a = pic->rows[KQ_PNG_LABEL_Y + y] + 4 * KQ_PNG_LABEL_X;
    const uint8_t *b = back->rows[KQ_PNG_LABEL_Y + y] + 4 * KQ_PNG_LABEL_X;
    for (int i = 0; i < 4 * 128 && blank; i += 4)
      blank = (a[i] & ~3) == (b[i] & ~3) && (a[i + 1] & ~3) == (b[i + 1] & ~3) &&
              (a[i + 2] & ~3) == (b[i + 2] & ~3);
  }
  kelm_destroy_bitmap(back);
  return blank;
}

void draw_cart_picture(zandev_cart *cart, KelmBitmap *pic) {
  draw_cart_back(pic);
  if (KelmBitmap *lb = cart->label) {
    for (int y = 0; y < 128 && y < lb->h; y++)
      for (int x = 0; x < 128 && x < lb->w; x++)
        kelm_putpixel(pic, KQ_PNG_LABEL_X + x, KQ_PNG_LABEL_Y + y, palette_colour(lb->rows[y][x]));
  }
  // The lettering is the console's own font, as on its screen; a program without the data file
  // has only the engine's.
  cvok *font = cart_machine().console_font();
  if (!font) font = kelm_font2;
  if (font) {
    char t[32];
    if (title_line(cart->code, 1, t))
      kelm_draw_text_ex(pic, t, font, 18, 167, KELM_TEXT_ONE_COLOUR, 0xFFFFF8F0u);
    if (title_line(cart->code, 2, t))
      kelm_draw_text_ex(pic, t, font, 18, 175, KELM_TEXT_ONE_COLOUR, 0xFFFFF8F0u);
    kelm_draw_text_ex(pic, "zandev cartridge", font, 18, 187, KELM_TEXT_ONE_COLOUR, 0xFFA0A0A0u);
  }
}

// The whole stream in a new buffer, at most `max` bytes; null when it is larger or unreadable.
uint8_t *read_stream(KelmFile *f, int max, int *len) {
  *len = 0;
  if (f->kind == KELM_FILE_MEMORY) {
    if (!f->data || f->size > max) return nullptr;
    auto *b = static_cast<uint8_t *>(kelm_malloc(f->size + 1));
    if (b && f->size) memcpy(b, f->data, (size_t)f->size);
    *len = f->size;
    return b;
  }
  if (f->kind != KELM_FILE_DISK || !f->handle) return nullptr;
  if (fseek(f->handle, 0, SEEK_END) != 0) return nullptr;
  long size = ftell(f->handle);
  rewind(f->handle);
  if (size < 0 || size > max) return nullptr;
  auto *b = static_cast<uint8_t *>(kelm_malloc((int)size + 1));
  if (!b) return nullptr;
  *len = (int)fread(b, 1, (size_t)size, f->handle);
  return b;
}

// Decodes a cart picture from its file's bytes (null: the file was too large to read):
// error code as png_load_error, the cart, the picture itself when `picture` is given, and
// whether the picture carries a digest of its data when `digest` is given.
zandev_cart *cart_from_picture_bytes(uint8_t *bytes, int len, KelmBitmap **picture, CartNotes *notes,
                                     bool *digest = nullptr) {
  png_load_error = PNG_LOAD_OK;
  unsigned w = 0, h = 0;
  LodePNGState state;
  lodepng_state_init(&state);
  unsigned err = bytes ? lodepng_inspect(&w, &h, &state, bytes, (size_t)len) : 1;
  lodepng_state_cleanup(&state);
  if (err) {
    png_load_error = PNG_LOAD_UNDECODABLE;
    return nullptr;
  }
  // The size is known from the header: nothing else is decoded.
  if (w != KQ_PNG_W || h != KQ_PNG_H) {
    png_load_error = PNG_LOAD_WRONG_SIZE;
    return nullptr;
  }
  KelmFile *mem = kelm_fopen_memory(bytes, len);
  KelmBitmap *pic = mem ? kelm_load_png_from_file(mem) : nullptr;
  kelm_fclose(mem);
  if (!pic) {
    png_load_error = PNG_LOAD_UNDECODABLE;
    return nullptr;
  }
  Buffer payload(KQ_PNG_PAYLOAD);
  if (!payload.p) {
    kelm_destroy_bitmap(pic);
    png_load_error = PNG_LOAD_UNDECODABLE;
    return nullptr;
  }
  for (int k = 0; k < KQ_PNG_PAYLOAD; k++) {
    const uint8_t *px = pic->rows[k / KQ_PNG_W] + 4 * (k % KQ_PNG_W);  // B, G, R, A
    payload.p[k] = (uint8_t)((px[0] & 3) | (px[1] & 3) << 2 | (px[2] & 3) << 4 | (px[3] & 3) << 6);
  }
  int version = payload.p[kPayloadVersion];
  if (version > KQ_CART_VERSION && !cart_accept_future) {
    cart_note_line(notes, -1, 0, "future version: %d", version);
    kelm_destroy_bitmap(pic);
    png_load_error = PNG_LOAD_FUTURE_VERSION;
    return nullptr;
  }
  bool has_digest = false;
  for (int i = 0; i < 20; i++) has_digest = has_digest || payload.p[kPayloadDigest + i];
  if (digest) *digest = has_digest;
  if (has_digest) {
    uint8_t d[20];
    digest_bytes(payload.p, KQ_BLOCK_SIZE, d);
    if (memcmp(d, payload.p + kPayloadDigest, 20) != 0) {
      cart_note_line(notes, -1, 0, "cartridge data is corrupted");
      kelm_destroy_bitmap(pic);
      png_load_error = PNG_LOAD_CORRUPTED;
      return nullptr;
    }
  }
  zandev_cart *c = kelm_create_zandev_cart();
  if (!c) {
    kelm_destroy_bitmap(pic);
    png_load_error = PNG_LOAD_UNDECODABLE;
    return nullptr;
  }
  c->version = version;
  load_zandev_cart_32k(c, payload.p);
  if (picture)
    *picture = pic;
  else
    kelm_destroy_bitmap(pic);
  return c;
}

// The same, from a stream.
zandev_cart *read_cart_picture(KelmFile *f, KelmBitmap **picture, CartNotes *notes) {
  if (!f) {
    png_load_error = PNG_LOAD_CANNOT_OPEN;
    return nullptr;
  }
  int len = 0;
  uint8_t *bytes = read_stream(f, KQ_CART_FILE_MAX, &len);
  zandev_cart *c = cart_from_picture_bytes(bytes, len, picture, notes);
  kelm_free(bytes);
  return c;
}

// A picture cart takes its label from the picture; one saved without a label (its window shows
// the blank-label art) comes back without one, so it is still asked for before an export.
zandev_cart *with_picture_label(zandev_cart *c, KelmBitmap *pic) {
  if (c && pic && !(pic->w == KQ_PNG_W && pic->h == KQ_PNG_H && pic->bpp == 32 && label_window_blank(pic))) {
    KelmBitmap *label = zandev_label_from_cart_picture(pic);
    if (label) {
      kelm_destroy_bitmap(c->label);
      c->label = label;
    }
  }
  kelm_destroy_bitmap(pic);
  return c;
}

zandev_cart *read_cart_picture_with_label(KelmFile *f, CartNotes *notes) {
  KelmBitmap *pic = nullptr;
  zandev_cart *c = read_cart_picture(f, &pic, notes);
  return with_picture_label(c, pic);
}

// The cart in a .kq.rom file's first bytes: a whole block, or compressed code alone.
zandev_cart *cart_from_rom_bytes(const uint8_t *bytes, int n) {
  Buffer block(KQ_BLOCK_SIZE);
  if (!block.p) return nullptr;
  n = std::min(n, KQ_BLOCK_SIZE);
  memcpy(block.p, bytes, (size_t)n);
  if (n <= KQ_BLOCK_CODE_MAX) {
    memmove(block.p + KQ_BLOCK_CODE, block.p, (size_t)n);
    memset(block.p, 0, KQ_BLOCK_CODE_MAX);
  }
  zandev_cart *c = kelm_create_zandev_cart();
  if (!c) return nullptr;
  load_zandev_cart_32k(c, block.p);
  c->version = KQ_CART_VERSION;
  return c;
}

zandev_cart *lua_cart_from_text(char *text) {
  if (!text) return nullptr;
  zandev_cart *c = kelm_create_zandev_cart();
  if (c) {
    int n = (int)strlen(text);
    memcpy(c->code, text, (size_t)n);
    c->code[n] = '\n';
  }
  kelm_free(text);
  return c;
}

// A candidate cart file, read once: its first bytes (the whole file unless `whole` is false)
// and its name.
struct CartFile {
  const char *path;
  uint8_t *data = nullptr;
  int len = 0;
  bool whole = false;
  explicit CartFile(const char *p) : path(p) {}
  ~CartFile() { kelm_free(data); }
  CartFile(const CartFile &) = delete;
  CartFile &operator=(const CartFile &) = delete;

  // Reads at most `max` bytes, and one more to tell whether the file is longer; false when the
  // file does not open or no memory could be had for it.
  bool read(int max) {
    KelmFile *f = kelm_fopen(path, "rb");
    if (!f) return false;
    int cap = 0;
    bool complete = true;
    for (;;) {
      if (len == cap) {
        cap = std::min(std::max(cap * 2, 65536), max + 1);
        if (len == cap) break;
        auto *grown = static_cast<uint8_t *>(kelm_realloc(data, cap + 1));
        if (!grown) {
          complete = false;
          break;
        }
        data = grown;
      }
      const int got = kelm_fread(data + len, 1, cap - len, f);
      if (got <= 0) break;
      len += got;
    }
    kelm_fclose(f);
    whole = complete && len <= max;
    len = std::min(len, max);
    // A zero follows the bytes kept, so a reader that looks a byte ahead of them meets neither the
    // file's next byte nor memory never written.
    if (data) data[len] = 0;
    return data != nullptr;
  }
};

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A picture's data is checked by its digest and the picture format's own checksums: damage
// to its bytes is refused, not read. Of what loads, what its data tells is said: a picture
// without a digest (its data cannot show damage) and another format version. A picture drawn
// or encoded otherwise than this console does it is not told: the data it carries is the same.
zandev_cart *picture_form(const CartFile &f, CartNotes *notes) {
  KelmBitmap *pic = nullptr;
  bool digest = true;
  zandev_cart *c = cart_from_picture_bytes(f.whole ? f.data : nullptr, f.len, &pic, notes, &digest);
  if (c) {
    const char *name = kelm_get_filename_without_path(f.path);
    if (c->version != KQ_CART_VERSION)
      cart_note_line(notes, 9, 0, "%s: version %d, a save writes version %d", name, c->version,
                     KQ_CART_VERSION);
    if (!digest) cart_note_line(notes, 9, 0, "%s: no digest, so damage to its data cannot show", name);
  }
  return with_picture_label(c, pic);
}

zandev_cart *text_form(const CartFile &f, CartNotes *notes) {
  KelmFile *mem = kelm_fopen_memory(f.data, f.len);
  zandev_cart *c = mem ? kelm_load_zandev_cart_from_file(mem, notes) : nullptr;
  kelm_fclose(mem);
  return c;
}

// The forms a cart file may take, in the order they are tried: by their first bytes (the
// picture's signature, the text cart's header line), else by the file's name. A form that
// fails hands the file on to the next: a ROM block may begin with the picture's signature.
struct CartForm {
  const char *name;
  bool (*test)(const CartFile &f);
  zandev_cart *(*load)(const CartFile &f, CartNotes *notes);
  // When the reader itself found nothing to tell: names how the file differs from what a save
  // of the cart writes. None for the picture, whose digest and checksums refuse damage (its
  // reader tells what its data shows), and for plain Lua, which a save never writes over.
  void (*differences)(const CartFile &f, zandev_cart *c, CartNotes *notes);
};

// A .kq.rom file is a block with no digest and no end marker: whatever its bytes, they read as
// one (a short file padded with zeros, compressed code alone up to the code area's size, bytes
// beyond the block ignored). All the reader needs is the file's first block, read whole.
bool rom_file_readable(const CartFile &f) { return f.whole || f.len >= KQ_BLOCK_SIZE; }

// The block's content is read whatever it holds; every difference its bytes can show is told:
// a file of another size than a block (code alone, when it is no longer than the code area),
// code that unpacks to another length than its header declares, and, in a whole block, code
// packed otherwise than a save packs it or bytes after it. A save over such a file keeps the
// original first (its bytes are not what a save writes). A changed byte of the data before the
// code reads as data: the form has no digest to show it.
zandev_cart *rom_form(const CartFile &f, CartNotes *notes) {
  zandev_cart *c = cart_from_rom_bytes(f.data, f.len);
  if (!c) return nullptr;
  const char *name = kelm_get_filename_without_path(f.path);
  if (!f.whole) {
    cart_note_line(notes, 9, 0, "%s is longer than a cart: read its first %d bytes", name, KQ_BLOCK_SIZE);
  } else if (f.len > KQ_BLOCK_CODE_MAX && f.len != KQ_BLOCK_SIZE) {
    cart_note_line(notes, 9, 0, "%s is %d bytes, not %d: damaged", name, f.len, KQ_BLOCK_SIZE);
  } else if (f.len <= KQ_BLOCK_CODE_MAX && notes) {
    // Code alone is what an export of the code only writes: its bytes are then the code as this
    // console packs it. Anything else this short may be a block cut short, or code packed by
    // another program: its size is told, and what it read as.
    Buffer packed(KQ_FLATTEN_BUFFER);
    const int text_len = (int)strlen(c->code);
    const bool code_alone =
        f.len > 0 && packed.p &&
        compress_mini(reinterpret_cast<const uint8_t *>(c->code), packed.p, text_len) == f.len &&
        memcmp(packed.p, f.data, (size_t)f.len) == 0;
    if (code_alone)
      cart_note_line(notes, 9, 0, "%s is %d bytes: code alone, no data", name, f.len);
    else
      cart_note_line(notes, 9, 0, "%s is %d bytes, not %d: read as code alone", name, f.len, KQ_BLOCK_SIZE);
  }
  const uint8_t *code = f.len > KQ_BLOCK_CODE_MAX ? f.data + KQ_BLOCK_CODE : f.data;
  const int code_bytes =
      f.len > KQ_BLOCK_CODE_MAX ? std::max(0, std::min(f.len, KQ_BLOCK_SIZE) - KQ_BLOCK_CODE) : f.len;
  if (code_bytes >= 8 && is_compressed_format_header(code) == CODE_FORM_VQA) {
    const int declared = code[4] << 8 | code[5];
    const int got = (int)strlen(c->code);
    if (got != declared) cart_note_line(notes, 9, 0, "%s: code damaged, %d of %d chars", name, got, declared);
  }
  return c;
}

// How a whole block differs from what a save of the cart read from it writes, named by the
// first byte that differs. The data before the code always reads back as it stands; the code
// area may hold code packed otherwise (another packer, the old packed form, damage that still
// unpacks), text that is not packed at all, or bytes after the code, where a save writes zeros.
void rom_differences(const CartFile &f, zandev_cart *c, CartNotes *notes) {
  if (!f.whole || f.len != KQ_BLOCK_SIZE) return;
  const char *name = kelm_get_filename_without_path(f.path);
  Buffer block(KQ_BLOCK_SIZE);
  if (!block.p) return;
  if (save_zandev_cart_32k_flattened(c, block.p, nullptr) != CART_BLOCK_OK) {
    cart_note_line(notes, 9, 0, "%s: not as this console writes it", name);
    return;
  }
  int d = 0;
  while (d < KQ_BLOCK_SIZE && block.p[d] == f.data[d]) d++;
  if (d == KQ_BLOCK_SIZE) return;
  const uint8_t *code = f.data + KQ_BLOCK_CODE;
  const int form = is_compressed_format_header(code);
  if (d < KQ_BLOCK_CODE)
    cart_note_line(notes, 9, 0, "%s: byte 0x%04x not as this console writes it", name, d);
  else if (d >= KQ_BLOCK_CODE + last_save_zandev_cart_32k_ex_comp_len && form != CODE_FORM_LEGACY)
    cart_note_line(notes, 9, 0, "%s: bytes after its code, first at 0x%04x", name, d);
  else if (form == CODE_FORM_LEGACY)
    cart_note_line(notes, 9, 0, "%s: code in the old packed form", name);
  else if (form == CODE_FORM_PLAIN)
    cart_note_line(notes, 9, 0, "%s: code not packed, read as text (%d chars)", name, (int)strlen(c->code));
  else
    cart_note_line(notes, 9, 0, "%s: code not packed as this console packs it", name);
}

void text_differences(const CartFile &f, zandev_cart *c, CartNotes *notes) {
  kelm_note_text_cart_differences(f.data, f.len, c, kelm_get_filename_without_path(f.path), notes);
}

constexpr CartForm kCartForms[] = {
    {"picture", [](const CartFile &f) { return f.len >= 8 && memcmp(f.data, kPngSignature, 8) == 0; },
     picture_form, nullptr},
    {"text", [](const CartFile &f) { return kelm_is_zandev_text_cart(f.data, f.len); }, text_form,
     text_differences},
    {"rom",
     [](const CartFile &f) { return kelm_strcasestr(f.path, ".rom") != nullptr && rom_file_readable(f); },
     rom_form, rom_differences},
    {"lua", [](const CartFile &f) { return kelm_strcasestr(f.path, ".lua") != nullptr; },
     [](const CartFile &f, CartNotes *) {
       return lua_cart_from_text(
           zandev_text_from_bytes(f.data, std::min(f.len, KQ_LUA_FILE_MAX), KQ_CODE_MAX - 1));
     },
     nullptr},
};
struct TextOut {
  char *out;
  int cap;
  int len = 0;
  void put(char ch) {
    if (len < cap - 1) out[len++] = ch;
    out[len] = 0;
  }
  void put(const char *s, int n) {
    for (int i = 0; i < n; i++) put(s[i]);
  }
};

}  // namespace

int save_zandev_cart_32k_ex(zandev_cart *cart, uint8_t *block, int flatten, CartNotes *notes) {
  memset(block, 0, KQ_BLOCK_SIZE);
  {
    ZandevAudioLock lock;
    for (int a = 0; a < KQ_CART_MEM_SIZE; a++) block[a] = (uint8_t)zandev_cart_peek(cart, a);
  }
  Buffer flat(flatten ? KQ_FLATTEN_BUFFER : 1);
  const char *text = cart->code;
  if (flatten) {
    if (!flat.p || zandev_flatten_includes(cart->code, reinterpret_cast<char *>(flat.p), notes) != 0)
      return CART_BLOCK_INCLUDE_FAILED;
    text = reinterpret_cast<char *>(flat.p);
  }
  int len = (int)strlen(text);
  // The compressed stream holds the text's length in 16 bits: a longer text would lose its end.
  if (len > KQ_CODE_MAX) {
    last_save_zandev_cart_32k_ex_comp_len = len;
    return CART_BLOCK_CODE_TOO_LARGE;
  }
  Buffer packed(KQ_FLATTEN_BUFFER);
  if (!packed.p) return CART_BLOCK_CODE_TOO_LARGE;
  int n = compress_mini(reinterpret_cast<const uint8_t *>(text), packed.p, len);
  last_save_zandev_cart_32k_ex_comp_len = n;
  if (n > KQ_BLOCK_CODE_MAX) return CART_BLOCK_CODE_TOO_LARGE;
  memcpy(block + KQ_BLOCK_CODE, packed.p, (size_t)n);
  return CART_BLOCK_OK;
}

int save_zandev_cart_32k(zandev_cart *cart, uint8_t *block) {
  return save_zandev_cart_32k_ex(cart, block, 0, nullptr);
}
int save_zandev_cart_32k_flattened(zandev_cart *cart, uint8_t *block, CartNotes *notes) {
  return save_zandev_cart_32k_ex(cart, block, 1, notes);
}

void load_zandev_cart_32k(zandev_cart *cart, const uint8_t *block) {
  for (int a = 0; a < KQ_CART_MEM_SIZE; a++) zandev_cart_poke(cart, a, block[a]);
  if (!cart->code) cart->code = static_cast<char *>(kelm_calloc(KQ_CODE_BUFFER));
  if (!cart->code) return;
  const uint8_t *code = block + KQ_BLOCK_CODE;
  if (is_compressed_format_header(code)) {
    decompress_mini(code, KQ_BLOCK_CODE_MAX, reinterpret_cast<uint8_t *>(cart->code), KQ_CODE_BUFFER);
  } else {
    memset(cart->code, 0, KQ_CODE_BUFFER);
    int n = (int)strnlen(reinterpret_cast<const char *>(code), KQ_BLOCK_CODE_MAX);
    memcpy(cart->code, code, (size_t)n);
  }
}

namespace {

// The bytes of the cart as a picture file (free them with free()); false when the block could
// not be built (the notes say so) or the picture not encoded.
bool cart_picture_bytes(zandev_cart *cart, int flatten, CartNotes *notes, unsigned char **png, size_t *n) {
  *png = nullptr;
  *n = 0;
  Buffer payload(KQ_PNG_PAYLOAD);
  if (!payload.p || save_zandev_cart_32k_ex(cart, payload.p, flatten, notes) != CART_BLOCK_OK) {
    cart_note_line(notes, 8, 0, "could not compress code\n");
    return false;
  }
  payload.p[kPayloadVersion] = KQ_CART_VERSION;
  memcpy(payload.p + kPayloadVersion + 1, KQ_PROGRAM_VERSION, 3);
  payload.p[0x8004] = (uint8_t)KQ_PLATFORM_CHAR;
  digest_bytes(payload.p, KQ_BLOCK_SIZE, payload.p + kPayloadDigest);

  KelmBitmap *pic = kelm_create_bitmap(KQ_PNG_W, KQ_PNG_H, 32);
  if (!pic) return false;
  draw_cart_picture(cart, pic);
  for (int k = 0; k < KQ_PNG_PAYLOAD; k++) {
    uint8_t b = payload.p[k];
    uint8_t *px = pic->rows[k / KQ_PNG_W] + 4 * (k % KQ_PNG_W);  // B, G, R, A
    px[0] = (uint8_t)((px[0] & ~3) | (b & 3));
    px[1] = (uint8_t)((px[1] & ~3) | ((b >> 2) & 3));
    px[2] = (uint8_t)((px[2] & ~3) | ((b >> 4) & 3));
    px[3] = (uint8_t)((px[3] & ~3) | ((b >> 6) & 3));
  }
  const unsigned err = kelm_encode_png_bitmap(png, n, pic);
  kelm_destroy_bitmap(pic);
  return err == 0;
}

}  // namespace

int save_zandev_cart_png_ex(zandev_cart *cart, const char *path, int flatten, CartNotes *notes) {
  unsigned char *png = nullptr;
  size_t n = 0;
  if (!cart_picture_bytes(cart, flatten, notes, &png, &n)) {
    free(png);
    return 2;
  }
  const int r = kelm_save_bytes(path, png, n);
  free(png);
  return r == 0 ? 0 : 1;
}

int save_zandev_cart_png(zandev_cart *cart, const char *path, CartNotes *notes) {
  return save_zandev_cart_png_ex(cart, path, 0, notes);
}
int save_zandev_cart_png_flattened(zandev_cart *cart, const char *path, CartNotes *notes) {
  return save_zandev_cart_png_ex(cart, path, 1, notes);
}

zandev_cart *load_zandev_cart_png_from_file(KelmFile *f, CartNotes *notes) {
  return read_cart_picture(f, nullptr, notes);
}

zandev_cart *load_zandev_cart_png(const char *path, CartNotes *notes) {
  KelmFile *f = path ? kelm_fopen(path, "rb") : nullptr;
  zandev_cart *c = read_cart_picture_with_label(f, notes);
  kelm_fclose(f);
  return c;
}

KelmBitmap *zandev_label_from_cart_picture(KelmBitmap *pic) {
  if (!pic || pic->w != KQ_PNG_W || pic->h != KQ_PNG_H || pic->bpp != 32 || !kelm_palette) return nullptr;
  KelmBitmap *label = kelm_create_bitmap(128, 128, 8);
  if (!label) return nullptr;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) {
      const uint8_t *px = pic->rows[KQ_PNG_LABEL_Y + y] + 4 * (KQ_PNG_LABEL_X + x);
      int r = px[2] & ~3, g = px[1] & ~3, b = px[0] & ~3;
      int best = 0, best_d = 1 << 30;
      for (int i = 0; i < 32; i++) {
        int c = i < 16 ? i : 128 + i - 16;
        const uint8_t *p = kelm_palette->rgb + 3 * c;
        int d = (r - p[0]) * (r - p[0]) + (g - p[1]) * (g - p[1]) + (b - p[2]) * (b - p[2]);
        if (d < best_d) {
          best_d = d;
          best = c;
        }
      }
      label->rows[y][x] = (uint8_t)best;
    }
  return label;
}

int save_zandev_cart_rom_ex(zandev_cart *cart, const char *path, int code_only, CartNotes *notes) {
  Buffer block(KQ_BLOCK_SIZE);
  if (!block.p || save_zandev_cart_32k_flattened(cart, block.p, notes) != CART_BLOCK_OK) {
    cart_note_line(notes, 8, 0, "could not compress code\n");
    return 1;
  }
  const uint8_t *code = block.p + KQ_BLOCK_CODE;
  int code_len = last_save_zandev_cart_32k_ex_comp_len;
  if (path && strstr(path, "@clip")) {
    KelmFile *text = kelm_create_buffer(code_len * 3 + 16);
    if (!text) return 1;
    for (int i = 0; i < code_len; i++) {
      char hex[4];
      snprintf(hex, sizeof hex, "%02x", code[i]);
      cbuffer_add_data(text, hex, 2);
      if (i % 32 == 31) cbuffer_add_uint8(text, '\n');
    }
    cbuffer_add_uint8(text, 0);
    kelm_set_clipboard_text(reinterpret_cast<char *>(text->data));
    kelm_destroy_buffer(text);
    cart_note_line(notes, -1, 0, "hexdump %d bytes to clipboard", code_len);
    return 0;
  }
  KelmSave save;
  if (kelm_save_begin(&save, path) != 0) return 1;
  const uint8_t *data = code_only ? code : block.p;
  int n = code_only ? code_len : KQ_BLOCK_SIZE;
  cart_note_line(notes, -1, 0, code_only ? "writing %d bytes (code only)" : "writing %d bytes", n);
  if (n > 0 && kelm_fwrite(data, 1, n, save.f) != n) {
    kelm_save_abort(&save);
    return 1;
  }
  return kelm_save_commit(&save) == 0 ? 0 : 1;
}

int save_zandev_cart_rom(zandev_cart *cart, const char *path, CartNotes *notes) {
  return save_zandev_cart_rom_ex(cart, path, 0, notes);
}

zandev_cart *load_zandev_cart_rom(const char *path) {
  KelmFile *f = path ? kelm_fopen(path, "rb") : nullptr;
  if (!f) return nullptr;
  Buffer block(KQ_BLOCK_SIZE);
  if (!block.p) {
    kelm_fclose(f);
    return nullptr;
  }
  // Bytes beyond the block are never needed, so they are never read.
  int n = kelm_fread(block.p, 1, KQ_BLOCK_SIZE, f);
  kelm_fclose(f);
  if (n < 0) return nullptr;
  return cart_from_rom_bytes(block.p, n);
}

char *zandev_read_text_file(const char *path, int max_len) {
  KelmFile *f = path ? kelm_fopen(path, "rb") : nullptr;
  if (!f) return nullptr;
  Buffer raw(KQ_LUA_FILE_MAX + 1);
  int n = raw.p ? kelm_fread(raw.p, 1, KQ_LUA_FILE_MAX, f) : -1;
  kelm_fclose(f);
  if (n < 0) return nullptr;
  return zandev_text_from_bytes(raw.p, n, max_len);
}

char *zandev_text_from_bytes(const uint8_t *b, int n, int max_len) {
  int skip = 0, unit = 1;
  bool big_endian = false;
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    skip = 3;
  } else if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) {
    skip = 4, unit = 4, big_endian = true;
  } else if (n >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) {
    skip = 4, unit = 4;
  } else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    skip = 2, unit = 2;
  } else if (n >= 4 && b[0] == 0xFE && b[1] == 0xFF && (b[2] || b[3])) {
    skip = 2, unit = 2, big_endian = true;
  }
  int units = (n - skip) / unit;
  Buffer text(units * 10 + 2);
  if (!text.p) return nullptr;
  char *o = reinterpret_cast<char *>(text.p);
  int len = 0;
  for (int u = 0; u < units; u++) {
    const uint8_t *p = b + skip + u * unit;
    int low_at = big_endian ? unit - 1 : 0;
    bool wide = false;
    for (int i = 0; i < unit; i++) wide = wide || (i != low_at && p[i]);
    // CR is dropped, and so is a NUL byte: it would end the code early and lose the rest of the file.
    if (wide) {
      o[len++] = '_';
      o[len++] = 'x';
      for (int i = 0; i < unit; i++) len += snprintf(o + len, 3, "%02x", p[i]);
    } else if (p[low_at] != '\r' && p[low_at] != 0) {
      o[len++] = (char)p[low_at];
    }
  }
  o[len++] = '\n';
  o[len] = 0;
  char *glyphs = convert_escaped_to_glyphs(o, nullptr);
  if (glyphs && (int)strlen(glyphs) > max_len) glyphs[max_len] = 0;
  return glyphs;
}

zandev_cart *load_zandev_cart_lua(const char *path) {
  return lua_cart_from_text(zandev_read_text_file(path, KQ_CODE_MAX - 1));
}

int save_zandev_cart_by_name(zandev_cart *cart, const char *path, CartNotes *notes) {
  if (kelm_strcasestr(path, ".png")) return save_zandev_cart_png(cart, path, notes);
  if (kelm_strcasestr(path, ".rom")) return save_zandev_cart_rom(cart, path, notes);
  return kelm_save_zandev_cart(cart, path);
}

namespace {

// What save_zandev_cart_by_name would write for the cart at `path`; false when it would write
// nothing (the block cannot be built).
bool cart_bytes_by_name(zandev_cart *cart, const char *path, std::vector<uint8_t> *out) {
  if (kelm_strcasestr(path, ".png")) {
    unsigned char *png = nullptr;
    size_t n = 0;
    const bool ok = cart_picture_bytes(cart, 0, nullptr, &png, &n);
    if (ok) out->assign(png, png + n);
    free(png);
    return ok;
  }
  if (kelm_strcasestr(path, ".rom")) {
    out->resize(KQ_BLOCK_SIZE);
    return save_zandev_cart_32k_flattened(cart, out->data(), nullptr) == CART_BLOCK_OK;
  }
  KelmFile *buf = kelm_create_buffer(65536);
  if (!buf) return false;
  const bool ok = kelm_save_zandev_cart_to_file(cart, buf) == 0;
  if (ok) out->assign(buf->data, buf->data + buf->size);
  kelm_destroy_buffer(buf);
  return ok;
}

}  // namespace

bool cart_reproduces_file(zandev_cart *cart, const char *path) {
  if (!cart || !path) return false;
  CartFile file(path);
  if (!file.read(KQ_CART_FILE_MAX) || !file.whole) return false;
  std::vector<uint8_t> written;
  if (!cart_bytes_by_name(cart, path, &written)) return false;
  return written.size() == (size_t)file.len &&
         (file.len == 0 || memcmp(written.data(), file.data, written.size()) == 0);
}

zandev_cart *read_cart_file(const char *path, zandev_cart *(*read)(KelmFile *f, CartNotes *notes),
                            CartNotes *notes) {
  KelmFile *f = kelm_fopen(path, "rb");
  if (!f) return nullptr;
  zandev_cart *c = read(f, notes);
  kelm_fclose(f);
  return c;
}

zandev_cart *load_zandev_cart_any_format(const char *path, CartNotes *notes) {
  cart_load_error = CART_LOAD_OK;
  if (!path || !*path) return nullptr;
  CartFile file(path);
  if (!file.read(KQ_CART_FILE_MAX)) {
    png_load_error = PNG_LOAD_CANNOT_OPEN;
    return nullptr;
  }
  // The readers of the forms not tried would have found the file not theirs; the picture
  // reader, when tried, leaves its own code for the caller.
  png_load_error = PNG_LOAD_UNDECODABLE;
  for (const CartForm &form : kCartForms) {
    if (!form.test(file)) continue;
    const int told = notes ? notes->count : 0;
    if (zandev_cart *c = form.load(file, notes)) {
      // A file the reader took without a word may still not be what a save writes: as read,
      // before anything changes the cart, the load names how.
      if (notes && notes->count == told && form.differences) form.differences(file, c, notes);
      return c;
    }
  }
  return nullptr;
}

int zandev_cart_url(zandev_cart *cart, char *out, int capacity, CartNotes *notes) {
  Buffer block(KQ_BLOCK_SIZE);
  if (!block.p || save_zandev_cart_32k_flattened(cart, block.p, notes) != CART_BLOCK_OK) return -1;
  TextOut b{out, capacity};
  out[0] = 0;
  for (const char *s = kUrlHost; *s; s++) b.put(*s);
  for (const char *s = "/?c="; *s; s++) b.put(*s);
  {
    Base64EncodeState state;
    base64_init_encodestate(&state, kWeb);
    char text[4 * KQ_BLOCK_CODE_MAX / 3 + 8];
    const int code_len = last_save_zandev_cart_32k_ex_comp_len < KQ_BLOCK_CODE_MAX
                             ? last_save_zandev_cart_32k_ex_comp_len
                             : KQ_BLOCK_CODE_MAX;
    int n = base64_encode_block(block.p + KQ_BLOCK_CODE, code_len, text, &state);
    n += base64_encode_blockend(text + n, &state);
    b.put(text, n);
  }
  int last = -1;
  for (int k = 0; k < 128 * 128; k++)
    if (cart->gfx->rows[k / 128][k % 128] & 15) last = k;
  if (last >= 0) {
    for (const char *s = "&g="; *s; s++) b.put(*s);
    int k = 0;
    while (k <= last) {
      int c = cart->gfx->rows[k / 128][k % 128] & 15;
      int n = 1;
      while (k + n <= last && n < 67 && (cart->gfx->rows[(k + n) / 128][(k + n) % 128] & 15) == c) n++;
      if (n <= 3) {
        b.put(base64_encode_value(c | (n - 1) << 4, kWeb));
      } else {
        b.put(base64_encode_value(c | 0x30, kWeb));
        b.put(base64_encode_value(n - 4, kWeb));
      }
      k += n;
    }
  }
  return b.len;
}

void save_cart_to_url(zandev_cart *cart, CartNotes *notes) {
  Buffer url(kUrlBuffer);
  if (!url.p) return;
  char *text = reinterpret_cast<char *>(url.p);
  int len = zandev_cart_url(cart, text, kUrlBuffer, notes);
  if (len < 0) {
    cart_note_line(notes, 8, 0, "could not compress code\n");
    return;
  }
  if (len < KQ_URL_MAX) {
    kelm_set_clipboard_text(text);
    cart_note_line(notes, -1, 0, "copied url to clipboard");
  } else {
    cart_note_line(notes, 9, 0, "** failed: url is too long");
  }
  cart_note_line(notes, -1, 0, "%d / 2040 chars", len);
}

void load_data_from_url(zandev_cart *cart, const char *code_text, const char *sprite_text) {
  if (!cart) return;
  if (code_text && *code_text) {
    // Only the first characters, enough for 16 KB of code bytes (21,846 digits), are decoded.
    Buffer packed(kUrlCodeMax + 1);
    if (packed.p) {
      Base64DecodeState state;
      base64_init_decodestate(&state, kWeb);
      const int n = base64_decode_block(code_text, (int)strnlen(code_text, (kUrlCodeMax * 4 + 2) / 3),
                                        packed.p, &state);
      memset(cart->code, 0, KQ_CODE_BUFFER);
      decompress_mini(packed.p, n, reinterpret_cast<uint8_t *>(cart->code), KQ_CODE_BUFFER);
      cart_machine().split_code_to_tabs();
    }
  }
  if (sprite_text && *sprite_text) {
    int k = 0;
    for (const char *s = sprite_text; *s && k < 128 * 128; s++) {
      const int v = base64_decode_value((unsigned char)*s, kWeb);
      int n = ((v >> 4) & 3) + 1;
      if (n == 4 && s[1]) {
        n = base64_decode_value((unsigned char)s[1], kWeb) + 4;
        s++;
      }
      for (int i = 0; i < n && k < 128 * 128; i++, k++) cart->gfx->rows[k / 128][k % 128] = (uint8_t)(v & 15);
    }
    // The shared half follows the sprite sheet.
    for (int i = 0; i < 0x1000; i++)
      cart->map->rows[32 + i / 128][i % 128] = (uint8_t)zandev_cart_peek(cart, KQ_MEM_SHARED + i);
  }
}
