// Paths, file names, folders and listings.
#include "engine/path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/save.h"
#include "engine/strutil.h"

namespace {

// Builds the paths where a program finds its files, folds and joins path texts, checks whether one
// path lies inside another, splits file names and lists folders. The prefix functions and
// kelm_resolve_filename assemble their result in a std::string and hand it to put_path, which
// enforces the KELM_PATH_MAX limit. Folding rests on kelm_next_step, which cuts a step off, and
// kelm_fold_step, which applies it to the steps so far. A listing keeps its state in the caller's
// KelmFindData from kelm_find_first through kelm_find_next to kelm_find_close.
constexpr const char *illegal_name[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8",
    "COM9", "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", nullptr};

// Copies `text` into out (KELM_PATH_MAX bytes); refuses, with a log line, what does not fit.
void put_path(char *out, const std::string &text, const char *who) {
  // The terminator needs a byte too, so 1023 characters is the longest text that passes.
  if (text.size() >= static_cast<size_t>(KELM_PATH_MAX)) {
    char line[128];
    std::snprintf(line, sizeof line, "** ERROR: %s: path too long\n", who);
    kelm_debug(line);
    out[0] = 0;
    return;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
}

// Looks at the first character alone: a setting that starts with a space counts as not set.
bool is_set(const char *text) { return text[0] != 0 && text[0] != ' '; }

std::string with_slash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// An empty HOME is treated like a missing one, so callers never build a path such as "/Desktop/"
// from it.
const char *home_env() {
  const char *h = std::getenv("HOME");
  return (h && *h) ? h : nullptr;
}

}  // namespace

// A configured home wins over HOME. With neither, the folder stays empty and the name comes out
// alone, relative to the working folder. The results of kelm_mkdir are not looked at, because it
// also returns -1 when the folder already exists, which is the normal case after the first call.
void kelm_prefix_with_appdata_path(const char *name, char *out) {
  if (!out) return;
  if (!name) name = "";
  std::string folder;
  if (is_set(cconfig.home)) {
    kelm_mkdir(cconfig.home);
    folder = with_slash(cconfig.home);
  } else if (const char *home = home_env()) {
    const char *title = kelm_state.app_title[0] ? kelm_state.app_title : app_title_pending;
    folder = std::string(home) + "/.vantorel";
    // mkdir creates one level at a time, so this folder has to be made before the title's folder
    // inside it.
    kelm_mkdir(folder.c_str());
    folder += "/";
    folder += title;
    kelm_mkdir(folder.c_str());
    folder += "/";
  }
  put_path(out, folder + name, "kelm_prefix_with_appdata_path");
}

void kelm_prefix_with_program_path(const char *name, char *out) {
  if (!out) return;
  if (!name) name = "";
  // Links of up to 511 characters are taken; one byte more tells a longer link apart.
  char link[513];
  // readlink writes no terminator and cuts a long link without an error. Up to 512 bytes are asked
  // for, so a return of 512 means the link is longer than the 511 characters accepted, and link[n]
  // stays inside the array.
  ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1);
  // Remains the folder when the link cannot be read, so the caller still gets a usable relative
  // path besides the log line.
  std::string folder = "./";
  if (n <= 0 || n > 511) {
    kelm_debug("** ERROR: kelm_prefix_with_program_path failed.\n");
  } else {
    link[n] = 0;
    char *slash = std::strrchr(link, '/');
    // Cuts after the slash, not at it: "/opt/app/run" leaves "/opt/app/", ready for the name to be
    // appended.
    if (slash) slash[1] = 0;
    folder = link;
  }
  put_path(out, folder + name, "kelm_prefix_with_program_path");
}

void kelm_prefix_with_desktop_path(const char *name, char *out) {
  if (!out) return;
  if (!name) name = "";
  std::string folder;
  if (cconfig.desktop_path[0]) {
    kelm_mkdir(cconfig.desktop_path);
    folder = with_slash(cconfig.desktop_path);
  } else if (const char *home = home_env()) {
    // Unlike the configured desktop folder, this one is not created here.
    folder = std::string(home) + "/Desktop/";
  }
  put_path(out, folder + name, "kelm_prefix_with_desktop_path");
}

void kelm_prefix_with_current_path(const char *name, char *out) {
  if (!out) return;
  if (!name) name = "";
  char cwd[KELM_PATH_MAX];
  std::string folder;
  if (::getcwd(cwd, sizeof cwd)) folder = with_slash(cwd);
  put_path(out, folder + name, "kelm_prefix_with_current_path");
}

