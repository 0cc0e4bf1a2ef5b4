// The file history's recorder: day logs with their branch, checkpoints, deltas and blobs.
#include "workstation/fs/retrace.h"

#include <dirent.h>
#include <fcntl.h>
#include <lz4.h>
#include <lz4hc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>

#include "engine/disk.h"
#include "engine/path.h"
#include "engine/save.h"
#include "workstation/fs/diff.h"
#include "workstation/fs/htable.h"
#include "workstation/fs/mmh3.h"
#include "workstation/fs/pdisk.h"
#include "workstation/fs/pdisk_internal.h"
#include "workstation/fs/retrace_internal.h"
#include "workstation/fs/services.h"
#include "workstation/fs/share.h"
#include "workstation/kernel/buffer.h"

namespace tvfs {

namespace {

// Records changes to drive files in one log per UTC day, with file contents kept apart in blobs
// named by their hash. An event first makes sure the day's log exists: a new one starts with a
// walk of the drive that checkpoints its files, an existing one is read back into a table from
// path to the hash of the last full version. A save then appends either a delta against that
// version or a new full checkpoint. The table, the current log path and two work buffers are
// shared by all events, so events must run one at a time.
constexpr int kTableSlots = 65536;
constexpr int kDeltaMax = 8192;
constexpr int kDeltaSmall = 512;
constexpr int kDeltaLineBytes = 38;
constexpr int kDeltaLineGroup = 110;

htable *retrace_tbl = nullptr;
char current_log_path[1024];
uint8_t *blob_buffer = nullptr;  // 16 MiB, made at first use
Buffer *delta_line = nullptr;

bool has_control_bytes(const char *s) {
  // Log records are lines, so a newline inside a path would start a false record. The cast keeps
  // bytes of 0x80 and above, as in UTF-8 names, from turning negative and counting as control
  // bytes.
  for (; *s != 0; s++)
    if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7f) return true;
  return false;
}

bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Writes a whole file through a temporary file and a rename, private to the user.
bool save_private(const std::string &path, const void *data, size_t n) {
  return kelm_save_bytes(path.c_str(), data, n, 0600) == 0;
}

// The history keeps a copy of every drive file, deleted ones too: only the user may read it.
void make_private_folder(const std::string &path) { mkdir(path.c_str(), 0700); }

// Appends the event's lines with one write; false when the log does not open.
bool append_to_log(const char *log_path, const Buffer *text) {
  // There is no O_CREAT: a day's log is made only together with its branch, so an append must not
  // start an empty one.
  const int fd = open(log_path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  // Empty text writes nothing and still succeeds. A short or failed write is reported in the log,
  // but the result stays true.
  const ssize_t n = text->length > 0 ? write(fd, text->data, static_cast<size_t>(text->length)) : 0;
  if (n != text->length) fs_log("[retrace] ** short write to log file: %s\n", log_path);
  close(fd);
  return true;
}

// Writes 32 lower-case digits and a NUL, the form retrace_hash_ok accepts. Each step's NUL is
// overwritten by the next pair of digits.
void content_hash(const uint8_t *data, int len, char out[33]) {
  uint8_t h[16];
  murmurhash3_x64_128(data, len, 0, h);
  for (int i = 0; i < 16; i++) snprintf(out + 2 * i, 3, "%02x", h[i]);
}

// The line is written whole, however long its path: a line cut short would lose its newline
// and run into the next record.
void append_line(Buffer *log, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats twice: once to measure, once into a string of that size. The first pass uses up its
// argument list, so the second needs the copy. The terminating NUL is not written to the log.
void append_line(Buffer *log, const char *fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  const int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n > 0) {
    std::string line(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(line.data(), line.size(), fmt, again);
    log->cursor = log->length;
    bwrite(line.data(), 1, n, log);
  }
  va_end(again);
}

// Whether `bytes` more of the history may be written for the drive file `path`: the history of a
// sandboxed program's files counts in its share, and a version it has no room for is not
// recorded (said in the log).
bool history_room(const char *path, int64_t bytes) {
  if (share_charge_beside(path, bytes)) return true;
  fs_log("[retrace] no room in the share of the sandboxed program writing %s: its history is not recorded\n",
         path);
  return false;
}

// false (said in the log) when the blob could not be written: no version may then name it.
// `of` is the drive file whose version it keeps.
bool write_blob(const std::string &path, const uint8_t *data, int len, const char *of) {
  // A blob is the compressed length and the raw length, four bytes each with the low byte first,
  // then the LZ4 block. 1,000 bytes packed into 300 make a 308-byte file starting 2C 01 00 00 E8
  // 03 00 00.
  const int bound = LZ4_compressBound(len);
  auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(bound) + 256 + 8);
  const int c = LZ4_compress_HC(reinterpret_cast<const char *>(data), reinterpret_cast<char *>(out.get() + 8),
                                len, bound + 256, 9);
  const auto put = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) out[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, static_cast<uint32_t>(c));
  put(4, static_cast<uint32_t>(len));
  // Room is asked for before saving, so a refusal leaves no new blob behind.
  if (c >= 0 && !history_room(of, int64_t{c} + 8)) return false;
  if (c < 0 || (len > 0 && c == 0) || !save_private(path, out.get(), static_cast<size_t>(c) + 8)) {
    fs_log("[retrace] couldn't write blob %s; the version is not recorded\n", path.c_str());
    return false;
  }
  return true;
}

// Some file systems leave an entry's type unknown: those are asked for it, so a folder there is
// walked rather than recorded as an empty file.
bool is_directory_entry(const std::string &folder, const dirent *e) {
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return stat(kelm_join_path(folder, e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ---- shared with the queries ----------------------------------------------------------------------

std::string retrace_path(const char *rel) {
  char out[KELM_PATH_MAX];
  kelm_prefix_with_appdata_path(rel[0] != 0 ? kelm_join_path("retrace", rel).c_str() : "retrace", out);
  return out;
}

// The part below the history folder has the form YYYY-MM/DD.log, 14 characters; retrace_event
// reads the year and month back from those last 14.
std::string retrace_log_path(int year, int month, int day) {
  char rel[64];
  snprintf(rel, sizeof rel, "%04d-%02d/%02d.log", year, month, day);
  return retrace_path(rel);
}

// Contents in this folder are uncompressed and named by the bare hash; retrace_load_content looks
// here before the blob store.
std::string retrace_legacy_folder(int year, int month) {
  char rel[64];
  snprintf(rel, sizeof rel, "%04d-%02d", year, month);
  return retrace_path(kelm_join_path(rel, "vok").c_str());
}

void retrace_now(struct tm *out) {
  const time_t t = static_cast<time_t>(fs_services().utc_seconds());
  gmtime_r(&t, out);
}

void retrace_moment(const struct tm &t, char out[20]) { strftime(out, 20, "%Y-%m-%d_%H:%M:%S", &t); }

// Looks at the first kHashLen characters only, so it can be pointed into the middle of a log line.
// A string that ends earlier fails at its NUL, before anything past it is read.
bool retrace_hash_ok(const char *s) {
  for (int i = 0; i < kHashLen; i++)
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  return true;
}

bool retrace_read_line(FILE *f, char *line) {
  // Clearing the whole buffer lets callers test fixed columns of a short line without meeting the
  // remains of the line before.
  memset(line, 0, kLineMax);
  if (fgets(line, kLineMax - 1, f) == nullptr) return false;
  size_t n = strlen(line);
  while (n > 2 && static_cast<unsigned char>(line[n - 1]) <= 0x20) line[--n] = 0;
  return true;
}

// Records starting with $, : or + carry a hash before the path; the others have it right after the
// two-character prefix. A line too short for its column gives an empty string, not null.
const char *retrace_line_path(const char *line) {
  const size_t n = strlen(line);
  const bool checkpoint = line[0] == '$' || line[0] == ':' || line[0] == '+';
  const size_t at = checkpoint ? kPathColumn : 2;
  return n >= at ? line + at : line + n;
}

Buffer *retrace_load_content(const char *hash, const char *legacy_folder) {
  // A hash is read from a log that may have been edited: only 32 hex digits may name a file,
  // so no log line can reach a path outside the content store.
  if (!retrace_hash_ok(hash)) return nullptr;
  // The hash may be followed by the rest of its log line, so the name is cut to length here.
  const std::string name(hash, kHashLen);
  if (Buffer *raw = create_buffer_from_file(kelm_join_path(legacy_folder, name).c_str())) {
    raw->cursor = 0;
    return raw;
  }
  Buffer *blob = create_buffer_from_file(retrace_path(("blob/" + name + ".lz4").c_str()).c_str());
  if (blob == nullptr) return nullptr;
  Buffer *out = nullptr;
  if (blob->length >= 8) {
    // The top byte is widened to unsigned first, since shifting it as an int could reach the sign
    // bit.
    const uint32_t n =
        blob->data[0] | blob->data[1] << 8 | blob->data[2] << 16 | uint32_t{blob->data[3]} << 24;
    const uint32_t raw_len =
        blob->data[4] | blob->data[5] << 8 | blob->data[6] << 16 | uint32_t{blob->data[7]} << 24;
    // The file must hold the whole block, and no stored content reaches 16 MiB.
    if (n <= static_cast<uint32_t>(blob->length - 8) && raw_len < static_cast<uint32_t>(kRetraceMaxFile)) {
      // The 256 spare bytes are offered to LZ4 as well, so a block that unpacks to more than its
      // header says shows up as a length mismatch below.
      out = create_buffer_2(static_cast<int>(raw_len) + 256, kDeltaGroup);
      const int got = LZ4_decompress_safe(reinterpret_cast<const char *>(blob->data + 8),
                                          reinterpret_cast<char *>(out->data), static_cast<int>(n),
                                          static_cast<int>(raw_len) + 256);
      if (got != static_cast<int>(raw_len)) {
        printf("[retrace blob decompression] ** uncompressed_len != raw_len %d %d\n", got,
               static_cast<int>(raw_len));
        fs_log("[retrace blob decompression] ** uncompressed_len != raw_len %d %d\n", got,
               static_cast<int>(raw_len));
        destroy_buffer(out);
        out = nullptr;
      } else {
        out->length = got;
      }
    }
  }
  destroy_buffer(blob);
  return out;
}

// ---- the day table ----------------------------------------------------------------------------------

htable *restart_retrace_tbl() {
  // Emptied at each change of log, so a delta is based on a full version named in the same day's
  // log.
  if (retrace_tbl != nullptr)
    htable_clear(retrace_tbl);
  else
    retrace_tbl = create_htable(kTableSlots);
  return retrace_tbl;
}

const char *retrace_tbl_get(const char *path) {
  return retrace_tbl != nullptr ? htable_get(retrace_tbl, path) : nullptr;
}

// Reads the full versions of a log back into the table, which restart_retrace_tbl must have made
// first. Delta lines are skipped because they name a base, not a new full version, and deletions
// leave their entry in place.
void load_log(const char *log_path) {
  FILE *f = log_path != nullptr ? fopen(log_path, "rb") : nullptr;
  if (f == nullptr) return;
  char line[kLineMax];
  while (retrace_read_line(f, line)) {
    if ((line[0] == '$' || line[0] == ':') && strlen(line) > kPathColumn && retrace_hash_ok(line + 2))
      htable_insert(retrace_tbl, line + kPathColumn, line + 2, kHashLen);
  }
  fclose(f);
}

// ---- writing records -----------------------------------------------------------------------------

void add_timestamp(Buffer *log, const char *text) {
  struct tm t;
  retrace_now(&t);
  char m[20];
  retrace_moment(t, m);
  if (text != nullptr)
    append_line(log, "@ %s %s\n", m, text);
  else
    append_line(log, "@ %s\n", m);
}

void write_delta(Buffer *log, const Buffer *delta) {
  if (delta_line == nullptr) delta_line = create_buffer_2(256, kDeltaLineGroup);
  // A 100-byte delta becomes lines of 38, 38 and 24 bytes; an empty one writes no line at all.
  for (int at = 0; at < delta->length; at += kDeltaLineBytes) {
    bclear(delta_line);
    bwrite("| ", 1, 2, delta_line);
    const int end = std::min(delta->length, at + kDeltaLineBytes);
    for (int i = at; i < end; i++) bwrite_uint8_as_hex(delta->data[i], delta_line);
    bwrite_uint8('\n', delta_line);
    log->cursor = log->length;
    bwrite(delta_line->data, 1, delta_line->length, log);
  }
}

// Reads the file whole, then records it as a delta if a small enough one can be made, otherwise as
// a full version with a blob. It only adds lines to `log`; the caller writes them out. A file that
// does not open is passed over without a record.
void store_file_checkpoint(Buffer *log, const char *host_path, const char *path, const char *legacy_folder,
                           const char *blob_folder, int forced) {
  FILE *f = kelm_open_host_file(host_path, "rb");  // never a pipe put in its place
  if (f == nullptr) return;
  if (blob_buffer == nullptr) blob_buffer = static_cast<uint8_t *>(malloc(kRetraceMaxFile));
  if (blob_buffer == nullptr) {
    fclose(f);
    return;
  }
  const size_t got = fread(blob_buffer, 1, kRetraceMaxFile, f);
  fclose(f);
  // A full buffer means the file is at the limit or beyond it, and what was read may be only its
  // start, so nothing is recorded.
  if (got >= static_cast<size_t>(kRetraceMaxFile)) return;
  const int len = static_cast<int>(got);
  char hash[33];
  content_hash(blob_buffer, len, hash);

  // Checkpoints of the daily branch are forced to be full, so a day's log does not need the
  // previous day's to be read.
  if (forced == 0 && retrace_tbl != nullptr) {
    if (const char *base_hash = htable_get(retrace_tbl, path);
        base_hash != nullptr && retrace_hash_ok(base_hash)) {
      const std::string b(base_hash, kHashLen);
      if (Buffer *base = retrace_load_content(b.c_str(), legacy_folder)) {
        // The base is the last full version, not the last delta, and the table is left alone on
        // this path. Restoring a version therefore takes one stored content and one delta, however
        // many saves lie between.
        Buffer *d = generate_diff(base->data, base->length, blob_buffer, len);
        destroy_buffer(base);
        const int s = d->length;
        // Up to 512 bytes a delta is always taken; above that it must be at most a sixteenth of
        // the file and never over 8,192 bytes. A 1,000-byte delta thus needs a file of at least
        // 16,000 bytes.
        if (s <= kDeltaMax && (s <= kDeltaSmall || s <= len / 16)) {
          const int before = log->length;
          add_timestamp(log, nullptr);
          append_line(log, "+ %s %s\n", b.c_str(), path);
          write_delta(log, d);
          destroy_buffer(d);
          // Without room, the time line, the record and its delta lines are all taken back
          // together, and no full version is tried instead.
          if (!history_room(path, log->length - before)) log->length = log->cursor = before;
          return;
        }
        destroy_buffer(d);
      }
    }
  }

  // Files with the same contents share one blob, so it is written only when neither store has that
  // hash.
  const std::string blob_path = kelm_join_path(blob_folder, std::string(hash) + ".lz4");
  // a version is recorded only once its contents are kept
  if (!file_exists(kelm_join_path(legacy_folder, hash)) && !file_exists(blob_path) &&
      !write_blob(blob_path, blob_buffer, len, path))
    return;
  const int before = log->length;
  // Branch checkpoints carry no time line of their own, while a later full version is preceded by
  // one.
  if (forced != 0) {
    append_line(log, ": %s %s\n", hash, path);
  } else {
    add_timestamp(log, nullptr);
    append_line(log, "$ %s %s\n", hash, path);
  }
  if (!history_room(path, log->length - before)) {
    log->length = log->cursor = before;
    return;
  }
  // Done last, so a version refused for lack of room does not become the base of later deltas.
  if (retrace_tbl != nullptr) htable_insert_str(retrace_tbl, path, hash);
}

// Walks one folder and its subfolders, adding a line for each folder below the root and a forced
// checkpoint for each file. The folder line comes before the mount check, so a folder that is not
// on the host is still listed, without contents. Each level keeps its directory open until the
// levels below return.
void generate_daily_branch(const char *folder, Buffer *log, int depth, const char *legacy_folder,
                           const char *blob_folder) {
  const bool root = strcmp(folder, "/") == 0;
  if (!root) append_line(log, "^ %s/\n", folder);
  int kind = MOUNT_NONE;
  Buffer *origin = resolve_to_origin(folder, &kind, 0);
  const std::string host(reinterpret_cast<const char *>(origin->data), static_cast<size_t>(origin->length));
  destroy_buffer(origin);
  if (kind != MOUNT_HOST || host.empty()) return;
  DIR *d = opendir(host.c_str());
  if (d == nullptr) return;
  while (const dirent *e = readdir(d)) {
    // Skips hidden entries and also . and .., which would make the walk run in circles.
    if (e->d_name[0] == '.') continue;
    const std::string child = kelm_join_path(root ? "/" : folder, e->d_name);
    if (has_control_bytes(e->d_name)) continue;
    if (is_directory_entry(host, e)) {
      // Folders ending in .bin are left out here, as retrace_event ignores paths inside them.
      if (strcmp(get_ext(e->d_name), "bin") == 0) continue;
      if (depth + 1 > kRetraceMaxDepth) {
        // A mount loop: this branch stops here, the rest of the drive is still recorded.
        fs_log("** retrace exceeded maximum depth (1024). circular mount?\n");
        continue;
      }
      generate_daily_branch(child.c_str(), log, depth + 1, legacy_folder, blob_folder);
    } else {
      store_file_checkpoint(log, kelm_join_path(host, e->d_name).c_str(), child.c_str(), legacy_folder,
                            blob_folder, 1);
    }
  }
  closedir(d);
}

// ---- events ----------------------------------------------------------------------------------------

int retrace_event(int kind, const char *path, const char *host_path) {
  if (fs_services().retrace_setting() == 0) return 0;
  if (path != nullptr && strstr(path, ".bin/") != nullptr) return 0;
  if (path != nullptr && has_control_bytes(path)) {
    fs_log("[retrace] ** path with control characters not recorded\n");
    return 0;
  }
  // Month and day come from one reading of the clock, so they cannot fall on different sides of
  // midnight.
  struct tm t;
  retrace_now(&t);
  char month[32], day[16];
  strftime(month, sizeof month, "%Y-%m", &t);
  strftime(day, sizeof day, "%d.log", &t);
  // mkdir makes one level at a time, so the history folder must come before the blob and month
  // folders.
  make_private_folder(retrace_path(""));
  const std::string blob_folder = retrace_path("blob");
  make_private_folder(blob_folder);
  const std::string month_folder = retrace_path(month);
  make_private_folder(month_folder);
  const std::string log_path = kelm_join_path(month_folder, day);
  const std::string legacy = kelm_join_path(month_folder, "vok");

  const int64_t started = pdisk_now();
  if (file_exists(log_path)) {
    // When the path is unchanged, the table in memory already matches the log. It differs on the
    // first event after opening or when the day has changed.
    if (log_path != current_log_path) {
      fs_log("[retrace] loading log file: %s\n", log_path.c_str());
      restart_retrace_tbl();
      load_log(log_path.c_str());
      fs_log("[retrace] ok (%lldms)\n", static_cast<long long>(pdisk_now() - started));
    }
  } else {
    // The branch is gathered in memory and saved in one go, filling the table on the way. While
    // the log file is missing, each event comes back here and builds the branch again.
    restart_retrace_tbl();
    Buffer *branch = create_buffer_2(65536, kDeltaGroup);
    generate_daily_branch("/", branch, 0, legacy.c_str(), blob_folder.c_str());
    if (!save_private(log_path, branch->data, static_cast<size_t>(branch->length))) {
      fs_log("[retrace] ** could not open new log file: %s\n", log_path.c_str());
    } else {
      fs_log("[retrace] generating new log file: %s\n", log_path.c_str());
      fs_log("[retrace] ok (%lldms)\n", static_cast<long long>(pdisk_now() - started));
    }
    destroy_buffer(branch);
  }
  snprintf(current_log_path, sizeof current_log_path, "%s", log_path.c_str());
  // An open event only needs the day's log and table to be ready.
  if (kind == RETRACE_OPEN) return 0;

  // Checked before the record is made, because making one may already store a blob that no log
  // line would name.
  if (access(log_path.c_str(), W_OK) != 0) {
    fs_log("[retrace] couldn't open log file to append\n");
  } else {
    // The lines of one event are gathered here and appended together, so a time line stays beside
    // the record it dates.
    Buffer *text = create_buffer_2(1024, kDeltaGroup);
    switch (kind) {
      case RETRACE_WRITE:
        if (host_path != nullptr && path != nullptr)
          store_file_checkpoint(text, host_path, path, legacy.c_str(), blob_folder.c_str(), 0);
        break;
      case RETRACE_DELETE:
        if (path != nullptr) append_line(text, "- %s\n", path);
        // Emptying the text drops the record; the append below then writes nothing.
        if (path != nullptr && !history_room(path, text->length)) text->length = text->cursor = 0;
        break;
      case RETRACE_MKDIR:
        if (path != nullptr) append_line(text, "> %s\n", path);
        if (path != nullptr && !history_room(path, text->length)) text->length = text->cursor = 0;
        break;
      case RETRACE_STAMP:
        // For a stamp, `path` is the label written after the time, such as __start_session.
        add_timestamp(text, path);
        break;
      default:
        break;
    }
    if (!append_to_log(log_path.c_str(), text)) fs_log("[retrace] couldn't open log file to append\n");
    destroy_buffer(text);
  }
  // Every line that adds filter keys makes the month's filter stale: saves, and also
  // deletions and new folders, so a folder's creation day is never missing from its days.
  if (kind == RETRACE_WRITE || kind == RETRACE_DELETE || kind == RETRACE_MKDIR) {
    int y = 0, m = 0, d = 0;
    if (log_path.size() >= 14 &&
        sscanf(log_path.c_str() + log_path.size() - 14, "%4d-%02d/%02d.log", &y, &m, &d) >= 2)
      invalidate_bloom_by_month(y, m);
  }
  return 0;
}

namespace {

// Adds what one day's log holds for the folder to `bytes`, with the blobs its lines name.
void log_bytes_of(const std::string &log_path, const std::string &folder, std::set<std::string> &blobs,
                  int64_t *bytes) {
  FILE *f = fopen(log_path.c_str(), "rb");
  if (f == nullptr) return;
  char line[kLineMax];
  int64_t stamp = 0;  // the time line waiting for the record it dates
  bool in_delta = false;
  while (retrace_read_line(f, line)) {
    // The newline was trimmed on reading, so it is added back to the count.
    const int64_t n = static_cast<int64_t>(strlen(line)) + 1;
    const char kind = line[0];
    // A time line is held until the next record shows whose it is. Without a label it counts 22
    // bytes: the prefix, 19 characters and the newline.
    if (kind == '@') {
      stamp = n;
      continue;
    }
    if (kind == '|') {
      if (in_delta) *bytes += n;
      continue;
    }
    const bool mine = kelm_path_within(retrace_line_path(line), folder, true);
    // Delta lines carry no path, so they belong to the + record above them.
    in_delta = kind == '+' && mine;
    if (mine) {
      *bytes += n + stamp;
      // The base named by a + line is not collected: it comes from the table, which is filled by
      // full versions that have lines of their own.
      if ((kind == '$' || kind == ':') && retrace_hash_ok(line + 2)) blobs.emplace(line + 2, kHashLen);
    }
    stamp = 0;
  }
  fclose(f);
}

}  // namespace

// Adds up the log lines about the folder over all days, then the size of each blob they name. The
// set spans every log, so a blob named many times counts once. A blob also used by files outside
// the folder still counts in full.
int64_t retrace_bytes_of(const std::string &folder) {
  const std::string root = retrace_path("");
  DIR *months = opendir(root.c_str());
  if (months == nullptr) return 0;
  int64_t bytes = 0;
  std::set<std::string> blobs;
  while (const dirent *m = readdir(months)) {
    int y = 0, mo = 0;
    char end = 0;
    // The extra %c catches trailing characters: YYYY-MM alone gives 2 matches, a longer name gives
    // 3, and a name like blob gives none.
    if (sscanf(m->d_name, "%4d-%2d%c", &y, &mo, &end) != 2) continue;
    const std::string month = kelm_join_path(root, m->d_name);
    DIR *days = opendir(month.c_str());
    if (days == nullptr) continue;
    while (const dirent *d = readdir(days)) {
      const size_t len = strlen(d->d_name);
      if (len > 4 && strcmp(d->d_name + len - 4, ".log") == 0)
        log_bytes_of(kelm_join_path(month, d->d_name), folder, blobs, &bytes);
    }
    closedir(days);
  }
  closedir(months);
  for (const std::string &hash : blobs) {
    struct stat st;
    if (stat(retrace_path(("blob/" + hash + ".lz4").c_str()).c_str(), &st) == 0) bytes += st.st_size;
  }
  return bytes;
}

// Clearing the path makes the next event read its log again. The session stamp is itself such an
// event, so it also creates the day's log when there is none.
void retrace_open() {
  current_log_path[0] = 0;
  if (fs_services().retrace_setting() != 0) retrace_event(RETRACE_STAMP, "__start_session", nullptr);
}

void retrace_close() {
  destroy_htable(retrace_tbl);
  retrace_tbl = nullptr;
  // Must go together with dropping the table: if the old path stayed, the next event would take
  // the log as loaded and work without a table.
  current_log_path[0] = 0;
}

}  // namespace tvfs
