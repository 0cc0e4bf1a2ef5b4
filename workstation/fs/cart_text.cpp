// The text cart form: a readable file of one section per entry. Text files appear as they are,
// binary files as base64 lines of 76 characters, folders as their path with a final "/".
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base64.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/kernel/buffer.h"

namespace tvfs {

namespace {

constexpr const char *kHeader = "tarvolin cartridge // tarvolin.example\n";
constexpr int kFirstChunk = 54;  // bytes of the "b64$" line; 57 on every further line
constexpr int kChunk = 57;
constexpr size_t kMaxB64Line = 1024;

bool contains(const char *s, const char *what) { return strstr(s, what) != nullptr; }

void append(Buffer *out, std::string_view s) {
  out->cursor = out->length;
  bwrite(s.data(), 1, static_cast<int>(s.size()), out);
}

void write_base64(Buffer *out, const Buffer *data) {
  Base64EncodeState st;
  base64_init_encodestate(&st, Base64Alphabet::web);
  append(out, "b64$");
  char line[128];
  int at = 0;
  do {
    const int n = std::min(at == 0 ? kFirstChunk : kChunk, data->length - at);
    size_t k = base64_encode_block(data->data + at, static_cast<size_t>(n), line, &st);
    at += n;
    if (at >= data->length) k += base64_encode_blockend(line + k, &st);
    line[k++] = '\n';
    append(out, std::string_view(line, k));
  } while (at < data->length);
}

// Decodes hex pairs from the text onto the file.
void append_hex(FileRecord *f, const char *s, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) {
    const int v =
        hex_val(static_cast<unsigned char>(s[i])) << 4 | hex_val(static_cast<unsigned char>(s[i + 1]));
    bwrite_uint8(v, f->contents);
  }
}

// A base64 line holds only its alphabet and the "=" of its end: anything else was changed in
// it, since the decoder would pass over it unseen.
bool base64_line_whole(const char *s, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const char c = s[i];
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '=') return false;
  }
  return true;
}

void append_base64(FileRecord *f, const char *s, size_t n, Base64DecodeState *st) {
  if (n >= kMaxB64Line) {
    cart_damaged("a line of its encoded files is too long");
    return;
  }
  if (!base64_line_whole(s, n)) cart_damaged("a line of its encoded files is damaged");
  uint8_t out[kMaxB64Line];
  const size_t k = base64_decode_block(s, n, out, st);
  bwrite(out, 1, static_cast<int>(k), f->contents);
}

}  // namespace

int is_writeable_as_ascii(const FileRecord *f) {
  const char *path = reinterpret_cast<const char *>(f->path->data);
  const char *ext = get_ext(path);
  if (strcmp(ext, "lua") != 0 && strcmp(ext, "txt") != 0 && !contains(path, ".info.vok")) return 0;
  const Buffer *c = f->contents;
  const auto *d = reinterpret_cast<const char *>(c->data);
  const auto starts = [&](const char *p) { return c->length >= 4 && memcmp(d, p, 4) == 0; };
  if (starts("hex$") || starts("b64$")) return 0;
  // A first line that reads as a section header, and CR (which the line reader folds), would
  // not come back as they are: such files go as base64.
  if (c->length >= 3 && memcmp(d, ":: ", 3) == 0) return 0;
  for (int i = 0; i < c->length; i++) {
    const uint8_t b = c->data[i];
    if (b == 0 || b >= 128 || b == '\r') return 0;
    if (b == '\n' && i + 3 < c->length && memcmp(d + i + 1, ":: ", 3) == 0) return 0;
  }
  return 1;
}

void write_tvq_from_ram_files(Buffer *out, const Buffer *folder, const char *first_line) {
  if (out == nullptr) return;
  if (first_line != nullptr) {
    append(out, first_line);
    append(out, "\n");
  } else {
    append(out, kHeader);
  }
  append(out, "version 2\n\n");
  for (int pass = 1; pass <= 3; pass++) {
    cart_for_each_entry(folder, [&](FileRecord *f, const char *rel) {
      const bool dir = (f->attributes & PFILE_ATTR_FOLDER) != 0;
      // Metadata (".info.vok") goes with the binary files, after the other text, but as text.
      const bool ascii = is_writeable_as_ascii(f) != 0;
      const bool text = ascii && !contains(reinterpret_cast<const char *>(f->path->data), ".info.vok");
      const int entry_pass = text ? 2 : dir ? 1 : 3;
      if (entry_pass != pass) return;
      append(out, ":: ");
      append(out, rel);
      if (dir) {
        append(out, "/\n");
      } else if (ascii) {
        append(out, "\n");
        append(out, std::string_view(reinterpret_cast<const char *>(f->contents->data),
                                     static_cast<size_t>(f->contents->length)));
        append(out, "\n");
      } else {
        append(out, "\n");
        write_base64(out, f->contents);
      }
    });
  }
  append(out, ":: [eoc]\n");
}