int kelm_mkdir(const char *path) { return path ? ::mkdir(path, 0755) : -1; }
int kelm_remove(const char *path) { return path ? std::remove(path) : -1; }

// Tests by opening for reading, so a file that exists but cannot be opened is reported as absent.
int kelm_file_exists(const char *path) {
  KelmFile *f = kelm_fopen(path, "r");
  if (!f) return 0;
  kelm_fclose(f);
  return 1;
}

// Works because a folder lists itself as ".", whose mode has the 0x4000 bit; even an empty folder
// is found this way. Closing is right after a failed search too, as kelm_find_first clears the
// record before anything can fail.
int kelm_directory_exists(const char *path) {
  KelmFindData rec;
  int found = kelm_find_first(path, "*", &rec, 0x4000) == 0;
  kelm_find_close(&rec);
  return found;
}

namespace {

// The real location of a path: its longest existing part through realpath, the rest as
// written; "" when it cannot be told (a dangling link, a ".." past the existing part).
std::string real_location(const char *path) {
  // Steps move from the end of p to the front of rest until realpath accepts p. With only "/srv"
  // existing, "/srv/new/a.txt" makes rest "a.txt", then "new/a.txt", and the result is
  // "/srv/new/a.txt". The loop ends because p shrinks at each turn, down to "/" or "." at the
  // latest.
  std::string p = path, rest;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  for (;;) {
    char buf[PATH_MAX];
    if (realpath(p.c_str(), buf) != nullptr) {
      std::string r = buf;
      // Only the root comes back from realpath with a final "/", and then no second one may be
      // added.
      if (!rest.empty()) r += (r.back() == '/' ? "" : "/") + rest;
      return r;
    }
    struct stat st;
    if (lstat(p.c_str(), &st) == 0) return "";  // there, yet not resolvable: a dangling link
    const size_t slash = p.find_last_of('/');
    const std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (last == "..") return "";
    // Empty steps from doubled slashes and "." steps are dropped, so the result can be compared as
    // text.
    if (!last.empty() && last != ".") rest = rest.empty() ? last : last + "/" + rest;
    // One character by count: assigning the literal makes the compiler warn falsely here.
    if (slash == std::string::npos) {
      p.assign(1, '.');
    } else if (slash == 0) {
      p.assign(1, '/');
    } else {
      p.resize(slash);
    }
  }
}

}  // namespace

bool kelm_path_within(std::string_view path, std::string_view folder, bool folder_itself) {
  if (path.empty() || folder.empty()) return false;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (path == folder) return folder_itself;
  // The component test below cannot serve the root: for "/a" it would look for a "/" at index 1
  // and find "a".
  if (folder == "/") return path[0] == '/';
  // The size test comes first so that path[folder.size()] is a valid index.
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

bool kelm_real_path_within(const char *path, const char *folder, bool folder_itself) {
  if (path == nullptr || folder == nullptr || path[0] == 0 || folder[0] == 0) return false;
  // Both sides are resolved, so a folder that is itself reached through a link still matches the
  // paths inside it.
  const std::string real = real_location(path), base = real_location(folder);
  if (real.empty() || base.empty()) return false;
  return kelm_path_within(real, base, folder_itself);
}

// ---------------------------------------------------------------------------------------
// Folding

bool kelm_next_step(std::string_view &rest, std::string_view &step, const char *separators) {
  // A null data pointer marks the end, not an empty view: an empty but non-null text still yields
  // one empty step.
  if (rest.data() == nullptr) return false;
  const size_t sep = rest.find_first_of(separators);
  step = rest.substr(0, sep);
  // The last step leaves a null view behind, so an empty last step is still met once.
  rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
  return true;
}

bool kelm_fold_step(std::vector<std::string_view> &steps, std::string_view step) {
  if (step.empty() || step == ".") return true;
  if (step != "..") {
    steps.push_back(step);
    return true;
  }
  if (steps.empty()) return false;
  steps.pop_back();
  return true;
}

int kelm_fold_path(std::vector<std::string_view> &steps, std::string_view path, const char *separators) {
  int climbed = 0;
  if (path.data() == nullptr) return 0;
  // The path is a by-value view, so consuming it leaves the caller's view alone. A ".." may also
  // take off steps that were in the vector before the call. From no steps, "a/../../b" ends with
  // the single step "b" and a count of 1.
  for (std::string_view step; kelm_next_step(path, step, separators);)
    climbed += !kelm_fold_step(steps, step);
  return climbed;
}

std::string kelm_join_steps(const std::vector<std::string_view> &steps) {
  std::string joined;
  for (const std::string_view step : steps) joined.append(1, '/').append(step);
  return joined;
}

std::string kelm_folded_path(std::string_view path) {
  std::vector<std::string_view> steps;
  const int climbed = kelm_fold_path(steps, path);
  std::string folded = kelm_join_steps(steps);
  // An absolute path ignores the climbed count, which is how a ".." above the root stays at the
  // root.
  if (!path.empty() && path[0] == '/') return folded.empty() ? "/" : folded;
  if (!folded.empty()) folded.erase(0, 1);
  // Puts the unmatched ".." back in front: "../../a" folds to "a" with a count of 2, then becomes
  // "../a" and "../../a". With nothing folded, the first one goes in without a slash, so ".." does
  // not turn into "../".
  for (int i = 0; i < climbed; i++) folded.insert(0, folded.empty() ? ".." : "../");
  return folded.empty() ? "." : folded;
}

std::string kelm_join_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  return joined.append(name);
}

