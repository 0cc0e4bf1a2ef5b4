// What the history's recorder and queries share and nobody else calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct Buffer;

namespace tvfs {

constexpr int kLineMax = 1024;  // line buffers; the standard line input takes 1,022 characters
constexpr int kHashLen = 32;
constexpr int kPathColumn = 35;  // where the path starts in "$", ":" and "+" lines

// "retrace/<rel>" inside the per-user data folder.
std::string retrace_path(const char *rel);
// "retrace/%04d-%02d/%02d.log" and "retrace/%04d-%02d/vok".
std::string retrace_log_path(int year, int month, int day);
std::string retrace_legacy_folder(int year, int month);
// The UTC time now, broken down.
void retrace_now(struct tm *out);
// Writes the moment "%Y-%m-%d_%H:%M:%S" (19 characters and a 0) of a UTC time.
void retrace_moment(const struct tm &t, char out[20]);
// 1 when the text begins with 32 lower-case hexadecimal digits.
bool retrace_hash_ok(const char *s);
// Reads the next line with the standard line input into a cleared 1,024-byte buffer (at most
// 1,022 characters) and drops trailing bytes of code 0x20 or less, never below 2 characters.
bool retrace_read_line(FILE *f, char *line);
// A content named by its hash: the legacy file unchanged, else the blob decoded; null when
// neither can be read (a blob that does not decode to its declared size is reported).
Buffer *retrace_load_content(const char *hash, const char *legacy_folder);
// A log line's path: from character 35 for "$", ":" and "+", else from character 2.
const char *retrace_line_path(const char *line);

}  // namespace tvfs
