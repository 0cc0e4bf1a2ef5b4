// The file layer's Lua globals (see fsapi.h).
#include "workstation/fs/fsapi.h"

#include <lodepng.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/image.h"
#include "engine/path.h"
#include "engine/save.h"
#include "workstation/fs/diff.h"
#include "workstation/fs/host_text.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/qoi.h"
#include "workstation/fs/retrace.h"
#include "workstation/fs/share.h"
#include "workstation/fs/vok.h"
#include "workstation/kernel/api.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/sandbox.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lauxlib.h"
#include "workstation/lua/lmachine.h"
#include "workstation/lua/lstate.h"

using namespace tvlua;

namespace tvfs {

namespace {

constexpr const char *kRawHeader = "--[[vok_format=\"raw\"";
constexpr const char *kNoMetadata = "metadata_format=\"none\"";
constexpr const char *kDefaultHeader = "--[[vok]]\n";
constexpr const char *kKnownText[] = {"kql", "txt", "obj", "mtl",  "svg", "pov",
                                      "sfd", "csv", "ppm", "html", "css", "json"};
constexpr int kCacheMinBytes = 512;
constexpr int kCacheMaxVersion = 32;

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};
using MallocPtr = std::unique_ptr<uint8_t, FreeDeleter>;

bool starts_with(const char *s, size_t n, const char *prefix) {
  const size_t k = strlen(prefix);
  return n >= k && memcmp(s, prefix, k) == 0;
}

bool is_text_ext(const char *ext) {
  return strcmp(ext, "txt") == 0 || strcmp(ext, "pn") == 0 || strcmp(ext, "lua") == 0;
}
bool is_png_ext(const char *ext) { return strcmp(ext, "png") == 0 || strcmp(ext, "kq.png") == 0; }

const char *string_arg(lua_State *L, int idx, size_t *len = nullptr) {
  if (lua_type(L, idx) != LUA_TSTRING) return nullptr;
  return lua_tolstring(L, idx, len);
}

// A history location: a string, or a number taken as its text, as the script language itself
// takes a number wherever it wants a string.
const char *location_arg(lua_State *L, int idx) {
  const int t = lua_type(L, idx);
  return t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tolstring(L, idx, nullptr) : nullptr;
}

void push_buffer(lua_State *L, const Buffer *b) {
  lua_pushlstring(L, reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
}

// The whole contents of a file opened with `mode`, copied; null when it cannot be opened.
BufferPtr read_whole(const char *path, const char *mode) {
  FileRecord *f = pfopen(path, mode);
  if (f == nullptr) return nullptr;
  BufferPtr out(f->contents != nullptr ? create_buffer_from_buffer(f->contents)
                                       : create_buffer_2(0, BUFFER_GROUP_FILE));
  pfclose(f);
  return out;
}

constexpr const char *kNoAccess = "permission denied";

using WritePart = std::pair<const void *, size_t>;

// Pushes the message of a refused write and returns 1; 0 for none.
int push_refusal(lua_State *L, const char *message) {
  if (message == nullptr) return 0;
  lua_pushstring(L, message);
  return 1;
}
int push_refusal(lua_State *L, const std::string &message, const char *prefix = "") {
  if (message.empty()) return 0;
  lua_pushfstring(L, "%s%s", prefix, message.c_str());
  return 1;
}

// A path that can name no file (bad_path_reason: a NUL, or a name folding would drop) is
// refused by every global here before anything else looks at it: answered as the global
// answers any failure, `nils` nils and then the reason (after the global's own prefix where
// its other messages carry one), and no file is touched.
int push_bad_path(lua_State *L, const char *why, int nils, const char *prefix = "") {
  for (int i = 0; i < nils; i++) lua_pushnil(L);
  lua_pushfstring(L, "%s%s", prefix, why);
  return nils + 1;
}

// The host's reason for an error number, as the machine's messages write it (lower case).
std::string host_reason(int error) {
  std::string r = strerror(error);
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && (r.size() < 2 || !(r[1] >= 'A' && r[1] <= 'Z')))
    r[0] = static_cast<char>(r[0] - 'A' + 'a');
  return r;
}

// A caller's path as a message shows it: a control character is written escaped (\n, \9), so
// none breaks the message's line or hides in it.
std::string shown_path(const char *path) {
  std::string r;
  for (const char *c = path; *c != 0; c++) {
    const auto b = static_cast<unsigned char>(*c);
    if (b >= 0x20 && b != 0x7f) {
      r += *c;
      continue;
    }
    r += '\\';
    r += b == '\n' ? "n" : b == '\t' ? "t" : b == '\r' ? "r" : std::to_string(b);
  }
  return r;
}

// What a path is asked for: a file that is there to be read, a file to be made, or a folder.
enum class Use { read, make, make_folder };

// The system's own metadata file of a folder or cart (its title, version and author), the one
// name that starts with a dot which a file may have, and only at the folder's top.
constexpr std::string_view kInfoName = ".info.vok";

// The rule a name breaks, said whole.
std::string not_a_name(std::string_view name) {
  return "not a name: " + shown_path(std::string(name).c_str()) + ": use letters, digits, - . _ (no . first)";
}

// Why a path, as the caller typed it, can name no file: it is empty or starts with "#" or "-",
// or one of its names holds a character no name may hold ("~" among them, which marks the
// saver's temporary files, so none can be taken for a user's). A file or folder made by name
// keeps one more rule: a name starting with "." is one that listings leave out, so nothing is
// made under one. "" when the path keeps the rules.
std::string name_refusal(const char *path, Use use) {
  if (path == nullptr) return "";
  if (is_legal_path(path) == 0) {
    if (path[0] == 0) return "bad path: it is empty";
    if (path[0] == '#' || path[0] == '-') return std::string("bad path: it begins with ") + path[0];
    // the name that holds the first such character
    const std::string_view p(path, strcspn(path, "#"));
    size_t bad = 0;
    while (bad < p.size() && is_path_char(static_cast<unsigned char>(p[bad])) != 0) bad++;
    const size_t slash = p.rfind('/', bad);
    const size_t from = slash == std::string_view::npos ? 0 : slash + 1;
    return not_a_name(p.substr(from, p.find('/', bad) - from));
  }
  if (use == Use::read) return "";
  BufferPtr np(normalise_tarvolin_path(path));
  if (np == nullptr) return "";
  const std::string_view p = std::string_view(to_cstr(np.get())).substr(0, strcspn(to_cstr(np.get()), "#"));
  for (size_t at = p.find("/."); at != std::string_view::npos; at = p.find("/.", at + 1)) {
    const size_t end = p.find('/', at + 1);
    const std::string_view name = p.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    // the metadata file stands in the folder it describes: a file, never a folder, and last
    if (name == kInfoName && end == std::string_view::npos && use == Use::make) continue;
    return not_a_name(name);
  }
  return "";
}

// Why a path leads through a link on a host drive (the path itself, or a folder above it): the
// machine lists no link and follows none, so nothing is read, written or made through one, and
// a link is never replaced by a file. "" when none is on the path.
std::string link_refusal(const char *path) {
  const std::string link = pdisk_link_on_path(path);
  if (link.empty()) return "";
  BufferPtr np(normalise_tarvolin_path(path));
  const std::string shown = shown_path(path);
  if (np != nullptr && link == to_cstr(np.get())) return shown + " is a link: links are not followed";
  return shown + ": " + link + " is a link: links are not followed";
}

// Both of the above, the names first: the one place every file global asks before it acts.
std::string path_refusal(const char *path, Use use) {
  if (std::string why = name_refusal(path, use); !why.empty()) return why;
  return link_refusal(path);
}

// Why a file cannot be read or written at a path that is a folder (one a path folds to, such as
// "/../.." to "/", is named too), or "" when it is none.
std::string folder_refusal(const char *path) {
  if (pdisk_directory_exists(path, 1) == 0) return "";
  BufferPtr np(normalise_tarvolin_path(path));
  std::string why = shown_path(path) + " is a folder";
  if (np != nullptr && strcmp(to_cstr(np.get()), path) != 0)
    why += std::string(" (") + to_cstr(np.get()) + ")";
  return why + ", not a file";
}

// Why no file could be written at a path for what holds it: no folder there to hold it, or a
// folder the host will not let anyone write into; "" when neither is so.
std::string holder_refusal(const char *path) {
  BufferPtr np(normalise_tarvolin_path(path));
  if (np == nullptr) return "";
  const std::string canonical = to_cstr(np.get());
  const size_t slash = canonical.rfind('/');
  const std::string parent = slash == std::string::npos || slash == 0 ? "/" : canonical.substr(0, slash);
  if (pdisk_entry_kind(parent.c_str()) != ENTRY_FOLDER) {
    const std::string why = cart_file_refusal(parent.c_str());
    return why.empty() ? "no folder " + parent : why;
  }
  int kind = MOUNT_NONE;
  BufferPtr host(resolve_to_origin(parent.c_str(), &kind, 0));
  if (kind == MOUNT_HOST && host->length > 0 && kelm_host_folder_read_only(to_cstr(host.get())))
    return "the folder " + parent + " is read-only";
  return "";
}

// Why a write to a path failed, as the writer says it: a folder in the file's place (unless
// the write went past a mount at the path, where a cart file shows as its folder), what should
// hold it, else the host's reason (a full disk, a file too large), as the host gave it. `lead`
// begins the message where it names no obstacle: the writer's own "could not write file", or
// a copy's "could not write <path>".
std::string write_failure(const char *path, bool skip_exact, int error,
                          const std::string &lead = kWriteFailed) {
  if (std::string why = skip_exact ? "" : folder_refusal(path); !why.empty()) return why;
  if (std::string why = holder_refusal(path); !why.empty()) return lead + ": " + why;
  return error == 0 ? lead : lead + ": " + host_reason(error);
}

}  // namespace

