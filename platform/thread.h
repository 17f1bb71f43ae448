// Threads: a recursive lock, thread-local slots and interlocked counters.
#pragma once
#include <cstdint>

namespace platform {

// A lock that its owning thread may enter again. The object is one pointer wide so that
// it fits into fixed-size records; Init and Destroy pair like the system's own calls.
struct RecursiveLock {
  void* impl = nullptr;
  void Init();
  void Destroy();
  void Enter();
  void Leave();
};

// Thread-local slots, each holding one pointer per thread.
constexpr std::uint32_t kNoTlsSlot = 0xFFFFFFFFu;
std::uint32_t TlsAllocSlot();  // kNoTlsSlot when none is left
void TlsFreeSlot(std::uint32_t slot);
void* TlsGet(std::uint32_t slot);
bool TlsSet(std::uint32_t slot, void* value);

// Interlocked counters; each returns the new value.
std::int32_t AtomicIncrement(volatile std::int32_t* value);
std::int32_t AtomicDecrement(volatile std::int32_t* value);

// A small integer naming the calling thread.
std::uint32_t CurrentThreadId();

}  // namespace platform
