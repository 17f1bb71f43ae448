#include "core/stream_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/heap.h"

namespace {

TEST(StreamBuffer, SatisfiedRequestReturnsTheSameArea) {
  EStreamBuffer b;
  void* first = b.GetBuffer(65536);
  ASSERT_NE(first, nullptr);
  std::memset(first, 0xAB, 65536);  // the whole area is writable
  EXPECT_EQ(b.GetBuffer(65536), first);
  EXPECT_EQ(b.GetBuffer(1), first);  // writing did not consume it
  EXPECT_GE(eslHeapGetLength(nullptr, first), 65536u);
}

TEST(StreamBuffer, LargerRequestOpensANewChunkAndKeepsTheOld) {
  EStreamBuffer b;
  auto* small = static_cast<unsigned char*>(b.GetBuffer(64));
  ASSERT_NE(small, nullptr);
  std::memset(small, 0x5A, 4096);  // rounded up to a whole page
  auto* large = static_cast<unsigned char*>(b.GetBuffer(8192));
  ASSERT_NE(large, nullptr);
  EXPECT_NE(large, small);
  std::memset(large, 0x33, 8192);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(small[i], 0x5A);
  // The new chunk is the last one now; a request that fits it gets it again.
  EXPECT_EQ(b.GetBuffer(100), large);
  EXPECT_EQ(b.GetBuffer(8193) == large, false);
}

TEST(StreamBuffer, ClearReturnsToTheConstructedState) {
  EStreamBuffer b;
  ASSERT_NE(b.GetBuffer(10), nullptr);
  ASSERT_NE(b.GetBuffer(100000), nullptr);
  b.Clear();
  void* again = b.GetBuffer(16);
  ASSERT_NE(again, nullptr);
  EXPECT_GE(eslHeapGetLength(nullptr, again), 4096u);
  EXPECT_EQ(b.GetBuffer(0xFFFFFFFFu), nullptr);  // beyond any heap block
}

}  // namespace