std::string unreadable(const char *path) {
  int error = 0;
  if (pdisk_entry_kind(path, &error) == ENTRY_NONE || error == 0) return "";
  return shown_path(path) + " cannot be read: " + host_reason(error);
}

namespace {

// ---- what a sandboxed process may reach -------------------------------------------------------
// A sandboxed process reads /system, and reads and writes its own folder: the cart its program
// lies in (the path up to the first segment with a cart extension), or else the folder of its
// program when that lies deeper than one segment below "/". It never writes /system and
// reaches nothing else: not the drive's other files, other carts, /ram or the host's folders.
// The file-history mounts made for it stay readable. Unsandboxed processes reach everything.

enum class Access { read, write };

bool within(std::string_view path, std::string_view folder) {
  return path.substr(0, folder.size()) == folder &&
         (path.size() == folder.size() || path[folder.size()] == '/' || folder == "/");
}

// The canonical own folder of a sandboxed program whose program path is `home_prog`, or ""
// when it has none.
std::string own_folder(const char *home_prog) {
  if (home_prog[0] != '/') return "";  // a relative path would follow the working folder
  BufferPtr np(normalise_tarvolin_path(home_prog));
  if (np == nullptr) return "";
  const std::string prog = to_cstr(np.get());
  for (size_t end = prog.find('/', 1);; end = prog.find('/', end + 1)) {
    const std::string prefix = prog.substr(0, end);
    if (tvq_path_kind(prefix.c_str()) != CART_NONE) return prefix;
    if (end == std::string::npos) break;
  }
  const size_t slash = prog.rfind('/');
  const std::string folder = prog.substr(0, slash);
  return folder.find('/', 1) != std::string::npos ? folder : "";
}

// Whether the sandboxed program whose program path is `home_prog` (and, for the file history's
// mounts, whose id is `id`) may reach `path`. The check reads the path as the file layer opens
// it: folded against the working folder, and whole, since a "#" and what follows it stay part
// of the name the host is asked for ("/apps/s#x/f" is a file of the folder "s#x", beside the
// folder "s", never in it).
bool sandbox_allows(const char *home_prog, int64_t id, const char *path, Access access) {
  BufferPtr np(normalise_tarvolin_path(path));
  if (np == nullptr) return false;
  const std::string_view p = to_cstr(np.get());
  // a name is text the host shows (in listings, in messages that name the file): none with a
  // control or a byte that is no UTF-8, which the part after a "#" could otherwise hold
  if (sandbox_host_text(p) != p) return false;
  if (within(p, "/system")) return access == Access::read;
  const std::string home = own_folder(home_prog);
  if (!home.empty() && within(p, home)) return true;
  char history[48];
  snprintf(history, sizeof history, "/ram/retrace/%lld_", static_cast<long long>(id));
  return access == Access::read && p.substr(0, strlen(history)) == history;
}

bool sandbox_allows(const char *path, Access access) {
  if (cproc == nullptr || !cproc->sandboxed) return true;
  return sandbox_allows(cproc->home_prog, cproc->id, path, access);
}

// The same for the history query `q` asked with `arg`: the check reads the path the query reads
// out of it (retrace_query_path), which the query compares as it stands with the recorded
// paths. So the path must be one the caller reaches and already folded and absolute, as those
// are (a trailing "/", which names the folder, aside): a spelling the query would read another
// way than the check is refused. A query that reads no path answers without the history.
bool sandbox_allows_history(RetraceQuery q, const char *arg) {
  if (cproc == nullptr || !cproc->sandboxed) return true;
  std::string path;
  if (!retrace_query_path(q, arg, &path)) return true;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) path = "/";
  BufferPtr np(normalise_tarvolin_path(path.c_str()));
  return np != nullptr && path == to_cstr(np.get()) && sandbox_allows(path.c_str(), Access::read);
}

uint32_t bank0(int c) { return static_cast<uint32_t>(::peek4(0x5000 + 4 * (c & 63))); }

int nearest_bank0(const uint8_t *px, const uint32_t *pal) {
  int best = 0;
  int64_t best_d = INT64_MAX;
  for (int c = 0; c < 64; c++) {
    const int dr = px[0] - static_cast<int>((pal[c] >> 16) & 255);
    const int dg = px[1] - static_cast<int>((pal[c] >> 8) & 255);
    const int db = px[2] - static_cast<int>(pal[c] & 255);
    const int64_t d = 2 * dr * dr + 7 * dg * dg + db * db;
    if (d < best_d) best_d = d, best = c;
  }
  return best;
}

// Decoded RGBA pixels of an image file, or null when the bytes are no image of that kind.
MallocPtr decode_image(const char *ext, const uint8_t *data, size_t len, int flags, uint32_t *w,
                       uint32_t *h) {
  if (is_png_ext(ext) && !(flags & 2) && len >= 5 && memcmp(data + 1, "PNG", 3) == 0) {
    unsigned char *px = nullptr;
    unsigned pw = 0, ph = 0;
    // the size is read first, so a small file cannot make the host allocate more than the
    // largest typed array could hold
    LodePNGState state;
    lodepng_state_init(&state);
    const unsigned bad = lodepng_inspect(&pw, &ph, &state, data, len);
    lodepng_state_cleanup(&state);
    if (bad != 0 || static_cast<uint64_t>(pw) * ph > kQoiDecodeMaxPixels) return nullptr;
    if (kelm_decode_png_bytes(&px, &pw, &ph, data, len, LCT_RGBA, 8) != 0) return nullptr;
    *w = pw, *h = ph;
    return MallocPtr(px);
  }
  if (strcmp(ext, "qoi") == 0) {
    QoiDescription d{};
    uint8_t *px = qoi_decode(data, len, &d, 4);
    if (px == nullptr) return nullptr;
    *w = d.width, *h = d.height;
    return MallocPtr(px);
  }
  return nullptr;
}

// ---- store and fetch --------------------------------------------------------------------------

// An image value (2D u8 or i32 array) encoded as PNG or QOI; null when it is none or fails.
MallocPtr encode_image(lua_State *L, const char *ext, size_t *out_len) {
  userdata *u = to_userdata_record(L, 2);
  if (u == nullptr || u->dims != 2 || (u->utype != UTYPE_U8 && u->utype != UTYPE_I32)) return nullptr;
  const int64_t n = userdata_count(u);
  MallocPtr rgba(static_cast<uint8_t *>(malloc(static_cast<size_t>(n) * 4)));
  if (rgba == nullptr) return nullptr;
  if (u->utype == UTYPE_U8) {
    convert_bitmap_8_to_32(userdata_elements(u), rgba.get(), n);
  } else {
    const uint8_t *e = userdata_elements(u);
    for (int64_t i = 0; i < n; i++) {
      uint32_t v;
      memcpy(&v, e + 4 * i, 4);
      uint8_t *o = rgba.get() + 4 * i;
      o[0] = static_cast<uint8_t>(v >> 16), o[1] = static_cast<uint8_t>(v >> 8);
      o[2] = static_cast<uint8_t>(v), o[3] = static_cast<uint8_t>(v >> 24);
    }
  }
  spend_cpu(static_cast<int>(n & 0x3FFFFFFF));
  if (strcmp(ext, "qoi") == 0) {
    const QoiDescription d{static_cast<uint32_t>(u->width), static_cast<uint32_t>(u->height), 4, 1};
    return MallocPtr(qoi_encode(rgba.get(), &d, out_len));
  }
  unsigned char *png = nullptr;
  size_t png_len = 0;
  if (lodepng_encode32(&png, &png_len, rgba.get(), static_cast<unsigned>(u->width),
                       static_cast<unsigned>(u->height)) != 0) {
    free(png);
    return nullptr;
  }
  *out_len = png_len;
  return MallocPtr(png);
}

// Why a value's object text could not be made (stringify_object's answer), after "not stored: ".
std::string unstorable(int written, const char *what) {
  const std::string w = what;
  switch (written) {
    case VOK_CUT_CYCLE:
      return "not stored: " + w + " holds a table that holds itself, so it cannot be stored whole";
    case VOK_CUT_DEPTH:
      return "not stored: " + w + " nests tables more than " + std::to_string(kVokMaxWriteDepth) +
             " deep, so it cannot be stored whole";
    default:
      return "not stored: " + w + " is too large to store (its text would pass " +
             std::to_string(kVokMaxText >> 20) + " MB)";
  }
}

