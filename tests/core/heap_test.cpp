// Behaviour of the library heap: block and region figures, freeing and reallocation in
// place, invalid pointers, the no-memory path, the leak dump and the chain check.
#include "core/heap.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/heap_region.h"
#include "core/processor.h"

namespace {

ESLHeapRegion* Region(HESLHEAP heap) { return static_cast<ESLHeapRegion*>(heap); }

std::vector<std::string>* g_traced = nullptr;
void RecordTrace(const char* text) {
  if (g_traced) g_traced->push_back(text);
}

std::vector<std::string>* g_dumped = nullptr;
void RecordDump(const char* line) {
  if (g_dumped) g_dumped->push_back(line);
}

// Routes the library's trace texts into a list for the duration of a test.
class TraceCapture {
 public:
  TraceCapture() : previous_(ESLSetTraceSink(RecordTrace)) { g_traced = &texts; }
  ~TraceCapture() {
    ESLSetTraceSink(previous_);
    g_traced = nullptr;
  }
  std::vector<std::string> texts;

 private:
  PFUNC_ESL_TRACE previous_;
};

const std::string kInvalidPointer = "無効なポインタを解放しようとしました。\n";
const std::string kForeignBlock = "無効なメモリブロックをヒープから解放しようとしました。\n";

const ESLHeapBlock* HeaderAt(const void* payload) {
  return reinterpret_cast<const ESLHeapBlock*>(static_cast<const char*>(payload) - 8);
}

int RegionCount(HESLHEAP heap) {
  int n = 0;
  for (ESLHeapRegion* r = Region(heap); r; r = r->next) ++n;
  return n;
}

ESLHeapRegion* RegionHolding(HESLHEAP heap, const void* p) {
  for (ESLHeapRegion* r = Region(heap); r; r = r->next) {
    auto* base = reinterpret_cast<const char*>(r);
    if (p >= base && p < base + r->regionSize) return r;
  }
  return nullptr;
}

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    glsEnableProcessorType(0);
    heap_ = eslHeapCreate(0, 0, 0, nullptr);
    ASSERT_NE(heap_, nullptr);
  }
  void TearDown() override { eslHeapDestroy(heap_); }
  HESLHEAP heap_ = nullptr;
};

TEST_F(HeapTest, FreshHeapHasOneRegionWithOneFreeBlockAfterAnEightyByteHeader) {
  ESLHeapRegion* r = Region(heap_);
  EXPECT_EQ(r->regionSize, 65536u);
  EXPECT_EQ(r->freeBytes, 65448u);
  EXPECT_EQ(r->growSize, 65536u);
  EXPECT_EQ(r->referenceCount, 1);
  EXPECT_EQ(r->next, nullptr);
  EXPECT_EQ(r->lastRegion, nullptr);
  EXPECT_EQ(r->freeHead, 80u);
  auto* first = reinterpret_cast<ESLHeapBlock*>(reinterpret_cast<char*>(r) + 80);
  EXPECT_EQ(first->word, 65448u / 4 | 0xF0000000u);
  EXPECT_EQ(eslVerifyHeapChain(heap_), 0);
}

TEST_F(HeapTest, RequestsRoundUpToEightBytes) {
  const struct {
    std::uint32_t request, payload;
  } cases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {100, 104}, {4096, 4096}};
  for (const auto& c : cases) {
    void* p = eslHeapAllocate(heap_, c.request, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(eslHeapGetLength(heap_, p), c.payload) << c.request;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
  }
}

TEST_F(HeapTest, BlocksAreCarvedFromTheEndOfTheFreeSpace) {
  char* region = reinterpret_cast<char*>(heap_);
  auto* x = static_cast<char*>(eslHeapAllocate(heap_, 64, 0));
  auto* y = static_cast<char*>(eslHeapAllocate(heap_, 64, 0));
  EXPECT_EQ(x, region + 65536 - 64);
  EXPECT_EQ(y, x - 72);  // Y's payload and header lie directly before X
  EXPECT_EQ(Region(heap_)->freeBytes, 65448u - 2 * 72);
}

