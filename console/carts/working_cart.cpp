#include "console/carts/working_cart.h"

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/carts/cart_text.h"
#include "engine/compress.h"
#include "console/carts/include.h"
#include "console/carts/notes.h"
#include "console/carts/services.h"
#include "engine/datetime.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/path.h"
#include "engine/save.h"
#include "engine/sha1.h"
#include "engine/strutil.h"

zandev_cart_state cart_state;

namespace {

struct Text {
  char *p;
  explicit Text(int n) : p(static_cast<char *>(kelm_calloc(n))) {}
  ~Text() { kelm_free(p); }
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;
};

void merge_tabs() { cart_machine().merge_code_from_tabs(); }
void split_tabs() { cart_machine().split_code_to_tabs(); }

// A downloaded cart: its file lies in the per-user "hub/" folder.
bool is_sandboxed_file(const char *path) {
  if (!path || !*path) return false;
  char hub[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("hub/", hub);
  return hub[0] && kelm_path_within(path, hub, false);
}

void apply_sandbox_patch(zandev_cart *c, const char *patch_name) {
  snprintf(kelm_debug_string, sizeof kelm_debug_string,
           "prepare_loaded_cart: looking for sandboxed cart patch: %s\n", patch_name);
  kelm_debug(kelm_debug_string);
  zandev_cart *patch = kelm_load_zandev_cart(patch_name);
  if (!patch) {
    kelm_debug("  not found\n");
    return;
  }
  kelm_debug("  found\n");
  for (int a = 0; a < KQ_CART_MEM_SIZE; a++)
    if (patch->change_mask[a >> 3] & (1 << (a & 7))) zandev_cart_poke(c, a, zandev_cart_peek(patch, a));
  kelm_destroy_zandev_cart(patch);
}

// The file begins with the picture signature: a picture cart, however damaged.
bool begins_as_picture(const char *path) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t head[8] = {};
  KelmFile *f = kelm_fopen(path, "rb");
  if (!f) return false;
  const int n = kelm_fread(head, 1, 8, f);
  kelm_fclose(f);
  return n == 8 && memcmp(head, kSignature, 8) == 0;
}

// The SHA-1 of a file's bytes into out (41 bytes); empty when there is no such file.
void file_digest(const char *path, char *out) {
  out[0] = 0;
  FILE *in = path && *path ? kelm_open_host_file(path, "rb") : nullptr;
  if (!in) return;
  SHA1Context ctx;
  SHA1Reset(&ctx);
  std::vector<uint8_t> block(64 * 1024);
  bool ok = true;
  for (size_t got; (got = fread(block.data(), 1, block.size(), in)) > 0;)
    SHA1Input(&ctx, block.data(), (uint32_t)got);
  ok = !ferror(in);
  fclose(in);
  if (!ok || !SHA1Result(&ctx)) return;
  for (int i = 0; i < 5; i++) snprintf(out + 8 * i, 9, "%08x", ctx.digest[i]);
}

// Length of sfx n's playing in ticks.
int channel_ticks(const zandev_cart *c, int n) {
  int speed = c->sfx[n].speed < 1 ? 1 : c->sfx[n].speed;
  return speed * 32;
}

bool channel_loops(const zandev_cart *c, int n) { return c->sfx[n].loop_end > c->sfx[n].loop_start; }

// Loads a cart file the way the reload and change tests look at it: legacy fix-ups and the
// shared half as in preparing.
zandev_cart *load_disk_cart(CartNotes *notes) {
  if (!cart_state.cart_filename[0]) return nullptr;
  zandev_cart *c = load_zandev_cart_any_format(cart_state.cart_filename, notes);
  if (!c) return nullptr;
  // As read, before the fix-ups: taken in, it is written back over this same file.
  c->not_reproduced = !cart_reproduces_file(c, cart_state.cart_filename);
  if (!c->legacy_fixed) apply_legacy_changes(c, notes);
  zandev_sync_shared_half(c);
  return c;
}

// Carts of the first public version keep their lists through helper functions whose
// behaviour later changed. Their marker statement brings back those helpers, kept in hidden
// table fields: _num live items, _max highest used index, _min lowest free index, _ci the
// index foreach is visiting.
constexpr char kLegacyApiMarker[] = "_api_version=011";
constexpr char kLegacyApiShim[] =
    "----------------------------------------\n"
    "-- injected: zandev 0.1.1 api\n"
    "----------------------------------------\n"
    "function _validate(t)\n"
    " if t._num==nil then\n"
    "  local n=#t\n"
    "  t._num=n t._max=n t._min=n+1 t._ci=0\n"
    " end\n"
    "end\n"
    "function add(t,v)\n"
    " if t==nil then return end\n"
    " _validate(t)\n"
    " local i=t._min\n"
    " t[i]=v t._num=t._num+1\n"
    " if i>t._max then t._max=i end\n"
    " i=i+1\n"
    " while t[i]~=nil do i=i+1 end\n"
    " t._min=i\n"
    " return v\n"
    "end\n"
    "function del(t,v)\n"
    " if t==nil then return end\n"
    " _validate(t)\n"
    " for i=1,t._max do\n"
    "  if t[i]==v then\n"
    "   t[i]=nil t._num=t._num-1\n"
    "   if i<t._min then t._min=i end\n"
    "   while t._max>0 and t[t._max]==nil do t._max=t._max-1 end\n"
    "   return v\n"
    "  end\n"
    " end\n"
    "end\n"
    "function count(t)\n"
    " if t==nil then return 0 end\n"
    " _validate(t)\n"
    " return t._num\n"
    "end\n"
    "function foreach(t,f)\n"
    " if t==nil then return end\n"
    " _validate(t)\n"
    " local i=1\n"
    " while i<=t._max do\n"
    "  local v=t[i]\n"
    "  if v~=nil then t._ci=i f(v) end\n"
    "  i=i+1\n"
    " end\n"
    " t._ci=0\n"
    "end\n"
    "function all(t)\n"
    " if t==nil then return function() end end\n"
    " _validate(t)\n"
    " local i=0\n"
    " return function()\n"
    "  while i<t._max do\n"
    "   i=i+1\n"
    "   if t[i]~=nil then return t[i] end\n"
    "  end\n"
    " end\n"
    "end\n"
    "nd=0\n"
    "\n";

void inject_legacy_api(zandev_cart *c, CartNotes *notes) {
  if (!strstr(c->code, kLegacyApiMarker)) return;
  size_t shim = sizeof kLegacyApiShim - 1, code = strlen(c->code);
  if (shim + code > (size_t)KQ_CODE_MAX) {
    // Shim and code together would not fit the code buffer: the cart stays as it is.
    cart_note_line(notes, -1, 0, "legacy: 0.1.1 api not injected (code too long)");
    return;
  }
  memmove(c->code + shim, c->code, code + 1);
  memcpy(c->code, kLegacyApiShim, shim);
  cart_note_line(notes, -1, 0, "legacy: 0.1.1 api injected");
}

}  // namespace

