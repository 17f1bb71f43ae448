/*
 * Connects the process to the system: fault handling, console stop requests, timer resolution,
 * sleeping, exit and the program's path. A fault passes from the system through the trampoline to
 * the installed filter and its answer goes back the same way. Filter and stop flag are
 * process-wide, and a stop request is only noted for StopRequested to be polled.
 */
#include "platform/process.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstring>

#include "platform/text.h"

namespace platform {
namespace {

FaultFilter g_filter = nullptr;

LONG WINAPI FilterTrampoline(EXCEPTION_POINTERS* info) {
  // One copy is both tested and called, so a filter changed meanwhile cannot slip in between.
  FaultFilter filter = g_filter;
  if (!filter || !info || !info->ExceptionRecord || !info->ContextRecord) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  CONTEXT& c = *info->ContextRecord;
  FaultContext f;
  f.code = info->ExceptionRecord->ExceptionCode;
  f.address = static_cast<std::uint32_t>(
      reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress));
  f.eip = c.Eip;
  f.esp = c.Esp;
  f.ebp = c.Ebp;
  f.eflags = c.EFlags;
  f.eax = c.Eax;
  f.ebx = c.Ebx;
  f.ecx = c.Ecx;
  f.edx = c.Edx;
  f.esi = c.Esi;
  f.edi = c.Edi;
  f.cs = static_cast<std::uint16_t>(c.SegCs);
  f.ds = static_cast<std::uint16_t>(c.SegDs);
  f.es = static_cast<std::uint16_t>(c.SegEs);
  f.fs = static_cast<std::uint16_t>(c.SegFs);
  f.gs = static_cast<std::uint16_t>(c.SegGs);
  f.ss = static_cast<std::uint16_t>(c.SegSs);
  int result = filter(f);
  // Only the instruction pointer and the flags go back to the thread, and only when it resumes;
  // changes the filter makes to other registers are dropped.
  if (result == kFaultContinueExecution) {
    c.Eip = f.eip;
    c.EFlags = f.eflags;
  }
  return result;
}

bool Readable(DWORD protect) {
  // Guard is a modifier beside the access bits: a guarded read-write page would pass the second
  // test, yet the first touch raises an exception.
  if (protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
  return (protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                     PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

}  // namespace

// Returns 0 on success. The finer resolution lasts until a matching timeEndPeriod or the end of
// the process.
std::uint32_t RaiseTimerResolution() { return timeBeginPeriod(1); }

void InstallFaultFilter(FaultFilter filter) {
  // Set before the trampoline is registered, so an early fault already finds it.
  g_filter = filter;
  SetUnhandledExceptionFilter(&FilterTrampoline);
}

// The pages are probed rather than touched, so a read never faults inside a fault filter
// and never trips a guard page.
bool ReadMemory(std::uintptr_t address, void* destination, std::size_t size) {
  if (size == 0) return true;
  // Refuses a range that wraps: in 32 bits, 0xFFFFFFF0 + 0x20 is 0x10.
  if (address + size < address) return false;
  std::uintptr_t p = address;
  const std::uintptr_t end = address + size;
  while (p < end) {
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(reinterpret_cast<LPCVOID>(p), &mbi, sizeof mbi) == 0) return false;
    if (mbi.State != MEM_COMMIT || !Readable(mbi.Protect)) return false;
    // A query covers one run of like pages. A read of 0x20 bytes at 0x401FF0 with a region ending
    // at 0x402000 needs a second query there; nothing is copied until the whole range has passed.
    std::uintptr_t regionEnd = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
    if (regionEnd <= p) return false;
    p = regionEnd;
  }
  std::memcpy(destination, reinterpret_cast<const void*>(address), size);
  return true;
}

void SleepMilliseconds(std::uint32_t ms) { Sleep(ms); }

namespace {
volatile LONG g_stopRequested = 0;
// The system calls this on a thread of its own, hence the interlocked write. TRUE stops the
// default handler, which would end the process on Ctrl+C.
BOOL WINAPI NoteStop(DWORD) {
  InterlockedExchange(&g_stopRequested, 1);
  return TRUE;
}
}  // namespace

void CatchStopRequests() { SetConsoleCtrlHandler(&NoteStop, TRUE); }

bool StopRequested() { return g_stopRequested != 0; }

void EndProcess(std::uint32_t exitCode) { ExitProcess(exitCode); }

std::string ModuleFileName() {
  static wchar_t path[32768];
  DWORD n = GetModuleFileNameW(GetModuleHandleW(nullptr), path, 32767);
  if (n == 0) return {};
  // At most 32767 units were offered, so this index stays inside the buffer.
  path[n] = 0;
  const auto* w = reinterpret_cast<const char16_t*>(path);
  int bytes = WideToAnsi(w, static_cast<int>(n), nullptr, 0);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideToAnsi(w, static_cast<int>(n), out.data(), bytes);
  return out;
}

}  // namespace platform
