// The text cart form: a readable file of one section per entry. Text files appear as they are,
// binary files as base64 lines of 76 characters, folders as their path with a final "/".
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/base64.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/services.h"

namespace tvfs {

namespace {

constexpr const char *kHeader = "tarvolin cartridge // tarvolin.example\n";
constexpr int kFirstChunk = 54;  // bytes of the "b64$" line; 57 on every further line
constexpr int kChunk = 57;
constexpr size_t kMaxB64Line = 1024;
constexpr size_t kFullLine = 76;  // a base64 line of 57 bytes ("b64$" and 54 on the first)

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

constexpr size_t kMaxNameBytes = 1024;

bool name_byte(uint8_t c) { return c > 0x20 && c < 0x7f; }

// The bytes a writer puts in an entry's name: letters, digits, "-", "_", "." and "/".
bool plain_name(std::string_view s) {
  for (const char c : s)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.' && c != '/') return false;
  return true;
}

// A name that reads as an entry's path: a folder ("gfx/") or a file with an extension
// ("main.lua", "gfx/0.gfx", ".info.vok").
bool entry_like(std::string_view s) {
  if (s.empty() || !plain_name(s)) return false;
  if (s.back() == '/') return true;
  const size_t dot = s.rfind('.');
  return dot != std::string_view::npos && dot + 1 < s.size() && s.find('/', dot) == std::string_view::npos;
}

// Whether the writer could have written this entry's name: every name of it keeps the naming
// rule (letters, digits, "-", "." and "_", no dot first), save the system's metadata file
// ".info.vok" as the last, and a folder ends in its one "/". A section line changed into
// another such name ("gfx/1.gfx" for "gfx/0.gfx") cannot be told from one the writer wrote.
bool written_name(std::string_view s) {
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.empty()) return false;
  size_t at = 0;
  for (;;) {
    const size_t slash = s.find('/', at);
    const std::string_view name = s.substr(at, slash == std::string_view::npos ? s.npos : slash - at);
    const bool last = slash == std::string_view::npos;
    if (name.empty() || !plain_name(name) || (name[0] == '.' && !(last && name == ".info.vok"))) return false;
    if (last) return true;
    at = slash + 1;
  }
}

// A line that one changed or lost byte of ":: " would make of a section's first line: the
// text form has no other mark of where a text file's value ends, so such a line inside a
// text value means the section after it was swallowed. The writer sends a file holding such
// a line as base64, so that carts it writes never hold one.
bool near_section_line(std::string_view s) {
  if (s.size() >= 4) {
    int changed = 0;
    for (size_t i = 0; i < 3; i++) changed += s[i] != ":: "[i];
    if (changed == 1 && entry_like(s.substr(3))) return true;
  }
  const bool lost_byte = s.size() >= 3 && (s.substr(0, 2) == ": " || (s.substr(0, 2) == "::" && s[2] != ' '));
  return lost_byte && entry_like(s.substr(2));
}

// A later line of a text value beginning as an encoded value's first line: what the section
// line of a swallowed binary entry leaves behind. Written as base64 for the same reason.
bool encoded_start(std::string_view s) { return s.substr(0, 4) == "hex$" || s.substr(0, 4) == "b64$"; }

// A base64 line holds only its alphabet and the "=" of its end: anything else was changed in
// it, since the decoder would pass over it unseen.
bool base64_line_whole(std::string_view s) {
  for (const char c : s)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '=') return false;
  return true;
}

// One line of the text, without its LF (or CR LF); a lone CR is data.
struct Line {
  std::string_view text;
  size_t next;  // where the line after it begins
};

Line line_at(std::string_view all, size_t at) {
  const size_t lf = all.find('\n', at);
  if (lf == std::string_view::npos) return {all.substr(at), all.size()};
  const size_t end = lf > at && all[lf - 1] == '\r' ? lf - 1 : lf;
  return {all.substr(at, end - at), lf + 1};
}