// The header a metadata table stands for, as fetch reads it back: "--[[vok", then the table's
// entries, then "]]" and a line feed. A string value whose table says it was raw text
// (vok_format "raw", or metadata_format "none" as fetch gives for a file without a header)
// gets the raw header instead, without its line feed (store's raw form adds it), so what
// fetch gave stores back as it was. Empty, with why in `why`, when the table cannot be
// stored whole.
std::string metadata_header(lua_State *L, int idx, bool string_value, std::string *why) {
  lua_pushstring(L, "vok_format");
  lua_rawget(L, idx);
  lua_pushstring(L, "metadata_format");
  lua_rawget(L, idx);
  const bool raw =
      string_value && ((lua_type(L, -2) == LUA_TSTRING && strcmp(lua_tostring(L, -2), "raw") == 0) ||
                       (lua_type(L, -1) == LUA_TSTRING && strcmp(lua_tostring(L, -1), "none") == 0));
  lua_pop(L, 2);
  // the entries but vok_format, which only the raw header's own place may hold
  lua_createtable(L, 0, 4);
  lua_pushnil(L);
  while (lua_next(L, idx) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING && strcmp(lua_tostring(L, -2), "vok_format") == 0) {
      lua_pop(L, 1);
      continue;
    }
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, -4);
  }
  BufferPtr text(create_buffer_2(256, BUFFER_GROUP_API));
  const int written = stringify_object(L, -1, text.get(), VOK_WHOLE);
  lua_pop(L, 1);
  if (written != 0) {
    *why = unstorable(written, "the metadata");
    return "";
  }
  // the table's text less its braces: a header's body is its entries
  const std::string body(reinterpret_cast<const char *>(text->data) + 1,
                         static_cast<size_t>(text->length - 2));
  const std::string entries = body.empty() ? "" : "," + body;
  return raw ? std::string(kRawHeader) + entries + "]]" : "--[[vok" + entries + "]]\n";
}

// The bytes store writes for the value at `vi` and the metadata at `mi` (a header's text, a
// table, or nil) to a file path that is no cart and no image; false with why (or an empty why:
// no results) when it writes nothing.
bool stored_text(lua_State *L, const char *path, int vi, int mi, std::string *out, std::string *why) {
  size_t meta_len = 0, value_len = 0;
  const char *meta = string_arg(L, mi, &meta_len);
  const char *value = string_arg(L, vi, &value_len);
  // metadata is a header's text or the table it stands for; anything else is no metadata the
  // file could keep, and is refused rather than dropped
  std::string header;
  if (lua_type(L, mi) == LUA_TTABLE) {
    header = metadata_header(L, mi, value != nullptr, why);
    if (!why->empty()) return false;
    meta = header.c_str();
    meta_len = header.size();
  } else if (meta == nullptr && !lua_isnoneornil(L, mi)) {
    *why = std::string("not stored: the metadata is a ") + luaL_typename(L, mi) +
           " (give a table, or a header's text)";
    return false;
  }
  if (meta != nullptr && value != nullptr && (meta_len == 0 || starts_with(meta, meta_len, kRawHeader))) {
    if (meta_len > 0 && should_write_metadata_fragment(meta, path))
      out->assign(meta, meta_len).push_back('\n');
    out->append(value, value_len);
    return true;
  }
  char ext[64];
  snprintf(ext, sizeof ext, "%s", get_ext(path));
  BufferPtr text(create_buffer_2(256, BUFFER_GROUP_API));
  bappend_str(text.get(), meta != nullptr ? meta : kDefaultHeader);
  // a value is kept whole or not at all: nothing of it is cut to nil
  const int flags = (is_text_ext(ext) ? 0 : VOK_BINARY_USERDATA | VOK_LZ4) | VOK_WHOLE;
  if (const int written = stringify_object(L, vi, text.get(), flags); written != 0) {
    *why = unstorable(written, "the value");
    return false;
  }
  out->assign(reinterpret_cast<const char *>(text->data), static_cast<size_t>(text->length));
  return true;
}

// The name a file's original is kept under beside it: "notes.txt" as "notes_original.txt",
// ".info.vok" as "info_original.vok" (a name no listing leaves out).
std::string original_name(const std::string &path) {
  const size_t slash = path.rfind('/') + 1;
  std::string name = path.substr(slash);
  if (!name.empty() && name[0] == '.') name.erase(0, 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return path.substr(0, slash) + name + "_original";
  return path.substr(0, slash) + name.substr(0, dot) + "_original" + name.substr(dot);
}

// A text file written over by store keeps its original first where what fetch reads of it,
// stored back, would not give its bytes (other line ends, a header this machine would not
// write, damage): so `store(p, fetch(p))` never loses what the form could not carry. A file
// the machine wrote reproduces, and what is written the same as the file keeps nothing. ""
// when the store may go ahead, else why not.
std::string text_gate(lua_State *L, const char *path, const std::string &out) {
  if (pdisk_entry_kind(path) != ENTRY_FILE) return "";
  // a write the file layer refuses (a cart that takes no change, a read-only file) changes
  // nothing, and keeps nothing beside it either: its refusal is said by the write
  if (!path_refusal(path, Use::make).empty() || !pdisk_host_obstacle(path, 0, true).empty()) return "";
  BufferPtr old = read_whole(path, "r");
  if (old == nullptr) return "";  // (unread: no fetch could have given it)
  const std::string was(reinterpret_cast<const char *>(old->data), static_cast<size_t>(old->length));
  if (was == out) return "";
  const int top = lua_gettop(L);
  const int n = unvok_from_fetched_buffer(L, old.get(), path, 0);
  std::string again, why;
  const bool same =
      n > 0 && stored_text(L, path, top + 1, n >= 2 ? top + 2 : top + n + 1, &again, &why) && again == was;
  lua_settop(L, top);
  if (same) return "";
  BufferPtr folded(normalise_tarvolin_path(path));
  const std::string canonical = folded != nullptr ? reinterpret_cast<const char *>(folded->data) : path;
  const std::string wanted = original_name(canonical);
  const bool counted = (cproc != nullptr && cproc->sandboxed) || share_counts(wanted.c_str());
  if (counted)
    if (std::string no = share_refusal(wanted.c_str(), 0, old->length); !no.empty()) return no;
  const std::string kept = keep_file(wanted, old->data, old->length);
  if (kept.empty()) return "not stored: could not keep the original of " + canonical + " beside it";
  if (counted) share_changed(kept.c_str(), old->length);
  tell_kept(canonical, kept, "is stored in this machine's form");
  return "";
}

int lua54_store(lua_State *L) {
  const char *path = string_arg(L, 1);
  if (path == nullptr) return 0;
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 0);
  if (const std::string why = name_refusal(path, Use::make); !why.empty()) return push_refusal(L, why);
  if (!sandbox_allows(path, Access::write)) return push_refusal(L, kNoAccess);
  size_t value_len = 0;
  const char *value = string_arg(L, 2, &value_len);
  if (lua_type(L, 3) != LUA_TTABLE && !lua_isnoneornil(L, 3) && string_arg(L, 3) == nullptr)
    return push_refusal(L, std::string("not stored: the metadata is a ") + luaL_typename(L, 3) +
                               " (give a table, or a header's text)");
  size_t meta_len = 0;
  const char *meta = string_arg(L, 3, &meta_len);
  std::string header;  // a table's header, which may be the raw one
  if (lua_type(L, 3) == LUA_TTABLE) {
    std::string why;
    header = metadata_header(L, 3, value != nullptr, &why);
    if (!why.empty()) return push_refusal(L, why);
    meta = header.c_str();
    meta_len = header.size();
  }
  const bool raw_form =
      meta != nullptr && value != nullptr && (meta_len == 0 || starts_with(meta, meta_len, kRawHeader));
  const CartForm kind = tvq_path_kind(path);
  if (!raw_form && kind != CART_NONE) {
    if (value == nullptr) return 0;
    if (kind == CART_PNG && (value_len < 512 || memcmp(value + 1, "PNG", 3) != 0)) {
      lua_pushstring(L, "invalid .tvq.png file: not a valid PNG");
      return 1;
    }
    return push_refusal(L, write_whole(path, "wf", {{value, value_len}}));
  }
  char ext[64];
  snprintf(ext, sizeof ext, "%s", get_ext(path));
  if (raw_form || (!is_png_ext(ext) && strcmp(ext, "qoi") != 0)) {
    std::string out, why;
    if (!stored_text(L, path, 2, 3, &out, &why)) return why.empty() ? 0 : push_refusal(L, why);
    // bytes written whole as given (an empty header) are what the caller read: only a form
    // that turns a value into text can lose what the file held
    if (!(raw_form && meta_len == 0))
      if (std::string no = text_gate(L, path, out); !no.empty()) return push_refusal(L, no);
    return push_refusal(L, write_whole(path, "w", {{out.data(), out.size()}}));
  }
  size_t len = 0;
  MallocPtr image = encode_image(L, ext, &len);
  return image != nullptr ? push_refusal(L, write_whole(path, "wb", {{image.get(), len}})) : 0;
}