bool label_blank(const zandev_cart *c) {
  const KelmBitmap *l = c->label;
  if (!l) return true;
  for (int y = 0; y < l->h; y++)
    for (int x = 0; x < l->w; x++)
      if (l->rows[y][x] != l->rows[0][0]) return false;
  return true;
}

const char *zandev_legacy_api_shim() { return kLegacyApiShim; }

void hash_cart(zandev_cart *cart, char *out) {
  if (!cart) {
    memset(out, '0', KQ_HASH_LEN);
    out[KQ_HASH_LEN] = 0;
    return;
  }
  // The code's digest stands in for the code, so the hash covers code of any length.
  char digest[41];
  kelm_sha1(cart->code, (uint32_t)strlen(cart->code), digest);
  char stand_in[KQ_CODE_BUFFER];
  memset(stand_in, 0, 64);
  memcpy(stand_in, digest, 41);
  char *own = cart->code;
  cart->code = stand_in;
  uint8_t *block = static_cast<uint8_t *>(kelm_calloc(KQ_BLOCK_SIZE));
  const bool saved = block && save_zandev_cart_32k(cart, block) == CART_BLOCK_OK;
  cart->code = own;
  if (saved)
    kelm_sha1(block, KQ_BLOCK_SIZE, out);
  else
    memcpy(out, digest, 41);
  kelm_free(block);
}

const char *working_cart_patch_name() {
  return get_sandboxed_cstore_filename(cart_state.patch_hash[0] ? cart_state.patch_hash
                                                                : cart_state.saved_cart_hash);
}

void working_cart_made_new() {
  cart_state.file_digest[0] = 0;
  cart_state.drive_change_asked = 0;
  hash_cart(cart_state.cart, cart_state.saved_cart_hash);
  memcpy(cart_state.patch_hash, cart_state.saved_cart_hash, sizeof cart_state.patch_hash);
}

void inject_kq_extension(const char *src, char *dst) {
  if (!src) src = "";
  if (kelm_strcasestr(src, ".kq")) {
    if (dst != src) snprintf(dst, 1024, "%s", src);
    return;
  }
  char folder[KELM_PATH_MAX] = "", name[KELM_PATH_MAX] = "", ext[KELM_PATH_MAX] = "";
  kelm_split_filename(src, folder, name, ext);
  char out[3100];
  if (strstr(ext, ".png") || strstr(ext, ".rom"))
    snprintf(out, sizeof out, "%s%s.kq%s", folder, name, ext);
  else
    snprintf(out, sizeof out, "%s%s%s.kq", folder, name, ext);
  if (snprintf(dst, 1024, "%s", out) >= 1024) dst[0] = 0;
}

