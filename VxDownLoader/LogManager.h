#pragma once

#include <shared_mutex>

#include "CLogger.h"

// Holder of the downloader's one file logger. Log calls go through it so
// that a call while no logger exists (before start-up made it, in a process
// that stopped at the single-instance check, or after shutdown deleted it)
// does nothing, also when it races with the deletion.
class LogManager {
 public:
  static LogManager* GetInstance();

  // Creates the logger in the settings' log folder (made when missing);
  // always true. A logger made earlier is replaced and deleted.
  bool InitLogger();
  // Deletes the logger and clears the holder.
  void UnInitLogger();

  void LogError(const wchar_t* format, ...);
  void LogInfo(const wchar_t* format, ...);

  // The logger, or null. Written only by InitLogger and UnInitLogger under
  // m_lock; use the log calls above rather than this pointer.
  LOGGER::CLogger* m_pLogger = nullptr;

 private:
  LogManager() = default;
  std::shared_mutex m_lock;
};

// Error and info lines of the file log: a wide printf-style format and its
// arguments. Texts from outside go in as arguments ("%s"), never as the format.
#define LOG_ERROR(...) LogManager::GetInstance()->LogError(__VA_ARGS__)
#define LOG_INFO(...) LogManager::GetInstance()->LogInfo(__VA_ARGS__)
