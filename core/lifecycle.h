// Library start-up and close-down, and the registration of threads as library tasks.
// Exported under these C names from the patcher.
#pragma once
#include <cstdint>

#include "core/export.h"
#include "core/heap.h"

extern "C" {
ESL_EXPORT std::uint32_t glsGetLibraryVersion(void);
// First call: processor detection, FPU set-up, the global and image heaps, task registration
// and the 1 ms timer; returns the timer call's result (0 on success). Later calls only count
// and return the new reference count.
ESL_EXPORT std::uint32_t glsInitializeLibrary(void);
ESL_EXPORT void glsCloseLibrary(void);
ESL_EXPORT void glsInitializeTask(void);
ESL_EXPORT void glsCloseTask(void);
ESL_EXPORT HESLHEAP glsGetImageGlobalHeap(void);
}