void apply_legacy_changes(zandev_cart *c, CartNotes *notes) {
  if (!c) return;
  c->legacy_fixed = 1;
  int v = c->version;
  if (v >= 19 && v <= 23 && strstr(c->code, "@@"))
    cart_note_message(notes, 3000, 0, "warning: possible deprecated @@");
  if (v <= 4) {
    for (int p = 0; p < 64; p++) {
      int longest = -1, first_plain = -1;
      for (int ch = 0; ch < 4; ch++) {
        int n = c->music[p][ch];
        if (n < 0 || n > 63) continue;
        int len = channel_ticks(c, n);
        if (len > longest) longest = len;
        if (first_plain < 0 && !channel_loops(c, n)) first_plain = len;
      }
      if (first_plain < 0 || first_plain == longest) continue;
      for (int k = 0; k < 4; k++) {
        int n = c->music[p][k];
        if (n < 0 || n > 63 || channel_loops(c, n) || channel_ticks(c, n) != longest) continue;
        if (k > 0) {
          int t = c->music[p][0];
          c->music[p][0] = c->music[p][k];
          c->music[p][k] = t;
          cart_note_line(notes, -1, 0, "legacy: pat %d swap chan: %d %d", p, 0, k);
        }
        break;
      }
    }
    for (auto &s : c->sfx)
      for (auto &note : s.notes)
        if (note.waveform == WAVE_NOISE && note.volume > 5) note.volume = 5;
    inject_legacy_api(c, notes);
  }
  if (v <= 10) {
    bool newer_data = false;
    for (auto &s : c->sfx) {
      if (s.editor_mode > SFX_EDIT_TRACKER || s.loop_start > 63 || s.loop_end > 63) newer_data = true;
      for (auto &note : s.notes) newer_data = newer_data || note.custom;
    }
    if (!newer_data)
      for (auto &s : c->sfx)
        for (auto &note : s.notes)
          if (note.effect == FX_SLIDE && note.volume == 0) note.effect = FX_NONE;
  }
}

namespace {

// Makes c the working cart (the old one is destroyed); only past the gate.
void prepare_loaded_cart(zandev_cart *c, const char *path, CartNotes *notes) {
  if (!c) return;
  if (c != cart_state.cart) kelm_destroy_zandev_cart(cart_state.cart);
  cart_state.cart = c;
  if (!c->legacy_fixed) apply_legacy_changes(c, notes);
  zandev_sync_shared_half(c);
  hash_cart(c, cart_state.loaded_cart_hash);
  split_tabs();
  merge_tabs();
  hash_cart(c, cart_state.saved_cart_hash);
  memcpy(cart_state.patch_hash, cart_state.saved_cart_hash, sizeof cart_state.patch_hash);
  char patch_name[KELM_PATH_MAX];
  snprintf(patch_name, sizeof patch_name, "%s", working_cart_patch_name());
  snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s", path ? path : patch_name);
  // What was read is what a save compares the file with.
  cart_state.drive_change_asked = 0;
  file_digest(cart_state.cart_filename, cart_state.file_digest);
  if (path && is_sandboxed_file(path)) {
    apply_sandbox_patch(c, patch_name);
    // The saves put on a library cart are its own: they are not unsaved changes. Its key stays
    // the hash it was read with.
    hash_cart(c, cart_state.saved_cart_hash);
  }
  // The editors start over for the new cart. The sfx editor has no filter-panel toggle to set
  // from the cart's filters: its filter sliders are always shown.
  cart_machine().working_cart_replaced(c);
}

}  // namespace

int working_cart_gate(CartReplace how, const char *question, CartNotes *notes) {
  if (!cart_state.cart || !detect_unsaved_changes()) return CART_GATE_OPEN;
  if (how == CART_REPLACE_ASK && unsaved_changes_confirmation(question, notes)) return CART_GATE_ASKED;
  char h[41];
  hash_cart(cart_state.cart, h);
  // The same changes kept once already (asked, then a download that follows) are not kept twice.
  if (strcmp(h, cart_state.backup_hash) == 0) return CART_GATE_OPEN;
  char written[KELM_PATH_MAX];
  if (save_backup(cart_state.cart_filename, 0, notes, written) != 0) {
    // Nowhere to keep them: the changes stay in the working cart, and nothing replaces it.
    cart_note_line(notes, 8, 0, "%s", kBackupFailedLine);
    cart_note_line(notes, 8, 0, "the cart was kept: save it first");
    return CART_GATE_NOT_KEPT;
  }
  memcpy(cart_state.backup_hash, h, sizeof h);
  cart_note_line(notes, 6, 0, "unsaved changes kept as");
  cart_note_line(notes, 6, 0, "%s", backup_load_name(written).c_str());
  return CART_GATE_OPEN;
}

bool remember_kept_backup(const CartNotes &notes) {
  const size_t prefix = strlen(kBackupLoadPrefix);
  bool named = false;
  for (int i = 0; i < notes.count; i++) {
    const char *text = cart_note_text(notes, i);
    if (strncmp(text, kBackupLoadPrefix, prefix) != 0) continue;
    snprintf(cart_state.kept_backup, sizeof cart_state.kept_backup, "%s", text);
    cart_state.kept_backup_screen = 0;
    // what was kept, unsaved work or a file's original, as the line before the name said
    snprintf(cart_state.kept_backup_heading, sizeof cart_state.kept_backup_heading, "%s",
             i > 0 ? cart_note_text(notes, i - 1) : "unsaved changes kept as");
    named = true;
  }
  return named;
}

