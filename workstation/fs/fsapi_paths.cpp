// What every file global asks of a path before it acts, and how it says no: the naming rule, a
// link on the path, a folder where a file is asked for, what should hold a file that is written,
// the host's reason for a failure; and the small argument and result helpers the globals share
// (fsapi_internal.h).

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "workstation/fs/fsapi_internal.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/share.h"
#include "workstation/kernel/buffer.h"
#include "workstation/lua/lauxlib.h"

using namespace tvlua;

namespace tvfs {

bool starts_with(const char *s, size_t n, const char *prefix) {
  const size_t k = strlen(prefix);
  return n >= k && memcmp(s, prefix, k) == 0;
}

bool is_text_ext(const char *ext) {
  return strcmp(ext, "txt") == 0 || strcmp(ext, "pn") == 0 || strcmp(ext, "lua") == 0;
}
bool is_png_ext(const char *ext) { return strcmp(ext, "png") == 0 || strcmp(ext, "kq.png") == 0; }

const char *string_arg(lua_State *L, int idx, size_t *len) {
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

// Pushes the message of a refused write and returns 1; 0 for none.
int push_refusal(lua_State *L, const char *message) {
  if (message == nullptr) return 0;
  lua_pushstring(L, message);
  return 1;
}
int push_refusal(lua_State *L, const std::string &message, const char *prefix) {
  if (message.empty()) return 0;
  lua_pushfstring(L, "%s%s", prefix, message.c_str());
  return 1;
}

// A path that can name no file (bad_path_reason: a NUL, or a name folding would drop) is
// refused by every global here before anything else looks at it: answered as the global
// answers any failure, `nils` nils and then the reason (after the global's own prefix where
// its other messages carry one), and no file is touched.
int push_bad_path(lua_State *L, const char *why, int nils, const char *prefix) {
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

namespace {

// The system's own metadata file of a folder or cart (its title, version and author), the one
// name that starts with a dot which a file may have, and only at the folder's top.
constexpr std::string_view kInfoName = ".info.vok";

// The rule a name breaks, said whole.
std::string not_a_name(std::string_view name) {
  return "not a name: " + shown_path(std::string(name).c_str()) + ": use letters, digits, - . _ (no . first)";
}

}  // namespace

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
std::string write_failure(const char *path, bool skip_exact, int error, const std::string &lead) {
  // no room in the share of the folder it was to land in, said whole with the setting
  if (error == EDQUOT)
    if (std::string why = share_take_refusal(); !why.empty()) return why;
  if (std::string why = skip_exact ? "" : folder_refusal(path); !why.empty()) return why;
  // past a mount at the path, a folder there is one on the host (a folder named as a cart)
  if (skip_exact && pdisk_host_kind(path, 1) == KELM_HOST_FOLDER)
    return shown_path(path) + " is a folder, not a file";
  if (std::string why = holder_refusal(path); !why.empty()) return lead + ": " + why;
  return error == 0 ? lead : lead + ": " + host_reason(error);
}

std::string unreadable(const char *path) {
  int error = 0;
  if (pdisk_entry_kind(path, &error) == ENTRY_NONE || error == 0) return "";
  return shown_path(path) + " cannot be read: " + host_reason(error);
}

}  // namespace tvfs