TEST_F(HeapTest, LargeRequestsGetARegionOfTheirOwnReleasedOnFree) {
  const struct {
    std::uint32_t request, regionSize, payload;
  } cases[] = {{32767, 36864, 36736}, {32768, 36864, 36736}, {65536, 69632, 69504}};
  for (const auto& c : cases) {
    void* p = eslHeapAllocate(heap_, c.request, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(eslHeapGetLength(heap_, p), c.payload);
    ESLHeapRegion* own = RegionHolding(heap_, p);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, Region(heap_));
    EXPECT_EQ(own->regionSize, c.regionSize);
    EXPECT_EQ(own->freeHead, 0u);
    EXPECT_EQ(Region(heap_)->lastRegion, own);
    eslHeapFree(heap_, p, 0);
    EXPECT_EQ(RegionCount(heap_), 1);
    EXPECT_EQ(Region(heap_)->lastRegion, nullptr);
  }
  // Just below half the grow size the block stays in the first region.
  void* p = eslHeapAllocate(heap_, 32760, 0);
  EXPECT_EQ(RegionHolding(heap_, p), Region(heap_));
}

TEST_F(HeapTest, LargeRegionsFollowNormalRegionsInTheChain) {
  void* big = eslHeapAllocate(heap_, 40000, 0);
  std::vector<void*> small;
  for (int i = 0; i < 40; ++i) small.push_back(eslHeapAllocate(heap_, 4000, 0));
  ASSERT_GE(RegionCount(heap_), 3);
  ESLHeapRegion* r = Region(heap_)->next;
  while (r->next) {
    EXPECT_NE(r->freeHead, 0u) << "a normal region follows a large one";
    r = r->next;
  }
  EXPECT_EQ(r, RegionHolding(heap_, big));
  EXPECT_EQ(Region(heap_)->lastRegion, r);
  EXPECT_EQ(eslVerifyHeapChain(heap_), 0);
}

TEST_F(HeapTest, FreeingABlockGivesBackItsBytesAndMergesNeighbours) {
  const std::uint32_t fresh = Region(heap_)->freeBytes;
  void* a = eslHeapAllocate(heap_, 64, 0);
  void* b = eslHeapAllocate(heap_, 64, 0);
  void* c = eslHeapAllocate(heap_, 64, 0);
  eslHeapFree(heap_, b, 0);  // between two allocated blocks: joins the free list
  EXPECT_EQ(Region(heap_)->freeBytes, fresh - 2 * 72 - 8);
  eslHeapFree(heap_, a, 0);  // merges backwards into B
  eslHeapFree(heap_, c, 0);  // merges into the first block and forwards
  EXPECT_EQ(Region(heap_)->freeBytes, fresh);
  auto* first = reinterpret_cast<ESLHeapBlock*>(reinterpret_cast<char*>(heap_) + 80);
  EXPECT_EQ(first->word, fresh / 4 | 0xF0000000u);
}

TEST_F(HeapTest, InvalidPointersAreReportedAndChangeNothing) {
  TraceCapture trace;
  const std::uint32_t fresh = Region(heap_)->freeBytes;
  eslHeapFree(heap_, nullptr, 0);
  EXPECT_TRUE(trace.texts.empty());

  alignas(8) std::uint32_t fake[4] = {0, 0, 0, 0};  // payload preceded by four zero bytes
  eslHeapFree(heap_, &fake[2], 0);
  EXPECT_EQ(eslHeapReallocate(heap_, &fake[2], 16, 0), nullptr);
  EXPECT_EQ(eslHeapGetLength(heap_, &fake[2]), 0xFFFFFFFFu);
  EXPECT_EQ(eslHeapGetLength(heap_, nullptr), 0xFFFFFFFFu);

  void* x = eslHeapAllocate(heap_, 64, 0);
  EXPECT_EQ(eslHeapGetLength(heap_, static_cast<char*>(x) + 1), 0xFFFFFFFFu);
  EXPECT_EQ(eslHeapReallocate(heap_, static_cast<char*>(x) + 1, 8, 0), nullptr);
  void* y = eslHeapAllocate(heap_, 64, 0);
  eslHeapFree(heap_, x, 0);
  const std::uint32_t afterFree = Region(heap_)->freeBytes;
  eslHeapFree(heap_, x, 0);  // Y still allocated: X was not merged, its free bit shows
  EXPECT_EQ(Region(heap_)->freeBytes, afterFree);
  EXPECT_EQ(trace.texts, std::vector<std::string>(4, kInvalidPointer));
  eslHeapFree(heap_, y, 0);
  EXPECT_EQ(Region(heap_)->freeBytes, fresh);
}