int replace_working_cart(zandev_cart *c, const char *path, CartReplace how, CartNotes *notes) {
  if (!c) return 1;
  // Whether a save over its file gives back that file's bytes is asked of the cart as read,
  // before any fix-up changes it.
  if (c != cart_state.cart && path) c->not_reproduced = !cart_reproduces_file(c, path);
  if (c != cart_state.cart) {
    if (const int gate = working_cart_gate(how, kContinueWithLoad, notes); gate != CART_GATE_OPEN) {
      kelm_destroy_zandev_cart(c);
      if (gate == CART_GATE_ASKED) return WORKING_CART_ASKED;
      working_cart_load_failure = LOAD_FAILED_WORK_NOT_KEPT;
      return WORKING_CART_NOT_KEPT;
    }
  }
  prepare_loaded_cart(c, path, notes);
  return 0;
}

int working_cart_load_failure;

int cart_read_failure(const char *path) {
  if (kelm_host_kind(path) == KELM_HOST_FOLDER) return LOAD_FAILED_FOLDER;
  if (!kelm_file_exists(path)) return LOAD_FAILED_NOT_FOUND;
  return cart_load_error == CART_LOAD_FUTURE_VERSION || png_load_error == PNG_LOAD_FUTURE_VERSION
             ? LOAD_FAILED_FUTURE_VERSION
         : cart_load_error == CART_LOAD_CODE_TOO_LONG ? LOAD_FAILED_CODE_TOO_LONG
         : cart_load_error == CART_LOAD_META_TOO_LARGE || png_load_error == PNG_LOAD_CORRUPTED ||
                 png_load_error == PNG_LOAD_WRONG_SIZE || begins_as_picture(path)
             ? LOAD_FAILED_DAMAGED
             : LOAD_FAILED_NOT_A_CART;
}

int load_working_cart(const char *path, CartNotes *notes, CartReplace how,
                      bool (*allowed)(const char *name)) {
  working_cart_load_failure = LOAD_FAILED_NOT_FOUND;
  if (!path) return WORKING_CART_FAILED;
  int result = WORKING_CART_FAILED;
  // A reserved device name is refused as the prompt refuses it, however the name came.
  if (!kelm_is_legal_filename(path)) {
    working_cart_load_failure = LOAD_FAILED_RESERVED_NAME;
    return WORKING_CART_FAILED;
  }
  char tries[4][1100];
  // A name cut short could name another cart: one too long for the room is no cart at all.
  if (snprintf(tries[0], sizeof tries[0], "%s", path) >= (int)sizeof tries[0]) return WORKING_CART_FAILED;
  inject_kq_extension(path, tries[1]);
  if (snprintf(tries[2], sizeof tries[2], "%s.png", tries[1]) >= (int)sizeof tries[2]) tries[2][0] = 0;
  if (snprintf(tries[3], sizeof tries[3], "%s.png", path) >= (int)sizeof tries[3]) tries[3][0] = 0;
  for (auto &name : tries) {
    // A name met before (it had the extension) is skipped: reading it again only repeats its messages.
    if (!name[0] || (&name != &tries[0] &&
                     std::any_of(&tries[0], &name, [&](const char *t) { return strcmp(t, name) == 0; })))
      continue;
    if (allowed && !allowed(name)) {
      result = WORKING_CART_REFUSED;
      continue;
    }
    if (const auto why = zandev_read_refusal(name)) {
      // A pipe, socket or device is never read (a read could wait for ever): its kind is told.
      cart_note_line(notes, -1, 0, "%s", why->c_str());
      working_cart_load_failure = LOAD_FAILED_NOT_A_CART;
      return WORKING_CART_FAILED;
    }
    if (working_cart_load_failure == LOAD_FAILED_NOT_FOUND && kelm_host_kind(name) == KELM_HOST_FOLDER) {
      working_cart_load_failure = LOAD_FAILED_FOLDER;
      continue;
    }
    zandev_cart *c = load_zandev_cart_any_format(name, notes);
    if (c) return replace_working_cart(c, name, how, notes);
    // The first file there is the one the person meant: its fault is the one told.
    if (working_cart_load_failure == LOAD_FAILED_NOT_FOUND)
      working_cart_load_failure = cart_read_failure(name);
    // A newer format, or a file refused for its size: the other names would not do better.
    if (cart_load_error == CART_LOAD_FUTURE_VERSION || cart_load_error == CART_LOAD_META_TOO_LARGE ||
        png_load_error == PNG_LOAD_FUTURE_VERSION)
      return WORKING_CART_FAILED;
  }
  return result;
}

