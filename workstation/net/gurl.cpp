// The job table, the worker and the per-frame service. Each worker writes only its own job's
// response (under the job's lock), state, changed flag and done tick; the main thread owns the
// rest. The table is never freed, so a worker still running at exit never writes freed memory.
#include "workstation/net/gurl.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <thread>

#include "engine/curl_loader.h"
#include "workstation/kernel/host.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"

namespace {

gurl_job *const gurl_jobs = new gurl_job[kGurlJobs];
bool gurl_ready = false;
int32_t next_gurl_job_id = 1;
std::atomic<int64_t> gurl_tick{0};  // read by workers when they finish
// Set when the program ends: running transfers give up at their next progress call, and no job
// starts, so every worker can be joined before the libraries it uses are torn down.
std::atomic<bool> gurl_stopping{false};
std::atomic<int64_t> size_limit{kGurlDefaultSizeLimit};
std::atomic<long> connect_limit_s{30}, stall_limit_s{60};
// The memory all jobs hold together (see gurl_job::held): however many jobs run, they never
// take more of the host than the machine's cap.
std::atomic<int64_t> held_bytes{0};
std::atomic<int64_t> held_limit{kGurlHeldLimit};
// Jobs asked for before the first frame has been shown wait for the next frame's service: the
// library is loaded and their workers started then, so loading it never delays the first frame.
bool *const gurl_deferred = new bool[kGurlJobs]();

// The engine's libcurl, tried once per run (gurl_set_curl_soname starts a new try).
struct Curl {
  std::mutex lock;
  bool tried = false;
  const KelmCurl *api = nullptr;  // set when the library is there
  bool ca_folder = false;         // the system keeps its authorities in kCaFolder, one file each
};
constexpr const char *kCaFolder = "/etc/ssl/certs";
Curl &curl = *new Curl;

// Whether the authorities' folder has the hashed names the lookup one by one goes through.
bool has_hashed_authorities() {
  DIR *d = opendir(kCaFolder);
  if (d == nullptr) return false;
  bool found = false;
  while (const dirent *e = readdir(d)) {
    const size_t n = strlen(e->d_name);
    if (n == 10 && e->d_name[8] == '.' && strspn(e->d_name, "0123456789abcdef") == 8) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

// Whether libcurl is there: the engine's loader is asked once per run, when the first job starts
// (on the main thread).
bool curl_present() {
  std::lock_guard<std::mutex> g(curl.lock);
  if (curl.tried) return curl.api != nullptr;
  curl.tried = true;
  curl.api = kelm_load_curl();
  if (curl.api == nullptr) return false;
  curl.ca_folder = has_hashed_authorities();
  // The library's own clean-up may run at exit (registered just now, so it runs after this):
  // the workers end first, whichever way the program exits.
  static const bool at_exit = atexit([] { gurl_shutdown(kGurlShutdownMs); }) == 0;
  (void)at_exit;
  return true;
}

// Counts `bytes` more for the job, or nothing and false when that would pass the cap.
bool hold(gurl_job *job, int64_t bytes) {
  const int64_t cap = std::max(size_limit.load(), held_limit.load());
  if (held_bytes.fetch_add(bytes) + bytes > cap) {
    held_bytes -= bytes;
    return false;
  }
  job->held += bytes;
  return true;
}

void unhold(gurl_job *job, int64_t bytes) {
  held_bytes -= bytes;
  job->held -= bytes;
}

// Drops the reply's bytes and their storage; the caller holds the job's lock.
void release_response(gurl_job *job) {
  unhold(job, static_cast<int64_t>(job->response.capacity()));
  job->response.release();
}

// A job refused: its transfer stops with a write error. Too large for its limit, or busy: the
// jobs together have no room for it now.
size_t refuse(gurl_job *job, std::atomic<bool> gurl_job::*why) {
  (job->*why).store(true);
  return 0;
}

void finish(gurl_job *job, int32_t state) {
  job->worker_state.store(state);
  const int64_t now = gurl_tick.load();
  job->done_tick.store(now > 0 ? now : 1);
  job->changed.store(1);
}

// The worker's limit travels with the job, set when it starts.
struct Transfer {
  gurl_job *job;
  int64_t limit;
  CURL *handle;
};

size_t write_response(char *data, size_t size, size_t count, void *arg) {
  const auto *t = static_cast<Transfer *>(arg);
  gurl_job *job = t->job;
  const size_t n = size * count;
  {
    std::lock_guard<std::mutex> g(job->lock);
    GurlBytes &r = job->response;
    if (static_cast<int64_t>(r.size() + n) > t->limit) return refuse(job, &gurl_job::too_large);
    if (r.size() + n + 1 > r.capacity()) {
      // A reply that gives its length takes all its room at once: one that cannot have it is
      // refused before its bytes come, so the replies that were let in can finish.
      size_t want = r.size() + n;
      curl_off_t length = -1;
      if (r.capacity() == 0 &&
          curl.api->easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
          length > static_cast<curl_off_t>(want) && length <= t->limit)
        want = static_cast<size_t>(length);
      const size_t capacity = r.capacity_for(want);
      const int64_t more = static_cast<int64_t>(capacity - r.capacity());
      if (!hold(job, more)) return refuse(job, &gurl_job::busy);
      if (!r.reserve(capacity)) {
        unhold(job, more);
        return refuse(job, &gurl_job::busy);
      }
    }
    // (the room was made just above: a piece is never dropped from the middle of a reply)
    if (!r.append(data, n)) return refuse(job, &gurl_job::busy);
  }
  job->worker_state.store(GURL_RECEIVING);
  job->changed.store(1);
  return size * count;
}

int abort_when_stopping(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return gurl_stopping.load() ? 1 : 0;
}

bool set(CURL *h, CURLoption o, long v) { return curl.api->easy_setopt(h, o, v) == CURLE_OK; }
bool set(CURL *h, CURLoption o, const void *v) { return curl.api->easy_setopt(h, o, v) == CURLE_OK; }

void worker(gurl_job *job) {
  if (gurl_stopping.load() || !curl_present()) return finish(job, GURL_FAILED);
  if ((job->method == GURL_POST || job->method == GURL_PUT) && !job->has_body)
    return finish(job, GURL_FAILED);
  // a body refused when the job was asked for
  if (job->too_large.load() || job->busy.load()) return finish(job, GURL_FAILED);
  if (!hold(job, kGurlTransferBytes)) {
    refuse(job, &gurl_job::busy);
    return finish(job, GURL_FAILED);
  }
  const int64_t limit = size_limit.load();
  CURL *h = curl.api->easy_init();
  if (h == nullptr) {
    unhold(job, kGurlTransferBytes);
    return finish(job, GURL_FAILED);
  }
  Transfer transfer{job, job->reply_limit > 0 ? std::min(job->reply_limit, limit) : limit, h};
  curl_slist *list = nullptr;
  bool ok = set(h, CURLOPT_URL, job->url.c_str()) &&
            // Only web addresses: a redirect to file:// or another scheme is refused.
            set(h, CURLOPT_PROTOCOLS_STR, "http,https") && set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Certificates are checked against the authorities of the system's hashed folder, looked up
  // one by one, not against the bundle: that is read whole at each handshake, which a running
  // transfer cannot interrupt, so the exit would wait seconds for a worker.
  if (curl.ca_folder) {
    curl.api->easy_setopt(h, CURLOPT_CAINFO, static_cast<const char *>(nullptr));
    set(h, CURLOPT_CAPATH, kCaFolder);
  }
  set(h, CURLOPT_FOLLOWLOCATION, 1L);
  set(h, CURLOPT_MAXREDIRS, 10L);  // the library's own default follows a redirect loop forever
  // The progress call comes at least once a second, also while nothing arrives.
  curl.api->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abort_when_stopping);
  set(h, CURLOPT_NOPROGRESS, 0L);
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_TCP_NODELAY, 1L);
  set(h, CURLOPT_CONNECTTIMEOUT, connect_limit_s.load());
  set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(h, CURLOPT_LOW_SPEED_TIME, stall_limit_s.load());
  // a reply whose Content-Length passes the limit is refused before its body comes
  ok = ok && curl.api->easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.limit)) ==
                 CURLE_OK;
  ok = ok && curl.api->easy_setopt(h, CURLOPT_WRITEFUNCTION, write_response) == CURLE_OK &&
       set(h, CURLOPT_WRITEDATA, static_cast<const void *>(&transfer));
  if (job->has_headers) {
    for (size_t at = 0; at < job->headers.size();) {
      const char *line = job->headers.c_str() + at;
      if (line[0] != '\0') list = curl.api->slist_append(list, line);
      at += strlen(line) + 1;
    }
    set(h, CURLOPT_HTTPHEADER, static_cast<const void *>(list));
  }
  if (job->method == GURL_POST) set(h, CURLOPT_POST, 1L);
  if (job->method == GURL_PUT) set(h, CURLOPT_CUSTOMREQUEST, "PUT");
  if (job->method != GURL_GET) {
    set(h, CURLOPT_POSTFIELDS, static_cast<const void *>(job->body.data()));
    set(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(job->body.size()));
  }
  const CURLcode result = ok ? curl.api->easy_perform(h) : CURLE_FAILED_INIT;
  if (result == CURLE_FILESIZE_EXCEEDED) job->too_large.store(true);
  if (result != CURLE_OK) {
    job->transfer_error.store(static_cast<int32_t>(result));
    long os_error = 0;
    if (result == CURLE_COULDNT_CONNECT &&
        curl.api->easy_getinfo(h, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK)
      job->os_error.store(static_cast<int32_t>(os_error));
  }
  long status = 0;
  if (result == CURLE_OK) curl.api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // an error page is no download
  if (status >= 400) job->http_status.store(static_cast<int32_t>(status));
  curl.api->easy_cleanup(h);
  if (list != nullptr) curl.api->slist_free_all(list);
  const bool done = result == CURLE_OK && status < 400;
  if (!done) {
    std::lock_guard<std::mutex> g(job->lock);
    release_response(job);  // what came of a failed transfer is not kept
  }
  unhold(job, kGurlTransferBytes);
  finish(job, done ? GURL_DONE : GURL_FAILED);
}

