#pragma once

#include <cstdint>

#include "QmBase/QmBaseExport.h"

// Base of the synchronisation objects (critical section, event, mutex,
// semaphore).
class QMBASE_EXPORT CSynchronousObject {
 public:
  virtual ~CSynchronousObject() = default;
  // Objects without a count to release accept every unlock.
  QMBASE_EXPORT_INLINE virtual bool Unlock(int32_t count, int32_t* previous) {
    (void)count;
    (void)previous;
    return true;
  }
};
