/*
 * Checks how a Pickle lays out ints, bools, strings and raw data, and how PickleIterator reads
 * them back, including reads that run past the payload. PickleOf builds a pickle from a hand-made
 * payload behind a 4-byte size header. This lets the read tests feed bytes that the writers never
 * produce.
 */
#include "ipc/pickle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wire_bytes.h"

namespace {

using Bytes_t = std::vector<unsigned char>;

// A pickle whose payload is exactly |payload| (header of 4 bytes).
IPC::Pickle PickleOf(const Bytes_t& payload) {
  // The first four bytes hold the payload length; a length that disagrees with the data would
  // leave the pickle empty.
  std::string raw(4, '\0');
  uint32_t size = static_cast<uint32_t>(payload.size());
  std::memcpy(&raw[0], &size, 4);
  raw.append(payload.begin(), payload.end());
  return IPC::Pickle(raw.data(), raw.size(), 4);
}

TEST(PickleTest, FieldsAreAlignedAndTheLastFieldIsNotPadded) {
  IPC::Pickle p;
  p.WriteInt(7);
  p.WriteString("abcde");
  p.WriteBool(true);
  p.WriteString("xy");
  // 26 = 4 (int) + 4+5+3 (count, "abcde", pad to 4) + 4 (bool) + 4+2 ("xy" with no trailing pad).
  Bytes_t expected = {0x1A, 0, 0, 0,                  // payload size 26
                      7, 0, 0, 0,                     // int
                      5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0,  // string + pad
                      1, 0, 0, 0,                     // bool
                      2, 0, 0, 0, 'x', 'y'};          // last field, no pad
  EXPECT_EQ(Bytes(p), expected);

  IPC::PickleIterator it(p);
  int i = 0;
  std::string s1, s2;
  bool b = false;
  ASSERT_TRUE(it.ReadInt(&i));
  ASSERT_TRUE(it.ReadString(&s1));
  ASSERT_TRUE(it.ReadBool(&b));
  ASSERT_TRUE(it.ReadString(&s2));
  EXPECT_EQ(i, 7);
  EXPECT_EQ(s1, "abcde");
  EXPECT_TRUE(b);
  EXPECT_EQ(s2, "xy");
  // Nothing follows the last string, so a further read fails.
  EXPECT_FALSE(it.ReadInt(&i));
}

TEST(PickleTest, EmptyDataIsACountOfZeroAndNoBytes) {
  IPC::Pickle p;
  p.WriteData(nullptr, 0);
  // The header says 4, then comes a zero count with no data bytes after it.
  EXPECT_EQ(Bytes(p), (Bytes_t{4, 0, 0, 0, 0, 0, 0, 0}));
  IPC::PickleIterator it(p);
  const char* d = nullptr;
  int len = -1;
  EXPECT_TRUE(it.ReadData(&d, &len));
  EXPECT_EQ(len, 0);
}

TEST(PickleTest, BoolIsReadFromTheFirstByteOfItsSlot) {
  struct Case {
    Bytes_t slot;
    bool expected;
  } cases[] = {
      {{0, 0, 0, 0}, false},
      {{1, 0, 0, 0}, true},
      {{0xFF, 0, 0, 0}, true},
      {{0, 1, 1, 1}, false},
  };
  // Only the first byte decides: 0xFF reads true and {0,1,1,1} reads false. b starts at the
  // opposite value, so a pass shows the read really wrote it.
  for (const Case& c : cases) {
    IPC::Pickle p = PickleOf(c.slot);
    IPC::PickleIterator it(p);
    bool b = !c.expected;
    ASSERT_TRUE(it.ReadBool(&b));
    EXPECT_EQ(b, c.expected) << int(c.slot[0]) << "," << int(c.slot[1]);
  }
}

TEST(PickleTest, ReadsThatDoNotFitFailAndLeaveTheIteratorInPlace) {
  struct Case {
    const char* what;
    Bytes_t payload;
  } cases[] = {
      {"empty payload", {}},
      {"three bytes of an int", {1, 2, 3}},
      {"negative count", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
      {"count beyond the payload", {5, 0, 0, 0, 'a', 'b', 'c', 'd'}},
      {"huge count", {0xFF, 0xFF, 0xFF, 0x7F, 'a'}},
  };
  for (const Case& c : cases) {
    IPC::Pickle p = PickleOf(c.payload);
    IPC::PickleIterator it(p);
    std::string s = "unchanged";
    EXPECT_FALSE(it.ReadString(&s)) << c.what;
    EXPECT_EQ(s, "unchanged") << c.what;
    // A failed string read does not consume its count.
    int i = 0;
    // After each failure the iterator is still at offset 0, so an int fits exactly when at least 4
    // bytes exist. "negative count" is 0xFFFFFFFF, read as -1, and "huge count" is 0x7FFFFFFF.
    EXPECT_EQ(it.ReadInt(&i), c.payload.size() >= 4) << c.what;
  }
}

TEST(PickleTest, BytesAfterTheLastExpectedFieldAreIgnored) {
  IPC::Pickle p = PickleOf({9, 0, 0, 0, 1, 2, 3, 4, 5});
  IPC::PickleIterator it(p);
  int i = 0;
  // The five bytes after the int are never examined by the iterator.
  EXPECT_TRUE(it.ReadInt(&i));
  EXPECT_EQ(i, 9);
}

TEST(PickleTest, SerializedCopyNeedsAMatchingPayloadSize) {
  IPC::Pickle p;
  p.WriteInt(42);
  IPC::Pickle same(p.data(), p.size(), 4);
  EXPECT_EQ(Bytes(same), Bytes(p));
  // One byte less than the header promises leaves the pickle empty rather than short.
  IPC::Pickle short_by_one(p.data(), p.size() - 1, 4);
  EXPECT_EQ(short_by_one.payload_size(), 0u);
}

}  // namespace
