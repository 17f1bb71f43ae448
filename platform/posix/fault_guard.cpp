#include "platform/fault_guard.h"

#include <setjmp.h>
#include <signal.h>

namespace platform {
namespace {

thread_local sigjmp_buf* t_resume = nullptr;

void OnFault(int sig, siginfo_t*, void*) {
  if (sigjmp_buf* resume = t_resume) siglongjmp(*resume, 1);
  // Not a guarded probe of this thread: fall back to the default action, which the
  // faulting instruction triggers again on return.
  signal(sig, SIG_DFL);
}

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

}  // namespace

bool RunFaultGuarded(void (*fn)(void*), void* context) {
  struct sigaction action = {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  struct sigaction previous[kSignalCount];
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &previous[i]);

  sigjmp_buf resume;
  sigjmp_buf* outer = t_resume;
  bool completed = false;
  if (sigsetjmp(resume, 1) == 0) {
    t_resume = &resume;
    fn(context);
    completed = true;
  }
  t_resume = outer;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &previous[i], nullptr);
  return completed;
}

}  // namespace platform
