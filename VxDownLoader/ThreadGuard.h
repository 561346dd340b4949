#pragma once

#include <exception>
#include <string>

#include "LogManager.h"
#include "QmBase/DebugHelper.h"
#include "QmBase/QmString.h"

// Runs `work` where a library thread (or the main thread) enters the
// downloader. An exception that `work` lets out ends there: it is written to
// the debug trace and the error log under `where`, and the thread goes on.
// True when `work` ended normally.
template <typename Work>
bool RunGuarded(const wchar_t* where, Work&& work) {
  std::wstring what;
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    what = QMBASE::a2w(e.what() ? e.what() : "", 65001);
  } catch (...) {
    what = L"unknown exception";
  }
  DebugHelper::FmtDebugOut(L"VXDL: %s: %s", where, what.c_str());
  LOG_ERROR(L"%s: %s", where, what.c_str());
  return false;
}
