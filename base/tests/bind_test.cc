/*
 * Checks how bound callbacks own their arguments. Ref-counted receivers stay alive as long as any
 * copy of a callback holds them, and Unretained adds no reference. Owned, Passed and move-only
 * values are freed with a callback that never ran. Pending loop tasks are destroyed along with the
 * loop.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/callback.h"
#include "base/message_loop.h"
#include "base/thread.h"
#include "base/waitable_event.h"

namespace {

class Counted : public base::RefCountedThreadSafe<Counted> {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  void Set(int v) { value = v; }
  int Sum(int a, int b) const { return value + a + b; }
  void Take(std::unique_ptr<int> p) { value = *p; }
  int value = 0;

 private:
  friend class base::RefCountedThreadSafe<Counted>;
  // The destructor is private, so only the last release through RefCountedThreadSafe deletes the
  // object; each deletion increments the counter the tests read.
  ~Counted() { ++*destroyed_; }
  int* destroyed_;
};

struct DeleteCounter {
  explicit DeleteCounter(int* n) : count(n) {}
  ~DeleteCounter() { ++*count; }
  int* count;
};

// Binding only user_data leaves three trailing parameters; from_id 10001 with "hello" and size 5
// writes "10001:hello".
bool Listener(void* user_data, int from_id, const void* data, unsigned size) {
  auto* out = static_cast<std::string*>(user_data);
  *out = std::to_string(from_id) + ":" + std::string(static_cast<const char*>(data), size);
  return true;
}

TEST(Bind, MethodOfRefCountedObjectHoldsReferenceUntilCallbackGoes) {
  int destroyed = 0;
  // No scoped_refptr holds obj, so the bound callback holds its only reference, and obj dies when
  // the last copy is reset.
  Counted* obj = new Counted(&destroyed);
  base::Closure task = base::Bind(&Counted::Set, obj, 42);
  base::Closure copy = task;  // copies share one bound state
  task.Reset();
  EXPECT_TRUE(task.is_null());
  copy.Run();
  EXPECT_EQ(obj->value, 42);
  EXPECT_EQ(destroyed, 0);
  copy.Reset();
  EXPECT_EQ(destroyed, 1);  // the callback held the only reference
}

TEST(Bind, UnretainedTakesNoReference) {
  int destroyed = 0;
  scoped_refptr<Counted> obj(new Counted(&destroyed));
  base::Closure task = base::Bind(&Counted::Set, base::Unretained(obj.get()), 1);
  // Still one reference after binding: Unretained took none, so obj must outlive the task.
  EXPECT_TRUE(obj->HasOneRef());
  task.Run();
  EXPECT_EQ(obj->value, 1);
}

TEST(Bind, PartialApplicationLeavesTrailingArguments) {
  std::string out;
  base::Callback<bool(int, const void*, unsigned)> cb = base::Bind(&Listener, &out);
  EXPECT_TRUE(cb.Run(10001, "hello", 5));
  EXPECT_EQ(out, "10001:hello");

  int destroyed = 0;
  scoped_refptr<Counted> obj(new Counted(&destroyed));
  obj->value = 100;
  base::Callback<int(int)> sum = base::Bind(&Counted::Sum, obj, 20);
  // 100 from value, 20 bound, 3 passed: 123.
  EXPECT_EQ(sum.Run(3), 123);
  // A callback with a result also serves as a closure.
  base::Closure as_closure = base::Bind(&Counted::Set, obj, 7);
  base::Callback<int()> with_result = base::Bind(&Counted::Sum, obj, 1, 2);
  as_closure.Run();
  base::Closure discarding = with_result;
  discarding.Run();
  // as_closure set value to 7 and discarding dropped its result, so 7 + 1 + 2 gives 10.
  EXPECT_EQ(with_result.Run(), 10);
}

TEST(Bind, OwnedAndMoveOnlyArgumentsAreFreedWhenTheTaskIsDropped) {
  int deletes = 0;
  {
    base::Closure owned = base::Bind([](DeleteCounter*) {}, base::Owned(new DeleteCounter(&deletes)));
    base::Closure passed = base::Bind([](std::unique_ptr<DeleteCounter>) {},
                                      base::Passed(std::make_unique<DeleteCounter>(&deletes)));
    base::Closure direct = base::Bind([](std::unique_ptr<DeleteCounter>) {},
                                      std::make_unique<DeleteCounter>(&deletes));
    EXPECT_EQ(deletes, 0);
  }
  // One delete each for the Owned pointer, the Passed unique_ptr and the unique_ptr bound by move.
  EXPECT_EQ(deletes, 3);  // never run, all freed

  // A run hands the moved value over; the callee frees it.
  int destroyed = 0;
  scoped_refptr<Counted> obj(new Counted(&destroyed));
  base::Closure take = base::Bind(&Counted::Take, obj, std::make_unique<int>(9));
  take.Run();
  EXPECT_EQ(obj->value, 9);
}

TEST(Bind, DroppedDelayedTaskReleasesItsObjectOnLoopDestruction) {
  int destroyed = 0;
  {
    base::MessageLoop loop;
    // The 60 s delay keeps the task pending; destroying the loop destroys the callback, releasing
    // the Counted's only reference, and deletes the DeleteSoon object, giving 2.
    loop.PostDelayedTask(FROM_HERE, base::Bind(&Counted::Set, new Counted(&destroyed), 1),
                         base::TimeDelta::FromSeconds(60));
    loop.DeleteSoon(FROM_HERE, new DeleteCounter(&destroyed));
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
