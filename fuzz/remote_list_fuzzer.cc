// The remote resource list as the HTTP body arrives: UTF-8 text parsed into
// items, whose folders and names then go through the path checks.
#include "FuzzSupport.h"
#include "QmBase/QmString.h"
#include "ResourceRemoteConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body = fuzz::Bytes(data, size);
  std::wstring text = QMBASE::a2w(body.c_str(), 65001);  // the body up to its first NUL
  ResourceRemoteConfig::ItemMap items;
  if (!ResourceRemoteConfig::ParseRemoteConfig(text, items)) {
    FUZZ_CHECK(items.empty());
    return 0;
  }
  for (const auto& entry : items) {
    const RemoteResItem& item = entry.second;
    FUZZ_CHECK(entry.first == item.id);
    std::wstring dir = item.GetFullDir();
    bool safe = IsPlainName(item.id) && IsPlainName(item.filename) && HasNoParentRef(item.path);
    // A safe item's folder is its path with its id below it.
    if (safe) FUZZ_CHECK(dir.size() >= item.id.size() && dir.compare(dir.size() - item.id.size(), item.id.size(), item.id) == 0);
    IsInsideRelPath(item.verify_file);
    IsInsideRelPath(item.verify_file2);
  }
  return 0;
}
