// The library heap: regions reserved from the system, cut into blocks with 8-byte headers.
// Exported under these C names from the patcher.
#pragma once
#include <cstdint>

#include "core/export.h"

typedef void* HESLHEAP;

enum {
  ESL_HEAP_ZERO_INIT = 0x01,
  ESL_HEAP_NO_SERIALIZE = 0x02,
  ESL_HEAP_NO_MESSAGE = 0x04,
};

// Called with the retry count when the system refuses memory; 0 or 6 retries.
typedef int (*PFUNC_ESL_NO_MEMORY)(int retry);

extern "C" {
ESL_EXPORT HESLHEAP eslGetGlobalHeap(void);
ESL_EXPORT void eslFreeGlobalHeap(void);
ESL_EXPORT HESLHEAP eslHeapCreate(std::uint32_t initialSize, std::uint32_t growSize,
                                  std::uint32_t flags, HESLHEAP parent);
ESL_EXPORT void eslHeapDestroy(HESLHEAP heap);
ESL_EXPORT void* eslHeapAllocate(HESLHEAP heap, std::uint32_t size, std::uint32_t flags);
ESL_EXPORT void eslHeapFree(HESLHEAP heap, void* pointer, std::uint32_t flags);
ESL_EXPORT void* eslHeapReallocate(HESLHEAP heap, void* pointer, std::uint32_t size,
                                   std::uint32_t flags);
// Payload size in bytes, or (uint32)-1 for a null, odd or invalid pointer.
ESL_EXPORT std::uint32_t eslHeapGetLength(HESLHEAP heap, void* pointer);
ESL_EXPORT void eslHeapLock(HESLHEAP heap);
ESL_EXPORT void eslHeapUnlock(HESLHEAP heap);
ESL_EXPORT std::uint32_t eslHeapGetGlobalFlag(void);
ESL_EXPORT std::uint32_t eslHeapSetGlobalFlag(std::uint32_t flags);
ESL_EXPORT void eslHeapDump(HESLHEAP heap, int maxLines);
ESL_EXPORT int eslVerifyHeapChain(HESLHEAP heap);
ESL_EXPORT PFUNC_ESL_NO_MEMORY eslHeapHookNoMemory(PFUNC_ESL_NO_MEMORY callback);
}

// Where eslHeapDump writes its lines (code page 932 texts); the debugger output when null.
// Returns the previous writer.
typedef void (*PFUNC_ESL_HEAP_DUMP_OUTPUT)(const char* line);
PFUNC_ESL_HEAP_DUMP_OUTPUT ESLHeapSetDumpOutput(PFUNC_ESL_HEAP_DUMP_OUTPUT output);
