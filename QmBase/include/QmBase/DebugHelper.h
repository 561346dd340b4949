#pragma once

#include <cstdint>
#include <string>

#include "QmBase/QmBaseExport.h"

// The debug trace: every line goes to the debug output (one UTF-8 line on
// stderr). The formats are those of QMBASE::Format; a text from outside is
// passed as an argument ("%s") or through the text forms, never as a format.
class QMBASE_EXPORT DebugHelper {
 public:
  // One trace line: the format filled with its arguments.
  static void FmtDebugOut(const wchar_t* format, ...);
  // One trace line holding `text` as it is.
  static void DebugOutText(const wchar_t* text);

  // One trace line "<tag>[<file name>][<function>] <text>", where the file
  // name is `file` without its folders and the text is the format filled
  // with its arguments.
  static void PrintflogW(const wchar_t* tag, const wchar_t* file, const wchar_t* function, const wchar_t* format,
                         ...);
  // The same line with `text` as it is.
  static void PrintlogTextW(const wchar_t* tag, const wchar_t* file, const wchar_t* function, const wchar_t* text);

  // Traces entry and exit of a measured scope:
  // "@@@[qmperf]enter <name>" when built, "@@@[qmperf]exit cost:<ms> <name>"
  // when destroyed, with the milliseconds in between.
  class QMBASE_EXPORT CPerfLog {
   public:
    QMBASE_EXPORT_INLINE explicit CPerfLog(const wchar_t* name) : m_strName(name ? name : L""), m_dwStart(TickCount()) {
      DebugHelper::FmtDebugOut(L"@@@[qmperf]enter %s", m_strName.c_str());
    }
    QMBASE_EXPORT_INLINE ~CPerfLog() {
      DebugHelper::FmtDebugOut(L"@@@[qmperf]exit cost:%d %s", static_cast<int>(TickCount() - m_dwStart),
                               m_strName.c_str());
    }
    CPerfLog(const CPerfLog&) = default;
    CPerfLog& operator=(const CPerfLog&) = default;

   private:
    std::wstring m_strName;
    uint32_t m_dwStart;
  };

  // Milliseconds of a monotonic clock, wrapping at 2^32 like a tick count.
  static uint32_t TickCount();
};
