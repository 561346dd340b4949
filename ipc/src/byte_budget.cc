/*
 * Makes the two process-wide byte budgets on first use, limited by Channel's constants, and never
 * destroys them.
 */
#include "ipc/byte_budget.h"

#include "ipc/ipc_channel.h"

namespace IPC {

ByteBudget& ByteBudget::PartialInput() {
  static ByteBudget* budget = new ByteBudget(Channel::kProcessPartialLimit);
  return *budget;
}

ByteBudget& ByteBudget::Output() {
  static ByteBudget* budget = new ByteBudget(Channel::kProcessOutputLimit);
  return *budget;
}

}  // namespace IPC
