#include "console/carts/include.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <memory>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "engine/compress.h"
#include "engine/disk.h"
#include "console/carts/notes.h"
#include "console/carts/working_cart.h"
#include "console/lua/ltoken.h"
#include "engine/disk.h"
#include "engine/mem.h"
#include "engine/path.h"
#include "engine/strutil.h"

include_record include_info[KQ_MAX_INCLUDES + 1];
int num_includes = 0;

namespace {

constexpr int kMaxPieces = 65536;
constexpr int kFlatMax = 65536;
constexpr char kTabSeparator[] = "\n-->8\n";

int count_lines(const char *s, int n) {
  int k = 0;
  for (int i = 0; i < n; i++) k += s[i] == '\n';
  return k;
}

// The text of one tab of a cart's code (tab -1: every tab, joined by line breaks).
bool cart_tab_text(const char *code, int tab, KelmFile *out) {
  if (tab < 0) {
    const char *s = code;
    bool first = true;
    for (int t = 0; t < 16 && s; t++) {
      const char *sep = strstr(s, kTabSeparator);
      int n = sep ? (int)(sep - s) : (int)strlen(s);
      if (!first) cbuffer_add_uint8(out, '\n');
      cbuffer_add_data(out, s, n);
      first = false;
      s = sep ? sep + strlen(kTabSeparator) : nullptr;
    }
    return true;
  }
  const char *s = code;
  for (int t = 0; t < tab; t++) {
    const char *sep = strstr(s, kTabSeparator);
    if (!sep) return false;
    s = sep + strlen(kTabSeparator);
  }
  const char *sep = strstr(s, kTabSeparator);
  cbuffer_add_data(out, s, sep ? (int)(sep - s) : (int)strlen(s));
  return true;
}

// A cart in a form that holds more than code. A Lua file is a cart too, and its tabs are
// taken from the text it holds, so its line breaks stay as the file has them.
zandev_cart *load_cart_for_include(const char *path, CartNotes *notes) {
  zandev_cart *c = read_cart_file(path, load_zandev_cart_png_from_file, notes);
  if (!c) c = kelm_load_zandev_cart(path);
  if (!c && kelm_strcasestr(path, ".rom")) c = load_zandev_cart_rom(path);
  return c;
}

}  // namespace

const char *get_include_filename(const char *text, char *out_path, int *out_tab, char *record) {
  char name[256];
  snprintf(name, sizeof name, "%s", kelm_trim(text));
  snprintf(record, 256, "%s", name);
  *out_tab = -1;
  out_path[0] = 0;
  if (char *colon = strchr(name, ':')) {
    *colon = 0;
    unsigned tab = 0;
    if (sscanf(colon + 1, "%x", &tab) == 1) *out_tab = tab > 0xFFFF ? 0xFFFF : (int)tab;
  }
  if (!name[0]) return nullptr;  // names no file: not found
  // An include keeps to the carts folder by the rule every command follows: no ".." climbs
  // above it and no link leads out of it. A cart kept elsewhere (run from the command line)
  // keeps its includes to its own folder by the same rule; a cart without a file (a backup,
  // the clipboard's) takes them from the current folder, as the commands do.
  if (name[0] == '/' || !cart_state.cart_filename[0])
    return zandev_carts_path(name, out_path) ? nullptr : kOutsideCartsFolder;
  char folder[KELM_PATH_MAX] = "", console[1024];
  kelm_split_filename(cart_state.cart_filename, folder, nullptr, nullptr);
  if (!zandev_console_folder(folder, console))
    return zandev_path_under_folder(folder, "", name, out_path) ? nullptr : "outside the cart's folder";
  char named[1300];
  if (!kelm_join_path(console, name, named)) return kOutsideCartsFolder;
  return zandev_carts_path(named, out_path) ? nullptr : kOutsideCartsFolder;
}

KelmFile *load_included_text(const char *path, int tab, CartNotes *notes) {
  KelmFile *out = kelm_create_buffer(4096);
  if (!out) return nullptr;
  bool ok = true;
  if (zandev_cart *c = load_cart_for_include(path, notes)) {
    ok = cart_tab_text(c->code, tab, out);
    kelm_destroy_zandev_cart(c);
  } else {
    char *text = zandev_read_text_file(path, KQ_CODE_MAX);
    if (!text) {
      kelm_destroy_buffer(out);
      return nullptr;
    }
    if (kelm_strcasestr(path, ".lua"))
      ok = cart_tab_text(text, tab, out);
    else
      cbuffer_add_data(out, text, (int)strlen(text));
    kelm_free(text);
  }
  if (!ok) {
    cart_note_line(notes, 6, 0, "could not find tab %d", tab);
    kelm_destroy_buffer(out);
    return nullptr;
  }
  cbuffer_add_uint8(out, '\n');
  return out;
}