// A section of a version 2 text: its first line and the lines of its value, [begin, end).
struct Section {
  std::string_view head;
  size_t begin = 0, end = 0;
  bool closed = false;  // another section line or the end marker follows its value
  std::string path;     // the joined path, normalised; empty when no path can name it
};

// A version 2 text split into its sections: why it would not read back whole (the first
// reason met, or null), and its sections in the order the file table keeps their paths, so
// that each entry is added where the last one went and a path met twice lies beside itself.
class TextCart {
 public:
  TextCart(std::string_view text, size_t at, const char *folder) : text_(text), folder_(folder) { split(at); }

  const char *damage() const { return damage_; }
  const std::vector<Section> &sections() const { return sections_; }
  bool ended() const { return ended_; }

  // The bytes of a file section's value, and whether they decode whole.
  std::string value(const Section &s) {
    std::string out;
    enum { UNDECIDED, TEXT, HEX, B64 } enc = UNDECIDED;
    Base64DecodeState st{};
    int pads = 0;
    bool short_line = false;  // a base64 line shorter than the writer's full ones: the last
    for (size_t at = s.begin; at < s.end;) {
      const Line l = line_at(text_, at);
      at = l.next;
      std::string_view v = l.text;
      if (enc == B64 && !v.empty()) {
        if (short_line) damaged("a value of it has text after its end");
        short_line = v.size() < kFullLine;
      }
      if (enc == UNDECIDED) {
        if (encoded_start(v)) {
          enc = v[0] == 'h' ? HEX : B64;
          if (enc == B64) base64_init_decodestate(&st, Base64Alphabet::web);
          v.remove_prefix(4);
          short_line = enc == B64 && v.size() < kFullLine - 4;
        } else {
          enc = TEXT;
        }
      } else if (enc == TEXT && encoded_start(v)) {
        damaged("a section's first line was changed (a text file's value holds an encoded one)");
      }
      if (enc == TEXT) {
        if (near_section_line(v)) damaged("a line of it reads as a section's first line, changed");
        out.append(v).push_back('\n');
      } else if (enc == HEX) {
        append_hex(&out, v);
      } else {
        append_base64(&out, v, &st, &pads);
      }
    }
    // the one LF the writer adds after a text file's bytes
    if (enc == TEXT && s.closed && !out.empty() && out.back() == '\n') out.pop_back();
    // a last group of 2 or 3 characters carries its "==" or "=", a whole one none
    if (enc == B64 &&
        !((st.step == 0 && pads == 0) || (st.step == 2 && pads == 2) || (st.step == 3 && pads == 1)))
      damaged("a value of it does not decode whole (cut or changed)");
    return out;
  }

 private:
  void damaged(const char *why) {
    if (damage_ == nullptr) damage_ = why;
  }

  void split(size_t at) {
    Section *open = nullptr;
    bool too_many = false;
    while (at < text_.size()) {
      const Line l = line_at(text_, at);
      const std::string_view s = l.text;
      if (s.substr(0, 3) != ":: ") {
        // Text outside every section belongs to no file: a section's first line was changed.
        if (open == nullptr && !s.empty())
          damaged("it has lines outside any section (a section's first line was changed)");
        at = l.next;
        continue;
      }
      if (open != nullptr) open->end = at, open->closed = true;
      open = nullptr;
      if (s.substr(0, 8) == ":: [eoc]") {
        ended_ = true;
        at = l.next;
        if (text_.find_first_not_of(" \t\r\n", at) != std::string_view::npos)
          damaged("it has lines after its end marker");
        break;
      }
      if (sections_.size() == static_cast<size_t>(kMaxCartEntries)) {
        // nothing of it is unpacked: the count alone refuses it, at the cost of reading on to
        // its end marker
        damaged("it holds more entries than a cart may (16,384)");
        too_many = true;
      }
      if (too_many) {
        at = l.next;
        continue;
      }
      Section &sec = sections_.emplace_back();
      sec.head = name_line(s);
      sec.begin = sec.end = l.next;
      at = l.next;
      // a folder's section has no value: its lines count as outside any section
      if (sec.head.back() != '/') open = &sec;
    }
    if (too_many) sections_.clear();
    if (open != nullptr && !too_many) open->end = text_.size();
    if (!ended_) damaged("it has no end marker (cut short)");
    for (Section &sec : sections_) add_path(&sec);
    std::stable_sort(sections_.begin(), sections_.end(),
                     [](const Section &a, const Section &b) { return a.path < b.path; });
    for (size_t i = 1; i < sections_.size(); i++)
      if (!sections_[i].path.empty() && sections_[i].path == sections_[i - 1].path)
        damaged("it holds an entry twice");
  }