const char *cart_failure_reason(int failure) {
  static const char *const why[] = {
      "no such cart",    "not a cart",       "cart is damaged", "future version",
      "code size > 64k", "changes not kept", "it is a folder",  "illegal filename",
  };
  return why[failure >= 0 && failure < (int)std::size(why) ? failure : 0];
}

const char *working_cart_failure_line() {
  // The prompt names only what a newer console or a shorter program would mend.
  switch (working_cart_load_failure) {
    case LOAD_FAILED_FUTURE_VERSION:
      return "could not load: future version";
    case LOAD_FAILED_CODE_TOO_LONG:
      return "could not load: code size > 64k";
    default:
      return "could not load";
  }
}

int save_working_cart(const char *path, CartNotes *notes, bool exact_name, CartSaveAsk ask) {
  zandev_cart *c = cart_state.cart;
  if (!c || !path) return 1;
  if (const auto why = zandev_write_refusal(path)) {
    cart_note_line(notes, -1, 0, "%s", why->line.c_str());
    return 1;
  }
  merge_tabs();
  cart_machine().drop_floating_map_cells();
  const bool picture = kelm_strcasestr(path, ".png"), rom = kelm_strcasestr(path, ".rom");
  Text flat(KQ_FLATTEN_BUFFER);
  if (!flat.p) return 1;
  if (zandev_flatten_includes(c->code, flat.p, notes) != 0) {
    if (picture || rom) return 1;
    snprintf(flat.p, KQ_FLATTEN_BUFFER, "%s", c->code);
  }
  if ((int)strlen(c->code) > 65536) {
    cart_note_line(notes, -1, 0, "program over size limit\n");
    return 1;
  }
  int flat_len = (int)strlen(flat.p);
  Text packed(KQ_FLATTEN_BUFFER);
  if (!packed.p) return 1;
  // Code past the compressible length is not compressed (the packed form would overrun its
  // buffer): its own length stands for the size, which is over every limit anyway.
  int size = flat_len > KQ_CODE_MAX ? flat_len
                                    : compress_mini(reinterpret_cast<uint8_t *>(flat.p),
                                                    reinterpret_cast<uint8_t *>(packed.p), flat_len);
  if (picture || rom) {
    if (size > KQ_BLOCK_CODE_MAX) {
      cart_note_line(notes, 8, 0, "compressed code size too large\n");
      cart_note_line(notes, -1, 0, "%d / %d bytes", size, KQ_BLOCK_CODE_MAX);
      return 1;
    }
    if (picture && label_blank(c)) {
      cart_note_line(notes, 9, 0, "warning: label is blank");
      cart_note_line(notes, 10, 0, "run cart and ctrl-7 to capture");
    }
  } else if (size > KQ_BLOCK_CODE_MAX) {
    cart_note_line(notes, 9, 0, "warning: compressed code too big");
    cart_note_line(notes, 9, 0, "to be exported or saved as png");
    cart_note_line(notes, -1, 0, "%d / %d bytes", size, KQ_BLOCK_CODE_MAX);
    cart_note_line(notes, -1, 0, "(saving .kq anyway)");
  }
  char target[1024];
  if (exact_name)
    snprintf(target, sizeof target, "%s", path);
  else
    inject_kq_extension(path, target);
  switch (working_cart_save_gate(target, ask, notes)) {
    case CART_GATE_OPEN:
      break;
    case CART_GATE_ASKED:
      return kSaveAsked;
    default:
      return 1;
  }

  int code_len_before = (int)strlen(c->code);
  int r;
  if (picture || rom) {
    // The picture and block forms carry the includes flattened.
    snprintf(c->code, KQ_CODE_BUFFER, "%s", flat.p);
    split_tabs();
    r = picture ? save_zandev_cart_png(c, target, notes) : save_zandev_cart_rom_ex(c, target, 0, notes);
  } else {
    r = kelm_save_zandev_cart(c, target);
  }
  if (r == 0) {
    // The file now holds what a save writes.
    c->lines_ignored = 0;
    c->not_reproduced = 0;
    snprintf(cart_state.cart_filename, sizeof cart_state.cart_filename, "%s", target);
    file_digest(target, cart_state.file_digest);
    hash_cart(c, cart_state.saved_cart_hash);
    if ((picture || rom) && flat_len != code_len_before) cart_note_line(notes, 9, 0, "flattened #includes");
    // The block form has no place for a label: the person is told it stays behind.
    if (rom && !picture && !label_blank(c)) cart_note_line(notes, 9, 0, "warning: .kq.rom keeps no label");
  } else {
    cart_note_message(notes, 1500, CART_NOTE_EDITOR_ONLY, "** failed to save **");
  }
  return r;
}