TEST_F(HeapTest, BlockOfAnotherHeapIsReportedAsForeign) {
  HESLHEAP other = eslHeapCreate(0, 0, 0, nullptr);
  std::vector<void*> blocks;
  for (int i = 0; i < 3; ++i) blocks.push_back(eslHeapAllocate(other, 32, 0));
  TraceCapture trace;
  // The second block's predecessor is not a first block, so the region is looked up.
  eslHeapFree(heap_, blocks[1], 0);
  EXPECT_EQ(eslHeapReallocate(heap_, blocks[1], 64, 0), nullptr);
  EXPECT_EQ(trace.texts, std::vector<std::string>(2, kForeignBlock));
  EXPECT_EQ(eslHeapGetLength(other, blocks[1]), 32u);
  eslHeapDestroy(other);
}

TEST_F(HeapTest, ReallocateOfNullAllocatesAndSamePayloadKeepsThePointer) {
  void* p = eslHeapReallocate(heap_, nullptr, 20, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(eslHeapGetLength(heap_, p), 24u);
  EXPECT_EQ(eslHeapReallocate(heap_, p, 17, 0), p);
  EXPECT_EQ(eslHeapReallocate(heap_, p, 24, 0), p);
  EXPECT_EQ(eslHeapReallocate(heap_, p, 0x40000000u, 0), nullptr);
  EXPECT_EQ(eslHeapGetLength(heap_, p), 24u);
}

TEST_F(HeapTest, ReallocateGrowsInPlaceIntoAFreeNeighbour) {
  auto* a = static_cast<char*>(eslHeapAllocate(heap_, 64, 0));
  auto* b = static_cast<char*>(eslHeapAllocate(heap_, 64, 0));
  auto* c = static_cast<char*>(eslHeapAllocate(heap_, 64, 0));
  EXPECT_LT(c, b);
  EXPECT_LT(b, a);
  std::memset(c, 0x5A, 64);
  eslHeapFree(heap_, b, 0);
  const std::uint32_t before = Region(heap_)->freeBytes;
  EXPECT_EQ(eslHeapReallocate(heap_, c, 100, 0), c);  // need 40 of 64: absorbs B whole
  EXPECT_EQ(eslHeapGetLength(heap_, c), 136u);
  EXPECT_EQ(Region(heap_)->freeBytes, before - 64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<unsigned char>(c[i]), 0x5A);
  EXPECT_EQ(eslHeapGetLength(heap_, a), 64u);
}

TEST_F(HeapTest, ReallocateTakesTheFrontOfALargeFreeNeighbour) {
  auto* a = static_cast<char*>(eslHeapAllocate(heap_, 64, 0));
  auto* b = static_cast<char*>(eslHeapAllocate(heap_, 256, 0));
  auto* c = static_cast<char*>(eslHeapAllocate(heap_, 64, 0));
  eslHeapFree(heap_, b, 0);
  const std::uint32_t before = Region(heap_)->freeBytes;
  std::memset(c, 0x77, 64);
  EXPECT_EQ(eslHeapReallocate(heap_, c, 96, ESL_HEAP_ZERO_INIT), c);
  EXPECT_EQ(eslHeapGetLength(heap_, c), 96u);
  EXPECT_EQ(Region(heap_)->freeBytes, before - 32);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(c[i], 0x77);
  for (int i = 64; i < 96; ++i) ASSERT_EQ(c[i], 0);
  // The neighbour moved up by 32 bytes and is still free, between C and A.
  const ESLHeapBlock* moved = HeaderAt(c + 96 + 8);
  EXPECT_EQ(moved->word, 224u / 4 | ESL_HEAP_BLOCK_MARK | ESL_HEAP_BLOCK_FREE);
  EXPECT_EQ(moved->back, 96u + 8);
  EXPECT_EQ(HeaderAt(a)->back, 224u + 8);
}

TEST_F(HeapTest, ReallocateShrinksIntoAFreeNeighbour) {
  auto* a = static_cast<char*>(eslHeapAllocate(heap_, 64, 0));
  auto* b = static_cast<char*>(eslHeapAllocate(heap_, 64, 0));
  auto* c = static_cast<char*>(eslHeapAllocate(heap_, 512, 0));
  eslHeapFree(heap_, b, 0);
  const std::uint32_t before = Region(heap_)->freeBytes;
  EXPECT_EQ(eslHeapReallocate(heap_, c, 100, 0), c);
  EXPECT_EQ(eslHeapGetLength(heap_, c), 104u);
  EXPECT_EQ(Region(heap_)->freeBytes, before + 408);
  const ESLHeapBlock* grown = HeaderAt(c + 104 + 8);
  EXPECT_EQ(grown->word, (64u + 408) / 4 | ESL_HEAP_BLOCK_MARK | ESL_HEAP_BLOCK_FREE);
  EXPECT_EQ(grown->back, 104u + 8);
  EXPECT_EQ(HeaderAt(a)->back, 472u + 8);
  EXPECT_EQ(eslVerifyHeapChain(heap_), 0);
}

TEST_F(HeapTest, ShrinkingTheLastBlockOfARegionMovesOnlySmallResults) {
  auto* p = static_cast<char*>(eslHeapAllocate(heap_, 65536, 0));
  std::memset(p, 0x33, 65536);
  auto* kept = static_cast<char*>(eslHeapReallocate(heap_, p, 8000, 0));
  EXPECT_EQ(kept, p);
  EXPECT_EQ(eslHeapGetLength(heap_, kept), 69504u);
  auto* moved = static_cast<char*>(eslHeapReallocate(heap_, kept, 4096, 0));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, kept);
  EXPECT_EQ(RegionHolding(heap_, moved), Region(heap_));
  EXPECT_EQ(RegionCount(heap_), 1);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(moved[i], 0x33);
}

