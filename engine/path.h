// Where files go and how path texts are split and normalised; folder listing.
//
// Every "prefix" function writes a full path into a caller buffer of at least 1024 bytes
// (KELM_PATH_MAX); a result that would not fit is refused: the output is then empty and
// the log says why.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int KELM_PATH_MAX = 1024;

void kelm_prefix_with_appdata_path(const char *name, char *out);
void kelm_prefix_with_program_path(const char *name, char *out);
void kelm_prefix_with_desktop_path(const char *name, char *out);
void kelm_prefix_with_current_path(const char *name, char *out);

int kelm_mkdir(const char *path);  // mode 0755
int kelm_remove(const char *path);
int kelm_file_exists(const char *path);  // disk or virtual disk
int kelm_directory_exists(const char *path);
// Folding a path: the one rule both programs follow for "." and "..".
// The next step of `rest` (the text up to the first of `separators`), taken off its front;
// false when nothing is left. Steps between doubled separators are empty.
bool kelm_next_step(std::string_view &rest, std::string_view &step, const char *separators = "/");
// One step onto the steps before it: "" and "." change nothing, ".." takes the last step off,
// any other step is added. False when a ".." found no step to take off: it would climb above
// where the steps start (the steps stay as they were).
bool kelm_fold_step(std::vector<std::string_view> &steps, std::string_view step);
// Every step of the path folded onto `steps`; how many ".." found no step to take off. The
// steps point into the path, which must outlive them.
int kelm_fold_path(std::vector<std::string_view> &steps, std::string_view path, const char *separators = "/");
// The steps as a path: each one after a "/" ("/a/b"; "" for none).
std::string kelm_join_steps(const std::vector<std::string_view> &steps);
// The path folded as the host reads it: no "." steps, doubled or trailing "/", each ".." takes
// the step before it off. A ".." above "/" stays at "/"; a relative path keeps at its front the
// ".." that climb above where it starts ("../a"), and an empty result is ".".
std::string kelm_folded_path(std::string_view path);

// Joining a folder and a name: the one place a "/" goes between them, and only where the
// folder does not end in one already (none after an empty folder).
std::string kelm_join_path(std::string_view folder, std::string_view name);
// The same into `out` (KELM_PATH_MAX bytes); false, with `out` empty, when it would not fit.
bool kelm_join_path(const char *folder, const char *name, char *out);
// The folder as the start of every path in it: with one final "/" where it lacks one (an empty
// folder stays empty), as a join with an empty name.
std::string kelm_folder_prefix(std::string_view folder);
// The path of `name` in a folder of a tree written from the tree's top: "/name" in "" (the top
// itself), "/a/name" in "/a".
std::string kelm_join_in_tree(std::string_view folder, std::string_view name);

// Whether the path lies inside the folder (or, with `folder_itself`, is that folder), as
// written: by whole components, so "/carts2" is not inside "/carts"; trailing "/" on either
// count for nothing. Both are taken folded; see kelm_real_path_within for paths on the host.
bool kelm_path_within(std::string_view path, std::string_view folder, bool folder_itself);
// Whether the host path (absolute, or relative to the working folder), once symbolic links
// are followed, lies inside the folder (or, with `folder_itself`, is that folder). The longest
// existing part of each is resolved and the rest taken as written; a dangling link on the way,
// or a ".." in the part that does not exist, counts as outside. Used before a program touches a
// host path made from outside input, so that no link leads it out of its root.
bool kelm_real_path_within(const char *path, const char *folder, bool folder_itself);

// 0 when the file name without its extension (a two-part extension such as ".kq.png" counts
// as one) is a reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9), ignoring case.
int kelm_is_legal_filename(const char *path);

// Outputs may be null; each non-null output holds KELM_PATH_MAX bytes. The folder keeps its
// trailing "/"; the extension includes its "."; with `two_part` set, a.kq.png gives the
// name "a" and the extension ".kq.png".
void kelm_split_filename(const char *path, char *folder, char *name, char *extension);
void kelm_split_filename_ex(const char *path, char *folder, char *name, char *extension, int two_part);
// The text after the last "." anywhere in the path (out: KELM_PATH_MAX bytes).
void kelm_get_filename_extension(const char *path, char *out);
const char *kelm_get_filename_without_path(const char *path);
// The path cut after its last "/", "\" or ":" (a per-thread buffer replaced by the next call).
char *kelm_get_path_without_filename(const char *path);
void kelm_resolve_filename(const char *path, char *out);
void kelm_unroll_filename(const char *path, char *out);
// A folder text cleaned up: no control or non-ASCII bytes, "/" separators, no doubled
// slashes, a final "/". With a null out the result goes to a per-thread buffer.
char *kelm_fix_path_string(const char *text, char *out);
void kelm_fix_backslashes(char *text);

// One folder listing.
struct KelmFindData {
  char folder[KELM_PATH_MAX];  // any folder a path can name
  char name[256];
  int32_t mode;  // host file mode (0x4000: folder)
  int32_t size;
  int64_t mtime;  // seconds since 1970
  char suffix[256];
  int32_t suffix_len;
  int32_t mode_mask;
  void *handle;  // the host's open folder, or null
};

// 0 with the first (next) matching entry in the record, 1 when there is none. A pattern
// "*suffix" keeps names ending in the suffix (any case); the entry's mode must share a bit
// with mode_mask. Close the record in both cases.
int kelm_find_first(const char *folder, const char *pattern, KelmFindData *rec, int mode_mask);
int kelm_find_next(KelmFindData *rec);
void kelm_find_close(KelmFindData *rec);
