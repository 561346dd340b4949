/*
 * Exercises the core helpers: DMAutoLock keeping threads apart, DMRefNum deleting an object
 * exactly once on its last Release, DMDelegate calling and comparing bound members, and IsClass
 * matching names.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RuDede/DMBase.h"
#include "RuDede/DMDelegate.h"
#include "RuDede/DMLock.h"
#include "RuDede/DMRefNum.h"

namespace {

TEST(DMLock, AutoLockSerialisesThreads) {
  DM::DMLock lock;
  long counter = 0;  // guarded by lock only: a race shows under TSan and as a lost count
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        DM::DMAutoLock guard(&lock);
        ++counter;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Four threads each add 20000, so any lost update would show as a smaller total.
  EXPECT_EQ(counter, 80000);
  EXPECT_TRUE(lock.TryLock());  // every guard released it
  lock.Unlock();
}

class Counted : public DM::DMRefNum {
 public:
  explicit Counted(std::atomic<int>* deleted) : m_deleted(deleted) {}

 protected:
  // Counts deletions, so the test can see when the object is destroyed and how many times.
  ~Counted() override { ++*m_deleted; }

 private:
  std::atomic<int>* m_deleted;
};

TEST(DMRefNum, LastReleaseFromAnyThreadDeletesOnce) {
  std::atomic<int> deleted{0};
  Counted* obj = new Counted(&deleted);
  // The creator's reference plus eight more gives nine; the eight thread releases then leave
  // exactly one.
  for (int i = 0; i < 8; ++i) obj->AddRef();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([obj] { obj->Release(); });
  for (auto& th : threads) th.join();
  EXPECT_EQ(obj->GetRefCount(), 1);
  EXPECT_EQ(deleted.load(), 0);
  // The final Release returns zero and runs the destructor once.
  EXPECT_EQ(obj->Release(), 0);
  EXPECT_EQ(deleted.load(), 1);
}

struct Handler {
  int calls = 0;
  bool OnA(const DM::EventSender& s, const DM::Bundle& b) {
    ++calls;
    std::wstring v = b.Get(L"k", L"-");
    last = s.m_strName + ":" + std::string(v.begin(), v.end());
    return true;
  }
  bool OnB(const DM::EventSender&, const DM::Bundle&) { return false; }
  std::string last;
};

TEST(DMDelegate, CallsTheMemberAndComparesByObjectAndMember) {
  Handler h1, h2;
  DM::DMDelegate a(&h1, &Handler::OnA);
  DM::EventSender sender{"EV"};
  DM::Bundle bundle;
  bundle.Set(L"k", L"v");
  EXPECT_TRUE(a(sender, bundle));
  EXPECT_EQ(h1.calls, 1);
  EXPECT_EQ(h1.last, "EV:v");
  EXPECT_EQ(a.GetObject(), &h1);

  // Equality needs both the same object and the same member.
  EXPECT_EQ(a, DM::DMDelegate(&h1, &Handler::OnA));
  EXPECT_NE(a, DM::DMDelegate(&h2, &Handler::OnA));
  EXPECT_NE(a, DM::DMDelegate(&h1, &Handler::OnB));

  DM::DMDelegate empty;
  // Bound to a null object, the delegate counts as invalid, and calling it returns false.
  DM::DMDelegate nullObject(static_cast<Handler*>(nullptr), &Handler::OnA);
  EXPECT_FALSE(empty.IsValid());
  EXPECT_FALSE(nullObject.IsValid());
  EXPECT_FALSE(nullObject(sender, bundle));
}

TEST(DMBase, IsClassIgnoresAsciiCaseOnly) {
  DM::DMBase base;
  struct Case {
    const wchar_t* name;
    bool expected;
  } cases[] = {{L"DMBase", true}, {L"dmbase", true}, {L"DMBASE", true}, {L"DMBas", false},
               {L"DMBase ", false}, {L"", false}, {nullptr, false}};
  for (const Case& c : cases) EXPECT_EQ(base.IsClass(c.name), c.expected) << (c.name ? c.name : L"(null)");
  EXPECT_STREQ(base.V_GetClassName(), L"DMBase");
}

}  // namespace
