// Where files go and how path texts are split and normalised; folder listing.
//
// Every "prefix" function writes a full path into a caller buffer of at least 1024 bytes
// (KELM_PATH_MAX); a result that would not fit is refused: the output is then empty and
// the log says why.
#pragma once
#include <cstdint>

constexpr int KELM_PATH_MAX = 1024;

void kelm_prefix_with_appdata_path(const char *name, char *out);
void kelm_prefix_with_program_path(const char *name, char *out);
void kelm_prefix_with_desktop_path(const char *name, char *out);
void kelm_prefix_with_current_path(const char *name, char *out);

int kelm_mkdir(const char *path);  // mode 0755
int kelm_remove(const char *path);
int kelm_file_exists(const char *path);  // disk or virtual disk
int kelm_directory_exists(const char *path);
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
  char folder[256];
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
