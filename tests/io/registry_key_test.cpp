#include "io/registry_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>  // _wspawnv, to run reg.exe for the set-up
#endif

#include "platform/registry.h"

namespace {

// A key of the game's name, beside the patcher's own Uninstall key, which the patch
// procedure's tests set under Wine at the same time.
const char kUninstall[] = "SOFTWARE\\EslTest\\ポルカミナ";
const char kValues[] = "SOFTWARE\\EslTest\\Values";

// Natively the registry is the excerpt real Wine saved (tests/platform/fixtures); under
// Wine it is the prefix's own registry, given the same keys here with Wine's reg.exe.
class RegistryKeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifdef _WIN32
    // reg.exe started directly (by its full path: Wine's search for it works only once),
    // without a shell that would expand %ProgramFiles%.
    const std::wstring values = L"HKLM\\SOFTWARE\\EslTest\\Values";
    const std::vector<std::vector<std::wstring>> commands = {
        {L"HKLM\\SOFTWARE\\EslTest\\\u30DD\u30EB\u30AB\u30DF\u30CA", L"/v", L"InstallLocation",
         L"/d", L"C:\\Game"},
        {values, L"/ve", L"/d", L"default"},
        {values, L"/v", L"Empty", L"/d", L"\"\""},
        {values, L"/v", L"Japanese", L"/d",
         L"D:\\\u30B2\u30FC\u30E0\\\u30DD\u30EB\u30AB\u30DF\u30CA"},
        {values, L"/v", L"Expand", L"/t", L"REG_EXPAND_SZ", L"/d", L"%ProgramFiles%\\Game"},
        {values, L"/v", L"Multi", L"/t", L"REG_MULTI_SZ", L"/d", L"one\\0two"},
        {values, L"/v", L"Dword", L"/t", L"REG_DWORD", L"/d", L"1234"},
    };
    for (const auto& command : commands) {
      std::vector<const wchar_t*> argv{L"reg", L"add"};
      for (const auto& a : command) argv.push_back(a.c_str());
      argv.push_back(L"/f");
      argv.push_back(nullptr);
      ASSERT_EQ(_wspawnv(_P_WAIT, L"C:\\windows\\system32\\reg.exe", argv.data()), 0)
          << "reg add failed";
    }
#endif
  }
};

// The registry the tests read: on POSIX the fixture prefix, passed with every open.
constexpr const char* kFixturePrefix =
#ifdef _WIN32
    nullptr;
#else
    ESL_TEST_DATA_DIR "/platform/fixtures";
#endif

TEST_F(RegistryKeyTest, ReadsTheInstallLocationUnderTheJapaneseKey) {
  ERegistryKey key;
  ASSERT_EQ(key.Open(platform::kRegistryLocalMachine, kUninstall, platform::kRegistryRead,
                     kFixturePrefix),
            0);
  EXPECT_EQ(std::string(key.GetValue("InstallLocation", "")), "C:\\Game");
  EXPECT_EQ(key.Close(), 0);
  EXPECT_EQ(key.Close(), 0);
  EXPECT_EQ(key.GetClassName(), std::string("ERegistryKey"));
}

TEST_F(RegistryKeyTest, GetValueGivesTheDataAsTextOrTheDefault) {
  ERegistryKey key;
  ASSERT_EQ(
      key.Open(platform::kRegistryLocalMachine, kValues, platform::kRegistryRead, kFixturePrefix),
      0);
  struct Case {
    const char* name;
    std::string expect;
  };
  const Case cases[] = {
      {"", "default"},
      {nullptr, "default"},
      {"Empty", ""},
      {"Japanese", "D:\\ゲーム\\ポルカミナ"},
      {"japanese", "D:\\ゲーム\\ポルカミナ"},  // value names ignore case
      {"Expand", "%ProgramFiles%\\Game"},      // not expanded
      {"Multi", "one"},                        // up to the first zero byte
      {"Dword", "\xD2\x04"},                   // any type's data are taken as text
      {"Missing", "fallback"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(key.GetValue(c.name, "fallback")), c.expect) << (c.name ? c.name : "-");
  }
}

TEST_F(RegistryKeyTest, FailedOpensLeaveTheObjectClosed) {
  ERegistryKey key;
  EXPECT_EQ(key.Open(platform::kRegistryLocalMachine, "SOFTWARE\\EslTest\\Missing",
                     platform::kRegistryRead, kFixturePrefix),
            1);
  EXPECT_EQ(std::string(key.GetValue("InstallLocation", "none")), "none");
  // A second open closes the first key even when it fails.
  ASSERT_EQ(key.Open(platform::kRegistryLocalMachine, kUninstall, platform::kRegistryRead,
                     kFixturePrefix),
            0);
  EXPECT_EQ(key.Open(platform::kRegistryLocalMachine, "SOFTWARE\\EslTest\\Missing",
                     platform::kRegistryRead, kFixturePrefix),
            1);
  EXPECT_EQ(std::string(key.GetValue("InstallLocation", "none")), "none");
  EXPECT_EQ(key.Close(), 0);
}

#ifndef _WIN32
// The Wine prefix is only read: asking to change a key is refused as an account without
// those rights is refused, and the key is still found for reading.
TEST_F(RegistryKeyTest, AccessBeyondReadingIsRefused) {
  ERegistryKey key;
  EXPECT_EQ(key.Open(platform::kRegistryLocalMachine, kUninstall, platform::kRegistryAllAccess,
                     kFixturePrefix),
            1);
  EXPECT_EQ(key.Open(platform::kRegistryLocalMachine, kUninstall, platform::kRegistryRead,
                     kFixturePrefix),
            0);
}

// Made with the system call beneath RegSetValueExW, which stores the bytes as given.
TEST_F(RegistryKeyTest, UnterminatedStringIsReturnedWhole) {
  ERegistryKey key;
  ASSERT_EQ(key.Open(platform::kRegistryLocalMachine, "SOFTWARE\\EslTest\\Unterminated",
                     platform::kRegistryRead, kFixturePrefix),
            0);
  EXPECT_EQ(std::string(key.GetValue("Text", "")), "abc");
}

TEST_F(RegistryKeyTest, PrefixComesFromTheCallerThenTheEnvironment) {
  const char* saved = std::getenv("WINEPREFIX");
  std::string keep = saved ? saved : "";
  setenv("WINEPREFIX", ESL_TEST_DATA_DIR "/platform/fixtures", 1);
  ERegistryKey key;
  EXPECT_EQ(key.Open(platform::kRegistryLocalMachine, kUninstall, platform::kRegistryRead), 0);
  setenv("WINEPREFIX", ESL_TEST_DATA_DIR "/no-such-prefix", 1);
  EXPECT_EQ(key.Open(platform::kRegistryLocalMachine, kUninstall, platform::kRegistryRead), 1);
  // The prefix the caller names wins over the environment.
  EXPECT_EQ(key.Open(platform::kRegistryLocalMachine, kUninstall, platform::kRegistryRead,
                     kFixturePrefix),
            0);
  if (saved) {
    setenv("WINEPREFIX", keep.c_str(), 1);
  } else {
    unsetenv("WINEPREFIX");
  }
}
#endif

}  // namespace
