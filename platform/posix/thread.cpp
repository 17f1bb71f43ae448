/*
 * Puts locks, thread-local slots, atomic counters and thread ids on top of pthreads, compiler
 * builtins and a Linux system call. A lock needs Init before use and Destroy after its last Leave,
 * all working on the mutex behind impl. Slots are pthread keys carried as 32-bit numbers.
 */
#include "platform/thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

namespace platform {

void RecursiveLock::Init() {
  auto* m = new (std::nothrow) pthread_mutex_t;
  if (!m) return;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The owning thread may Enter again, and must Leave as many times before another thread gets in.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  impl = m;
}

void RecursiveLock::Destroy() {
  auto* m = static_cast<pthread_mutex_t*>(impl);
  if (!m) return;
  pthread_mutex_destroy(m);
  delete m;
  impl = nullptr;
}

void RecursiveLock::Enter() {
  if (impl) pthread_mutex_lock(static_cast<pthread_mutex_t*>(impl));
}

void RecursiveLock::Leave() {
  if (impl) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(impl));
}

std::uint32_t TlsAllocSlot() {
  pthread_key_t key;
  // No destructor is registered: a value still stored when its thread ends is not freed.
  if (pthread_key_create(&key, nullptr) != 0) return kNoTlsSlot;
  return static_cast<std::uint32_t>(key);
}

void TlsFreeSlot(std::uint32_t slot) { pthread_key_delete(static_cast<pthread_key_t>(slot)); }

void* TlsGet(std::uint32_t slot) { return pthread_getspecific(static_cast<pthread_key_t>(slot)); }

bool TlsSet(std::uint32_t slot, void* value) {
  return pthread_setspecific(static_cast<pthread_key_t>(slot), value) == 0;
}

std::int32_t AtomicIncrement(volatile std::int32_t* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

std::int32_t AtomicDecrement(volatile std::int32_t* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

}  // namespace platform
