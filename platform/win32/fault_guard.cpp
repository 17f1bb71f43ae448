#include "platform/fault_guard.h"

#include <windows.h>

#include <cstdint>

namespace platform {
namespace {

// __builtin_setjmp keeps frame, stack and resume address; the exception handler moves the
// faulting thread to ResumeAfterFault, which jumps back into RunFaultGuarded.
struct Guard {
  void* jump[5];
  std::uintptr_t exceptionChain;  // the thread's SEH chain head when the probe started
};

thread_local Guard* t_guard = nullptr;

__attribute__((noreturn, noinline)) void ResumeAfterFault() { __builtin_longjmp(t_guard->jump, 1); }

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
  if (!t_guard) return EXCEPTION_CONTINUE_SEARCH;
  switch (info->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_DATATYPE_MISALIGNMENT: break;
    default: return EXCEPTION_CONTINUE_SEARCH;
  }
  // Resume in ResumeAfterFault on a fresh, aligned stack slot below the fault, as if called.
  CONTEXT* c = info->ContextRecord;
#if defined(__i386__)
  c->Esp = ((c->Esp - 256) & ~static_cast<DWORD>(15)) - 4;
  c->Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&ResumeAfterFault));
#else
  c->Rsp = ((c->Rsp - 256) & ~static_cast<DWORD64>(15)) - 8;
  c->Rip = reinterpret_cast<DWORD64>(&ResumeAfterFault);
#endif
  return EXCEPTION_CONTINUE_EXECUTION;
}

volatile LONG g_installed = 0;

std::uintptr_t ExceptionChain() {
#if defined(__i386__)
  std::uintptr_t head;
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
  return head;
#else
  return 0;
#endif
}

void SetExceptionChain(std::uintptr_t head) {
#if defined(__i386__)
  __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
#else
  (void)head;
#endif
}

}  // namespace

bool RunFaultGuarded(void (*fn)(void*), void* context) {
  if (InterlockedCompareExchange(&g_installed, 1, 0) == 0)
    AddVectoredExceptionHandler(1, OnException);
  Guard guard;
  guard.exceptionChain = ExceptionChain();
  Guard* outer = t_guard;
  bool completed = false;
  if (__builtin_setjmp(guard.jump) == 0) {
    t_guard = &guard;
    fn(context);
    completed = true;
  } else {
    SetExceptionChain(guard.exceptionChain);
  }
  t_guard = outer;
  return completed;
}

}  // namespace platform