std::string kelm_folder_prefix(std::string_view folder) { return kelm_join_path(folder, ""); }

std::string kelm_join_in_tree(std::string_view folder, std::string_view name) {
  // A plain join adds no slash after an empty folder, which would make the name relative; "/"
  // stands in for the top.
  return kelm_join_path(folder.empty() ? std::string_view("/") : folder, name);
}

bool kelm_join_path(const char *folder, const char *name, char *out) {
  if (!out) return false;
  const std::string joined = kelm_join_path(folder ? folder : "", name ? name : "");
  // Written only after the joined text is complete, so out may be the same buffer as folder or
  // name.
  out[0] = 0;
  if (joined.size() >= static_cast<size_t>(KELM_PATH_MAX)) return false;
  std::memcpy(out, joined.c_str(), joined.size() + 1);
  return true;
}

// ---------------------------------------------------------------------------------------
// File-name texts

void kelm_split_filename_ex(const char *path, char *folder, char *name, char *extension, int two_part) {
  // The outputs are emptied before the path is read, so none of them may share its buffer. A null
  // or too long path leaves them empty.
  if (folder) folder[0] = 0;
  if (name) name[0] = 0;
  if (extension) extension[0] = 0;
  if (!path) return;
  size_t len = std::strlen(path);
  if (len > 1023) {
    kelm_debug("kelm_split_filename_ex: file_name too long\n");
    return;
  }
  // The extension starts at the last "." that comes after the last "/".
  long ext_start = static_cast<long>(len);
  // Stopping at "/" as well keeps a dot in a folder name from counting: "/a.b/c" has no extension,
  // and ext_start stays at the end of the text.
  long i = static_cast<long>(len) - 1;
  while (i >= 0 && path[i] != '.' && path[i] != '/') i--;
  if (i >= 0 && path[i] == '.') {
    ext_start = i;
    if (two_part) {
      long j = i - 1;
      while (j >= 0 && path[j] != '.' && path[j] != '/') j--;
      if (j >= 0 && path[j] == '.') ext_start = j;
    }
  }
  // For "/d/a.kq.png" with two_part set, ext_start is 4 and name_start ends at 3, giving "/d/",
  // "a" and ".kq.png". A name such as ".rc" is all extension, with an empty name.
  long name_start = ext_start - 1;
  while (name_start >= 0 && path[name_start] != '/') name_start--;
  name_start++;
  if (folder) {
    std::memcpy(folder, path, static_cast<size_t>(name_start));
    folder[name_start] = 0;
  }
  if (name) {
    std::memcpy(name, path + name_start, static_cast<size_t>(ext_start - name_start));
    name[ext_start - name_start] = 0;
  }
  if (extension) std::memcpy(extension, path + ext_start, len - static_cast<size_t>(ext_start) + 1);
}

void kelm_split_filename(const char *path, char *folder, char *name, char *extension) {
  kelm_split_filename_ex(path, folder, name, extension, 0);
}

void kelm_get_filename_extension(const char *path, char *out) {
  if (!out) return;
  out[0] = 0;
  const char *dot = path ? std::strrchr(path, '.') : nullptr;
  // Leaves out the dot, unlike kelm_split_filename_ex, which keeps it.
  if (dot) kelm_strncpy(out, dot + 1, KELM_PATH_MAX - 1), out[KELM_PATH_MAX - 1] = 0;
}

