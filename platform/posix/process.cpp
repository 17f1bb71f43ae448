#include "platform/process.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/text.h"

namespace platform {
namespace {

thread_local sigjmp_buf* t_guard = nullptr;

void GuardSignal(int) {
  if (t_guard) siglongjmp(*t_guard, 1);
}

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

}  // namespace

std::uint32_t RaiseTimerResolution() { return 0; }

void InstallFaultFilter(FaultFilter) {}

bool RunGuarded(void (*fn)(void*), void* arg) {
  struct sigaction guard = {}, previous[4];
  guard.sa_handler = &GuardSignal;
  sigemptyset(&guard.sa_mask);
  guard.sa_flags = SA_NODEFER;
  for (int i = 0; i < 4; ++i) sigaction(kFaultSignals[i], &guard, &previous[i]);
  sigjmp_buf jump;
  sigjmp_buf* volatile outer = t_guard;
  volatile bool completed = false;
  if (sigsetjmp(jump, 1) == 0) {
    t_guard = &jump;
    fn(arg);
    completed = true;
  }
  t_guard = outer;
  for (int i = 0; i < 4; ++i) sigaction(kFaultSignals[i], &previous[i], nullptr);
  return completed;
}

bool ReadMemory(std::uintptr_t address, void* destination, std::size_t size) {
  if (size == 0) return true;
  iovec local = {destination, size};
  iovec remote = {reinterpret_cast<void*>(address), size};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

void SleepMilliseconds(std::uint32_t ms) {
  timespec t = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

void EndProcess(std::uint32_t exitCode) { _exit(static_cast<int>(exitCode & 0xFF)); }

std::string ModuleFileName() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return Utf8ToAnsi(std::string(buf, static_cast<std::size_t>(n)));
}

}  // namespace platform