TEST_F(HeapTest, GrowingBeyondTheNeighbourMovesAndKeepsTheBytes) {
  auto* p = static_cast<unsigned char*>(eslHeapAllocate(heap_, 100, 0));
  for (int i = 0; i < 100; ++i) p[i] = static_cast<unsigned char>(i);
  eslHeapAllocate(heap_, 8, 0);  // an allocated block in front of p
  auto* q = static_cast<unsigned char*>(eslHeapReallocate(heap_, p, 50000, ESL_HEAP_ZERO_INIT));
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(q[i], i);
  for (int i = 100; i < 50000; ++i) ASSERT_EQ(q[i], 0);
  EXPECT_EQ(eslVerifyHeapChain(heap_), 0);
}

TEST(HeapReuse, FreedBlocksServeSmallerRequestsOnceTheFirstBlockIsShort) {
  HESLHEAP heap = eslHeapCreate(4096, 0, 0, nullptr);
  auto* p = static_cast<unsigned char*>(eslHeapAllocate(heap, 300, 0));  // payload 304
  eslHeapAllocate(heap, 3648, 0);  // leaves the first block 40 bytes
  std::memset(p, 0xEE, 304);
  eslHeapFree(heap, p, 0);
  // The first block cannot keep its 24 bytes; the freed block is split from its end.
  auto* q = static_cast<unsigned char*>(eslHeapAllocate(heap, 200, ESL_HEAP_ZERO_INIT));
  EXPECT_EQ(q, p + 104);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(q[i], 0);
  EXPECT_EQ(RegionCount(heap), 1);
  eslHeapDestroy(heap);
}