  // The section line up to its name's end: the name runs from its fourth byte to the first
  // byte no name holds, and only blanks may follow it.
  std::string_view name_line(std::string_view head) {
    size_t e = 3;
    while (e < head.size() && name_byte(static_cast<uint8_t>(head[e]))) e++;
    if (head.find_first_not_of(" \t", e) != std::string_view::npos)
      damaged("a section's first line holds more than its entry's name (a NUL, a space or a control byte)");
    return head.substr(0, e);
  }

  // The joined path of a section, normalised, or none (the section is skipped).
  void add_path(Section *sec) {
    const std::string_view rel = sec->head.substr(3);
    if (!written_name(rel))
      damaged(
          "a section line names an entry this machine would not write (a name with a dot first or a byte "
          "other than letters, digits, - . _)");
    char path[kMaxNameBytes];
    if (rel.empty() || rel.find("..") != std::string_view::npos ||
        !cart_join(path, folder_, rel.data(), rel.size())) {
      damaged("it holds an entry no path can name");
      return;
    }
    Buffer *p = normalise_tarvolin_path(path);
    if (p != nullptr)
      sec->path.assign(reinterpret_cast<const char *>(p->data), static_cast<size_t>(p->length));
    destroy_buffer(p);
  }

  // Hex digit pairs, high digit first; anything else in the line is damage.
  void append_hex(std::string *out, std::string_view s) {
    if (s.size() % 2 != 0) damaged("a value of it does not decode whole (cut or changed)");
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      const int hi = hex_val(static_cast<unsigned char>(s[i])),
                lo = hex_val(static_cast<unsigned char>(s[i + 1]));
      if (!isxdigit(static_cast<unsigned char>(s[i])) || !isxdigit(static_cast<unsigned char>(s[i + 1])))
        damaged("a value of it does not decode whole (cut or changed)");
      out->push_back(static_cast<char>(hi << 4 | lo));
    }
  }

  // One line of a base64 value. Its "=" ends the value: anything after it was added.
  void append_base64(std::string *out, std::string_view s, Base64DecodeState *st, int *pads) {
    if (s.size() >= kMaxB64Line) {
      damaged("a line of its encoded files is too long");
      return;
    }
    if (!base64_line_whole(s)) damaged("a line of its encoded files is damaged");
    for (const char c : s) {
      if (c != '=' && *pads > 0) damaged("a value of it has text after its end");
      *pads += c == '=';
    }
    uint8_t bytes[kMaxB64Line];
    const size_t k = base64_decode_block(s.data(), s.size(), bytes, st);
    out->append(reinterpret_cast<const char *>(bytes), k);
  }

  std::string_view text_;
  const char *folder_;
  std::vector<Section> sections_;
  const char *damage_ = nullptr;
  bool ended_ = false;
};

