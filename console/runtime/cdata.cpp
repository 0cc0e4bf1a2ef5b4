// Cart data files. The file of an id is exactly 520 bytes: 8 lines of 8 words, "%08x" each,
// then a line feed. Reading is lenient (only hexadecimal digits count); writing replaces the
// file through a temporary name so a failed write never leaves half a file.
#include "console/runtime/cdata.h"

#include <cstdio>
#include <cstring>

#include "console/runtime/api_values.h"
#include "console/runtime/machine.h"
#include "engine/disk.h"
#include "engine/path.h"
#include "engine/save.h"

namespace {

bool running_a_cart() { return pstate.machine_state == MACHINE_RUNNING && pstate.running_cart; }

void cdata_file_name(const char *id, char *out, size_t cap) {
  if (pstate.cdata_path[0]) {
    snprintf(out, cap, "%s%s.kqd.txt", pstate.cdata_path, id);
    return;
  }
  char folder[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path("cdata/", folder);
  kelm_mkdir(folder);
  snprintf(out, cap, "%s%s.kqd.txt", folder, id);
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int is_legal_cdata_cart_label_char(int c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

int load_cdata_from(kqlua::lua_State *L, const char *id) {
  if (!id) return 3;
  if (!running_a_cart()) return 1;
  // The slots come first: a fifth id is one too many whatever it looks like. An id refused
  // below keeps its slot at no cost: its error stops the cart (raised in the cart's own thread,
  // out of reach of a coroutine), and a pending restart, which drops the error, empties the slots.
  int slot = -1;
  for (int i = 0; i < 4 && slot < 0; i++) {
    char *s = pstate.earlier_cartdata_ids[i];
    if (strcmp(s, id) == 0) {
      slot = i;
    } else if (!s[0]) {
      snprintf(s, sizeof pstate.earlier_cartdata_ids[i], "%s", id);
      slot = i;
    }
  }
  if (slot < 0) {
    zandev_api_error(L, "too many cartdata() slots");
    return 2;
  }
  size_t len = strlen(id);
  if (len == 0 || len > 64) {
    zandev_api_error(L, "bad cart data id");
    return 2;
  }
  for (const char *p = id; *p; p++)
    if (!is_legal_cdata_cart_label_char((unsigned char)*p)) {
      zandev_api_error(L, "cart data id: bad char");
      return 2;
    }
  if (strcmp(id, pstate.cartdata_id) != 0) {
    save_cdata();
    snprintf(pstate.cartdata_id, sizeof pstate.cartdata_id, "%s", id);
  }
  memset(pstate.cartdata, 0, sizeof pstate.cartdata);
  char path[2048];
  cdata_file_name(id, path, sizeof path);
  FILE *f = fopen(path, "rb");
  if (!f) return 1;
  char text[1024];
  size_t n = fread(text, 1, sizeof text, f);
  fclose(f);
  int digits = 0;
  uint32_t words[64] = {};
  for (size_t i = 0; i < n && digits < 512; i++) {
    int v = hex_value((unsigned char)text[i]);
    if (v < 0) continue;
    words[digits / 8] = words[digits / 8] << 4 | (uint32_t)v;
    digits++;
  }
  for (int k = 0; k < 64; k++) pstate.cartdata[k] = (int32_t)words[k];
  return 0;
}

int save_cdata() {
  pstate.cartdata_dirty = 0;
  size_t len = strnlen(pstate.cartdata_id, sizeof pstate.cartdata_id);
  if (!running_a_cart() || len == 0 || len > 64) return 0;
  char path[2048];
  cdata_file_name(pstate.cartdata_id, path, sizeof path);
  char text[521];
  int o = 0;
  for (int line = 0; line < 8; line++) {
    for (int w = 0; w < 8; w++)
      o += snprintf(text + o, sizeof text - (size_t)o, "%08x", (unsigned)pstate.cartdata[line * 8 + w]);
    text[o++] = '\n';
  }
  return kelm_save_bytes(path, text, 520) == 0 ? 0 : 1;
}
