#ifndef IPC_TRACE_H_
#define IPC_TRACE_H_

// The module's trace: lines are formatted as "[TUVROK:IPC][function][line:N]text"
// and discarded. The call sites stay so that a build can route them somewhere.
void IPC_Trace(const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define IPC_TRACE(...) IPC_Trace(__FUNCTION__, __LINE__, __VA_ARGS__)

#endif  // IPC_TRACE_H_
