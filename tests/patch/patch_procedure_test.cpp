#include "patch/patch_procedure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "archive/test_support.h"
#include "patch/patch_fixture.h"
#include "patch/shared_names.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/text.h"

#ifdef _WIN32
#include <process.h>  // _wspawnv, to run reg.exe for the set-up
#else
#include <sys/stat.h>  // mkfifo
#endif

namespace {

using namespace patch_test;

// The four texts, spelled here in UTF-8 so that the check does not lean on the compiler's
// conversion of the procedure's own literals.
std::string Message(const char* utf8) {
  return platform::Utf8ToAnsi(utf8, platform::Utf8Policy::kRefuse).value();
}
const std::string kApplied = Message(u8"パッチを適用しました。");
const std::string kCopyFailed = Message(u8"パッチ適用中にエラーが発生しました。");
const std::string kNotInstalled = Message(u8"ポルカミナはインストールされていません。");
const std::string kNoPatchData = Message(u8"パッチデータが見つかりません。");

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A patcher image holding `root`, written into a scratch folder, and a game folder.
class PatchTest : public ::testing::Test {
 protected:
  void Image(const std::vector<Node>& root) { SetImage(PatcherImage(BuildArchive(root))); }
  void SetImage(const Bytes& bytes) {
    procedure.reset();  // the last run's procedure still holds the image open
    WriteHostFile(ImagePath(), bytes);
  }
  fs::path ImagePath() const { return work.path() / "patch.exe"; }
  fs::path Game() const { return work.path() / "Game"; }

  // Each run has a procedure of its own, as each run of the patcher has: the procedure
  // keeps the image open, and Windows does not let an open image be replaced.
  PatchResult Run(const std::string& folder, PatchOptions options = PatchOptions()) {
    image = ImagePath().string();
    options.imagePath = image.c_str();
    installFolder = folder;
    options.installFolder = installFolder.c_str();
    procedure = std::make_unique<CPatchProcedure>();
    return procedure->Run(options);
  }
  PatchResult RunIntoGame() { return Run(work.LibraryPath("Game")); }

