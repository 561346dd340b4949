// The downloader's request envelope: payload text up to its first NUL, the
// outer object, then the inner object of "content" with its "id".
#include "FuzzSupport.h"
#include "IPCHelper.h"
#include "QmBase/QmString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string payload = fuzz::Bytes(data, size);
  std::string text = payload.substr(0, payload.find('\0'));
  std::wstring wide = QMBASE::a2w(text, 65001);  // as the handler traces it
  (void)wide;
  int messageId = 0;
  std::wstring content;
  bool hasContent = false;
  if (!ReadEnvelope(text, messageId, content, hasContent)) return 0;
  std::wstring id;
  ReadRequestId(hasContent ? content.c_str() : nullptr, id);
  return 0;
}
