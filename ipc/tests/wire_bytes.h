#ifndef IPC_TESTS_WIRE_BYTES_H_
#define IPC_TESTS_WIRE_BYTES_H_

#include <string>
#include <vector>

#include "ipc/pickle.h"

// The serialized bytes of a pickle, for byte-exact comparisons.
inline std::vector<unsigned char> Bytes(const IPC::Pickle& p) {
  return std::vector<unsigned char>(p.data(), p.data() + p.size());
}

#endif  // IPC_TESTS_WIRE_BYTES_H_