TEST_F(HeapTest, AnEmptiedRegionStaysAsTheOnlyReserve) {
  std::vector<void*> blocks;
  while (RegionCount(heap_) < 4) blocks.push_back(eslHeapAllocate(heap_, 16000, 0));
  for (void* p : blocks) eslHeapFree(heap_, p, 0);
  EXPECT_EQ(RegionCount(heap_), 2);
  ESLHeapRegion* reserve = Region(heap_)->next;
  EXPECT_EQ(reserve->freeBytes, reserve->regionSize - 88);
  EXPECT_EQ(eslVerifyHeapChain(heap_), 0);
}

// Emptied regions leave the chain at once but keep their pages for the next region of the
// same size: a region set up on them must look exactly like a fresh one, whatever the old
// blocks held, for large blocks and for normal regions alike.
TEST_F(HeapTest, RegionsOnKeptPagesLookFresh) {
  for (int round = 0; round < 3; ++round) {
    void* big = eslHeapAllocate(heap_, 65536, 0);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(eslHeapGetLength(heap_, big), 69504u);
    ESLHeapRegion* own = RegionHolding(heap_, big);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->regionSize, 69632u);
    EXPECT_EQ(own->freeHead, 0u);
    EXPECT_EQ(own->freeBytes, 32u);
    std::memset(big, 0xA5, 69504);
    eslHeapFree(heap_, big, 0);
    EXPECT_EQ(RegionCount(heap_), round == 0 ? 1 : 2);  // later: the empty reserve region

    std::vector<void*> blocks;
    while (RegionCount(heap_) < 4) {
      void* p = eslHeapAllocate(heap_, 16000, 0);
      std::memset(p, 0x5A, 16000);
      blocks.push_back(p);
    }
    for (ESLHeapRegion* r = Region(heap_)->next; r; r = r->next) {
      EXPECT_EQ(r->regionSize, 65536u) << "round " << round;
      EXPECT_EQ(r->parent, nullptr);
    }
    for (void* p : blocks) eslHeapFree(heap_, p, 0);
    ASSERT_EQ(RegionCount(heap_), 2);
    ESLHeapRegion* reserve = Region(heap_)->next;
    EXPECT_EQ(reserve->freeBytes, 65448u);
    EXPECT_EQ(reserve->largestFree, 65448u);
    EXPECT_EQ(eslVerifyHeapChain(heap_), 0);
  }
  // A fresh region carves from its end, whatever its pages held.
  std::vector<void*> fill;
  while (RegionCount(heap_) < 3) fill.push_back(eslHeapAllocate(heap_, 16000, 0));
  ESLHeapRegion* newest = RegionHolding(heap_, fill.back());
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(static_cast<char*>(fill.back()), reinterpret_cast<char*>(newest) + 65536 - 16000);
  EXPECT_EQ(newest->freeBytes, 65448u - 16008u);
  for (void* p : fill) eslHeapFree(heap_, p, 0);
}

TEST_F(HeapTest, RegionsWithMoreFreeSpaceMoveTowardsTheFront) {
  std::vector<void*> blocks;
  while (RegionCount(heap_) < 4) blocks.push_back(eslHeapAllocate(heap_, 16000, 0));
  // New regions go to the front, so the last region of the chain is the oldest after the
  // heap's own; freeing one of its blocks gives it the most free space.
  ESLHeapRegion* oldest = Region(heap_)->lastRegion;
  ESLHeapRegion* before = oldest->previous;
  ASSERT_NE(before, Region(heap_));
  for (void* p : blocks) {
    if (RegionHolding(heap_, p) == oldest) {
      eslHeapFree(heap_, p, 0);
      break;
    }
  }
  // Swapped one place forwards, past the fuller region before it.
  EXPECT_EQ(oldest->next, before);
  EXPECT_EQ(before->next, nullptr);
  EXPECT_EQ(Region(heap_)->lastRegion, before);
  EXPECT_EQ(eslVerifyHeapChain(heap_), 0);
}

