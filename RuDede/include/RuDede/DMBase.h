#pragma once

#include "RuDede/DMExport.h"

namespace DM {

// Root of the library's classes that carry their class name and type at run time.
class DM_EXPORT DMBase {
 public:
  virtual ~DMBase();

  static const wchar_t* GetClassName() { return L"DMBase"; }
  virtual const wchar_t* V_GetClassName() const { return GetClassName(); }
  // True when `name` is "DMBase", ignoring the case of ASCII letters.
  virtual bool IsClass(const wchar_t* name) const;
  virtual int V_GetClassType() const { return 0; }

 protected:
  // ASCII-only case-insensitive equality; a null text equals nothing.
  static bool NameEquals(const wchar_t* a, const wchar_t* b);
};

}  // namespace DM