// A fetched file becomes a value the process holds, so one it cannot hold is refused by its
// size, before a byte is read: nil, nil and why, as a failed download answers.
constexpr int64_t kFetchMax = kProcessMemoryLimit - kProcessMemoryBase;

// Why a fetch gives no value: nil, nil and the reason, after "fetch: " (the value's place and
// the metadata's stay nil, so a caller that takes both still finds nil first).
int push_fetch_refusal(lua_State *L, const std::string &why) {
  lua_pushnil(L);
  lua_pushnil(L);
  return 2 + push_refusal(L, why, "fetch: ");
}

// A file that is there but did not read: nil, nil and why (with the host's reason when it
// gives one), as for a folder, which holds no file's bytes. Nothing is there: nothing.
int push_unread(lua_State *L, const char *path) {
  int error = 0;
  const int kind = pdisk_entry_kind(path, &error);
  if (kind == ENTRY_FOLDER) return push_fetch_refusal(L, folder_refusal(path));
  if (kind != ENTRY_FILE) return 0;
  lua_pushnil(L);
  lua_pushnil(L);
  if (error != 0)
    lua_pushfstring(L, "fetch: %s cannot be read: %s", path, host_reason(error).c_str());
  else
    lua_pushfstring(L, "fetch: %s cannot be read", path);
  return 3;
}

int lua54_fetch(lua_State *L) {
  const char *path = string_arg(L, 1);
  if (path == nullptr) return 0;
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 2, "fetch: ");
  if (const std::string why = name_refusal(path, Use::read); !why.empty()) return push_fetch_refusal(L, why);
  if (!sandbox_allows(path, Access::read)) {
    // the value's place and the metadata's stay nil, as for any fetch that gives a reason
    lua_pushnil(L);
    lua_pushnil(L);
    lua_pushfstring(L, "fetch: permission denied: %s is outside what this sandboxed cart may read", path);
    return 3;
  }
  if (const std::string why = link_refusal(path); !why.empty()) return push_fetch_refusal(L, why);
  const int flags = static_cast<int>(tvq_intp(L, 2, 0));
  const bool raw_bytes = tvq_path_kind(path) != CART_NONE || (flags & 2);
  if (std::string why = pdisk_host_obstacle(path, raw_bytes ? 1 : 0, false); !why.empty())
    return push_fetch_refusal(L, why);
  if (const int64_t size = pfile_size64(path, raw_bytes ? 1 : 0); size > kFetchMax) {
    lua_pushnil(L);
    lua_pushnil(L);
    lua_pushfstring(L, "fetch: %s is too large (%d MB; a process holds at most %d MB)", path,
                    static_cast<int>(std::min<int64_t>(size >> 20, INT32_MAX)),
                    static_cast<int>(kProcessMemoryLimit >> 20));
    return 3;
  }
  if (raw_bytes) {
    BufferPtr raw = read_whole(path, "rf");
    if (raw == nullptr) return push_unread(L, path);
    push_buffer(L, raw.get());
    return 1;
  }
  BufferPtr b = read_whole(path, "rb");
  return b != nullptr ? unvok_from_fetched_buffer(L, b.get(), path, flags) : push_unread(L, path);
}

int lua54_fetch_retrace(lua_State *L) {
  const char *path = location_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 2);
  if (path == nullptr || !sandbox_allows_history(RETRACE_CONTENT, path)) return 0;
  BufferPtr b(retrace_fetch(path));
  return b != nullptr ? unvok_from_fetched_buffer(L, b.get(), path, static_cast<int>(tvq_intp(L, 2, 0))) : 0;
}

int push_metadata(lua_State *L, const Buffer *b) {
  if (b == nullptr) return 0;
  const char *text = reinterpret_cast<const char *>(b->data);
  if (!starts_with(text, static_cast<size_t>(b->length), "--[[vok")) return 0;
  return destringify_object_metadata(L, text, static_cast<size_t>(b->length));
}

int lua54_fetch_metadata_from_file(lua_State *L) {
  const char *path = string_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (path == nullptr) return 0;
  if (const std::string why = name_refusal(path, Use::read); !why.empty())
    return push_bad_path(L, why.c_str(), 1);
  if (!sandbox_allows(path, Access::read)) return 0;
  if (const std::string why = link_refusal(path); !why.empty()) return push_bad_path(L, why.c_str(), 1);
  return push_metadata(L, read_whole(path, "rm").get());
}

int lua54_fetch_retrace_metadata(lua_State *L) {
  const char *path = location_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (path == nullptr || !sandbox_allows_history(RETRACE_CONTENT, path)) return 0;
  return push_metadata(L, BufferPtr(retrace_fetch(path)).get());
}

int lua54_store_metadata_str_to_file(lua_State *L) {
  size_t header_len = 0;
  const char *path = string_arg(L, 1);
  const char *header = string_arg(L, 2, &header_len);
  if (path == nullptr || header == nullptr) return 0;
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 0);
  if (const std::string why = name_refusal(path, Use::make); !why.empty()) return push_refusal(L, why);
  if (!sandbox_allows(path, Access::write)) return push_refusal(L, kNoAccess);
  if (const std::string why = link_refusal(path); !why.empty()) return push_refusal(L, why);
  BufferPtr old = pdisk_file_exists(path) ? read_whole(path, "r") : nullptr;
  // a file that is there but cannot be read whole (too large) keeps its bytes: never replaced
  // by the header alone
  // (a folder opens as a file on some hosts, and is named)
  if (old == nullptr && pdisk_file_exists(path)) {
    const std::string folder = folder_refusal(path);
    return push_refusal(L, folder.empty() ? std::string(kWriteFailed) : folder);
  }
  const char *body = "";
  size_t body_len = 0;
  if (old != nullptr) {
    const char *text = reinterpret_cast<const char *>(old->data);
    const size_t skip = find_metadata_length(text, static_cast<size_t>(old->length));
    body = text + skip, body_len = static_cast<size_t>(old->length) - skip;
  }
  const bool write_header = should_write_metadata_fragment(header, path);
  return push_refusal(L, write_whole(path, "w", {{header, write_header ? header_len : 0}, {body, body_len}}));
}

// ---- object text ------------------------------------------------------------------------------

int lua54_vok(lua_State *L) {
  BufferPtr b(create_buffer_2(256, BUFFER_GROUP_API));
  const char *prefix = string_arg(L, 3);
  if (prefix != nullptr) bappend_str(b.get(), prefix);
  if (lua_gettop(L) < 1) lua_pushnil(L);
  stringify_object(L, 1, b.get(), static_cast<int>(tvq_intp(L, 2, 0)) & ~(VOK_SIZE_LIMIT | VOK_WHOLE));
  push_buffer(L, b.get());
  return 1;
}

int lua54_unvok(lua_State *L) {
  size_t len = 0;
  const char *text = string_arg(L, 1, &len);
  return text != nullptr ? destringify_object(L, text, len) : 0;
}

// ---- status, listings, folders ----------------------------------------------------------------

int lua54_fstat(lua_State *L) {
  const char *arg = string_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (arg == nullptr || !sandbox_allows(arg, Access::read)) return 0;
  BufferPtr np(normalise_tarvolin_path(arg));
  if (np == nullptr) return 0;
  const char *path = to_cstr(np.get());
  if (tvq_path_kind(path) != CART_NONE) flush_dirty_mounts_immediately();
  // The size is the host's (or the RAM record's): the file itself is never read, whatever
  // its size. The fast form asks for the file itself, past a mount at the path (a cart file).
  if (lua_toboolean(L, 2)) {
    flush_dirty_mounts_immediately();
    if (const int64_t size = pfile_size64(path, 1); size >= 0) {
      lua_pushstring(L, "file");
      lua_pushinteger(L, size);
      return 2;
    }
  }
  // A pipe, socket or device is shown with its kind, and never opened.
  if (const KelmHostKind host = pdisk_host_kind(path, 0); host > KELM_HOST_FOLDER) {
    lua_pushstring(L, kelm_host_kind_name(host));
    lua_pushinteger(L, 0);
    lua_pushnil(L);
    return 3;
  }
  // An entry the host will not open or list is still there, with its kind, as ls shows it.
  const int entry = pdisk_directory_exists(path, 1) ? ENTRY_FOLDER
                    : pdisk_file_exists(path)       ? ENTRY_FILE
                                                    : pdisk_entry_kind(path);
  if (entry == ENTRY_NONE) return 0;
  const char *kind = entry == ENTRY_FOLDER ? "folder" : "file";
  lua_pushstring(L, kind);
  lua_pushinteger(L, std::max<int64_t>(pfile_size64(path, 0), 0));
  const char *desc = get_mount_description(path);
  if (desc != nullptr)
    lua_pushstring(L, desc);
  else
    lua_pushnil(L);
  return 3;
}

