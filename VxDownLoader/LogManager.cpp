/*
 * Holds the file logger behind a shared mutex. Log calls take it shared and use the logger only
 * while holding it. InitLogger and UnInitLogger swap the pointer under the exclusive hold.
 */
#include "LogManager.h"

#include <mutex>

#include "GlobalManager.h"
#include "QmBase/FileHelper.h"
#include "QmBase/QmString.h"

LogManager* LogManager::GetInstance() {
  // Never destroyed: late callbacks at process exit still find the holder.
  static LogManager* instance = new LogManager;
  return instance;
}

bool LogManager::InitLogger() {
  std::wstring folder = GlobalManager::GetInstance()->getLocalDownloadLogRelPath();
  FileHelper::MakeSureDirectoryExist(folder);
  LOGGER::CLogger* logger = new LOGGER::CLogger(QMBASE::w2a(folder, 0), std::string());
  LOGGER::CLogger* previous = nullptr;
  {
    std::unique_lock<std::shared_mutex> lock(m_lock);
    previous = m_pLogger;
    m_pLogger = logger;
  }
  // Deleting after the exclusive hold is released is possible because no log call can still be
  // using the old logger once the swap has acquired the lock.
  delete previous;
  return true;
}

void LogManager::UnInitLogger() {
  LOGGER::CLogger* logger = nullptr;
  {
    std::unique_lock<std::shared_mutex> lock(m_lock);
    logger = m_pLogger;
    m_pLogger = nullptr;
  }
  delete logger;
}

void LogManager::LogError(const wchar_t* format, ...) {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  if (!m_pLogger) return;
  va_list ap;
  va_start(ap, format);
  m_pLogger->LogErrorV(format, ap);
  va_end(ap);
}

void LogManager::LogInfo(const wchar_t* format, ...) {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  if (!m_pLogger) return;
  va_list ap;
  va_start(ap, format);
  m_pLogger->LogInfoV(format, ap);
  va_end(ap);
}
