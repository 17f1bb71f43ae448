/*
 * Takes zero-filled, read-write pages straight from the system and releases each block whole.
 */
#include "platform/memory.h"

#include <windows.h>

namespace platform {

void* ReservePages(std::size_t size) {
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void ReleasePages(void* base, std::size_t) {
  // MEM_RELEASE requires a size of 0 and the exact base that was reserved.
  if (base) VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace platform
