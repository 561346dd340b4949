#ifndef BASE_REF_COUNTED_H_
#define BASE_REF_COUNTED_H_

#include <atomic>
#include <cstddef>
#include <utility>

#include "base/basictypes.h"

namespace base {

namespace subtle {

// Count for objects used on one thread only.
class RefCountedBase {
 public:
  bool HasOneRef() const { return ref_count_ == 1; }

 protected:
  RefCountedBase() : ref_count_(0) {}
  ~RefCountedBase() {}
  void AddRef() const { ++ref_count_; }
  // True when the count reached zero.
  bool Release() const { return --ref_count_ == 0; }

 private:
  mutable int ref_count_;
  DISALLOW_COPY_AND_ASSIGN(RefCountedBase);
};

// Count with atomic updates, for objects shared between threads.
class RefCountedThreadSafeBase {
 public:
  bool HasOneRef() const { return ref_count_.load(std::memory_order_acquire) == 1; }

  // Takes a reference only while the count is above zero, as one atomic step.
  // A weak pointer uses it to hold an object that may be released elsewhere.
  bool AddRefIfNonZero() const {
    int c = ref_count_.load(std::memory_order_relaxed);
    while (c > 0) {
      if (ref_count_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel,
                                           std::memory_order_relaxed))
        return true;
    }
    return false;
  }

 protected:
  RefCountedThreadSafeBase() : ref_count_(0) {}
  ~RefCountedThreadSafeBase() {}
  // A count of zero means no other thread can hold the object yet (the
  // first reference of a new object), so a plain store takes it: a locked
  // add would wait for every store still pending, such as the ones that
  // just filled the object.
  void AddRef() const {
    if (ref_count_.load(std::memory_order_relaxed) == 0)
      ref_count_.store(1, std::memory_order_relaxed);
    else
      ref_count_.fetch_add(1, std::memory_order_relaxed);
  }
  // True when the count reached zero.
  bool Release() const { return ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  // The same for a class that hands out no weak pointers. Then nobody can
  // take a new reference while the caller holds the only one, so a count of
  // one is seen with a plain load, not a locked step that would wait for
  // the caller's pending stores.
  bool ReleaseUnshared() const {
    if (ref_count_.load(std::memory_order_acquire) == 1)
      return true;
    return Release();
  }

 private:
  mutable std::atomic<int> ref_count_;
  DISALLOW_COPY_AND_ASSIGN(RefCountedThreadSafeBase);
};

}  // namespace subtle

// Base for single-thread reference-counted classes: class T : public RefCounted<T>.
template <class T>
class RefCounted : public subtle::RefCountedBase {
 public:
  RefCounted() {}
  void AddRef() const { subtle::RefCountedBase::AddRef(); }
  void Release() const {
    if (subtle::RefCountedBase::Release())
      delete static_cast<const T*>(this);
  }

 protected:
  ~RefCounted() {}
};

template <class T, typename Traits>
class RefCountedThreadSafe;

// Deletes the object when its last reference goes.
template <typename T>
struct DefaultRefCountedThreadSafeTraits {
  static void Destruct(const T* x) {
    RefCountedThreadSafe<T, DefaultRefCountedThreadSafeTraits>::DeleteInternal(x);
  }
};

// Base for reference-counted classes shared between threads. Traits::Destruct
// decides what happens when the count reaches zero (a class may route it through
// a virtual OnDestruct(), for example). A class with a private destructor
// declares friend class base::RefCountedThreadSafe<T>.
template <class T, typename Traits = DefaultRefCountedThreadSafeTraits<T> >
class RefCountedThreadSafe : public subtle::RefCountedThreadSafeBase {
 public:
  RefCountedThreadSafe() {}
  void AddRef() const { subtle::RefCountedThreadSafeBase::AddRef(); }
  void Release() const {
    if (subtle::RefCountedThreadSafeBase::Release())
      Traits::Destruct(static_cast<const T*>(this));
  }

 protected:
  ~RefCountedThreadSafe() {}

 private:
  friend struct DefaultRefCountedThreadSafeTraits<T>;
  static void DeleteInternal(const T* x) { delete x; }
};

}  // namespace base

// A counted reference: holds one reference to a T with AddRef()/Release().
template <class T>
class scoped_refptr {
 public:
  typedef T element_type;

  scoped_refptr() : ptr_(nullptr) {}
  scoped_refptr(std::nullptr_t) : ptr_(nullptr) {}
  scoped_refptr(T* p) : ptr_(p) {
    if (ptr_)
      ptr_->AddRef();
  }
  scoped_refptr(const scoped_refptr<T>& r) : ptr_(r.ptr_) {
    if (ptr_)
      ptr_->AddRef();
  }
  template <typename U>
  scoped_refptr(const scoped_refptr<U>& r) : ptr_(r.get()) {
    if (ptr_)
      ptr_->AddRef();
  }
  scoped_refptr(scoped_refptr<T>&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
  template <typename U>
  scoped_refptr(scoped_refptr<U>&& r) noexcept : ptr_(r.release()) {}

  ~scoped_refptr() {
    if (ptr_)
      ptr_->Release();
  }

  // Takes over a reference that the caller already holds (no AddRef).
  static scoped_refptr<T> Adopt(T* p) {
    scoped_refptr<T> r;
    r.ptr_ = p;
    return r;
  }
  // Gives up the reference without releasing it.
  T* release() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

  T* get() const { return ptr_; }
  operator T*() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }

  scoped_refptr<T>& operator=(T* p) {
    if (p)
      p->AddRef();
    T* old = ptr_;
    ptr_ = p;
    if (old)
      old->Release();
    return *this;
  }
  scoped_refptr<T>& operator=(const scoped_refptr<T>& r) { return *this = r.ptr_; }
  template <typename U>
  scoped_refptr<T>& operator=(const scoped_refptr<U>& r) { return *this = r.get(); }
  scoped_refptr<T>& operator=(scoped_refptr<T>&& r) noexcept {
    scoped_refptr<T>(std::move(r)).swap(*this);
    return *this;
  }
  scoped_refptr<T>& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }

  void swap(scoped_refptr<T>& r) noexcept { std::swap(ptr_, r.ptr_); }

 private:
  T* ptr_;
};

template <typename T>
scoped_refptr<T> make_scoped_refptr(T* t) {
  return scoped_refptr<T>(t);
}

#endif  // BASE_REF_COUNTED_H_
