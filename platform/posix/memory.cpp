/*
 * Maps private anonymous pages, which the kernel zero-fills, and turns mmap's MAP_FAILED into the
 * promised null.
 */
#include "platform/memory.h"

#include <sys/mman.h>

namespace platform {

void* ReservePages(std::size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void ReleasePages(void* base, std::size_t size) {
  if (base) munmap(base, size);
}

}  // namespace platform
