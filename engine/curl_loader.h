// libcurl, loaded at run time by its exact soname, so the programs run without it: the one
// loader behind the engine's downloads and the workstation's HTTP jobs.
#pragma once
#include <curl/curl.h>

// The soname loaded unless kelm_set_curl_soname names another: the one ABI both programs are
// built against, so no other major version is ever loaded in its place.
constexpr const char *kKelmCurlSoname = "libcurl.so.4";

// The functions the programs call, resolved by name.
struct KelmCurl {
  CURL *(*easy_init)();
  CURLcode (*easy_setopt)(CURL *, CURLoption, ...);
  CURLcode (*easy_perform)(CURL *);
  void (*easy_cleanup)(CURL *);
  const char *(*easy_strerror)(CURLcode);
  CURLcode (*easy_getinfo)(CURL *, CURLINFO, ...);
  curl_slist *(*slist_append)(curl_slist *, const char *);
  void (*slist_free_all)(curl_slist *);
};

// The library's functions, loading it (and running its global initialisation, once per load)
// when it is not loaded yet; null when it cannot be loaded or lacks one of them, and the next
// call tries again. Logs "found SONAME" on a load, "failed to find libcurl.so -> dropping down to
// wget" when nothing opens, and "libcurl loading error (N): ..." with the position of the
// missing function in KelmCurl. Safe from any thread.
const KelmCurl *kelm_load_curl();
// The functions when the library is loaded, else null; never loads it.
const KelmCurl *kelm_curl_loaded();
// The soname tried from now on; null or "" means none (tests use it to run without the
// library). A different name forgets the library loaded before (it stays mapped), and the next
// load opens the new name.
void kelm_set_curl_soname(const char *soname);
