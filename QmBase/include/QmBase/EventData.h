#pragma once

#include <cstdint>
#include <string>

#include "QmBase/QmBaseExport.h"

// One reported event: five texts and a number.
class QMBASE_EXPORT EventData {
 public:
  // Copies the texts in parameter order; a null text gives an empty string.
  QMBASE_EXPORT_INLINE EventData(const wchar_t* category, const wchar_t* action, const wchar_t* label, const wchar_t* extra1,
            const wchar_t* extra2, uint32_t value)
      : m_strCategory(category ? category : L""),
        m_strAction(action ? action : L""),
        m_strLabel(label ? label : L""),
        m_strExtra1(extra1 ? extra1 : L""),
        m_strExtra2(extra2 ? extra2 : L""),
        m_uValue(value) {}

  std::wstring m_strCategory;
  std::wstring m_strAction;
  std::wstring m_strLabel;
  std::wstring m_strExtra1;
  std::wstring m_strExtra2;
  uint32_t m_uValue;
};
