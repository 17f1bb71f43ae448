#include "core/heap.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/heap_region.h"
#include "core/processor.h"
#include "platform/debug.h"
#include "platform/fault_guard.h"
#include "platform/memory.h"

namespace {

constexpr std::uint32_t kMaxRequest = 0x3FFFFFF8;
// The largest payload a block header can describe (28 bits of 4-byte units).
constexpr std::uint64_t kMaxPayload = std::uint64_t{ESL_HEAP_BLOCK_SIZE_MASK} * 4;
constexpr std::uint32_t kDefaultSize = 65536;
constexpr std::uint32_t kPageSize = 4096;

const char kInvalidPointerText[] = "無効なポインタを解放しようとしました。\n";
const char kForeignBlockText[] = "無効なメモリブロックをヒープから解放しようとしました。\n";
const char kRetryText[] =
    "メモリ確保に失敗しました。\n他のアプリケーションで使用しているメモリを解放してください。\n"
    "メモリ確保を再実行しますか？";
const char kRetryCaption[] = "◆ ESL メモリアロケーション ◆";
const char kLeakHeader[] = "ESL の解放されていないメモリブロックがあります\n";

ESLHeapRegion* g_globalHeap = nullptr;
std::uint32_t g_globalFlag = 0;
PFUNC_ESL_NO_MEMORY g_noMemoryHook = nullptr;
PFUNC_ESL_HEAP_DUMP_OUTPUT g_dumpOutput = nullptr;

// ---- block and region arithmetic ----

inline char* Base(ESLHeapRegion* r) { return reinterpret_cast<char*>(r); }
inline ESLHeapBlock* HeaderOf(void* payload) {
  return reinterpret_cast<ESLHeapBlock*>(static_cast<char*>(payload) - sizeof(ESLHeapBlock));
}
inline void* PayloadOf(ESLHeapBlock* b) { return b + 1; }
inline std::uint32_t SizeOf(const ESLHeapBlock* b) {
  return (b->word & ESL_HEAP_BLOCK_SIZE_MASK) * 4;
}
inline void SetSize(ESLHeapBlock* b, std::uint32_t bytes) {
  b->word = (b->word & ~ESL_HEAP_BLOCK_SIZE_MASK) | (bytes / 4);
}
inline bool Has(const ESLHeapBlock* b, std::uint32_t flag) { return (b->word & flag) != 0; }
inline ESLHeapBlock* NextOf(ESLHeapBlock* b) {
  return reinterpret_cast<ESLHeapBlock*>(reinterpret_cast<char*>(b) + sizeof(ESLHeapBlock) +
                                         SizeOf(b));
}
inline ESLHeapBlock* PreviousOf(ESLHeapBlock* b) {
  return reinterpret_cast<ESLHeapBlock*>(reinterpret_cast<char*>(b) - b->back);
}
inline void LinkBack(ESLHeapBlock* b, const void* before) {
  b->back =
      static_cast<std::uint32_t>(reinterpret_cast<char*>(b) - static_cast<const char*>(before));
}
inline ESLHeapBlock* FirstBlock(ESLHeapRegion* r) {
  return reinterpret_cast<ESLHeapBlock*>(Base(r) + kESLHeapRegionHeaderSize);
}
inline ESLHeapBlock* AtOffset(ESLHeapRegion* r, std::uint32_t offset) {
  return offset ? reinterpret_cast<ESLHeapBlock*>(Base(r) + offset) : nullptr;
}
inline std::uint32_t OffsetOf(ESLHeapRegion* r, const ESLHeapBlock* b) {
  return static_cast<std::uint32_t>(reinterpret_cast<const char*>(b) - Base(r));
}

// Free-list links in the first 8 bytes of a free payload: [0] previous, [1] next.
inline std::uint32_t* LinksOf(ESLHeapBlock* b) { return reinterpret_cast<std::uint32_t*>(b + 1); }

inline std::uint64_t RoundUp(std::uint64_t n, std::uint64_t unit) {
  return (n + unit - 1) / unit * unit;
}
inline std::uint32_t RequestSize(std::uint32_t size) {
  return static_cast<std::uint32_t>(RoundUp(size ? size : 1, 8));
}

bool IsAllocatedBlock(const void* payload) {
  std::uint32_t word;
  __builtin_memcpy(&word, static_cast<const char*>(payload) - sizeof(ESLHeapBlock), sizeof word);
  return (word & (ESL_HEAP_BLOCK_FREE | ESL_HEAP_BLOCK_FIRST)) == 0 &&
         (word & ESL_HEAP_BLOCK_MARK) != 0;
}

void Unlink(ESLHeapRegion* r, ESLHeapBlock* b) {
  std::uint32_t* links = LinksOf(b);
  if (ESLHeapBlock* before = AtOffset(r, links[0])) LinksOf(before)[1] = links[1];
  if (ESLHeapBlock* after = AtOffset(r, links[1])) LinksOf(after)[0] = links[0];
}

// New free blocks go right after the list head, the region's first block.
void InsertAfterHead(ESLHeapRegion* r, ESLHeapBlock* b) {
  ESLHeapBlock* head = AtOffset(r, r->freeHead);
  std::uint32_t* links = LinksOf(b);
  if (!head) {
    links[0] = links[1] = 0;
    return;
  }
  const std::uint32_t offset = OffsetOf(r, b);
  links[0] = r->freeHead;
  links[1] = LinksOf(head)[1];
  if (ESLHeapBlock* after = AtOffset(r, links[1])) LinksOf(after)[0] = offset;
  LinksOf(head)[1] = offset;
}

// Places the free block `b` (which follows block `owner`) at `to` with payload `size`,
// keeping its list position. Old and new places may overlap.
ESLHeapBlock* RelocateFreeBlock(ESLHeapRegion* r, ESLHeapBlock* b, ESLHeapBlock* owner, char* to,
                                std::uint32_t size) {
  const std::uint32_t word = b->word;
  const std::uint32_t before = LinksOf(b)[0], after = LinksOf(b)[1];
  auto* moved = reinterpret_cast<ESLHeapBlock*>(to);
  moved->word = word;
  SetSize(moved, size);
  LinkBack(moved, owner);
  LinksOf(moved)[0] = before;
  LinksOf(moved)[1] = after;
  const std::uint32_t offset = OffsetOf(r, moved);
  if (ESLHeapBlock* x = AtOffset(r, before)) LinksOf(x)[1] = offset;
  if (ESLHeapBlock* x = AtOffset(r, after)) LinksOf(x)[0] = offset;
  if (!(word & ESL_HEAP_BLOCK_LAST)) LinkBack(NextOf(moved), moved);
  if (size > r->largestFree) r->largestFree = size;
  return moved;
}

// ---- locking ----

class HeapLock {
 public:
  HeapLock(ESLHeapRegion* heap, std::uint32_t flags)
      : heap_((flags & ESL_HEAP_NO_SERIALIZE) ? nullptr : heap) {
    if (heap_) heap_->lock.Enter();
  }
  ~HeapLock() {
    if (heap_) heap_->lock.Leave();
  }
  HeapLock(const HeapLock&) = delete;
  HeapLock& operator=(const HeapLock&) = delete;

