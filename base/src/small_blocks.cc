#include "base/small_blocks.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <mutex>
#include <utility>

#include "base/lock.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define BASE_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define BASE_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define BASE_POISON(p, n) ((void)(p), (void)(n))
#define BASE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace base {

namespace {

constexpr size_t kClassSize[] = {16, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024};
constexpr int kClasses = sizeof(kClassSize) / sizeof(kClassSize[0]);
constexpr size_t kGranule = 16;
constexpr int kMaxMagazine = 32;

// The class of each size, by 16-byte granule.
struct ClassTable {
  signed char of[SmallBlocks::kMaxSize / kGranule + 1];
  constexpr ClassTable() : of() {
    int c = 0;
    for (size_t g = 0; g <= SmallBlocks::kMaxSize / kGranule; ++g) {
      while (kClassSize[c] < g * kGranule) ++c;
      of[g] = static_cast<signed char>(c);
    }
  }
};
constexpr ClassTable kClassOf;

int ClassOf(size_t size) { return kClassOf.of[(size + kGranule - 1) / kGranule]; }

// Blocks a magazine of the class holds: fewer for bigger blocks, so that what
// a thread keeps stays small.
constexpr int MagazineSize(int c) {
  return kClassSize[c] * kMaxMagazine <= 8192 ? kMaxMagazine
         : int(8192 / kClassSize[c]) < 8      ? 8
                                               : int(8192 / kClassSize[c]);
}

struct Magazine {
  Magazine* next = nullptr;
  int count = 0;
  void* blocks[kMaxMagazine];
};

// The shared stock of one class: magazines with blocks, and empty ones.
struct Stock {
  Lock lock;
  Magazine* loaded = nullptr;
  Magazine* empty = nullptr;
  size_t kept = 0;  // bytes in |loaded|
  int empty_count = 0;
};

// Never destroyed: blocks freed while the process exits still find it.
Stock* Stocks() {
  static Stock* stocks = new Stock[kClasses];
  return stocks;
}

void* NewBlock(int c, size_t size) {
  void* p = std::malloc(kClassSize[c]);
  if (!p) throw std::bad_alloc();
  // The rest of the block is not the caller's.
  BASE_POISON(static_cast<char*>(p) + size, kClassSize[c] - size);
  return p;
}

void DeleteBlocks(Magazine* m, int c) {
  for (int i = 0; i < m->count; ++i) {
    BASE_UNPOISON(m->blocks[i], kClassSize[c]);
    std::free(m->blocks[i]);
  }
  m->count = 0;
}

Magazine* NewMagazine() { return new Magazine; }

// Empty magazines beyond this are freed rather than kept.
constexpr int kMaxEmptyMagazines = 16;

// Hands |m| (with blocks) to the stock and returns an empty magazine for it.
// Past the stock's bound the blocks go back to the C allocator.
Magazine* Deposit(int c, Magazine* m) {
  Stock& s = Stocks()[c];
  const size_t bytes = size_t(m->count) * kClassSize[c];
  {
    std::lock_guard<Lock> hold(s.lock);
    if (s.kept + bytes <= SmallBlocks::kMaxKeptPerClass) {
      m->next = s.loaded;
      s.loaded = m;
      s.kept += bytes;
      Magazine* e = s.empty;
      if (e) {
        s.empty = e->next;
        --s.empty_count;
        return e;
      }
      m = nullptr;
    }
  }
  if (!m) return NewMagazine();
  DeleteBlocks(m, c);
  return m;
}

// A magazine with blocks from the stock in exchange for the empty |m|; null
// (keeping |m|) when the stock has none.
Magazine* Withdraw(int c, Magazine* m) {
  Stock& s = Stocks()[c];
  std::lock_guard<Lock> hold(s.lock);
  Magazine* full = s.loaded;
  if (!full) return nullptr;
  s.loaded = full->next;
  s.kept -= size_t(full->count) * kClassSize[c];
  if (m) {
    if (s.empty_count < kMaxEmptyMagazines) {
      m->next = s.empty;
      s.empty = m;
      ++s.empty_count;
    } else {
      delete m;
    }
  }
  return full;
}

// What one thread keeps: two magazines per class, either of which may be
// null, empty, partly filled or full.
struct ThreadCache {
  Magazine* current[kClasses];
  Magazine* previous[kClasses];
  bool dead;

