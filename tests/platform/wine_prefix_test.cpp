#include "platform/wine_prefix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/registry.h"
#include "support/scratch_folder.h"

namespace {

TEST(WinePrefix, DefaultIsWinePrefixThenHomeElseNone) {
  struct Case {
    const char* winePrefix;
    const char* home;
    const char* folder;
  } cases[] = {
      {"/p/x", "/home/u", "/p/x"},
      {"", "/home/u", "/home/u/.wine"},
      {nullptr, "/home/u", "/home/u/.wine"},
      {nullptr, "/home/u/", "/home/u/.wine"},
      {"relative/prefix", nullptr, "relative/prefix"},
      {nullptr, "", ""},  // not "/.wine"
      {"", nullptr, ""},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.winePrefix ? c.winePrefix : "(unset)") + " / " +
                 (c.home ? c.home : "(unset)"));
    EXPECT_EQ(platform::DefaultWinePrefix(c.winePrefix, c.home), c.folder);
  }
}

#ifndef _WIN32
// A variable of the environment, put back as it was at the end of the scope.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
  }
  ~SavedVariable() {
    if (value_) {
      setenv(name_, value_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

// The registry without a named prefix reads the default one's system.reg, and none when
// neither variable gives a folder. Each test runs in a process of its own, so the
// environment is this test's.
TEST(WinePrefix, RegistryReadsTheDefaultPrefix) {
  ScratchFolder scratch("esl_wine_prefix_");
  std::filesystem::create_directories(scratch(".wine"));
  std::filesystem::copy_file(std::string(ESL_TEST_DATA_DIR) + "/platform/fixtures/system.reg",
                             scratch(".wine/system.reg"));
  auto open = [] {
    platform::RegistryKey key = 0;
    std::int32_t r = platform::RegistryOpen(platform::kRegistryLocalMachine, "Software",
                                            platform::kRegistryRead, &key);
    if (r == platform::kRegistrySuccess) platform::RegistryClose(key);
    return r;
  };
  SavedVariable savedPrefix("WINEPREFIX"), savedHome("HOME");
  unsetenv("WINEPREFIX");
  setenv("HOME", scratch("").c_str(), 1);
  EXPECT_EQ(open(), platform::kRegistrySuccess);
  setenv("WINEPREFIX", scratch("missing").c_str(), 1);
  EXPECT_EQ(open(), platform::kRegistryNotFound);
  setenv("WINEPREFIX", "", 1);
  EXPECT_EQ(open(), platform::kRegistrySuccess);
  setenv("HOME", "", 1);
  EXPECT_EQ(open(), platform::kRegistryNotFound);
}
#endif

}  // namespace
