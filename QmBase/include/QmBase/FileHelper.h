#pragma once

#include <string>
#include <vector>

#include "QmBase/QmBaseExport.h"

// File helpers. "\" in a path given to these helpers is read as "/".
class QMBASE_EXPORT FileHelper {
 public:
  // True for an existing entry that is not a folder.
  static bool IsFileExist(const std::wstring& path);

  // Creates the folder and every missing folder above it. True when the
  // folder exists afterwards. A trailing separator is allowed.
  static bool MakeSureDirectoryExist(const std::wstring& folder);

  // Deletes a file (not a folder). False when there was none to delete.
  static bool DeleteFileW(const std::wstring& path);

  // Appends to `list` the full path of every file below `folder`, sub-folders
  // included, in name order. Folders are not listed; symbolic links are
  // listed as files and never followed. False when `folder` cannot be read.
  static bool ListFiles(const std::wstring& folder, std::vector<std::wstring>& list);
};
