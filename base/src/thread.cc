#include "base/thread.h"

#include "base/message_loop.h"
#include "base/waitable_event.h"
#include "message_pump.h"

namespace base {

struct Thread::StartupData {
  explicit StartupData(const Options& o) : options(o), started(false, false) {}
  Options options;
  WaitableEvent started;
};

Thread::Thread(const char* name)
    : name_(name ? name : ""),
      started_(false),
      handle_(),
      message_loop_(nullptr),
      thread_id_(0),
      startup_data_(nullptr) {}

Thread::~Thread() {
  Stop();
}

bool Thread::Start() {
  return StartWithOptions(Options());
}

bool Thread::StartWithOptions(const Options& options) {
  if (started_)
    return false;
  loop_owner_.reset();  // the loop of an earlier run
  options_ = options;
  StartupData data(options);
  startup_data_ = &data;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (options.stack_size > 0)
    pthread_attr_setstacksize(&attr, options.stack_size);
  const int rc = pthread_create(&handle_, &attr, &Thread::ThreadFunc, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    startup_data_ = nullptr;
    return false;
  }
  data.started.Wait();
  startup_data_ = nullptr;
  started_ = true;
  return true;
}

void* Thread::ThreadFunc(void* arg) {
  static_cast<Thread*>(arg)->ThreadMain();
  return nullptr;
}

void Thread::ThreadMain() {
  thread_id_.store(PlatformThread::CurrentId(), std::memory_order_release);
  PlatformThread::SetName(name_.c_str());

  const MessageLoop::Type type = startup_data_->options.message_loop_type;
  MessageLoop* loop = type == MessageLoop::TYPE_IO ? new MessageLoopForIO : new MessageLoop(type);
  loop->stop_accepting_on_quit_ = true;
  if (startup_data_->options.background) loop->pump_->StartBackground();
  loop_owner_.reset(loop);
  message_loop_.store(loop, std::memory_order_release);

  Init();
  startup_data_->started.Signal();  // |startup_data_| is gone after this

  Run(loop);
  CleanUp();
  // Tasks not yet due are destroyed here, on the thread, before Stop() returns.
  loop->Shutdown();
  loop->DetachFromThread();
  message_loop_.store(nullptr, std::memory_order_release);
}

void Thread::Run(MessageLoop* message_loop) {
  message_loop->Run();
}

void Thread::Stop() {
  if (!started_)
    return;
  // Quits once idle: what is due, and what is posted while it drains, still
  // runs. Non-nestable, so that it ends the outermost Run().
  loop_owner_->PostNonNestableTask(FROM_HERE, MessageLoop::QuitClosure());
  ScopedPostBatch::Flush();
  pthread_join(handle_, nullptr);
  started_ = false;
}

scoped_refptr<MessageLoopProxy> Thread::message_loop_proxy() const {
  MessageLoop* loop = message_loop();
  if (!loop)
    return nullptr;
  return loop->message_loop_proxy();
}

}  // namespace base
