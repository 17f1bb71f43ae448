// Releases the library's global heap when the tests end, as the library's close-down
// does, so that leak checking sees only what the tests themselves left behind.
#include <gtest/gtest.h>

#include "core/heap.h"

namespace {

class GlobalHeapTeardown : public ::testing::Environment {
 public:
  void TearDown() override { eslFreeGlobalHeap(); }
};

const auto* const kTeardown = ::testing::AddGlobalTestEnvironment(new GlobalHeapTeardown);

}  // namespace
