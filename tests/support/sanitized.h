// Whether a sanitizer watches this build: the one place where tests ask.
// The answer comes from the compiler (GCC's macros, clang's feature tests),
// so that the build defines nothing for it.
//
//   kSlowProgram       under any sanitizer the code under test, in the
//                      test's process or as the built program, runs many
//                      times as slow: the costliest sweeps and races take a
//                      sample of their cases; the plain tree runs them whole.
//   kSanitized         any sanitizer: for what every runtime does (address
//                      space reserved, memory of its own, an allocator that
//                      ends the process on a size it cannot give).
//   kAddressSanitizer  AddressSanitizer (with UndefinedBehaviorSanitizer):
//                      for what its runtime alone does (descriptors of its
//                      own).
#pragma once

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitizer = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
inline constexpr bool kThreadSanitizer = false;
#endif

inline constexpr bool kSanitized = kAddressSanitizer || kThreadSanitizer;
inline constexpr bool kSlowProgram = kSanitized;

} // namespace testsupport