const char *tvq_text_damage(const Buffer *b) {
  const std::string_view text(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
  const size_t lf = text.find('\n');
  int version = 0;
  if (lf == std::string_view::npos ||
      sscanf(std::string(text.substr(lf + 1, 16)).c_str(), "version %d", &version) != 1)
    return "it has no version line";
  // version 1 texts end with their last entry; version 2 with a marker line
  if (version == 2 && text.find("\n:: [eoc]") == std::string_view::npos)
    return "it has no end marker (cut short)";
  return version == 1 || version == 2 ? nullptr : "its version is unknown";
}

void populate_ram_folder_from_tvq_buffer(const char *folder, Buffer *b) {
  Buffer *line = breadln(b, nullptr);
  breadln(b, line);
  int version = 0;
  if (sscanf(reinterpret_cast<const char *>(line->data), "version %d", &version) == 1) {
    if (version == 1) populate_ram_folder_from_tvq_buffer_v1(folder, b);
    if (version == 2) populate_ram_folder_from_tvq_buffer_v2(folder, b);
  }
  if (version != 1 && version != 2) cart_damaged("its version line is missing or unknown");
  destroy_buffer(line);
}

void populate_ram_folder_from_tvq_buffer_v2(const char *folder, Buffer *b) {
  enum { UNDECIDED, TEXT, HEX, B64 } enc = UNDECIDED;
  FileRecord *open = nullptr;
  Base64DecodeState st{};
  Buffer *line = create_buffer_2(256, BUFFER_GROUP_LINE);
  char path[1024];
  const auto close_open = [&] {
    if (open == nullptr) return;
    Buffer *c = open->contents;
    if (enc == TEXT && c->length > 0 && c->data[c->length - 1] == '\n') c->length--;  // the writer's LF
    pfclose(open);
    open = nullptr;
  };
  for (;;) {
    if (b->cursor >= b->length) {
      if (open != nullptr) pfclose(open);
      printf("** warning: no [eoc] found while mounting %s\n", folder);
      cart_damaged("it has no end marker (cut short)");
      break;
    }
    breadln(b, line);
    const auto *s = reinterpret_cast<const char *>(line->data);
    const auto n = static_cast<size_t>(line->length);
    if (n >= 3 && memcmp(s, ":: ", 3) == 0) {
      close_open();
      if (n >= 8 && memcmp(s, ":: [eoc]", 8) == 0) break;
      size_t e = 3;
      while (e<n &&static_cast<uint8_t>(s[e])> 0x20 && static_cast<uint8_t>(s[e]) < 0x7f) e++;
      const std::string rel(s + 3, e - 3);
      if (rel.empty() || rel.find("..") != std::string::npos ||
          !cart_join(path, folder, rel.data(), rel.size())) {
        cart_damaged("it holds an entry no path can name");
        continue;
      }
      if (rel.back() == '/') {
        pmkdir(path);
        continue;
      }
      open = pfopen(path, "w");
      if (open == nullptr) cart_damaged("an entry of it could not be unpacked");
      enc = UNDECIDED;
      continue;
    }
    // Text outside every section belongs to no file: a section's header line was changed.
    if (open == nullptr) {
      if (n > 0) cart_damaged("it has lines outside any section (a section's first line was changed)");
      continue;
    }
    if (enc == UNDECIDED) {
      if (n >= 4 && memcmp(s, "hex$", 4) == 0) {
        enc = HEX;
        append_hex(open, s + 4, n - 4);
      } else if (n >= 4 && memcmp(s, "b64$", 4) == 0) {
        enc = B64;
        base64_init_decodestate(&st, Base64Alphabet::web);
        append_base64(open, s + 4, n - 4, &st);
      } else {
        enc = TEXT;
      }
      if (enc != TEXT) continue;
    } else if (enc == HEX) {
      append_hex(open, s, n);
      continue;
    } else if (enc == B64) {
      append_base64(open, s, n, &st);
      continue;
    }
    // A text entry stays text to its end, whatever its later lines begin with.
    open->contents->cursor = open->contents->length;
    bwrite(s, 1, static_cast<int>(n), open->contents);
    bwrite_uint8('\n', open->contents);
  }
  destroy_buffer(line);
}

void populate_ram_folder_from_tvq_buffer_v1(const char *folder, Buffer *b) {
  Buffer *line = create_buffer_2(256, BUFFER_GROUP_LINE);
  char path[1024];
  for (;;) {
    breadln(b, line);
    const std::string s(reinterpret_cast<const char *>(line->data), static_cast<size_t>(line->length));
    if (s.size() < 2) break;
    if (s[0] == '#' && s[1] == '#') continue;
    const size_t space = s.find(' ', 1);
    const std::string name = s.substr(0, space);
    int a = 0, attribs = 0;
    if (space != std::string::npos) sscanf(s.c_str() + space + 1, "%d:%d", &a, &attribs);
    if (name.find("..") != std::string::npos || !cart_join(path, folder, name.data(), name.size())) {
      cart_damaged("it holds an entry no path can name");
      continue;
    }
    if ((attribs & 1) != 0) {
      pmkdir(path);
      continue;
    }
    const size_t open_at = space == std::string::npos ? std::string::npos : s.find('[', space);
    // The line is held whole with its length (bytes of any value, NULs included), so the only
    // way to get here is a line whose name is followed by no "[": it carries no data at all.
    if (open_at == std::string::npos) {
      printf("******** could not read legacy tvq; file contents missing: no [ after the name. ");
      printf("attribs: %d new_path: %s c_p1: %s\n\n", attribs, path, "");
      cart_damaged("an entry of it has no contents");
      cart_store_file(path, nullptr, 0);
      continue;
    }
    const size_t data_at = open_at + 3;
    const size_t close_at = s.rfind(']');
    const size_t n = close_at != std::string::npos && close_at > data_at ? close_at - data_at : 0;
    FileRecord *f = pfopen(path, "w");
    if (f == nullptr) continue;
    append_hex(f, s.c_str() + std::min(data_at, s.size()), n);
    pfclose(f);
  }
  destroy_buffer(line);
}

}  // namespace tvfs
