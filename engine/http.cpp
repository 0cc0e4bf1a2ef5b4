// Downloads through libcurl (engine/curl_loader.h) or the `wget` command.
#include "engine/http.h"

#include <atomic>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>

#include "engine/config.h"
#include "engine/curl_loader.h"
#include "engine/disk.h"
#include "engine/kelm.h"
#include "engine/platform/misc_plat.h"
#include "engine/save.h"

namespace {

constexpr int kMaxUrl = 256;
constexpr int kJobs = 256;

std::atomic<int> next_curl_req_id{1};
std::atomic<int> current_single_curl_req_id{-1};

struct curl_req {
  int id;
  CURL *handle;
  FILE *file;
  int single;
};

struct dl_job {
  std::atomic<int> state;  // 0 running or free, 1 succeeded, 2 failed; written last by the worker
  int index;
  KelmThread *worker;
  char url[1024];
  char path[1024];
  KelmWgetCallback on_success;
  KelmWgetCallback on_failure;
};
// Zeroed at compile time: a table filled in by code at start would touch all of its half
// megabyte before the program's first frame.
constinit dl_job jobs[kJobs]{};
int dl_job_index = 0;

bool http_url(const char *url) {
  return std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0;
}

// Puts the downloaded file in place; a file that cannot be written is a bad request.
int commit(KelmSave *save) { return kelm_save_commit(save) == 0 ? KELM_WGET_OK : KELM_WGET_BAD_REQUEST; }

int curl_transfer(const KelmCurl &curl, const char *url, const char *path, int single) {
  // One record per transfer: a rotating table of them could hand a record still in use to a
  // newer transfer.
  curl_req req{};
  req.id = next_curl_req_id.fetch_add(1);
  if (single) {
    current_single_curl_req_id.store(req.id);
    req.single = 1;
  }
  KelmSave save;
  if (kelm_save_begin(&save, path) != 0) return KELM_WGET_BAD_REQUEST;
  req.file = save.f->handle;
  req.handle = curl.easy_init();
  if (!req.handle) {
    kelm_save_abort(&save);
    return KELM_WGET_NO_CLIENT;
  }
  CURL *h = req.handle;
  curl.easy_setopt(h, CURLOPT_URL, url);
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, curl_file_write);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &req);
  // An HTTP error status is a failed download, not a file.
  curl.easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // Neither the URL nor a redirect may reach other schemes (file:, ftp: ...).
  // A library too old to take the limit is not used for the transfer.
  const bool limited = curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                       curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A transfer gives up a second after the program's own download time-out, so a hung server
  // cannot hold a worker forever while the program's check still decides first.
  if (cconfig.timeout > 0) {
    curl.easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(cconfig.timeout) + 1);
    curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(cconfig.timeout) + 1);
  }
  const CURLcode rc = limited ? curl.easy_perform(h) : CURLE_UNSUPPORTED_PROTOCOL;
  if (rc != CURLE_OK) {
    const char *why = curl.easy_strerror(rc);
    kelm_debugf("curl_easy_perform() failed: %s\n", why ? why : "");
  }
  curl.easy_cleanup(h);
  if (req.single && current_single_curl_req_id.load() != req.id) {
    std::printf("[kelm] requested completed but not newest so discard: %s\n", url);
    std::fflush(stdout);
    kelm_save_abort(&save);
    return KELM_WGET_SUPERSEDED;
  }
  if (rc != CURLE_OK) {
    kelm_save_abort(&save);
    return KELM_WGET_FAILED;
  }
  return commit(&save);
}

int wget_command(const char *url, const char *path, const char *post_file) {
  // The command writes the temporary file by its name; the save then syncs and renames it.
  KelmSave save;
  if (kelm_save_begin(&save, path) != 0) return KELM_WGET_BAD_REQUEST;
  // As the library's transfer: a second past the program's own time-out.
  const std::string timeout = "--timeout=" + std::to_string((cconfig.timeout > 0 ? cconfig.timeout : 30) + 1);
  const std::string post = post_file ? std::string("--post-file=") + post_file : std::string();
  const char *argv[] = {
      "wget", url, "-q", "-O", save.tmp, "--tries=1", timeout.c_str(), post_file ? post.c_str() : nullptr,
      nullptr};
  const int status = kelm_spawn(argv, 1);
  if (status != 0) {
    kelm_debugf("wget failed (%d): %.700s\n", status, url);
    kelm_save_abort(&save);
    return KELM_WGET_FAILED;
  }
  return commit(&save);
}

