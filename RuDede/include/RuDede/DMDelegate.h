#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "RuDede/DMExport.h"

namespace DM {

// Who raised an event: the event's name.
struct DM_EXPORT EventSender {
  std::string m_strName;
};

// Named wide-text values that travel with an event; empty for events fired
// without values.
struct DM_EXPORT Bundle {
  std::map<std::wstring, std::wstring> m_values;

  void Set(const std::wstring& key, const std::wstring& value) { m_values[key] = value; }
  // The value under `key`, or `fallback` when the key is absent.
  std::wstring Get(const std::wstring& key, const std::wstring& fallback = std::wstring()) const {
    auto it = m_values.find(key);
    return it == m_values.end() ? fallback : it->second;
  }
};

// An object and one of its member functions of the event-handler shape.
// Two delegates are equal when they name the same object and member.
class DM_EXPORT DMDelegate {
 public:
  using Handler = std::function<bool(const EventSender&, const Bundle&)>;

  DMDelegate() = default;

  template <typename T>
  DMDelegate(T* object, bool (T::*member)(const EventSender&, const Bundle&))
      : m_pObject(object) {
    if (object && member) {
      m_fn = [object, member](const EventSender& s, const Bundle& b) { return (object->*member)(s, b); };
      static_assert(sizeof(member) <= sizeof(m_member), "member pointer too large");
      std::memcpy(m_member, &member, sizeof(member));
      m_memberSize = sizeof(member);
    } else {
      m_pObject = nullptr;
    }
  }

  // False for a default-built delegate or one made from a null object or member.
  bool IsValid() const { return static_cast<bool>(m_fn); }
  const void* GetObject() const { return m_pObject; }

  // Calls the member; false when the delegate is empty.
  bool operator()(const EventSender& sender, const Bundle& bundle) const {
    return m_fn ? m_fn(sender, bundle) : false;
  }

  bool operator==(const DMDelegate& other) const {
    return m_pObject == other.m_pObject && m_memberSize == other.m_memberSize &&
           std::memcmp(m_member, other.m_member, m_memberSize) == 0;
  }
  bool operator!=(const DMDelegate& other) const { return !(*this == other); }

 private:
  const void* m_pObject = nullptr;
  Handler m_fn;
  unsigned char m_member[2 * sizeof(void*)] = {};
  std::size_t m_memberSize = 0;
};

}  // namespace DM
