#ifndef IPC_TESTS_WIRE_BYTES_H_
#define IPC_TESTS_WIRE_BYTES_H_

#include <string>
#include <vector>

#include "ipc/pickle.h"

// The bytes a pickle puts on the wire, for byte-exact comparisons.
inline std::vector<unsigned char> Bytes(const IPC::Pickle& p) {
  const char* run[3];
  size_t length[3];
  std::vector<unsigned char> bytes;
  for (int r = 0, runs = p.WireRuns(run, length); r < runs; ++r)
    bytes.insert(bytes.end(), run[r], run[r] + length[r]);
  return bytes;
}

#endif  // IPC_TESTS_WIRE_BYTES_H_
