#pragma once

#include <atomic>

#include "RuDede/DMExport.h"

namespace DM {

// Thread-safe reference count. An object starts with one reference held by
// its creator; the last Release deletes it.
class DM_EXPORT DMRefNum {
 public:
  DMRefNum() = default;
  DMRefNum(const DMRefNum&) : m_refCount(1) {}
  DMRefNum& operator=(const DMRefNum&) { return *this; }

  long AddRef();
  long Release();
  long GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }

 protected:
  virtual ~DMRefNum();
  // Called right before the object deletes itself.
  virtual void OnFinalRelease() {}

 private:
  std::atomic<long> m_refCount{1};
};

}  // namespace DM
