// Finding the game's prefix on a fake home laid out as Steam and Wine lay theirs out: a
// Steam root whose library list (libraryfolders.vdf as Steam writes it) names a second
// library on an "SD card", the Flatpak root, ~/.wine; prefixes with registries saved by
// real Wine (the Proton ones 64-bit). Then `erisa patch apply --steam-appid` and
// `erisa patch find` on the same home.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "patch/patch_fixture.h"
#include "tools/erisa/cli/run.h"
#include "tools/erisa/host/prefix_locator.h"
#include "tools/erisa/host/steam_library.h"

namespace fs = std::filesystem;
using patch_test::ScratchFolder;

namespace {

fs::path Fixture(const std::string& name) {
  return fs::path(ESL_TEST_DATA_DIR) / "tools" / "fixtures" / name;
}

// A file that cannot be opened gives empty text, with no failure reported here.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again: "aa" with "a" to "ab" gives "abab" and stops. SteamHome relies on this, as its
// SD card path ends in the very text it replaces. `from` must not be empty, since an empty string
// is found at every position and the loop would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A Wine prefix at `root` with the given registry, and the game's folder when the
// registry names one.
void MakePrefix(const fs::path& root, const std::string& registry) {
  fs::create_directories(root / "dosdevices");
  // The game's folder is made whatever the registry says, so only system.reg tells a prefix with
  // the game from one without it.
  fs::create_directories(root / "drive_c" / fs::u8path(u8"ゲーム/ポルカミナ"));
  // Throws if system.reg is already there, so each prefix can be made only once.
  fs::copy_file(Fixture(registry), root / "system.reg");
  // A relative link is resolved from the folder that holds it, so c: leads from dosdevices to
  // drive_c beside it. z: stands for the whole host file system.
  fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
  fs::create_directory_symlink("/", root / "dosdevices" / "z:");
}

// Takes the folder that holds drive_c itself; for a Steam app that is the pfx folder inside its
// compatdata, not the compatdata folder.
fs::path GameIn(const fs::path& prefix) {
  return prefix / "drive_c" / fs::u8path(u8"ゲーム/ポルカミナ");
}

// The home of a Steam Deck player, below a scratch folder:
//   home/.local/share/Steam              the Steam root (home/.steam/steam links to it),
//     steamapps/compatdata/5678/pfx      a game's prefix without ours
//     steamapps/compatdata/7777          a game never started: no pfx/ yet
//     config/libraryfolders.vdf          the root and the SD card
//   sdcard/steamapps/compatdata/1234/pfx our game, installed there (appmanifest_1234.acf)
//   home/.wine                           our game as well
//   home/.var/app/com.valvesoftware.Steam/.local/share/Steam: the Flatpak root, with
//     compatdata/4242/pfx, when `flatpak`.
struct SteamHome {
  // `base` must exist, because canonical throws otherwise. Resolving it first keeps links in the
  // scratch path out of the names the tests compare with the tool's answers.
  explicit SteamHome(const fs::path& base, bool flatpak = true)
      : home(fs::canonical(base) / "home"),
        root(home / ".local/share/Steam"),
        sd(fs::canonical(base) / "run/media/mmcblk0p1"),
        flatpakRoot(home / ".var/app/com.valvesoftware.Steam/.local/share/Steam") {
    fs::create_directories(root / "config");
    // No pfx is made below 7777, so the folder is there but holds no prefix.
    fs::create_directories(root / "steamapps/compatdata/7777");
    fs::create_directories(home / ".steam");
    fs::create_directory_symlink(root, home / ".steam" / "steam");
    MakePrefix(root / "steamapps/compatdata/5678/pfx", "not_installed.reg");
    MakePrefix(sd / "steamapps/compatdata/1234/pfx", "installed_win64.reg");
    // The manifest marks the SD card as the library in which app 1234 is installed. No other
    // library gets one, which TheLibraryTheGameIsInstalledInWins depends on.
    patch_test::WriteHostFile(sd / "steamapps/appmanifest_1234.acf", "\"AppState\"\n{\n}\n");
    MakePrefix(home / ".wine", "installed_c.reg");
    // The fixture names the fixed paths of a Steam Deck, so both are rewritten to the scratch
    // folders; left as they are, the list would point outside the test's home.
    std::string list = ReadText(Fixture("steam/libraryfolders.vdf"));
    list = Replaced(list, "/home/deck/.local/share/Steam", root.u8string());
    list = Replaced(list, "/run/media/mmcblk0p1", sd.u8string());
    patch_test::WriteHostFile(root / "config/libraryfolders.vdf", list);
    if (flatpak) MakePrefix(flatpakRoot / "steamapps/compatdata/4242/pfx", "installed_c.reg");
    // Only the home is set here. Tests that need the other variables set them in `env` or in a
    // copy of it.
    env.home = home.u8string();
  }
  // Gives the compatdata folder of an app; callers add "pfx" when they need the prefix inside it.
  fs::path compat(const fs::path& library, const std::string& id) const {
    return library / "steamapps/compatdata" / id;
  }

