// The file history ("retrace"): every change that processes make to files in host folders is
// recorded under "retrace/" in the per-user data folder, so any file or folder can be seen as it
// was at an earlier moment.
//
// One text log per UTC day ("retrace/YYYY-MM/DD.log") begins with a branch, a snapshot of the
// whole drive taken at the day's first event; later saves are appended as checkpoints or, when
// small, as deltas against the day's last checkpoint of the same file. Contents are stored once
// each, LZ4-compressed, named by their MurmurHash3 x64_128 ("retrace/blob/<hash>.lz4").
//
// Safe forms: blobs and new logs are written to a temporary file and renamed into place, each
// event's lines are appended with one write, so no partial blob or line is ever taken as
// stored; the history tree is private to the user (folders 0700, files 0600); paths holding
// control bytes are never recorded and readers take a hash only when it is 32 hexadecimal
// digits, so no log line can name a file outside the history; a mount loop stops the branch
// at depth 1,024 instead of the program; all reads are bounded by the file sizes.
//
// Main thread only: the recorder and the queries share module-level buffers.
#pragma once

#include <cstdint>
#include <string>

#include "workstation/lua/lua.h"

struct Buffer;
struct bloom;

namespace tvfs {

struct htable;

enum : int {
  RETRACE_WRITE = 0,   // a host file was written (with its host path)
  RETRACE_DELETE = 1,  // a path was deleted
  RETRACE_MKDIR = 2,   // a folder was made
  RETRACE_STAMP = 3,   // a time stamp, with the path argument as its text
  RETRACE_OPEN = 4,    // opens or creates today's log only
};
constexpr int kRetraceMaxFile = 16 * 1024 * 1024;  // files this long or longer are not recorded
constexpr int kRetraceMaxDepth = 1024;
constexpr int kBloomMonths = 1200;  // one filter per month from January 2024

// ---- recording ----------------------------------------------------------------------------------

// Records one event when the retrace setting is on (paths containing ".bin/" are ignored);
// returns 0. The file operations report kinds 0-2 (only for operations that succeeded).
int retrace_event(int kind, const char *path, const char *host_path);
// The bytes the history holds on the host for the files at and below a canonical folder, read
// from its own records: each line of every day's log that names such a file (with the time
// line before it and the lines of its delta), and each blob those lines name, once. What a
// folder's share counts of its history at the start of a run.
int64_t retrace_bytes_of(const std::string &folder);
// Every boot: forgets the current log; with the setting on, stamps "__start_session".
void retrace_open();
// At exit: drops the day table.
void retrace_close();

// The pieces of an event, writing their lines into `log` (the text appended to the day's log
// in one write): one file's checkpoint or delta, and the branch of a folder tree.
void store_file_checkpoint(Buffer *log, const char *host_path, const char *path, const char *legacy_folder,
                           const char *blob_folder, int forced);
void generate_daily_branch(const char *folder, Buffer *log, int depth, const char *legacy_folder,
                           const char *blob_folder);
void add_timestamp(Buffer *log, const char *text);   // "@ <moment>[ <text>]"
void write_delta(Buffer *log, const Buffer *delta);  // "| <hex>" lines of 38 bytes
// The day table: path -> hash of its last checkpoint in the current log.
htable *restart_retrace_tbl();
void load_log(const char *log_path);
const char *retrace_tbl_get(const char *path);  // null when absent

// ---- monthly filters ----------------------------------------------------------------------------

void invalidate_bloom_by_month(int year, int month);
void bloom_add_path(struct bloom *b, const char *path, int day);
// The month's filter, built from its day logs if it was not; null out of range.
struct bloom *get_bloom_by_month(int year, int month);
struct bloom *get_bloom_by_month_ex(int year, int month, int build);
int retrace_add_month_to_bloom(struct bloom *b, int year, int month);
int retrace_check_location_by_month(const char *path, int year, int month);
int retrace_check_location_by_day(const char *path, int year, int month, int day);

// ---- queries ------------------------------------------------------------------------------------
// A location is "<path> @ <moment>": the first "@" splits it and the characters right before
// and after it are dropped; the moment is YYYY-MM-DD with (for most queries) a time, any
// separators at positions 10, 13 and 16.

// The file's content at the moment (a new Buffer), or null.
Buffer *retrace_fetch(const char *location);
// Push a table and return 1 (0 and nothing pushed for a malformed location where noted).
int retrace_list_by_loc(tvlua::lua_State *L, const char *path);                // days the path changed
int retrace_list_by_day(tvlua::lua_State *L, const char *location);            // change times that day
int retrace_list_by_folder_moment(tvlua::lua_State *L, const char *location);  // names then
// 1 when the path was a folder at the start of the location's day, 0 if not, -1 malformed.
int retrace_get_attr(const char *location);

// The queries above by what they answer, for retrace_query_path.
enum RetraceQuery { RETRACE_CONTENT, RETRACE_DAYS, RETRACE_TIMES, RETRACE_NAMES, RETRACE_FOLDER_TEST };
// The path query `q` acts on, read out of its argument `arg` as the query itself reads it (each
// query takes its path from here): a location's path part (the folder test's from its tenth
// character on), or the days list's whole argument. Compared as it stands with the recorded
// paths, which are absolute and folded; an empty one names the root folder. False when the
// query reads no path out of `arg` and answers without the history (a location without "@",
// or a folder test's path part shorter than nine characters).
bool retrace_query_path(RetraceQuery q, const char *arg, std::string *path);

// The buffered line reader of the filter builder and the folder test.
int line_iter_start(const char *path);
int line_iter(char *dst);  // dst: 1,024 bytes; the line's length, or -1 at the end
void line_iter_end();

}  // namespace tvfs
