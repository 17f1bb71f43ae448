/*
 * Checks a file object that keeps its contents in memory, in two forms: a writable file that grows
 * its own storage, started with Create, and a read-only view of given bytes, started with Open.
 * Each test makes its own object, drives it through the steps and compares what the getters
 * report. Length, position and capacity move separately: a cut lowers the length but not the
 * capacity, and a seek can raise the length without a write. Contents often come from a generated
 * pattern, so misplaced bytes show up.
 */
#include "io/memory_file.h"

#include <gtest/gtest.h>

#include "core/heap.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// The bytes step by 7 modulo 256, so the run repeats only after 256 bytes; with seed 1 it begins
// 1, 8, 15.
std::vector<std::uint8_t> Bytes(std::uint32_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::uint32_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

TEST(MemoryFile, CreateOpensAnEmptyWritableFile) {
  EMemoryFile f;
  EXPECT_EQ(f.GetOpenFlags(), 0u);
  EXPECT_EQ(f.Create(0), 0);
  EXPECT_EQ(f.GetOpenFlags(), 0x07u);
  EXPECT_EQ(f.GetLength(), 0u);
  EXPECT_EQ(f.GetPosition(), 0u);
  EXPECT_STREQ(f.GetClassName(), "EMemoryFile");
  EXPECT_EQ(f.IsKindOf("ESLFileObject"), 1);
  f.Close();
  EXPECT_EQ(f.GetOpenFlags(), 0u);
  EXPECT_EQ(f.GetBuffer(), nullptr);
}

TEST(MemoryFile, WritesGrowForOneMoreWriteInWholePages) {
  struct Case {
    std::uint32_t initial;
    std::vector<std::uint32_t> writes;
    std::vector<std::uint32_t> capacities;  // after each write
  };
  // When a write ends past the capacity, the new capacity is that end plus the same size again,
  // rounded up to 4096. The third 3000-byte piece ends at 9000, so 12000 becomes 12288; the fourth
  // ends at 12000 and fits; the fifth gives 18000, so 20480.
  const Case cases[] = {
      {0, {10}, {4096}},
      {4096, {5000}, {12288}},          // 10,000 rounded up
      {4096, {4096, 1}, {4096, 8192}},  // exact fit does not grow
      // Equal pieces: growth at most at every other piece.
      {0, {3000, 3000, 3000, 3000, 3000}, {8192, 8192, 12288, 12288, 20480}},
      {100000, {50000, 50000}, {100000, 100000}},  // a known size is never reallocated
  };
  for (const auto& c : cases) {
    EMemoryFile f;
    f.Create(c.initial);
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      // The index as seed makes equal-sized pieces differ, so a piece stored at another's offset
      // fails the comparison below.
      auto data = Bytes(c.writes[i], static_cast<std::uint8_t>(i));
      ASSERT_EQ(f.Write(data.data(), c.writes[i]), c.writes[i]);
      total += c.writes[i];
      EXPECT_EQ(f.GetCapacity(), c.capacities[i]) << "initial " << c.initial << " write " << i;
      EXPECT_EQ(f.GetLength(), total);
      EXPECT_EQ(f.GetPosition(), total);
    }
    // Reallocation kept every byte.
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      auto data = Bytes(c.writes[i], static_cast<std::uint8_t>(i));
      ASSERT_EQ(std::memcmp(static_cast<const std::uint8_t*>(f.GetBuffer()) + at, data.data(),
                            data.size()),
                0);
      at += c.writes[i];
    }
  }
}

TEST(MemoryFile, ReadStopsAtTheLength) {
  EMemoryFile f;
  f.Create(0);
  auto data = Bytes(100);
  f.Write(data.data(), 100);
  std::uint8_t buf[64];
  f.Seek(60, EMemoryFile::FromBegin);
  EXPECT_EQ(f.Read(buf, 64), 40u);
  EXPECT_EQ(std::memcmp(buf, data.data() + 60, 40), 0);
  EXPECT_EQ(f.GetPosition(), 100u);
  EXPECT_EQ(f.Read(buf, 64), 0u);
  EXPECT_EQ(f.Read(buf, 0), 0u);
}

// A target before the start is clamped: 40 - 50 gives position 0, not 40. An unknown origin such
// as 7 leaves the position alone whatever the distance.
TEST(MemoryFile, SeekResults) {
  struct Case {
    std::int32_t distance;
    int origin;
    std::uint32_t result;
  };
  // From position 40 in a file of 100 bytes that cannot be extended (a read-only view).
  const Case cases[] = {
      {-5, EMemoryFile::FromBegin, 0},
      {10, EMemoryFile::FromBegin, 10},
      {-50, EMemoryFile::FromCurrent, 0},
      {-40, EMemoryFile::FromCurrent, 0},
      {5, EMemoryFile::FromCurrent, 45},
      {-1, EMemoryFile::FromEnd, 99},
      {20, EMemoryFile::FromEnd, 120},
      {0, 7, 40},
      {-1, 7, 40},
  };
  auto data = Bytes(100);
  for (const auto& c : cases) {
    EMemoryFile f;
    f.Open(data.data(), 100);
    f.Seek(40, EMemoryFile::FromBegin);
    EXPECT_EQ(f.Seek(c.distance, c.origin), c.result) << c.distance << " from " << c.origin;
    EXPECT_EQ(f.GetPosition(), c.result);
    EXPECT_EQ(f.GetLength(), 100u);  // a read-only file never grows
  }
}

