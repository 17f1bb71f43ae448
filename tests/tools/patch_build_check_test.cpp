// patch build refuses an archive the patcher could not read: the patcher has no password but
// the cipher's built-in one and copies every file, so each entry is decoded once before it
// is embedded. The environment's password never reaches a patcher.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "patch/patch_fixture.h"
#include "tools/erisa/cli/run.h"

namespace {

struct Result {
  int status;
  std::string out, err;
};

Result RunTool(const std::vector<std::string>& args, const erisa::Environment& env = {}) {
  std::ostringstream out, err;
  int status = erisa::Run(args, out, err, env);
  return {status, out.str(), err.str()};
}

#ifdef ESL_PE_FIXTURE_DIR
const std::string kStub = std::string(ESL_PE_FIXTURE_DIR) + "/resources32.exe";

class PatchBuildCheck : public testing::Test {
 protected:
  std::string t(const std::string& rel) const { return (folder_.path() / rel).string(); }
  void SetUp() override {
    std::string text;
    while (text.size() < 20000) text += "the patch replaces the script of chapter one; ";
    std::filesystem::create_directories(folder_.path() / "src" / "data");
    patch_test::WriteHostFile(folder_.path() / "src" / "script.txt", text);
    patch_test::WriteHostFile(folder_.path() / "src" / "data" / "b.dat", "second file");
  }
  patch_test::ScratchFolder folder_;
};

TEST_F(PatchBuildCheck, RefusesWhatThePatcherCannotRead) {
  std::mt19937 rng(7);
  std::string noise(5000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  patch_test::WriteHostFile(t("noise.bin"), noise);
  ASSERT_EQ(
      RunTool({"create", "--encode", "bshf_crypt", "--password", "zzz", t("pw.erisa"), t("src/")})
          .status,
      0);
  erisa::Environment with_password;
  with_password.password = "zzz";
  ASSERT_EQ(RunTool({"create", "--encode", "bshf_crypt", t("env.erisa"), t("src/")}, with_password)
                .status,
            0);
  ASSERT_EQ(RunTool({"create", t("good.erisa"), t("src/")}).status, 0);
  ASSERT_EQ(RunTool({"patch", "build", "--stub", kStub, "--archive", t("good.erisa"), "-o",
                     t("good.exe")})
                .status,
            0);

  struct Case {
    std::string archive, says;
  } cases[] = {
      {t("noise.bin"), "noise.bin': not an archive the patcher can read"},
      {t("pw.erisa"), "entry 'data/b.dat' cannot be read without a password"},
      {t("env.erisa"), "entry 'data/b.dat' cannot be read without a password"},
      {t("good.exe"), "good.exe': a patcher (a program holding a patch), not an archive"},
      {kStub, "a Windows program, not an archive"},
  };
  for (const Case& c : cases) {
    // The environment's password does not rescue an archive made with it.
    Result r =
        RunTool({"patch", "build", "--stub", kStub, "--archive", c.archive, "-o", t("p.exe")},
                with_password);
    EXPECT_EQ(r.status, 1) << c.archive;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(t("p.exe"))) << c.archive;
  }
  // Every scratch file beside the output is gone.
  for (const auto& e : std::filesystem::directory_iterator(folder_.path()))
    EXPECT_EQ(e.path().filename().string().rfind("p.exe", 0), std::string::npos) << e.path();
}

// Names the archive may hold but Windows cannot create: the patcher would stop at them on
// every player's machine, after copying the files before them.
TEST_F(PatchBuildCheck, RefusesNamesWindowsCannotCreate) {
  using patch_test::File;
  using patch_test::Folder;
  const struct {
    std::vector<patch_test::Node> tree;
    const char* says;  // null: built
  } cases[] = {
      {{File("a?b.txt", "x")}, "entry 'a?b.txt': Windows cannot create it: '?' is not allowed"},
      {{Folder("data", {File("x|y", "x")})}, "entry 'data/x|y': Windows cannot create it: '|'"},
      {{File("q\"uote", "x")}, "'\"' is not allowed"},
      {{File("<in>", "x")}, "'<' is not allowed"},
      {{File("star*", "x")}, "'*' is not allowed"},
      {{File("end.", "x")}, "entry 'end.': Windows cannot create it: a name cannot end in '.'"},
      {{Folder("end ", {File("a", "x")})},
       "folder 'end ': Windows cannot create it: a name cannot end in ' '"},
      {{File("CON", "x")}, "entry 'CON': Windows cannot create it: 'CON' names a device"},
      {{File("aux.txt", "x")}, "'AUX' names a device"},
      {{Folder("save", {File("Lpt3.dat", "x")})},
       "entry 'save/Lpt3.dat': Windows cannot create it: 'LPT3' names a device"},
      {{File("nul .txt", "x")}, "'NUL' names a device"},
      // Names that only look like those.
      {{File("CONFIG.txt", "x"), File("com0", "x"), File("COM10", "x"), File(".hidden", "x")},
       nullptr},
      // A trail byte 0x7C of a double-byte character is not '|'.
      {{File("\x83\x7C.txt", "x")}, nullptr},
  };
  for (const auto& c : cases) {
    patch_test::WriteHostFile(t("names.erisa"), patch_test::BuildArchive(c.tree));
    Result r = RunTool(
        {"patch", "build", "--stub", kStub, "--archive", t("names.erisa"), "-o", t("p.exe")});
    if (!c.says) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << c.says;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_FALSE(std::filesystem::exists(t("p.exe"))) << c.says;
    }
    std::filesystem::remove(t("p.exe"));
  }
}

TEST_F(PatchBuildCheck, FromNeverTakesTheEnvironmentPassword) {
  erisa::Environment with_password;
  with_password.password = "zzz";
  Result r = RunTool({"patch", "build", "--stub", kStub, "--from", t("src"), "--encode",
                      "bshf_crypt", "-o", t("p.exe")},
                     with_password);
  ASSERT_EQ(r.status, 0) << r.err;
  // What the patcher reads: every entry without a password.
  r = RunTool({"verify", t("p.exe")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("2 checksums match"), std::string::npos) << r.out;
}
#endif

}  // namespace
