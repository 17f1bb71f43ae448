// Linked into every test program. On Windows the test framework keeps its per-thread values
// (the trace stack, the result reporter) in a registry that starts a watcher thread the first
// time a thread touches one of them: the first SCOPED_TRACE, GTEST_SKIP or failed assertion.
// Started late, that thread may still be setting up when the process ends, and Wine kills a
// process that ends while one of its threads has no thread block yet. So the environment starts
// the main thread's watcher before the first test and waits until the new thread has reached
// the program's thread-attach callback, i.e. its loader has set it up.
//
// This is test support for the Windows build: it includes <windows.h> under _WIN32, as the
// test fixtures and the end-to-end driver do; product code outside platform/ never does.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<long> g_attached_threads{0};

void NTAPI CountThreadAttach(PVOID /*module*/, DWORD reason, PVOID /*reserved*/) {
  if (reason == DLL_THREAD_ATTACH) g_attached_threads.fetch_add(1);
}

class WatcherThreadEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const long before = g_attached_threads.load();
    {
      // Pushing a trace on this thread makes the framework register the thread and start its
      // watcher; the trace itself is popped at once.
      ::testing::ScopedTrace start_watcher(__FILE__, __LINE__, "starting the watcher thread");
    }
    // Under a loaded machine a thread can take a while to be scheduled; a minute means the
    // framework started none (another version of it), and then there is nothing to wait for.
    for (int waited_ms = 0; g_attached_threads.load() == before; ++waited_ms) {
      if (waited_ms == 60000) {
        std::fprintf(stderr, "test support: the watcher thread did not start within a minute\n");
        return;
      }
      ::Sleep(1);
    }
  }
};

const auto* const kWatcherThreadEnvironment =
    ::testing::AddGlobalTestEnvironment(new WatcherThreadEnvironment);

}  // namespace

// The loader calls the callbacks listed between the C runtime's .CRT$XLA and .CRT$XLZ markers
// for every thread that attaches, in that thread, before its start routine.
extern "C" __attribute__((section(".CRT$XLF"), used))
const PIMAGE_TLS_CALLBACK esl_test_thread_attach_callback = CountThreadAttach;

#endif  // _WIN32