TEST(MemoryFile, SeekPastTheEndOfAWritableFileExtendsWithZeros) {
  EMemoryFile f;
  f.Create(16);
  f.Write("ABCDEFGH", 8);
  EXPECT_EQ(f.Seek(2, EMemoryFile::FromBegin), 2u);
  EXPECT_EQ(f.SetEndOfFile(), 0);
  EXPECT_EQ(f.GetLength(), 2u);
  EXPECT_EQ(f.GetCapacity(), 16u);  // not shrunk
  // Past the old tail and past the capacity: the storage covers the length, all zeros.
  EXPECT_EQ(f.Seek(10000, EMemoryFile::FromBegin), 10000u);
  EXPECT_EQ(f.GetLength(), 10000u);
  EXPECT_GE(f.GetCapacity(), 10000u);
  // Fetched after the seek, because growing can move the storage. The loop starts at 2, where C to
  // H stood before the cut.
  const auto* p = static_cast<const std::uint8_t*>(f.GetBuffer());
  EXPECT_EQ(p[0], 'A');
  EXPECT_EQ(p[1], 'B');
  for (std::uint32_t i = 2; i < 10000; ++i) ASSERT_EQ(p[i], 0) << i;
  // Preset to 1 so that a read that stores nothing cannot pass as zeros.
  std::uint8_t buf[4] = {1, 1, 1, 1};
  f.Seek(-4, EMemoryFile::FromEnd);
  EXPECT_EQ(f.Read(buf, 4), 4u);
  EXPECT_EQ(buf[0] | buf[1] | buf[2] | buf[3], 0);
  EXPECT_EQ(f.Write("Z", 1), 1u);
  EXPECT_EQ(f.GetLength(), 10001u);
  // Beyond 2 GiB counts as negative: refused, no storage grown.
  EXPECT_EQ(f.Seek(0x7FFFFFFF, EMemoryFile::FromCurrent), 0u);
  EXPECT_EQ(f.GetLength(), 10001u);
}

TEST(MemoryFile, DuplicateCopiesTheBytesFromPositionZero) {
  EMemoryFile f;
  f.Create(0);
  auto data = Bytes(100);
  f.Write(data.data(), 100);
  f.Seek(40, EMemoryFile::FromBegin);
  std::unique_ptr<ESLFileObject> copy(f.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->GetClassName(), "EMemoryFile");
  EXPECT_EQ(copy->GetLength(), 100u);
  EXPECT_EQ(copy->GetPosition(), 0u);
  // The copy is sized to the length, not to the source's 4096-byte capacity.
  EXPECT_EQ(static_cast<EMemoryFile*>(copy.get())->GetCapacity(), 100u);
  std::uint8_t buf[100];
  EXPECT_EQ(copy->Read(buf, 100), 100u);
  EXPECT_EQ(std::memcmp(buf, data.data(), 100), 0);
  copy->Seek(0, EMemoryFile::FromBegin);
  copy->Write("x", 1);  // its own storage
  EXPECT_EQ(static_cast<const std::uint8_t*>(f.GetBuffer())[0], data[0]);
  EXPECT_EQ(f.GetPosition(), 40u);
}

TEST(MemoryFile, DefaultsForLargeOperationsAndRelatives) {
  EMemoryFile f;
  f.Create(0);
  auto data = Bytes(300);
  f.Write(data.data(), 300);
  EXPECT_EQ(f.GetLargeLength(), 300u);
  // The distance is cut to 7, so the seek lands inside the 300 bytes.
  EXPECT_EQ(f.SeekLarge(0x100000000LL + 7, EMemoryFile::FromBegin), 7u);  // low 32 bits
  EXPECT_EQ(f.GetLargePosition(), 7u);
  EXPECT_EQ(f.OpenRelative(u"x.dat", 0x02), nullptr);
}

TEST(MemoryFile, ReadOnlyViewRefusesWritesAndNeverExposesMore) {
  const char text[] = "0123456789";
  EMemoryFile f;
  // The array has an eleventh byte, its terminator, which lies outside the 10-byte view; the read
  // at 8 below must stop before it.
  f.Open(text, 10);
  EXPECT_EQ(f.GetOpenFlags(), 0x02u);
  EXPECT_EQ(f.Write("x", 1), 0u);
  EXPECT_EQ(f.Seek(20, EMemoryFile::FromBegin), 20u);
  // Success is reported although the length stays 10.
  EXPECT_EQ(f.SetEndOfFile(), 0);
  EXPECT_EQ(f.GetLength(), 10u);
  char buf[4];
  EXPECT_EQ(f.Read(buf, 4), 0u);
  f.Seek(8, EMemoryFile::FromBegin);
  EXPECT_EQ(f.Read(buf, 4), 2u);
  f.Close();
  EXPECT_EQ(f.Read(buf, 4), 0u);
  EXPECT_EQ(f.Write("x", 1), 0u);  // closed
}

}  // namespace
