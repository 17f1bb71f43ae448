/*
 * Hands out memory by moving a mark through page blocks; the first block doubles as the heap
 * handle. Allocations come from the block that the first block's current field names, and when
 * that is full a new block is chained on and becomes current. Leave lowers the mark within the
 * current block, while Free drops the extensions and starts again in the first block.
 */
#include "core/stack_heap.h"

#include "core/processor.h"
#include "platform/memory.h"

namespace {

constexpr std::uint32_t kHeaderSize = 32;
constexpr std::uint32_t kDefaultSize = 65536;
constexpr std::uint64_t kPageSize = 4096;

inline std::uint64_t RoundUp(std::uint64_t n, std::uint64_t unit) {
  return (n + unit - 1) / unit * unit;
}
inline char* DataOf(ESLStackHeapBlock* b) { return reinterpret_cast<char*>(b) + b->dataStart; }

ESLStackHeapBlock* CreateBlock(std::uint64_t size, std::uint32_t growSize) {
  // The header's 32-bit fields bound a block to just under 4 GiB.
  if (size > 0xFFFFF000u) return nullptr;
  auto* b = static_cast<ESLStackHeapBlock*>(platform::ReservePages(static_cast<std::size_t>(size)));
  if (!b) return nullptr;
  b->next = nullptr;
  b->current = b;
  b->growSize = growSize ? growSize : kDefaultSize;
  b->dataStart = kHeaderSize;
  b->dataCapacity = static_cast<std::uint32_t>(size) - kHeaderSize;
  b->used = 0;
  return b;
}

void ReleaseBlock(ESLStackHeapBlock* b) {
  platform::ReleasePages(b, std::size_t{b->dataCapacity} + kHeaderSize);
}

}  // namespace

extern "C" {

HESLSTACKHEAP eslStackHeapCreate(std::uint32_t initialSize, std::uint32_t growSize) {
  // The size includes the 32-byte header: 5000 becomes 8192 bytes, of which 8160 hold data.
  return CreateBlock(initialSize ? RoundUp(initialSize, kPageSize) : kDefaultSize, growSize);
}

void eslStackHeapDestroy(HESLSTACKHEAP heap) {
  if (!heap) return;
  eslStackHeapFree(heap);
  ReleaseBlock(static_cast<ESLStackHeapBlock*>(heap));
}

void* eslStackHeapAllocate(HESLSTACKHEAP heap, std::uint32_t size) {
  auto* first = static_cast<ESLStackHeapBlock*>(heap);
  // A size of 20 takes 32 bytes; the 64-bit result keeps a size near 4 GiB from wrapping to a
  // small one.
  const std::uint64_t a = RoundUp(size, 16);
  ESLStackHeapBlock* b = first->current;
  while (b->used + a > b->dataCapacity) {
    // Counting the header here guarantees that the new block has room, so the loop extends at most
    // once. The rest of the old block stays unused until Free.
    const std::uint64_t wanted = a + kHeaderSize > b->growSize ? a + kHeaderSize : b->growSize;
    ESLStackHeapBlock* extension = CreateBlock(RoundUp(wanted, kPageSize), b->growSize);
    if (!extension) return nullptr;
    b->next = extension;
    first->current = extension;
    ESLTrace("Extended stack heap.\n");
    b = extension;
  }
  void* p = DataOf(b) + b->used;
  b->used += static_cast<std::uint32_t>(a);
  return p;
}

void eslStackHeapLeave(HESLSTACKHEAP heap, void* pointer) {
  auto* first = static_cast<ESLStackHeapBlock*>(heap);
  ESLStackHeapBlock* b = first->current;
  const auto p = reinterpret_cast<std::uintptr_t>(pointer);
  const auto start = reinterpret_cast<std::uintptr_t>(DataOf(b));
  if (p < start || p - start >= b->used) return;  // outside the current block: ignored
  if (p & 15) {
    ESLTrace("eslStackHeapLeave : Invalid pointer specified.\n");
    return;
  }
  b->used = static_cast<std::uint32_t>(p - start);
}

void eslStackHeapFree(HESLSTACKHEAP heap) {
  auto* first = static_cast<ESLStackHeapBlock*>(heap);
  for (ESLStackHeapBlock* b = first->next; b;) {
    // Read before the release, since the link lives inside the block.
    ESLStackHeapBlock* next = b->next;
    ReleaseBlock(b);
    b = next;
  }
  first->next = nullptr;
  first->current = first;
  first->used = 0;
}

}  // extern "C"
