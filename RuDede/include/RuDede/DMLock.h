#pragma once

#include <mutex>

#include "RuDede/DMExport.h"

namespace DM {

// A plain, non-recursive lock. A thread must not take it twice.
class DM_EXPORT DMLock {
 public:
  DMLock() = default;
  DMLock(const DMLock&) = delete;
  DMLock& operator=(const DMLock&) = delete;

  void Lock();
  void Unlock();
  bool TryLock();

 private:
  std::mutex m_mutex;
};

// Holds a DMLock for the lifetime of the guard.
class DM_EXPORT DMAutoLock {
 public:
  explicit DMAutoLock(DMLock* lock);
  explicit DMAutoLock(DMLock& lock) : DMAutoLock(&lock) {}
  ~DMAutoLock();
  DMAutoLock(const DMAutoLock&) = delete;
  DMAutoLock& operator=(const DMAutoLock&) = delete;

 private:
  DMLock* m_pLock;
};

}  // namespace DM
