// TEST_HAVE_ASAN is defined when the tests are built with AddressSanitizer (gcc or clang).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TEST_HAVE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_HAVE_ASAN 1
#endif
#endif
