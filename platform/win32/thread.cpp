/*
 * Wraps Windows critical sections, thread-local slots, interlocked counters and thread ids behind
 * platform-neutral types. A RecursiveLock needs Init before its first Enter and Destroy after its
 * last Leave.
 */
#include "platform/thread.h"

#include <windows.h>

#include <new>

namespace platform {

void RecursiveLock::Init() {
  auto* cs = new (std::nothrow) CRITICAL_SECTION;
  if (!cs) return;
  InitializeCriticalSection(cs);
  impl = cs;
}

void RecursiveLock::Destroy() {
  auto* cs = static_cast<CRITICAL_SECTION*>(impl);
  if (!cs) return;
  DeleteCriticalSection(cs);
  delete cs;
  impl = nullptr;
}

void RecursiveLock::Enter() {
  if (impl) EnterCriticalSection(static_cast<CRITICAL_SECTION*>(impl));
}

// Must run on the thread that entered, once for each Enter, because a critical section counts
// nested entries by its owner.
void RecursiveLock::Leave() {
  if (impl) LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(impl));
}

std::uint32_t TlsAllocSlot() {
  DWORD i = TlsAlloc();
  return i == TLS_OUT_OF_INDEXES ? kNoTlsSlot : static_cast<std::uint32_t>(i);
}

void TlsFreeSlot(std::uint32_t slot) { TlsFree(slot); }
void* TlsGet(std::uint32_t slot) { return TlsGetValue(slot); }
bool TlsSet(std::uint32_t slot, void* value) { return TlsSetValue(slot, value) != 0; }

// Like AtomicDecrement, returns the value after the change, so a decrement giving 0 identifies the
// last holder.
std::int32_t AtomicIncrement(volatile std::int32_t* value) {
  return InterlockedIncrement(reinterpret_cast<volatile LONG*>(value));
}

std::int32_t AtomicDecrement(volatile std::int32_t* value) {
  return InterlockedDecrement(reinterpret_cast<volatile LONG*>(value));
}

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace platform
