#include "base/rand_util.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace base {

void RandBytes(void* output, size_t output_length) {
  auto* p = static_cast<unsigned char*>(output);
  while (output_length > 0) {
    ssize_t n = getrandom(p, output_length, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      abort();  // no random source: nothing sensible can go on
    }
    p += n;
    output_length -= static_cast<size_t>(n);
  }
}

uint64_t RandUint64() {
  uint64_t v;
  RandBytes(&v, sizeof(v));
  return v;
}

int RandInt(int min, int max) {
  const uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(max) - min) + 1;
  // Rejection sampling keeps the draw uniform for any range.
  const uint64_t limit = UINT64_MAX - (UINT64_MAX % range);
  uint64_t v;
  do {
    v = RandUint64();
  } while (v >= limit);
  return static_cast<int>(static_cast<int64_t>(min) + static_cast<int64_t>(v % range));
}

}  // namespace base
