// Linked into every test program. The global heap lives until the library closes; close it
// when the program ends, as the library's shut-down does, so the leak checker sees a clean exit.
#include <gtest/gtest.h>

#include "core/heap.h"

namespace {

class GlobalHeapEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { eslFreeGlobalHeap(); }
};

const auto* const kGlobalHeapEnvironment =
    ::testing::AddGlobalTestEnvironment(new GlobalHeapEnvironment);

}  // namespace
