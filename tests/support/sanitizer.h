// TEST_HAVE_ASAN is defined when the tests are built with AddressSanitizer (gcc or clang).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TEST_HAVE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_HAVE_ASAN 1
#endif
#endif

// TEST_HAVE_TSAN is defined when the tests are built with ThreadSanitizer: its allocator and shadow
// memory commit pages of large blocks that the plain allocator leaves untouched, so tests of what a
// structure leaves uncommitted cannot measure there.
#if defined(__SANITIZE_THREAD__)
#define TEST_HAVE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TEST_HAVE_TSAN 1
#endif
#endif

// Memory bounds of process tests: AddressSanitizer's shadow memory, red zones and quarantine make a
// sanitized runner hold about three times what it holds alone, while the faults those bounds catch
// grow by hundreds of megabytes.
#ifdef TEST_HAVE_ASAN
constexpr long kTestMemoryScale = 3;
#else
constexpr long kTestMemoryScale = 1;
#endif

// Time bounds of process tests on ending: a sanitized runner's exit also walks its heap for leaks.
#ifdef TEST_HAVE_ASAN
constexpr double kTestExitSeconds = 3.0;
#else
constexpr double kTestExitSeconds = 1.0;
#endif
