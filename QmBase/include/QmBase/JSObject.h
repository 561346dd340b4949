#pragma once

#include <string>

#include "QmBase/JSHandle.h"
#include "QmBase/QmBaseExport.h"

// A JSON document over jsoncpp. Texts are UTF-16 on the outside and UTF-8
// inside.
class QMBASE_EXPORT JSObject : public JSHandle {
 public:
  // 0: an empty object; 1: an empty array; any other value: null.
  explicit JSObject(int type = 0);
  JSObject(const JSObject&) = delete;
  JSObject& operator=(const JSObject&) = delete;
  ~JSObject();

  using JSHandle::operator[];
  using JSHandle::operator=;

  // Compact JSON text of the document (no line breaks, no trailing newline).
  void jsonWrite(std::wstring& out) const;

  // Parses UTF-8 (narrow) or wide JSON text, up to `end` or the first NUL.
  // False for a null or empty text, text that is not JSON or has anything
  // but white space after the value, and, for an object document, a value
  // that is not an object. On failure the document stays as it was.
  bool jsonParse(const char* text, const char* end = nullptr);
  bool jsonParse(const wchar_t* text, const wchar_t* end = nullptr);

 private:
  int m_type;
};