  ScratchFolder work;
  std::unique_ptr<CPatchProcedure> procedure;
  std::string image, installFolder;
};

TEST_F(PatchTest, CopiesEveryFileFolderByFolder) {
  const Bytes block = Pattern(65536, 1), blockAndOne = Pattern(65537, 2);
  Image({
      File("empty.dat", ""),
      File("exact.bin", block),
      File("more.bin", blockAndOne),
      File("replaced.txt", "new"),
      File("truncated.txt", ""),
      File("表.txt", "second byte 0x5C"),  // a double-byte name is one component
      Folder("data", {File("a.txt", "A"), Folder("deep", {File("b.txt", "B")})}),
      Folder("nothing", {}),
  });
  fs::create_directories(Game() / "data" / "deep");
  fs::create_directories(Game() / "nothing");
  WriteHostFile(Game() / "replaced.txt", std::string(100000, 'o'));  // longer than the new one
  WriteHostFile(Game() / "truncated.txt", "old contents");
  WriteHostFile(Game() / "config.ini", "kept");  // the player's own file

  PatchResult r = RunIntoGame();
  EXPECT_EQ(r.outcome, EPatchOutcome::Applied);
  EXPECT_EQ(r.message, kApplied);
  EXPECT_EQ(r.messageType, 0x40u);

  const std::vector<std::pair<std::string, Bytes>> expected = {
      {"config.ini", Bytes{'k', 'e', 'p', 't'}},
      {"data/", {}},
      {"data/a.txt", {'A'}},
      {"data/deep/", {}},
      {"data/deep/b.txt", {'B'}},
      {"empty.dat", {}},
      {"exact.bin", block},
      {"more.bin", blockAndOne},
      {"nothing/", {}},
      {"replaced.txt", {'n', 'e', 'w'}},
      {"truncated.txt", {}},
  };
  auto got = Snapshot(Game());
  // The double-byte name is checked on its own: its host spelling depends on the platform.
  std::size_t before = got.size();
  got.erase(std::remove_if(got.begin(), got.end(),
                           [](const auto& f) { return Str(f.second) == "second byte 0x5C"; }),
            got.end());
  EXPECT_EQ(before - got.size(), 1u);
  EXPECT_EQ(got, expected);  // nothing else: no temporary file is left behind
}

TEST_F(PatchTest, InstallFolderWithOrWithoutFinalSeparator) {
  Image({File("a.txt", "A")});
  for (const std::string& folder : {work.LibraryPath("Game"), work.LibraryPath("Game") + "\\"}) {
    fs::remove_all(Game());
    fs::create_directories(Game());
    CPatchProcedure fresh;
    image = ImagePath().string();
    PatchOptions options;
    options.imagePath = image.c_str();
    options.installFolder = folder.c_str();
    EXPECT_EQ(fresh.Run(options).outcome, EPatchOutcome::Applied) << folder;
    EXPECT_EQ(Str(ReadHostFile(Game() / "a.txt")), "A") << folder;
  }
}

TEST_F(PatchTest, MissingFoldersStopTheCopyButFoldersAloneSucceed) {
  // No game folder at all: the first file cannot be created.
  Image({File("a.txt", "A")});
  PatchResult r = RunIntoGame();
  EXPECT_EQ(r.outcome, EPatchOutcome::CopyFailed);
  EXPECT_EQ(r.message, kCopyFailed);
  EXPECT_EQ(r.messageType, 0x10u);
  EXPECT_FALSE(fs::exists(Game()));

  // Folders are never created; an archive of folders alone writes nothing and succeeds.
  Image({Folder("empty", {}), Folder("nested", {Folder("inner", {})})});
  EXPECT_EQ(Run(work.LibraryPath("Game")).outcome, EPatchOutcome::Applied);
  EXPECT_FALSE(fs::exists(Game()));

  // A folder whose counterpart is missing: files before it are copied, then the error.
  Image({File("a.txt", "A"), Folder("sub", {File("b.txt", "B")}), File("z.txt", "Z")});
  fs::create_directories(Game());
  EXPECT_EQ(Run(work.LibraryPath("Game")).outcome, EPatchOutcome::CopyFailed);
  EXPECT_EQ((Snapshot(Game())), (std::vector<std::pair<std::string, Bytes>>{{"a.txt", {'A'}}}));
}

TEST_F(PatchTest, EmptyRootSucceedsWithoutWriting) {
  Image({});
  fs::create_directories(Game());
  EXPECT_EQ(RunIntoGame().outcome, EPatchOutcome::Applied);
  EXPECT_TRUE(Snapshot(Game()).empty());
}

TEST_F(PatchTest, FailureTwoFoldersDeepLeavesEveryLevel) {
  Image({Folder("x", {File("first.txt", "1"), Folder("y", {File("z.txt", "Z")})})});
  fs::create_directories(Game() / "x");
  image = ImagePath().string();
  CPatchProcedure direct;
  ASSERT_EQ(direct.OpenPatchArchive(image.c_str()), 0);
  std::string dest = work.LibraryPath("Game") + "\\";
  EXPECT_EQ(direct.ExtractDirectory(EString(dest.c_str())), 1);
  EXPECT_EQ(Str(ReadHostFile(Game() / "x" / "first.txt")), "1");
  // Back at the root: once the folder exists, the same walk copies the whole tree.
  fs::create_directories(Game() / "x" / "y");
  EXPECT_EQ(direct.ExtractDirectory(EString(dest.c_str())), 0);
  EXPECT_EQ(Str(ReadHostFile(Game() / "x" / "y" / "z.txt")), "Z");
}

// Folders nest down to depth 255, the root being 0: the copy and the all-or-nothing plan
// both walk a tree that deep and refuse one a level deeper, before anything is written.
TEST_F(PatchTest, FoldersNestAtMost255Deep) {
  // `folders` folders inside one another; the innermost holds one file, or nothing.
  auto chain = [](int folders, bool file) {
    std::vector<Node> inner;
    if (file) inner.push_back(File("f.txt", "F"));
    for (int i = 0; i < folders; ++i) inner = {Folder("d", std::move(inner))};
    return inner;
  };
  fs::create_directories(Game());
  for (int folders : {255, 256}) {
    SCOPED_TRACE(folders);
    Image(chain(folders, true));
    int reached[2] = {};  // files, folders
    PatchOptions options;
    options.dryRun = true;
    options.context = reached;
    options.onEntry = [](void* c, const PatchEntry& e) { ++static_cast<int*>(c)[e.isFolder]; };
    EXPECT_EQ(Run(work.LibraryPath("Game"), options).outcome,
              folders == 255 ? EPatchOutcome::Applied : EPatchOutcome::CopyFailed);
    // Every folder is reached, the one too deep included; the file only within the limit.
    EXPECT_EQ(reached[1], folders);
    EXPECT_EQ(reached[0], folders == 255 ? 1 : 0);

    Image(chain(folders, false));
    PatchFailure failure;
    options = PatchOptions();
    options.dryRun = true;
    options.allOrNothing = true;
    options.failure = &failure;
    EXPECT_EQ(Run(work.LibraryPath("Game"), options).outcome,
              folders == 255 ? EPatchOutcome::Applied : EPatchOutcome::CopyFailed);
    if (folders == 256) {
      std::string deepest;
      for (int i = 0; i < folders; ++i) deepest += "d\\";
      EXPECT_EQ(failure.problem, EPatchProblem::TooDeep);
      EXPECT_EQ(std::string(failure.path), deepest);
    }
  }
  EXPECT_TRUE(Snapshot(Game()).empty());
}

// A folder whose directory cannot be read stops the copy there, once the files before it
// are copied; looking for leftovers in it beforehand (it exists) changes nothing of that.
TEST_F(PatchTest, UnreadableFolderStopsTheCopyWhereItLies) {
  Bytes archive =
      BuildArchive({File("a.txt", "A"), Folder("bad", {File("x.txt", "X")}), File("z.txt", "Z")});
  // The folder's own "DirEntry" record, the second in the archive, loses its tag.
  const std::string tag = "DirEntry";
  auto at = std::search(archive.begin(), archive.end(), tag.begin(), tag.end());
  ASSERT_NE(at, archive.end());
  at = std::search(at + 1, archive.end(), tag.begin(), tag.end());
  ASSERT_NE(at, archive.end());
  *at = 'X';
  SetImage(PatcherImage(archive));
  fs::create_directories(Game() / "bad");
  EXPECT_EQ(RunIntoGame().outcome, EPatchOutcome::CopyFailed);
  EXPECT_EQ(Str(ReadHostFile(Game() / "a.txt")), "A");
  EXPECT_FALSE(fs::exists(Game() / "z.txt"));
  EXPECT_FALSE(fs::exists(Game() / "bad" / "x.txt"));
}

TEST_F(PatchTest, HostileEntryNamesAreCopyFailures) {
  const std::vector<Node> hostile = {
      File("..", "x"),
      File(".", "x"),
      File("", "x"),
      File("..\\evil.txt", "x"),
      File("../evil.txt", "x"),
      File("C:evil.txt", "x"),
      File("tab\tname", "x"),
      File("del\x7f", "x"),
      Folder("..", {File("evil.txt", "x")}),
      File("\x81/evil.txt", "x"),  // a lead byte before "/" does not make it part of a character
      Folder("\x81\\..", {File("evil.txt", "x")}),
      File("bad\x81", "x"),
      Folder("a\\..\\..", {File("evil.txt", "x")}),
  };
  for (const Node& n : hostile) {
    SCOPED_TRACE(n.name);
    Image({File("0first.txt", "ok"), n});
    fs::remove_all(Game());
    fs::create_directories(Game() / "sub");
    auto outside = Snapshot(work.path());
    EXPECT_EQ(Run(work.LibraryPath("Game") + "\\sub").outcome, EPatchOutcome::CopyFailed);
    auto after = Snapshot(work.path());
    after.erase(std::remove_if(after.begin(), after.end(),
                               [](const auto& f) { return f.first == "Game/sub/0first.txt"; }),
                after.end());
    EXPECT_EQ(after, outside);  // nothing but the first file was written anywhere
  }
}

TEST_F(PatchTest, ReadOnlyDestinationFailsAndStaysIntact) {
  Image({File("a.txt", "new contents")});
  fs::create_directories(Game());
  WriteHostFile(Game() / "a.txt", "original");
  fs::permissions(Game() / "a.txt",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  {
    std::ofstream probe(Game() / "a.txt", std::ios::app);
    if (probe) GTEST_SKIP() << "this account may write read-only files (root); nothing to refuse";
  }
  EXPECT_EQ(RunIntoGame().outcome, EPatchOutcome::CopyFailed);
  EXPECT_EQ((Snapshot(Game())), (std::vector<std::pair<std::string, Bytes>>{
                                    {"a.txt", {'o', 'r', 'i', 'g', 'i', 'n', 'a', 'l'}}}));
}

#ifdef _WIN32
// Another program holding the file without sharing it: only Windows enforces sharing.
TEST_F(PatchTest, LockedDestinationFailsAndStaysIntact) {
  Image({File("a.txt", "new contents")});
  fs::create_directories(Game());
  WriteHostFile(Game() / "a.txt", "original");
  ERawFile holder;
  ASSERT_EQ(holder.Open(work.LibraryPath("Game\\a.txt").c_str(), ESLFileObject::modeRead), 0);
  EXPECT_EQ(RunIntoGame().outcome, EPatchOutcome::CopyFailed);
  holder.Close();
  EXPECT_EQ((Snapshot(Game())), (std::vector<std::pair<std::string, Bytes>>{
                                    {"a.txt", {'o', 'r', 'i', 'g', 'i', 'n', 'a', 'l'}}}));
}
#endif

TEST_F(PatchTest, DryRunListsEntriesAndWritesNothing) {
  Image({File("a.txt", "A"), Folder("sub", {File("b.bin", Pattern(70000, 3))})});
  fs::create_directories(Game());
  struct Seen {
    std::vector<std::string> entries;
    std::vector<PatchProgress> progress;
  } seen;
  PatchOptions options;
  options.dryRun = true;
  options.context = &seen;
  options.onEntry = [](void* c, const PatchEntry& e) {
    static_cast<Seen*>(c)->entries.push_back(std::string(e.entry) + " -> " + e.destination + " " +
                                             std::to_string(e.length) +
                                             (e.isFolder ? " folder" : ""));
  };
  options.onProgress = [](void* c, const PatchProgress& p) {
    static_cast<Seen*>(c)->progress.push_back(p);
  };
  EXPECT_EQ(Run(work.LibraryPath("Game"), options).outcome, EPatchOutcome::Applied);
  const std::string g = work.LibraryPath("Game") + "\\";
  EXPECT_EQ(seen.entries, (std::vector<std::string>{"a.txt -> " + g + "a.txt 1",
                                                    "sub\\ -> " + g + "sub\\ 0 folder",
                                                    "sub\\b.bin -> " + g + "sub\\b.bin 70000"}));
  EXPECT_TRUE(Snapshot(Game()).empty());
  ASSERT_FALSE(seen.progress.empty());
  EXPECT_EQ(seen.progress.back().entriesDone, 2u);
  EXPECT_EQ(seen.progress.back().entriesTotal, 2u);
  EXPECT_EQ(seen.progress.back().bytesTotal, 70001u);
}

TEST_F(PatchTest, ProgressCountsEntriesAndBytes) {
  Image({File("a.txt", "A"), Folder("sub", {File("b.bin", Pattern(140000, 4))})});
  fs::create_directories(Game() / "sub");
  std::vector<PatchProgress> seen;
  PatchOptions options;
  options.context = &seen;
  options.onProgress = [](void* c, const PatchProgress& p) {
    static_cast<std::vector<PatchProgress>*>(c)->push_back(p);
  };
  EXPECT_EQ(Run(work.LibraryPath("Game"), options).outcome, EPatchOutcome::Applied);
  ASSERT_GE(seen.size(), 4u);  // b.bin alone takes three blocks
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].bytesDone, seen[i - 1].bytesDone);
    EXPECT_EQ(seen[i].bytesTotal, 140001u);
    EXPECT_EQ(seen[i].entriesTotal, 2u);
  }
  EXPECT_EQ(seen.back().bytesDone, 140001u);
  EXPECT_EQ(seen.back().entriesDone, 2u);
  EXPECT_EQ(std::string(seen.back().entry), "sub\\b.bin");
}

