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
// The range is wide because the two sides' costs differ by build (sanitizers).
void Delay(int round) {
  for (volatile int spin = 0; spin < (round / 2 % 128) * 64; ++spin) {
  }
}

// Spins hot for a while (so both sides meet the race at full speed), then
// yields, so that a loaded machine still makes progress.
void SpinUntil(const std::atomic<int>& value, int wanted) {
  for (int spins = 0; value.load() != wanted; ++spins) {
    if (spins > 20000)
      std::this_thread::yield();
  }
}

TEST(WeakPtr, LockRacingLastRelease) {
  const int kRounds = 2000;
  std::atomic<int> armed{-1}, finished{-1}, destroyed{0};
  base::WeakPtr<Host> weak;  // handed over through |armed| / |finished|
  int locked = 0;
  std::thread locker([&] {
    for (int round = 0; round < kRounds; ++round) {
      SpinUntil(armed, round);
      if (round % 2)
        Delay(round);
      scoped_refptr<Host> strong = weak.Lock();
      if (strong) {
        ++locked;
        strong->Touch();  // must be a live object
        EXPECT_EQ(destroyed.load(), round);
      }
      strong = nullptr;
      finished.store(round);
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    Host* raw = new Host(&destroyed);
    raw->AddRef();
    weak = raw->AsWeakPtr();
    armed.store(round);
    if (round % 2 == 0)
      Delay(round);
    raw->Release();
    SpinUntil(finished, round);
    // Destroyed exactly once, by whichever side dropped the last reference.
    EXPECT_EQ(destroyed.load(), round + 1);
    EXPECT_EQ(weak.Lock().get(), nullptr);
  }
  locker.join();
  // Both outcomes are legal; neither may crash, leak or resurrect the object.
  RecordProperty("locked_rounds", locked);
}

}  // namespace
