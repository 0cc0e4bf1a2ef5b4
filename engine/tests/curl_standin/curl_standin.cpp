// A stand-in for the download library, loaded by the tests in its place: every transfer
// "succeeds" with a fixed body and no network, and the options the program set on its last
// transfer can be read back.
#include <curl/curl.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

struct Handle {
  std::map<int, long> longs;
  curl_write_callback write = nullptr;
  void *write_data = nullptr;
};

std::mutex lock;
std::map<int, long> last_longs;  // the long options of the last transfer cleaned up

}  // namespace

extern "C" {

// The body every transfer delivers.
const char *curl_standin_body() { return "stand-in body"; }

// A long option of the last transfer, or -1 when it was not set.
long curl_standin_option(int option) {
  std::lock_guard<std::mutex> g(lock);
  const auto it = last_longs.find(option);
  return it == last_longs.end() ? -1 : it->second;
}

CURL *curl_easy_init() { return reinterpret_cast<CURL *>(new Handle); }

CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...) {
  Handle *h = reinterpret_cast<Handle *>(curl);
  va_list ap;
  va_start(ap, option);
  if (option < CURLOPTTYPE_OBJECTPOINT)
    h->longs[option] = va_arg(ap, long);
  else if (option == CURLOPT_WRITEFUNCTION)
    h->write = va_arg(ap, curl_write_callback);
  else if (option == CURLOPT_WRITEDATA)
    h->write_data = va_arg(ap, void *);
  va_end(ap);
  return CURLE_OK;
}

CURLcode curl_easy_perform(CURL *curl) {
  Handle *h = reinterpret_cast<Handle *>(curl);
  if (!h->write) return CURLE_WRITE_ERROR;
  char body[32];
  std::strcpy(body, curl_standin_body());
  const size_t n = std::strlen(body);
  return h->write(body, 1, n, h->write_data) == n ? CURLE_OK : CURLE_WRITE_ERROR;
}

void curl_easy_cleanup(CURL *curl) {
  Handle *h = reinterpret_cast<Handle *>(curl);
  {
    std::lock_guard<std::mutex> g(lock);
    last_longs = h->longs;
  }
  delete h;
}

const char *curl_easy_strerror(CURLcode) { return "stand-in failure"; }

CURLcode curl_easy_getinfo(CURL *, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  if (info == CURLINFO_RESPONSE_CODE) *va_arg(ap, long *) = 200;
  va_end(ap);
  return CURLE_OK;
}

curl_slist *curl_slist_append(curl_slist *list, const char *text) {
  auto *item = static_cast<curl_slist *>(std::calloc(1, sizeof(curl_slist)));
  item->data = strdup(text);
  if (!list) return item;
  curl_slist *last = list;
  while (last->next) last = last->next;
  last->next = item;
  return list;
}

void curl_slist_free_all(curl_slist *list) {
  while (list) {
    curl_slist *next = list->next;
    std::free(list->data);
    std::free(list);
    list = next;
  }
}

}  // extern "C"