// What the host knows a file or folder by: device, inode, size and the times of its last
// write and change, as one text that is another once the entry is written, or replaced by
// another of the same name. Nothing for what is held in memory (RAM folders, what a cart
// holds) or not there. A cart file's own identity, past the cart mounted at its path.
int lua54_fid(lua_State *L) {
  const char *arg = string_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (arg == nullptr || !sandbox_allows(arg, Access::read)) return 0;
  int kind = MOUNT_NONE;
  const int saved = block_automounting;
  block_automounting = 1;
  BufferPtr origin(resolve_to_origin(arg, &kind, 1));
  block_automounting = saved;
  struct stat st;
  if (origin == nullptr || origin->length == 0 || kind != MOUNT_HOST ||
      lstat(to_cstr(origin.get()), &st) != 0)
    return 0;
  char id[160];
  snprintf(id, sizeof id, "%llu:%llu:%lld:%lld.%09ld:%lld.%09ld", static_cast<unsigned long long>(st.st_dev),
           static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
           static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
           static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  lua_pushstring(L, id);
  return 1;
}

// Whether what is written into the cart holding a path reaches its file: nothing when it does;
// else a word ("damaged", "gone", "changed") and why not. A second argument true takes a file
// changed on the drive as the one to replace (the person said so), and answers for it anew.
int lua54_cart_state(lua_State *L) {
  const char *path = string_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (path == nullptr || !sandbox_allows(path, Access::write)) return 0;
  const char *kind = nullptr;
  std::string why = cart_write_obstacle(path, lua_toboolean(L, 2) != 0, &kind);
  // a picture cart its writer refused holds what its file does not
  if (kind == nullptr && !(why = cart_form_held(path)).empty()) kind = "too large";
  if (kind == nullptr) return 0;
  lua_pushstring(L, kind);
  lua_pushlstring(L, why.data(), why.size());
  return 2;
}

// Keeps the person's work: the bytes written whole to a new file at path, or, where a file,
// folder or link has that name, at the first free of "<stem>_2<ext>", "<stem>_3<ext>" ... so
// that no kept file is ever written over. The name made; or nil and why not.
int lua54_keep(lua_State *L) {
  const char *path = string_arg(L, 1);
  size_t n = 0;
  const char *bytes = string_arg(L, 2, &n);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (path == nullptr || bytes == nullptr) return 0;
  const auto refuse = [L](const std::string &why) {
    lua_pushnil(L);
    lua_pushlstring(L, why.data(), why.size());
    return 2;
  };
  if (const std::string why = name_refusal(path, Use::make); !why.empty()) return refuse(why);
  if (!sandbox_allows(path, Access::write)) return refuse(kNoAccess);
  if (const std::string why = link_refusal(path); !why.empty()) return refuse(why);
  // a cart that takes no change keeps no copy inside it either
  if (const std::string why = cart_write_obstacle(path); !why.empty()) return refuse(why);
  const bool counted = (cproc != nullptr && cproc->sandboxed) || share_counts(path);
  if (counted)
    if (std::string why = share_refusal(path, 0, static_cast<int64_t>(n)); !why.empty()) return refuse(why);
  BufferPtr folded(normalise_tarvolin_path(path));
  if (folded == nullptr) return refuse(kWriteFailed);
  const std::string kept = keep_file(reinterpret_cast<const char *>(folded->data),
                                     reinterpret_cast<const uint8_t *>(bytes), static_cast<int64_t>(n));
  if (kept.empty()) return refuse(std::string("could not keep a copy at ") + path);
  if (counted) share_changed(kept.c_str(), static_cast<int64_t>(n));
  lua_pushlstring(L, kept.data(), kept.size());
  return 1;
}

// The name of the copy the machine kept of the file at path (or of the cart holding it) as it
// was written over, and second the file it keeps, told once, so the editor that saved it can
// say where its original went; nothing when none was kept since it was last asked.
int lua54_kept(lua_State *L) {
  const char *path = string_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (path == nullptr || !sandbox_allows(path, Access::write)) return 0;
  std::string of;
  const std::string kept = take_kept_note(path, &of);
  if (kept.empty()) return 0;
  lua_pushlstring(L, kept.data(), kept.size());
  lua_pushlstring(L, of.data(), of.size());
  return 2;
}

// The carts holding changes that cannot be written to their files, which the machine keeps in
// the per-user folder's "unsaved" when it ends: a list of { path = cart, why = reason }, and
// that host folder. A sandboxed process hears only of the carts it may write, and not of the
// host folder.
int lua54_carts_held(lua_State *L) {
  const std::vector<HeldCart> held = carts_held_back();
  lua_createtable(L, static_cast<int>(held.size()), 0);
  lua_Integer n = 0;
  for (const HeldCart &h : held) {
    if (!sandbox_allows(h.path.c_str(), Access::write)) continue;
    lua_createtable(L, 0, 2);
    lua_pushlstring(L, h.path.data(), h.path.size());
    lua_setfield(L, -2, "path");
    lua_pushlstring(L, h.why.data(), h.why.size());
    lua_setfield(L, -2, "why");
    lua_seti(L, -2, ++n);
  }
  if (cproc != nullptr && cproc->sandboxed) return 1;
  char folder[1024];
  host_appdata_path("unsaved", folder);
  lua_pushstring(L, folder);
  return 2;
}

int lua54_ls(lua_State *L) {
  const char *path = string_arg(L, 1);
  if (path == nullptr) path = "/";
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (!sandbox_allows(path, Access::read)) return 0;
  if (const int n = pflist(path, L, nullptr); n > 0) return n;
  // a folder the host will not let the machine list: nil and why, never an empty listing
  const std::string why = unreadable(path);
  return why.empty() ? 0 : push_bad_path(L, why.c_str(), 1, "ls: ");
}

int lua54_mkdir(lua_State *L) {
  const char *path = string_arg(L, 1);
  if (path == nullptr) return push_refusal(L, "mkdir: no path");
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 0, "mkdir: ");
  if (const std::string why = name_refusal(path, Use::make_folder); !why.empty())
    return push_refusal(L, why, "mkdir: ");
  if (!sandbox_allows(path, Access::write)) return push_refusal(L, "mkdir failed");
  if (const std::string why = link_refusal(path); !why.empty()) return push_refusal(L, why, "mkdir: ");
  if (const std::string why = pdisk_host_obstacle(path, 0, false); !why.empty())
    return push_refusal(L, why, "mkdir: ");
  if (pdisk_directory_exists(path, 1)) return push_refusal(L, "mkdir: directory already exists");
  // a cart that takes no changes takes no folder either, which it could only hold in memory
  if (const std::string why = cart_change_obstacle(path); !why.empty())
    return push_refusal(L, why, "mkdir: ");
  // a folder costs the host a block: a sandboxed program's folder holds it within its share
  const bool counted = (cproc != nullptr && cproc->sandboxed) || share_counts(path);
  if (const std::string why = counted ? share_refusal(path, 0, kFolderBytes) : ""; !why.empty())
    return push_refusal(L, why, "mkdir: ");
  // counted before it is made, as a write is (see write_whole)
  if (counted) share_changed(path, kFolderBytes);
  errno = 0;
  if (pmkdir(path) == 0) return 0;
  // why it was not made: a file in its place, what should hold it, or the host's reason (after
  // the plain message, which callers may compare)
  const int error = errno;
  if (counted) share_changed(path, -kFolderBytes);
  if (pdisk_entry_kind(path) == ENTRY_FILE)
    return push_refusal(L, "mkdir: " + shown_path(path) + " is there already as a file");
  if (const std::string why = holder_refusal(path); !why.empty())
    return push_refusal(L, "mkdir failed: " + why);
  return push_refusal(L, error != 0 ? "mkdir failed: " + host_reason(error) : std::string("mkdir failed"));
}

// A copy runs in pieces, each about what is left of the caller's slice (one cycle per byte
// copied and the host traffic's own charge), and the caller yields between them as the budget
// makes any code yield: however large the file, the other processes keep their frames. A
// caller that cannot yield (a call from a metamethod) copies on, and the slice's wall-clock
// limit ends such a call as it ends any other.
constexpr int64_t kCopyPieceMin = 16384;
constexpr int64_t kCopyPieceMax = int64_t{1} << 20;
constexpr const char *kCopyJobType = "tarvolin.copy";

// The job lives in a userdata at stack slot 3, so that a process ended part way (its state
// closed) abandons it: the target then keeps what it held.
CopyJob **copy_job_slot(lua_State *L) { return static_cast<CopyJob **>(lua_touserdata(L, 3)); }

int copy_job_gc(lua_State *L) {
  if (auto **slot = static_cast<CopyJob **>(lua_touserdata(L, 1)); slot != nullptr) {
    copy_job_end(*slot);
    *slot = nullptr;
  }
  return 0;
}

