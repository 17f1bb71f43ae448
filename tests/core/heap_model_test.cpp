// Drives the heap with a long random mix of allocations, frees and reallocations and checks,
// after every step, every live payload against a model and the heap's whole structure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/heap.h"
#include "core/heap_region.h"
#include "core/processor.h"

namespace {

// `size` is the length asked for, which can be less than the heap reports. The contents are not
// stored: `seed` is enough to work them out again.
struct LiveBlock {
  unsigned char* p;
  std::uint32_t size;
  std::uint8_t seed;
};

std::uint8_t PatternByte(std::uint8_t seed, std::uint32_t i) {
  // i * 7 alone repeats every 256 bytes; i >> 8 makes the next 256 differ, so data moved by that
  // distance is noticed. With seed 5, byte 0 is 5 and byte 256 is 5 + 1792 + 1, which is 6.
  return static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
}

void Fill(const LiveBlock& b) {
  for (std::uint32_t i = 0; i < b.size; ++i) b.p[i] = PatternByte(b.seed, i);
}

// `count` may be smaller than the block's size, since after a reallocation only the common front
// part can be compared.
bool Intact(const LiveBlock& b, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (b.p[i] != PatternByte(b.seed, i)) return false;
  }
  return true;
}

// The word counts in units of four bytes and leaves out the 8-byte block header: a count of 6 is a
// payload of 24 bytes.
std::uint32_t SizeOf(const ESLHeapBlock* b) { return (b->word & ESL_HEAP_BLOCK_SIZE_MASK) * 4; }

// Walks every region and block: back links, flags, free-byte sums and the free lists.
::testing::AssertionResult HeapIsWellFormed(HESLHEAP heap, std::size_t liveBlocks) {
  // The heap handle is the address of its first region.
  auto* first = static_cast<ESLHeapRegion*>(heap);
  std::size_t allocated = 0;
  bool largeSeen = false;
  for (ESLHeapRegion* r = first; r; r = r->next) {
    char* base = reinterpret_cast<char*>(r);
    char* end = base + r->regionSize;
    // A normal region has a free block at its start and so a free list that is not empty; a head
    // of 0 therefore marks a large region. Large regions must come after the normal ones.
    const bool large = r->freeHead == 0;
    if (large) largeSeen = true;
    if (!large && largeSeen)
      return ::testing::AssertionFailure() << "normal region after a large one";
    std::uint64_t freeSum = 0;
    std::size_t freeBlocks = 0;
    // The first block links back to the region itself, later ones to the block before them. `back`
    // is a distance in bytes, so in the first block it must be 80.
    const void* before = r;
    auto* b = reinterpret_cast<ESLHeapBlock*>(base + 80);
    for (bool firstBlock = true;; firstBlock = false) {
      if (!(b->word & ESL_HEAP_BLOCK_MARK))
        return ::testing::AssertionFailure() << "block without mark";
      if (reinterpret_cast<char*>(b) - b->back != before)
        return ::testing::AssertionFailure() << "wrong back link";
      if (((b->word & ESL_HEAP_BLOCK_FIRST) != 0) != firstBlock)
        return ::testing::AssertionFailure() << "wrong first flag";
      if (firstBlock && !(b->word & ESL_HEAP_BLOCK_FREE))
        return ::testing::AssertionFailure() << "first block allocated";
      if (firstBlock && !large && SizeOf(b) < 24)
        return ::testing::AssertionFailure() << "first block below 24";
      // Header plus payload: a block with a payload of 24 is followed by the next one 32 bytes on.
      char* next = reinterpret_cast<char*>(b) + 8 + SizeOf(b);
      if (next > end) return ::testing::AssertionFailure() << "block beyond its region";
      if (b->word & ESL_HEAP_BLOCK_FREE) {
        freeSum += SizeOf(b);
        ++freeBlocks;
      } else {
        ++allocated;
      }
      const bool last = (b->word & ESL_HEAP_BLOCK_LAST) != 0;
      // The flag must be set exactly when no further 8-byte header fits. A few bytes may be left
      // over at the end of the region.
      if (last != (next + 8 > end)) return ::testing::AssertionFailure() << "wrong last flag";
      if (last) break;
      // Formed only after the check for the last block, so the header read here lies inside the
      // region.
      auto* nb = reinterpret_cast<ESLHeapBlock*>(next);
      if ((b->word & ESL_HEAP_BLOCK_FREE) && (nb->word & ESL_HEAP_BLOCK_FREE))
        return ::testing::AssertionFailure() << "two free neighbours not merged";
      before = b;
      b = nb;
    }
    if (freeSum != r->freeBytes)
      return ::testing::AssertionFailure() << "free bytes " << r->freeBytes << " != " << freeSum;
    if (!large) {
      std::size_t listed = 0;
      std::uint32_t previous = 0;
      // The list holds offsets from the start of the region, and 0 ends it. The first two words of
      // a free payload are the offsets of the previous and the next free block.
      for (std::uint32_t off = r->freeHead; off; ++listed) {
        // The offset is checked before it is followed, and the count stops a list that runs in a
        // circle.
        if (off >= r->regionSize || listed > freeBlocks)
          return ::testing::AssertionFailure() << "free list runs wild";
        auto* fb = reinterpret_cast<ESLHeapBlock*>(base + off);
        auto* links = reinterpret_cast<std::uint32_t*>(fb + 1);
        if (!(fb->word & ESL_HEAP_BLOCK_FREE))
          return ::testing::AssertionFailure() << "allocated block listed";
        if (links[0] != previous) return ::testing::AssertionFailure() << "free list back link";
        previous = off;
        off = links[1];
      }
      if (listed != freeBlocks)
        return ::testing::AssertionFailure() << "free blocks not all listed";
    }
  }
  if (allocated != liveBlocks)
    return ::testing::AssertionFailure() << allocated << " blocks for " << liveBlocks;
  return ::testing::AssertionSuccess();
}

