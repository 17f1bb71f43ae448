// The library's unhandled-fault filter: silent retries of a fault that repeats, the crash
// dialogs, and a log file with a register and memory dump.
#pragma once
#include <cstdint>
#include <string>

#include "platform/crash_ui.h"
#include "platform/process.h"

// What the filter asks of the system. The library uses the one that speaks to the real
// system; any other implementation (a scripted one in the tests) sees the same calls.
class ESLCrashHost {
 public:
  virtual ~ESLCrashHost() = default;
  virtual std::uint32_t CurrentThreadId() = 0;
  // A message box with the report's caption; texts in code page 932.
  virtual platform::FaultAnswer Ask(const char* text, const char* caption,
                                    platform::FaultButtons buttons) = 0;
  virtual void Sleep(std::uint32_t ms) = 0;
  // Ends the process; a host that returns lets the filter return 0.
  virtual void EndProcess(std::uint32_t exitCode) = 0;
  virtual bool ChooseLogPath(const char* title, std::string& path) = 0;
  virtual bool OpenLog(const char* path) = 0;
  virtual void WriteLog(const void* data, std::uint32_t size) = 0;
  virtual void CloseLog() = 0;
  // All `size` bytes at the 32-bit address, or false when any of them cannot be read.
  virtual bool ReadMemory(std::uint32_t address, void* destination, std::uint32_t size) = 0;
  virtual std::string ModuleFileName() = 0;
};

// The filter: -1 resumes at the (possibly changed) context, 0 leaves the fault to the
// system's default handling. Never 1.
int CrashReportFilter(platform::FaultContext& fault, ESLCrashHost& host);
int CrashReportFilter(platform::FaultContext& fault);  // with the real system

// Installs CrashReportFilter as the process's unhandled-fault filter (Windows only).
void ESLInstallCrashReportFilter();

// Name shown for an exception code; codes not in the table are "無効例外".
const char* ESLGetExceptionName(std::uint32_t code);

// Writes the 16-byte lines of [base + first, base + end) to the host's open log, the line at
// offset 0 headed with `label`, then an empty line pair. Returns false when a line could not
// be read: that line and the rest of the dump (closing lines included) are not written.
bool WriteMemoryDump(ESLCrashHost& host, std::uint32_t base, const char* label, std::int32_t first,
                     std::int32_t end);

// The whole log for `fault` into the host's open log.
void ESLWriteCrashLog(ESLCrashHost& host, const platform::FaultContext& fault,
                      std::uint32_t threadId);
