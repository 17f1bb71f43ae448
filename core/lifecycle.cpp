#include "core/lifecycle.h"

#include "core/crash_report.h"
#include "core/processor.h"
#include "platform/debug.h"
#include "platform/fault_guard.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace {

constexpr std::uint32_t kLibraryVersion = 0x000309A0;

std::uint32_t g_taskSlot = platform::kNoTlsSlot;
volatile std::int32_t g_referenceCount = 0;
HESLHEAP g_imageHeap = nullptr;

// One per thread that called glsInitializeTask; the layout is fixed at 8 bytes on the
// 32-bit target.
struct TaskRecord {
  volatile std::int32_t nesting;
  void* reserved;
};

void ReleaseHeaps(void*) {
  eslFreeGlobalHeap();
  eslHeapDump(g_imageHeap, 100);
  eslHeapDestroy(g_imageHeap);
}

}  // namespace

extern "C" {

std::uint32_t glsGetLibraryVersion(void) { return kLibraryVersion; }

std::uint32_t glsInitializeLibrary(void) {
  if (g_taskSlot == platform::kNoTlsSlot) g_taskSlot = platform::TlsAllocSlot();
  std::int32_t count = platform::AtomicIncrement(&g_referenceCount);
  if (count != 1) return static_cast<std::uint32_t>(count);
  // Detection also picks the vector routines for the features found.
  ESLDetectProcessor(0);
  ESLSetupFloatingPoint();
  eslGetGlobalHeap();
  // An image heap asked for while the library was closed is adopted, not leaked.
  if (!g_imageHeap) g_imageHeap = eslHeapCreate(0, 0, ESL_HEAP_ZERO_INIT, nullptr);
  glsInitializeTask();
  // Raised for the rest of the process; close-down does not lower it.
  return platform::RaiseTimerResolution();
}

void glsCloseLibrary(void) {
  if (platform::AtomicDecrement(&g_referenceCount) != 0) return;
  glsCloseTask();
  if (g_taskSlot != platform::kNoTlsSlot) {
    platform::TlsFreeSlot(g_taskSlot);
    g_taskSlot = platform::kNoTlsSlot;
  }
  if (!platform::RunFaultGuarded(&ReleaseHeaps, nullptr)) {
    platform::DebugOutput("glsCloseLibrary 内で例外エラーが発生しました。\n");
  }
  g_imageHeap = nullptr;
}

void glsInitializeTask(void) {
  if (g_taskSlot == platform::kNoTlsSlot) return;
  auto* task = static_cast<TaskRecord*>(platform::TlsGet(g_taskSlot));
  if (!task) {
    task = static_cast<TaskRecord*>(eslHeapAllocate(nullptr, sizeof(TaskRecord), 0));
    if (!task) return;
    task->nesting = 0;
    task->reserved = nullptr;
    platform::TlsSet(g_taskSlot, task);
  }
  if (platform::AtomicIncrement(&task->nesting) == 1) {
    ESLSetupFloatingPoint();
    ESLInstallCrashReportFilter();
  }
}

void glsCloseTask(void) {
  if (g_taskSlot == platform::kNoTlsSlot) return;
  auto* task = static_cast<TaskRecord*>(platform::TlsGet(g_taskSlot));
  if (!task) return;
  if (platform::AtomicDecrement(&task->nesting) != 0) return;
  eslHeapFree(nullptr, task, 0);
  // The fault filter stays installed.
  platform::TlsSet(g_taskSlot, nullptr);
}

HESLHEAP glsGetImageGlobalHeap(void) {
  if (!g_imageHeap) g_imageHeap = eslHeapCreate(0, 0, ESL_HEAP_ZERO_INIT, nullptr);
  return g_imageHeap;
}

}  // extern "C"
