#include "ipc/message_decoder.h"

namespace IPC {

PartialBudget& PartialBudget::Process() {
  // Never destroyed: channels that close while the process exits still give
  // their bytes back to it.
  static PartialBudget* budget = new PartialBudget(kProcessLimit);
  return *budget;
}

}  // namespace IPC
