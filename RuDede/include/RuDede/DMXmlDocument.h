#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "RuDede/DMExport.h"
#include "RuDede/DMXmlNode.h"

namespace DM {

class DMXmlDocHandle;

// An XML document. It is loaded, walked and saved through a DMXmlDocHandle
// (Base()); the document owns the elements and the texts handed out by its
// nodes.
class DM_EXPORT DMXmlDocument {
 public:
  DMXmlDocument();
  ~DMXmlDocument();
  DMXmlDocument(const DMXmlDocument&) = delete;
  DMXmlDocument& operator=(const DMXmlDocument&) = delete;

  DMXmlDocHandle Base();

 private:
  friend class DMXmlDocHandle;
  friend class DMXmlNode;
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

// Operations on a DMXmlDocument. The handle borrows the document.
class DM_EXPORT DMXmlDocHandle {
 public:
  explicit DMXmlDocHandle(DMXmlDocument& doc) : m_pDoc(&doc) {}

  // Loads the file (UTF-8, or as its declaration or byte-order mark says).
  // True when it holds XML with a root element; on failure the document is
  // empty. "\" in the path is read as "/".
  bool LoadFromFile(const wchar_t* path);
  bool LoadFromFile(const std::wstring& path) { return LoadFromFile(path.c_str()); }
  // Loads `size` bytes of UTF-8 text (no terminating NUL needed).
  bool LoadFromBuffer(const void* data, std::size_t size);

  // True while a document with a root element is loaded.
  bool IsValid() const;

  // The root element when its name is `name` (any name when null or empty),
  // else an invalid node.
  DMXmlNode Root(const wchar_t* name = nullptr) const;

  // Writes the document as UTF-8 with the declaration
  // <?xml version="1.0" encoding="UTF-8"?>, indented by tabs. The file is
  // replaced atomically: the text goes to a temporary file in the same folder,
  // which is flushed to disk and then renamed over the old file, so the old
  // record stays whole when anything fails. False when nothing is loaded or
  // the file cannot be written. "\" in the path is read as "/". A save first
  // removes the temporary files of earlier saves of the same path that were
  // interrupted (RemoveInterruptedSaves).
  bool SaveXml(const wchar_t* path) const;
  bool SaveXml(const std::wstring& path) const { return SaveXml(path.c_str()); }

  // Removes what interrupted saves of `path` left: its temporary files
  // (path + ".tmp." + six letters or digits) that no save, in this or
  // another process, is still writing.
  static void RemoveInterruptedSaves(const wchar_t* path);
  static void RemoveInterruptedSaves(const std::wstring& path) { RemoveInterruptedSaves(path.c_str()); }

 private:
  DMXmlDocument* m_pDoc;
};

}  // namespace DM