TEST_F(PatchTest, ImagesWithoutReadablePatchDataAreReported) {
  fs::create_directories(Game());
  struct Case {
    const char* what;
    Bytes image;
  };
  Bytes compiled = ReadHostFile(fs::path(ESL_PE_FIXTURE_DIR) / "resources32.exe");
  Bytes truncatedArchive = BuildArchive({File("a.txt", Pattern(1000, 5))});
  truncatedArchive.resize(40);
  const Case cases[] = {
      {"not an image at all", Bytes(4096, 'x')},
      // The compiled image's own IDR_ARCHIVE holds text, not an archive.
      {"resource that is not an archive", compiled},
      {"archive cut short", PatcherImage(truncatedArchive)},
  };
  for (const Case& c : cases) {
    SetImage(c.image);
    PatchResult r = RunIntoGame();
    EXPECT_EQ(r.outcome, EPatchOutcome::NoPatchData) << c.what;
    EXPECT_EQ(r.message, kNoPatchData) << c.what;
  }
  procedure.reset();
  fs::remove(ImagePath());
  EXPECT_EQ(RunIntoGame().outcome, EPatchOutcome::NoPatchData) << "no image file";
  EXPECT_TRUE(Snapshot(Game()).empty());
}

TEST_F(PatchTest, EmptyInstallFolderIsNotInstalled) {
  Image({File("a.txt", "A")});
  PatchResult r = Run("");
  EXPECT_EQ(r.outcome, EPatchOutcome::NotInstalled);
  EXPECT_EQ(r.message, kNotInstalled);
  EXPECT_EQ(r.messageType, 0x10u);
}

