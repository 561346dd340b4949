/*
 * Counts references atomically, and the Release that reaches zero calls OnFinalRelease and then
 * deletes the object.
 */
#include "RuDede/DMRefNum.h"

namespace DM {

DMRefNum::~DMRefNum() = default;

long DMRefNum::AddRef() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

long DMRefNum::Release() {
  // acq_rel makes every thread's earlier writes visible before the final delete.
  long left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    OnFinalRelease();
    delete this;
  }
  return left;
}

}  // namespace DM
