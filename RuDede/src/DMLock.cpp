/*
 * DMLock forwards to a std::mutex. DMAutoLock locks in its constructor and unlocks in its
 * destructor, and does neither for a null lock.
 */
#include "RuDede/DMLock.h"

namespace DM {

void DMLock::Lock() { m_mutex.lock(); }
void DMLock::Unlock() { m_mutex.unlock(); }
bool DMLock::TryLock() { return m_mutex.try_lock(); }

DMAutoLock::DMAutoLock(DMLock* lock) : m_pLock(lock) {
  if (m_pLock) m_pLock->Lock();
}

DMAutoLock::~DMAutoLock() {
  if (m_pLock) m_pLock->Unlock();
}

}  // namespace DM