#ifndef _WIN32
// A file that cannot be written whole, on a small tmpfs that fills up: the file before it
// is copied, the one being written keeps its old contents, nothing is left behind.
TEST_F(PatchTest, FullDiskLeavesTheOriginalFilesIntact) {
  fs::path disk = work.path() / "disk";
  fs::create_directories(disk);
  std::string mount = "mount -t tmpfs -o size=512k tmpfs '" + disk.string() + "' 2>/dev/null";
  if (std::system(mount.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): full-disk case not run";
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { std::system(("umount '" + dir + "'").c_str()); }
  } unmount{disk.string()};

  Image({File("a.txt", "new a"), File("big.bin", Pattern(1 << 20, 6)), File("c.txt", "new c")});
  const Bytes oldBig = Pattern(200000, 7);
  WriteHostFile(disk / "a.txt", "old a");
  WriteHostFile(disk / "big.bin", oldBig);
  WriteHostFile(disk / "c.txt", "old c");
  EXPECT_EQ(Run(disk.string()).outcome, EPatchOutcome::CopyFailed);
  EXPECT_EQ(Snapshot(disk),
            (std::vector<std::pair<std::string, Bytes>>{{"a.txt", {'n', 'e', 'w', ' ', 'a'}},
                                                        {"big.bin", oldBig},
                                                        {"c.txt", {'o', 'l', 'd', ' ', 'c'}}}));
}

