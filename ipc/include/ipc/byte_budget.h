#ifndef IPC_BYTE_BUDGET_H_
#define IPC_BYTE_BUDGET_H_

#include <atomic>
#include <cstddef>

namespace IPC {

// A bound on bytes held, shared by everything that draws on it: the process's
// partial input messages, its output waiting for peers, and what one sender
// has queued of its own. Thread-safe; the count is one atomic, so a sender
// reads it on its own thread without waiting.
//
// A budget is made with new and held by its maker. It lives until the maker
// lets it go (Unhold) and everything it took has been given back, so that
// what carries a charge needs no reference of its own: the count keeps the
// budget, and a charge costs no step beyond the count's.
class ByteBudget {
 public:
  explicit ByteBudget(size_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // The process's budgets, held for good: the bytes received of messages not
  // yet complete, and the output queued for peers that no sender's budget
  // holds (see Channel).
  static ByteBudget& PartialInput();
  static ByteBudget& Output();

  // The maker lets go; the budget goes once all it took is back.
  void Unhold() {
    if (used_.fetch_sub(kHeld, std::memory_order_acq_rel) == kHeld) delete this;
  }

  // Takes |n| bytes; false, taking nothing, when that would pass the bound.
  bool Take(size_t n) {
    size_t now = used_.load(std::memory_order_relaxed);
    do {
      const size_t used = now & ~kHeld;
      if (n > limit_ || used > limit_ - n) return false;
    } while (!used_.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
    return true;
  }
  // Takes |n| bytes whatever the bound; over() then tells whether it passed.
  void Add(size_t n) { used_.fetch_add(n, std::memory_order_relaxed); }
  void Give(size_t n) {
    if (used_.fetch_sub(n, std::memory_order_acq_rel) == n) delete this;
  }

  size_t used() const { return used_.load(std::memory_order_relaxed) & ~kHeld; }
  size_t limit() const { return limit_; }
  bool over() const { return used() > limit_; }

  // Gives back in one step per run of gives to one budget: for a thread that
  // lets go of many charges at once. What is gathered is given back at the
  // latest when the batch goes.
  class Gives {
   public:
    Gives() = default;
    Gives(const Gives&) = delete;
    Gives& operator=(const Gives&) = delete;
    ~Gives() { Flush(); }
    void Give(ByteBudget* budget, size_t n) {
      if (budget != budget_) {
        Flush();
        budget_ = budget;
      }
      bytes_ += n;
    }
    void Flush() {
      if (bytes_) budget_->Give(bytes_);
      budget_ = nullptr;
      bytes_ = 0;
    }

   private:
    ByteBudget* budget_ = nullptr;
    size_t bytes_ = 0;
  };

 private:
  // The maker's hold, counted with the bytes.
  static constexpr size_t kHeld = size_t{1} << (sizeof(size_t) * 8 - 1);

  ~ByteBudget() = default;

  const size_t limit_;
  std::atomic<size_t> used_{kHeld};
};

}  // namespace IPC

#endif  // IPC_BYTE_BUDGET_H_
