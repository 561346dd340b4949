#ifndef IPC_THREADID_H_
#define IPC_THREADID_H_

// The module's threads; the value indexes the thread table and is the first
// argument of every post.
enum IPC_ThreadId {
  THREAD_MAIN = 0,   // "MainThread": hosts, sends, server routing
  THREAD_IO = 1,     // "IOThread": all socket traffic and message filters
  THREAD_EVENT = 2,  // "EventThread": callback registries and user callbacks
};

const int IPC_THREAD_COUNT = 3;

#endif  // IPC_THREADID_H_
