// The largest block allocated while a test watches, seen through the sanitizer runtime's
// allocation hook (the tests run under ASan; elsewhere nothing is watched and `available` is
// false). A reader that refuses a picture from its header allocates nothing near its size.
#pragma once
#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// Not declared by every compiler's sanitizer headers.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

namespace alloc_watch {

inline std::atomic<size_t> largest{0};

inline void note_allocation(const volatile void *, size_t size) {
  size_t seen = largest.load();
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
}
inline void note_free(const volatile void *) {}  // the runtime takes both hooks or none

// Installs the hook once (the runtime has room for a few) and starts a new watch; false when no
// sanitizer runtime is there to watch.
inline bool start() {
#if defined(__SANITIZE_ADDRESS__)
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(note_allocation, note_free) != 0;
  largest = 0;
  return installed;
#else
  return false;
#endif
}

}  // namespace alloc_watch
