#include "IPC_Trace.h"

#include <cstdarg>

void IPC_Trace(const char* function, int line, const char* format, ...) {
  // Formatting is skipped: the line would be dropped right away.
  (void)function;
  (void)line;
  (void)format;
}
