#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace LOGGER {

// Line prefixes by level.
extern const char* const kPrefixFatal;    // level 1, unused
extern const char* const kPrefixError;    // level 2
extern const char* const kPrefixWarning;  // level 3, unused
extern const char* const kPrefixInfo;     // level 4

// A plain-text log file, one line per call:
//   "YYYY-MM-DD hh:mm:ss " + prefix + text
// Texts are narrow in the ANSI code page (UTF-8 here); lines end in "\n".
// Any thread may log; each line is written and flushed whole.
class CLogger {
 public:
  // Opens `dir` + `fileName` for appending. An empty folder is the
  // program's own folder; an empty file name is made from the local time
  // ("YYYYMMDD_hhmmss.log"). The folder is created when missing. When the
  // file cannot be opened, each later line tries again.
  CLogger(std::string dir, std::string fileName);
  virtual ~CLogger();
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;

  // Printf-style wide formats (see QMBASE::Format). A text that comes out
  // empty writes no line.
  void LogError(const wchar_t* format, ...);
  void LogInfo(const wchar_t* format, ...);
  void LogErrorV(const wchar_t* format, va_list args);
  void LogInfoV(const wchar_t* format, va_list args);

  // Writes one finished line (a "\n" is added) and flushes it.
  void WriteLine(const std::string& line);

  const std::string& GetFilePath() const { return m_strFilePath; }

 private:
  void Log(int level, const char* prefix, const wchar_t* format, va_list args);

  FILE* m_pFile = nullptr;
  int m_iLevel = 4;
  std::string m_strDir;
  std::string m_strFileName;
  std::string m_strFilePath;
  std::mutex m_cs;  // innermost lock: covers reopen, write and flush
};

}  // namespace LOGGER
