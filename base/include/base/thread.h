#ifndef BASE_THREAD_H_
#define BASE_THREAD_H_

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "base/basictypes.h"
#include "base/message_loop.h"
#include "base/message_loop_proxy.h"
#include "base/platform_thread.h"

namespace base {

// A thread that runs a message loop of its own. The name is given to the OS
// (as shown by ps, top and debuggers; cut to 15 bytes).
class Thread {
 public:
  struct Options {
    Options() : message_loop_type(MessageLoop::TYPE_DEFAULT), stack_size(0) {}
    Options(MessageLoop::Type type, size_t size) : message_loop_type(type), stack_size(size) {}

    MessageLoop::Type message_loop_type;
    size_t stack_size;  // 0: the system's default
    // The thread is background plumbing: where it inherited SCHED_OTHER it
    // runs under SCHED_BATCH while the processors are free (a wake-up then
    // does not preempt the thread where it lands, often the one that woke
    // it and is about to sleep), and under SCHED_OTHER again while they are
    // short. Any other inherited scheduling stays (see BackgroundPolicy).
    bool background = false;
  };

  explicit Thread(const char* name);
  // Stops the thread if it still runs.
  virtual ~Thread();

  // The thread's body: creates the loop, then Init(), Run(), CleanUp().
  virtual void ThreadMain();

 protected:
  // Called on the new thread before its loop runs.
  virtual void Init() {}
  // Runs the loop until it is quit.
  virtual void Run(MessageLoop* message_loop);
  // Called on the thread after its loop has ended, before the loop is gone.
  virtual void CleanUp() {}

 public:
  bool Start();
  // Returns once the new thread runs its message loop. False when the thread
  // could not be created.
  bool StartWithOptions(const Options& options);

  // Asks the loop to quit and waits until the thread has ended. Every task
  // already due runs first (also those posted meanwhile); delayed tasks not
  // yet due are destroyed unrun. Not from the thread itself.
  void Stop();

  // The thread's loop while it runs, else null. After Stop() the loop object
  // stays valid (refusing tasks) until the Thread is destroyed or restarted.
  MessageLoop* message_loop() const { return message_loop_.load(std::memory_order_acquire); }
  scoped_refptr<MessageLoopProxy> message_loop_proxy() const;

  const std::string& thread_name() const { return name_; }
  PlatformThreadId thread_id() const { return thread_id_.load(std::memory_order_acquire); }
  bool IsRunning() const { return message_loop() != nullptr; }

 private:
  static void* ThreadFunc(void* arg);

  const std::string name_;
  Options options_;
  bool started_;
  pthread_t handle_;
  std::atomic<MessageLoop*> message_loop_;
  std::atomic<PlatformThreadId> thread_id_;
  std::unique_ptr<MessageLoop> loop_owner_;
  struct StartupData;
  StartupData* startup_data_;

  DISALLOW_COPY_AND_ASSIGN(Thread);
};

}  // namespace base

#endif  // BASE_THREAD_H_
