// Pickle: a serialized pickle read field by field in an order the input
// chooses. No read may go past the payload.
#include "FuzzSupport.h"
#include "ipc/pickle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The low 5 bits of data[0] give 0 to 31 read steps, one byte each, and the bytes after them are
  // the pickle.
  size_t ops = data[0] % 32;
  if (size < 1 + ops) return 0;
  const uint8_t* op = data + 1;
  const char* bytes = reinterpret_cast<const char*>(data + 1 + ops);
  size_t length = size - 1 - ops;
  // Bits 5 and 6 choose a header size of 4, 8, 12 or 16 bytes.
  size_t header = 4 * (1 + (data[0] >> 5) % 4);
  IPC::Pickle pickle(bytes, length, header);
  const char* begin = static_cast<const char*>(pickle.data());
  const char* end = begin + pickle.size();
  IPC::PickleIterator it(pickle);
  for (size_t i = 0; i < ops; ++i) {
    bool b;
    int n;
    uint32_t u;
    std::string s;
    const char* p = nullptr;
    int len = 0;
    // Reads that fail are ignored and the loop goes on, so later reads run on an iterator that has
    // already failed.
    switch (op[i] % 7) {
      case 0: it.ReadBool(&b); break;
      case 1: it.ReadInt(&n); break;
      case 2: it.ReadUInt32(&u); break;
      case 3: it.ReadString(&s); break;
      case 4:
        if (it.ReadData(&p, &len)) FUZZ_CHECK(len >= 0 && p >= begin && p + len <= end);
        break;
      case 5:
        // Bits 3 to 7 of the step byte, minus 4, give lengths from -4 to 27, so negative lengths
        // are tried too.
        len = static_cast<int>(op[i] >> 3) - 4;
        if (it.ReadBytes(&p, len)) FUZZ_CHECK(len >= 0 && p >= begin && p + len <= end);
        break;
      case 6: it.SkipBytes(static_cast<int>(op[i] >> 3) - 4); break;
    }
  }
  return 0;
}
