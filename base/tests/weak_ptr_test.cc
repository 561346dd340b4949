#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/ref_counted.h"
#include "base/weak_ptr.h"

namespace {

class Host : public base::RefCountedThreadSafe<Host>, public base::SupportsWeakPtr<Host> {
 public:
  explicit Host(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  int Touch() { return ++calls_; }

 private:
  friend class base::RefCountedThreadSafe<Host>;
  ~Host() { destroyed_->fetch_add(1); }
  std::atomic<int>* destroyed_;
  int calls_ = 0;
};

TEST(WeakPtr, InvalidatedWhenObjectGoes) {
  std::atomic<int> destroyed{0};
  scoped_refptr<Host> host(new Host(&destroyed));
  base::WeakPtr<Host> weak = host->AsWeakPtr();
  base::WeakPtr<Host> copy = weak;
  EXPECT_EQ(weak.get(), host.get());
  EXPECT_EQ(copy.Lock().get(), host.get());
  host = nullptr;
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(weak.get(), nullptr);
  EXPECT_EQ(copy.Lock().get(), nullptr);
  EXPECT_EQ(base::WeakPtr<Host>().Lock().get(), nullptr);
}

TEST(WeakPtr, FactoryInvalidatesOnRequestAndDestruction) {
  int owner = 0;
  base::WeakPtr<int> weak;
  {
    base::WeakPtrFactory<int> factory(&owner);
    weak = factory.GetWeakPtr();
    EXPECT_EQ(weak.get(), &owner);
    factory.InvalidateWeakPtrs();
    EXPECT_EQ(weak.get(), nullptr);
    weak = factory.GetWeakPtr();  // new pointers after an invalidation work again
    EXPECT_EQ(weak.get(), &owner);
  }
  EXPECT_EQ(weak.get(), nullptr);
}

// One thread drops the last strong reference while another tries to take one
// through the weak pointer. A Lock() must either fail or yield a live object
// that stays alive until released; the object is destroyed exactly once.
// Varies which side of the race gets a head start, so that both orders occur.
void Delay(int round) {
  for (volatile int spin = 0; spin < (round / 2 % 64) * 16; ++spin) {
  }
}

TEST(WeakPtr, LockRacingLastRelease) {
  const int kRounds = 3000;
  int locked = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> destroyed{0};
    std::atomic<bool> ready{false}, go{false};
    Host* raw = new Host(&destroyed);
    raw->AddRef();
    base::WeakPtr<Host> weak = raw->AsWeakPtr();
    bool got = false;
    std::thread locker([&] {
      ready.store(true);
      while (!go.load()) {
      }
      if (round % 2)
        Delay(round);
      scoped_refptr<Host> strong = weak.Lock();
      if (strong) {
        got = true;
        strong->Touch();  // must be a live object
        EXPECT_EQ(destroyed.load(), 0);
      }
    });
    while (!ready.load()) {
    }
    go.store(true);
    if (round % 2 == 0)
      Delay(round);
    raw->Release();
    locker.join();
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(weak.Lock().get(), nullptr);
    locked += got ? 1 : 0;
  }
  // Both outcomes are legal; neither may crash, leak or resurrect the object.
  RecordProperty("locked_rounds", locked);
}

}  // namespace
