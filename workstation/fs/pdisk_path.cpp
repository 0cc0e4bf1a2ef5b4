// Virtual paths: legality, folding into canonical form, extensions and the whole-segment
// prefix match by which mounts are chosen. Pure string work; the only state is the two static
// result buffers of the extension and protocol readers.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/path.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/kernel/api.h"
#include "workstation/kernel/buffer.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/sandbox.h"

namespace tvfs {

namespace {

char ext_buf[64];
char prot_buf[32];

constexpr size_t kLongSegment = kPathSegmentMax;  // segments this long or longer are dropped

// The position of the ":" of a "name://" prefix, or -1.
int prot_colon(const char *s) {
  for (int i = 0; i < 16 && s[i] != 0; i++) {
    if (s[i] == ':') return s[i + 1] == '/' && s[i + 2] == '/' ? i : -1;
  }
  return -1;
}

void copy_prot(const char *s, int colon) {
  const size_t n = std::min<size_t>(static_cast<size_t>(colon), sizeof prot_buf - 1);
  memcpy(prot_buf, s, n);
  prot_buf[n] = 0;
}

}  // namespace

int is_path_char(int c) {
  return isalnum(c & 0xff) != 0 && c < 128 ? 1 : (c == '-' || c == '.' || c == '/' || c == '_') ? 1 : 0;
}

int is_legal_path(const char *s) {
  if (s == nullptr || s[0] == 0 || s[0] == '#' || s[0] == '-') return 0;
  for (const char *p = s; *p != 0 && *p != '#'; p++)
    if (is_path_char(static_cast<unsigned char>(*p)) == 0) return 0;
  return 1;
}

Buffer *collapse_path(const char *s, int capacity, int trace) {
  if (s == nullptr) s = "";
  if (trace != 0) host_printf(":: collapse: [%s]\n", s);
  std::string prot;  // the protected "name://" prefix
  std::string_view rest = s;
  const int colon = prot_colon(s);
  if (colon >= 0) {
    copy_prot(s, colon);
    if (trace != 0) host_printf("skipping prot: %s\n", prot_buf);
    prot.assign(s, static_cast<size_t>(colon) + 3);
    rest.remove_prefix(prot.size());
  }
  const bool lead = colon < 0 && s[0] == '/';
  std::vector<std::string_view> steps;
  // The path as folded so far: the prefix, then the steps ("/" before each but a bare first).
  const auto shown = [&] {
    std::string r = prot + kelm_join_steps(steps);
    if (!lead && !steps.empty()) r.erase(prot.size(), 1);
    return r;
  };
  for (std::string_view seg; kelm_next_step(rest, seg);) {
    if (seg.empty()) continue;
    if (seg == ".") {
      if (trace != 0) host_printf("  skipped .  -> %s\n", shown().c_str());
      continue;
    }
    // Without a prefix a lone one-character result stays (a/.. gives a).
    if (seg == ".." && colon < 0 && !lead && steps.size() == 1 && steps[0].size() == 1) continue;
    if (seg.size() >= kLongSegment) {
      if (trace != 0) host_printf("  left segment: %s  -> %s\n", "", shown().c_str());
      continue;
    }
    const bool folded = seg == ".." && !steps.empty();
    kelm_fold_step(steps, seg);  // ".." never removes the prefix or climbs above the root
    if (trace == 0 || (seg == ".." && !folded)) continue;
    if (folded)
      host_printf("  folded ..  -> %s\n", shown().c_str());
    else
      host_printf("  left segment: %.*s  -> %s\n", static_cast<int>(seg.size()), seg.data(), shown().c_str());
  }
  std::string r = shown();
  if (r.empty()) r.assign(1, '/');  // GCC 12 misreads an assignment here as an overlapping copy

  if (trace != 0) host_printf("  --> [%s]\n", r.c_str());
  Buffer *b = create_buffer_2(capacity, kPathGroup);
  bwrite(r.data(), 1, static_cast<int>(r.size()), b);
  to_cstr(b);
  return b;
}

Buffer *normalise_tarvolin_path(const char *s) {
  if (is_legal_path(s) == 0) return nullptr;
  std::string joined = s[0] == '/'
                           ? std::string(s)
                           : kelm_join_path(cproc != nullptr && cproc->pwd[0] != 0 ? cproc->pwd : "/", s);
  // Folding drops a segment this long, so the path would name another file (a parent, or the
  // path without it): no file operation may act on it.
  if (bad_path_reason(joined.data(), joined.size()) != nullptr) return nullptr;
  if (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  if (joined == "/") return create_buffer_from_str("/");
  return collapse_path(joined.c_str(), static_cast<int>(joined.size()), 0);
}

const char *get_prot(const char *s) {
  if (s == nullptr) return nullptr;
  const int colon = prot_colon(s);
  if (colon < 0) return nullptr;
  copy_prot(s, colon);
  return prot_buf;
}

int get_path_parent_match_depth(const char *mp, const char *path) {
  if (strcmp(mp, "/") == 0) return 0;
  if (mp[0] == 0) return path[0] == '/' ? 0 : -1;
  if (!kelm_path_within(path, mp, true)) return -1;
  // Count the segments both share, pairwise, each after one leading "/".
  int depth = 0;
  const char *a = mp, *b = path;
  for (;;) {
    if (*a == '/') a++;
    if (*b == '/') b++;
    const size_t la = strcspn(a, "/"), lb = strcspn(b, "/");
    if (la == 0 || la != lb || strncmp(a, b, la) != 0) break;
    depth++;
    a += la;
    b += lb;
  }
  return depth;
}

const char *get_ext(const char *s) {
  ext_buf[0] = 0;
  if (s == nullptr || s[0] == 0) return ext_buf;
  const int n = static_cast<int>(strlen(s));
  int last = n - 1;
  while (last >= 0 && s[last] != '.' && s[last] != '/') last--;
  if (last < 0 || s[last] == '/') return ext_buf;
  int j = last - 1;
  while (j >= 0 && s[j] != '/' && s[j] != '.') j--;
  const int start = j >= 0 && s[j] == '.' ? j + 1 : last + 1;
  if (n - start >= static_cast<int>(sizeof ext_buf)) return ext_buf;
  for (int k = start; k <= n; k++)
    ext_buf[k - start] = static_cast<char>(tolower(static_cast<unsigned char>(s[k])));
  return ext_buf;
}

const char *get_ext_old(const char *s) {
  ext_buf[0] = 0;
  if (s == nullptr) return ext_buf;
  const char *slash = strrchr(s, '/');
  const char *dot = strrchr(slash != nullptr ? slash : s, '.');
  if (dot == nullptr || strlen(dot + 1) >= sizeof ext_buf) return ext_buf;
  size_t k = 0;
  for (const char *p = dot + 1; *p != 0; p++)
    ext_buf[k++] = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  ext_buf[k] = 0;
  return ext_buf;
}

CartForm tvq_path_kind(const char *s) {
  static constexpr struct {
    const char *ext;
    CartForm form;
  } kKinds[] = {{"tvq", CART_TEXT}, {"tvq.rom", CART_ROM}, {"tvq.png", CART_PNG}};
  const char *e = get_ext(s);
  for (const auto &k : kKinds)
    if (strcmp(e, k.ext) == 0) return k.form;
  return CART_NONE;
}

int count_slashes(const char *s) {
  int n = 0;
  for (; s != nullptr && *s != 0; s++) n += *s == '/';
  return n;
}

int remove_trailing_slash(Buffer *b) {
  if (b->length > 0 && b->data[b->length - 1] == '/') b->length--;
  if (b->cursor > b->length) b->cursor = b->length;
  to_cstr(b);
  return b->length;
}

int ram_path_is_inside_origin(const Buffer *path, const Buffer *folder, int allow_equal) {
  const auto text = [](const Buffer *b) {
    return std::string_view(reinterpret_cast<const char *>(b->data), static_cast<size_t>(b->length));
  };
  return kelm_path_within(text(path), text(folder), allow_equal != 0) ? 1 : 0;
}

}  // namespace tvfs
