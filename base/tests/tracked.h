#ifndef BASE_TESTS_TRACKED_H_
#define BASE_TESTS_TRACKED_H_

#include <atomic>

#include "base/bind.h"
#include "base/location.h"
#include "base/message_loop_proxy.h"
#include "base/ref_counted.h"

// Counts its live instances, so a test sees when a dropped task released
// what it held.
struct Tracked : base::RefCountedThreadSafe<Tracked> {
  static inline std::atomic<int> live{0};
  Tracked() { ++live; }
  void Touch() {}

 private:
  friend class base::RefCountedThreadSafe<Tracked>;
  ~Tracked() { --live; }
};

// Posts to its proxy when it is destroyed, a task that holds a new Tracked:
// held by a task that a stopped loop refuses, it makes the refusal post again.
struct PostsWhenDestroyed : base::RefCountedThreadSafe<PostsWhenDestroyed> {
  explicit PostsWhenDestroyed(scoped_refptr<base::MessageLoopProxy> p) : proxy(std::move(p)) {}
  void Touch() {}
  scoped_refptr<base::MessageLoopProxy> proxy;

 private:
  friend class base::RefCountedThreadSafe<PostsWhenDestroyed>;
  ~PostsWhenDestroyed() {
    proxy->PostTask(FROM_HERE, base::Bind(&Tracked::Touch, make_scoped_refptr(new Tracked)));
  }
};

#endif  // BASE_TESTS_TRACKED_H_
