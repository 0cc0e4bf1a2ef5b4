// store and the header call: a value written as object text, raw text, a cart file's bytes or
// an image, and a file's metadata header replaced; write_whole, the one writer of whole files
// every global uses, with its checks (the path rules, room, the sandbox's share, the cart gate);
// and the header rule (should_write_metadata_fragment).

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "workstation/fs/fsapi_internal.h"
#include "workstation/fs/host_text.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/share.h"
#include "workstation/fs/vok.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/mem.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/typedarray.h"
#include "workstation/lua/lauxlib.h"

using namespace tvlua;

namespace tvfs {

namespace {

constexpr const char *kRawHeader = "--[[vok_format=\"raw\"";
constexpr const char *kNoMetadata = "metadata_format=\"none\"";
constexpr const char *kDefaultHeader = "--[[vok]]\n";
constexpr const char *kKnownText[] = {"kql", "txt", "obj", "mtl",  "svg", "pov",
                                      "sfd", "csv", "ppm", "html", "css", "json"};

// What kind of value a refused store was given, as its message names it: "nothing", "a table",
// "a userdata of another type or shape".
std::string value_shown(lua_State *L, int idx) {
  if (lua_isnoneornil(L, idx)) return "nothing";
  if (to_userdata_record(L, idx) != nullptr) return "a userdata of another type or shape";
  return std::string("a ") + luaL_typename(L, idx);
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
  const std::string kept = keep_file(wanted, old->data, old->length);
  if (kept.empty()) {
    // (a folder whose share has no room for it says so, naming the setting)
    const std::string full = share_take_refusal();
    return full.empty() ? "not stored: could not keep the original of " + canonical + " beside it" : full;
  }
  tell_kept(canonical, kept, "is stored in this machine's form");
  return "";
}

}  // namespace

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
    // a cart file is written whole from its bytes, so anything else is refused, never dropped
    if (value == nullptr)
      return push_refusal(
          L, "not stored: a cart file is stored from its bytes, as a string, not from " + value_shown(L, 2));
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
  if (!is_image_value(L, 2))
    return push_refusal(
        L, "not stored: an image file is stored from a 2D u8 or i32 userdata, not from " + value_shown(L, 2));
  size_t len = 0;
  MallocPtr image = encode_image(L, ext, &len);
  return push_refusal(L, image != nullptr ? write_whole(path, "wb", {{image.get(), len}})
                                          : std::string(kWriteFailed) + ": the image could not be encoded");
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

namespace {

// Whether a write at the path lands in the RAM folder of a cart mounted from the drive.
bool in_cart_memory(const char *path, bool skip_exact) {
  int kind = MOUNT_NONE;
  BufferPtr origin(resolve_to_origin(path, &kind, skip_exact ? 1 : 0));
  return kind == MOUNT_RAM && origin != nullptr &&
         std::string_view(reinterpret_cast<const char *>(origin->data)).starts_with("/ram/mount/");
}

}  // namespace

std::string write_whole(const char *path, const char *mode, std::initializer_list<WritePart> parts) {
  if (std::string why = path_refusal(path, Use::make); !why.empty()) return why;
  if (std::string why = pdisk_host_obstacle(path, mode[1] == 'f', true); !why.empty()) return why;
  int64_t total = 0;
  for (const auto &part : parts) total += static_cast<int64_t>(part.second);
  if (total > INT32_MAX) return kWriteFailed;
  if (std::string why = pdisk_ram_refusal(path, mode[1] == 'f', total); !why.empty()) return why;
  // What lands on the host is held to the share of its folder by the file layer as it is
  // written. A file written into a cart lands only when the cart is written back, which is held
  // to the share too; it is counted now at its size in the cart, so that a sandboxed program
  // hears at its own write that the cart's folder has no room (the count is set right by what
  // the cart's file holds once it is written).
  const bool counted =
      in_cart_memory(path, mode[1] == 'f') && ((cproc != nullptr && cproc->sandboxed) || share_counts(path));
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

}  // namespace tvfs
