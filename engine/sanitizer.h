// Whether AddressSanitizer is built in. GCC says so with __SANITIZE_ADDRESS__, clang only through
// __has_feature, so code that hands out memory of its own (and must poison it, or keep it where
// the leak checker can see it) asks this one name: KELM_ASAN is 1 under the sanitizer, else 0.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KELM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELM_ASAN 1
#endif
#endif
#ifndef KELM_ASAN
#define KELM_ASAN 0
#endif