// The result points into the path and lives only as long as it does. A path ending in a separator
// gives an empty string, and null gives null.
const char *kelm_get_filename_without_path(const char *path) {
  if (!path) return path;
  const char *result = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\') result = p + 1;
  return result;
}

char *kelm_get_path_without_filename(const char *path) {
  static thread_local char buf[KELM_PATH_MAX];
  buf[0] = 0;
  if (!path) return buf;
  size_t len = strnlen(path, KELM_PATH_MAX - 1);
  std::memcpy(buf, path, len);
  buf[len] = 0;
  // With no separator cut stays -1, so buf[cut + 1] is the first byte and the result is empty.
  long cut = -1;
  for (size_t i = 0; i < len; i++)
    if (buf[i] == '/' || buf[i] == '\\' || buf[i] == ':') cut = static_cast<long>(i);
  buf[cut + 1] = 0;
  return buf;
}

void kelm_resolve_filename(const char *path, char *out) {
  if (!out) return;
  out[0] = 0;
  if (!path) return;
  std::string src;
  // A ":" as second character marks a drive, and such a path is not put behind the working folder.
  if (path[0] == '/' || path[0] == '\\' || (path[0] && path[1] == ':')) {
    src = path;
  } else {
    char cwd[KELM_PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) src = with_slash(cwd);
    src += path;
  }
  // The first component ("" for an absolute path, or a drive) is kept whatever follows; "~"
  // starts again from the home folder, which ".." does not leave either.
  std::string_view rest = src, step;
  kelm_next_step(rest, step, "/\\");
  std::string base(step);
  // A first component with no separator after it, such as "c:", gets no slash.
  if (rest.data() != nullptr) base += '/';
  std::vector<std::string_view> steps;
  bool named_last = false;  // the last component added a name: no "/" follows it
  while (kelm_next_step(rest, step, "/\\")) {
    named_last = false;
    if (step == "~") {
      // A relative "~/x" arrives here with the working folder in front; clearing the steps drops
      // that part. Without HOME the "~" is skipped and the earlier steps stay.
      if (const char *home = std::getenv("HOME")) base = std::string(home) + "/", steps.clear();
      continue;
    }
    kelm_fold_step(steps, step);
    named_last = !step.empty() && step != "." && step != "..";
  }
  std::string res = kelm_join_steps(steps);
  if (!res.empty()) res.erase(0, 1);
  res.insert(0, base);
  // Keeps the sign that a folder was meant: "/srv/./a/../b/" gives "/srv/b/", while the same text
  // without its last slash gives "/srv/b". With no steps the base already stands as it should.
  if (!steps.empty() && !named_last) res += '/';
  put_path(out, res, "kelm_resolve_filename");
}

void kelm_unroll_filename(const char *path, char *out) {
  kelm_resolve_filename(path, out);
  if (!out) return;
  size_t len = std::strlen(out);
  if (len + 1 < static_cast<size_t>(KELM_PATH_MAX)) {
    out[len] = '/';
    out[len + 1] = 0;
  }
}

char *kelm_fix_path_string(const char *text, char *out) {
  static thread_local char shared[KELM_PATH_MAX];
  if (!out) out = shared;
  out[0] = 0;
  if (!text) return out;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p && *p <= 0x20) p++;
  // Stops at 1022 characters to leave room for the final slash and the terminator; longer text is
  // cut there.
  size_t n = 0;
  for (; *p && n < static_cast<size_t>(KELM_PATH_MAX - 2); p++) {
    unsigned char c = *p;
    if (c < 0x20 || c >= 0x80) continue;
    if (c == '\\') c = '/';
    // Compares with what was written, not with the input, so a "\" next to a "/" collapses as
    // well, and so do slashes separated only by dropped bytes.
    if (c == '/' && n > 0 && out[n - 1] == '/') continue;
    out[n++] = static_cast<char>(c);
  }
  while (n > 0 && static_cast<unsigned char>(out[n - 1]) <= 0x20) n--;
  // The n > 0 test keeps blank text empty; otherwise it would turn into the root folder.
  if (n > 0 && out[n - 1] != '/') out[n++] = '/';
  out[n] = 0;
  return out;
}

void kelm_fix_backslashes(char *text) {
  if (!text) return;
  for (; *text; text++)
    if (*text == '\\') *text = '/';
}

// ---------------------------------------------------------------------------------------
// Listing

