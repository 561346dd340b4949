#pragma once

#include <string>

#include "QmBase/QmBaseExport.h"

// Path helpers. On this system "/" separates path parts; "\" in a path given
// to these helpers is read as "/".
class QMBASE_EXPORT PathHelper {
 public:
  // The user's application-data folder ($XDG_DATA_HOME, else
  // $HOME/.local/share) without a trailing separator, followed by `suffix`
  // with every "\" turned into "/".
  static std::wstring GetAppdataPath(const std::wstring& suffix);

  // True when something (file or folder) exists at the path.
  static bool pathExist(const std::wstring& path);

  // Normalises a folder in place: "\" becomes "/", repeated separators and
  // "." parts go, ".." removes the part before it (never above the root of
  // an absolute path), and the result ends in "/". An empty text stays empty.
  static void pathFormat(std::wstring& folder);
};
