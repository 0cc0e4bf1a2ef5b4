// HTTP downloads into files, blocking (kelm_wget) or on a worker thread with completion
// callbacks (kelm_wget_with_callbacks). Transfers go through libcurl, loaded at run time by
// its exact soname (engine/curl_loader.h; the program runs without it, and
// kelm_set_curl_soname there chooses another), or through the `wget` command when libcurl is
// missing or the `use_wget` setting asks for it. Only http and https URLs are fetched; a
// failed transfer or an HTTP error status is a failure, and the output file is written under
// a temporary name and renamed only on success, so a failure never leaves a partial file in
// place of the old one. Among blocking requests only the newest may deliver its file.
#pragma once
#include <cstddef>

// Results of kelm_wget and kelm_wget_ex.
enum : int {
  KELM_WGET_OK = 0,
  KELM_WGET_BAD_REQUEST = 1,  // URL over 256 characters, not http/https, or file not writable
  KELM_WGET_NO_CLIENT = 2,    // libcurl could not make a handle
  KELM_WGET_FAILED = 3,       // transfer failed or the server answered with an error status
  KELM_WGET_SUPERSEDED = 4,   // a newer blocking request started; this file was discarded
};

using KelmWgetCallback = void (*)(const char* path);

int kelm_wget(const char* url, const char* path);
int kelm_wget_ex(const char* url, const char* path, const char* post_file, int not_single);
// Starts a worker job: 0, or 1 (with the failure callback called at once) when all 256 job
// slots are busy or no thread could be started.
int kelm_wget_with_callbacks(const char* url, const char* path, KelmWgetCallback on_success,
                             KelmWgetCallback on_failure);
int kelm_wget_worker(void* job);
// Detaches the workers of finished jobs (the event pump calls it every frame).
void kelm_sweep_wget_job_threads();
size_t curl_file_write(void* data, size_t size, size_t count, void* request);

// The URL as it is requested: http and https URLs lower-cased and percent-escaped.
void kelm_wget_rewrite_url(const char* url, char* out, int size);
// Jobs whose worker has not yet been swept.
int kelm_wget_jobs_pending();