// With `child` set, the heap takes its memory from a parent heap, which is then checked as well.
struct ModelCase {
  const char* name;
  std::uint32_t growSize;
  bool child;
  std::uint32_t seed;
};

// GoogleTest would otherwise print the bytes of the struct, among them a pointer.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class HeapModelTest : public ::testing::TestWithParam<ModelCase> {};

// Mostly small: 70 in 100 are 0 to 128 bytes, 25 are 129 to 2128, and 5 are 2048 to 72047. Size 0
// is a valid request here.
std::uint32_t RandomSize(std::mt19937& rng) {
  const std::uint32_t kind = rng() % 100;
  if (kind < 70) return rng() % 129;
  if (kind < 95) return 129 + rng() % 2000;
  return 2048 + rng() % 70000;
}

TEST_P(HeapModelTest, RandomOperationsKeepEveryPayloadAndTheStructure) {
  const ModelCase& c = GetParam();
  glsEnableProcessorType(0);
  HESLHEAP parent = c.child ? eslHeapCreate(0, 0, 0, nullptr) : nullptr;
  HESLHEAP heap = eslHeapCreate(0, c.growSize, 0, parent);
  ASSERT_NE(heap, nullptr);
  std::mt19937 rng(c.seed);
  std::vector<LiveBlock> live;
  constexpr int kSteps = 8000;
  constexpr std::size_t kMaxLive = 64;
  for (int step = 0; step < kSteps; ++step) {
    const std::uint32_t op = rng() % 100;
    // About 40 steps in 100 allocate, 30 free and 30 reallocate. With 64 blocks live, an
    // allocation turns into a free; with none live, every step allocates.
    if (live.empty() || (op < 40 && live.size() < kMaxLive)) {
      const std::uint32_t size = RandomSize(rng);
      const bool zero = rng() % 4 == 0;
      auto* p =
          static_cast<unsigned char*>(eslHeapAllocate(heap, size, zero ? ESL_HEAP_ZERO_INIT : 0));
      ASSERT_NE(p, nullptr) << "step " << step;
      ASSERT_GE(eslHeapGetLength(heap, p), size);
      if (zero) {
        // Has to come before Fill, which overwrites the block.
        for (std::uint32_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << "step " << step;
      }
      LiveBlock b{p, size, static_cast<std::uint8_t>(rng())};
      Fill(b);
      live.push_back(b);
    } else if (op < 70) {
      const std::size_t i = rng() % live.size();
      eslHeapFree(heap, live[i].p, 0);
      // The last entry fills the gap; the order of the model does not matter.
      live[i] = live.back();
      live.pop_back();
    } else {
      LiveBlock& b = live[rng() % live.size()];
      // Mostly small changes around the current size, sometimes a new size altogether.
      std::uint32_t size;
      if (rng() % 3 == 0) {
        size = RandomSize(rng);
      } else {
        // From -128 to 128. The sum is signed and stops at 0, so a block of 50 bytes with a change
        // of -100 is asked for 0 bytes.
        const std::int64_t delta = static_cast<std::int64_t>(rng() % 257) - 128;
        size = static_cast<std::uint32_t>(std::max<std::int64_t>(0, b.size + delta));
      }
      const bool zero = rng() % 4 == 0;
      // Must be read before the call, after which the old pointer may no longer be valid.
      const std::uint32_t oldLength = eslHeapGetLength(heap, b.p);
      auto* p = static_cast<unsigned char*>(
          eslHeapReallocate(heap, b.p, size, zero ? ESL_HEAP_ZERO_INIT : 0));
      ASSERT_NE(p, nullptr) << "step " << step;
      ASSERT_GE(eslHeapGetLength(heap, p), size);
      const std::uint32_t kept = std::min(size, b.size);
      // The pointer changes first, while seed and size still describe the old contents; Intact
      // then looks for those at the new place. The size follows only after the checks.
      b.p = p;
      ASSERT_TRUE(Intact(b, kept)) << "step " << step << ": bytes lost on reallocation";
      if (zero) {
        // Bytes beyond the old payload are new; those between the old request and the old
        // payload were part of the block and keep what they held.
        for (std::uint32_t i = std::max(oldLength, b.size); i < size; ++i)
          ASSERT_EQ(p[i], 0) << "step " << step;
      }
      b.size = size;
      Fill(b);
    }
    // Going through all live blocks, not just the one touched, ties an overwritten neighbour to
    // the step that did it.
    for (const LiveBlock& b : live) ASSERT_TRUE(Intact(b, b.size)) << "step " << step;
    ASSERT_EQ(eslVerifyHeapChain(heap), 0) << "step " << step;
    ASSERT_TRUE(HeapIsWellFormed(heap, live.size())) << "step " << step;
    if (parent) {
      // The parent's count is one for itself and one for each block lent to the child, so what
      // remains after taking off one must equal its allocated blocks.
      const auto lent =
          static_cast<std::size_t>(static_cast<ESLHeapRegion*>(parent)->referenceCount - 1);
      ASSERT_TRUE(HeapIsWellFormed(parent, lent)) << "parent, step " << step;
    }
  }
  for (const LiveBlock& b : live) eslHeapFree(heap, b.p, 0);
  EXPECT_TRUE(HeapIsWellFormed(heap, 0));
  // The child goes first, as its memory belongs to the parent. After that the parent must be back
  // to a count of 1 with nothing allocated.
  eslHeapDestroy(heap);
  if (parent) {
    EXPECT_EQ(static_cast<ESLHeapRegion*>(parent)->referenceCount, 1);
    EXPECT_TRUE(HeapIsWellFormed(parent, 0));
    eslHeapDestroy(parent);
  }
}

INSTANTIATE_TEST_SUITE_P(Heaps, HeapModelTest,
                         ::testing::Values(ModelCase{"DefaultGrowSize", 0, false, 20240601u},
                                           ModelCase{"SmallGrowSize", 8192, false, 77u},
                                           ModelCase{"ChildOfAParent", 0, true, 4242u}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                           // Becomes part of the test's name, so it may hold only letters, digits
                           // and underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
