// Guarded probes: a fault ends the probe and is reported, and the guard can be used again.
#include "platform/fault_guard.h"

#include <gtest/gtest.h>

#include "platform/memory.h"

namespace {

void ReadThrough(void* context) {
  volatile const int* p = *static_cast<volatile const int**>(context);
  (void)*p;
}

void IllegalInstruction(void*) { __builtin_trap(); }

void Count(void* context) { ++*static_cast<int*>(context); }

TEST(FaultGuard, ReportsFaultsAndRunsCleanProbesToTheirEnd) {
  void* page = platform::ReservePages(4096);
  ASSERT_NE(page, nullptr);
  platform::ReleasePages(page, 4096);
  const volatile int* gone = static_cast<const int*>(page);
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(platform::RunFaultGuarded(ReadThrough, &gone));
    EXPECT_FALSE(platform::RunFaultGuarded(IllegalInstruction, nullptr));
    int calls = 0;
    EXPECT_TRUE(platform::RunFaultGuarded(Count, &calls));
    EXPECT_EQ(calls, 1);
  }
}

}  // namespace
