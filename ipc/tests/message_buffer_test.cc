#include "ipc/message_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using IPC::BlockCache;
using IPC::MessageBuffer;

constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * 1024;

TEST(BlockCacheTest, BlockSizesRoundToTheirClass) {
  struct Case {
    size_t size, block;
  } cases[] = {
      {0, 0},
      {1, 16},  // small classes up to 1 KiB
      {100, 128},
      {KiB, KiB},
      {KiB + 1, 2 * KiB},
      {2 * KiB - 1, 2 * KiB},
      {2 * KiB, 2 * KiB},
      {2 * KiB + 1, 4 * KiB},
      {64 * KiB - 1, 64 * KiB},
      {64 * KiB + 1, 128 * KiB},
      {512 * KiB, 512 * KiB},
      {512 * KiB + 1, 2 * MiB},  // whole huge pages from here
      {MiB + 36, 2 * MiB},
      {2 * MiB + 1, 4 * MiB},
      {5 * MiB, 6 * MiB},
      {16 * MiB, 16 * MiB},
      {17 * MiB, 18 * MiB},  // not kept, still whole pages
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.block, BlockCache::BlockSize(c.size)) << c.size;
    EXPECT_EQ(c.block, BlockCache::BlockSize(c.block)) << "block sizes are their own class";
  }
}

TEST(BlockCacheTest, FreedBlocksServeTheirClassAgainUpToTheLimit) {
  // A freed block comes back for any request of its class.
  void* a = BlockCache::Allocate(MiB + 36);
  std::memset(a, 1, MiB + 36);
  BlockCache::Free(a, MiB + 36);
  void* b = BlockCache::Allocate(2 * MiB);
  EXPECT_EQ(a, b);
  std::memset(b, 2, 2 * MiB);  // the whole block is usable
  BlockCache::Free(b, 2 * MiB);

  // Freeing far more than the limit keeps no more than the limit; blocks
  // past the largest class are never kept.
  std::vector<void*> blocks;
  for (int i = 0; i < 40; ++i) blocks.push_back(BlockCache::Allocate(4 * MiB));
  void* huge = BlockCache::Allocate(17 * MiB);
  const size_t before = BlockCache::KeptBytes();
  BlockCache::Free(huge, 17 * MiB);
  EXPECT_EQ(before, BlockCache::KeptBytes());
  for (void* p : blocks) BlockCache::Free(p, 4 * MiB);
  EXPECT_LE(BlockCache::KeptBytes(), BlockCache::kMaxKeptBytes);
  EXPECT_GT(BlockCache::KeptBytes(), before);
}

TEST(BlockCacheTest, ReleasingKeptBlocksKeepsTheSmallestUpToTheReserve) {
  BlockCache::ReleaseKept(0);
  EXPECT_EQ(0u, BlockCache::KeptBytes());
  std::vector<std::pair<void*, size_t>> blocks;
  for (size_t size : {4 * KiB, 64 * KiB, 256 * KiB, 4 * MiB, 8 * MiB})
    blocks.emplace_back(BlockCache::Allocate(size), size);
  for (auto& b : blocks) BlockCache::Free(b.first, b.second);
  ASSERT_EQ(12 * MiB + 324 * KiB, BlockCache::KeptBytes());

  BlockCache::ReleaseKept(MiB);
  EXPECT_LE(BlockCache::KeptBytes(), MiB);
  // The small block kept still serves its class.
  EXPECT_EQ(blocks[1].first, BlockCache::Allocate(64 * KiB));
  BlockCache::Free(blocks[1].first, 64 * KiB);
}

