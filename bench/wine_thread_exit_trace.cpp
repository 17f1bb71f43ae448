// One test with one trace and no code of the library: the smallest program whose test
// framework starts its Windows watcher thread just before the process ends (see
// wine_thread_exit.sh).
#include <gtest/gtest.h>

TEST(WineThreadExit, OneTraceThenPass) {
  SCOPED_TRACE("one trace");
  EXPECT_EQ(1 + 1, 2);
}
