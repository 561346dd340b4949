#ifndef HOSTS_PAYLOAD_H_
#define HOSTS_PAYLOAD_H_

// Payloads for the host tests that both ends can make and check.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace hosts_payload {

// Bytes that differ from message to message and along each one.
inline std::string Pattern(size_t size, unsigned salt) {
  std::string out(size, '\0');
  uint32_t x = salt * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

// A short text that names |size| bytes at |data| (FNV-1a), for payloads too
// big to pass around whole.
inline std::string Digest(const void* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  char text[40];
  std::snprintf(text, sizeof(text), "%zu:%016llx", size, static_cast<unsigned long long>(h));
  return text;
}

}  // namespace hosts_payload

#endif  // HOSTS_PAYLOAD_H_
