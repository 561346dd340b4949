// A resource's XML verify list: only paths inside the resource folder, each
// with a hash, make it up.
#include "FuzzSupport.h"
#include "QmBase/QmString.h"
#include "ResourceLocalConfig.h"
#include "ResourceRemoteConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchFolder folder;
  if (!folder.Write("files.xml", fuzz::Bytes(data, size))) return 0;
  LocalResItem entry;
  entry.id = L"res";
  entry.dir = QMBASE::a2w(folder.path() + "/", 65001);
  entry.verify_file2 = L"files.xml";
  ResourceLocalConfig::VerifyList list;
  // A list that names a path outside the folder fails as a whole.
  if (!ResourceLocalConfig::LoadVerifyFileList(entry, list)) return 0;
  FUZZ_CHECK(!list.empty());
  for (const auto& file : list) FUZZ_CHECK(IsInsideRelPath(file.first) && !file.second.empty());
  return 0;
}
