// The stack heap: a last-in, first-out allocator for short-lived working memory, in blocks
// of pages that chain when the current one is full. Exported under these C names.
#pragma once
#include <cstdint>

#include "core/export.h"

typedef void* HESLSTACKHEAP;

extern "C" {
// Null when the system refuses the memory (no retry, no message).
ESL_EXPORT HESLSTACKHEAP eslStackHeapCreate(std::uint32_t initialSize, std::uint32_t growSize);
ESL_EXPORT void eslStackHeapDestroy(HESLSTACKHEAP heap);
// 16-byte aligned, sizes rounded up to 16; null when an extension block cannot be had.
ESL_EXPORT void* eslStackHeapAllocate(HESLSTACKHEAP heap, std::uint32_t size);
// Gives back `pointer` and everything allocated after it, within the current block.
ESL_EXPORT void eslStackHeapLeave(HESLSTACKHEAP heap, void* pointer);
// Gives back every allocation and every extension block.
ESL_EXPORT void eslStackHeapFree(HESLSTACKHEAP heap);
}

// Header at the start of every block of a stack heap; the handle is the first block.
// 32 bytes on 32- and 64-bit builds alike, so data always starts 32 bytes in.
struct ESLStackHeapBlock {
  ESLStackHeapBlock* next;     // next block of the chain, null for the last
  ESLStackHeapBlock* current;  // first block only: the block that serves allocations
  std::uint32_t growSize;      // size requested for extension blocks
  std::uint32_t dataStart;     // offset of the first data byte from the block: 32
  std::uint32_t dataCapacity;  // block size - 32
  std::uint32_t used;          // bytes handed out from this block
};
static_assert(sizeof(ESLStackHeapBlock) <= 32, "stack heap block header exceeds 32 bytes");
