// The ROM cart form: "tvq", a version byte, the compressed size and one LZ4 block holding every
// entry of a folder (path, zero byte, size and bytes for a file; a folder's path ends in "/").
#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

#include "engine/compress.h"
#include "engine/lz4_size.h"
#include "engine/path.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/fs/stage.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/services.h"

namespace tvfs {

namespace {

constexpr int kMaxPayload = 0x4000000;  // 64 MiB decompressed
constexpr size_t kMaxRelPath = 400;
constexpr int kVqaScratch = 65536;
constexpr int kFlagNoLabel = 4;
constexpr int kFlagLabelText = 8;

void store_main_lua(const char *folder, const char *text) {
  char path[1024];
  if (cart_join(path, folder, "main.lua", 8))
    cart_store_file(path, reinterpret_cast<const uint8_t *>(text), static_cast<int>(strlen(text)));
}

constexpr char kOverCap[] = "it unpacks to more than a cart may hold (64 MiB)";

// Unpacks a ROM's block of c bytes into `out`: its length, 0 when it does not unpack, -1 when
// it would pass the 64 MiB cap. The block's own sequences say what it makes, and they are
// measured first (one look at each byte), so a block past the cap is refused before any room
// is taken or a byte unpacked, and the room taken is what the block makes.
int unpack_block(const uint8_t *block, uint32_t c, std::unique_ptr<uint8_t[]> &out) {
  const int64_t size = kelm_lz4_decoded_size(block, c, kMaxPayload);
  if (size > kMaxPayload) return -1;
  if (size <= 0) return 0;
  out = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
  const int got =
      LZ4_decompress_safe(reinterpret_cast<const char *>(block), reinterpret_cast<char *>(out.get()),
                          static_cast<int>(c), static_cast<int>(size));
  return got == size ? got : 0;
}

}  // namespace

bool cart_join(char *out, const char *folder, const char *rel, size_t rel_len) {
  if (!kelm_join_path(folder, std::string(rel, rel_len).c_str(), out)) return false;

  Buffer *f = normalise_tarvolin_path(folder);
  Buffer *p = normalise_tarvolin_path(out);
  const bool inside = f != nullptr && p != nullptr && ram_path_is_inside_origin(p, f, 0) != 0;
  destroy_buffer(f);
  destroy_buffer(p);
  return inside;
}

bool cart_unpack_refused = false;
const char *cart_unpack_damage = nullptr;

bool cart_store_file(const char *path, const uint8_t *data, int len, bool *made) {
  if (made != nullptr) *made = false;
  // no room: the caller refuses the whole cart, and the log says why (the share of sandboxed
  // programs names its setting)
  if (const std::string why = pdisk_ram_refusal(path, 0, len); !why.empty()) {
    klog("** %s: no cart is unpacked at %s", why.c_str(), path);
    return false;
  }
  FileRecord *f = pfopen(path, "w");
  if (f == nullptr) return true;
  if (made != nullptr) *made = true;
  if (len > 0) pfwrite(data, 1, len, f);
  pfclose(f);
  return true;
}

namespace {

// The entries of a folder back to back, as a ROM cart holds them before compression.
Buffer *rom_payload(const Buffer *folder, int flags) {
  Buffer *payload = create_buffer_2(65536, kPathGroup);
  cart_for_each_entry(folder, [&](const FileRecord *f, const char *rel) {
    if ((flags & kFlagNoLabel) != 0 && (strcmp(rel, "label.png") == 0 || strcmp(rel, "label.qoi") == 0))
      return;
    if ((flags & kFlagLabelText) != 0 && strcmp(rel, ".info.vok") == 0) extract_label_text(f->contents);
    const bool dir = (f->attributes & PFILE_ATTR_FOLDER) != 0;
    bwrite(rel, 1, static_cast<int>(strlen(rel)), payload);
    if (dir) bwrite_uint8('/', payload);
    bwrite_uint8(0, payload);
    if (dir) return;
    const int size = f->contents->length;
    if (size < 255) {
      bwrite_uint8(size, payload);
    } else {
      bwrite_uint8(255, payload);
      bwrite_uint32(static_cast<uint32_t>(size), payload);
    }
    bwrite(f->contents->data, 1, size, payload);
  });
  return payload;
}

}  // namespace

int write_tvq_rom_from_ram_files(Buffer *out, const Buffer *folder, int flags) {
  out->cursor = out->length;
  bwrite("tvq", 1, 3, out);
  bwrite_uint8(2, out);
  Buffer *payload = rom_payload(folder, flags);
  const int bound = LZ4_compressBound(payload->length);
  const int at = out->cursor;
  ballocate(out, static_cast<uint64_t>(at) + 4 + static_cast<uint64_t>(bound));
  const int c = LZ4_compress_HC(reinterpret_cast<const char *>(payload->data),
                                reinterpret_cast<char *>(out->data + at + 4), payload->length, bound, 9);
  destroy_buffer(payload);
  bwrite_uint32(static_cast<uint32_t>(c), out);
  out->cursor = at + 4 + c;
  out->length = std::max(out->length, out->cursor);
  return 0;
}

const char *tvq_rom_damage(const Buffer *b) {
  const uint8_t *d = b->data;
  const int64_t n = b->length;
  if (n >= 8 && d[0] == 0 && memcmp(d + 1, "vqa", 3) == 0)  // old code: its total length is in its header
    return (d[6] << 8 | d[7]) > n ? "its compressed code is cut short" : nullptr;
  if (n < 8 || memcmp(d, "tvq", 3) != 0) return "it is no ROM cart";
  const uint32_t c = static_cast<uint32_t>(d[4] | d[5] << 8 | d[6] << 16) | static_cast<uint32_t>(d[7]) << 24;
  if (c == 0 || c > n - 8) return "its contents are cut short";
  std::unique_ptr<uint8_t[]> payload;
  const int raw = unpack_block(d + 8, c, payload);
  return raw > 0 ? nullptr : raw < 0 ? kOverCap : "its compressed contents do not unpack";
}

bool tvq_rom_reproduces(const uint8_t *d, int64_t n, const Buffer *folder, int flags, bool padded) {
  // The bytes this machine writes for the folder, compared with the bytes read: a block that
  // unpacks to the same entries by another road (another compressor, or damage that still
  // unpacks) is not the file writing back gives.
  BufferPtr again(create_buffer_2(4096, kPathGroup));
  write_tvq_rom_from_ram_files(again.get(), folder, flags);
  const int64_t end = again->length;
  if (end > n || memcmp(again->data, d, static_cast<size_t>(end)) != 0) return false;
  // what follows: nothing in a ROM file, only the zero bits after it in a picture
  return padded ? std::all_of(d + end, d + n, [](uint8_t b) { return b == 0; }) : end == n;
}

void populate_ram_folder_from_tvq_rom_buffer(const char *folder, Buffer *b) {
  populate_ram_folder_from_tvq_rom_buffer_ex(folder, b, 0);
}

void populate_ram_folder_from_tvq_rom_buffer_ex(const char *folder, Buffer *b, int keep_existing) {
  if (b == nullptr) return;
  if (b->cursor == 0 && b->length > 3 && b->data[0] == 0 && memcmp(b->data + 1, "vqa", 3) == 0) {
    auto text = std::make_unique<uint8_t[]>(kVqaScratch + 1);
    text[0] = 0;
    // the code compression both machines share; its header gives its whole length
    if (b->length < 8 || (b->data[6] << 8 | b->data[7]) > b->length)
      cart_damaged("its compressed code is cut short");
    vqa_decompress(b->data, b->length, text.get(), kVqaScratch);
    text[kVqaScratch] = 0;
    store_main_lua(folder, reinterpret_cast<const char *>(text.get()));
    b->cursor = b->length;
    return;
  }
  const int start = b->cursor < 0 ? 0 : b->cursor;
  char magic[3] = {};
  const int got = bread(magic, 1, 3, b);
  if (got != 3 || memcmp(magic, "tvq", 3) != 0) {
    if (got == 3 && start == 0) {
      const auto *text = reinterpret_cast<const char *>(b->data);
      const size_t n = strnlen(text, static_cast<size_t>(b->length));
      store_main_lua(folder, std::string(text, n).c_str());
      // old code ends at its first 0 byte; anything but zeros after it is a cart it was not
      if (std::any_of(b->data + n, b->data + b->length, [](uint8_t c) { return c != 0; }))
        cart_damaged("it is no cart of this form (bytes follow the end of its text)");
    }
    b->cursor = b->length;
    return;
  }
  bread_uint8(b);
  const uint32_t c = bread_uint32(b);
  const int64_t left = b->length - b->cursor;
  int raw = 0;
  std::unique_ptr<uint8_t[]> payload;
  if (c > 0 && static_cast<int64_t>(c) <= left) raw = unpack_block(b->data + b->cursor, c, payload);
  b->cursor = static_cast<int>(std::min<int64_t>(b->length, b->cursor + static_cast<int64_t>(c)));
  if (raw <= 0) {
    printf("  *** tvq.rom decompression failed: %s\n", folder);
    cart_damaged(raw < 0 ? kOverCap : "its compressed contents do not unpack (cut short or damaged)");
    return;
  }
  // After the block only zeros may follow (the rest of a picture's hidden bits): anything else
  // is a part of the cart that no entry holds.
  if (std::any_of(b->data + b->cursor, b->data + b->length, [](uint8_t x) { return x != 0; }))
    cart_damaged("it has bytes after its contents");
  const uint8_t *p = payload.get(), *end = p + raw;
  char path[1024];
  std::unordered_set<std::string> seen;  // a path met twice would keep only its last bytes
  for (int entry = 0; p < end; entry++) {
    if (entry == kMaxCartEntries) {
      cart_damaged("it holds more entries than a cart may (16,384)");
      return;
    }
    const auto *nul = static_cast<const uint8_t *>(memchr(p, 0, static_cast<size_t>(end - p)));
    const size_t plen = nul != nullptr ? static_cast<size_t>(nul - p) : 0;
    if (plen == 0 || plen > kMaxRelPath) {
      printf("  *** tvq.rom filename parsing failed\n");
      cart_damaged("its list of entries is damaged");
      return;
    }
    const std::string rel(reinterpret_cast<const char *>(p), plen);
    p = nul + 1;
    if (rel.find("..") != std::string::npos) {
      printf("** bad file description while mounting .tvq.rom: %s\n", folder);
      cart_damaged("it holds an entry outside the cart");
      return;
    }
    const bool fits = cart_join(path, folder, rel.data(), rel.size());
    if (!fits) cart_damaged("it holds an entry no path can name");
    if (!seen.insert(rel.back() == '/' ? rel.substr(0, rel.size() - 1) : rel).second)
      cart_damaged("it holds an entry twice");
    if (rel.back() == '/') {
      if (fits) pmkdir(path);
      continue;
    }
    if (p == end) cart_damaged("its last entry is cut short");  // a file's path without its size
    uint32_t size = p < end ? *p++ : 0;
    if (size == 255) {
      size = end - p >= 4 ? read_u32le(p) : 0xFFFFFFFFu;
      p += std::min<int64_t>(4, end - p);
    }
    const auto ssize = static_cast<int32_t>(size);  // sizes of 2 GiB and more read as negative
    const auto len = static_cast<int32_t>(std::min<int64_t>(ssize, end - p));
    if (len < 0) {
      printf("** bad file length %d (%d) while mounting .tvq.rom: %s\n", len, ssize, folder);
      cart_damaged("its list of entries is damaged");
      return;
    }
    if (len < ssize) cart_damaged("its last entry is cut short");
    const uint8_t *data = p;
    p += len;
    if (!fits) continue;
    if (keep_existing != 0) {
      if (FileRecord *old = pfopen(path, "r")) {
        pfclose(old);
        continue;
      }
    }
    // A cart may not push the RAM files past their room (the host's memory): the unpack stops
    // and the mount is refused, said in the machine's log.
    if (!cart_store_file(path, data, len)) {
      cart_unpack_refused = true;
      return;
    }
  }
}

}  // namespace tvfs
