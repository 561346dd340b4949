#pragma once

#include <string>

#include "QmBase/QmBaseExport.h"

namespace QMBASE {

// Unpacks 7z archives.
class QMBASE_EXPORT Bit7zHelper {
 public:
  Bit7zHelper() = default;

  // Unpacks every entry of the 7z archive below `folder`, creating the folder
  // and the entries' sub-folders; existing files are overwritten. "\" in the
  // paths and in the entries' names is read as "/". Every entry must stay
  // inside the folder: an absolute name, a ".." part, a hard link to a name
  // outside the folder, or a symbolic link whose target leaves the folder
  // makes the whole extraction fail, and so does a truncated or corrupt
  // archive, and so does a write that fails (a full file system). A failed
  // unpack removes the files and folders it created, the target folder's
  // missing levels included, and nothing that was there before (a file it
  // overwrote stays, with what was written into it).
  bool UnZip7zToDisk(const std::wstring& archive, const std::wstring& folder);
};

}  // namespace QMBASE
