#ifndef TESTSUPPORT_SANITIZER_H_
#define TESTSUPPORT_SANITIZER_H_

namespace testsupport {

// A sanitizer build: its allocator keeps freed memory and adds shadow memory
// of its own, and it runs the code several times slower. Deadlines that only
// end a stuck test are longer there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// |ms| for a plain build, three times as much for a sanitizer build.
constexpr int ScaledMs(int ms) { return kSanitized ? 3 * ms : ms; }
// The same in seconds, for alarm() and the like.
constexpr unsigned ScaledSeconds(unsigned s) { return static_cast<unsigned>(ScaledMs(static_cast<int>(s) * 1000) / 1000); }

}  // namespace testsupport

#endif  // TESTSUPPORT_SANITIZER_H_
