// The test hook of platform/file.h: counts file operations and fails an armed one. Built
// only with ESL_FAULT_INJECTION (platform/CMakeLists.txt).
#include "platform/file_fault.h"

#include <atomic>

namespace platform {
namespace {

constexpr int kKinds = static_cast<int>(FileOperation::kCount);
std::atomic<std::uint64_t> g_count[kKinds];
std::atomic<std::uint64_t> g_failAt[kKinds];
std::atomic<int> g_error[kKinds];

}  // namespace

void FailFileOperation(FileOperation kind, std::uint64_t nth, int systemError) {
  int k = static_cast<int>(kind);
  if (k < 0 || k >= kKinds) return;
  g_error[k] = systemError;
  g_failAt[k] = nth ? g_count[k] + nth : 0;
}

std::uint64_t FileOperationCount(FileOperation kind) {
  int k = static_cast<int>(kind);
  return k >= 0 && k < kKinds ? g_count[k].load() : 0;
}

bool InjectedFileFault(FileOperation kind, int* systemError) {
  int k = static_cast<int>(kind);
  std::uint64_t n = ++g_count[k];
  std::uint64_t at = g_failAt[k];
  if (at == 0 || n != at) return false;
  g_failAt[k] = 0;
  *systemError = g_error[k];
  return true;
}

}  // namespace platform
