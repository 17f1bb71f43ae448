// The Wine prefix module: layouts, drive links and host paths, on fake prefixes made in a
// scratch folder with real symbolic links and a system.reg saved by real Wine.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <filesystem>
#include <fstream>

#include "patch/patch_fixture.h"
#include "tools/erisa/host/wine_prefix.h"

namespace fs = std::filesystem;
using patch_test::ScratchFolder;

namespace {

fs::path Fixture(const std::string& name) {
  return fs::path(ESL_TEST_DATA_DIR) / "tools" / "fixtures" / name;
}

// A prefix at `root` as Wine lays one out: system.reg, drive_c, and dosdevices with c:
// leading to ../drive_c and z: to the host's root.
void MakePrefix(const fs::path& root, const std::string& registry = "installed_c.reg") {
  // Creating drive_c also creates `root` and its missing parents, so a test can ask for a nested
  // place such as compatdata/pfx in one call. The copy and the links below need these folders to
  // be there first.
  fs::create_directories(root / "drive_c");
  fs::create_directories(root / "dosdevices");
  // copy_file throws when the target exists, so a root can be filled only once.
  fs::copy_file(Fixture(registry), root / "system.reg");
  // A link resolves a relative target from its own folder, so this one leads to root/drive_c
  // wherever the scratch folder lies.
  fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
  fs::create_directory_symlink("/", root / "dosdevices" / "z:");
}

// Mixes links that count as drives with ones that do not, then compares the whole map: a stray e
// or f fails the test just as a missing d would.
TEST(WinePrefix, DrivesAreTheLinksThatLeadToFolders) {
  ScratchFolder scratch;
  const fs::path prefix = scratch.path() / "prefix";
  MakePrefix(prefix);
  const fs::path other = scratch.path() / "games";
  fs::create_directories(other);
  const fs::path devices = prefix / "dosdevices";
  fs::create_directory_symlink(other, devices / "d:");
  fs::create_directory_symlink(scratch.path() / "gone", devices / "e:");  // dangling
  fs::create_symlink("/dev/null", devices / "d::");                       // the raw device
  fs::create_symlink("/dev/null", devices / "com1");
  fs::create_symlink("/dev/null", devices / "f:");  // not a folder

  std::string error;
  auto opened = erisa::OpenWinePrefix(prefix, error);
  ASSERT_TRUE(opened) << error;
  EXPECT_EQ(opened->root, prefix);
  EXPECT_TRUE(opened->hasDosDevices);
  platform::DriveMap expected;
  // The expected folders are canonical because a drive is to hold its target with the links
  // resolved, and the temporary folder may itself be reached through a link.
  expected.Set('c', fs::canonical(prefix / "drive_c").u8string());
  expected.Set('d', fs::canonical(other).u8string());
  expected.Set('z', "/");
  EXPECT_EQ(opened->drives, expected);
}

TEST(WinePrefix, LayoutsOfWineAndProton) {
  ScratchFolder scratch;
  MakePrefix(scratch.path() / "wine");
  MakePrefix(scratch.path() / "compatdata" / "pfx");
  fs::create_directories(scratch.path() / "empty");
  fs::create_directories(scratch.path() / "regfolder" / "system.reg");  // a folder, not the file

  // One row is one path handed to OpenWinePrefix. The folder above pfx must open as its pfx
  // subfolder, while pfx given directly opens as itself.
  struct Case {
    fs::path given;
    fs::path root;        // empty: refused
    const char* because;  // part of the error
  } cases[] = {
      {scratch.path() / "wine", scratch.path() / "wine", ""},
      {scratch.path() / "compatdata", scratch.path() / "compatdata" / "pfx", ""},
      {scratch.path() / "compatdata" / "pfx", scratch.path() / "compatdata" / "pfx", ""},
      {scratch.path() / "missing", {}, "no such folder"},
      {scratch.path() / "empty", {}, "neither system.reg nor pfx/system.reg"},
      {scratch.path() / "regfolder", {}, "is not a Wine prefix"},
      {fs::path(), {}, "neither WINEPREFIX nor HOME"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto opened = erisa::OpenWinePrefix(c.given, error);
    if (c.root.empty()) {
      EXPECT_FALSE(opened) << c.given;
      EXPECT_NE(error.find(c.because), std::string::npos) << c.given << ": " << error;
    } else {
      // ASSERT leaves the whole test, since the lines below dereference `opened`; the rows after a
      // failing one are then not tried.
      ASSERT_TRUE(opened) << c.given << ": " << error;
      EXPECT_EQ(opened->root, c.root);
      EXPECT_TRUE(opened->drives.Has('c')) << c.given;
    }
  }
}

// system.reg is enough for the prefix to open. The c drive stays absent although drive_c exists:
// drives come from the links in dosdevices, not from the folder.
TEST(WinePrefix, PrefixWithoutDosDevicesHasNoDrives) {
  ScratchFolder scratch;
  fs::create_directories(scratch.path() / "drive_c");
  fs::copy_file(Fixture("installed_c.reg"), scratch.path() / "system.reg");
  std::string error;
  auto opened = erisa::OpenWinePrefix(scratch.path(), error);
  ASSERT_TRUE(opened) << error;
  EXPECT_FALSE(opened->hasDosDevices);
  EXPECT_TRUE(opened->drives.Empty());
}

TEST(WinePrefix, HostPathsGoThroughTheDrives) {
  erisa::WinePrefix prefix;
  prefix.drives.Set('c', "/pfx/drive_c");
  prefix.drives.Set('z', "/");
  const struct {
    const char* library;
    const char* host;  // null: none
  } cases[] = {
      {u8"C:\\ゲーム\\ポルカミナ\\data\\a.txt", u8"/pfx/drive_c/ゲーム/ポルカミナ/data/a.txt"},
      {"c:\\Game\\", "/pfx/drive_c/Game/"},
      {"C:\\", "/pfx/drive_c/"},
      {"Z:\\home\\u\\game", "/home/u/game"},
      {"Q:\\Game\\a.txt", nullptr},
      {"/home/u/game\\data\\a.txt", "/home/u/game/data/a.txt"},
  };
  for (const auto& c : cases) {
    auto host = erisa::HostPathOf(&prefix, c.library);
    if (!c.host) {
      EXPECT_FALSE(host) << c.library;
    } else {
      ASSERT_TRUE(host) << c.library;
      EXPECT_EQ(host->u8string(), c.host) << c.library;
    }
  }
  // Without a prefix there are no drives to look in, so a drive path leads nowhere.
  EXPECT_FALSE(erisa::HostPathOf(nullptr, "C:\\Game"));
}

}  // namespace
#endif