// Why one entry of a copy was not copied, in the words the other file globals use for it: a
// link or a name no path can name (which listings leave out), a file that could not be read,
// and a write that failed as the writer says it (what stands in its way, or the host's reason).
// With `bare`, a write's or read's reason alone, for a message that names the paths already.
std::string miss_reason(const CopyMiss &m, bool bare = false) {
  const std::string from = shown_path(m.from.c_str()), to = shown_path(m.to.c_str());
  const std::string host = m.error != 0 ? host_reason(m.error) : "";
  auto lead = [&](const std::string &what) { return bare ? host : host.empty() ? what : what + ": " + host; };
  switch (m.why) {
    case MISS_LINK:
      return from + " is a link: links are not followed";
    case MISS_NAME:
      return from + " has a name no path can name (a path holds only letters, digits, - . and _)";
    case MISS_READ:
      if (std::string why = pdisk_host_obstacle(m.from.c_str(), 0, false); !why.empty()) return why;
      if (std::string why = unreadable(m.from.c_str()); !why.empty()) return why;
      return lead("could not read " + from);
    case MISS_FOLDER:
      return lead("could not make the folder " + to);
    case MISS_RAM_FULL:
      return bare ? kRamFull : "could not write " + to + ": " + kRamFull;
    case MISS_FORM:
      return m.reason;
    case MISS_WRITE:
      if (std::string why = pdisk_host_obstacle(m.to.c_str(), 0, true); !why.empty()) return why;
      if (bare) {
        if (std::string why = folder_refusal(m.to.c_str()); !why.empty()) return why;
        if (std::string why = holder_refusal(m.to.c_str()); !why.empty()) return why;
        return host;
      }
      return write_failure(m.to.c_str(), false, m.error, "could not write " + to);
    default:
      return "";
  }
}

// Nothing when the file or folder was copied, else why not: a folder copy that left entries
// out says how many and why the first of them was not copied; a file says what stood in its
// way.
int copy_outcome(lua_State *L, int r, const CopyMisses &missed) {
  const char *src = lua_tostring(L, 1), *dst = lua_tostring(L, 2);
  if (r == COPY_DONE) return 0;
  if (r == COPY_INTO_ITSELF) return push_refusal(L, "cp: a folder cannot be copied into itself");
  if (r == COPY_SAME) {
    // a cart is one thing, a file, to a copy
    const bool folder = pdisk_entry_kind(src) == ENTRY_FOLDER && tvq_path_kind(src) == CART_NONE;
    lua_pushfstring(L, "cp: %s and %s are the same %s: nothing to copy", shown_path(src).c_str(),
                    shown_path(dst).c_str(), folder ? "folder" : "file");
    return 1;
  }
  if (r == COPY_PARTIAL) {
    const int n = missed.count;
    const std::string why = miss_reason(missed.first);
    lua_pushfstring(L, "cp: %d %s of %s could not be copied%s%s", n, n == 1 ? "entry" : "entries",
                    shown_path(src).c_str(),
                    why.empty() ? ""
                    : n == 1    ? ": "
                                : "; the first: ",
                    why.c_str());
    return 1;
  }
  if (r == COPY_NO_SOURCE) {
    // a file there that the host will not let the machine read says so, as a fetch does
    const std::string why = unreadable(src);
    return push_refusal(L, why.empty() ? "nothing to copy at " + shown_path(src) : why, "cp: ");
  }
  // a file copied onto a folder (a folder onto one is merged into it), or where nothing holds
  // it; else what the copy met
  std::string why;
  if (pdisk_entry_kind(src) == ENTRY_FILE) {
    if (why = folder_refusal(dst); !why.empty()) return push_refusal(L, why, "cp: ");
    why = holder_refusal(dst);
  }
  if (why.empty()) why = miss_reason(missed.first, true);
  lua_pushfstring(L, "cp: could not copy %s to %s%s%s", shown_path(src).c_str(), shown_path(dst).c_str(),
                  why.empty() ? "" : ": ", why.c_str());
  return 1;
}

int copy_go_on(lua_State *L, int, lua_KContext) {
  CopyJob **slot = copy_job_slot(L);
  for (;;) {
    const bool can_yield = lua_isyieldable(L) != 0;
    const int64_t room = static_cast<int64_t>(cpu_cycles_max) - cpu_cycles;
    if (can_yield && (room <= 0 || cpu_superyielding != 0)) {
      L->yielded_to_escape_slice = 1;
      return lua_yieldk(L, 0, 0, copy_go_on);
    }
    const int64_t piece =
        can_yield ? std::clamp<int64_t>(room * 4 / 5, kCopyPieceMin, kCopyPieceMax) : kCopyPieceMax;
    int64_t bytes = 0;
    CopyMisses missed;
    const int r = copy_job_step(*slot, piece, &bytes, &missed);
    spend_cpu(static_cast<int>(std::min<int64_t>(bytes, INT32_MAX)));
    if (r != COPY_MORE) {
      copy_job_end(*slot);
      *slot = nullptr;
      return copy_outcome(L, r, missed);
    }
    if (!can_yield && cpu_cycles > cpu_cycles_hard_max && cpu_hard_limit_stops()) {
      copy_job_end(*slot);
      *slot = nullptr;
      return luaL_error(L, "cpu limit exceeded");
    }
  }
}

int lua54_fcopy(lua_State *L) {
  const char *src = string_arg(L, 1);
  const char *dst = string_arg(L, 2);
  if (src == nullptr || dst == nullptr) return push_refusal(L, "cp: needs a source and a destination");
  for (int idx = 1; idx <= 2; idx++)
    if (const char *why = bad_path_arg(L, idx)) return push_bad_path(L, why, 0, "cp: ");
  for (const auto &[path, use] : {std::pair{src, Use::read}, std::pair{dst, Use::make}})
    if (const std::string why = name_refusal(path, use); !why.empty()) return push_refusal(L, why, "cp: ");
  if (!sandbox_allows(src, Access::read) || !sandbox_allows(dst, Access::write))
    return push_refusal(L, "cp: permission denied");
  // a folder copied makes a folder, which the metadata file's name never stands for
  if (pdisk_directory_exists(src, 1) != 0)
    if (const std::string why = name_refusal(dst, Use::make_folder); !why.empty())
      return push_refusal(L, why, "cp: ");
  for (const auto &[path, write] : {std::pair{src, false}, std::pair{dst, true}}) {
    if (const std::string why = link_refusal(path); !why.empty()) return push_refusal(L, why, "cp: ");
    if (const std::string why = pdisk_host_obstacle(path, 0, write); !why.empty())
      return push_refusal(L, why, "cp: ");
  }
  // A copy into a sandboxed program's folder is held to its share and counted at its most (all
  // it brings, less the file it replaces, never less than nothing), before its first piece: a
  // folder merged into one there may replace files, and a copy may fail, which a later count
  // finds; a count that could fall short would let the folder pass its share.
  if ((cproc != nullptr && cproc->sandboxed) || share_counts(dst)) {
    const int64_t brings = std::max<int64_t>(bytes_at(src), 0);
    const int64_t replaced = std::max<int64_t>(pfile_size64(dst, 0), 0);
    if (const std::string why = share_refusal(dst, replaced, brings); !why.empty())
      return push_refusal(L, why, "cp: ");
    share_changed(dst, std::max<int64_t>(brings - replaced, 0));
  }
  lua_settop(L, 2);
  auto **slot = static_cast<CopyJob **>(lua_newuserdatauv(L, sizeof(CopyJob *), 0));
  *slot = nullptr;
  if (luaL_newmetatable(L, kCopyJobType) != 0) {
    lua_pushcfunction(L, copy_job_gc);
    lua_setfield(L, -2, "__gc");
  }
  lua_setmetatable(L, -2);
  int r = COPY_FAILED;
  CopyMisses missed;
  *slot = copy_job_begin(src, dst, &r, &missed);
  if (*slot == nullptr) {
    spend_cpu(0);
    return copy_outcome(L, r, missed);
  }
  return copy_go_on(L, LUA_OK, 0);
}

// Nothing when the path is gone (or was never there), else why not: a folder still holding
// entries (the count includes those no listing shows: names no path can name, links), or
// anything else that is still there afterwards, with the host's reason when it gave one (a
// folder it will not let the machine list, a file or folder in a folder it may not change). Whether the
// path is gone is asked of the host afresh, so no failure passes as done.
int lua54_fdelete(lua_State *L) {
  const char *path = string_arg(L, 1);
  if (path == nullptr) return 0;
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 0, "delete: ");
  if (!sandbox_allows(path, Access::write)) return push_refusal(L, "delete: permission denied");
  // A link is no file or folder of the drive's own (listings leave it out): neither it nor
  // what lies through it is deleted, and the caller hears so, never a success.
  if (const std::string link = pdisk_link_on_path(path); !link.empty()) {
    BufferPtr np(normalise_tarvolin_path(path));
    const bool itself = np != nullptr && link == to_cstr(np.get());
    lua_pushfstring(L, "delete: %s is a link: %s", link.c_str(),
                    itself ? "not deleted" : "nothing is deleted through it");
    return 1;
  }
  // nor is anything deleted from a cart that takes no changes: the delete would live only in
  // memory, while the cart's file keeps the entry
  if (const std::string why = cart_change_obstacle(path); !why.empty())
    return push_refusal(L, why, "delete: ");
  // what goes leaves room in a sandboxed program's folder
  const bool counted = share_counts(path);
  const int64_t before = counted ? std::max<int64_t>(bytes_at(path), 0) : 0;
  int error = 0;
  delete_path(path, &error);
  if (counted) share_changed(path, std::max<int64_t>(bytes_at(path), 0) - before);
  // a folder the host kept for another reason than what it holds (its parent may not be
  // changed) says that reason, as a file does
  const bool held_by_entries = error == 0 || error == ENOTEMPTY || error == EEXIST;
  if (held_by_entries && pdisk_directory_exists(path, 1) != 0) {
    Listing *l = create_listing();
    LeftOut hidden;
    if (l != nullptr) pflist(path, nullptr, l, &hidden);
    const int left = (l != nullptr ? l->count : 0) + hidden.count();
    destroy_listing(l);
    lua_pushfstring(L, "delete: could not delete %s: %d %s left in it", path, left,
                    left == 1 ? "entry" : "entries");
    return 1;
  }
  if (pdisk_entry_kind(path) != ENTRY_NONE) {
    if (error != 0)
      lua_pushfstring(L, "delete: could not delete %s: %s", path, host_reason(error).c_str());
    else
      lua_pushfstring(L, "delete: could not delete %s", path);
    return 1;
  }
  return 0;
}