int keep_cart_file_before_writing(const char *target, const zandev_cart *own, CartNotes *notes) {
  if ((own && !own->not_reproduced) || !kelm_file_exists(target)) return 0;
  const char *name = kelm_get_filename_without_path(target);
  char kept[KELM_PATH_MAX];
  if (save_backup_ex(target, 1, 1, notes, kept) != 0) {
    if (!own) {
      cart_note_line(notes, 8, 0, "could not keep a copy of %s", name);
      return 0;
    }
    // What a save writes is not what the file holds: without a copy it is not written over.
    cart_note_line(notes, 8, 0, "%s would not be saved as it is", name);
    cart_note_line(notes, 8, 0, "could not back it up: not saved");
    return 1;
  }
  if (own)
    cart_note_line(notes, 6, 0, "original %s kept as", name);
  else
    cart_note_line(notes, 6, 0, "%s kept as", name);
  cart_note_line(notes, 6, 0, "%s", backup_load_name(kept).c_str());
  return 0;
}

namespace {

// Whether two host paths name one file, however each was written ("p.kq", "./p.kq", a full
// path, a link to it).
bool same_host_file(const char *a, const char *b) {
  if (strcmp(a, b) == 0) return true;
  struct stat sa = {};
  struct stat sb = {};
  return a[0] && b[0] && stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

int keep_cart_before_replacing(const char *target, CartNotes *notes) {
  const bool own = cart_state.cart && same_host_file(target, cart_state.cart_filename);
  return keep_cart_file_before_writing(target, own ? cart_state.cart : nullptr, notes);
}

namespace {

bool is_working_cart_file(const char *path) {
  return cart_state.cart && path && *path && cart_state.cart_filename[0] &&
         same_host_file(path, cart_state.cart_filename);
}

// Whether the file at path holds other than what this console last read or wrote there. A file
// that is gone holds nothing to lose; one that cannot be read is not known to be the same.
bool changed_on_drive(const char *path) {
  if (!kelm_file_exists(path)) return false;
  char now[41];
  file_digest(path, now);
  return !now[0] || strcmp(now, cart_state.file_digest) != 0;
}

}  // namespace

bool working_cart_file_changed(const char *path) {
  return is_working_cart_file(path) && changed_on_drive(path);
}

bool working_cart_file_as_known(const char *path) {
  return is_working_cart_file(path) && !changed_on_drive(path);
}

void working_cart_file_written(const char *path) {
  if (is_working_cart_file(path)) file_digest(cart_state.cart_filename, cart_state.file_digest);
}

void working_cart_drive_question_dropped() { cart_state.drive_change_asked = 0; }

int working_cart_save_gate(const char *target, CartSaveAsk ask, CartNotes *notes) {
  if (!is_working_cart_file(target) || !changed_on_drive(target)) {
    cart_state.drive_change_asked = 0;
    return keep_cart_before_replacing(target, notes) != 0 ? CART_GATE_NOT_KEPT : CART_GATE_OPEN;
  }
  const char *name = kelm_get_filename_without_path(target);
  if (ask != CART_SAVE_NO_ONE && cart_state.drive_change_asked != ask) {
    // Asked first: the same save repeated is the yes.
    cart_state.drive_change_asked = ask;
    if (ask == CART_SAVE_IN_EDITOR) {
      cart_note_message(notes, 4000, 0, "file changed on drive. save? y/n");
    } else {
      cart_note_line(notes, 14, 0, "%s changed on the drive", name);
      cart_note_line(notes, 14, 0, "since it was loaded or saved:");
      cart_note_line(notes, 14, 0, "%s", kDriveChangeQuestion);
    }
    return CART_GATE_ASKED;
  }
  cart_state.drive_change_asked = 0;
  // The drive's version is kept whole (what is there now, whatever asked about it) before the
  // save writes over it.
  char kept[KELM_PATH_MAX];
  if (save_backup_ex(target, 1, 1, notes, kept) != 0) {
    cart_note_line(notes, 8, 0, "%s changed on the drive", name);
    cart_note_line(notes, 8, 0, "could not back it up: not saved");
    cart_note_message(notes, 1500, CART_NOTE_EDITOR_ONLY, "** drive's file not kept: not saved **");
    return CART_GATE_NOT_KEPT;
  }
  cart_note_line(notes, 6, 0, "%s changed on the drive", name);
  cart_note_line(notes, 6, 0, "that version kept as");
  cart_note_line(notes, 6, 0, "%s", backup_load_name(kept).c_str());
  return CART_GATE_OPEN;
}

void (*cart_backup_clock)(KelmDateTime *now) = nullptr;

namespace {

// The names a kept file may take, in turn: the one asked for, then the same with "_2", "_3" ...
// before its cart extension (or its last one), each of them a name "@backup/NAME" loads.
struct KeptNames {
  std::string folder, stem, ext;
  char path[KELM_PATH_MAX];
};

const char *kept_name(int n, void *context) {
  KeptNames &k = *static_cast<KeptNames *>(context);
  if (n >= 10000) return nullptr;  // a folder that full is not written into blindly
  const std::string number = n == 0 ? "" : "_" + std::to_string(n + 1);
  const std::string path = k.folder + k.stem + number + k.ext;
  if (path.size() >= sizeof k.path) return nullptr;
  memcpy(k.path, path.c_str(), path.size() + 1);
  return k.path;
}

// Where the number goes: before ".kq", ".kq.png", ".kq.rom" (any case) or the last extension.
size_t extension_start(const std::string &name) {
  for (const char *tail : {".kq.png", ".kq.rom", ".kq"}) {
    const size_t n = strlen(tail);
    if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, tail) == 0) return name.size() - n;
  }
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name.size() : dot;
}

}  // namespace