// Decodes hex pairs from the text onto the file (the version 1 form).
void append_hex(FileRecord *f, const char *s, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) {
    const int v =
        hex_val(static_cast<unsigned char>(s[i])) << 4 | hex_val(static_cast<unsigned char>(s[i + 1]));
    bwrite_uint8(v, f->contents);
  }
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
  // Nor would a line that the reader takes for a changed section line, or for the first line
  // of a swallowed binary entry: such files go as base64 too.
  const std::string_view all(d, static_cast<size_t>(c->length));
  for (size_t at = 0; at < all.size();) {
    const Line l = line_at(all, at);
    if (near_section_line(l.text) || (at > 0 && encoded_start(l.text))) return 0;
    at = l.next;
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
  if (version != 1 && version != 2) return "its version is unknown";
  if (version == 1) return nullptr;  // version 1 texts end with their last entry, unmarked
  // every section and value, as the reader takes them (the folder only names the paths)
  const size_t body = text.find('\n', lf + 1);
  TextCart cart(text, body == std::string_view::npos ? text.size() : body + 1, "/ram/check");
  for (const Section &s : cart.sections())
    if (!s.path.empty() && s.head.back() != '/') cart.value(s);
  return cart.damage();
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
  const std::string_view all(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
  TextCart cart(all, static_cast<size_t>(std::max(b->cursor, 0)), folder);
  b->cursor = b->length;
  for (const Section &s : cart.sections()) {
    if (s.path.empty()) continue;
    if (s.head.back() == '/') {
      pmkdir(s.path.c_str());
      continue;
    }
    const std::string bytes = cart.value(s);
    bool made = false;
    // A cart may not push the RAM files past their room: the mounter refuses it whole.
    if (!cart_store_file(s.path.c_str(), reinterpret_cast<const uint8_t *>(bytes.data()),
                         static_cast<int>(bytes.size()), &made)) {
      cart_unpack_refused = true;
      break;
    }
    if (!made) cart_damaged("an entry of it could not be unpacked");
  }
  if (!cart.ended()) printf("** warning: no [eoc] found while mounting %s\n", folder);
  if (cart.damage() != nullptr) cart_damaged(cart.damage());
}

void populate_ram_folder_from_tvq_buffer_v1(const char *folder, Buffer *b) {
  Buffer *line = create_buffer_2(256, BUFFER_GROUP_LINE);
  char path[1024];
  std::unordered_set<std::string> seen;  // a name met twice would keep only its last bytes
  for (;;) {
    breadln(b, line);
    const std::string s(reinterpret_cast<const char *>(line->data), static_cast<size_t>(line->length));
    if (s.size() < 2) {
      // Its entries end at the first line too short to be one: whatever follows belongs to no
      // entry (a newer cart's lines after its empty third line, when its version was changed).
      const std::string_view rest(reinterpret_cast<const char *>(b->data) + std::min(b->cursor, b->length),
                                  static_cast<size_t>(std::max(0, b->length - b->cursor)));
      if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos ||
          s.find_first_not_of(" \t\r") != std::string::npos)
        cart_damaged("it has lines after the end of its entries (its version line may be changed)");
      break;
    }
    if (s[0] == '#' && s[1] == '#') continue;
    const size_t space = s.find(' ', 1);
    const std::string name = s.substr(0, space);
    int a = 0, attribs = 0;
    if (space != std::string::npos) sscanf(s.c_str() + space + 1, "%d:%d", &a, &attribs);
    if (name.find("..") != std::string::npos || !cart_join(path, folder, name.data(), name.size())) {
      cart_damaged("it holds an entry no path can name");
      continue;
    }
    if (!seen.insert(name.back() == '/' ? name.substr(0, name.size() - 1) : name).second)
      cart_damaged("it holds an entry twice");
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
    const std::string_view data = std::string_view(s).substr(std::min(data_at, s.size()), n);
    if (n % 2 != 0 || std::any_of(data.begin(), data.end(),
                                  [](char c) { return !isxdigit(static_cast<unsigned char>(c)); }))
      cart_damaged("a value of it does not decode whole (cut or changed)");
    FileRecord *f = pfopen(path, "w");
    if (f == nullptr) continue;
    append_hex(f, s.c_str() + std::min(data_at, s.size()), n);
    pfclose(f);
  }
  destroy_buffer(line);
}

}  // namespace tvfs