// The whole road on Linux: the registry as real Wine saved it (tests/platform/fixtures)
// in a prefix whose C: drive holds the game.
class PatchRegistryTest : public PatchTest {
 protected:
  void Prefix(const std::string& registry) {
    fs::create_directories(work.path() / "prefix" / "drive_c" / "Game");
    WriteHostFile(work.path() / "prefix" / "system.reg", registry);
    // The prefix as the command-line tool passes it in with the options: its registry,
    // and C: on drive_c.
    registryPrefix = (work.path() / "prefix").string();
    drives.Set('c', (work.path() / "prefix" / "drive_c").string());
  }
  PatchResult RunFromRegistry() {
    image = ImagePath().string();
    PatchOptions options;
    options.imagePath = image.c_str();
    options.host.registryPrefix = registryPrefix.c_str();
    options.host.drives = &drives;
    procedure = std::make_unique<CPatchProcedure>();
    return procedure->Run(options);
  }
  std::string registryPrefix;
  platform::DriveMap drives;
  static std::string Saved() {
    return Str(ReadHostFile(fs::path(ESL_TEST_DATA_DIR) / "platform" / "fixtures" / "system.reg"));
  }
  // Replaces `from` in the Uninstall key of the game (other keys hold the same value).
  static std::string Replace(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from, text.find("[Software\\\\Microsoft\\\\Windows"));
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
};