TEST(HeapGlobal, FreshGlobalHeapAndNullHeapArguments) {
  eslFreeGlobalHeap();
  void* p = eslHeapAllocate(nullptr, 0, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(eslHeapGetLength(nullptr, p), 8u);
  ESLHeapRegion* global = Region(eslGetGlobalHeap());
  EXPECT_EQ(global->regionSize, 65536u);
  EXPECT_EQ(global->freeBytes, 65448u - 16);
  eslHeapFree(nullptr, p, 0);
  EXPECT_EQ(global->freeBytes, 65448u);
  eslHeapLock(nullptr);
  eslHeapLock(nullptr);  // re-entrant for its owner
  eslHeapUnlock(nullptr);
  eslHeapUnlock(nullptr);

  void* q = eslHeapAllocate(nullptr, 16, 0);
  eslFreeGlobalHeap();
  // Without a global heap, freeing or reallocating with a null heap does nothing.
  eslHeapFree(nullptr, q, 0);
  EXPECT_EQ(eslHeapReallocate(nullptr, q, 64, 0), nullptr);
  eslHeapUnlock(nullptr);
}

TEST(HeapCreate, SizesRoundToPagesAndLimitsHold) {
  HESLHEAP h = eslHeapCreate(5000, 1000, ESL_HEAP_NO_SERIALIZE, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Region(h)->regionSize, 8192u);
  EXPECT_EQ(Region(h)->growSize, 1000u);
  EXPECT_EQ(Region(h)->lock.impl, nullptr);
  EXPECT_EQ(eslHeapAllocate(h, 0x3FFFFFF9u, 0), nullptr);
  // 500 bytes is at least half the grow size: a region of its own.
  void* p = eslHeapAllocate(h, 500, 0);
  EXPECT_NE(RegionHolding(h, p), Region(h));
  eslHeapDestroy(h);
  eslHeapDestroy(nullptr);
}

TEST(HeapChild, ChildRegionsAreCarvedFromTheParentAndKeepItAlive) {
  HESLHEAP parent = eslHeapCreate(0, 0, 0, nullptr);
  HESLHEAP child = eslHeapCreate(8192, 0, 0, parent);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(child) % 16, 0u);
  EXPECT_EQ(Region(child)->parent, Region(parent));
  EXPECT_EQ(Region(parent)->referenceCount, 2);
  EXPECT_EQ(RegionHolding(parent, child), Region(parent));

  // A child has no large-block regions: the block gets a normal region of a + 168 bytes,
  // rounded to pages, from the parent.
  void* big = eslHeapAllocate(child, 40000, 0);
  ASSERT_NE(big, nullptr);
  ESLHeapRegion* carved = RegionHolding(child, big);
  ASSERT_NE(carved, Region(child));
  EXPECT_EQ(carved->regionSize, 40960u);
  EXPECT_NE(carved->freeHead, 0u);
  EXPECT_EQ(Region(parent)->referenceCount, 3);
  eslHeapFree(child, big, 0);  // the emptied region stays as the child's reserve
  EXPECT_EQ(Region(parent)->referenceCount, 3);

  eslHeapDestroy(parent);  // still lent out: stays alive
  EXPECT_EQ(Region(parent)->referenceCount, 2);
  EXPECT_EQ(eslVerifyHeapChain(parent), 0);
  eslHeapDestroy(child);  // gives both regions back, then the parent goes
}

std::vector<int>* g_hookCalls = nullptr;
int g_hookAnswerUntil = 0;
int NoMemoryHook(int retry) {
  g_hookCalls->push_back(retry);
  return retry < g_hookAnswerUntil ? 0 : 7;
}

// A child heap whose region would exceed what the parent may hand out: the parent refuses.
struct RefusingParent {
  RefusingParent()
      : parent(eslHeapCreate(0, 0, 0, nullptr)), child(eslHeapCreate(0, 0, 0, parent)) {}
  ~RefusingParent() {
    eslHeapDestroy(child);
    eslHeapDestroy(parent);
  }
  void* AllocateTooMuch() { return eslHeapAllocate(child, 0x3FFFF000u, 0); }
  HESLHEAP parent, child;
};

