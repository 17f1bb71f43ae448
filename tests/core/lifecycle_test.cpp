#include "core/lifecycle.h"

#include <gtest/gtest.h>

namespace {

TEST(Lifecycle, VersionIsFixed) { EXPECT_EQ(glsGetLibraryVersion(), 0x000309A0u); }

TEST(Lifecycle, NestedStartsOnlyCountAndTheLastCloseReleases) {
  EXPECT_EQ(glsInitializeLibrary(), 0u);  // the timer call's result
  HESLHEAP image = glsGetImageGlobalHeap();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(glsInitializeLibrary(), 2u);
  EXPECT_EQ(glsInitializeLibrary(), 3u);
  EXPECT_EQ(glsGetImageGlobalHeap(), image);

  glsCloseLibrary();
  glsCloseLibrary();
  // Still started: the same image heap, and it still serves blocks.
  EXPECT_EQ(glsGetImageGlobalHeap(), image);
  void* block = eslHeapAllocate(image, 32, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(eslHeapGetLength(image, block), 32u);
  eslHeapFree(image, block, 0);

  glsCloseLibrary();
  // Closed: asking for the image heap creates a new one, which serves blocks (and is zeroed).
  HESLHEAP fresh = glsGetImageGlobalHeap();
  ASSERT_NE(fresh, nullptr);
  auto* bytes = static_cast<unsigned char*>(eslHeapAllocate(fresh, 64, 0));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(bytes[i], 0) << i;
  eslHeapFree(fresh, bytes, 0);

  // A later start works as the first one did.
  EXPECT_EQ(glsInitializeLibrary(), 0u);
  glsCloseLibrary();
}

}  // namespace