 private:
  ESLHeapRegion* heap_;
};

inline std::uint32_t CombinedFlags(ESLHeapRegion* heap, std::uint32_t flags) {
  return flags | heap->flags | g_globalFlag;
}

// ---- region index ----

// Freeing a block must name its region. The chain is ordered by free space, not by
// address, so beside each heap with more than one region the library keeps the regions'
// address ranges sorted by start, in pages of its own outside every region (the regions'
// layout is fixed). The heap's lock guards the index like the chain. A heap whose index
// cannot be had (no slot, no pages) falls back to walking the chain; both give the only
// region whose range holds the block, since the regions of a heap never overlap.
struct RegionSpan {
  std::uintptr_t start;
  std::uintptr_t end;
};

// Regions that emptied and left the chain keep their pages here, beside the index, for the
// next region of the same size: a workload that empties and refills regions (or frees and
// allocates large blocks) then does not reserve, release and fault in pages each time. The
// chain, every region's figures and the carving are exactly as without them; only the pages
// go back to the system later, when the heap is destroyed. Reused pages are not zeroed
// (payloads never were, unless asked for).
constexpr std::uint32_t kSpareRegions = 64;
constexpr std::size_t kSpareBytes = std::size_t{8} << 20;

struct SpareRegion {
  void* base;
  std::size_t size;
};

struct RegionIndex {
  std::size_t bytes;  // as reserved
  std::uint32_t count;
  std::uint32_t capacity;
  std::uint32_t spareCount;
  std::size_t spareBytes;
  SpareRegion spares[kSpareRegions];
  RegionSpan spans[1];  // `capacity` entries, sorted by start
};

RegionIndex* g_indexSlots[kESLHeapIndexSlots];

inline RegionIndex* IndexOf(const ESLHeapRegion* heap) {
  return heap->indexSlot ? g_indexSlots[heap->indexSlot - 1] : nullptr;
}

RegionIndex* ReserveIndex(std::uint32_t entries) {
  const std::size_t bytes = static_cast<std::size_t>(RoundUp(
      offsetof(RegionIndex, spans) + std::uint64_t{entries} * sizeof(RegionSpan), kPageSize));
  auto* index = static_cast<RegionIndex*>(platform::ReservePages(bytes));
  if (!index) return nullptr;
  index->bytes = bytes;
  index->count = 0;
  index->spareCount = 0;
  index->spareBytes = 0;
  index->capacity =
      static_cast<std::uint32_t>((bytes - offsetof(RegionIndex, spans)) / sizeof(RegionSpan));
  return index;
}

inline RegionSpan SpanOf(ESLHeapRegion* r) {
  const auto start = reinterpret_cast<std::uintptr_t>(r);
  return {start, start + r->regionSize};
}

// First entry whose start lies above `address`.
// Halving by a select, not a branch: which half holds the block is a coin toss to the
// branch predictor when frees come from all over the heap.
inline std::uint32_t UpperBound(const RegionIndex* index, std::uintptr_t address) {
  std::uint32_t n = index->count;
  if (n == 0) return 0;
  const RegionSpan* base = index->spans;
  while (n > 1) {
    const std::uint32_t half = n / 2;
    base = base[half].start <= address ? base + half : base;
    n -= half;
  }
  return static_cast<std::uint32_t>(base - index->spans) + (base->start <= address ? 1 : 0);
}

void DropIndex(ESLHeapRegion* heap) {
  if (!heap->indexSlot) return;
  RegionIndex*& slot = g_indexSlots[heap->indexSlot - 1];
  RegionIndex* index = slot;
  heap->indexSlot = 0;
  __atomic_store_n(&slot, nullptr, __ATOMIC_RELEASE);
  for (std::uint32_t i = 0; i < index->spareCount; ++i) {
    platform::ReleasePages(index->spares[i].base, index->spares[i].size);
  }
  platform::ReleasePages(index, index->bytes);
}

// Indexes every region of the chain; without a slot or pages the heap stays unindexed.
void BuildIndex(ESLHeapRegion* heap) {
  std::uint32_t regions = 0;
  for (ESLHeapRegion* r = heap; r; r = r->next) ++regions;
  RegionIndex* index = ReserveIndex(regions * 2);
  if (!index) return;
  for (ESLHeapRegion* r = heap; r; r = r->next) {
    // Insertion sort: the chain is short when this runs, and rarely out of address order.
    const RegionSpan span = SpanOf(r);
    std::uint32_t i = index->count++;
    for (; i > 0 && index->spans[i - 1].start > span.start; --i)
      index->spans[i] = index->spans[i - 1];
    index->spans[i] = span;
  }
  for (std::size_t i = 0; i < kESLHeapIndexSlots; ++i) {
    RegionIndex* expected = nullptr;
    if (__atomic_compare_exchange_n(&g_indexSlots[i], &expected, index, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_RELAXED)) {
      heap->indexSlot = static_cast<std::int32_t>(i + 1);
      return;
    }
  }
  platform::ReleasePages(index, index->bytes);
}

// `r` has just joined the chain of `heap`.
void IndexAdd(ESLHeapRegion* heap, ESLHeapRegion* r) {
  RegionIndex* index = IndexOf(heap);
  if (!index) {
    BuildIndex(heap);
    return;
  }
  if (index->count == index->capacity) {
    RegionIndex* larger = ReserveIndex(index->capacity * 2);
    if (!larger) {
      DropIndex(heap);  // the chain still knows every region
      return;
    }
    larger->count = index->count;
    std::memcpy(larger->spans, index->spans, index->count * sizeof(RegionSpan));
    larger->spareCount = index->spareCount;
    larger->spareBytes = index->spareBytes;
    std::memcpy(larger->spares, index->spares, sizeof index->spares);
    g_indexSlots[heap->indexSlot - 1] = larger;
    platform::ReleasePages(index, index->bytes);
    index = larger;
  }
  const RegionSpan span = SpanOf(r);
  const std::uint32_t at = UpperBound(index, span.start);
  std::memmove(index->spans + at + 1, index->spans + at, (index->count - at) * sizeof(RegionSpan));
  index->spans[at] = span;
  ++index->count;
}

// `r` is about to leave the chain of `heap`.
void IndexRemove(ESLHeapRegion* heap, ESLHeapRegion* r) {
  RegionIndex* index = IndexOf(heap);
  if (!index) return;
  const auto start = reinterpret_cast<std::uintptr_t>(r);
  const std::uint32_t above = UpperBound(index, start);
  if (above == 0 || index->spans[above - 1].start != start) return;
  std::memmove(index->spans + above - 1, index->spans + above,
               (index->count - above) * sizeof(RegionSpan));
  --index->count;
}

// ---- region chain ----

// The header and the single free block of a new region on `memory` (`size` bytes).
ESLHeapRegion* InitRegion(char* memory, std::uint32_t size, std::uint32_t growSize,
                          std::uint32_t flags, ESLHeapRegion* parent, void* raw) {
  auto* r = reinterpret_cast<ESLHeapRegion*>(memory);
  r->next = nullptr;
  r->previous = nullptr;
  r->lastRegion = nullptr;
  r->growSize = growSize ? growSize : kDefaultSize;
  r->flags = flags;
  r->regionSize = size;
  r->referenceCount = 1;
  r->indexSlot = 0;
  r->parent = parent;
  r->rawBlock = raw;
  r->lock.impl = nullptr;
  if (parent) platform::AtomicIncrement(&parent->referenceCount);
  if (!(flags & ESL_HEAP_NO_SERIALIZE)) r->lock.Init();

  const std::uint32_t payload = size - kESLHeapFirstPayloadOffset;
  ESLHeapBlock* b = FirstBlock(r);
  b->word = payload / 4 | ESL_HEAP_BLOCK_MARK | ESL_HEAP_BLOCK_FIRST | ESL_HEAP_BLOCK_LAST |
            ESL_HEAP_BLOCK_FREE;
  LinkBack(b, r);
  LinksOf(b)[0] = LinksOf(b)[1] = 0;
  r->freeBytes = payload;
  r->largestFree = payload;
  r->freeHead = kESLHeapRegionHeaderSize;
  return r;
}

void InsertAfterFirst(ESLHeapRegion* heap, ESLHeapRegion* r) {
  r->previous = heap;
  r->next = heap->next;
  if (heap->next) heap->next->previous = r;
  heap->next = r;
  if (!heap->lastRegion) heap->lastRegion = r;
}

void Append(ESLHeapRegion* heap, ESLHeapRegion* r) {
  ESLHeapRegion* tail = heap->lastRegion ? heap->lastRegion : heap;
  r->previous = tail;
  r->next = nullptr;
  tail->next = r;
  heap->lastRegion = r;
}

void UnlinkRegion(ESLHeapRegion* heap, ESLHeapRegion* r) {
  r->previous->next = r->next;
  if (r->next) {
    r->next->previous = r->previous;
  } else {
    heap->lastRegion = r->previous == heap ? nullptr : r->previous;
  }
}

// The pages of a region that left the chain, kept when there is room (see SpareRegion).
bool KeepSpare(ESLHeapRegion* heap, ESLHeapRegion* r) {
  RegionIndex* index = IndexOf(heap);
  if (!index || r->parent || index->spareCount == kSpareRegions ||
      index->spareBytes + r->regionSize > kSpareBytes) {
    return false;
  }
  index->spares[index->spareCount++] = {r, r->regionSize};
  index->spareBytes += r->regionSize;
  return true;
}

// Pages of exactly `size` bytes kept for `heap`, or null.
void* TakeSpare(ESLHeapRegion* heap, std::size_t size) {
  RegionIndex* index = IndexOf(heap);
  if (!index) return nullptr;
  for (std::uint32_t i = index->spareCount; i-- > 0;) {
    if (index->spares[i].size != size) continue;
    void* base = index->spares[i].base;
    index->spares[i] = index->spares[--index->spareCount];
    index->spareBytes -= size;
    return base;
  }
  return nullptr;
}

void ReleaseRegion(ESLHeapRegion* heap, ESLHeapRegion* r) {
  IndexRemove(heap, r);
  UnlinkRegion(heap, r);
  r->next = r->previous = nullptr;
  if (KeepSpare(heap, r)) return;
  eslHeapDestroy(r);  // gives the pages back, or the block to the parent
}

// Moves `r` one place towards the front, in front of its predecessor.
void SwapWithPrevious(ESLHeapRegion* heap, ESLHeapRegion* r) {
  ESLHeapRegion* p = r->previous;
  ESLHeapRegion* before = p->previous;
  ESLHeapRegion* after = r->next;
  before->next = r;
  r->previous = before;
  r->next = p;
  p->previous = r;
  p->next = after;
  if (after) {
    after->previous = p;
  } else {
    heap->lastRegion = p;
  }
}

bool IsEntirelyFree(ESLHeapRegion* r) {
  const ESLHeapBlock* first = FirstBlock(r);
  return Has(first, ESL_HEAP_BLOCK_FREE) && Has(first, ESL_HEAP_BLOCK_LAST);
}

ESLHeapRegion* FindRegion(ESLHeapRegion* heap, ESLHeapBlock* b) {
  ESLHeapBlock* before = PreviousOf(b);
  if (Has(before, ESL_HEAP_BLOCK_FIRST)) {
    return reinterpret_cast<ESLHeapRegion*>(reinterpret_cast<char*>(before) - before->back);
  }
  const auto address = reinterpret_cast<std::uintptr_t>(b);
  if (const RegionIndex* index = IndexOf(heap)) {
    const std::uint32_t above = UpperBound(index, address);
    if (above == 0 || address >= index->spans[above - 1].end) return nullptr;
    return reinterpret_cast<ESLHeapRegion*>(index->spans[above - 1].start);
  }
  for (ESLHeapRegion* r = heap; r; r = r->next) {
    const auto start = reinterpret_cast<std::uintptr_t>(r);
    if (address >= start && address - start < r->regionSize) return r;
  }
  return nullptr;
}

// ---- carving and searching ----

void* Carve(ESLHeapRegion* r, ESLHeapBlock* b, std::uint32_t a) {
  const std::uint32_t p = SizeOf(b);
  if (b != FirstBlock(r) && p < a + 32) {
    // Too small to leave a useful remainder: hand out the whole block.
    Unlink(r, b);
    b->word &= ~ESL_HEAP_BLOCK_FREE;
    r->freeBytes -= p;
    return PayloadOf(b);
  }
  // The free block stays in front; the new block is cut from its end.
  SetSize(b, p - 8 - a);
  ESLHeapBlock* n = NextOf(b);
  n->word = a / 4 | ESL_HEAP_BLOCK_MARK;
  LinkBack(n, b);
  if (Has(b, ESL_HEAP_BLOCK_LAST)) {
    b->word &= ~ESL_HEAP_BLOCK_LAST;
    n->word |= ESL_HEAP_BLOCK_LAST;
  } else {
    LinkBack(NextOf(n), n);
  }
  r->freeBytes -= a + 8;
  return PayloadOf(n);
}

void* SearchRegion(ESLHeapRegion* r, std::uint32_t a) {
  if (r->largestFree < a) return nullptr;
  ESLHeapBlock* first = FirstBlock(r);
  std::int64_t budget = static_cast<std::int64_t>(r->freeBytes) - 32;
  std::uint32_t largestSeen = 0;
  for (ESLHeapBlock* b = AtOffset(r, r->freeHead); b; b = AtOffset(r, LinksOf(b)[1])) {
    const std::uint32_t p = SizeOf(b);
    // The first block must keep 24 bytes of its own, and its header, after the cut.
    const std::uint64_t need = std::uint64_t{a} + (b == first ? 32 : 8);
    if (p >= need) return Carve(r, b, a);
    if (p > largestSeen) largestSeen = p;
    budget -= p;
    if (budget < a) break;
  }
  std::int64_t bound = budget > largestSeen ? budget : largestSeen;
  if (bound < r->largestFree) r->largestFree = static_cast<std::uint32_t>(bound);
  return nullptr;
}

// A new region of `size` bytes (a page multiple) for the chain of `heap`: on kept pages
// when there are some of that size, else from eslHeapCreate.
ESLHeapRegion* CreateRegion(ESLHeapRegion* heap, std::uint32_t size, std::uint32_t flags,
                            ESLHeapRegion* parent) {
  if (!parent) {
    if (void* pages = TakeSpare(heap, size)) {
      return InitRegion(static_cast<char*>(pages), size, 0, flags, nullptr, nullptr);
    }
  }
  return static_cast<ESLHeapRegion*>(eslHeapCreate(size, 0, flags, parent));
}

void* AllocateLocked(ESLHeapRegion* heap, std::uint32_t a, std::uint32_t f) {
  const std::uint32_t regionFlags = (f & ESL_HEAP_NO_MESSAGE) | ESL_HEAP_NO_SERIALIZE;
  if (!heap->parent && a >= heap->growSize / 2) {
    // A large block gets a region of its own at the end of the chain.
    const std::uint64_t s = RoundUp(std::uint64_t{a} + 128, kPageSize);
    if (s - kESLHeapFirstPayloadOffset > kMaxPayload) return nullptr;
    ESLHeapRegion* r = CreateRegion(heap, static_cast<std::uint32_t>(s), regionFlags, nullptr);
    if (!r) return nullptr;
    Append(heap, r);
    IndexAdd(heap, r);
    r->freeHead = 0;
    ESLHeapBlock* b = FirstBlock(r);
    return Carve(r, b, (SizeOf(b) - 29) & ~15u);
  }
  for (ESLHeapRegion* r = heap; r && r->freeHead; r = r->next) {
    if (void* p = SearchRegion(r, a)) return p;
  }
  std::uint64_t s = std::uint64_t{a} + 168;
  if (!heap->parent && s < heap->growSize) s = heap->growSize;
  s = RoundUp(s, kPageSize);
  if (s - kESLHeapFirstPayloadOffset > kMaxPayload) return nullptr;
  ESLHeapRegion* r = CreateRegion(heap, static_cast<std::uint32_t>(s), regionFlags, heap->parent);
  if (!r) return nullptr;
  InsertAfterFirst(heap, r);
  IndexAdd(heap, r);
  return SearchRegion(r, a);
}

// ---- freeing ----

void FreeLocked(ESLHeapRegion* heap, ESLHeapRegion* r, ESLHeapBlock* b) {
  const std::uint32_t p = SizeOf(b);
  ESLHeapBlock* before = PreviousOf(b);
  ESLHeapBlock* merged;
  if (Has(before, ESL_HEAP_BLOCK_FREE)) {
    SetSize(before, SizeOf(before) + p + 8);
    r->freeBytes += p + 8;
    if (Has(b, ESL_HEAP_BLOCK_LAST)) {
      before->word |= ESL_HEAP_BLOCK_LAST;
    } else {
      LinkBack(NextOf(before), before);
    }
    merged = before;
  } else {
    b->word |= ESL_HEAP_BLOCK_FREE;
    InsertAfterHead(r, b);
    r->freeBytes += p;
    merged = b;
  }
  if (!Has(merged, ESL_HEAP_BLOCK_LAST)) {
    ESLHeapBlock* after = NextOf(merged);
    if (Has(after, ESL_HEAP_BLOCK_FREE)) {
      Unlink(r, after);
      const bool last = Has(after, ESL_HEAP_BLOCK_LAST);
      SetSize(merged, SizeOf(merged) + SizeOf(after) + 8);
      r->freeBytes += 8;
      if (last) {
        merged->word |= ESL_HEAP_BLOCK_LAST;
      } else {
        LinkBack(NextOf(merged), merged);
      }
    }
  }
  if (SizeOf(merged) > r->largestFree) r->largestFree = SizeOf(merged);

  if (r == heap) return;
  if (Has(merged, ESL_HEAP_BLOCK_FIRST) && Has(merged, ESL_HEAP_BLOCK_LAST)) {
    if (!r->freeHead) {
      ReleaseRegion(heap, r);  // a large block's region goes at once
      return;
    }
    // Keep one empty normal region at the front as a reserve; release an older one.
    ESLHeapRegion* front = heap->next;
    if (front != r) {
      UnlinkRegion(heap, r);
      InsertAfterFirst(heap, r);
      if (front->freeHead && IsEntirelyFree(front)) ReleaseRegion(heap, front);
    }
    return;
  }
  if (r->freeHead && r->previous != heap && r->previous->freeBytes < r->freeBytes) {
    SwapWithPrevious(heap, r);
  }
}

// Resolves the heap of a free or reallocation; a null heap means the global heap, if any.
inline ESLHeapRegion* HeapOrGlobal(HESLHEAP heap) {
  return heap ? static_cast<ESLHeapRegion*>(heap) : g_globalHeap;
}

void WriteDumpLine(const char* line) {
  if (g_dumpOutput) {
    g_dumpOutput(line);
  } else {
    platform::DebugOutput(line);
  }
}

struct DumpWalk {
  ESLHeapRegion* heap;
  int maxLines;
};

void DumpUnderGuard(void* context) {
  const DumpWalk& walk = *static_cast<DumpWalk*>(context);
  int lines = 0;
  for (ESLHeapRegion* r = walk.heap; r; r = r->next) {
    const char* end = Base(r) + r->regionSize;
    for (ESLHeapBlock* b = FirstBlock(r);; b = NextOf(b)) {
      if (!Has(b, ESL_HEAP_BLOCK_FREE)) {
        if (lines == 0) WriteDumpLine(kLeakHeader);
        char line[256];
        const auto* bytes = static_cast<const unsigned char*>(PayloadOf(b));
        int used =
            std::snprintf(line, sizeof line, "block %08" PRIXPTR "H (%d bytes) :",
                          reinterpret_cast<std::uintptr_t>(bytes), static_cast<int>(SizeOf(b)));
        // The region's end is the first byte that may not be readable.
        for (int i = 0; i < 16 && reinterpret_cast<const char*>(bytes + i) < end; ++i) {
          used += std::snprintf(line + used, sizeof line - used, " %02X", bytes[i]);
        }
        std::snprintf(line + used, sizeof line - used, "\n");
        WriteDumpLine(line);
        if (++lines >= walk.maxLines) return;
      }
      if (Has(b, ESL_HEAP_BLOCK_LAST) || reinterpret_cast<char*>(NextOf(b)) >= end) break;
    }
  }
}

struct ChainCheck {
  ESLHeapRegion* heap;
  bool consistent;
};

void VerifyUnderGuard(void* context) {
  ChainCheck& check = *static_cast<ChainCheck*>(context);
  ESLHeapRegion* heap = check.heap;
  check.consistent = false;
  // With the first region's back link null and every back link checked, the walk cannot
  // run in a circle.
  if (heap->previous) return;
  ESLHeapRegion* r = heap;
  while (ESLHeapRegion* next = r->next) {
    if (next->previous != r) return;
    r = next;
  }
  check.consistent = r == heap ? heap->lastRegion == nullptr : heap->lastRegion == r;
}

}  // namespace