TEST(BlockCacheTest, BlocksMoveBetweenThreads) {
  // Taken on one thread, filled, freed on another, taken again: each block
  // holds what its last writer put there.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        size_t size = (t + 1) * 100 * KiB + i;
        char* p = static_cast<char*>(BlockCache::Allocate(size));
        std::memset(p, t + i, size);
        std::thread([p, size, t, i] {
          EXPECT_EQ(static_cast<char>(t + i), p[size - 1]);
          BlockCache::Free(p, size);
        }).join();
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST(MessageBufferTest, GrowsKeepingItsBytes) {
  MessageBuffer b;
  EXPECT_TRUE(b.empty());
  EXPECT_NE(nullptr, b.data());
  std::string expect;
  for (int i = 0; i < 2000; ++i) {
    std::string piece(static_cast<size_t>(i % 700), static_cast<char>('a' + i % 26));
    b.append(piece.data(), piece.size());
    expect += piece;
  }
  ASSERT_EQ(expect.size(), b.size());
  EXPECT_EQ(0, std::memcmp(expect.data(), b.data(), b.size()));

  b.resize(b.size() + 5);  // new bytes are zero
  EXPECT_EQ(std::string(5, '\0'), std::string(b.data() + expect.size(), 5));
  b.resize(3);
  EXPECT_EQ("bcc", std::string(b.data(), b.size()));  // pieces of 0, 1 and 2 bytes

  // Assigning from its own bytes.
  b.assign(b.data() + 1, 2);
  EXPECT_EQ("cc", std::string(b.data(), b.size()));
}

TEST(MessageBufferTest, CopiesAreDeepAndMovesTakeTheStorage) {
  MessageBuffer a;
  a.assign("hello", 5);
  MessageBuffer copy(a);
  copy.data()[0] = 'j';
  EXPECT_EQ("hello", std::string(a.data(), a.size()));
  EXPECT_EQ("jello", std::string(copy.data(), copy.size()));

  const char* storage = a.data();
  MessageBuffer moved(std::move(a));
  EXPECT_EQ(storage, moved.data());
  EXPECT_EQ(0u, a.size());
  a = moved;
  EXPECT_EQ("hello", std::string(a.data(), a.size()));
  a = std::move(copy);
  EXPECT_EQ("jello", std::string(a.data(), a.size()));
}

TEST(MessageBufferTest, FillingInPlaceStopsAtTheCapacity) {
  MessageBuffer b;
  b.assign("ab", 2);
  b.reserve(10);
  ASSERT_GE(b.spare_size(), 8u);
  std::memcpy(b.spare(), "cdefgh", 6);
  b.grow(6);
  EXPECT_EQ("abcdefgh", std::string(b.data(), b.size()));
  b.grow(b.spare_size() + 100);  // counts no bytes past the storage
  EXPECT_EQ(b.capacity(), b.size());
}

TEST(MessageBufferTest, ABorrowedBufferReadsInPlaceAndCopiesBeforeAChange) {
  const std::string source = "borrowed bytes";
  // Each change leaves the source as it was and the buffer with its own bytes.
  struct Case {
    const char* what;
    void (*change)(MessageBuffer*);
    std::string expect;
  } cases[] = {
      {"append", [](MessageBuffer* b) { b->append("!", 1); }, "borrowed bytes!"},
      {"grow by resize", [](MessageBuffer* b) { b->resize(b->size() + 1); },
       std::string("borrowed bytes") + '\0'},
      {"write through data()", [](MessageBuffer* b) { b->data()[0] = 'B'; }, "Borrowed bytes"},
      {"reserve", [](MessageBuffer* b) { b->reserve(100); }, "borrowed bytes"},
      {"assign", [](MessageBuffer* b) { b->assign("x", 1); }, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageBuffer b = MessageBuffer::Borrow(source.data(), source.size());
    const MessageBuffer& read = b;
    EXPECT_EQ(source.data(), read.data());
    EXPECT_EQ(0u, b.capacity());
    EXPECT_EQ(0u, b.spare_size());
    MessageBuffer copy(b);
    EXPECT_NE(source.data(), copy.data());
    EXPECT_FALSE(copy.borrowed());

    c.change(&b);
    EXPECT_FALSE(b.borrowed());
    EXPECT_NE(source.data(), read.data());
    EXPECT_EQ(c.expect, std::string(read.data(), read.size()));
    EXPECT_EQ("borrowed bytes", source);
    EXPECT_EQ(source, std::string(copy.data(), copy.size()));
  }
  // Shortening only reads less; dropping it frees nothing of the source.
  MessageBuffer b = MessageBuffer::Borrow(source.data(), source.size());
  b.resize(3);
  EXPECT_TRUE(b.borrowed());
  EXPECT_EQ("bor", std::string(static_cast<const MessageBuffer&>(b).data(), b.size()));
}

}  // namespace
