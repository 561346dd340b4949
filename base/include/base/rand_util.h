#ifndef BASE_RAND_UTIL_H_
#define BASE_RAND_UTIL_H_

#include <cstddef>
#include <cstdint>

namespace base {

// All values come from the operating system's cryptographic random source.

// Fills |output| with |output_length| random bytes.
void RandBytes(void* output, size_t output_length);

// A random 64-bit value.
uint64_t RandUint64();

// A random integer drawn uniformly from [min, max] (both inclusive).
int RandInt(int min, int max);

}  // namespace base

#endif  // BASE_RAND_UTIL_H_
