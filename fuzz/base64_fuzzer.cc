// Base64 values of the downloader's command line.
#include "FuzzSupport.h"
#include "QmBase/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = fuzz::Bytes(data, size);
  std::string decoded = QMBASE::Base64Decode(text);
  FUZZ_CHECK(decoded.size() <= text.size() / 4 * 3 + 3);
  return 0;
}
