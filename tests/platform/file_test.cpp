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

TEST(FileCreateNew, CreatesOnlyWhereNothingExists) {
  fs::path dir = fs::temp_directory_path() / ("esl_create_new_" + platform::RandomName(8));
  fs::create_directories(dir);
  const std::string fresh = (dir / "fresh.tmp").string();
  platform::FileHandle h = platform::FileOpen(fresh.c_str(), platform::kFileAccessWrite, 0,
                                              platform::FileCreation::kCreateNew);
  ASSERT_NE(h, platform::kInvalidFile);
  EXPECT_EQ(platform::FileWrite(h, "abc", 3), 3u);
  platform::FileClose(h);
  // A second exclusive creation of the same name fails and leaves the file as it was.
  EXPECT_EQ(platform::FileOpen(fresh.c_str(), platform::kFileAccessWrite, 0,
                               platform::FileCreation::kCreateNew),
            platform::kInvalidFile);
  EXPECT_EQ(fs::file_size(fresh), 3u);
#ifndef _WIN32
  // A planted link, even a dangling one, is never followed.
  const fs::path outside = dir / "outside.dat";
  const fs::path link = dir / "planted.tmp";
  fs::create_symlink(outside, link);
  EXPECT_EQ(platform::FileOpen(link.string().c_str(), platform::kFileAccessWrite, 0,
                               platform::FileCreation::kCreateNew),
            platform::kInvalidFile);
  EXPECT_FALSE(fs::exists(outside));
#endif
  fs::remove_all(dir);
}

TEST(RandomName, IsHexOfTheLengthAskedAndDiffersEachTime) {
  for (std::size_t length : {1u, 8u, 16u, 32u}) {
    std::string a = platform::RandomName(length), b = platform::RandomName(length);
    EXPECT_EQ(a.size(), length);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    if (length >= 8) {
      EXPECT_NE(a, b);
    }
  }
  EXPECT_EQ(platform::RandomName(64).size(), 32u);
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