int run_worker(void *job) {
  worker(static_cast<gurl_job *>(job));
  return 0;
}

// Loads the library (here, on the main thread, so no worker is ever inside the loader when the
// program exits: a leak check at exit would wait for the loader's lock forever) and starts the
// job's worker on a host thread.
void start_job(gurl_job &job) {
  curl_present();
  job.thread = os_create_thread(run_worker, &job);
  if (job.thread == nullptr) {
    klog("gurl: no worker thread\n");
    finish(&job, GURL_FAILED);
  }
}

void clear_job(gurl_job &job) {
  // Only a finished job is cleared, long after its worker's last write: it may end on its own.
  os_destroy_thread(job.thread);
  job.thread = nullptr;
  gurl_deferred[&job - gurl_jobs] = false;
  job.id = 0;
  job.url.clear();
  job.body.release();
  job.headers.clear();
  job.has_body = job.has_headers = false;
  job.callback = nullptr;
  job.owner = 0;
  job.tree = 0;
  job.reply_limit = 0;
  job.kept = false;
  job.polled = job.read = false;
  job.state = GURL_IDLE;
  job.reported = false;
  job.worker_state.store(GURL_IDLE);
  job.http_status.store(0);
  job.transfer_error.store(0);
  job.os_error.store(0);
  job.too_large.store(false);
  job.busy.store(false);
  job.done_tick.store(0);
  job.changed.store(0);
  {
    std::lock_guard<std::mutex> g(job.lock);
    job.response.release();  // a large reply's storage goes with it
  }
  held_bytes -= job.held;
  job.held = 0;
}

