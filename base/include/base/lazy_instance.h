#ifndef BASE_LAZY_INSTANCE_H_
#define BASE_LAZY_INSTANCE_H_

#include <atomic>
#include <cstdint>
#include <new>

#include "base/at_exit.h"
#include "base/platform_thread.h"

// A global created on first use, thread-safely. Declare it at namespace scope:
//   static base::LazyInstance<Foo>::Leaky g_foo = LAZY_INSTANCE_INITIALIZER;
// It needs no static constructor. The default form is destroyed by the
// AtExitManager (when one exists at creation); the Leaky form never is.

#define LAZY_INSTANCE_INITIALIZER \
  {}

namespace base {

template <typename T>
struct DefaultLazyInstanceTraits {
  static constexpr bool kRegisterOnExit = true;
};

template <typename T>
struct LeakyLazyInstanceTraits {
  static constexpr bool kRegisterOnExit = false;
};

template <typename T, typename Traits = DefaultLazyInstanceTraits<T> >
class LazyInstance {
 public:
  typedef LazyInstance<T, LeakyLazyInstanceTraits<T> > Leaky;

  constexpr LazyInstance() : state_(kNone), buf_{} {}

  T& Get() { return *Pointer(); }

  T* Pointer() {
    if (state_.load(std::memory_order_acquire) != kCreated)
      Create();
    return instance();
  }

  // Whether the instance exists (it may be gone again after the AtExitManager ran).
  bool IsCreated() const { return state_.load(std::memory_order_acquire) == kCreated; }

 private:
  enum : int { kNone = 0, kCreating = 1, kCreated = 2 };

  T* instance() { return reinterpret_cast<T*>(buf_); }

  void Create() {
    int expected = kNone;
    if (state_.compare_exchange_strong(expected, kCreating, std::memory_order_acq_rel)) {
      new (buf_) T();
      state_.store(kCreated, std::memory_order_release);
      PlatformThread::WakeAll(&state_);
      if (Traits::kRegisterOnExit)
        AtExitManager::RegisterCallback(&LazyInstance::OnExit, this);
      return;
    }
    // Another thread creates it: sleep until it is done, as a constructor may
    // take a while and its thread may have been preempted.
    while (state_.load(std::memory_order_acquire) != kCreated)
      PlatformThread::WaitWhile(&state_, kCreating);
  }

  static void OnExit(void* lazy) {
    LazyInstance* self = static_cast<LazyInstance*>(lazy);
    self->instance()->~T();
    self->state_.store(kNone, std::memory_order_release);
  }

  std::atomic<int> state_;
  alignas(T) unsigned char buf_[sizeof(T)];
};

}  // namespace base

#endif  // BASE_LAZY_INSTANCE_H_