int download(const char *url, const char *path, const char *post_file, int single) {
  if (!url || !path || std::strlen(url) > kMaxUrl || !http_url(url)) return KELM_WGET_BAD_REQUEST;
  char requested[3 * kMaxUrl + 1];
  kelm_wget_rewrite_url(url, requested, sizeof requested);
  const KelmCurl *curl = cconfig.use_wget ? kelm_curl_loaded() : kelm_load_curl();
  if (curl) return curl_transfer(*curl, requested, path, single);
  return wget_command(requested, path, post_file);
}

}  // namespace

void kelm_wget_rewrite_url(const char *url, char *out, int size) {
  if (!out || size <= 0) return;
  out[0] = 0;
  if (!url) return;
  if (!http_url(url)) {
    std::snprintf(out, static_cast<size_t>(size), "%s", url);
    return;
  }
  int n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(url); *p; p++) {
    unsigned char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    // An escape already in the URL (a percent-encoded query value) is kept as it is.
    const bool escape = c == '%' && std::isxdigit(p[1]) && std::isxdigit(p[2]);
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("&-./:=?_", c) || escape;
    if (n + (plain ? 1 : 3) >= size) break;
    if (plain) {
      out[n++] = static_cast<char>(c);
    } else {
      std::snprintf(out + n, 4, "%%%02x", c);
      n += 3;
    }
  }
  out[n] = 0;
}

size_t curl_file_write(void *data, size_t size, size_t count, void *request) {
  auto *req = static_cast<curl_req *>(request);
  if (req->single && current_single_curl_req_id.load() != req->id) return 0;
  return std::fwrite(data, size, count, req->file) * size;
}

int kelm_wget(const char *url, const char *path) { return kelm_wget_ex(url, path, nullptr, 0); }

int kelm_wget_ex(const char *url, const char *path, const char *post_file, int not_single) {
  return download(url, path, post_file, not_single ? 0 : 1);
}

int kelm_wget_worker(void *arg) {
  auto *job = static_cast<dl_job *>(arg);
  const bool ok =
      std::strlen(job->url) <= kMaxUrl && download(job->url, job->path, nullptr, 0) == KELM_WGET_OK;
  if (ok) {
    if (job->on_success) job->on_success(job->path);
  } else {
    if (job->on_failure) job->on_failure(job->path);
  }
  job->state.store(ok ? 1 : 2, std::memory_order_release);
  return 0;
}

int kelm_wget_with_callbacks(const char *url, const char *path, KelmWgetCallback on_success,
                             KelmWgetCallback on_failure) {
  // Take the next free slot in rotation; a slot whose worker is still unswept is busy.
  dl_job *job = nullptr;
  for (int tries = 0; tries < kJobs && !job; tries++) {
    dl_job_index = (dl_job_index + 1) % kJobs;
    if (!jobs[dl_job_index].worker) job = &jobs[dl_job_index];
  }
  if (!job || !url || !path) {
    if (on_failure) on_failure(path ? path : "");
    return 1;
  }
  job->state.store(0);
  job->index = dl_job_index;
  job->on_success = on_success;
  job->on_failure = on_failure;
  std::snprintf(job->url, sizeof job->url, "%s", url);
  std::snprintf(job->path, sizeof job->path, "%s", path);
  job->worker = kelm_create_thread_ex(kelm_wget_worker, job);
  if (!job->worker) {
    if (on_failure) on_failure(job->path);
    return 1;
  }
  return 0;
}

void kelm_sweep_wget_job_threads() {
  for (dl_job &job : jobs) {
    if (job.worker && job.state.load(std::memory_order_acquire) != 0) {
      kelm_destroy_thread(job.worker);
      job.worker = nullptr;
    }
  }
}

int kelm_wget_jobs_pending() {
  int n = 0;
  for (const dl_job &job : jobs)
    if (job.worker) n++;
  return n;
}
