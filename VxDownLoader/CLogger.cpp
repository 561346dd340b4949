/*
 * Writes time-stamped log lines to one append-mode file chosen at construction. The constructor
 * settles the folder and file name and opens the file. LogError and LogInfo, and their va_list
 * forms, pass through Log, which filters by level, formats the wide text, converts it to narrow
 * text and adds the stamp. WriteLine then appends the line under the mutex, reopening the file
 * when it is not open.
 */
#include "CLogger.h"

#include <limits.h>
#include <unistd.h>

#include <ctime>

#include "QmBase/FileHelper.h"
#include "QmBase/Format.h"
#include "QmBase/QmString.h"

namespace LOGGER {

const char* const kPrefixFatal = "[Fatal] : ";
const char* const kPrefixError = "[Error] : ";
const char* const kPrefixWarning = "[Warning] : ";
const char* const kPrefixInfo = "[Info] : ";

namespace {

struct tm LocalNow() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return t;
}

std::string ProgramFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminating NUL, so the string is built from the returned length.
  std::string full(path, static_cast<size_t>(n));
  size_t slash = full.rfind('/');
  return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
}

}  // namespace

CLogger::CLogger(std::string dir, std::string fileName)
    : m_strDir(std::move(dir)), m_strFileName(std::move(fileName)) {
  // Backslashes become slashes so that folders given in Windows form still join with "/".
  for (char& c : m_strDir) {
    if (c == '\\') c = '/';
  }
  // When readlink fails too, the folder stays empty and the next line turns it into "/".
  if (m_strDir.empty()) m_strDir = ProgramFolder();
  if (m_strDir.empty() || m_strDir.back() != '/') m_strDir += '/';
  FileHelper::MakeSureDirectoryExist(QMBASE::a2w(m_strDir, 0));
  if (m_strFileName.empty()) {
    struct tm t = LocalNow();
    char name[96];
    snprintf(name, sizeof(name), "%04d%02d%02d_%02d%02d%02d.log", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
    m_strFileName = name;
  }
  m_strFilePath = m_strDir + m_strFileName;
  m_pFile = fopen(m_strFilePath.c_str(), "a+e");
}

CLogger::~CLogger() {
  std::lock_guard<std::mutex> lock(m_cs);
  if (m_pFile) {
    fclose(m_pFile);
    m_pFile = nullptr;
  }
}

void CLogger::LogError(const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  Log(2, kPrefixError, format, ap);
  va_end(ap);
}

void CLogger::LogInfo(const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  Log(4, kPrefixInfo, format, ap);
  va_end(ap);
}

void CLogger::LogErrorV(const wchar_t* format, va_list args) { Log(2, kPrefixError, format, args); }
void CLogger::LogInfoV(const wchar_t* format, va_list args) { Log(4, kPrefixInfo, format, args); }

void CLogger::Log(int level, const char* prefix, const wchar_t* format, va_list args) {
  // Smaller levels are more severe: with m_iLevel 4 both error (2) and info (4) lines pass; at 3
  // info lines are dropped.
  if (m_iLevel < level) return;
  // Formatting, conversion and the time stamp happen outside the lock.
  std::string text = QMBASE::w2a(QMBASE::FormatV(format, args), 0);
  if (text.empty()) return;
  struct tm t = LocalNow();
  char stamp[96];
  snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min, t.tm_sec);
  WriteLine(std::string(stamp) + prefix + text);
}

void CLogger::WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(m_cs);
  if (!m_pFile) {
    m_pFile = fopen(m_strFilePath.c_str(), "a+e");
    if (!m_pFile) return;
  }
  fwrite(line.data(), 1, line.size(), m_pFile);
  fputc('\n', m_pFile);
  fflush(m_pFile);
}

}  // namespace LOGGER
