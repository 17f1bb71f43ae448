// erisa patch apply on a game installed in a fake prefix (real symbolic links, a system.reg
// saved by real Wine) or named by --target, with patchers made by the library's writer and
// the patch builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "archive/test_support.h"
#include "patch/entry_name.h"
#include "patch/patch_fixture.h"
#include "platform/file.h"
#include "tests/tools/json_value.h"
#include "tools/erisa/cli/run.h"
#include "tools/erisa/support/entry_names.h"

namespace fs = std::filesystem;
using patch_test::Bytes;
using patch_test::File;
using patch_test::Folder;
using patch_test::Pattern;
using patch_test::ScratchFolder;

namespace {

struct Result {
  int status;
  std::string out, err;
};

Result Apply(std::vector<std::string> args, const erisa::Environment& env = {}) {
  args.insert(args.begin(), {"patch", "apply"});
  std::ostringstream out, err;
  int status = erisa::Run(args, out, err, env);
  return {status, out.str(), err.str()};
}

// Every file below `root` by UTF-8 relative path, folders with a final "/".
std::map<std::string, Bytes> Tree(const fs::path& root) {
  std::map<std::string, Bytes> tree;
  for (const auto& [name, bytes] : patch_test::Snapshot(root))
    tree[fs::u8path(name).u8string()] = bytes;
  return tree;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

[[maybe_unused]] fs::path Fixture(const std::string& name) {
  return fs::path(ESL_TEST_DATA_DIR) / "tools" / "fixtures" / name;
}

// The patch: a file replacing a longer one, an empty file, one of 65,537 bytes, a Japanese
// name (code page 932 in the archive), a folder two levels deep.
std::vector<patch_test::Node> PatchTree() {
  return {File("script.noa", Pattern(5000, 1)), File("empty.txt", Bytes()),
          Folder("data", {File("block.bin", Pattern(65537, 2)), File("台詞.txt", "新しい台詞\r\n"),
                          Folder("deep", {File("c.txt", "deep\r\n")})})};
}

// The files the patch writes, by UTF-8 path below the game's folder.
std::map<std::string, Bytes> PatchFiles() {
  return {{"script.noa", Pattern(5000, 1)},
          {"empty.txt", Bytes()},
          {"data/block.bin", Pattern(65537, 2)},
          {u8"data/台詞.txt", Text("新しい台詞\r\n")},
          {"data/deep/c.txt", Text("deep\r\n")}};
}

// A game as its installer left it, with the player's own files beside the game's.
void InstallGame(const fs::path& game) {
  fs::create_directories(game / "data" / "deep");
  fs::create_directories(game / "save");
  patch_test::WriteHostFile(game / "config.ini", "[config]\r\nvolume=7\r\n");
  patch_test::WriteHostFile(game / "save" / "clear.dat", "cleared: 1, 2, 3\r\n");
  patch_test::WriteHostFile(game / "script.noa", std::string(20000, 'o'));
  patch_test::WriteHostFile(game / "data" / fs::u8path(u8"台詞.txt"), "old\r\n");
}

std::map<std::string, Bytes> Patched(std::map<std::string, Bytes> tree) {
  for (const auto& [name, bytes] : PatchFiles()) tree[name] = bytes;
  return tree;
}

class PatchApply : public ::testing::Test {
 protected:
  void SetUp() override {
    patcher = scratch.path() / "patch.exe";
    patch_test::WriteHostFile(patcher,
                              patch_test::PatcherImage(patch_test::BuildArchive(PatchTree())));
  }
  ScratchFolder scratch;
  fs::path patcher;
};

TEST_F(PatchApply, TargetFolderIsPatchedWithoutTheRegistry) {
  const fs::path game = scratch.path() / "game";
  InstallGame(game);
  const auto before = Tree(game);
  erisa::Environment env;
  env.winePrefix = (scratch.path() / "no-prefix-here").u8string();
  Result r = Apply({patcher.u8string(), "--target", game.u8string()}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(game), Patched(before));
  EXPECT_NE(r.out.find(u8"パッチを適用しました。"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("5 files, 70,555 bytes"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(PatchApply, DryRunListsEveryFileAndWritesNothing) {
  const fs::path game = scratch.path() / "game";
  InstallGame(game);
  const auto before = Tree(game);
  Result r = Apply({patcher.u8string(), "--target", game.u8string(), "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(game), before);
  for (const auto& [name, bytes] : PatchFiles())
    EXPECT_NE(r.out.find(name), std::string::npos) << name;
  EXPECT_NE(
      r.out.find("data/block.bin  (65,537 bytes)  ->  " + (game / "data" / "block.bin").u8string()),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("5 files, 70,555 bytes would be written, needing "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("nothing was written"), std::string::npos);
  EXPECT_EQ(r.out.find(u8"パッチを適用しました。"), std::string::npos) << r.out;

  // A run that would fail: the dry run says so and exits 1.
  fs::remove_all(game / "data" / "deep");
  const auto without = Tree(game);
  Result failing = Apply({patcher.u8string(), "--target", game.u8string(), "--dry-run"});
  EXPECT_EQ(failing.status, 1);
  EXPECT_NE(failing.out.find("Dry run: a real run would fail: the folder of '" +
                             (game / "data" / "deep" / "c.txt").u8string() + "' does not exist"),
            std::string::npos)
      << failing.out;
  EXPECT_EQ(Tree(game), without);
}

TEST_F(PatchApply, ProgressBarOnlyOnATerminal) {
  for (bool terminal : {false, true}) {
    const fs::path game = scratch.path() / (terminal ? "tty" : "pipe");
    InstallGame(game);
    erisa::Environment env;
    env.progress = terminal;
    Result r = Apply({patcher.u8string(), "--target", game.u8string()}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    if (terminal) {
      EXPECT_NE(r.err.find("] 100%"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(PatchApply, FailuresHaveTheirOwnExitCodes) {
  const fs::path game = scratch.path() / "game";
  InstallGame(game);
  fs::remove_all(game / "data" / "deep");
  const fs::path notPatcher = scratch.path() / "resources32.exe";
  fs::copy_file(fs::path(ESL_PE_FIXTURE_DIR) / "resources32.exe", notPatcher);
  const auto before = Tree(game);

  Result copyFailed = Apply({patcher.u8string(), "--target", game.u8string()});
  EXPECT_EQ(copyFailed.status, 1);
  EXPECT_NE(copyFailed.err.find(u8"パッチ適用中にエラーが発生しました。"), std::string::npos)
      << copyFailed.err;
  EXPECT_NE(copyFailed.err.find("the folder of '" + (game / "data" / "deep" / "c.txt").u8string() +
                                "' does not exist"),
            std::string::npos)
      << copyFailed.err;
  EXPECT_NE(copyFailed.err.find("nothing was changed"), std::string::npos) << copyFailed.err;
  EXPECT_EQ(Tree(game), before);  // all or nothing: not even the files before it

  InstallGame(game);
  const auto again = Tree(game);
  // A patcher whose archive is cut short inside its first record: the library says why.
  const fs::path cut = scratch.path() / "cut.exe";
  const Bytes whole = patch_test::BuildArchive({File("a.txt", "a")});
  patch_test::WriteHostFile(cut,
                            patch_test::PatcherImage(Bytes(whole.begin(), whole.begin() + 72)));
  const struct {
    fs::path image;
    int status;
    const char* says;
  } noPatch[] = {
      {notPatcher, 4, "holds no readable patch archive"},
      {cut, 4, "holds no readable patch archive (not a patcher, or damaged) (library: "},
      {scratch.path() / "missing.exe", 4, "cannot open"},
  };
  for (const auto& c : noPatch) {
    Result r = Apply({c.image.u8string(), "--target", game.u8string()});
    EXPECT_EQ(r.status, c.status) << c.image;
    EXPECT_NE(r.err.find(u8"パッチデータが見つかりません。"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Tree(game), again);
  }

  Result noFolder =
      Apply({patcher.u8string(), "--target", (scratch.path() / "nowhere").u8string()});
  EXPECT_EQ(noFolder.status, 1);
  EXPECT_NE(noFolder.err.find("is not a folder"), std::string::npos) << noFolder.err;
}

TEST_F(PatchApply, BadUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {patcher.u8string(), patcher.u8string()},
      {patcher.u8string(), "--prefix", "a", "--target", "b"},
      {patcher.u8string(), "--target"},
      {patcher.u8string(), "--target="},
      {patcher.u8string(), "--prefix="},
      {patcher.u8string(), "--force"},
  };
  for (const auto& args : cases) {
    Result r = Apply(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("erisa patch apply: "), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  Result help = Apply({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: erisa patch apply PATCHER.exe"), std::string::npos);
}

#ifdef _WIN32
TEST_F(PatchApply, PrefixIsRefusedOnWindows) {
  Result r = Apply({patcher.u8string(), "--prefix", scratch.path().u8string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--prefix has no meaning on Windows"), std::string::npos) << r.err;
}
#else

// A prefix as Wine lays one out, the game installed in it at C:\ゲーム\ポルカミナ.
class PatchApplyInPrefix : public PatchApply {
 protected:
  void MakePrefix(const fs::path& root, const std::string& registry) {
    fs::create_directories(root / "dosdevices");
    fs::create_directories(root / "drive_c");
    fs::copy_file(Fixture(registry), root / "system.reg", fs::copy_options::overwrite_existing);
    fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
    fs::create_directory_symlink("/", root / "dosdevices" / "z:");
  }
  fs::path GameIn(const fs::path& prefix) {
    return prefix / "drive_c" / fs::u8path(u8"ゲーム/ポルカミナ");
  }
};

TEST_F(PatchApplyInPrefix, FolderComesFromThePrefixRegistry) {
  // Each way of naming the prefix: WINEPREFIX, ~/.wine, --prefix on a Wine prefix, and a
  // Proton prefix by its compatdata folder or by its pfx folder.
  const fs::path home = scratch.path() / "home";
  const fs::path wine = scratch.path() / "wine";
  const fs::path compat = scratch.path() / "compatdata" / "1234";
  MakePrefix(home / ".wine", "installed_c.reg");
  MakePrefix(wine, "installed_c.reg");
  MakePrefix(compat / "pfx", "installed_c.reg");
  const struct {
    const char* name;
    fs::path prefix;  // where the game lands
    std::vector<std::string> options;
    std::optional<std::string> winePrefix;
  } cases[] = {
      {"WINEPREFIX", wine, {}, wine.u8string()},
      {"HOME", home / ".wine", {}, std::nullopt},
      {"--prefix", wine, {"--prefix", wine.u8string()}, (home / ".wine").u8string()},
      {"compatdata", compat / "pfx", {"--prefix", compat.u8string()}, std::nullopt},
      {"pfx", compat / "pfx", {"--prefix", (compat / "pfx").u8string()}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& p : {home / ".wine", wine, compat / "pfx"}) {
      fs::remove_all(GameIn(p));
      InstallGame(GameIn(p));
    }
    const auto before = Tree(GameIn(c.prefix));
    erisa::Environment env;
    env.home = home.u8string();
    env.winePrefix = c.winePrefix;
    std::vector<std::string> args = {patcher.u8string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Result r = Apply(args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Tree(GameIn(c.prefix)), Patched(before));
    EXPECT_NE(
        r.out.find(u8"Patching C:\\ゲーム\\ポルカミナ\\ (" + GameIn(c.prefix).u8string() + "/)"),
        std::string::npos)
        << r.out;
    for (const fs::path& p : {home / ".wine", wine, compat / "pfx"}) {
      if (p != c.prefix) {
        EXPECT_EQ(Tree(GameIn(p)), before) << p;
      }
    }
  }
}

TEST_F(PatchApplyInPrefix, OtherDrivesFollowTheirLinks) {
  // The registry names D:\Games\ポルカミナ\; d: leads out of the prefix.
  const fs::path prefix = scratch.path() / "prefix";
  MakePrefix(prefix, "installed_d.reg");
  const fs::path disk = scratch.path() / "second-disk";
  const fs::path game = disk / "Games" / fs::u8path(u8"ポルカミナ");
  InstallGame(game);
  const auto before = Tree(game);

  Result noDrive = Apply({patcher.u8string(), "--prefix", prefix.u8string()});
  EXPECT_EQ(noDrive.status, 1);
  EXPECT_NE(noDrive.err.find("its drive is not one of the prefix's drives"), std::string::npos)
      << noDrive.err;
  EXPECT_EQ(Tree(game), before);

  fs::create_directory_symlink(disk, prefix / "dosdevices" / "d:");
  Result r = Apply({patcher.u8string(), "--prefix", prefix.u8string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(game), Patched(before));
}

TEST_F(PatchApplyInPrefix, NotInstalledAndMissingPrefix) {
  const fs::path prefix = scratch.path() / "prefix";
  MakePrefix(prefix, "not_installed.reg");
  InstallGame(GameIn(prefix));
  const auto before = Tree(scratch.path());

  Result notInstalled = Apply({patcher.u8string(), "--prefix", prefix.u8string()});
  EXPECT_EQ(notInstalled.status, 3);
  EXPECT_NE(notInstalled.err.find(u8"ポルカミナはインストールされていません。"), std::string::npos);
  EXPECT_NE(notInstalled.err.find(u8"Uninstall\\ポルカミナ, InstallLocation"), std::string::npos)
      << notInstalled.err;

  erisa::Environment env;
  env.home = (scratch.path() / "nobody").u8string();
  Result noPrefix = Apply({patcher.u8string()}, env);
  EXPECT_EQ(noPrefix.status, 1);
  EXPECT_NE(
      noPrefix.err.find("no Wine prefix at '" + (scratch.path() / "nobody" / ".wine").u8string()),
      std::string::npos)
      << noPrefix.err;

  Result notPrefix = Apply({patcher.u8string(), "--prefix", GameIn(prefix).u8string()});
  EXPECT_EQ(notPrefix.status, 1);
  EXPECT_NE(notPrefix.err.find("is not a Wine prefix"), std::string::npos) << notPrefix.err;

  // The dry run of a game that is not installed says so as well.
  Result dry = Apply({patcher.u8string(), "--prefix", prefix.u8string(), "--dry-run"});
  EXPECT_EQ(dry.status, 3);
  EXPECT_EQ(Tree(scratch.path()), before);
}

TEST_F(PatchApplyInPrefix, DryRunShowsHostPaths) {
  const fs::path prefix = scratch.path() / "prefix";
  MakePrefix(prefix, "installed_c.reg");
  InstallGame(GameIn(prefix));
  const auto before = Tree(prefix);
  Result r = Apply({patcher.u8string(), "--prefix", prefix.u8string(), "-n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(prefix), before);
  EXPECT_NE(r.out.find(u8"Would patch C:\\ゲーム\\ポルカミナ\\"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(u8"data/台詞.txt  (12 bytes)  ->  " +
                       (GameIn(prefix) / fs::u8path(u8"data/台詞.txt")).u8string()),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("[its folder"), std::string::npos) << r.out;
}
#endif

}  // namespace

namespace {

// list, extract and verify read the archive inside a patcher the way the patcher does.
TEST_F(PatchApply, ReadingCommandsOpenThePatchersArchive) {
  auto run = [](std::vector<std::string> args) {
    std::ostringstream out, err;
    int status = erisa::Run(args, out, err, erisa::Environment{});
    return Result{status, out.str(), err.str()};
  };
  Result list = run({"list", patcher.u8string()});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("block.bin"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(u8"台詞.txt"), std::string::npos) << list.out;

  Result verify = run({"verify", patcher.u8string()});
  EXPECT_EQ(verify.status, 0) << verify.err;

  const fs::path out = scratch.path() / "out";
  Result extract = run({"extract", patcher.u8string(), "-C", out.u8string()});
  EXPECT_EQ(extract.status, 0) << extract.err;
  std::map<std::string, Bytes> expected;
  for (const auto& [name, bytes] : PatchFiles()) expected[name] = bytes;
  std::map<std::string, Bytes> files;
  for (const auto& [name, bytes] : Tree(out))
    if (name.empty() || name.back() != '/') files[name] = bytes;
  EXPECT_EQ(files, expected);

  // An image whose IDR_ARCHIVE resource holds text is named as a patcher with bad data.
  const fs::path bad = scratch.path() / "bad.exe";
  fs::copy_file(fs::path(ESL_PE_FIXTURE_DIR) / "resources32.exe", bad);
  Result none = run({"list", bad.u8string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("patch data is not a readable archive"), std::string::npos) << none.err;
}

}  // namespace

namespace {

#if ESL_FAULT_INJECTION
#ifdef _WIN32
constexpr int kDiskFull = 112;  // ERROR_DISK_FULL
#else
constexpr int kDiskFull = 28;  // ENOSPC
#endif
#endif  // ESL_FAULT_INJECTION

// A patch of a few dozen files in nested folders, replacing some files and adding others,
// one of them several blocks long.
std::vector<patch_test::Node> ManyFiles() {
  std::vector<patch_test::Node> root, inner, deeper;
  for (int i = 0; i < 12; ++i) {
    root.push_back(File("r" + std::to_string(i) + ".dat", Pattern(100 + i * 37, i)));
    inner.push_back(File("m" + std::to_string(i) + ".dat", Pattern(3000 + i, 100 + i)));
    deeper.push_back(
        File("d" + std::to_string(i) + ".dat", Pattern(i == 5 ? 200000 : 10 + i, 200 + i)));
  }
  inner.push_back(Folder("deeper", deeper));
  root.push_back(Folder("inner", inner));
  return root;
}

void InstallMany(const fs::path& game) {
  fs::remove_all(game);
  fs::create_directories(game / "inner" / "deeper");
  patch_test::WriteHostFile(game / "config.ini", "mine");
  for (int i = 0; i < 12; i += 2) {  // every other file exists already
    patch_test::WriteHostFile(game / ("r" + std::to_string(i) + ".dat"),
                              "old r" + std::to_string(i));
    patch_test::WriteHostFile(game / "inner" / ("m" + std::to_string(i) + ".dat"), "old m");
    patch_test::WriteHostFile(game / "inner" / "deeper" / ("d" + std::to_string(i) + ".dat"),
                              "old d");
  }
}

// The names of a tree, for a short message when two trees differ.
std::string Names(const std::map<std::string, Bytes>& tree) {
  std::string out;
  for (const auto& [name, bytes] : tree) out += name + "(" + std::to_string(bytes.size()) + ") ";
  return out;
}

#if ESL_FAULT_INJECTION
// The file operations of each kind that `run` makes, as the points a fault can be injected
// at before the patch is in: every create, write and move, and every flush but the last (of
// the folder once the journal is gone, which comes after the patch is in).
struct FaultPoints {
  platform::FileOperation kind;
  const char* name;
  std::uint64_t runs;
};
template <typename Run>
std::vector<FaultPoints> CountFaultPoints(Run&& run) {
  using platform::FileOperation;
  constexpr int kKinds = static_cast<int>(FileOperation::kCount);
  std::uint64_t counts[kKinds];
  for (int k = 0; k < kKinds; ++k) counts[k] = platform::FileOperationCount(FileOperation(k));
  run();
  for (int k = 0; k < kKinds; ++k)
    counts[k] = platform::FileOperationCount(FileOperation(k)) - counts[k];
  auto of = [&](FileOperation kind) { return counts[static_cast<int>(kind)]; };
  return {{FileOperation::kCreate, "create", of(FileOperation::kCreate)},
          {FileOperation::kWrite, "write", of(FileOperation::kWrite)},
          {FileOperation::kFlush, "flush", of(FileOperation::kFlush) - 1},
          {FileOperation::kMove, "move", of(FileOperation::kMove)}};
}
#endif  // ESL_FAULT_INJECTION

class PatchApplyAllOrNothing : public ::testing::Test {
 protected:
  void SetUp() override {
    patcher = scratch.path() / "many.exe";
    patch_test::WriteHostFile(patcher,
                              patch_test::PatcherImage(patch_test::BuildArchive(ManyFiles())));
    game = scratch.path() / "game";
  }
  Result ApplyToGame() { return Apply({patcher.u8string(), "--target", game.u8string()}); }
  ScratchFolder scratch;
  fs::path patcher, game;
};

#if ESL_FAULT_INJECTION
// Every file operation of a run fails in turn (making, writing, flushing, moving a file;
// removals come only once the patch is in): each time the run fails and the folder is as it was,
// byte for byte, with no temporary file.
TEST_F(PatchApplyAllOrNothing, AFailureAtAnyStepLeavesTheFolderAsItWas) {
  using platform::FileOperation;
  InstallMany(game);
  const auto before = Tree(game);
  Result ok{};
  const std::vector<FaultPoints> kinds = CountFaultPoints([&] { ok = ApplyToGame(); });
  ASSERT_EQ(ok.status, 0) << ok.err;
  const auto patched = Tree(game);
  ASSERT_NE(patched, before);
  EXPECT_GE(kinds[0].runs, 37u);  // creates: 36 files and the journal
  EXPECT_GE(kinds[3].runs, 54u);  // moves: 36 in, 18 originals aside
  for (const auto& kind : kinds) {
    for (std::uint64_t n = 1; n <= kind.runs; ++n) {
      SCOPED_TRACE(std::string(kind.name) + " #" + std::to_string(n));
      InstallMany(game);
      platform::FailFileOperation(kind.kind, n, kDiskFull);
      Result r = ApplyToGame();
      platform::FailFileOperation(kind.kind, 0, 0);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
      const auto after = Tree(game);
      ASSERT_TRUE(after == before) << Names(after);
    }
  }
  // The reason is the system's own.
  InstallMany(game);
  platform::FailFileOperation(FileOperation::kWrite, 3, kDiskFull);
  Result full = ApplyToGame();
  platform::FailFileOperation(FileOperation::kWrite, 0, 0);
  EXPECT_NE(full.err.find("cannot write '"), std::string::npos) << full.err;
  EXPECT_NE(full.err.find(".~patch-"), std::string::npos) << full.err;
}
#endif  // ESL_FAULT_INJECTION

TEST_F(PatchApplyAllOrNothing, RefusedBeforeWritingAnything) {
  InstallMany(game);
  const auto before = Tree(game);
  // A read-only file is not replaced, as on Windows (even for an administrator).
  fs::permissions(game / "inner" / "m4.dat",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  Result readOnly = ApplyToGame();
  EXPECT_EQ(readOnly.status, 1);
  EXPECT_NE(readOnly.err.find("m4.dat' is read-only"), std::string::npos) << readOnly.err;
  fs::permissions(game / "inner" / "m4.dat", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(Tree(game), before);

  // A patcher cut short, as a broken download leaves it.
  Bytes image = patch_test::ReadHostFile(patcher);
  image.resize(image.size() * 97 / 100);
  const fs::path cut = scratch.path() / "cut.exe";
  patch_test::WriteHostFile(cut, image);
  Result truncated = Apply({cut.u8string(), "--target", game.u8string()});
  EXPECT_NE(truncated.status, 0);
  EXPECT_EQ(Tree(game), before);

  // A second run while one holds the folder.
  bool busy = false;
  platform::FileHandle lock = platform::LockFolder(game.string().c_str(), ".~patch-lock", &busy);
  ASSERT_NE(lock, platform::kInvalidFile);
  const auto locked = Tree(game);
  Result second = ApplyToGame();
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("another run is patching"), std::string::npos) << second.err;
  EXPECT_EQ(Tree(game), locked);
  platform::UnlockFolder(lock);
  EXPECT_EQ(ApplyToGame().status, 0);
}

// A damaged encoded entry (its checksum wrong) among good ones: found while staging, and
// nothing is changed.
TEST_F(PatchApplyAllOrNothing, DamagedEntryFoundWhileStagingChangesNothing) {
  if (!ERISAArchive::IsEncodeTypeSupported(ERISA_ENCODE_ERISA_CODE))
    GTEST_SKIP() << "no encoded entries in this build";
  auto tree = ManyFiles();
  patch_test::Node coded = File("zz_coded.bin", Pattern(5000, 8));
  coded.encodeType = ERISA_ENCODE_ERISA_CODE;
  tree.push_back(coded);
  Bytes archive = patch_test::BuildArchive(tree);
  archive[archive.size() - 1] ^= 0xFF;  // the last entry's checksum, stored last
  patch_test::WriteHostFile(patcher, patch_test::PatcherImage(archive));
  InstallMany(game);
  const auto before = Tree(game);
  Result r = ApplyToGame();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the patch's entry 'zz_coded.bin' cannot be read"), std::string::npos)
      << r.err;
  // With the library's own account of the failure, kept by the archive that read the entry.
  EXPECT_NE(r.err.find(u8"(library: チェックサムが一致しません。)"), std::string::npos) << r.err;
  const auto after = Tree(game);
  EXPECT_TRUE(after == before) << Names(after);
}

#if ESL_FAULT_INJECTION
// The messages with every quoted path as one token: under a fault injected into the n-th
// file operation, threads staging ahead may meet it on another file than -j 1 does.
std::string WithoutPaths(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\'') {
      out += text[i];
      continue;
    }
    std::size_t end = text.find('\'', i + 1);
    if (end == std::string::npos) end = text.size();
    out += "'PATH'";
    i = end;
  }
  return out;
}

// -j N stages on threads, and what a run does and says is what -j 1 does and says: the
// tree left behind, the exit status and the messages, when it succeeds, when an encoded
// entry in the middle of the patch is damaged, and when any kind of file operation fails
// at various points of the run.
TEST_F(PatchApplyAllOrNothing, EveryJobCountGivesTheSameOutcome) {
  using platform::FileOperation;
  auto tree = ManyFiles();
  const bool coded = ERISAArchive::IsEncodeTypeSupported(ERISA_ENCODE_ERISA_CODE);
  if (coded) {
    // In the middle of the walk, an encoded entry, then a raw one whose bytes mark where
    // the encoded entry's record ends.
    patch_test::Node middle = File("c_coded.bin", Pattern(70000, 9));
    middle.encodeType = ERISA_ENCODE_ERISA_CODE;
    tree.insert(tree.begin() + 6, middle);
    tree.insert(tree.begin() + 7,
                File("c_marker.bin", std::string("after the coded entry: marker 5f0a")));
  }
  const Bytes archive = patch_test::BuildArchive(tree);
  patch_test::WriteHostFile(patcher, patch_test::PatcherImage(archive));
  auto run = [&](const char* jobs, FileOperation kind, std::uint64_t nth) {
    InstallMany(game);
    if (nth) platform::FailFileOperation(kind, nth, kDiskFull);
    Result r = Apply({patcher.u8string(), "--target", game.u8string(), "-j", jobs});
    platform::FailFileOperation(kind, 0, 0);
    return std::make_pair(r, Tree(game));
  };
  auto same = [&](FileOperation kind, std::uint64_t nth, bool exactMessages) {
    const auto [one, oneTree] = run("1", kind, nth);
    for (const char* jobs : {"4", "16"}) {
      SCOPED_TRACE(std::string("-j ") + jobs);
      const auto [many, manyTree] = run(jobs, kind, nth);
      EXPECT_EQ(many.status, one.status) << many.err;
      EXPECT_EQ(exactMessages ? many.out : WithoutPaths(many.out),
                exactMessages ? one.out : WithoutPaths(one.out));
      EXPECT_EQ(exactMessages ? many.err : WithoutPaths(many.err),
                exactMessages ? one.err : WithoutPaths(one.err));
      EXPECT_TRUE(manyTree == oneTree) << Names(manyTree);
    }
    return one;
  };
  Result applied{};
  const std::vector<FaultPoints> kinds =
      CountFaultPoints([&] { applied = run("1", FileOperation::kCreate, 0).first; });
  ASSERT_EQ(applied.status, 0) << applied.err;
  same(FileOperation::kCreate, 0, true);

  // The operations of a -j 1 run (as many as the system makes: a raw entry's copy may be
  // the kernel's, and the volume may be flushed at once), the first, the second, one in
  // the middle and the last.
  for (const auto& kind : kinds) {
    ASSERT_GE(kind.runs, 2u) << kind.name;
    for (std::uint64_t nth : std::set<std::uint64_t>{1, 2, kind.runs / 2, kind.runs}) {
      SCOPED_TRACE(std::string(kind.name) + " #" + std::to_string(nth));
      Result r = same(kind.kind, nth, false);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
    }
  }

  if (coded) {
    // The encoded entry's checksum is its record's last byte, just before the record of
    // the marker's entry.
    const std::string marker = "after the coded entry: marker 5f0a";
    auto at = std::search(archive.begin(), archive.end(), marker.begin(), marker.end());
    ASSERT_NE(at, archive.end());
    Bytes damaged = archive;
    damaged[(at - archive.begin()) - sizeof(EMCFile::ERecordHeader) - 1] ^= 0xFF;
    patch_test::WriteHostFile(patcher, patch_test::PatcherImage(damaged));
    Result r = same(FileOperation::kCreate, 0, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the patch's entry 'c_coded.bin' cannot be read"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(u8"(library: チェックサムが一致しません。)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;

    // patch check reports the damaged entry in its place among the others, for any -j.
    patch_test::WriteHostFile(game / "c_coded.bin", "installed");
    auto check = [&](const char* jobs) {
      std::ostringstream out, err;
      int status = erisa::Run(
          {"patch", "check", patcher.u8string(), "--target", game.u8string(), "-j", jobs}, out, err,
          erisa::Environment{});
      return Result{status, out.str(), err.str()};
    };
    Result one = check("1");
    EXPECT_NE(one.out.find("damaged in the patch  c_coded.bin"), std::string::npos) << one.out;
    for (const char* jobs : {"4", "16"}) {
      Result many = check(jobs);
      EXPECT_EQ(many.status, one.status);
      EXPECT_EQ(many.out, one.out);
      EXPECT_EQ(many.err, one.err);
    }
  }
}
#endif  // ESL_FAULT_INJECTION

#ifndef _WIN32
TEST_F(PatchApplyAllOrNothing, FullDiskIsFoundBeforeWriting) {
  fs::create_directories(game);
  if (std::system(
          ("mount -t tmpfs -o size=160k tmpfs '" + game.string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { std::system(("umount '" + dir + "'").c_str()); }
  } unmount{game.string()};
  fs::create_directories(game / "inner" / "deeper");
  patch_test::WriteHostFile(game / "r0.dat", "old");
  const auto before = Tree(game);
  Result dry = Apply({patcher.u8string(), "--target", game.u8string(), "-n"});
  EXPECT_EQ(dry.status, 1);
  EXPECT_NE(dry.out.find("a real run would fail: not enough free space"), std::string::npos)
      << dry.out;
  Result r = ApplyToGame();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not enough free space"), std::string::npos) << r.err;
  EXPECT_EQ(Tree(game), before);
}

// A link planted where an old version put its temporary file, and one at the journal's
// name: nothing outside the folder is written, and the planted journal is not trusted.
TEST_F(PatchApplyAllOrNothing, PlantedLinksRedirectNothing) {
  InstallMany(game);
  const fs::path outside = scratch.path() / "outside.txt";
  patch_test::WriteHostFile(outside, "not yours");
  fs::create_symlink(outside, game / "r0.dat.~patch");
  Result r = ApplyToGame();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(patch_test::ReadHostFile(outside), Text("not yours"));
  EXPECT_FALSE(fs::is_symlink(game / "r0.dat"));
  EXPECT_EQ(patch_test::ReadHostFile(game / "r0.dat"), Pattern(100, 0));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "r0.dat.~patch")));  // our old name: removed

  InstallMany(game);
  fs::create_symlink(outside, game / ".~patch-journal");
  const auto before = Tree(game);
  Result journal = ApplyToGame();
  EXPECT_EQ(journal.status, 1);
  EXPECT_NE(journal.err.find("cannot be written, read or trusted"), std::string::npos)
      << journal.err;
  EXPECT_EQ(Tree(game), before);
  EXPECT_EQ(patch_test::ReadHostFile(outside), Text("not yours"));
}
#endif

// Names as Windows finds them: the case of the game's folders and files does not matter,
// an existing file keeps its name, and two names that Windows takes as one are refused.
TEST(PatchApplyNames, FoundWhateverTheirCase) {
  ScratchFolder scratch;
  const fs::path patcher = scratch.path() / "p.exe";
  patch_test::WriteHostFile(
      patcher, patch_test::PatcherImage(patch_test::BuildArchive(
                   {File("readme.txt", "new"), Folder("data", {File("script.noa", "new")}),
                    File("ｆｕｌｌ.txt", "new")})));
  const fs::path game = scratch.path() / "Games" / "Polka";
  fs::create_directories(game / "Data");
  patch_test::WriteHostFile(game / "README.TXT", "old");
  patch_test::WriteHostFile(game / "Data" / "Script.noa", "old");
  patch_test::WriteHostFile(game / fs::u8path(u8"ＦＵＬＬ.txt"), "old");
  Result r = Apply({patcher.u8string(), "--target", game.u8string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(game), (std::map<std::string, Bytes>{{"Data/", {}},
                                                      {"Data/Script.noa", Text("new")},
                                                      {"README.TXT", Text("new")},
                                                      {u8"ＦＵＬＬ.txt", Text("new")}}));

#ifndef _WIN32
  // Two host names for one entry (a folder that tells case apart: not on Windows).
  patch_test::WriteHostFile(game / "readme.txt", "other");
  const auto before = Tree(game);
  Result host = Apply({patcher.u8string(), "--target", game.u8string()});
  EXPECT_EQ(host.status, 1);
  EXPECT_NE(host.err.find("README.TXT"), std::string::npos) << host.err;
  EXPECT_NE(host.err.find("readme.txt"), std::string::npos) << host.err;
  EXPECT_EQ(Tree(game), before);
  fs::remove(game / "readme.txt");
#endif

  // Two patch names for one host name, and a name with no Shift-JIS form.
  const struct {
    std::vector<patch_test::Node> tree;
    const char* says;
  } refused[] = {
      {{File("a.txt", "1"), File("A.TXT", "2")}, "which Windows takes as one name"},
      {{File("ok.txt", "1"), File("bad\x81\x20.txt", "2")}, "Shift-JIS does not define"},
      {{File("ok.txt", "1"), File("bad\x81/x", "2")}, "a path separator"},
  };
  const auto now = Tree(game);
  for (const auto& c : refused) {
    SCOPED_TRACE(c.says);
    patch_test::WriteHostFile(patcher, patch_test::PatcherImage(patch_test::BuildArchive(c.tree)));
    Result bad = Apply({patcher.u8string(), "--target", game.u8string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
    EXPECT_EQ(Tree(game), now);
  }
}

TEST(PatchCheck, ReportsEachFileAndTheTotals) {
  ScratchFolder scratch;
  const fs::path patcher = scratch.path() / "p.exe";
  patch_test::WriteHostFile(
      patcher, patch_test::PatcherImage(patch_test::BuildArchive(
                   {File("same.txt", "same"), File("differs.txt", "new"), File("missing.txt", "x"),
                    Folder("gone", {File("a.txt", "a")})})));
  const fs::path game = scratch.path() / "game";
  fs::create_directories(game);
  patch_test::WriteHostFile(game / "SAME.txt", "same");
  patch_test::WriteHostFile(game / "differs.txt", "old");
  const auto before = Tree(game);
  auto check = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"patch", "check", patcher.u8string(), "--target",
                                     game.u8string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::ostringstream out, err;
    int status = erisa::Run(args, out, err, erisa::Environment{});
    return Result{status, out.str(), err.str()};
  };
  Result r = check({});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("up to date  same.txt  ->  " + (game / "SAME.txt").u8string()),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("differs  differs.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("missing  missing.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("missing  gone/a.txt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 files: 1 up to date, 1 differ, 2 missing, 0 unreadable"),
            std::string::npos)
      << r.out;
  Result json = check({"--json"});
  EXPECT_NE(json.out.find("\"total\":4,\"up_to_date\":1,\"differs\":1,\"missing\":2"),
            std::string::npos)
      << json.out;
  const json_test::Value doc = json_test::Parse(json.out);
  EXPECT_EQ(doc["format_version"].number, 1);
  EXPECT_EQ(doc["files"].items.size(), 4u);
  EXPECT_EQ(Tree(game), before);  // nothing written

  fs::create_directories(game / "gone");
  EXPECT_EQ(Apply({patcher.u8string(), "--target", game.u8string()}).status, 0);
  EXPECT_EQ(check({}).status, 0);
}

// A crafted 5 KB patcher whose folders share records (2^40 folders): check, a dry run and
// apply each refuse it after a bounded walk, say why, and write nothing.
TEST(PatchCheck, FoldersSharingRecordsAreRefused) {
  ScratchFolder scratch;
  const fs::path patcher = scratch.path() / "p.exe";
  patch_test::WriteHostFile(patcher,
                            patch_test::PatcherImage(archive_test::sharedRecordsArchive(40)));
  const fs::path game = scratch.path() / "game";
  fs::create_directories(game / "a");
  const auto before = Tree(game);
  const std::vector<std::vector<std::string>> commands = {
      {"patch", "check"}, {"patch", "apply", "--dry-run"}, {"patch", "apply"}};
  for (std::vector<std::string> args : commands) {
    SCOPED_TRACE(args.back());
    args.insert(args.end(), {patcher.u8string(), "--target", game.u8string()});
    std::ostringstream out, err;
    EXPECT_EQ(erisa::Run(args, out, err, erisa::Environment{}), 1) << err.str();
    EXPECT_NE(err.str().find("the patch's folders refer to one another"), std::string::npos)
        << err.str();
    EXPECT_EQ(Tree(game), before);
  }
}

TEST(EntryNames, OneRuleForEveryName) {
  const struct {
    const char* name;
    EEntryNameFault fault;
  } cases[] = {
      {"a.txt", EEntryNameFault::None},
      {"\x95\x5C.txt", EEntryNameFault::None},  // a second byte 0x5C is part of its character
      {"\x81\x45", EEntryNameFault::None},      // the middle dot, also the conversion's stand-in
      {"\xB1", EEntryNameFault::None},          // half-width katakana
      {"", EEntryNameFault::Empty},
      {".", EEntryNameFault::Dot},
      {"..", EEntryNameFault::DotDot},
      {"a/b", EEntryNameFault::Separator},
      {"a\\b", EEntryNameFault::Separator},
      {"\x81/evil", EEntryNameFault::Separator},  // a lead byte does not hide the separator
      {"\x81\\", EEntryNameFault::None},          // but 0x5C after it is a trail byte
      {"C:x", EEntryNameFault::Colon},
      {"tab\t", EEntryNameFault::Control},
      {"\x81\x1F", EEntryNameFault::Control},
      {"del\x7F", EEntryNameFault::Control},
      {"end\x81", EEntryNameFault::NotShiftJis},  // a lead byte with nothing after it
      {"\x80", EEntryNameFault::NotShiftJis},
      {"\xFD", EEntryNameFault::NotShiftJis},
      {"\x85\x40", EEntryNameFault::NotShiftJis},  // a code the code page leaves empty
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ESLCheckEntryName(c.name), c.fault) << ::testing::PrintToString(std::string(c.name));
    // The tool's commands (extract, verify, create) read names through the same rule.
    EXPECT_EQ(erisa::EntryNameProblem(c.name).empty(), c.fault == EEntryNameFault::None) << c.name;
  }
}

}  // namespace