PFUNC_ESL_HEAP_DUMP_OUTPUT ESLHeapSetDumpOutput(PFUNC_ESL_HEAP_DUMP_OUTPUT output) {
  PFUNC_ESL_HEAP_DUMP_OUTPUT previous = g_dumpOutput;
  g_dumpOutput = output;
  return previous;
}

extern "C" {

HESLHEAP eslGetGlobalHeap(void) {
  if (!g_globalHeap) g_globalHeap = static_cast<ESLHeapRegion*>(eslHeapCreate(0, 0, 0, nullptr));
  return g_globalHeap;
}

void eslFreeGlobalHeap(void) {
  if (!g_globalHeap) return;
  eslHeapDump(g_globalHeap, 100);
  eslHeapDestroy(g_globalHeap);
  g_globalHeap = nullptr;
}

HESLHEAP eslHeapCreate(std::uint32_t initialSize, std::uint32_t growSize, std::uint32_t flags,
                       HESLHEAP parentHeap) {
  const std::uint64_t size = initialSize ? RoundUp(initialSize, kPageSize) : kDefaultSize;
  // Beyond this the single free block could not be described by its header.
  if (size - kESLHeapFirstPayloadOffset > kMaxPayload) return nullptr;
  auto* parent = static_cast<ESLHeapRegion*>(parentHeap);

  char* memory = nullptr;
  void* raw = nullptr;
  for (int retry = 0;;) {
    if (parent) {
      raw = eslHeapAllocate(parent, static_cast<std::uint32_t>(size + 16), ESL_HEAP_ZERO_INIT);
      if (raw) memory = reinterpret_cast<char*>(RoundUp(reinterpret_cast<std::uintptr_t>(raw), 16));
    } else {
      memory = static_cast<char*>(platform::ReservePages(static_cast<std::size_t>(size)));
    }
    if (memory) break;
    if (g_noMemoryHook) {
      const int answer = g_noMemoryHook(retry++);
      if (answer == 0 || answer == 6) continue;
      return nullptr;
    }
    if ((flags | g_globalFlag) & ESL_HEAP_NO_MESSAGE) return nullptr;
    if (!platform::AskYesNo(kRetryText, kRetryCaption)) return nullptr;
  }

  return InitRegion(memory, static_cast<std::uint32_t>(size), growSize, flags, parent, raw);
}

void eslHeapDestroy(HESLHEAP heapHandle) {
  auto* heap = static_cast<ESLHeapRegion*>(heapHandle);
  if (!heap) return;
  if (platform::AtomicDecrement(&heap->referenceCount) != 0) return;
  if (!(heap->flags & ESL_HEAP_NO_SERIALIZE)) heap->lock.Destroy();
  DropIndex(heap);
  const bool global = heap == g_globalHeap;
  for (ESLHeapRegion* r = heap; r;) {
    ESLHeapRegion* next = r->next;
    if (ESLHeapRegion* parent = r->parent) {
      eslHeapFree(parent, r->rawBlock, 0);
      eslHeapDestroy(parent);
    } else {
      platform::ReleasePages(r, r->regionSize);
    }
    r = next;
  }
  if (global) g_globalHeap = nullptr;
}

void* eslHeapAllocate(HESLHEAP heapHandle, std::uint32_t size, std::uint32_t flags) {
  auto* heap = static_cast<ESLHeapRegion*>(heapHandle ? heapHandle : eslGetGlobalHeap());
  if (!heap || size > kMaxRequest) return nullptr;
  const std::uint32_t f = CombinedFlags(heap, flags);
  const std::uint32_t a = RequestSize(size);
  HeapLock lock(heap, f);
  void* p = AllocateLocked(heap, a, f);
  if (p && (f & ESL_HEAP_ZERO_INIT)) ESLFillMemory(p, 0, a);
  return p;
}

void eslHeapFree(HESLHEAP heapHandle, void* pointer, std::uint32_t flags) {
  // Without a global heap a null heap means nothing is left to free; the block's header may
  // already be gone with it, so it is not read.
  ESLHeapRegion* heap = HeapOrGlobal(heapHandle);
  if (!pointer || !heap) return;
  if (!IsAllocatedBlock(pointer)) {
    ESLTrace(kInvalidPointerText);
    return;
  }
  ESLHeapBlock* b = HeaderOf(pointer);
  // Both neighbours are read for the merges; their headers are fetched side by side while
  // the lock is taken, rather than one after the other. A prefetch never faults, even past
  // the end of a region.
  __builtin_prefetch(PreviousOf(b), 1);
  __builtin_prefetch(NextOf(b), 1);
  HeapLock lock(heap, CombinedFlags(heap, flags));
  ESLHeapRegion* r = FindRegion(heap, b);
  if (!r) {
    ESLTrace(kForeignBlockText);
    return;
  }
  FreeLocked(heap, r, b);
}

void* eslHeapReallocate(HESLHEAP heapHandle, void* pointer, std::uint32_t size,
                        std::uint32_t flags) {
  if (!pointer) return eslHeapAllocate(heapHandle, size, flags);
  ESLHeapRegion* heap = HeapOrGlobal(heapHandle);
  if (!heap) return nullptr;  // as in eslHeapFree
  if ((reinterpret_cast<std::uintptr_t>(pointer) & 1) || !IsAllocatedBlock(pointer)) {
    ESLTrace(kInvalidPointerText);
    return nullptr;
  }
  const std::uint32_t f = CombinedFlags(heap, flags);
  HeapLock lock(heap, f);
  ESLHeapBlock* b = HeaderOf(pointer);
  ESLHeapRegion* r = FindRegion(heap, b);
  if (!r) {
    ESLTrace(kForeignBlockText);
    return nullptr;
  }
  if (size > kMaxRequest) return nullptr;  // the block stays as it is
  const std::uint32_t n = RequestSize(size);
  const std::uint32_t c = SizeOf(b);
  char* bytes = static_cast<char*>(pointer);

  if (n == c) return pointer;
  if (n < c) {
    if (Has(b, ESL_HEAP_BLOCK_LAST)) {
      // A small block at the end of a region moves, so that the region can empty.
      if (n <= 256 || n <= heap->growSize / 16) {
        void* moved = eslHeapAllocate(heap, size, f | ESL_HEAP_NO_SERIALIZE);
        if (!moved) return nullptr;
        ESLMoveMemory(moved, pointer, size);
        eslHeapFree(heap, pointer, ESL_HEAP_NO_SERIALIZE);
        return moved;
      }
    } else {
      ESLHeapBlock* after = NextOf(b);
      if (Has(after, ESL_HEAP_BLOCK_FREE)) {
        const std::uint32_t grown = SizeOf(after) + (c - n);
        SetSize(b, n);
        RelocateFreeBlock(r, after, b, bytes + n, grown);
        r->freeBytes += c - n;
      }
    }
    if (f & ESL_HEAP_ZERO_INIT) ESLFillMemory(bytes + size, 0, SizeOf(b) - size);
    return pointer;
  }

  ESLHeapBlock* after = Has(b, ESL_HEAP_BLOCK_LAST) ? nullptr : NextOf(b);
  if (after && !Has(after, ESL_HEAP_BLOCK_FREE)) after = nullptr;
  const std::uint64_t available = std::uint64_t{c} + (after ? SizeOf(after) + 8 : 0);
  if (available < n) {
    void* moved = eslHeapAllocate(heap, size, f | ESL_HEAP_NO_SERIALIZE);
    if (!moved) return nullptr;
    ESLMoveMemory(moved, pointer, c);
    eslHeapFree(heap, pointer, ESL_HEAP_NO_SERIALIZE);
    return moved;
  }
  const std::uint32_t need = n - c;
  const std::uint32_t following = SizeOf(after);
  if (need < following / 2) {
    // Take the bytes from the front of the free neighbour, which moves up.
    SetSize(b, n);
    RelocateFreeBlock(r, after, b, reinterpret_cast<char*>(after) + need, following - need);
    r->freeBytes -= need;
  } else {
    Unlink(r, after);
    const bool last = Has(after, ESL_HEAP_BLOCK_LAST);
    SetSize(b, c + following + 8);
    r->freeBytes -= following;
    if (last) {
      b->word |= ESL_HEAP_BLOCK_LAST;
    } else {
      LinkBack(NextOf(b), b);
    }
  }
  if (f & ESL_HEAP_ZERO_INIT) ESLFillMemory(bytes + c, 0, SizeOf(b) - c);
  return pointer;
}

std::uint32_t eslHeapGetLength(HESLHEAP, void* pointer) {
  if (!pointer || (reinterpret_cast<std::uintptr_t>(pointer) & 1) || !IsAllocatedBlock(pointer)) {
    return 0xFFFFFFFFu;
  }
  return SizeOf(HeaderOf(pointer));
}

void eslHeapLock(HESLHEAP heapHandle) {
  auto* heap = static_cast<ESLHeapRegion*>(heapHandle ? heapHandle : eslGetGlobalHeap());
  if (heap && !(heap->flags & ESL_HEAP_NO_SERIALIZE)) heap->lock.Enter();
}

void eslHeapUnlock(HESLHEAP heapHandle) {
  ESLHeapRegion* heap = HeapOrGlobal(heapHandle);
  if (heap && !(heap->flags & ESL_HEAP_NO_SERIALIZE)) heap->lock.Leave();
}

std::uint32_t eslHeapGetGlobalFlag(void) { return g_globalFlag; }

std::uint32_t eslHeapSetGlobalFlag(std::uint32_t flags) {
  g_globalFlag = flags;
  return g_globalFlag;
}

void eslHeapDump(HESLHEAP heapHandle, int maxLines) {
  ESLHeapRegion* heap = HeapOrGlobal(heapHandle);
  if (!heap || maxLines <= 0) return;
  HeapLock lock(heap, CombinedFlags(heap, 0));
  DumpWalk walk = {heap, maxLines};
  platform::RunFaultGuarded(DumpUnderGuard, &walk);  // a fault ends the dump
}

int eslVerifyHeapChain(HESLHEAP heapHandle) {
  ESLHeapRegion* heap = HeapOrGlobal(heapHandle);
  if (!heap) return 0;
  ChainCheck check = {heap, false};
  if (!platform::RunFaultGuarded(VerifyUnderGuard, &check)) return 1;
  if (!check.consistent) {
    platform::DebugBreakIfAttached();
    return 1;
  }
  return 0;
}

PFUNC_ESL_NO_MEMORY eslHeapHookNoMemory(PFUNC_ESL_NO_MEMORY callback) {
  g_noMemoryHook = callback;
  return g_noMemoryHook;
}

}  // extern "C"