TEST(HeapNoMemory, CallbackDecidesWhetherToRetry) {
  RefusingParent heaps;
  std::vector<int> calls;
  g_hookCalls = &calls;
  EXPECT_EQ(eslHeapHookNoMemory(NoMemoryHook), NoMemoryHook);
  g_hookAnswerUntil = 0;  // gives up at once
  EXPECT_EQ(heaps.AllocateTooMuch(), nullptr);
  EXPECT_EQ(calls, std::vector<int>({0}));
  calls.clear();
  g_hookAnswerUntil = 3;  // retries three times, with the count going up
  EXPECT_EQ(heaps.AllocateTooMuch(), nullptr);
  EXPECT_EQ(calls, std::vector<int>({0, 1, 2, 3}));
  EXPECT_EQ(eslHeapHookNoMemory(nullptr), nullptr);
  g_hookCalls = nullptr;
  EXPECT_EQ(eslVerifyHeapChain(heaps.child), 0);
}

TEST(HeapNoMemory, GlobalNoMessageFlagFailsWithoutAsking) {
  RefusingParent heaps;
  EXPECT_EQ(eslHeapSetGlobalFlag(ESL_HEAP_NO_MESSAGE),
            static_cast<std::uint32_t>(ESL_HEAP_NO_MESSAGE));
  EXPECT_EQ(eslHeapGetGlobalFlag(), static_cast<std::uint32_t>(ESL_HEAP_NO_MESSAGE));
  EXPECT_EQ(heaps.AllocateTooMuch(), nullptr);
  eslHeapSetGlobalFlag(0);
  // The per-call flag has the same effect.
  EXPECT_EQ(eslHeapAllocate(heaps.child, 0x3FFFF000u, ESL_HEAP_NO_MESSAGE), nullptr);
}

class HeapDumpTest : public HeapTest {
 protected:
  void SetUp() override {
    HeapTest::SetUp();
    previous_ = ESLHeapSetDumpOutput(RecordDump);
    g_dumped = &lines_;
  }
  void TearDown() override {
    ESLHeapSetDumpOutput(previous_);
    g_dumped = nullptr;
    HeapTest::TearDown();
  }
  std::vector<std::string> lines_;
  PFUNC_ESL_HEAP_DUMP_OUTPUT previous_ = nullptr;
};

std::string ExpectedLine(const void* p, int size, int bytes) {
  char line[256];
  int n = std::snprintf(line, sizeof line,
                        "block %08" PRIXPTR "H (%d bytes) :", reinterpret_cast<std::uintptr_t>(p),
                        size);
  for (int i = 0; i < bytes; ++i) {
    n += std::snprintf(line + n, sizeof line - n, " %02X", static_cast<const unsigned char*>(p)[i]);
  }
  return std::string(line) + "\n";
}

TEST_F(HeapDumpTest, HeapWithoutBlocksWritesNothing) {
  eslHeapFree(heap_, eslHeapAllocate(heap_, 100, 0), 0);
  eslHeapDump(heap_, 100);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(HeapDumpTest, WritesHeaderAndAtMostMaxLinesInAddressOrder) {
  std::vector<unsigned char*> blocks;
  for (int i = 0; i < 150; ++i) {
    auto* p = static_cast<unsigned char*>(eslHeapAllocate(heap_, 24, 0));
    for (int j = 0; j < 24; ++j) p[j] = static_cast<unsigned char>(i + j);
    blocks.push_back(p);
  }
  eslHeapDump(heap_, 100);
  ASSERT_EQ(lines_.size(), 101u);
  EXPECT_EQ(lines_[0], "ESL の解放されていないメモリブロックがあります\n");
  // Address order: the last allocation comes first.
  EXPECT_EQ(lines_[1], ExpectedLine(blocks[149], 24, 16));
  EXPECT_EQ(lines_[100], ExpectedLine(blocks[50], 24, 16));
}

TEST_F(HeapDumpTest, BytesStopAtTheEndOfTheRegion) {
  auto* p = static_cast<unsigned char*>(eslHeapAllocate(heap_, 8, 0));
  std::memcpy(p, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  eslHeapDump(heap_, 10);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1], ExpectedLine(p, 8, 8));
}

