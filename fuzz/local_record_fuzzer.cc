// The local record file ResourceCfg.xml as the downloader reads it at
// start-up.
#include "FuzzSupport.h"
#include "QmBase/QmString.h"
#include "ResourceLocalConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchFolder folder;
  if (!folder.Write("ResourceCfg.xml", fuzz::Bytes(data, size))) return 0;
  ResourceLocalConfig::ItemMap items;
  ResourceLocalConfig::ReadRecordFile(QMBASE::a2w(folder.path() + "/ResourceCfg.xml", 65001), items);
  for (const auto& entry : items) FUZZ_CHECK(entry.first == entry.second.id);
  return 0;
}
