/*
 * Checks that memory at a raw address is copied, or refused without a crash, and that the running
 * program can name its own file.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(ReadMemory, CopiesReadableBytesAndRefusesUnmappedOnes) {
  const char source[] = "readable";
  char copy[sizeof source] = {};
  EXPECT_TRUE(platform::ReadMemory(reinterpret_cast<std::uintptr_t>(source), copy, sizeof source));
  EXPECT_STREQ(copy, "readable");

  // Low addresses are never mapped, on Linux nor on Windows.
  char untouched[4] = {'x', 'x', 'x', 'x'};
  EXPECT_FALSE(platform::ReadMemory(std::uintptr_t{16}, untouched, 4));
  // The x filler shows that a refused read leaves the destination alone.
  EXPECT_EQ(std::memcmp(untouched, "xxxx", 4), 0);
}

TEST(ModuleFileName, NamesTheRunningExecutable) {
  std::string path = platform::ModuleFileName();
  EXPECT_NE(path.find("platform_tests"), std::string::npos) << path;
}

}  // namespace