TEST_F(HeapTest, VerifyHeapChainFindsBrokenLinks) {
  std::vector<void*> blocks;
  while (RegionCount(heap_) < 3) blocks.push_back(eslHeapAllocate(heap_, 20000, 0));
  ASSERT_EQ(eslVerifyHeapChain(heap_), 0);
  ESLHeapRegion* second = Region(heap_)->next;

  ESLHeapRegion* saved = second->previous;
  second->previous = second;
  EXPECT_EQ(eslVerifyHeapChain(heap_), 1);
  second->previous = saved;

  saved = Region(heap_)->lastRegion;
  Region(heap_)->lastRegion = second;
  EXPECT_EQ(eslVerifyHeapChain(heap_), 1);
  Region(heap_)->lastRegion = saved;

  // A link into memory that is not mapped any more: the fault ends the check.
  ESLHeapRegion* third = second->next;
  ESLHeapRegion* savedNext = third->next;
  HESLHEAP gone = eslHeapCreate(0, 0, ESL_HEAP_NO_SERIALIZE, nullptr);
  eslHeapDestroy(gone);
  third->next = static_cast<ESLHeapRegion*>(gone);
  EXPECT_EQ(eslVerifyHeapChain(heap_), 1);
  third->next = savedNext;
  EXPECT_EQ(eslVerifyHeapChain(heap_), 0);
}

// Frees in many regions, with the heap's address index and, once every index slot is
// taken, with the chain search: each block must come back to the region that holds it.
class HeapRegionLookup : public ::testing::TestWithParam<bool> {};

TEST_P(HeapRegionLookup, FreeFindsTheRegionOfEachBlockAmongMany) {
  glsEnableProcessorType(0);
  std::vector<HESLHEAP> holders;  // two-region heaps that occupy the index slots
  if (!GetParam()) {
    for (std::size_t i = 0; i <= kESLHeapIndexSlots; ++i) {
      HESLHEAP h = eslHeapCreate(4096, 4096, ESL_HEAP_NO_SERIALIZE, nullptr);
      ASSERT_NE(h, nullptr);
      holders.push_back(h);
      ASSERT_NE(eslHeapAllocate(h, 4000, 0), nullptr);  // a region of its own
      if (Region(h)->indexSlot == 0) break;
    }
    ASSERT_EQ(Region(holders.back())->indexSlot, 0) << "every slot should be taken";
  }
  HESLHEAP heap = eslHeapCreate(0, 8192, 0, nullptr);
  std::vector<void*> blocks;
  while (RegionCount(heap) < 40) blocks.push_back(eslHeapAllocate(heap, 3000, 0));
  EXPECT_EQ(Region(heap)->indexSlot != 0, GetParam());

  HESLHEAP other = eslHeapCreate(0, 0, 0, nullptr);
  std::vector<void*> foreign;
  for (int i = 0; i < 3; ++i) foreign.push_back(eslHeapAllocate(other, 32, 0));
  TraceCapture trace;
  eslHeapFree(heap, foreign[1], 0);
  EXPECT_EQ(trace.texts, std::vector<std::string>(1, kForeignBlock));

  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::swap(blocks[i], blocks[(i * 7919) % blocks.size()]);
  }
  for (void* p : blocks) {
    ESLHeapRegion* r = RegionHolding(heap, p);
    ASSERT_NE(r, nullptr);
    const std::uint32_t before = r->freeBytes;
    eslHeapFree(heap, p, 0);
    if (RegionHolding(heap, static_cast<char*>(static_cast<void*>(r)) + 88) == r) {
      EXPECT_GT(r->freeBytes, before);
    }
  }
  EXPECT_EQ(trace.texts.size(), 1u);
  EXPECT_LE(RegionCount(heap), 2);
  EXPECT_EQ(Region(heap)->freeBytes, Region(heap)->regionSize - 88);
  EXPECT_EQ(eslVerifyHeapChain(heap), 0);
  eslHeapDestroy(heap);
  eslHeapDestroy(other);
  for (HESLHEAP h : holders) eslHeapDestroy(h);
}

INSTANTIATE_TEST_SUITE_P(Lookups, HeapRegionLookup, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Indexed" : "ChainSearch");
                         });

}  // namespace