TEST_F(PatchRegistryTest, FindsTheGameThroughTheRegistry) {
  const std::string value = "\"InstallLocation\"=\"C:\\\\Game\"";
  for (const std::string& location : {std::string("C:\\\\Game"), std::string("C:\\\\Game\\\\")}) {
    SCOPED_TRACE(location);
    Prefix(Replace(Saved(), value, "\"InstallLocation\"=\"" + location + "\""));
    Image({File("script.noa", "patched")});
    CPatchProcedure fresh;
    image = ImagePath().string();
    PatchOptions options;
    options.imagePath = image.c_str();
    options.host.registryPrefix = registryPrefix.c_str();
    options.host.drives = &drives;
    EXPECT_EQ(fresh.Run(options).outcome, EPatchOutcome::Applied);
    EXPECT_EQ(Str(ReadHostFile(work.path() / "prefix" / "drive_c" / "Game" / "script.noa")),
              "patched");
  }
}

TEST_F(PatchRegistryTest, MissingKeyOrValueIsNotInstalled) {
  const std::string key =
      "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\\\x30dd";
  const std::string value = "\"InstallLocation\"=\"C:\\\\Game\"";
  struct Case {
    const char* what;
    std::string registry;
  };
  const Case cases[] = {
      {"no key", Replace(Saved(), key, "[Software\\\\Other\\\\\\x30dd")},
      {"no value", Replace(Saved(), value, "\"Elsewhere\"=\"C:\\\\Game\"")},
      {"empty value", Replace(Saved(), value, "\"InstallLocation\"=\"\"")},
      {"no registry file", ""},
  };
  Image({File("script.noa", "patched")});
  for (const Case& c : cases) {
    Prefix(c.registry);
    PatchResult r = RunFromRegistry();
    EXPECT_EQ(r.outcome, EPatchOutcome::NotInstalled) << c.what;
    EXPECT_EQ(r.message, kNotInstalled) << c.what;
  }
  EXPECT_TRUE(Snapshot(work.path() / "prefix" / "drive_c" / "Game").empty());
}

TEST_F(PatchRegistryTest, LocationOnAMissingDriveIsACopyFailure) {
  const std::string value = "\"InstallLocation\"=\"C:\\\\Game\"";
  Prefix(Replace(Saved(), value, "\"InstallLocation\"=\"Q:\\\\Game\""));
  Image({File("script.noa", "patched")});
  EXPECT_EQ(RunFromRegistry().outcome, EPatchOutcome::CopyFailed);
}
#else
// Under Wine the registry is the prefix's own, set with its reg.exe (started by its full
// path: Wine's search for it works only once).
TEST_F(PatchTest, FindsTheGameThroughTheRegistry) {
  const wchar_t* kReg = L"C:\\windows\\system32\\reg.exe";
  const std::u16string install_key = u"HKLM\\" + std::u16string(shared_names::kInstallKeyUtf16);
  const std::wstring key_text(install_key.begin(), install_key.end());
  const std::wstring value_text(std::begin(shared_names::kInstallValueUtf16),
                                std::end(shared_names::kInstallValueUtf16) - 1);
  const wchar_t* key = key_text.c_str();
  const wchar_t* value = value_text.c_str();
  fs::create_directories(Game());
  std::wstring location = Game().wstring();
  const wchar_t* add[] = {L"reg", L"add",           key,   L"/v",  value,
                          L"/d",  location.c_str(), L"/f", nullptr};
  ASSERT_EQ(_wspawnv(_P_WAIT, kReg, add), 0);
  Image({File("script.noa", "patched")});
  image = ImagePath().string();
  PatchOptions options;
  options.imagePath = image.c_str();
  {
    CPatchProcedure run;
    EXPECT_EQ(run.Run(options).outcome, EPatchOutcome::Applied);
  }
  EXPECT_EQ(Str(ReadHostFile(Game() / "script.noa")), "patched");
  const wchar_t* restore[] = {L"reg", L"add",      key,   L"/v",  value,
                              L"/d",  L"C:\\Game", L"/f", nullptr};
  EXPECT_EQ(_wspawnv(_P_WAIT, kReg, restore), 0);
}
#endif

