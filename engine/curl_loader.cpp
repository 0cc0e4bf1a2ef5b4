// The libcurl loader: one handle, one table of functions, one soname, under one lock.
#include "engine/curl_loader.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "engine/kelm.h"

namespace {

std::mutex curl_mutex;  // the handle, the table and the soname
void *curl_handle = nullptr;
std::string curl_soname = kKelmCurlSoname;
KelmCurl curl_api{};  // filled on each load: the same functions while the soname stays

// KelmCurl's members by name, in their order.
constexpr const char *kNames[] = {"curl_easy_init",    "curl_easy_setopt",   "curl_easy_perform",
                                  "curl_easy_cleanup", "curl_easy_strerror", "curl_easy_getinfo",
                                  "curl_slist_append", "curl_slist_free_all"};
constexpr int kFunctions = sizeof kNames / sizeof kNames[0];

template <typename F>
void resolve(F &member, void *fn) {
  member = reinterpret_cast<F>(fn);
}

}  // namespace

const KelmCurl *kelm_load_curl() {
  std::lock_guard<std::mutex> lock(curl_mutex);
  if (curl_handle) return &curl_api;
  void *h = curl_soname.empty() ? nullptr : dlopen(curl_soname.c_str(), RTLD_LAZY);
  if (!h) {
    kelm_debug("failed to find libcurl.so -> dropping down to wget\n");
    return nullptr;
  }
  kelm_debugf("found %s\n", curl_soname.c_str());
  void *fn[kFunctions];
  for (int i = 0; i < kFunctions; i++) {
    fn[i] = dlsym(h, kNames[i]);
    if (!fn[i]) {
      const char *err = dlerror();
      kelm_debugf("libcurl loading error (%d): %s\n", i + 1, err ? err : "");
      dlclose(h);
      return nullptr;
    }
  }
  resolve(curl_api.easy_init, fn[0]);
  resolve(curl_api.easy_setopt, fn[1]);
  resolve(curl_api.easy_perform, fn[2]);
  resolve(curl_api.easy_cleanup, fn[3]);
  resolve(curl_api.easy_strerror, fn[4]);
  resolve(curl_api.easy_getinfo, fn[5]);
  resolve(curl_api.slist_append, fn[6]);
  resolve(curl_api.slist_free_all, fn[7]);
  static_assert(sizeof(KelmCurl) == kFunctions * sizeof(void (*)()), "a name for every member");
  // Once per load, before any worker can make a handle: the implicit form is not thread-safe.
  using GlobalInit = CURLcode (*)(long);
  if (auto global_init = reinterpret_cast<GlobalInit>(dlsym(h, "curl_global_init")))
    global_init(CURL_GLOBAL_DEFAULT);
  curl_handle = h;
  return &curl_api;
}

const KelmCurl *kelm_curl_loaded() {
  std::lock_guard<std::mutex> lock(curl_mutex);
  return curl_handle ? &curl_api : nullptr;
}

void kelm_set_curl_soname(const char *soname) {
  std::lock_guard<std::mutex> lock(curl_mutex);
  const std::string name = soname ? soname : "";
  if (name == curl_soname) return;
  curl_soname = name;
  // Forgotten, not closed: a transfer still ending may hold the functions, and the library's own
  // dependencies may have registered their clean-up at exit.
  curl_handle = nullptr;
}
