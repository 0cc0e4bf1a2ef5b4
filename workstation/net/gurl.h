// HTTP jobs: each request runs on a worker thread of its own through libcurl, loaded at run
// time by its exact soname through the engine's loader (engine/curl_loader.h; the machine runs
// without it: every job then fails). The main thread services the table once per frame and
// runs each job's callback there. Only http and https are fetched, certificates are checked,
// and a job that cannot connect in 30 s or receives nothing for 60 s fails instead of holding
// its thread. A reply with an HTTP error status (400 and above) fails, and so does a request
// or reply larger than the job's size limit (refused early from the reply's Content-Length, or
// as soon as more arrives than the limit allows) and, as busy rather than too large, one that
// would take the memory all jobs hold together past the machine's cap (the same request can
// succeed once others are released).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// The growable byte string of request bodies and replies: a mapping of its own, so that its
// pages go back to the host the moment it is released, whichever thread filled it, rather
// than staying in that thread's allocator pool for the life of the program; growing moves the
// pages instead of copying them, so a reply never needs twice its size on the way. A NUL
// always follows the bytes. Nothing is mapped until the first byte comes.
class GurlBytes {
 public:
  GurlBytes() = default;
  ~GurlBytes() { release(); }
  GurlBytes(const GurlBytes &) = delete;
  GurlBytes &operator=(const GurlBytes &) = delete;
  const char *data() const { return data_ != nullptr ? data_ : ""; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }  // bytes mapped, whole pages (and a guard page after)
  std::string_view view() const { return {data(), size_}; }
  // The capacity that `bytes` (and the NUL after them) need: at least a quarter more than now
  // when it grows, so a reply of unknown length is remapped a few dozen times, not per chunk.
  size_t capacity_for(size_t bytes) const;
  // Maps exactly `capacity` bytes (from capacity_for); false, with nothing changed, when the
  // host refuses.
  bool reserve(size_t capacity);
  // Appends within the capacity reserved; false when it does not fit.
  bool append(const char *bytes, size_t n);
  void release();

