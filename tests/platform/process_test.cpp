#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// Low addresses are never mapped, on Linux nor on Windows. Read at run time so that the
// compiler cannot see the bad access.
volatile std::uintptr_t g_unmapped = 16;
#define kUnmapped (reinterpret_cast<volatile int*>(g_unmapped))

TEST(RunGuarded, ReportsWhetherTheCallRanToItsEnd) {
  int steps = 0;
  EXPECT_TRUE(platform::RunGuarded([](void* p) { ++*static_cast<int*>(p); }, &steps));
  EXPECT_EQ(steps, 1);

  EXPECT_FALSE(platform::RunGuarded(
      [](void* p) {
        ++*static_cast<int*>(p);
        *kUnmapped = 1;
        ++*static_cast<int*>(p);
      },
      &steps));
  EXPECT_EQ(steps, 2);

  // The guard is gone afterwards and a second fault is caught just the same.
  EXPECT_FALSE(platform::RunGuarded([](void*) { (void)*kUnmapped; }, nullptr));
}

TEST(ReadMemory, CopiesReadableBytesAndRefusesUnmappedOnes) {
  const char source[] = "readable";
  char copy[sizeof source] = {};
  EXPECT_TRUE(platform::ReadMemory(reinterpret_cast<std::uintptr_t>(source), copy, sizeof source));
  EXPECT_STREQ(copy, "readable");

  char untouched[4] = {'x', 'x', 'x', 'x'};
  EXPECT_FALSE(platform::ReadMemory(std::uintptr_t{16}, untouched, 4));
  EXPECT_EQ(std::memcmp(untouched, "xxxx", 4), 0);
}

TEST(ModuleFileName, NamesTheRunningExecutable) {
  std::string path = platform::ModuleFileName();
  EXPECT_NE(path.find("platform_tests"), std::string::npos) << path;
}

}  // namespace
