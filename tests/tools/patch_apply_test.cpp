// erisa patch apply on a game installed in a fake prefix (real symbolic links, a system.reg
// saved by real Wine) or named by --target, with patchers made by the library's writer and
// the patch builder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "patch/patch_fixture.h"
#include "tools/erisa/cli.h"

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
  for (const auto& [name, bytes] : patch_test::Snapshot(root)) tree[fs::u8path(name).u8string()] = bytes;
  return tree;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

[[maybe_unused]] fs::path Fixture(const std::string& name) { return fs::path(ESL_TEST_DATA_DIR) / "tools" / "fixtures" / name; }

// The patch: a file replacing a longer one, an empty file, one of 65,537 bytes, a Japanese
// name (code page 932 in the archive), a folder two levels deep.
std::vector<patch_test::Node> PatchTree() {
  return {File("script.noa", Pattern(5000, 1)),
          File("empty.txt", Bytes()),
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
    patch_test::WriteHostFile(patcher, patch_test::PatcherImage(patch_test::BuildArchive(PatchTree())));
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
  fs::remove_all(game / "data" / "deep");  // a real run would stop at deep/c.txt
  const auto before = Tree(game);
  Result r = Apply({patcher.u8string(), "--target", game.u8string(), "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(game), before);
  for (const auto& [name, bytes] : PatchFiles()) EXPECT_NE(r.out.find(name), std::string::npos) << name;
  EXPECT_NE(r.out.find("data/block.bin  (65,537 bytes)  ->  " + (game / "data" / "block.bin").u8string()),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("data/deep/c.txt  (6 bytes)  ->  " + (game / "data" / "deep" / "c.txt").u8string() +
                       "  [its folder does not exist: a real run stops here]"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("nothing was written"), std::string::npos);
  EXPECT_EQ(r.out.find(u8"パッチを適用しました。"), std::string::npos) << r.out;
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
  EXPECT_NE(copyFailed.err.find(u8"パッチ適用中にエラーが発生しました。"), std::string::npos) << copyFailed.err;
  EXPECT_NE(copyFailed.err.find("stopped at data/deep/c.txt"), std::string::npos) << copyFailed.err;
  EXPECT_NE(copyFailed.err.find("its folder does not exist"), std::string::npos) << copyFailed.err;
  // The walk goes in name order, "data" first: what came before the failure was copied,
  // nothing after it, no folder made.
  auto expected = before;
  expected["data/block.bin"] = Pattern(65537, 2);
  EXPECT_EQ(Tree(game), expected);

  InstallGame(game);
  const auto again = Tree(game);
  const struct {
    fs::path image;
    int status;
    const char* says;
  } noPatch[] = {
      {notPatcher, 4, "holds no readable patch archive"},
      {scratch.path() / "missing.exe", 4, "cannot open"},
  };
  for (const auto& c : noPatch) {
    Result r = Apply({c.image.u8string(), "--target", game.u8string()});
    EXPECT_EQ(r.status, c.status) << c.image;
    EXPECT_NE(r.err.find(u8"パッチデータが見つかりません。"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Tree(game), again);
  }

  Result noFolder = Apply({patcher.u8string(), "--target", (scratch.path() / "nowhere").u8string()});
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
  fs::path GameIn(const fs::path& prefix) { return prefix / "drive_c" / fs::u8path(u8"ゲーム/ポルカミナ"); }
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
    EXPECT_NE(r.out.find(u8"Patching C:\\ゲーム\\ポルカミナ\\ (" + GameIn(c.prefix).u8string() + "/)"),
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
  EXPECT_NE(noDrive.err.find("its drive is not one of the prefix's drives"), std::string::npos) << noDrive.err;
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
  EXPECT_NE(noPrefix.err.find("no Wine prefix at '" + (scratch.path() / "nobody" / ".wine").u8string()),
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
  EXPECT_NE(r.out.find(u8"data/台詞.txt  (12 bytes)  ->  " + (GameIn(prefix) / fs::u8path(u8"data/台詞.txt")).u8string()),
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