int keep_work_file(const char *file_name, bool (*write)(KelmFile *f, void *context), void *context,
                   char *written) {
  if (written) written[0] = 0;
  char folder[KELM_PATH_MAX];
  backup_folder_path(folder);
  if (!folder[0] || !file_name || !*file_name || !write) return 1;
  kelm_mkdir(folder);
  KeptNames names;
  names.folder = folder;
  const std::string name = file_name;
  const size_t ext = extension_start(name);
  names.stem = name.substr(0, ext);
  names.ext = name.substr(ext);
  // The save is begun under the first name; it is put in place under whichever is free when
  // it is finished, so two keeps of one name (two carts, one second) both stay.
  const char *first = kept_name(0, &names);
  if (!first) return 1;
  KelmSave save;
  if (kelm_save_begin(&save, first) != 0) return 1;
  if (!write(save.f, context)) {
    kelm_save_abort(&save);
    return 1;
  }
  if (kelm_save_commit_new(&save, kept_name, &names) != 0) return 1;
  if (written) snprintf(written, KELM_PATH_MAX, "%s", save.path);
  return 0;
}

namespace {

bool write_working_cart(KelmFile *f, void *) {
  return kelm_save_zandev_cart_to_file(cart_state.cart, f) == 0;
}

bool copy_host_file(KelmFile *out, void *context) {
  FILE *in = kelm_open_host_file(static_cast<const char *>(context), "rb");
  if (!in) return false;
  std::vector<char> block(64 * 1024);
  bool ok = true;
  for (;;) {
    const size_t got = fread(block.data(), 1, block.size(), in);
    if (got == 0) {
      ok = !ferror(in);
      break;
    }
    if (fwrite(block.data(), 1, got, out->handle) != got) {
      ok = false;
      break;
    }
  }
  fclose(in);
  return ok;
}

}  // namespace

int save_backup_ex(const char *path, int copy_file, int dated, CartNotes *, char *written) {
  if (written) written[0] = 0;
  char name[KELM_PATH_MAX] = "", ext[KELM_PATH_MAX] = "";
  if (path && *path) {
    kelm_split_filename_ex(path, nullptr, name, ext, 1);
  } else {
    strcpy(name, "untitled");
    strcpy(ext, ".kq");
  }
  char stamp[32] = "";
  if (dated) {
    KelmDateTime t{};
    if (cart_backup_clock)
      cart_backup_clock(&t);
    else
      kelm_get_datetime(&t, 0);
    snprintf(stamp, sizeof stamp, "%4d%02d%02d_%02d%02d%02d_", t.year, t.month, t.day, t.hour, t.minute,
             t.second);
  }
  std::string base = std::string(name) + ext;
  if (!copy_file) {
    // The text form holds any cart: a picture's or a block's name keeps its ".kq".
    auto ends = [&](const char *tail) {
      const size_t n = strlen(tail);
      return base.size() >= n && strcasecmp(base.c_str() + base.size() - n, tail) == 0;
    };
    if (ends(".kq.png") || ends(".kq.rom")) base.resize(base.size() - 4);
    if (!ends(".kq")) base += ".kq";
  }
  const std::string file = stamp + base;
  if (copy_file) {
    if (!path) return 1;
    return keep_work_file(file.c_str(), copy_host_file, const_cast<char *>(path), written);
  }
  if (!cart_state.cart) return 1;
  merge_tabs();
  return keep_work_file(file.c_str(), write_working_cart, nullptr, written);
}

int save_backup(const char *path, int copy_file, CartNotes *notes, char *written) {
  return save_backup_ex(path, copy_file, 1, notes, written);
}

bool backup_load_path(const char *name, char *out) {
  out[0] = 0;
  const size_t prefix = strlen(kBackupLoadPrefix);
  if (!name || strncmp(name, kBackupLoadPrefix, prefix) != 0) return false;
  const char *file = name + prefix;
  // One plain file name: what the backups are named with, and nothing that leads elsewhere.
  const size_t n = strlen(file);
  if (n == 0 || n > 255 || file[0] == '.') return false;
  for (const char *c = file; *c; c++)
    if (!zandev_plain_file_name_char(*c) && *c != '.') return false;
  char folder[KELM_PATH_MAX];
  backup_folder_path(folder);
  if (!folder[0] || !kelm_join_path(folder, file, out)) return false;
  // A link in the backup folder that leads out of it is no way out.
  if (kelm_file_exists(out) && !zandev_real_path_inside(out, folder)) {
    out[0] = 0;
    return false;
  }
  return true;
}

void backup_folder_path(char *out) {
  kelm_prefix_with_appdata_path((std::string(kBackupFolder) + "/").c_str(), out);
}

