// Process-wide services for the library lifecycle and the crash report: the timer
// resolution, the unhandled-fault filter, guarded memory reads, ending the process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Raises the system timer resolution to 1 ms; the system's result (0 on success).
// Linux has no such setting and reports success.
std::uint32_t RaiseTimerResolution();

// A fault as the filter sees it: the exception record and the 32-bit x86 registers of the
// faulting point. The filter may change eip and eflags; they are written back on resume.
struct FaultContext {
  std::uint32_t code = 0;
  std::uint32_t address = 0;  // where the exception was raised
  std::uint32_t eip = 0, esp = 0, ebp = 0, eflags = 0;
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0;
  std::uint16_t cs = 0, ds = 0, es = 0, fs = 0, gs = 0, ss = 0;
};

// Filter results, the system's values.
constexpr int kFaultContinueExecution = -1;
constexpr int kFaultContinueSearch = 0;

typedef int (*FaultFilter)(FaultContext& fault);

// Makes `filter` the process's unhandled-fault filter, replacing any earlier one.
// Windows only; on Linux faults keep their default handling and this does nothing.
void InstallFaultFilter(FaultFilter filter);

// Copies `size` bytes from `address` of this process when every byte is readable;
// false (and nothing copied) otherwise.
bool ReadMemory(std::uintptr_t address, void* destination, std::size_t size);

void SleepMilliseconds(std::uint32_t ms);
[[noreturn]] void EndProcess(std::uint32_t exitCode);

// From now on a request to stop (POSIX: SIGINT, SIGTERM, SIGHUP; Windows: Ctrl+C, Ctrl+Break,
// closing the console) no longer ends the process but is noted, for work that must undo
// itself before it ends. Repeated requests are noted once.
void CatchStopRequests();
bool StopRequested();

// Full path of the process's executable, in code page 932.
std::string ModuleFileName();

}  // namespace platform