// A copy of the request body, counted in what the jobs hold. When it passes the size limit the
// job is marked too large, when the cap or the host has no room for it busy, and the worker
// fails it.
void copy_body(gurl_job &job, const char *body, size_t len) {
  if (len == 0) return;
  if (static_cast<int64_t>(len) > size_limit.load()) return (void)refuse(&job, &gurl_job::too_large);
  const size_t capacity = job.body.capacity_for(len);
  if (!hold(&job, static_cast<int64_t>(capacity))) return (void)refuse(&job, &gurl_job::busy);
  if (job.body.reserve(capacity)) {
    job.body.append(body, len);
    return;
  }
  unhold(&job, static_cast<int64_t>(capacity));
  refuse(&job, &gurl_job::busy);
}

constexpr size_t kPage = 4096;

}  // namespace

size_t GurlBytes::capacity_for(size_t bytes) const {
  size_t want = bytes + 1;
  if (want <= capacity_) return capacity_;
  if (capacity_ > 0) want = std::max(want, capacity_ + capacity_ / 4);
  return (want + kPage - 1) & ~(kPage - 1);
}

// A page past the room that nothing may touch: a write one past the room faults there rather
// than landing in whatever mapping follows. It costs address space, no memory.
bool GurlBytes::reserve(size_t capacity) {
  if (capacity <= capacity_) return true;
  void *m;
  if (data_ == nullptr) {
    m = mmap(nullptr, capacity + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    // (a mapping moves whole only when all its pages are alike)
    mprotect(data_ + capacity_, kPage, PROT_READ | PROT_WRITE);
    m = mremap(data_, capacity_ + kPage, capacity + kPage, MREMAP_MAYMOVE);
    if (m == MAP_FAILED) mprotect(data_ + capacity_, kPage, PROT_NONE);
  }
  if (m == MAP_FAILED) return false;
  data_ = static_cast<char *>(m);
  capacity_ = capacity;
  mprotect(data_ + capacity_, kPage, PROT_NONE);
  return true;
}

bool GurlBytes::append(const char *bytes, size_t n) {
  if (n == 0) return true;
  if (size_ + n + 1 > capacity_) return false;
  memcpy(data_ + size_, bytes, n);
  size_ += n;
  data_[size_] = '\0';
  return true;
}

void GurlBytes::release() {
  if (data_ != nullptr) munmap(data_, capacity_ + kPage);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void gurl_init() {
  if (gurl_ready) return;
  gurl_ready = true;
  for (int i = 0; i < kGurlJobs; i++) gurl_jobs[i].id = 0;
}

std::string gurl_percent_encode(std::string_view s, const char *keep) {
  std::string out;
  for (unsigned char c : s) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || (c != 0 && strchr(keep, c) != nullptr)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string gurl_escape_url(const char *url) { return gurl_percent_encode(url, "#%&-./:=?_"); }

int gurl_req(const char *url, GurlCallback callback, int32_t method, const char *body, size_t body_len,
             const char *headers, size_t headers_len, int64_t reply_limit) {
  gurl_init();
  if (gurl_stopping.load()) return -1;
  // The next id whose slot is free: a slot still taken (a long download, a reply still being
  // read) is passed over rather than holding up every job after it.
  int32_t id = 0;
  for (int tries = 0; tries < kGurlJobs && id == 0; tries++) {
    const int32_t candidate = next_gurl_job_id;
    next_gurl_job_id = candidate == INT32_MAX ? 1 : candidate + 1;
    if (gurl_jobs[candidate % kGurlJobs].id == 0) id = candidate;
  }
  if (id == 0) {
    klog("gurl_get: new_job() failed\n");
    return -1;
  }
  gurl_job &job = gurl_jobs[id % kGurlJobs];
  clear_job(job);
  job.id = id;
  job.state = GURL_STARTED;
  job.worker_state.store(GURL_STARTED);
  job.method = method;
  job.url = gurl_escape_url(url != nullptr ? url : "");
  job.callback = callback;
  job.reply_limit = reply_limit;
  job.has_body = body != nullptr;
  if (body != nullptr) copy_body(job, body, body_len);
  job.has_headers = headers != nullptr;
  if (headers != nullptr) job.headers.assign(headers, headers_len);
  if (gurl_tick.load() == 0)
    gurl_deferred[id % kGurlJobs] = true;
  else
    start_job(job);
  return id;
}

int gurl_get(const char *url, GurlCallback callback) {
  return gurl_req(url, callback, GURL_GET, nullptr, 0, nullptr, 0);
}

gurl_job *gurl_get_job(int32_t id) {
  if (id <= 0) return nullptr;
  gurl_job &job = gurl_jobs[id % kGurlJobs];
  return job.id == id ? &job : nullptr;
}

std::string gurl_response(gurl_job *job) {
  std::lock_guard<std::mutex> g(job->lock);
  return std::string(job->response.view());
}

std::string_view gurl_result(const gurl_job *job) { return job->response.view(); }

void gurl_keep(gurl_job *job) { job->kept = true; }

void gurl_let_go(int32_t id) {
  if (gurl_job *job = gurl_get_job(id)) job->kept = false;
}

int64_t gurl_held_bytes() { return held_bytes.load(); }

void gurl_set_held_limit(int64_t bytes) { held_limit.store(bytes); }

void gurl_set_next_id(int32_t id) { next_gurl_job_id = id; }

void gurl_update() {
  gurl_init();
  for (int i = 0; i < kGurlJobs && gurl_tick.load() > 0; i++)
    if (gurl_deferred[i]) {
      gurl_deferred[i] = false;
      start_job(gurl_jobs[i]);
    }
  for (int i = 0; i < kGurlJobs; i++) {
    gurl_job &job = gurl_jobs[i];
    if (job.id == 0) continue;
    // The exchange keeps a change that the worker signals right after the test.
    if (job.changed.exchange(0) == 0) continue;
    job.state = job.worker_state.load();
    const bool final = job.state == GURL_DONE || job.state == GURL_FAILED;
    if (final && job.reported) continue;
    job.reported = final;
    if (job.callback != nullptr) job.callback(&job);
    // a callback that needs the reply longer keeps the job
    if (final && job.callback != nullptr && !job.polled) job.read = true;
  }
  bool released = false;
  for (int i = 0; i < kGurlJobs; i++) {
    gurl_job &job = gurl_jobs[i];
    const int64_t done = job.done_tick.load();
    if (job.id != 0 && !job.kept && done != 0 && (job.read || done + kGurlKeepTicks <= gurl_tick)) {
      released |= job.thread != nullptr;
      clear_job(job);
    }
  }
  // Each worker thread allocates the library's state (handles, buffers, name lookups, TLS) from
  // an allocator arena of its own, which keeps what was freed in it for the life of the program
  // and for the next thread that takes it. Bodies and replies never go there (they live in
  // mappings of their own), so the arenas stay small; and once no transfer runs and finished
  // jobs have gone, what all arenas hold free is given back to the host. That keeps the
  // arenas' reuse while transfers run, where limiting their number (M_ARENA_MAX) would make
  // every thread of the program contend for a few shared ones.
  if (released && gurl_pending() == 0) malloc_trim(0);
  gurl_tick++;
}

std::string gurl_failure(const gurl_job *job) {
  if (job->too_large.load()) return "download too large";
  if (job->busy.load()) return "busy";
  std::string why = "could not download";
  if (const int32_t status = job->http_status.load(); status != 0)
    return why + ": HTTP status " + std::to_string(status);
  switch (job->transfer_error.load()) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return why + ": only http and https";
    case CURLE_URL_MALFORMAT:
      return why + ": not a web address";
    case CURLE_COULDNT_RESOLVE_HOST:
      return why + ": host not found";
    case CURLE_COULDNT_CONNECT:
      return why + (job->os_error.load() == ECONNREFUSED ? ": connection refused" : ": could not connect");
    case CURLE_OPERATION_TIMEDOUT:
      return why + ": timed out";
    case CURLE_TOO_MANY_REDIRECTS:
      return why + ": too many redirects";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
      return why + ": secure connection failed";
    case CURLE_GOT_NOTHING:
      return why + ": empty reply from server";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return why + ": connection lost";
    default:
      break;
  }
  if (job->method != GURL_GET && !job->has_body) return why + ": no body to send";
  return why;
}

int gurl_jobs_held(int64_t tree) {
  int n = 0;
  for (int i = 0; i < kGurlJobs; i++)
    n += gurl_jobs[i].id != 0 && gurl_jobs[i].owner != 0 && gurl_jobs[i].tree == tree;
  return n;
}

bool gurl_share_left(const Process *p) {
  if (p == nullptr) return true;
  int in_use = 0;
  for (int i = 0; i < kGurlJobs; i++) in_use += gurl_jobs[i].id != 0;
  return share_allows(p, kGurlJobs, in_use, gurl_jobs_held(p->tree));
}

void gurl_set_owner(gurl_job *job, const Process *p) {
  job->owner = p != nullptr ? p->id : 0;
  job->tree = p != nullptr ? p->tree : 0;
}

int gurl_pending() {
  int n = 0;
  for (int i = 0; i < kGurlJobs; i++) n += gurl_jobs[i].id != 0 && gurl_jobs[i].done_tick.load() == 0;
  return n;
}

int gurl_shutdown(int64_t wait_ms) {
  gurl_stopping.store(true);
  for (int i = 0; i < kGurlJobs; i++)
    if (gurl_deferred[i]) {  // never started: it fails as a started one would now
      gurl_deferred[i] = false;
      finish(&gurl_jobs[i], GURL_FAILED);
    }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    int running = 0;
    for (int i = 0; i < kGurlJobs; i++) {
      gurl_job &job = gurl_jobs[i];
      if (job.thread == nullptr) continue;
      if (job.done_tick.load() != 0) {
        // Joined, not detached: a worker still ending would race the libraries' clean-up.
        os_join_thread(job.thread);
        job.thread = nullptr;
      } else {
        running++;
      }
    }
    if (running == 0 || std::chrono::steady_clock::now() >= until) return running;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void gurl_set_curl_soname(const char *soname) {
  std::lock_guard<std::mutex> g(curl.lock);
  kelm_set_curl_soname(soname);
  curl.tried = false;
  curl.api = nullptr;
}

void gurl_set_size_limit(int64_t bytes) {
  size_limit.store(bytes < 1024 ? 1024 : bytes > (int64_t(1) << 30) ? int64_t(1) << 30 : bytes);
}

void gurl_set_time_limits(long connect_s, long stall_s) {
  connect_limit_s.store(connect_s);
  stall_limit_s.store(stall_s);
}