// ---- deltas -----------------------------------------------------------------------------------

// Both delta calls: two strings in, the work's buffer out (nothing when the work fails).
int delta_call(lua_State *L, Buffer *(*work)(const uint8_t *, int, const uint8_t *, int)) {
  size_t an = 0, bn = 0;
  const char *a = string_arg(L, 1, &an);
  const char *b = string_arg(L, 2, &bn);
  if (a == nullptr || b == nullptr || an > INT32_MAX || bn > INT32_MAX) return 0;
  BufferPtr out(work(reinterpret_cast<const uint8_t *>(a), static_cast<int>(an),
                     reinterpret_cast<const uint8_t *>(b), static_cast<int>(bn)));
  if (out == nullptr) return 0;
  spend_cpu(out->length / 4);
  push_buffer(L, out.get());
  return 1;
}

int lua54_create_delta(lua_State *L) { return delta_call(L, generate_diff); }
int lua54_apply_delta(lua_State *L) { return delta_call(L, apply_diff); }

// ---- cache ------------------------------------------------------------------------------------

// The host path cache/a/b (b with "%d" replaced by `version` when it is not negative); false
// when a component is refused or the path does not fit.
bool cache_path(const char *a, const char *b, int version, char *out) {
  char folder[KELM_PATH_MAX];
  host_appdata_path("cache", folder);
  if (folder[0] == 0) return false;
  char name[KELM_PATH_MAX];
  if (version >= 0) {
    const char *at = strstr(b, "%d");
    snprintf(name, sizeof name, "%.*s%d%s", static_cast<int>(at - b), b, version, at + 2);
  } else {
    snprintf(name, sizeof name, "%s", b);
  }
  return kelm_join_path(kelm_join_path(folder, a).c_str(), name, out);
}

int lua54_cache_store(lua_State *L) {
  const char *a = string_arg(L, 1);
  const char *b = string_arg(L, 2);
  size_t len = 0;
  const char *data = string_arg(L, 3, &len);
  char path[KELM_PATH_MAX];
  const bool sandboxed = cproc != nullptr && cproc->sandboxed;  // the cache serves every program
  // a NUL would cut a component short, so the bytes would land under another name
  if (sandboxed || bad_path_arg(L, 1) != nullptr || bad_path_arg(L, 2) != nullptr || a == nullptr ||
      b == nullptr || data == nullptr || !is_cache_component(a, 0) || !is_cache_component(b, 0) ||
      !cache_path(a, b, -1, path))
    return 0;
  char folder[KELM_PATH_MAX];
  host_appdata_path("cache", folder);
  kelm_mkdir(folder);
  if (!kelm_join_path(folder, a, folder)) return 0;  // (the whole path was found to fit above)
  kelm_mkdir(folder);
  kelm_save_bytes(path, data, len);  // a failed save leaves the old file and is silent
  return 0;
}

int lua54_cache_fetch(lua_State *L) {
  // The cache holds what the person fetched, for every program: none of it is a sandbox's.
  if (cproc != nullptr && cproc->sandboxed) return 0;
  const char *a = string_arg(L, 1);
  const char *b = string_arg(L, 2);
  const bool versioned = lua_toboolean(L, 3);
  if (a == nullptr || b == nullptr || bad_path_arg(L, 1) != nullptr || bad_path_arg(L, 2) != nullptr ||
      !is_cache_component(a, 0) || !is_cache_component(b, versioned ? 1 : 0))
    return 0;
  char path[KELM_PATH_MAX];
  bool found = false;
  for (int v = versioned ? kCacheMaxVersion : -1; v >= (versioned ? 0 : -1) && !found; v--)
    found = cache_path(a, b, v, path) && kelm_file_exists(path);
  if (!found) return 0;
  BufferPtr contents(create_buffer_from_file(path));
  if (contents == nullptr || contents->length < kCacheMinBytes) return 0;
  push_buffer(L, contents.get());
  return 1;
}

// ---- file history -----------------------------------------------------------------------------

int lua54_retrace_get_attr(lua_State *L) {
  const char *path = location_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  if (path == nullptr || !sandbox_allows_history(RETRACE_FOLDER_TEST, path)) return 0;
  lua_pushinteger(L, retrace_get_attr(path));
  return 1;
}

template <int (*List)(lua_State *, const char *), RetraceQuery Q>
int lua54_list_retrace(lua_State *L) {
  const char *path = location_arg(L, 1);
  if (const char *why = bad_path_arg(L, 1)) return push_bad_path(L, why, 1);
  return path != nullptr && sandbox_allows_history(Q, path) ? List(L, path) : 0;
}

// ---- path strings -----------------------------------------------------------------------------

// Argument 1 as a path that may carry a location: the text, its length and its "#" (null
// without one).
struct LocatedPath {
  const char *s = nullptr;
  size_t n = 0;
  const char *hash = nullptr;
};
LocatedPath located_path_arg(lua_State *L) {
  LocatedPath p;
  p.s = string_arg(L, 1, &p.n);
  if (p.s != nullptr) p.hash = strchr0(p.s, static_cast<int>(p.n), '#');
  return p;
}

int lua54_path(lua_State *L) {
  const auto [s, n, hash] = located_path_arg(L);
  if (s == nullptr) return 0;
  lua_pushlstring(L, s, hash != nullptr ? static_cast<size_t>(hash - s) : n);
  return 1;
}

int lua54_hloc(lua_State *L) {
  const auto [s, n, hash] = located_path_arg(L);
  if (s == nullptr) return 0;
  if (hash == nullptr)
    lua_pushnil(L);
  else
    lua_pushlstring(L, hash + 1, n - static_cast<size_t>(hash + 1 - s));
  return 1;
}

int lua54_ext(lua_State *L) {
  const auto [s, n, hash] = located_path_arg(L);
  if (s == nullptr) return 0;
  const int end = n < 2 ? 0 : hash != nullptr ? static_cast<int>(hash - s) : static_cast<int>(n);
  int i = end;
  while (i > 0 && is_ext_char(static_cast<unsigned char>(s[i - 1]))) i--;
  if (end == 0 || i == 0 || s[i - 1] != '.') {
    lua_pushnil(L);
    return 1;
  }
  int start = i;  // the run after the last '.'
  int j = i - 1;
  while (j > 0 && is_ext_char(static_cast<unsigned char>(s[j - 1]))) j--;
  if (i < end && j < i - 1 && j > 0 && s[j - 1] == '.') start = j;  // "x.tvq." ends in '.': ""
  lua_pushlstring(L, s + start, static_cast<size_t>(end - start));
  return 1;
}

int lua54_is_well_formed_hub_path(lua_State *L) {
  size_t n = 0;
  const char *s = string_arg(L, 1, &n);
  if (s == nullptr) return 0;
  bool ok = true;
  for (size_t i = 6; i < n && ok; i++) {
    const char c = s[i];
    ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '/' || c == '_';
  }
  lua_pushboolean(L, ok);
  return 1;
}

}  // namespace

// ---- shared helpers ---------------------------------------------------------------------------

std::string write_whole(const char *path, const char *mode, std::initializer_list<WritePart> parts) {
  if (std::string why = path_refusal(path, Use::make); !why.empty()) return why;
  if (std::string why = pdisk_host_obstacle(path, mode[1] == 'f', true); !why.empty()) return why;
  int64_t total = 0;
  for (const auto &part : parts) total += static_cast<int64_t>(part.second);
  if (total > INT32_MAX) return kWriteFailed;
  if (!pdisk_ram_room(path, mode[1] == 'f', total)) return kRamFull;
  // a sandboxed program's folder holds at most its share of the drive, counted as it changes
  const bool counted = (cproc != nullptr && cproc->sandboxed) || share_counts(path);
  const int64_t before = counted ? std::max<int64_t>(pfile_size64(path, mode[1] == 'f'), 0) : 0;
  if (std::string why = counted ? share_refusal(path, before, total) : ""; !why.empty()) return why;
  auto failed = [&](int error) { return write_failure(path, mode[1] == 'f', error); };
  // a cart file replaced whole is kept first when writing it back would not give its bytes
  // (and not when what is written is its own bytes); a file written into such a cart keeps it
  // at once, so that the copy can be named to the writer
  if (mode[1] == 'f') {
    std::string written;
    for (const auto &[data, n] : parts) written.append(static_cast<const char *>(data), n);
    const auto *w = reinterpret_cast<const uint8_t *>(written.data());
    if (std::string why = cart_gate(path, -1, w, static_cast<int64_t>(written.size())); !why.empty())
      return why;
  } else if (std::string why = cart_gate_before_write(path); !why.empty()) {
    return why;
  }
  // a write into a picture cart that its picture could then not hold is taken back at once
  CartFit fit(mode[1] == 'f' ? nullptr : path);
  // counted as written before it is, so that the history the write leaves is measured beside it;
  // set right by what the file then holds
  if (counted) share_changed(path, total - before);
  const auto counted_as_it_is = [&] {
    if (counted) share_changed(path, std::max<int64_t>(pfile_size64(path, mode[1] == 'f'), 0) - total);
  };
  errno = 0;
  FileRecord *f = pfopen(path, mode);
  if (f == nullptr) {
    const int error = errno;
    counted_as_it_is();
    return failed(error);
  }
  for (const auto &[data, n] : parts)
    if (n > 0) pfwrite(data, 1, static_cast<int>(n), f);
  errno = 0;
  std::string why = pfclose_checked(f) == 0 ? fit.check() : failed(errno);
  counted_as_it_is();
  return why;
}

