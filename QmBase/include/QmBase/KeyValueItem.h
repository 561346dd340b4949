#pragma once

#include <string>

#include "QmBase/QmBaseExport.h"

// A key and its value; a null text gives an empty string.
class QMBASE_EXPORT KeyValueItem {
 public:
  QMBASE_EXPORT_INLINE KeyValueItem(const wchar_t* key, const wchar_t* value) : m_strKey(key ? key : L""), m_strValue(value ? value : L"") {}

  std::wstring m_strKey;
  std::wstring m_strValue;
};