// The patcher's temporary files: an unguessable name made only where nothing exists, and
// the leftovers of its own interrupted runs (of this version or earlier ones) removed
// before copying, and nothing else.
TEST_F(PatchTest, TemporaryFilesCannotBeHijackedAndLeftoversGo) {
  // A name may hold the marks' ".~" itself: its leftovers are found all the same.
  Image({File("f.bin", Pattern(70000, 9)), File("odd.~patch.txt", "O"),
         Folder("sub", {File("g.txt", "G")})});
  fs::create_directories(Game() / "sub");
  WriteHostFile(Game() / "f.bin", "old");
  const std::vector<std::string> leftovers = {
      "f.bin.~patch", "f.bin.~patch1", "f.bin.~patch-0123456789abcdef",
      "sub/G.TXT.~patch-fedcba9876543210", "ODD.~patch.txt.~orig-00112233445566aa"};
  const std::vector<std::string> kept = {"f.bin.~patch-xyz", "other.txt.~patch", "f.bin.bak",
                                         "sub/g.txt.~patchy"};
  for (const auto& name : kept) WriteHostFile(Game() / name, "keep");
#ifndef _WIN32
  // A link planted at the old fixed name leads outside the folder.
  WriteHostFile(work.path() / "outside.txt", "not yours");
  fs::create_symlink(work.path() / "outside.txt", Game() / leftovers[0]);
  for (std::size_t i = 1; i < leftovers.size(); ++i) WriteHostFile(Game() / leftovers[i], "left");
#else
  for (const auto& name : leftovers) WriteHostFile(Game() / name, "left");
#endif
  EXPECT_EQ(RunIntoGame().outcome, EPatchOutcome::Applied);
  EXPECT_EQ(ReadHostFile(Game() / "f.bin"), Pattern(70000, 9));
  for (const auto& name : leftovers)
    EXPECT_FALSE(fs::exists(fs::symlink_status(Game() / name))) << name;
  for (const auto& name : kept) EXPECT_EQ(Str(ReadHostFile(Game() / name)), "keep") << name;
#ifndef _WIN32
  EXPECT_FALSE(fs::is_symlink(Game() / "f.bin"));
  EXPECT_EQ(Str(ReadHostFile(work.path() / "outside.txt")), "not yours");
#endif
  // Nothing of ours is left: the folder holds the patch's files and the kept ones.
  EXPECT_EQ(Snapshot(Game()).size(), 4u + kept.size());
}

TEST_F(PatchTest, DamagedEncodedEntryIsACopyFailure) {
  if (!ERISAArchive::IsEncodeTypeSupported(ERISA_ENCODE_ERISA_CODE)) {
    GTEST_SKIP() << "this build does not write encoded entries yet";
  }
  Node coded = File("coded.bin", Pattern(5000, 8));
  coded.encodeType = ERISA_ENCODE_ERISA_CODE;
  Bytes archive = BuildArchive({coded});
  archive[archive.size() - 1] ^= 0xFF;  // the entry's checksum, stored last
  SetImage(PatcherImage(archive));
  fs::create_directories(Game());
  WriteHostFile(Game() / "coded.bin", "original");
  EXPECT_EQ(RunIntoGame().outcome, EPatchOutcome::CopyFailed);
  EXPECT_EQ((Snapshot(Game())), (std::vector<std::pair<std::string, Bytes>>{
                                    {"coded.bin", {'o', 'r', 'i', 'g', 'i', 'n', 'a', 'l'}}}));
}

