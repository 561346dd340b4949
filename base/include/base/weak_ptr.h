#ifndef BASE_WEAK_PTR_H_
#define BASE_WEAK_PTR_H_

#include <type_traits>

#include "base/lock.h"
#include "base/ref_counted.h"

// Weak pointers: a WeakPtr<T> names an object without keeping it alive and
// becomes null once the object (or its WeakPtrFactory) is destroyed.
//
// WeakPtrs may be copied and used on any thread. For an object that is
// reference counted with a thread-safe count, WeakPtr::Lock() turns the weak
// pointer into a counted reference in one atomic step: it succeeds only while
// the object's count is still above zero, so an object whose last reference
// has gone elsewhere is never reached again. get() gives the raw pointer and is
// only sound on the thread that controls the object's lifetime.

namespace base {

namespace internal {

// Shared between an object and its weak pointers; outlives the object.
class WeakReferenceFlag : public RefCountedThreadSafe<WeakReferenceFlag> {
 public:
  WeakReferenceFlag() : valid_(true) {}

  void Invalidate() {
    AutoLock hold(lock_);
    valid_ = false;
  }
  bool IsValid() {
    AutoLock hold(lock_);
    return valid_;
  }
  // While held, the object cannot finish its destruction.
  Lock& lock() { return lock_; }
  bool valid_unlocked() const { return valid_; }

 private:
  friend class RefCountedThreadSafe<WeakReferenceFlag>;
  ~WeakReferenceFlag() {}

  Lock lock_;
  bool valid_;
};

}  // namespace internal

template <typename T>
class SupportsWeakPtr;
template <typename T>
class WeakPtrFactory;

template <typename T>
class WeakPtr {
 public:
  WeakPtr() : ptr_(nullptr) {}
  template <typename U>
  WeakPtr(const WeakPtr<U>& other) : flag_(other.flag_), ptr_(other.ptr_) {}

  // The object, or null once it is gone. Sound only where the object cannot
  // be destroyed concurrently.
  T* get() const { return (flag_.get() && flag_->IsValid()) ? ptr_ : nullptr; }
  operator T*() const { return get(); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }

  // A counted reference to the object while it is still referenced, else null.
  scoped_refptr<T> Lock() const {
    static_assert(std::is_base_of<subtle::RefCountedThreadSafeBase, T>::value,
                  "Lock() needs a RefCountedThreadSafe object");
    if (!flag_.get())
      return nullptr;
    AutoLock hold(flag_->lock());
    if (!flag_->valid_unlocked() || !ptr_->AddRefIfNonZero())
      return nullptr;
    return scoped_refptr<T>::Adopt(ptr_);
  }

  void reset() {
    flag_ = nullptr;
    ptr_ = nullptr;
  }

 private:
  template <typename U>
  friend class WeakPtr;
  friend class SupportsWeakPtr<T>;
  friend class WeakPtrFactory<T>;

  WeakPtr(const scoped_refptr<internal::WeakReferenceFlag>& flag, T* ptr)
      : flag_(flag), ptr_(ptr) {}

  scoped_refptr<internal::WeakReferenceFlag> flag_;
  T* ptr_;
};

// A base that lets an object hand out weak pointers to itself: class T :
// public ..., public base::SupportsWeakPtr<T>. The pointers are invalidated
// when this base is destroyed; list it after the reference-count base so that
// the count outlives it.
template <typename T>
class SupportsWeakPtr {
 public:
  SupportsWeakPtr() : flag_(new internal::WeakReferenceFlag) {}

  WeakPtr<T> AsWeakPtr() { return WeakPtr<T>(flag_, static_cast<T*>(this)); }

 protected:
  ~SupportsWeakPtr() { flag_->Invalidate(); }

 private:
  scoped_refptr<internal::WeakReferenceFlag> flag_;
  SupportsWeakPtr(const SupportsWeakPtr&) = delete;
  void operator=(const SupportsWeakPtr&) = delete;
};

// A member that hands out weak pointers to its owner; declare it last so that
// the pointers are invalidated before the other members go.
template <typename T>
class WeakPtrFactory {
 public:
  explicit WeakPtrFactory(T* ptr) : ptr_(ptr) {}
  ~WeakPtrFactory() { InvalidateWeakPtrs(); }

  WeakPtr<T> GetWeakPtr() {
    if (!flag_.get())
      flag_ = new internal::WeakReferenceFlag;
    return WeakPtr<T>(flag_, ptr_);
  }
  void InvalidateWeakPtrs() {
    if (flag_.get()) {
      flag_->Invalidate();
      flag_ = nullptr;
    }
  }
  bool HasWeakPtrs() const { return flag_.get() && !flag_->HasOneRef(); }

 private:
  scoped_refptr<internal::WeakReferenceFlag> flag_;
  T* ptr_;
  WeakPtrFactory(const WeakPtrFactory&) = delete;
  void operator=(const WeakPtrFactory&) = delete;
};

}  // namespace base

#endif  // BASE_WEAK_PTR_H_
