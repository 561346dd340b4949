#ifndef BASE_CALLBACK_H_
#define BASE_CALLBACK_H_

#include <type_traits>
#include <utility>

#include "base/ref_counted.h"
#include "base/small_blocks.h"

namespace base {

namespace internal {

// Shared, reference-counted state of a callback: what was bound and how to run it.
// Most are posted to another thread and die there, so they come from
// SmallBlocks. The first reference, the callback's it is made for, is taken
// without a locked step (see RefCountedThreadSafeBase::AddRef).
class BindStateBase : public SmallObject, public subtle::RefCountedThreadSafeBase {
 public:
  void AddRef() const { subtle::RefCountedThreadSafeBase::AddRef(); }
  void Release() const {
    if (subtle::RefCountedThreadSafeBase::Release())
      delete this;
  }
  // Asks for the lines of the objects its bound references point to, ahead
  // of a run on a thread that did not make them.
  virtual void PrefetchBound() const {}

 protected:
  BindStateBase() {}
  virtual ~BindStateBase() {}
};

template <typename Sig>
class RunnableState;

template <typename R, typename... Args>
class RunnableState<R(Args...)> : public BindStateBase {
 public:
  virtual R Run(Args... args) = 0;
};

}  // namespace internal

template <typename Sig>
class Callback;

// A copyable handle to a bound function. Copies share one bound state, which
// (with every bound argument) is destroyed with the last copy.
template <typename R, typename... Args>
class Callback<R(Args...)> {
 public:
  typedef R RunType(Args...);
  typedef internal::RunnableState<R(Args...)> StateType;

  Callback() {}
  explicit Callback(StateType* state) : state_(state) {}
  Callback(const Callback&) = default;
  Callback(Callback&&) noexcept = default;
  Callback& operator=(const Callback&) = default;
  Callback& operator=(Callback&&) noexcept = default;

  // A callback with a result can stand where one without is wanted; the
  // result is discarded.
  template <typename R2,
            typename = typename std::enable_if<std::is_void<R>::value &&
                                               !std::is_void<R2>::value>::type>
  Callback(const Callback<R2(Args...)>& other);

  bool is_null() const { return state_.get() == nullptr; }
  void Reset() { state_ = nullptr; }
  bool Equals(const Callback& other) const { return state_.get() == other.state_.get(); }

  R Run(Args... args) const { return state_->Run(std::forward<Args>(args)...); }

  // Hints for a loop that runs callbacks made on other threads: fetch the
  // bound state, and (once it is at hand) what its references point to.
  void PrefetchState() const { __builtin_prefetch(state_.get()); }
  void PrefetchBound() const {
    if (state_) state_->PrefetchBound();
  }

 private:
  scoped_refptr<StateType> state_;
};

typedef Callback<void()> Closure;

namespace internal {

template <typename R2, typename... Args>
class DiscardResultState : public RunnableState<void(Args...)> {
 public:
  explicit DiscardResultState(const Callback<R2(Args...)>& inner) : inner_(inner) {}
  void Run(Args... args) override { inner_.Run(std::forward<Args>(args)...); }

 private:
  Callback<R2(Args...)> inner_;
};

}  // namespace internal

template <typename R, typename... Args>
template <typename R2, typename>
Callback<R(Args...)>::Callback(const Callback<R2(Args...)>& other)
    : state_(other.is_null() ? nullptr : new internal::DiscardResultState<R2, Args...>(other)) {}

}  // namespace base

#endif  // BASE_CALLBACK_H_
