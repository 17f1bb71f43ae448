#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(FileFullPath, CollapsesDotsAndKeepsDoubleByteCharactersWhole) {
  struct Case {
    const char* path;
    const char* full;
  };
  const Case cases[] = {
      {"C:\\dir\\..\\a.dat", "C:\\a.dat"},
      {"C:\\dir\\.\\表\\..\\ソ\\b.dat", "C:\\dir\\ソ\\b.dat"},
      {"C:\\..\\..\\a.dat", "C:\\a.dat"},
#ifndef _WIN32
      {"C:", "C:\\"},
      {"c:/x/./y/", "c:\\x\\y\\"},
      {"C:\\表", "C:\\表"},  // a trailing 0x5C that is a second byte is no separator
      {"/tmp/../etc//x", "/etc/x"},
      {"\\abs\\表\\x", "/abs/表/x"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(platform::FileFullPath(c.path), c.full) << c.path;
  EXPECT_EQ(platform::FileFullPath(""), "");
  EXPECT_EQ(platform::FileFullPath(nullptr), "");
}

#ifndef _WIN32
TEST(DriveMapping, LettersMapToHostFoldersInEitherCase) {
  fs::path dir = fs::temp_directory_path() / "esl_drive_mapping_test";
  fs::create_directories(dir / "sub");
  {
    std::FILE* f = std::fopen((dir / "sub" / "x.dat").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
  }
  EXPECT_FALSE(platform::DriveExists('K'));
  EXPECT_EQ(platform::FileOpen("K:\\sub\\x.dat", platform::kFileAccessRead, 0,
                               platform::FileCreation::kOpenExisting),
            platform::kInvalidFile);
  ASSERT_TRUE(platform::SetDriveMapping('k', (dir.string() + "/").c_str()));
  EXPECT_TRUE(platform::DriveExists('K'));
  for (const char* path : {"K:\\sub\\x.dat", "k:/sub/x.dat", "K:sub\\x.dat"}) {
    platform::FileHandle h = platform::FileOpen(path, platform::kFileAccessRead, 0,
                                                platform::FileCreation::kOpenExisting);
    EXPECT_NE(h, platform::kInvalidFile) << path;
    platform::FileClose(h);
  }
  // The drive's root is the folder: ".." does not climb out of it.
  EXPECT_EQ(platform::FileFullPath("K:\\..\\sub\\x.dat"), "K:\\sub\\x.dat");
  EXPECT_TRUE(platform::SetDriveMapping('K', nullptr));
  EXPECT_FALSE(platform::DriveExists('K'));
  EXPECT_FALSE(platform::SetDriveMapping('1', "/"));
  fs::remove_all(dir);
}
#else
TEST(DriveMapping, WindowsUsesTheSystemDrives) {
  EXPECT_FALSE(platform::SetDriveMapping('K', "C:\\"));
  EXPECT_TRUE(platform::DriveExists('C'));
}
#endif

}  // namespace
