// Layout of a heap region and of the block headers inside it, shared by the heap and its
// tests. Callers of the heap only ever see payload pointers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/thread.h"

// Every region of a heap starts with this header; the heap handle is its first region,
// whose header also describes the whole heap (last region, flags, grow size, lock).
// Links inside a region are 32-bit offsets, so the same layout holds on 32- and 64-bit
// builds: an 80-byte header, the first block header at 80 and the first payload at 88.
struct ESLHeapRegion {
  ESLHeapRegion* next;        // next region of the chain, null at the end
  ESLHeapRegion* previous;    // null for the heap's first region
  std::uint32_t freeHead;     // offset of the first block, which heads the free list; 0: none
  std::uint32_t freeBytes;    // sum of the payloads of the free blocks
  std::uint32_t largestFree;  // upper bound of the largest free payload
  std::uint32_t growSize;     // default size of a new region
  ESLHeapRegion* lastRegion;  // first region only: last of the chain, null when alone
  std::uint32_t flags;        // creation flags
  std::uint32_t regionSize;   // bytes
  volatile std::int32_t referenceCount;  // 1, plus one per region lent to a child heap
  // First region only: which slot of the library's table holds this heap's address index
  // of its regions, plus one (0: none yet, the chain is searched). Only a lookup aid.
  std::int32_t indexSlot;
  ESLHeapRegion* parent;         // heap the region was carved from, or null
  void* rawBlock;                // the parent's block holding the region
  platform::RecursiveLock lock;  // only when created without ESL_HEAP_NO_SERIALIZE
};

// How many heaps at a time can have an address index; the others search their chain.
constexpr std::size_t kESLHeapIndexSlots = 1024;

constexpr std::uint32_t kESLHeapRegionHeaderSize = 80;
constexpr std::uint32_t kESLHeapFirstPayloadOffset = kESLHeapRegionHeaderSize + 8;
static_assert(sizeof(ESLHeapRegion) <= kESLHeapRegionHeaderSize, "region header exceeds 80 bytes");

// Block header, immediately before the payload. A free block also keeps the offsets of the
// previous and the next free block of its region's list in the first 8 bytes of its payload.
struct ESLHeapBlock {
  std::uint32_t word;  // payload size in 4-byte units, plus the flags below
  std::uint32_t back;  // bytes back to the previous block's header; first block: to the region
};
static_assert(sizeof(ESLHeapBlock) == 8, "block header must be 8 bytes");

enum : std::uint32_t {
  ESL_HEAP_BLOCK_SIZE_MASK = 0x0FFFFFFF,
  ESL_HEAP_BLOCK_MARK = 0x10000000,
  ESL_HEAP_BLOCK_FIRST = 0x20000000,
  ESL_HEAP_BLOCK_LAST = 0x40000000,
  ESL_HEAP_BLOCK_FREE = 0x80000000,
};