std::string backup_load_name(const char *backup_path) {
  return std::string(kBackupLoadPrefix) + kelm_get_filename_without_path(backup_path ? backup_path : "");
}

int save_backup_on_run() {
  char path[KELM_PATH_MAX];
  backup_folder_path(path);
  if (!path[0] || !cart_state.cart) return 1;
  kelm_mkdir(path);
  char file[KELM_PATH_MAX];
  if (!kelm_join_path(path, "last_run.kq", file)) return 1;
  return kelm_save_zandev_cart(cart_state.cart, file);
}

void do_quick_save(int from_prompt, CartNotes *notes, int ask) {
  // The prompt answers with a line, anywhere else the message bar.
  auto say = [&](const char *line, const char *message) {
    if (from_prompt)
      cart_note_line(notes, -1, 0, "%s", line);
    else
      cart_note_message(notes, 1500, 0, "%s", message);
  };
  if (!cart_state.cart_filename[0]) {
    // A cart with no file of its own (a backup, a dropped or pasted cart) is saved by name.
    say("please speficy a filename", "not saved: save NAME at prompt");
    if (from_prompt) cart_note_line(notes, -1, 0, "save it with: save <filename>");
    return;
  }
  if (is_sandboxed_file(cart_state.cart_filename)) {
    say("can not overwrite hub cart", "* can not overwrite hub cart! *");
    return;
  }
  if (const auto why = zandev_write_refusal(cart_state.cart_filename)) {
    say(why->line.c_str(), why->bar);
    return;
  }
  const CartSaveAsk who = ask >= 0      ? static_cast<CartSaveAsk>(ask)
                          : from_prompt ? CART_SAVE_AT_PROMPT
                                        : CART_SAVE_IN_EDITOR;
  const int r = save_working_cart(cart_state.cart_filename, notes, false, who);
  if (r == kSaveAsked) return;
  if (r != 0) {
    say("save failed", "**** save failed ****");
    return;
  }
  char folder[KELM_PATH_MAX] = "", name[KELM_PATH_MAX] = "", ext[KELM_PATH_MAX] = "";
  kelm_split_filename_ex(cart_state.cart_filename, folder, name, ext, 1);
  if (!from_prompt) {
    cart_note_message(notes, 1500, 0, "saved %s%s", name, ext);
    return;
  }
  const char *shown = folder;
  size_t root = strlen(cart_state.root_folder);
  if (root && strncmp(shown, cart_state.root_folder, root) == 0) shown += root;
  size_t cur = strlen(cart_state.current_folder);
  if (cur && strncmp(shown, cart_state.current_folder, cur) == 0) shown += cur;
  cart_note_line(notes, -1, 0, "saved %s%s%s", shown, name, ext);
}

void do_quick_load(CartNotes *notes) {
  zandev_cart *disk = load_disk_cart(notes);
  if (!disk) return;
  char disk_hash[41], work_hash[41];
  hash_cart(disk, disk_hash);
  hash_cart(cart_state.cart, work_hash);
  if (strcmp(disk_hash, work_hash) != 0 && strcmp(disk_hash, cart_state.saved_cart_hash) != 0 &&
      strcmp(disk_hash, cart_state.loaded_cart_hash) != 0) {
    merge_tabs();
    hash_cart(cart_state.cart, work_hash);
    if (strcmp(work_hash, cart_state.saved_cart_hash) == 0) {
      cart_note_message(notes, 1000, 0, "loaded external changes");
      char name[1024];
      snprintf(name, sizeof name, "%s", cart_state.cart_filename);
      prepare_loaded_cart(disk, name, notes);
      return;
    }
    cart_note_message(notes, 1000, 0, "didn't reload; unsaved changes");
  }
  kelm_destroy_zandev_cart(disk);
}

int detect_unsaved_changes() {
  merge_tabs();
  char h[41];
  hash_cart(cart_state.cart, h);
  return strcmp(h, cart_state.saved_cart_hash) != 0;
}

int detect_external_changes(CartNotes *notes) {
  zandev_cart *disk = load_disk_cart(notes);
  if (!disk) return 0;
  char disk_hash[41], work_hash[41];
  hash_cart(disk, disk_hash);
  hash_cart(cart_state.cart, work_hash);
  kelm_destroy_zandev_cart(disk);
  return strcmp(disk_hash, work_hash) != 0 && strcmp(disk_hash, cart_state.saved_cart_hash) != 0 &&
         strcmp(disk_hash, cart_state.loaded_cart_hash) != 0;
}

int unsaved_changes_confirmation(const char *message, CartNotes *notes) {
  if (cart_state.no_confirmation) return 0;
  if (!detect_unsaved_changes()) return 0;
  if (cart_state.unsaved_asked) {
    cart_state.unsaved_asked = 0;
    return 0;
  }
  cart_note_line(notes, 14, 0, "there are unsaved changes");
  if (message) cart_note_line(notes, 14, 0, "%s", message);
  cart_state.unsaved_asked = 1;
  return 1;
}
