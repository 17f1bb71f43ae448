// The tool with encoded entries: create, extract and verify for each encode type, the three
// ways to give a password, wrong passwords, and that a password is never shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_folder.h"
#include "tools/erisa/cli/run.h"

namespace fs = std::filesystem;

namespace {

// Runs the command-line tool inside the test process: RunTool passes an argument list and an
// Environment to erisa::Run and returns the status with both streams as strings. The tests build a
// small source tree in a scratch folder, create e.erisa from it, then verify or extract that
// archive with matching or wrong passwords. The create has to succeed before later checks mean
// anything, so its status is asserted rather than merely expected.
struct Result {
  int status;
  std::string out, err;
};

Result RunTool(std::vector<std::string> args, erisa::Environment env = {}) {
  std::ostringstream out, err;
  int status = erisa::Run(args, out, err, env);
  return {status, out.str(), err.str()};
}

class Scratch : public ScratchFolder {
 public:
  Scratch() : ScratchFolder("erisa_encode_test_") {}
};

// A 32-bit linear congruential generator picks the words, so a seed gives the same text on every
// run. The index comes from bit 16 upwards because the low bits of such a generator repeat
// quickly. Seed 1 gives x = 1103527590, x >> 16 = 16838 and 16838 % 6 = 2, so the text starts with
// "the ". The last word may overshoot n and is cut off by the resize.
std::string Text(std::size_t n, unsigned seed) {
  static const char* const kWords[] = {"patch ", "entry ", "the ", "data\n", "file ", "of "};
  std::string s;
  std::uint32_t x = seed;
  while (s.size() < n) {
    x = x * 1103515245u + 12345;
    s += kWords[(x >> 16) % 6];
  }
  s.resize(n);
  return s;
}

void MakeSource(const Scratch& t) {
  t.Write("src/a.txt", Text(40000, 1));
  t.Write("src/sub/b.txt", Text(33, 2));
  t.Write("src/sub/deeper/c.bin", std::string(5000, '\x7f'));
  t.Write("src/empty", "");
}

}  // namespace

TEST(ErisaToolEncode, EveryTypeRoundTripsWithEachWayOfGivingThePassword) {
  Scratch t;
  MakeSource(t);
  t.Write("pw.txt", "from a file\n");
  struct Way {
    std::vector<std::string> options;
    erisa::Environment env;
  };
  erisa::Environment withEnv;
  withEnv.password = "from the environment";
  const std::vector<Way> ways = {{{"--password", "on the line"}, {}},
                                 {{"--password-file", t("pw.txt")}, {}},
                                 {{}, withEnv},
                                 {{}, {}}};  // none: the cipher's default password
  for (const char* type : {"erisa_code", "bshf_crypt", "erisa_crypt"}) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(type) + " " + (way.options.empty() ? "-" : way.options[0]));
      std::vector<std::string> create = {"create", "--encode", type};
      create.insert(create.end(), way.options.begin(), way.options.end());
      create.insert(create.end(), {t("e.erisa"), t("src")});
      Result made = RunTool(create, way.env);
      // erisa_code has no password: one given on the command line is a mistake to report.
      if (std::string(type) == "erisa_code" && !way.options.empty()) {
        // Status 2 marks wrong usage, as against 1 for a run that failed. A password from the
        // environment is not a mistake here: that way has no options, so erisa_code goes past this
        // branch and must succeed.
        EXPECT_EQ(made.status, 2);
        EXPECT_NE(made.err.find(way.options[0] + " applies to bshf_crypt and erisa_crypt only"),
                  std::string::npos)
            << made.err;
        continue;
      }
      ASSERT_EQ(made.status, 0) << made.err;

      std::vector<std::string> verify = {"verify"};
      verify.insert(verify.end(), way.options.begin(), way.options.end());
      verify.push_back(t("e.erisa"));
      Result checked = RunTool(verify, way.env);
      EXPECT_EQ(checked.status, 0) << checked.err;

      // Clears what the previous way extracted, so that old files cannot make the tree comparison
      // pass.
      fs::remove_all(t("out"));
      std::vector<std::string> extract = {"extract", "-C", t("out")};
      extract.insert(extract.end(), way.options.begin(), way.options.end());
      extract.push_back(t("e.erisa"));
      Result got = RunTool(extract, way.env);
      ASSERT_EQ(got.status, 0) << got.err;
      // The source was given without a trailing slash, so the archive holds the folder src itself
      // and the files come out below out/src.
      EXPECT_EQ(t.Tree("out/src"), t.Tree("src"));
    }
  }
}

TEST(ErisaToolEncode, OptionsTakePrecedenceOverTheEnvironment) {
  Scratch t;
  MakeSource(t);
  ASSERT_EQ(
      RunTool({"create", "--encode", "erisa_crypt", "--password", "right", t("e.erisa"), t("src")})
          .status,
      0);
  erisa::Environment env;
  env.password = "wrong";
  EXPECT_EQ(RunTool({"verify", "--password", "right", t("e.erisa")}, env).status, 0);
  // The same wrong environment password that the option overrode above now takes effect, which
  // shows that it was really being read.
  EXPECT_EQ(RunTool({"verify", t("e.erisa")}, env).status, 1);
  env.password = "right";
  EXPECT_EQ(RunTool({"verify", t("e.erisa")}, env).status, 0);
}

TEST(ErisaToolEncode, WrongPasswordFailsVerifyAndExtractWithoutShowingIt) {
  Scratch t;
  MakeSource(t);
  // Both passwords are unlikely words on purpose: the tool's own messages may contain "wrong" or
  // "password", and the searches below must match a leaked password and nothing else.
  const std::string secret = "Correct-Horse-9";
  const std::string wrong = "Wrong-Battery-7";
  ASSERT_EQ(
      RunTool({"create", "--encode", "bshf_crypt", "--password", secret, t("e.erisa"), t("src")})
          .status,
      0);
  for (const std::string command : {"verify", "extract"}) {
    std::vector<std::string> args = {command, "--password", wrong};
    if (command == "extract") args.insert(args.end(), {"-C", t("out")});
    args.push_back(t("e.erisa"));
    Result r = RunTool(args);
    SCOPED_TRACE(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a.txt"), std::string::npos) << r.err;
    for (const std::string& text : {r.out, r.err}) {
      EXPECT_EQ(text.find(secret), std::string::npos);
      EXPECT_EQ(text.find(wrong), std::string::npos);
    }
  }
  // The empty file decodes to nothing whatever the key, so only the three others fail.
  Result r = RunTool({"verify", "--password", wrong, t("e.erisa")});
  // Messages for the later files show that verify goes on after the first entry that fails.
  EXPECT_NE(r.err.find("b.txt"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("c.bin"), std::string::npos) << r.err;
}
