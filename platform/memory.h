// Page reservation: the only way the library obtains memory from the operating system.
#pragma once
#include <cstddef>

namespace platform {

// Reserves and commits `size` bytes of zero-filled, read-write (never executable) pages.
// Returns null when the system refuses.
void* ReservePages(std::size_t size);

// Gives back a block obtained from ReservePages (the whole block; `size` as reserved).
void ReleasePages(void* base, std::size_t size);

}  // namespace platform