// A 5 KB patcher whose folders share records names 2^40 folders: every route through the
// patch refuses it after a bounded walk, and nothing on disk changes.
TEST_F(PatchTest, FoldersSharingRecordsAreRefusedByEveryRoute) {
  SetImage(PatcherImage(archive_test::sharedRecordsArchive(40)));
  fs::create_directories(Game() / "a" / "a");
  WriteHostFile(Game() / "keep.txt", "K");
  WriteHostFile(Game() / "a" / "f.txt.~patch", "left by an interrupted run");
  const auto before = Snapshot(Game());
  struct Case {
    const char* what;
    bool allOrNothing, dryRun, check;
  };
  const Case cases[] = {{"file by file", false, false, false},
                        {"file by file, dry run", false, true, false},
                        {"all or nothing", true, false, false},
                        {"all or nothing, dry run", true, true, false},
                        {"check", true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchFailure failure;
    PatchOptions options;
    options.allOrNothing = c.allOrNothing;
    options.dryRun = c.dryRun;
    options.failure = &failure;
    options.onProgress = [](void*, const PatchProgress&) {};
    EPatchOutcome outcome;
    if (c.check) {
      image = ImagePath().string();
      installFolder = work.LibraryPath("Game");
      options.imagePath = image.c_str();
      options.installFolder = installFolder.c_str();
      procedure = std::make_unique<CPatchProcedure>();
      outcome = procedure->CheckInstalled(
          options, [](void*, const InstalledFile&) {}, nullptr, &failure);
    } else {
      outcome = Run(work.LibraryPath("Game"), options).outcome;
    }
    EXPECT_EQ(outcome, EPatchOutcome::CopyFailed);
    if (c.allOrNothing) {
      EXPECT_EQ(failure.problem, EPatchProblem::SharedRecords);
    }
    EXPECT_EQ(Snapshot(Game()), before);
  }
}

#ifndef _WIN32
// A FIFO (or another special file) where the procedure expects a file is refused at once:
// opening it never waits for a writer, and the reason is named.
TEST_F(PatchTest, SpecialFilesAreRefusedWithoutWaiting) {
  Image({File("a.txt", "new A"), File("b.txt", "new B")});
  struct Case {
    const char* what;
    const char* fifo;  // in the game folder
    bool allOrNothing, check;
    EPatchProblem problem;
    const char* a;  // a.txt afterwards: the file by file copy goes in name order
  };
  const Case cases[] = {
      {"journal, all or nothing", ".~patch-journal", true, false, EPatchProblem::Journal, "old A"},
      {"journal, file by file", ".~patch-journal", false, false, EPatchProblem::None, "old A"},
      {"game file, file by file", "b.txt", false, false, EPatchProblem::None, "new A"},
      {"game file, check", "b.txt", true, true, EPatchProblem::None, "old A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Game());
    fs::create_directories(Game());
    WriteHostFile(Game() / "a.txt", "old A");
    ASSERT_EQ(::mkfifo((Game() / c.fifo).c_str(), 0600), 0);
    PatchFailure failure;
    PatchOptions options;
    options.allOrNothing = c.allOrNothing;
    options.failure = &failure;
    if (c.check) {
      struct Seen {
        std::string entry;
        EInstalledState state;
      };
      std::vector<Seen> seen;
      image = ImagePath().string();
      installFolder = work.LibraryPath("Game");
      options.imagePath = image.c_str();
      options.installFolder = installFolder.c_str();
      procedure = std::make_unique<CPatchProcedure>();
      EXPECT_EQ(procedure->CheckInstalled(
                    options,
                    [](void* context, const InstalledFile& f) {
                      static_cast<std::vector<Seen>*>(context)->push_back({f.entry, f.state});
                    },
                    &seen, &failure),
                EPatchOutcome::Applied);
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[0].state, EInstalledState::Differs);
      EXPECT_EQ(seen[1].entry, "b.txt");
      EXPECT_EQ(seen[1].state, EInstalledState::Unreadable);
    } else {
      EXPECT_EQ(Run(work.LibraryPath("Game"), options).outcome, EPatchOutcome::CopyFailed);
    }
    if (c.problem != EPatchProblem::None) {
      EXPECT_EQ(failure.problem, c.problem);
      EXPECT_EQ(failure.systemError, platform::kNotARegularFile);
    }
    // The FIFO is still a FIFO, and nothing else changed.
    EXPECT_EQ(Str(ReadHostFile(Game() / "a.txt")), c.a);
    EXPECT_TRUE(fs::is_fifo(Game() / c.fifo));
  }
}
#endif

}  // namespace