  ~ThreadCache() {
    dead = true;
    for (int c = 0; c < kClasses; ++c) {
      for (Magazine* m : {current[c], previous[c]}) {
        if (!m) continue;
        if (m->count) m = Deposit(c, m);
        delete m;
      }
      current[c] = previous[c] = nullptr;
    }
  }
};

thread_local ThreadCache t_cache{};

}  // namespace

size_t SmallBlocks::BlockSize(size_t size) { return kClassSize[ClassOf(size)]; }

void* SmallBlocks::Allocate(size_t size) {
  const int c = ClassOf(size);
  ThreadCache& t = t_cache;
  if (!t.dead) {
    Magazine* m = t.current[c];
    if (!m || m->count == 0) {
      if (t.previous[c] && t.previous[c]->count) {
        std::swap(t.current[c], t.previous[c]);
      } else if (Magazine* full = Withdraw(c, m)) {
        t.current[c] = full;
      }
      m = t.current[c];
    }
    if (m && m->count) {
      void* p = m->blocks[--m->count];
      // The next block of the class was most likely last touched by the
      // thread that freed it: fetch its lines for writing now, so that the
      // next caller's stores do not wait for them.
      if (m->count) {
        const char* next = static_cast<const char*>(m->blocks[m->count - 1]);
        for (size_t at = 0; at < kClassSize[c]; at += 64) __builtin_prefetch(next + at, 1, 3);
      }
      BASE_UNPOISON(p, size);
      return p;
    }
  }
  return NewBlock(c, size);
}

void SmallBlocks::Free(void* p, size_t size) {
  if (!p) return;
  const int c = ClassOf(size);
  ThreadCache& t = t_cache;
  if (t.dead) {
    BASE_UNPOISON(p, kClassSize[c]);
    std::free(p);
    return;
  }
  Magazine* m = t.current[c];
  if (!m || m->count == MagazineSize(c)) {
    if (!m) {
      m = t.current[c] = NewMagazine();
    } else if (t.previous[c] && t.previous[c]->count < MagazineSize(c)) {
      std::swap(t.current[c], t.previous[c]);
    } else {
      // Both are full: the older one goes to the stock.
      Magazine* full = t.previous[c];
      t.previous[c] = m;
      t.current[c] = full ? Deposit(c, full) : NewMagazine();
    }
    m = t.current[c];
  }
  BASE_POISON(p, kClassSize[c]);
  m->blocks[m->count++] = p;
}

size_t SmallBlocks::KeptBytes() {
  size_t kept = 0;
  for (int c = 0; c < kClasses; ++c) {
    Stock& s = Stocks()[c];
    std::lock_guard<Lock> hold(s.lock);
    kept += s.kept;
  }
  return kept;
}

void SmallBlocks::ReleaseKept() {
  for (int c = 0; c < kClasses; ++c) {
    Stock& s = Stocks()[c];
    Magazine* loaded;
    Magazine* empty;
    {
      std::lock_guard<Lock> hold(s.lock);
      loaded = s.loaded;
      empty = s.empty;
      s.loaded = s.empty = nullptr;
      s.kept = 0;
      s.empty_count = 0;
    }
    // Back to the C allocator outside the lock.
    for (Magazine* lists : {loaded, empty}) {
      while (lists) {
        Magazine* next = lists->next;
        DeleteBlocks(lists, c);
        delete lists;
        lists = next;
      }
    }
  }
}

void* SmallObject::operator new(size_t size) {
  return size <= SmallBlocks::kMaxSize ? SmallBlocks::Allocate(size) : ::operator new(size);
}

void SmallObject::operator delete(void* p, size_t size) {
  if (size <= SmallBlocks::kMaxSize)
    SmallBlocks::Free(p, size);
  else
    ::operator delete(p);
}

}  // namespace base