int zandev_flatten_includes(const char *code, char *out, CartNotes *notes) {
  out[0] = 0;
  num_includes = 0;
  int out_len = 0;
  // The pieces are cut where the console's tokeniser finds a line break of its own, so a line
  // break inside a long string or comment never starts a piece, whatever the comment form.
  auto scan = std::make_unique<kqlua::TokenScanner>();
  const char *s = code;
  const char *next = *s ? kqlua::get_first_token(*scan, s) : s;
  for (int pieces = 0; *s && pieces < kMaxPieces; pieces++) {
    while (*next && kqlua::get_token(*scan) != kqlua::TOKEN_NEWLINE)
      next = kqlua::get_next_token(*scan, next);
    const char *end = next;
    if (*next) next = kqlua::get_next_token(*scan, next);
    const char *p = s;
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    if (end - p < 9 || strncmp(p, "#include ", 9) != 0) {
      int n = (int)(end - s);
      if (out_len + n > KQ_FLATTEN_BUFFER - 1) n = KQ_FLATTEN_BUFFER - 1 - out_len;
      memcpy(out + out_len, s, (size_t)n);
      out_len += n;
      out[out_len] = 0;
      s = end;
      continue;
    }
    if (num_includes >= KQ_MAX_INCLUDES) {
      cart_note_line(notes, 6, 0, "too many #includes");
      return 1;
    }
    char rest[1024];
    const char *r = p + 9;
    int rn = (int)(end - r);
    while (rn > 0 && (r[rn - 1] == '\n' || r[rn - 1] == '\r')) rn--;
    snprintf(rest, sizeof rest, "%.*s", rn, r);
    char path[1024];
    int tab = -1;
    include_record &rec = include_info[num_includes];
    const char *refused = get_include_filename(rest, path, &tab, rec.name);
    // A folder opens for reading as no bytes at all: including one would quietly add nothing.
    // A pipe, socket or device is never opened (a read could wait for ever): its kind is told.
    std::string not_a_file;
    if (!refused && path[0]) {
      const KelmHostKind kind = kelm_host_kind(path);
      if (kind != KELM_HOST_NONE && kind != KELM_HOST_FILE) {
        not_a_file = std::string("a ") + kelm_host_kind_name(kind) + ", not a file";
        refused = not_a_file.c_str();
        path[0] = 0;
      }
    }
    // The editors show a failed include their own way: these lines are for the prompt.
    constexpr uint8_t kPromptOnly = CART_NOTE_NOT_IN_EDITOR;
    KelmFile *text = path[0] ? load_included_text(path, tab, notes) : nullptr;
    if (!text) {
      cart_note_line(notes, 6, kPromptOnly, "could not #include file:");
      cart_note_line(notes, 14, kPromptOnly, "%s", rest);
      if (refused) cart_note_line(notes, 6, kPromptOnly, "%s", refused);
      if (rest[0] == '"') cart_note_line(notes, 6, kPromptOnly, "\x82 try without the quotes");
      return 1;
    }
    if (out_len + text->size > kFlatMax) {
      cart_note_line(notes, 6, kPromptOnly, "#include file too long:");
      cart_note_line(notes, 14, kPromptOnly, "%s", rest);
      kelm_destroy_buffer(text);
      return 1;
    }
    rec.start = count_lines(out, out_len);
    memcpy(out + out_len, text->data, (size_t)text->size);
    out_len += text->size;
    out[out_len] = 0;
    rec.end = rec.start + count_lines(reinterpret_cast<char *>(text->data), text->size);
    num_includes++;
    kelm_destroy_buffer(text);
    s = end;
  }
  return 0;
}

int last_included_files() { return num_includes; }
int included_start(int i) { return i >= 0 && i < num_includes ? include_info[i].start : 0; }
int included_end(int i) { return i >= 0 && i < num_includes ? include_info[i].end : 0; }
const char *included_name(int i) { return i >= 0 && i < num_includes ? include_info[i].name : nullptr; }
