// The web player export, and the cart blocks that both player exports carry.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/carts/cart.h"
#include "console/carts/cart_files.h"
#include "console/carts/cart_forms.h"
#include "console/carts/export_args.h"
#include "console/carts/export_player.h"
#include "console/carts/notes.h"
#include "engine/base64.h"
#include "engine/disk.h"
#include "engine/gfx.h"
#include "engine/image.h"
#include "engine/kelm.h"
#include "engine/mem.h"
#include "engine/path.h"
#include "engine/save.h"
#include "engine/sha1.h"
#include "engine/vok.h"

namespace {

constexpr int kTemplateMax = 8 * 1024 * 1024;

std::string stream_text(KelmFile *f) {
  if (!f || f->kind != KELM_FILE_MEMORY || !f->data || f->size <= 0) return {};
  return std::string(reinterpret_cast<const char *>(f->data), (size_t)f->size);
}

std::string item_text(cvok *v, int slot) {
  return stream_text(static_cast<KelmFile *>(cvok_get_item(v, slot, CVOK_TYPE_FILE)));
}

// A template file of at most 8 MB, read as zero-terminated text; false when it cannot be read.
bool read_template(const char *path, std::string *out) {
  if (!kelm_file_exists(path)) return false;
  KelmFile *f = kelm_load_file(path);
  if (!f) return false;
  std::string text = stream_text(f);
  kelm_fclose(f);
  if (text.size() > (size_t)kTemplateMax) text.resize(kTemplateMax);
  text.resize(strlen(text.c_str()));
  *out = std::move(text);
  return true;
}

std::string with_html(const char *text) {
  std::string t = text;
  if (!zandev_find_nocase(text, ".html")) t += ".html";
  return t;
}

void base64(const std::string &bytes, std::string *out) {
  Base64EncodeState state;
  base64_init_encodestate(&state, Base64Alphabet::standard);
  const size_t at = out->size();
  out->resize(at + 4 * ((bytes.size() + 2) / 3));
  char *text = out->data() + at;
  int n =
      base64_encode_block(reinterpret_cast<const uint8_t *>(bytes.data()), (int)bytes.size(), text, &state);
  n += base64_encode_blockend(text + n, &state);
  out->resize(at + (size_t)n);
}

// The label as a PNG data address: darkened through a halved palette, colour 0 kept opaque.
// False when the picture could not be made (the address then holds no picture).
bool label_data_address(KelmBitmap *label, std::string *out) {
  std::string &text = *out;
  text += "data:image/png;base64,";
  if (!label || !kelm_palette) return false;
  const KelmPalette saved = *kelm_palette;
  for (uint8_t &c : kelm_palette->rgb) c = (uint8_t)(c / 2);
  for (int y = 0; y < label->h; y++)
    for (int x = 0; x < label->w; x++)
      if (label->rows[y][x] == 0) label->rows[y][x] = 16;
  // The per-user folder may not exist yet (a new user's first export from the command line).
  char folder[KELM_PATH_MAX], path[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("", folder);
  for (char *c = folder + 1; *c; c++) {
    if (*c != '/') continue;
    *c = 0;
    kelm_mkdir(folder);
    *c = '/';
  }
  kelm_prefix_with_appdata_path("_label.png", path);
  const int saved_ok = path[0] ? kelm_save_png(path, label) : 1;
  for (int y = 0; y < label->h; y++)
    for (int x = 0; x < label->w; x++)
      if (label->rows[y][x] == 16) label->rows[y][x] = 0;
  *kelm_palette = saved;
  if (saved_ok != 0) return false;
  KelmFile *f = kelm_load_file(path);
  const std::string png = stream_text(f);
  kelm_fclose(f);
  if (png.empty()) return false;
  base64(png, &text);
  return true;
}

// False when the page names the label and it could not be embedded.
bool fill_template(const std::string &plate, const char *js_name, KelmBitmap *label, std::string *page) {
  bool ok = true;
  char escaped[KELM_PATH_MAX * 6];
  // A file name may hold "<" or quotes: escaped, it cannot add markup to the page.
  zandev_escape_xml(js_name, escaped, sizeof escaped);
  size_t i = 0;
  while (i < plate.size()) {
    const size_t at = plate.find("##", i);
    if (at == std::string::npos) {
      page->append(plate, i, std::string::npos);
      break;
    }
    page->append(plate, i, at - i);
    kelm_debug(" ok_\n");
    if (plate.compare(at, 11, "##js_file##") == 0) {
      *page += escaped;
      i = at + 11;
    } else if (plate.compare(at, 14, "##label_file##") == 0) {
      if (!label_data_address(label, page)) ok = false;
      i = at + 14;
    } else {
      *page += "##";
      i = at + 2;
    }
  }
  return ok;
}

// The script's first statement after its carts: it ends the script, before any player code
// runs, unless the page loaded it under the name carrying this signature. The page's own
// script (the template's) reads the flag to say why.
std::string page_check(const std::string &signature) {
  return "if (!document.currentScript || document.currentScript.src.indexOf(\"?k=" + signature +
         "\") < 0) {\n"
         "  window.zandevScriptOther = true;\n"
         "  throw new Error(\"this page and its player script come from different exports\");\n"
         "}\n";
}

bool save_text(const char *path, const std::string &text) {
  return kelm_save_bytes(path, text.data(), text.size()) == 0;
}

}  // namespace

bool build_player_carts(const export_parameters &p, const PlayerExportSource &src, PlayerCart *out,
                        int *count, CartNotes *notes) {
  *count = 0;
  const int total = p.count < 1 ? 1 : p.count;
  for (int i = 0; i < total && i < KQ_EXPORT_MAX_CARTS; i++) {
    PlayerCart &c = out[i];
    zandev_cart *cart = src.cart;
    if (i == 0) {
      char name[KELM_PATH_MAX];
      export_split(src.cart_filename ? src.cart_filename : "", nullptr, nullptr, name);
      snprintf(c.name, sizeof c.name, "%.63s", name);
    } else {
      char path[KELM_PATH_MAX];
      if (!export_host_path(p.names[i], src.host_paths, path)) {
        cart_note_line(notes, 6, 0, "** %s: %s", p.names[i], kOutsideCartsFolder);
        return false;
      }
      cart = load_zandev_cart_any_format(path, nullptr);
      if (!cart) {
        cart_note_line(notes, 6, 0, "** %s not found", p.names[i]);
        return false;
      }
      snprintf(c.name, sizeof c.name, "%.63s", kelm_get_filename_without_path(p.names[i]));
    }
    const int r = save_zandev_cart_32k_flattened(cart, c.block, notes);
    if (i > 0) kelm_destroy_zandev_cart(cart);
    if (r != CART_BLOCK_OK) {
      if (r == CART_BLOCK_CODE_TOO_LARGE) cart_note_line(notes, -1, 0, "failed: code block too large");
      if (i > 0) cart_note_line(notes, -1, 0, "  (cart #%d)", i);
      return false;
    }
    *count = i + 1;
  }
  return true;
}

int export_html(const char *argument, int write_page, int javascript, const PlayerExportSource &src,
                CartNotes *notes) {
  kelm_debugf("exporting html: %s %d %d\n", argument, write_page, javascript);
  export_parameters *pp = extract_parameters(argument, notes);
  if (!pp) return 1;
  const export_parameters &p = *pp;
  if (!src.cart || !src.cart->label) {
    cart_note_line(notes, -1, 0, "please capture a label first");
    return 1;
  }
  if (p.count > KQ_EXPORT_MAX_CARTS) {
    cart_note_line(notes, -1, 0, "too many carts! max: %d", KQ_EXPORT_MAX_CARTS);
    return 1;
  }
  if (p.count < 1) {
    cart_note_line(notes, -1, 0, "no output file");
    return 1;
  }
  if (export_flag(p, 'w'))
    javascript = 0;
  else if (export_flag(p, 'j'))
    javascript = 1;

  char out[KELM_PATH_MAX], folder[KELM_PATH_MAX], name[KELM_PATH_MAX];
  export_host_path(p.names[0], src.host_paths, out);
  export_split(out, folder, name, nullptr);
  const bool own_folder = export_flag(p, 'f');
  std::string dir = folder;
  if (own_folder) {
    dir += std::string(name) + "_html/";
    kelm_mkdir(dir.c_str());
  }
  const std::string base = dir + name;
  // What an export cut short left here (its temporaries) goes before this one writes.
  kelm_remove_stale_save_temps(dir.empty() ? "." : dir.c_str(), 0);
  kelm_debug("1. export html\n");

  kelm_debugf("2. writing %s.js\n", base.c_str());
  std::vector<PlayerCart> carts(KQ_EXPORT_MAX_CARTS);
  int count = 0;
  std::string script = "var _cartname=[";
  for (int i = 0; i < p.count; i++) {
    char n[KELM_PATH_MAX], escaped[KELM_PATH_MAX * 2];
    if (i == 0)
      export_split(src.cart_filename ? src.cart_filename : "", nullptr, nullptr, n);
    else
      snprintf(n, sizeof n, "%s", kelm_get_filename_without_path(p.names[i]));
    // Cart names come from files: escaped, a backquote or "${" cannot end the list or run code.
    zandev_escape_js_template(n, escaped, sizeof escaped);
    script += std::string(i ? ", `" : "`") + escaped + "`";
  }
  script += "];\n";
  if (p.count >= 2) cart_note_line(notes, -1, 0, "exporting %d carts", p.count);
  script += "var _cdpos=0; var iii=0; var ciii=0;\nvar _cartdat=[";
  // The script is built whole and written only when every cart went in: a failed export
  // leaves no script that a page would load half of.
  if (!build_player_carts(p, src, carts.data(), &count, notes)) return 1;
  char number[8];
  for (int c = 0; c < count; c++) {
    for (int j = 0; j < KQ_BLOCK_SIZE; j++) {
      if (j % 256 == 0) script += '\n';
      const bool last = c == count - 1 && j == KQ_BLOCK_SIZE - 1;
      snprintf(number, sizeof number, last ? "%d" : "%d,", carts[c].block[j]);
      script += number;
    }
  }
  script += "];\n\n";
  // A page and its script are one export: the page names its script with the signature of the
  // carts in it, and the script plays only for a page that names its own. A page left beside
  // another export's script (an export cut short between its files) then says so instead of
  // showing one cart's label and playing another. A script exported alone serves pages of
  // one's own, which name it as they like.
  char digest[41] = "";
  kelm_sha1(script.data(), (uint32_t)script.size(), digest);
  const std::string signature(digest, 16);
  if (write_page) script += page_check(signature);
  // The page is made before anything is written: one that cannot be made leaves both old
  // files as they were.
  std::string page, page_path;
  if (write_page) {
    std::string plate;
    bool found = false;
    if (p.text_p[0]) {
      if (src.host_paths) found = read_template(with_html(p.text_p).c_str(), &plate);
      if (!found) {
        // Page templates live in the plates folder: only the file name of the text counts.
        char path[KELM_PATH_MAX];
        kelm_prefix_with_appdata_path(
            ("plates/" + with_html(kelm_get_filename_without_path(p.text_p))).c_str(), path);
        found = path[0] && read_template(path, &plate);
      }
      if (!found) cart_note_line(notes, 9, 0, "plate not found");
    }
    if (!found) plate = item_text(src.web_player, 1);
    page_path = own_folder ? dir + "index.html" : base + ".html";
    if (!fill_template(plate, (std::string(name) + ".js?k=" + signature).c_str(), src.cart->label, &page)) {
      cart_note_line(notes, -1, 0, "could not embed the label");
      return 1;
    }
  }
  if (javascript) {
    script += item_text(src.web_player, 0);
  } else {
    std::string loader = item_text(src.web_player, 2);
    const size_t at = loader.find("zandev_wasm.wasm");
    if (at != std::string::npos) loader.replace(at, 16, std::string(name) + ".wasm");
    script += loader;
  }
  if (!save_text((base + ".js").c_str(), script)) {
    cart_note_line(notes, -1, 0, "could not write %s.js", name);
    return 1;
  }
  if (!javascript && !save_text((base + ".wasm").c_str(), item_text(src.web_player, 3))) {
    cart_note_line(notes, -1, 0, "could not write %s.wasm", name);
    return 1;
  }
  // The page last: until it is in place the old page names the old script, which the new one
  // refuses to play for.
  if (write_page && !save_text(page_path.c_str(), page)) {
    cart_note_line(notes, -1, 0, "could not write %s.html", name);
    return 1;
  }
  const std::string prefix = own_folder ? std::string(name) + "_html/" : "";
  if (!javascript) cart_note_line(notes, 14, 0, "%s%s.wasm", prefix.c_str(), name);
  cart_note_line(notes, 14, 0, "%s%s.js", prefix.c_str(), name);
  if (write_page) cart_note_line(notes, 14, 0, "%s%s.html", prefix.c_str(), own_folder ? "index" : name);
  return 0;
}
