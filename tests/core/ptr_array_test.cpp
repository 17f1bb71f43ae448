/*
 * Follows the count, the capacity and the slot contents of a pointer array through growth,
 * insertion, removal and refusal. The count bounds what GetAt returns, while the capacity moves
 * separately and survives shrinking. The array holds bare addresses, so most tests store small
 * integers cast by P that are never dereferenced.
 */
#include "core/ptr_array.h"

#include <gtest/gtest.h>

namespace {

void* P(std::uintptr_t n) { return reinterpret_cast<void*>(n); }

TEST(PtrArray, AppendingGrowsByHalfTheCount) {
  EPtrArray a;
  // count after each append -> capacity expected
  const std::uint32_t capacities[] = {2, 2, 4, 4, 6, 6, 9, 9, 9, 12};
  // The figures fit a step of half the old count, at least 1, with the capacity going to the next
  // multiple above the needed size: 9 elements give step 4, so the tenth leads to 12.
  for (std::uint32_t i = 0; i < 10; ++i) {
    a.InsertAt(a.GetSize(), P(i + 1));
    EXPECT_EQ(a.GetSize(), i + 1);
    EXPECT_EQ(a.GetLimit(), capacities[i]) << "after insertion " << i + 1;
  }
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(a.GetAt(i), P(i + 1));
  EXPECT_EQ(a.GetAt(10), nullptr);
}

TEST(PtrArray, InsertBeyondEndLeavesNullSlots) {
  EPtrArray a;
  a.InsertAt(5, P(7));
  EXPECT_EQ(a.GetSize(), 6u);
  EXPECT_EQ(a.GetLimit(), 7u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(a.GetAt(i), nullptr);
  EXPECT_EQ(a.GetAt(5), P(7));
}

TEST(PtrArray, InsertInsideShiftsTheRestUp) {
  EPtrArray a;
  for (std::uintptr_t i = 1; i <= 4; ++i) a.Add(P(i));
  a.InsertAt(0, P(10));
  a.InsertAt(2, P(20));
  const std::uintptr_t expected[] = {10, 1, 20, 2, 3, 4};
  ASSERT_EQ(a.GetSize(), 6u);
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(a.GetAt(i), P(expected[i]));
  a.RemoveAt(0);
  // The first removal has already shifted the rest down, so index 4 now holds the last element, 4.
  a.RemoveAt(4);
  const std::uintptr_t rest[] = {1, 20, 2, 3};
  ASSERT_EQ(a.GetSize(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(a.GetAt(i), P(rest[i]));
}

TEST(PtrArray, SetSizeWithStepRoundsToTheNextMultiple) {
  EPtrArray a;
  a.SetSize(10, 4);
  EXPECT_EQ(a.GetSize(), 10u);
  EXPECT_EQ(a.GetLimit(), 12u);
  EXPECT_EQ(a.GetGrowStep(), 4u);
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(a.GetAt(i), nullptr);
  a.SetSize(12);  // still fits
  EXPECT_EQ(a.GetLimit(), 12u);
  a.SetSize(13);
  EXPECT_EQ(a.GetLimit(), 16u);
  a.SetAt(3, P(3));
  a.SetSize(2);  // shrinking keeps the storage
  EXPECT_EQ(a.GetSize(), 2u);
  EXPECT_EQ(a.GetLimit(), 16u);
  // The value stored at index 3 may still lie in the kept storage, so growing has to clear the
  // slots it brings back.
  a.SetSize(5);  // regrown slots are null again
  EXPECT_EQ(a.GetAt(3), nullptr);
}

TEST(PtrArray, SetLimitReservesButNeverBelowTheCount) {
  EPtrArray a;
  a.SetLimit(100, 8);
  EXPECT_EQ(a.GetLimit(), 100u);
  EXPECT_EQ(a.GetGrowStep(), 8u);
  for (std::uintptr_t i = 0; i < 100; ++i) a.Add(P(i));
  EXPECT_EQ(a.GetLimit(), 100u);
  a.SetLimit(50);
  EXPECT_EQ(a.GetLimit(), 100u);
}

TEST(PtrArray, RemoveAllDropsTheStorage) {
  EPtrArray a;
  a.Add(P(1));
  a.RemoveAll();
  EXPECT_EQ(a.GetSize(), 0u);
  EXPECT_EQ(a.GetLimit(), 0u);
  EXPECT_EQ(a.GetAt(0), nullptr);
  a.Add(P(2));  // usable again
  EXPECT_EQ(a.GetAt(0), P(2));
}

TEST(PtrArray, DestructionLeavesTheElementsAlive) {
  int alive[3] = {1, 2, 3};
  {
    auto* a = new EPtrArray;
    for (int& x : alive) a->Add(&x);
    delete a;
  }
  EXPECT_EQ(alive[0] + alive[1] + alive[2], 6);
}

TEST(PtrArray, ImpossibleSizeLeavesTheArrayUnchanged) {
  EPtrArray a;
  a.Add(P(1));
  a.SetSize(0xFFFFFFF0u, 0);
  EXPECT_EQ(a.GetSize(), 1u);
  EXPECT_EQ(a.GetAt(0), P(1));
  // The size needed is the index plus one, which wraps to 0 in 32 bits; the insertion must be
  // refused, not taken as a tiny request.
  a.InsertAt(0xFFFFFFFFu, P(2));
  EXPECT_EQ(a.GetSize(), 1u);
}

}  // namespace
