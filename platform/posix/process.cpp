/*
 * Process services built on system calls: guarded memory reads, sleeping, and stop signals, which
 * a handler only records in a flag for StopRequested to poll.
 */
#include "platform/process.h"

#include <signal.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/text.h"

namespace platform {

std::uint32_t RaiseTimerResolution() { return 0; }

void InstallFaultFilter(FaultFilter) {}

bool ReadMemory(std::uintptr_t address, void* destination, std::size_t size) {
  if (size == 0) return true;
  iovec local = {destination, size};
  iovec remote = {reinterpret_cast<void*>(address), size};
  // The kernel does the copying, so an unmapped address yields an error or short count, hence
  // false, not SIGSEGV.
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

void SleepMilliseconds(std::uint32_t ms) {
  timespec t = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal interrupts nanosleep, which stores the time left in t, so the loop sleeps only the
  // remainder.
  while (nanosleep(&t, &t) != 0) {
  }
}

namespace {
volatile sig_atomic_t g_stopRequested = 0;
void NoteStop(int) { g_stopRequested = 1; }
}  // namespace

void CatchStopRequests() {
  struct sigaction action = {};
  action.sa_handler = &NoteStop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool StopRequested() { return g_stopRequested != 0; }

// _exit skips atexit handlers and stdio flushing; 256 would be reported as 0.
void EndProcess(std::uint32_t exitCode) { _exit(static_cast<int>(exitCode & 0xFF)); }

std::string ModuleFileName() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // An approximate name would open another file: none then.
  return Utf8ToAnsi(std::string(buf, static_cast<std::size_t>(n)), Utf8Policy::kRefuse)
      .value_or(std::string());
}

}  // namespace platform