  // Members are initialised in the order of declaration, and `root` and `flatpakRoot` are built
  // from `home`, so `home` has to stay first.
  fs::path home, root, sd, flatpakRoot;
  erisa::Environment env;
};

TEST(PrefixLocator, SteamLibrariesOfEveryRoot) {
  ScratchFolder scratch;
  SteamHome steam(scratch.path());
  const erisa::SteamLibraries found =
      erisa::FindSteamLibraries(erisa::SteamRootCandidates(steam.env));
  // ~/.steam/steam and ~/.local/share/Steam are one root; the SD card comes from its list.
  EXPECT_EQ(found.roots,
            (std::vector<fs::path>{fs::canonical(steam.root), fs::canonical(steam.flatpakRoot)}));
  // The roots come first and the libraries named in their lists after them, so the SD card is last
  // even though the first root's list names it.
  EXPECT_EQ(found.libraries,
            (std::vector<fs::path>{fs::canonical(steam.root), fs::canonical(steam.flatpakRoot),
                                   fs::canonical(steam.sd)}));
  EXPECT_TRUE(found.problems.empty());

  // XDG_DATA_HOME is one more place; a damaged list is reported and the rest still read.
  const fs::path xdg = scratch.path() / "data";
  fs::create_directories(xdg / "Steam/steamapps");
  // Two blocks are opened and neither is closed, which gives the one problem expected below. The
  // list lies in steamapps/ here and not in config/ as in SteamHome, so both places have to be
  // read.
  patch_test::WriteHostFile(xdg / "Steam/steamapps/libraryfolders.vdf",
                            "\"libraryfolders\" {\n\"0\" {\n");
  steam.env.xdgDataHome = xdg.u8string();
  const erisa::SteamLibraries more =
      erisa::FindSteamLibraries(erisa::SteamRootCandidates(steam.env));
  EXPECT_EQ(more.roots.size(), 3u);
  // The root below XDG_DATA_HOME ranks after the one in the home folder and before the Flatpak
  // root.
  EXPECT_EQ(more.roots[1], fs::canonical(xdg / "Steam"));
  ASSERT_EQ(more.problems.size(), 1u);
  EXPECT_NE(more.problems[0].find("the text ends inside a block"), std::string::npos)
      << more.problems[0];
}

// Most cases also set sources of lower rank, pointing to other folders, so the folder chosen shows
// which source won.
TEST(PrefixLocator, OrderOfTheSources) {
  ScratchFolder scratch;
  SteamHome steam(scratch.path());
  // Neither this folder nor `winePrefix` is created: ChoosePrefix picks a prefix by its source and
  // leaves it to OpenChosenPrefix to find out whether it can be used.
  const fs::path named = scratch.path() / "named";
  const fs::path winePrefix = scratch.path() / "wineprefix";
  const fs::path compat5678 = steam.compat(steam.root, "5678");
  const struct {
    const char* name;
    erisa::PrefixRequest request;
    // nullopt means the variable is not set and an empty string that it is set to nothing. The
    // cases with an empty string expect it to be passed over just like an unset one.
    std::optional<std::string> compatData, winePrefix;
    fs::path folder;
    const char* why;
  } cases[] = {
      {"--prefix first",
       {named.u8string(), std::nullopt},
       compat5678.u8string(),
       winePrefix.u8string(),
       named,
       "named by --prefix"},
      {"then STEAM_COMPAT_DATA_PATH",
       {std::nullopt, "1234"},
       compat5678.u8string(),
       winePrefix.u8string(),
       compat5678,
       "STEAM_COMPAT_DATA_PATH is set to"},
      {"then --steam-appid: the SD card",
       {std::nullopt, "1234"},
       std::nullopt,
       winePrefix.u8string(),
       steam.compat(steam.sd, "1234"),
       "in the Steam library '"},
      {"--steam-appid: the Flatpak root",
       {std::nullopt, "4242"},
       std::nullopt,
       std::nullopt,
       steam.compat(steam.flatpakRoot, "4242"),
       "app 4242"},
      {"--steam-appid: the root",
       {std::nullopt, "5678"},
       std::string(),
       std::nullopt,
       steam.compat(steam.root, "5678"),
       "app 5678"},
      {"then WINEPREFIX",
       {},
       std::nullopt,
       winePrefix.u8string(),
       winePrefix,
       "WINEPREFIX is set to"},
      {"then ~/.wine",
       {},
       std::nullopt,
       std::string(),
       steam.home / ".wine",
       "WINEPREFIX is not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so variables set for one do not reach the next.
    erisa::Environment env = steam.env;
    env.steamCompatDataPath = c.compatData;
    env.winePrefix = c.winePrefix;
    std::vector<std::string> notes;
    std::string error;
    auto choice = erisa::ChoosePrefix(c.request, env, notes, error);
    ASSERT_TRUE(choice) << error;
    EXPECT_EQ(choice->folder, c.folder);
    EXPECT_NE(choice->why.find(c.why), std::string::npos) << choice->why;
    // The app id the environment overrides is not dropped silently.
    const bool overridden =
        c.compatData && !c.compatData->empty() && c.request.steamAppId && !c.request.prefix;
    // Only the second case meets the condition: STEAM_COMPAT_DATA_PATH names 5678 while the
    // request asks for 1234. In the case for app 5678 the variable is empty, overrides nothing and
    // must give no note.
    ASSERT_EQ(notes.size(), overridden ? 1u : 0u);
    if (overridden) {
      EXPECT_NE(notes[0].find("--steam-appid 1234 is not used"), std::string::npos) << notes[0];
    }
  }
}

TEST(PrefixLocator, ErrorsSayWhichPrefixAndWhy) {
  ScratchFolder scratch;
  SteamHome steam(scratch.path());
  const fs::path noPfx = scratch.path() / "compatdata-without-pfx";
  fs::create_directories(noPfx);
  // The error lists the libraries in search order, the two roots and then the SD card, so the text
  // is put together in the same order.
  const std::string libraries = "3 Steam libraries: '" + steam.root.u8string() + "', '" +
                                steam.flatpakRoot.u8string() + "', '" + steam.sd.u8string() + "'";
  const struct {
    const char* name;
    erisa::PrefixRequest request;
    std::optional<std::string> compatData;
    // The folder "nobody" is never created, so a case using it as its home has neither a Steam
    // root nor a ~/.wine.
    std::optional<std::string> home;
    std::string error;
  } cases[] = {
      {"missing app",
       {std::nullopt, "9999"},
       std::nullopt,
       steam.env.home,
       "no compatdata for app 9999 in " + libraries},
      {"compatdata without pfx/",
       {},
       noPfx.u8string(),
       steam.env.home,
       "STEAM_COMPAT_DATA_PATH is set to '" + noPfx.u8string() + "', which holds no pfx/ folder"},
      {"compatdata that does not exist",
       {},
       (scratch.path() / "gone").u8string(),
       steam.env.home,
       "which does not exist"},
      {"compatdata that is a file",
       {},
       (steam.home / ".wine/system.reg").u8string(),
       steam.env.home,
       "which is not a folder"},
      {"game never started",
       {std::nullopt, "7777"},
       std::nullopt,
       steam.env.home,
       "neither system.reg nor pfx/system.reg (--steam-appid 7777: the compatdata of app 7777 in "
       "the Steam library"},
      {"no Steam",
       {std::nullopt, "1234"},
       std::nullopt,
       (scratch.path() / "nobody").u8string(),
       "--steam-appid 1234: no Steam installation found (no steamapps/ folder in '" +
           (scratch.path() / "nobody/.steam/steam").u8string()},
      {"no ~/.wine",
       {},
       std::nullopt,
       (scratch.path() / "nobody").u8string(),
       "no Wine prefix at '" + (scratch.path() / "nobody/.wine").u8string() +
           "': no such folder (Wine's default prefix; WINEPREFIX is not set)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from an empty environment and not from `steam.env`, so what a case does not set stays
    // unset.
    erisa::Environment env;
    env.home = c.home;
    env.steamCompatDataPath = c.compatData;
    std::vector<std::string> notes;
    std::string error;
    // Unlike ChoosePrefix, this also opens what was chosen, so a folder that is missing, is a file
    // or holds no registry is an error here.
    EXPECT_FALSE(erisa::OpenChosenPrefix(c.request, env, notes, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(PrefixLocator, TheLibraryTheGameIsInstalledInWins) {
  ScratchFolder scratch;
  SteamHome steam(scratch.path());
  // A stale compatdata for 1234 in the root, found first; the game lives on the SD card.
  MakePrefix(steam.compat(steam.root, "1234") / "pfx", "not_installed.reg");
  std::vector<std::string> notes;
  std::string error;
  // The root comes first in library order, so without the manifest on the SD card nothing would
  // speak for the second match. The doubt is still reported, as a note naming both libraries'
  // count.
  auto choice = erisa::FindSteamAppPrefix("1234", steam.env, notes, error);
  ASSERT_TRUE(choice) << error;
  EXPECT_EQ(choice->folder, steam.compat(steam.sd, "1234"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("app 1234 has compatdata in 2 libraries"), std::string::npos) << notes[0];
}

TEST(PrefixLocator, EveryVisiblePrefixOnce) {
  ScratchFolder scratch;
  SteamHome steam(scratch.path());
  // A game added to Steam from outside it gets a large id.
  fs::create_directories(steam.compat(steam.root, "3123456789") / "pfx");
  // A folder whose name is not a number is no app and must be missing from the result.
  fs::create_directories(steam.compat(steam.root, "notanid"));
  // This variable names the compatdata folder, while WINEPREFIX below names the pfx inside one.
  // Both prefixes are also found through the libraries, and each must still be listed once, under
  // its compatdata folder.
  steam.env.steamCompatDataPath =
      steam.compat(steam.sd, "1234").u8string();  // also in the SD card's list
  steam.env.winePrefix =
      (steam.compat(steam.root, "5678") / "pfx").u8string();  // and this one in the root's
  std::vector<std::string> notes;
  const auto seen = erisa::VisiblePrefixes(steam.env, notes);
  std::vector<std::pair<fs::path, std::string>> got;
  // Label and id are compared as one string. Wine's default prefix has no app id, which is why its
  // expected text ends in a space.
  for (const auto& s : seen) got.emplace_back(s.folder, s.label + " " + s.appId);
  const fs::path root = steam.root;
  // Order matters: WINEPREFIX, ~/.wine and STEAM_COMPAT_DATA_PATH come first, then the libraries.
  // Within a library the ids go by value, 7777 before 3123456789, where sorting them as text would
  // turn them round. App 7777 is listed although it has no pfx yet.
  const std::vector<std::pair<fs::path, std::string>> expected = {
      {steam.compat(root, "5678"), "Steam app 5678 (WINEPREFIX) 5678"},
      {steam.home / ".wine", "Wine's default prefix "},
      {steam.compat(steam.sd, "1234"), "Steam app 1234 (STEAM_COMPAT_DATA_PATH) 1234"},
      {steam.compat(root, "7777"), "Steam app 7777 7777"},
      {steam.compat(root, "3123456789"), "non-Steam game 3123456789 3123456789"},
      {steam.compat(steam.flatpakRoot, "4242"), "Steam app 4242 4242"},
  };
  EXPECT_EQ(got, expected);
}

// The statuses expected below are 0 for success, 1 when no usable prefix is found, 2 for bad
// usage, 3 when no prefix holds the game and 4 when the file given is not a patcher.
struct Result {
  int status;
  std::string out, err;
};

Result Erisa(std::vector<std::string> args, const erisa::Environment& env) {
  std::ostringstream out, err;
  int status = erisa::Run(args, out, err, env);
  return {status, out.str(), err.str()};
}

// Provides a patcher whose archive holds a single readme.txt. Each test builds its own SteamHome
// in the same scratch folder, because they differ in whether there is a Flatpak root.
class PatchOnSteamHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space in the name is deliberate: the command line that `patch find` prints must quote
    // it.
    patcher = scratch.path() / "patch 1.01.exe";
    patch_test::WriteHostFile(patcher, patch_test::PatcherImage(patch_test::BuildArchive(
                                           {patch_test::File("readme.txt", "patched\r\n")})));
  }
  ScratchFolder scratch;
  fs::path patcher;
};

TEST_F(PatchOnSteamHome, ApplyByAppIdPatchesTheGameOnTheSdCard) {
  SteamHome steam(scratch.path());
  const fs::path pfx = steam.compat(steam.sd, "1234") / "pfx";
  Result r = Erisa({"patch", "apply", patcher.u8string(), "--steam-appid", "1234"}, steam.env);
  ASSERT_EQ(r.status, 0) << r.err;
  // Compared as bytes, so the carriage return and line feed from the archive must arrive
  // unchanged.
  EXPECT_EQ(patch_test::ReadHostFile(GameIn(pfx) / "readme.txt"),
            patch_test::Bytes({'p', 'a', 't', 'c', 'h', 'e', 'd', '\r', '\n'}));
  // The game is registered in ~/.wine as well, so a choice that ignored the app id would have
  // patched it there.
  EXPECT_FALSE(fs::exists(GameIn(steam.home / ".wine") / "readme.txt"));
  EXPECT_NE(r.err.find("the prefix is '" + pfx.u8string() +
                       "' (--steam-appid 1234: the compatdata of app 1234 in the Steam library '" +
                       steam.sd.u8string() + "')"),
            std::string::npos)
      << r.err;

  // STEAM_COMPAT_DATA_PATH without a prefix in it: a clear error, nothing written.
  erisa::Environment env = steam.env;
  // The compatdata folder of 7777 exists but has no pfx, so the error must be about the missing
  // prefix and not about a missing folder.
  env.steamCompatDataPath = steam.compat(steam.root, "7777").u8string();
  Result noPfx = Erisa({"patch", "apply", patcher.u8string()}, env);
  EXPECT_EQ(noPfx.status, 1);
  EXPECT_NE(noPfx.err.find("erisa patch apply: STEAM_COMPAT_DATA_PATH is set to '" +
                           *env.steamCompatDataPath + "', which holds no pfx/ folder"),
            std::string::npos)
      << noPfx.err;

  // An id must be a positive number: "12a" has a letter, and 99999999999 is more than 32 bits can
  // hold (4,294,967,295). The last two cases have a valid id and fail because another option
  // already says where the game is.
  const struct {
    std::vector<std::string> options;
    const char* says;
  } usage[] = {
      {{"--steam-appid", "12a"}, "--steam-appid needs a Steam app id"},
      {{"--steam-appid", "0"}, "--steam-appid needs a Steam app id"},
      {{"--steam-appid", "99999999999"}, "--steam-appid needs a Steam app id"},
      {{"--steam-appid", "1234", "--prefix", "/x"}, "give --prefix or --steam-appid, not both"},
      {{"--steam-appid", "1234", "--target", "/x"}, "--target names the game's folder itself"},
  };
  for (const auto& u : usage) {
    std::vector<std::string> args = {"patch", "apply", patcher.u8string()};
    args.insert(args.end(), u.options.begin(), u.options.end());
    Result bad = Erisa(args, steam.env);
    EXPECT_EQ(bad.status, 2) << u.says;
    EXPECT_NE(bad.err.find(u.says), std::string::npos) << bad.err;
  }
}

TEST_F(PatchOnSteamHome, FindListsThePrefixesThatHaveTheGame) {
  // Three prefixes (~/.wine, apps 1234 and 5678), two of which hold the game; 7777 has no
  // prefix yet.
  SteamHome steam(scratch.path(), /*flatpak=*/false);
  Result r = Erisa({"patch", "find", patcher.u8string()}, steam.env);
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path wine = steam.home / ".wine";
  const fs::path compat = steam.compat(steam.sd, "1234");
  const std::string quotedPatcher = "'" + patcher.u8string() + "'";  // it has a space
  // The whole output is compared, so order counts: ~/.wine comes before the Steam app. The
  // suggested command uses --prefix for the one and --steam-appid for the other. App 5678 appears
  // only in the total of 3, and 7777 not even there.
  EXPECT_EQ(r.out, "Wine's default prefix: " + wine.u8string() + "\n" +
                       u8"  the game: C:\\ゲーム\\ポルカミナ\\  (" + GameIn(wine).u8string() +
                       "/)\n" + "  apply:    erisa patch apply " + quotedPatcher + " --prefix " +
                       wine.u8string() + "\n" + "Steam app 1234: " + compat.u8string() + "\n" +
                       u8"  the game: C:\\ゲーム\\ポルカミナ\\  (" +
                       GameIn(compat / "pfx").u8string() + "/)\n" +
                       "  apply:    erisa patch apply " + quotedPatcher + " --steam-appid 1234\n" +
                       "The game is installed in 2 of the 3 prefixes looked at.\n");
  EXPECT_EQ(r.err, "");

  // Nothing holds the game: exit 3, naming where it looked.
  fs::remove_all(compat);
  // Only the registry changes; the game's folder stays on disk. The prefix must now count as one
  // without the game, so the answer has to come from the registry. The two prefixes left are this
  // one and app 5678.
  fs::copy_file(Fixture("not_installed.reg"), wine / "system.reg",
                fs::copy_options::overwrite_existing);
  Result none = Erisa({"patch", "find", patcher.u8string()}, steam.env);
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find(u8"ポルカミナはインストールされていません。"), std::string::npos)
      << none.err;
  EXPECT_NE(none.err.find("none of the 2 prefixes names a folder for the game: " + wine.u8string()),
            std::string::npos)
      << none.err;

  // A file that exists and can be read but carries no archive, so the status differs both from bad
  // usage and from a game that was not found.
  Result notPatcher = Erisa({"patch", "find", (wine / "system.reg").u8string()}, steam.env);
  EXPECT_EQ(notPatcher.status, 4);
  EXPECT_NE(notPatcher.err.find("holds no readable patch archive"), std::string::npos)
      << notPatcher.err;
  EXPECT_EQ(Erisa({"patch", "find"}, steam.env).status, 2);
}

}  // namespace
#endif
