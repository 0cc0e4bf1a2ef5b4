// The file history's read side: contents at a moment, change days and times, folder names at a
// moment, the folder test, the monthly bloom filters and the buffered line reader.
#include <bloom.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/path.h"
#include "workstation/fs/diff.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/retrace.h"
#include "workstation/fs/retrace_internal.h"
#include "workstation/kernel/buffer.h"

namespace tvfs {

namespace {

constexpr int kFirstYear = 2024;
constexpr int kBloomEntries = 32768;
constexpr double kBloomError = 1e-5;
constexpr int kDayListMax = 8192;
constexpr int kIterChunk = 32768;
constexpr int kIterBuf = 34048;

// ---- monthly filters ----
// The built flag is kept beside each filter rather than in the library's own ready flag: an
// invalidated filter keeps its storage, and a second bloom_init on it would leak that storage.
bloom monthly_bloom[kBloomMonths];
bool bloom_made[kBloomMonths];   // bloom_init has run on the entry (its storage exists)
bool bloom_built[kBloomMonths];  // filled from the month's logs since the last invalidation
bool monthly_bloom_inited = false;

void setup_bloom_table() {
  if (monthly_bloom_inited) return;
  memset(monthly_bloom, 0, sizeof monthly_bloom);
  memset(bloom_made, 0, sizeof bloom_made);
  memset(bloom_built, 0, sizeof bloom_built);
  monthly_bloom_inited = true;
}

int month_index(int year, int month) {
  if (month < 1 || month > 12) return -1;
  const int i = (year - kFirstYear) * 12 + (month - 1);
  return i >= 0 && i < kBloomMonths ? i : -1;
}

// ---- line reader ----
FILE *iter_f = nullptr;
char iter_buf[kIterBuf];
int iter_pos = 0, iter_len = 0;
bool iter_feof = false;

// ---- locations ----
struct Location {
  std::string path;
  std::string moment;  // separators at 10, 13 and 16 normalised when 19 characters or more
  int year = 0, month = 0, day = 0;
};

// No log can lie in a year after `last_year`: a moment in a later year starts the walk back at
// that year's last day, so every log of that year still comes before it.
void start_no_later_than(Location *loc, int last_year) {
  if (loc->year <= last_year) return;
  loc->year = last_year;
  loc->month = 12;
  loc->day = 31;
}

bool parse_location(const char *loc, Location *out) {
  if (loc == nullptr) return false;
  const char *at = strchr(loc, '@');
  if (at == nullptr || at == loc) return false;
  out->path.assign(loc, static_cast<size_t>(at - loc - 1));
  out->moment = at[1] != 0 ? at + 2 : "";
  if (out->moment.size() >= 19) {
    out->moment[10] = '_';
    out->moment[13] = ':';
    out->moment[16] = ':';
  }
  out->year = out->month = out->day = 0;
  sscanf(out->moment.c_str(), "%04d-%02d-%02d", &out->year, &out->month, &out->day);
  return true;
}

// The folder test's path part begins after this many characters.
constexpr size_t kFolderTestSkip = 9;

// The path `q` acts on in a parsed location (see retrace_query_path); false for none.
bool query_path(RetraceQuery q, const Location &loc, std::string *path) {
  if (q != RETRACE_FOLDER_TEST) {
    *path = loc.path;
    return true;
  }
  if (loc.path.size() < kFolderTestSkip) return false;
  *path = loc.path.substr(kFolderTestSkip);
  return true;
}

int current_year() {
  struct tm t;
  retrace_now(&t);
  return t.tm_year + 1900;
}

// Day by day towards the past (every month counted as 31 days) until `use` accepts a day;
// gives up after 1 April 2024, or at the start of that year's April for earlier dates.
template <typename Use>
bool walk_back(int y, int m, int d, Use use) {
  for (;;) {
    if (use(y, m, d)) return true;
    if (y <= kFirstYear && m <= 4 && d <= 1) return false;
    if (--d < 1) {
      d = 31;
      if (--m < 1) {
        m = 12;
        y--;
      }
    }
  }
}

bool log_opens(int y, int m, int d) {
  FILE *f = fopen(retrace_log_path(y, m, d).c_str(), "rb");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

// The path cut just after its last "/" that is not its final character, or "" without one.
std::string parent_of(const std::string &path) {
  if (path.size() < 2) return "";
  const size_t slash = path.rfind('/', path.size() - 2);
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

void add_parent_keys(bloom *b, const std::string &path, int day, int *count) {
  const std::string parent = parent_of(path);
  if (parent.empty()) return;
  bloom_add_path(b, parent.c_str(), day);
  (*count)++;
}

void push_list(tvlua::lua_State *L, int index, const char *text) {
  tvlua::lua_pushstring(L, text);
  tvlua::lua_rawseti(L, -2, index);
}

}  // namespace

// ---- line reader ---------------------------------------------------------------------------------

int line_iter_start(const char *path) {
  line_iter_end();
  iter_pos = iter_len = 0;
  iter_feof = false;
  iter_buf[0] = 0;
  iter_f = fopen(path, "rb");
  return iter_f != nullptr ? 1 : 0;
}

namespace {

// Moves the unread bytes to the buffer's start and reads the next chunk behind them; the data
// is followed by "\n" and a zero byte.
void iter_refill() {
  const int rest = std::max(iter_len - iter_pos, 0);
  memmove(iter_buf, iter_buf + iter_pos, static_cast<size_t>(rest));
  iter_pos = 0;
  const size_t got = fread(iter_buf + rest, 1, kIterChunk, iter_f);
  if (got < static_cast<size_t>(kIterChunk) || feof(iter_f)) iter_feof = true;
  iter_len = rest + static_cast<int>(got);
  iter_buf[iter_len] = '\n';
  iter_buf[iter_len + 1] = 0;
}

}  // namespace

int line_iter(char *dst) {
  if (iter_f == nullptr) return -1;
  if (iter_feof && iter_buf[iter_pos] == 0) return -1;
  if (!iter_feof && iter_len - iter_pos <= 1023) iter_refill();
  const char *start = iter_buf + iter_pos;
  const char *nl =
      static_cast<const char *>(memchr(start, '\n', static_cast<size_t>(iter_len + 1 - iter_pos)));
  const int len = static_cast<int>(nl - start);
  const int n = std::min(len, kLineMax - 1);
  memcpy(dst, start, static_cast<size_t>(n));
  dst[n] = 0;
  iter_pos += len;
  // A line that runs on past the data read so far is longer than its copy (a refill leaves more
  // than 1,023 bytes unless the file ends): the rest of it is read and skipped, never returned as
  // a line of its own.
  while (iter_pos == iter_len && !iter_feof) {
    iter_refill();
    iter_pos = static_cast<int>(
        static_cast<const char *>(memchr(iter_buf, '\n', static_cast<size_t>(iter_len + 1))) - iter_buf);
  }
  while (iter_pos <= iter_len && (iter_buf[iter_pos] == '\n' || iter_buf[iter_pos] == '\r')) iter_pos++;
  if (iter_pos > iter_len) iter_pos = iter_len + 1;  // on the terminating zero
  return n;
}

void line_iter_end() {
  if (iter_f != nullptr) fclose(iter_f);
  iter_f = nullptr;
}

// ---- filters ---------------------------------------------------------------------------------------

void bloom_add_path(bloom *b, const char *path, int day) {
  bloom_add(b, path, static_cast<int>(strlen(path)));
  char key[kLineMax + 16];
  const int n = snprintf(key, sizeof key, "%s@@%d", path, day);
  bloom_add(b, key, std::min(n, static_cast<int>(sizeof key) - 1));
}

void invalidate_bloom_by_month(int year, int month) {
  setup_bloom_table();
  const int i = month_index(year, month);
  if (i < 0) return;
  if (bloom_made[i]) bloom_reset(&monthly_bloom[i]);
  bloom_built[i] = false;
}

int retrace_add_month_to_bloom(bloom *b, int year, int month) {
  int count = 0;
  char line[kLineMax];
  for (int d = 1; d <= 31; d++) {
    if (line_iter_start(retrace_log_path(year, month, d).c_str()) == 0) continue;
    // The day's branch: a set of the paths themselves, which holds every one of them (a table
    // of fixed room would leave some out, and their saves would then count as new).
    std::unordered_set<std::string> colons;
    while (line_iter(line) >= 0) {
      const std::string path = retrace_line_path(line);
      switch (line[0]) {
        case '$':
        case '+':
          bloom_add_path(b, path.c_str(), d);
          count++;
          if (colons.count(path) == 0) add_parent_keys(b, path, d, &count);
          break;
        case ':':
          colons.insert(path);
          break;
        case '>':
          bloom_add_path(b, path.c_str(), d);
          bloom_add_path(b, (path + "[folder]").c_str(), d);
          count += 2;
          add_parent_keys(b, path, d, &count);
          break;
        case '^':
          bloom_add_path(b, (path + "[folder]").c_str(), d);
          count++;
          break;
        case '-':
          add_parent_keys(b, path, d, &count);
          break;
        default:
          break;
      }
    }
    line_iter_end();
  }
  return count;
}

bloom *get_bloom_by_month_ex(int year, int month, int build) {
  setup_bloom_table();
  const int i = month_index(year, month);
  if (i < 0) return nullptr;
  bloom *b = &monthly_bloom[i];
  if (!bloom_built[i] && build != 0) {
    if (bloom_made[i]) {
      bloom_reset(b);
    } else {
      bloom_init(b, kBloomEntries, kBloomError);
      bloom_made[i] = true;
    }
    retrace_add_month_to_bloom(b, year, month);
    bloom_built[i] = true;
  }
  return b;
}

bloom *get_bloom_by_month(int year, int month) { return get_bloom_by_month_ex(year, month, 1); }

int retrace_check_location_by_month(const char *path, int year, int month) {
  bloom *b = get_bloom_by_month(year, month);
  if (b == nullptr || path == nullptr) return 0;
  return bloom_check(b, path, static_cast<int>(strlen(path))) == 1 ? 1 : 0;
}

int retrace_check_location_by_day(const char *path, int year, int month, int day) {
  if (day < 1 || day > 31 || path == nullptr) return 0;
  bloom *b = get_bloom_by_month(year, month);
  if (b == nullptr) return 0;
  char key[kLineMax + 16];
  const int n = snprintf(key, sizeof key, "%s@@%d", path, day);
  return bloom_check(b, key, std::min(n, static_cast<int>(sizeof key) - 1)) == 1 ? 1 : 0;
}

// ---- content at a moment --------------------------------------------------------------------------

Buffer *retrace_fetch(const char *location) {
  Location loc;
  if (!parse_location(location, &loc) || loc.moment.size() < 19) return nullptr;
  query_path(RETRACE_CONTENT, loc, &loc.path);
  const std::string target = loc.moment.substr(0, 19);
  // The search starts no later than this year, and never before 2030, so the first years'
  // behaviour is fixed.
  start_no_later_than(&loc, std::max(2030, current_year()));
  const bool metadata = loc.path.find(".info.vok") != std::string::npos;
  int y = 0, m = 0, d = 0;
  const bool found = walk_back(loc.year, loc.month, loc.day, [&](int yy, int mm, int dd) {
    if (metadata && (dd < 1 || dd > 31 || retrace_check_location_by_day(loc.path.c_str(), yy, mm, dd) == 0))
      return false;
    if (!log_opens(yy, mm, dd)) return false;
    y = yy;
    m = mm;
    d = dd;
    return true;
  });
  if (!found) return nullptr;

  FILE *f = fopen(retrace_log_path(y, m, d).c_str(), "rb");
  if (f == nullptr) return nullptr;
  char moment[48];
  snprintf(moment, sizeof moment, "%04d-%02d-%02d_00:00:00", y, m, d);
  std::string cur = moment, hash, digits;
  bool collecting = false;
  char line[kLineMax];
  while (retrace_read_line(f, line)) {
    const char kind = line[0];
    const char *path = retrace_line_path(line);
    if (kind == '@') {
      cur.assign(line + 2, strnlen(line + 2, 19));
      collecting = false;
      if (cur > target && !(metadata && hash.empty())) break;
    } else if ((kind == '$' || kind == ':') && loc.path == path) {
      hash.assign(line + 2, kHashLen);
      digits.clear();
      collecting = false;
    } else if (kind == '|' && collecting) {
      digits += line + 2;
    } else if (kind == '+' && loc.path == path && cur <= target) {
      hash.assign(line + 2, kHashLen);
      digits.clear();
      collecting = true;
    } else {
      collecting = false;
    }
  }
  fclose(f);
  if (hash.empty()) return nullptr;
  Buffer *base = retrace_load_content(hash.c_str(), retrace_legacy_folder(y, m).c_str());
  if (base == nullptr || digits.empty()) return base;
  std::string delta(digits.size() / 2, 0);
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    delta[i / 2] = static_cast<char>(hex_val(static_cast<unsigned char>(digits[i])) << 4 |
                                     hex_val(static_cast<unsigned char>(digits[i + 1])));
  Buffer *out = apply_diff(base->data, base->length, reinterpret_cast<const uint8_t *>(delta.data()),
                           static_cast<int>(delta.size()));
  destroy_buffer(base);
  return out;
}

bool retrace_query_path(RetraceQuery q, const char *arg, std::string *path) {
  if (arg == nullptr) return false;
  if (q == RETRACE_DAYS) {  // the whole argument is the key
    *path = arg;
    return true;
  }
  Location loc;
  return parse_location(arg, &loc) && query_path(q, loc, path);
}

// ---- days and times -----------------------------------------------------------------------------

int retrace_list_by_loc(tvlua::lua_State *L, const char *arg) {
  tvlua::lua_createtable(L, 0, 0);
  std::string key;
  if (!retrace_query_path(RETRACE_DAYS, arg, &key)) return 1;
  const char *path = key.c_str();
  int n = 0;
  // History written after 2029 must stay listable: the last year is this one when it is later.
  const int last_year = std::max(2029, current_year());
  for (int y = kFirstYear; y <= last_year; y++)
    for (int m = 1; m <= 12; m++) {
      if (retrace_check_location_by_month(path, y, m) == 0) continue;
      for (int d = 1; d <= 31; d++) {
        if (retrace_check_location_by_day(path, y, m, d) == 0) continue;
        char day[48];
        snprintf(day, sizeof day, "%04d-%02d-%02d", y, m, d);
        push_list(L, ++n, day);
      }
    }
  return 1;
}

int retrace_list_by_day(tvlua::lua_State *L, const char *location) {
  Location loc;
  if (!parse_location(location, &loc) || loc.moment.size() != 10) return 0;
  query_path(RETRACE_TIMES, loc, &loc.path);
  const std::string ext = get_ext(loc.path.c_str());
  const bool file_mode = !ext.empty();
  const std::string key = file_mode ? loc.path : kelm_join_in_tree(loc.path, "");
  const std::string suffix = file_mode ? "." + ext : "";
  tvlua::lua_createtable(L, 0, 0);
  if (loc.day < 1 || loc.day > 31 ||
      retrace_check_location_by_day(key.c_str(), loc.year, loc.month, loc.day) == 0)
    return 1;
  FILE *f = fopen(retrace_log_path(loc.year, loc.month, loc.day).c_str(), "rb");
  if (f == nullptr) return 1;
  char start[64];
  snprintf(start, sizeof start, "%04d-%02d-%02d_00:00:00", loc.year, loc.month, loc.day);
  std::string cur = std::string(start) + suffix, last;
  std::unordered_set<std::string> seen;
  int n = 0;
  char line[kLineMax];
  while (n < kDayListMax && retrace_read_line(f, line)) {
    const char kind = line[0];
    const std::string path = retrace_line_path(line);
    bool hit = false;
    if (kind == '@') {
      if (strlen(line) >= 21) cur.replace(0, 19, line + 2, 19);
    } else if (file_mode) {
      hit = (kind == '$' || kind == '+') && path == key;
    } else if (kind == '-') {
      seen.erase(path);
    } else if (kind == ':') {
      seen.insert(path);
    } else if ((kind == '$' || kind == '+') && seen.insert(path).second) {
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) {
        const std::string parent = path.substr(0, slash + 1);
        if (path.compare(slash + 1, std::string::npos, ".info.vok") == 0) hit = parent_of(parent) == key;
        hit = hit || parent == key;
      }
    }
    if (hit && cur != last) {
      last = cur;
      push_list(L, ++n, cur.c_str() + 11);
    }
  }
  fclose(f);
  return 1;
}

// ---- folders ---------------------------------------------------------------------------------------

int retrace_list_by_folder_moment(tvlua::lua_State *L, const char *location) {
  Location loc;
  if (!parse_location(location, &loc) || loc.moment.size() != 19) return 0;
  query_path(RETRACE_NAMES, loc, &loc.path);
  tvlua::lua_createtable(L, 0, 0);
  start_no_later_than(&loc, current_year());
  int y = 0, m = 0, d = 0;
  if (!walk_back(loc.year, loc.month, loc.day, [&](int yy, int mm, int dd) {
        if (!log_opens(yy, mm, dd)) return false;
        y = yy;
        m = mm;
        d = dd;
        return true;
      }))
    return 1;
  FILE *f = fopen(retrace_log_path(y, m, d).c_str(), "rb");
  if (f == nullptr) return 1;
  // The names as a listing would keep them (one more for every ":" line, at most kListingMax),
  // in storage that grows with the folder instead of a listing's fixed table.
  std::vector<std::string> names;
  char moment[48];
  snprintf(moment, sizeof moment, "%04d-%02d-%02d_00:00:00", y, m, d);
  std::string cur = moment;
  const std::string &folder = loc.path;
  char line[kLineMax];
  while (retrace_read_line(f, line)) {
    const char kind = line[0];
    if (kind == '@') {
      cur.assign(line + 2, strnlen(line + 2, 19));
      if (cur > loc.moment) break;
      continue;
    }
    if (strchr("^>-$+:", kind) == nullptr || kind == 0) continue;
    const std::string path = retrace_line_path(line);
    if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
        path[folder.size()] != '/')
      continue;
    std::string name = path.substr(folder.size() + 1);
    const size_t inner = name.find('/');
    if (name.empty() || name[0] == '.' || (inner != std::string::npos && inner != name.size() - 1)) continue;
    if (get_ext(name.c_str())[0] == 0) name = kelm_folder_prefix(name);
    // (a ":" line, which adds without looking, costs no search of the names)
    if (kind == '-') {
      const auto known = std::find(names.begin(), names.end(), name);
      if (known != names.end()) names.erase(known);
    } else if (names.size() < static_cast<size_t>(kListingMax) &&
               (kind == ':' || std::find(names.begin(), names.end(), name) == names.end())) {
      names.push_back(std::move(name));
    }
  }
  fclose(f);
  std::stable_sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    return compare_str_item(a.c_str(), b.c_str()) < 0 && compare_str_item(b.c_str(), a.c_str()) >= 0;
  });
  for (size_t i = 0; i < names.size(); i++) {
    std::string &name = names[i];
    if (!name.empty() && name.back() == '/') name.pop_back();
    push_list(L, static_cast<int>(i) + 1, name.c_str());
  }
  return 1;
}

int retrace_get_attr(const char *location) {
  Location loc;
  if (location == nullptr || location[0] == 0 || !parse_location(location, &loc) || loc.moment.size() < 19)
    return -1;
  std::string path;
  if (!query_path(RETRACE_FOLDER_TEST, loc, &path)) return 0;
  const std::string folder = kelm_join_in_tree(path, "");

  if (loc.day < 1 || loc.day > 31 ||
      retrace_check_location_by_day((folder + "[folder]").c_str(), loc.year, loc.month, loc.day) == 0)
    return 0;
  if (line_iter_start(retrace_log_path(loc.year, loc.month, loc.day).c_str()) == 0) return 0;
  int found = 0;
  char line[kLineMax];
  while (found == 0 && line_iter(line) >= 0)
    if (line[0] == '^' && strncmp(line + 2, folder.c_str(), folder.size()) == 0) found = 1;
  line_iter_end();
  return found;
}

}  // namespace tvfs
