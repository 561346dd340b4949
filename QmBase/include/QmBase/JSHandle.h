#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QmBase/QmBaseExport.h"

namespace Json {
class Value;
}

namespace qmjson {
struct State;
}

// A place in a JSObject: the object itself or a member reached by keys. A
// member is made only when a value is written to it; reading a missing one
// reads as absent. A handle keeps its JSObject's data alive.
class QMBASE_EXPORT JSHandle {
 public:
  JSHandle(const JSHandle&) = default;
  // Assigning one handle to another would be ambiguous (copy the value or
  // the place?), so it is not offered.
  JSHandle& operator=(const JSHandle&) = delete;
  ~JSHandle();

  // The member `key` of this place (made on write).
  JSHandle operator[](const wchar_t* key) const;
  JSHandle operator[](const std::wstring& key) const;
  JSHandle operator[](const char* key) const;

  // Write the value; the members on the way are made as objects. Writing
  // through a member that holds a non-object value changes nothing.
  JSHandle& operator=(int value);
  JSHandle& operator=(int64_t value);
  JSHandle& operator=(const wchar_t* text);  // null writes the empty text
  JSHandle& operator=(const std::wstring& text);

  bool isValid() const;   // the place holds a value
  bool isString() const;  // the place holds a JSON string
  // The integer at this place; 0 when it is absent or not a number that
  // fits a 32-bit integer.
  int toInt() const;
  // The text of a JSON string at this place, or null when the place is
  // absent or holds another kind of value. The text stays valid while the
  // JSObject lives.
  const wchar_t* toStringW() const;

 protected:
  JSHandle(std::shared_ptr<qmjson::State> state, std::vector<std::string> path);
  const Json::Value* Find() const;
  Json::Value* Make();

  std::shared_ptr<qmjson::State> m_state;
  std::vector<std::string> m_path;  // UTF-8 member keys from the root
};