int kelm_find_first(const char *folder, const char *pattern, KelmFindData *rec, int mode_mask) {
  if (!rec) return 1;
  // Cleared before the first refusal, so that the handle is null and kelm_find_close can follow a
  // failed call.
  std::memset(rec, 0, sizeof *rec);
  if (!folder || std::strlen(folder) >= sizeof rec->folder) return 1;
  std::strcpy(rec->folder, folder);
  // A pattern without a leading "*" leaves the suffix empty, and an empty suffix lets every name
  // through.
  if (pattern && pattern[0] == '*') {
    kelm_strncpy(rec->suffix, pattern + 1, sizeof rec->suffix - 1);
    rec->suffix_len = static_cast<int32_t>(std::strlen(rec->suffix));
  }
  rec->mode_mask = mode_mask;
  // A folder that cannot be opened gives a null handle, which kelm_find_next answers with 1.
  rec->handle = ::opendir(folder);
  return kelm_find_next(rec);
}

int kelm_find_next(KelmFindData *rec) {
  if (!rec || !rec->handle) return 1;
  auto *dir = static_cast<DIR *>(rec->handle);
  while (struct dirent *e = ::readdir(dir)) {
    size_t len = strnlen(e->d_name, sizeof rec->name);
    if (len >= sizeof rec->name) continue;
    // A save's temporary file is no file of the user's: never listed, and removed when the
    // save that made it was interrupted.
    if (kelm_save_temp_name(e->d_name)) {
      char tmp[KELM_PATH_MAX + 256];
      const int n = std::snprintf(tmp, sizeof tmp, "%s/%s", rec->folder, e->d_name);
      // Listing a folder can therefore delete from it, but only a temporary file that
      // kelm_save_temp_orphaned reports as orphaned and whose full path fitted the buffer.
      if (n > 0 && n < static_cast<int>(sizeof tmp) && kelm_save_temp_orphaned(tmp)) ::unlink(tmp);
      continue;
    }
    std::memcpy(rec->name, e->d_name, len + 1);
    // Reset for each entry: when stat fails, the mode stays 0 and the mask test below drops the
    // entry, as happens with a dangling link. Since stat follows links, a link to a folder is
    // listed as a folder.
    rec->mode = 0;
    rec->size = 0;
    rec->mtime = 0;
    char full[KELM_PATH_MAX + 256];
    int n = std::snprintf(full, sizeof full, "%s/%s", rec->folder, rec->name);
    struct stat st;
    if (n > 0 && n < static_cast<int>(sizeof full) && ::stat(full, &st) == 0) {
      rec->mode = static_cast<int32_t>(st.st_mode);
      // The field has 32 bits, so larger files are reported as INT32_MAX.
      rec->size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
      rec->mtime = static_cast<int64_t>(st.st_mtime);
    }
    // Has to come before the comparison, which would otherwise start in front of the name.
    if (static_cast<int32_t>(len) < rec->suffix_len) continue;
    if (strcasecmp(rec->name + len - rec->suffix_len, rec->suffix) != 0) continue;
    if (!(rec->mode & rec->mode_mask)) continue;
    return 0;
  }
  return 1;
}

void kelm_find_close(KelmFindData *rec) {
  if (!rec || !rec->handle) return;
  ::closedir(static_cast<DIR *>(rec->handle));
  // Makes a second close harmless and lets a later kelm_find_next return 1.
  rec->handle = nullptr;
}

int kelm_is_legal_filename(const char *path) {
  if (!path) return 0;
  size_t len = strlen(path);
  if (len >= 1024) {
    kelm_debug("kelm_split_filename_ex: file_name too long\n");
    return 1;
  }
  const char *name = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  // The name without its extension; a two-part extension (".kq.png") counts as one.
  char stem[1024];
  snprintf(stem, sizeof stem, "%s", name);
  char *dot = strrchr(stem, '.');
  // At most two extensions come off: "con.kq.png" becomes "con.kq", then "con", and is refused,
  // while "con.a.b.c" stops at "con.a" and passes. A dot at the very start is part of the name,
  // not an extension.
  if (dot && dot != stem) {
    *dot = 0;
    char *dot2 = strrchr(stem, '.');
    if (dot2 && dot2 != stem) *dot2 = 0;
  }
  for (int i = 0; illegal_name[i]; i++) {
    const char *a = stem, *b = illegal_name[i];
    while (*a && *b && toupper((unsigned char)*a) == *b) a++, b++;
    // Both texts must end together, so "CON1" and "COM" are legal although they share a beginning
    // with reserved names. The table is in upper case because only the stem goes through toupper.
    if (!*a && !*b) return 0;
  }
  return 1;
}
