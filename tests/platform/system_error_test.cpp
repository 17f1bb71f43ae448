/*
 * Checks that a failed open leaves an error code that turns into readable system text.
 */
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include "platform/file.h"

namespace {

TEST(SystemError, AFailedOpenLeavesAReadableReason) {
  platform::FileHandle h =
      platform::FileOpen("no-such-folder-x\\no-such-file.dat", platform::kFileAccessRead, 0,
                         platform::FileCreation::kOpenExisting);
  ASSERT_EQ(h, platform::kInvalidFile);
  // Read straight after the failure, before another system call can change it.
  const int code = platform::LastSystemError();
  EXPECT_NE(code, 0);
  const std::string text = platform::SystemErrorText(code);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find("error "), std::string::npos) << text;  // the system's words
  // Windows ends its messages with a full stop and a line break; the text must come without them.
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '.');
}

}  // namespace
