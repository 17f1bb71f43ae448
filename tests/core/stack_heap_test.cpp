// The stack heap: block figures, alignment, extension blocks, rewinding and freeing.
#include "core/stack_heap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/processor.h"

namespace {

std::vector<std::string>* g_texts = nullptr;
void Record(const char* text) { g_texts->push_back(text); }

class StackHeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list is set before Record is installed, and Record before the heap is created, so a text
    // traced during creation already has a place to go.
    g_texts = &texts_;
    previous_ = ESLSetTraceSink(Record);
    heap_ = eslStackHeapCreate(0, 0);
    ASSERT_NE(heap_, nullptr);
  }
  void TearDown() override {
    // Teardown keeps the reverse order: the heap goes while the sink still works, the old sink
    // returns, and only then is the pointer cleared that Record would dereference.
    eslStackHeapDestroy(heap_);
    ESLSetTraceSink(previous_);
    g_texts = nullptr;
  }
  // The handle is the address of the first block's header, which lets the tests read its figures
  // directly.
  ESLStackHeapBlock* First() { return static_cast<ESLStackHeapBlock*>(heap_); }
  char* DataStart() { return reinterpret_cast<char*>(heap_) + 32; }

  HESLSTACKHEAP heap_ = nullptr;
  std::vector<std::string> texts_;
  PFUNC_ESL_TRACE previous_ = nullptr;
};

TEST_F(StackHeapTest, FreshHeapIsOneBlockWithThirtyTwoByteHeader) {
  // A block of 65536 bytes less the 32-byte header.
  EXPECT_EQ(First()->dataCapacity, 65504u);
  EXPECT_EQ(First()->dataStart, 32u);
  EXPECT_EQ(First()->growSize, 65536u);
  EXPECT_EQ(First()->current, First());
  EXPECT_EQ(First()->next, nullptr);
  HESLSTACKHEAP sized = eslStackHeapCreate(5000, 100);
  // 5000 bytes are rounded up to two pages of 4096, while the grow size of 100 is kept as given.
  EXPECT_EQ(static_cast<ESLStackHeapBlock*>(sized)->dataCapacity, 8192u - 32);
  EXPECT_EQ(static_cast<ESLStackHeapBlock*>(sized)->growSize, 100u);
  eslStackHeapDestroy(sized);
  eslStackHeapDestroy(nullptr);
}

TEST_F(StackHeapTest, AllocationsAreSixteenByteSteps) {
  char* a = static_cast<char*>(eslStackHeapAllocate(heap_, 1));
  char* b = static_cast<char*>(eslStackHeapAllocate(heap_, 1));
  char* c = static_cast<char*>(eslStackHeapAllocate(heap_, 17));
  char* d = static_cast<char*>(eslStackHeapAllocate(heap_, 16));
  EXPECT_EQ(a, DataStart());
  EXPECT_EQ(b, a + 16);
  EXPECT_EQ(c, b + 16);
  EXPECT_EQ(d, c + 32);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
}

TEST_F(StackHeapTest, FullBlockExtendsTheChain) {
  // 4094 steps of 16 bytes are exactly 65504, so the block is full to the last byte and still has
  // no successor; the next request must extend the chain.
  for (int i = 0; i < 4094; ++i) ASSERT_NE(eslStackHeapAllocate(heap_, 16), nullptr);
  EXPECT_EQ(First()->used, 65504u);
  EXPECT_EQ(First()->next, nullptr);
  EXPECT_TRUE(texts_.empty());
  char* p = static_cast<char*>(eslStackHeapAllocate(heap_, 16));
  ESLStackHeapBlock* extension = First()->next;
  ASSERT_NE(extension, nullptr);
  EXPECT_EQ(First()->current, extension);
  EXPECT_EQ(extension->dataCapacity, 65536u - 32);
  EXPECT_EQ(p, reinterpret_cast<char*>(extension) + 32);
  EXPECT_EQ(texts_, std::vector<std::string>({"Extended stack heap.\n"}));
}

TEST_F(StackHeapTest, LargeAllocationGetsAnExtensionOfItsSize) {
  char* p = static_cast<char*>(eslStackHeapAllocate(heap_, 100000));
  ESLStackHeapBlock* extension = First()->next;
  ASSERT_NE(extension, nullptr);
  // The usual grow size is too small here. 100000 plus the 32-byte header is 100032, which rounds
  // up to 25 pages, or 102400 bytes.
  EXPECT_EQ(extension->dataCapacity, 102400u - 32);
  EXPECT_EQ(p, reinterpret_cast<char*>(extension) + 32);
  for (int i = 0; i < 100000; ++i) p[i] = static_cast<char>(i);  // all of it is writable
  // Rounding this size up to a multiple of 16 would wrap to 0 in 32 bits, so it has to fail and
  // not return an empty area.
  EXPECT_EQ(eslStackHeapAllocate(heap_, 0xFFFFFFF8u), nullptr);
}

TEST_F(StackHeapTest, LeaveRewindsWithinTheCurrentBlock) {
  eslStackHeapAllocate(heap_, 32);
  char* p = static_cast<char*>(eslStackHeapAllocate(heap_, 48));
  eslStackHeapAllocate(heap_, 64);
  eslStackHeapLeave(heap_, p);  // gives back the last two
  // The three areas took 32 + 48 + 64 = 144 bytes; p starts at 32, so that is what stays in use.
  EXPECT_EQ(First()->used, 32u);
  EXPECT_EQ(eslStackHeapAllocate(heap_, 8), p);

  eslStackHeapLeave(heap_, p + 4);  // inside, misaligned: reported, nothing changes
  EXPECT_EQ(First()->used, 48u);
  EXPECT_EQ(texts_, std::vector<std::string>({"eslStackHeapLeave : Invalid pointer specified.\n"}));
  // p + 16 is at offset 48, exactly the used mark, so the mark itself already counts as outside.
  eslStackHeapLeave(heap_, p + 16);  // beyond the used area: ignored silently
  eslStackHeapLeave(heap_, p + 4096);
  EXPECT_EQ(First()->used, 48u);
  EXPECT_EQ(texts_.size(), 1u);
}

TEST_F(StackHeapTest, LeaveIgnoresEarlierBlocksAndFreeStartsOver) {
  char* early = static_cast<char*>(eslStackHeapAllocate(heap_, 16));
  eslStackHeapAllocate(heap_, 70000);
  ESLStackHeapBlock* extension = First()->next;
  // This pointer belongs to the first block, but only the current block, now the extension, can be
  // rewound.
  eslStackHeapLeave(heap_, early);
  EXPECT_EQ(extension->used, 70000u);
  EXPECT_EQ(First()->used, 16u);
  eslStackHeapFree(heap_);
  EXPECT_EQ(First()->next, nullptr);
  EXPECT_EQ(First()->current, First());
  EXPECT_EQ(eslStackHeapAllocate(heap_, 1), DataStart());
}

}  // namespace