 private:
  char *data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

enum : int32_t { GURL_GET = 1, GURL_POST = 2, GURL_PUT = 3 };
// A job's state; a free slot is idle.
enum : int32_t { GURL_IDLE = 0, GURL_STARTED = 1, GURL_RECEIVING = 2, GURL_DONE = 3, GURL_FAILED = 4 };
constexpr int kGurlJobs = 256;
constexpr int64_t kGurlKeepTicks = 120;  // frames a finished job stays readable

struct gurl_job;
struct KelmThread;
using GurlCallback = void (*)(gurl_job *job);

struct gurl_job {
  int32_t id = 0;   // 0: free slot
  std::string url;  // escaped
  GurlBytes body;
  std::string headers;  // NUL-terminated lines, one after another
  bool has_body = false, has_headers = false;
  int32_t method = GURL_GET;
  GurlCallback callback = nullptr;
  int64_t owner = 0;        // the process that asked through Lua; 0 for the machine's own jobs
  int64_t tree = 0;         // the owner's program tree
  int64_t reply_limit = 0;  // the most its reply may hold; 0: the size limit
  bool kept = false;        // its reply is still being read: not released until let go
  // Its result is asked for through the result query, which reads it when it likes, as often
  // as it likes: the job stays until its frames are up. Any other job with a callback has been
  // read once its callback has seen it finish.
  bool polled = false;
  bool read = false;             // its reader has what it needs: it goes at the next service
  KelmThread *thread = nullptr;  // the worker's host thread until the slot is released
  // What the main thread sees: the worker's state as of the last service, so a callback and the
  // result query agree, and a finished job is reported to its callback exactly once.
  int32_t state = GURL_IDLE;
  bool reported = false;
  std::atomic<int32_t> worker_state{GURL_IDLE};
  // Why a failed job failed: the HTTP status of an error reply (0 for none), whether the
  // request or its reply passed the size limit, and whether the jobs together had no room for
  // it (the cap, or the host refusing the storage).
  std::atomic<int32_t> http_status{0};
  // The library's result of a transfer that failed (0 for none) and, for one that could not
  // connect, the host's error number.
  std::atomic<int32_t> transfer_error{0};
  std::atomic<int32_t> os_error{0};
  std::atomic<bool> too_large{false};
  std::atomic<bool> busy{false};
  std::atomic<int64_t> done_tick{0};
  std::atomic<int32_t> changed{0};
  std::mutex lock;     // the worker grows the response while the main thread may read it
  GurlBytes response;  // guarded by lock while the worker runs
  // What the job counts in the memory all jobs hold: its request body, the storage of its
  // reply and, while its transfer runs, the transfer's own buffers. Written by the main thread
  // before the worker starts and after it has ended, and by the worker in between.
  int64_t held = 0;
};

void gurl_init();
// Starts a job; its id, or -1 when every slot of the table is taken. An id's slot is the id
// modulo the table's size, and ids whose slot is still taken are passed over, so one job that
// runs long never holds up the ones after it. body and headers may be null. A reply_limit
// above 0 lowers the size limit for this job's reply.
int gurl_req(const char *url, GurlCallback callback, int32_t method, const char *body, size_t body_len,
             const char *headers, size_t headers_len, int64_t reply_limit = 0);
int gurl_get(const char *url, GurlCallback callback);
gurl_job *gurl_get_job(int32_t id);
std::string gurl_response(gurl_job *job);  // a copy, taken under the job's lock
// The reply of a job the main thread has seen finish (state 3 or 4), without a copy: its
// worker writes no more. Valid until the job is released.
std::string_view gurl_result(const gurl_job *job);
void gurl_update();
// A finished job whose reply is read over several frames stays, reply and all, until its reader
// lets it go (then it goes at the next service, or when its frames are up): the reply is
// counted in what the jobs hold all the while. gurl_let_go ignores an id no longer there.
void gurl_keep(gurl_job *job);
void gurl_let_go(int32_t id);
int gurl_pending();  // jobs not yet finished (tests wait on it)
// Why a failed job failed, in words: "download too large", "busy" (asking again later can
// succeed), or "could not download" with the reason when one is known (the HTTP status,
// "connection refused", "only http and https", ...).
std::string gurl_failure(const gurl_job *job);

// Each program tree has its share of the table (share_allows): the jobs of its processes,
// running or finished and not yet read. So no program keeps another's job, or the machine's
// own (user data, session keys, score channels, which always find room), from starting.
int gurl_jobs_held(int64_t tree);  // jobs of the tree's processes in the table
// Whether the process may start another job (always, for the machine's own: NULL).
struct Process;
bool gurl_share_left(const Process *p);
// Makes the job the process's (its owner and tree).
void gurl_set_owner(gurl_job *job, const Process *p);

// Letters, digits and the bytes of `keep` stay; every other byte becomes %xx.
std::string gurl_percent_encode(std::string_view s, const char *keep);
// The URL as it is requested: unreserved bytes stay, every other byte becomes %xx.
std::string gurl_escape_url(const char *url);
// At exit: running transfers are aborted, no job starts any more, and the workers are joined.
// Waits at most `wait_ms` and returns how many workers are still running (the caller must not
// tear down what they use then). Main thread only.
constexpr int64_t kGurlShutdownMs = 3000;
int gurl_shutdown(int64_t wait_ms);
// The library tried for libcurl (kelm_set_curl_soname, engine/curl_loader.h); "" means none.
// Call only before the first job of a run.
void gurl_set_curl_soname(const char *soname);

// The size limit of every request body and reply, in bytes (the "http_size_limit" setting;
// 64 MiB unless set, kept within 1 KiB .. 1 GiB). Main thread; jobs read it when they start.
constexpr int64_t kGurlDefaultSizeLimit = int64_t(64) << 20;
// The most memory all jobs together hold (or the size limit, when that is larger): request
// bodies, replies (also those finished and not yet released) and the buffers of running
// transfers. A job that would take it past the cap fails as busy.
constexpr int64_t kGurlHeldLimit = int64_t(256) << 20;
// What a running transfer counts for the library's own buffers (receive and send buffers,
// connection and name-lookup state) and its worker's stack.
constexpr int64_t kGurlTransferBytes = int64_t(256) << 10;
int64_t gurl_held_bytes();                // what all jobs hold now
void gurl_set_held_limit(int64_t bytes);  // the cap (kGurlHeldLimit unless set; tests lower it)
void gurl_set_size_limit(int64_t bytes);
// The id the next job is given (1 or more), if its slot is free; tests start it at an end.
void gurl_set_next_id(int32_t id);
// The connect and stall time limits in seconds (30 and 60); tests shorten them.
void gurl_set_time_limits(long connect_s, long stall_s);