std::string sandbox_home(const char *home_prog) { return home_prog != nullptr ? own_folder(home_prog) : ""; }

namespace {

// Whether object text read as what it says it is: a value (and, after a header, the header's
// table), and a value that is nil only where the text after the header holds nothing. A
// header without its closing "]]" never decoded, whatever the reader made of it.
bool object_text_decoded(lua_State *L, int base, int n, const char *text, size_t len) {
  if (n == 0) return false;
  if (!starts_with(text, len, "--[[vok")) return true;
  const size_t h = find_metadata_length(text, len);
  const auto ends_at = [&](size_t at) { return at >= 2 && text[at - 2] == ']' && text[at - 1] == ']'; };
  const bool closed = ends_at(h) || (h >= 3 && text[h - 1] == '\n' && ends_at(h - 1));
  if (!closed || n < 2) return false;
  if (!lua_isnil(L, base + 1)) return true;
  for (size_t i = h; i < len; i++)
    if (!isspace(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

}  // namespace

int unvok_from_fetched_buffer(lua_State *L, Buffer *b, const char *name, int flags) {
  if (b == nullptr) return 0;
  char ext[64];
  snprintf(ext, sizeof ext, "%s", get_ext(name != nullptr ? name : ""));
  BufferPtr converted(is_text_ext(ext) ? decode_host_text(b) : nullptr);
  const Buffer *src = converted != nullptr ? converted.get() : b;
  const auto *data = src->data;
  const size_t len = static_cast<size_t>(src->length);
  uint32_t w = 0, h = 0;
  if (MallocPtr rgba = decode_image(ext, data, len, flags, &w, &h); rgba != nullptr) {
    const int64_t n = static_cast<int64_t>(w) * h;
    spend_cpu(static_cast<int>((n / 2) & 0x3FFFFFFF));
    const bool i32 = flags & 1;
    userdata *u = typed_array_services.create_userdata(L, i32 ? "i32" : "u8", 2, static_cast<int>(w),
                                                       static_cast<int>(h), nullptr);
    if (u == nullptr) return 0;
    uint8_t *e = userdata_elements(u);
    if (!i32) {
      convert_bitmap_32_to_8(rgba.get(), e, n);
    } else {
      for (int64_t i = 0; i < n; i++) {
        const uint8_t *p = rgba.get() + 4 * i;
        const uint32_t v = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                           static_cast<uint32_t>(p[1]) << 8 | p[2];
        memcpy(e + 4 * i, &v, 4);
      }
    }
    return 1;
  }
  const char *text = reinterpret_cast<const char *>(data);
  if (strcmp(ext, "vok") == 0 || starts_with(text, len, "-- tarvolin object data") ||
      starts_with(text, len, "--[[vok")) {
    const int base = lua_gettop(L);
    const int n = destringify_object(L, text, len);
    if (object_text_decoded(L, base, n, text, len)) return n;
    // what does not decode is the file's own text: an empty or nil value in its place would
    // open empty in an editor, whose save would then write over it
    lua_settop(L, base);
  }
  lua_pushlstring(L, text, len);
  lua_createtable(L, 0, 1);
  lua_pushstring(L, "none");
  lua_setfield(L, -2, "metadata_format");
  return 2;
}

int is_known_text_filename(const char *path) {
  const char *ext = get_ext(path);
  for (const char *k : kKnownText)
    if (strcmp(ext, k) == 0) return 1;
  return 0;
}

int should_write_metadata_fragment(const char *header, const char *path) {
  if (header == nullptr || strstr(header, kNoMetadata) == nullptr) return 1;
  const bool sandboxed = cproc != nullptr && cproc->sandboxed;
  return !sandboxed || is_known_text_filename(path) ? 0 : 1;
}

void convert_bitmap_8_to_32(const uint8_t *pixels, uint8_t *rgba, int64_t n) {
  uint32_t pal[64];
  for (int c = 0; c < 64; c++) pal[c] = bank0(c);
  for (int64_t i = 0; i < n; i++) {
    const uint32_t v = pal[pixels[i] & 63];
    uint8_t *o = rgba + 4 * i;
    o[0] = static_cast<uint8_t>(v >> 16), o[1] = static_cast<uint8_t>(v >> 8), o[2] = static_cast<uint8_t>(v);
    o[3] = 255;
  }
}

void convert_bitmap_32_to_8(const uint8_t *rgba, uint8_t *pixels, int64_t n) {
  uint32_t pal[64];
  for (int c = 0; c < 64; c++) pal[c] = bank0(c);
  uint32_t last_rgb = 0;
  int last = -1;
  for (int64_t i = 0; i < n; i++) {
    const uint8_t *p = rgba + 4 * i;
    const uint32_t rgb = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    if (last < 0 || rgb != last_rgb) last = nearest_bank0(p, pal), last_rgb = rgb;
    pixels[i] = static_cast<uint8_t>(last);
  }
}

int is_ext_char(int c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == 'Z'; }

const char *strchr0(const char *s, int n, int c) {
  const void *p = n > 0 ? memchr(s, c, static_cast<size_t>(n)) : nullptr;
  return static_cast<const char *>(p);
}

int is_cache_component(const char *s, int versioned) {
  const size_t n = strlen(s);
  if (n == 0 || n >= 128 || strcmp(s, ".") == 0 || strcmp(s, "..") == 0) return 0;
  int formats = 0;
  for (size_t i = 0; i < n; i++) {
    const char c = s[i];
    if (versioned && c == '%' && s[i + 1] == 'd') {
      formats++, i++;
      continue;
    }
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-'))
      return 0;
  }
  return versioned ? formats == 1 : 1;
}

int sandbox_may_write(const char *home_prog, const char *path) {
  return home_prog != nullptr && path != nullptr && sandbox_allows(home_prog, 0, path, Access::write) ? 1 : 0;
}

void fs_add_public_c_functions(lua_State *L) {
  static constexpr luaL_Reg globals[] = {
      {"store", lua54_store},
      {"_store_local", lua54_store},
      {"fetch", lua54_fetch},
      {"_fetch_local", lua54_fetch},
      {"_fetch_retrace", lua54_fetch_retrace},
      {"_fetch_metadata_from_file", lua54_fetch_metadata_from_file},
      {"_fetch_retrace_metadata", lua54_fetch_retrace_metadata},
      {"_store_metadata_str_to_file", lua54_store_metadata_str_to_file},
      {"vok", lua54_vok},
      {"_vok", lua54_vok},
      {"_vok_raw", lua54_vok},
      {"unvok", lua54_unvok},
      {"fstat", lua54_fstat},
      {"_fstat", lua54_fstat},
      {"_fid", lua54_fid},
      {"_cart_state", lua54_cart_state},
      {"_keep", lua54_keep},
      {"_kept", lua54_kept},
      {"_carts_held", lua54_carts_held},
      {"ls", lua54_ls},
      {"_ls", lua54_ls},
      {"mkdir", lua54_mkdir},
      {"_mkdir", lua54_mkdir},
      {"cp", lua54_fcopy},
      {"_fcopy", lua54_fcopy},
      {"_fdelete", lua54_fdelete},
      {"create_delta", lua54_create_delta},
      {"apply_delta", lua54_apply_delta},
      {"_cache_store", lua54_cache_store},
      {"_cache_fetch", lua54_cache_fetch},
      {"_retrace_get_attr", lua54_retrace_get_attr},
      {"_list_retrace_folder_moment", lua54_list_retrace<retrace_list_by_folder_moment, RETRACE_NAMES>},
      {"_list_retrace_by_loc", lua54_list_retrace<retrace_list_by_loc, RETRACE_DAYS>},
      {"_list_retrace_by_day", lua54_list_retrace<retrace_list_by_day, RETRACE_TIMES>},
      {"_path", lua54_path},
      {"_hloc", lua54_hloc},
      {"_ext", lua54_ext},
      {"_is_well_formed_hub_path", lua54_is_well_formed_hub_path},
  };
  api_set_globals(L, globals);
}

}  // namespace tvfs
