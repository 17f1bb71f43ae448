// The option grammar every command shares: how options and values are written, "-" for the
// standard input and output, -q, -v, -O, and the usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/scratch_folder.h"
#include "tools/erisa/cli/run.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int status;
  std::string out, err;
};

Result RunTool(const std::vector<std::string>& args, const std::string* input = nullptr) {
  std::ostringstream out, err;
  std::istringstream in(input ? *input : std::string());
  erisa::Environment env;
  if (input) env.input = &in;
  int status = erisa::Run(args, out, err, env);
  return {status, out.str(), err.str()};
}

class CliGrammar : public ::testing::Test {
 protected:
  void SetUp() override {
    t.Write("src/a.txt", "alpha\n");
    t.Write("src/sub/b.bin", std::string(70000, 'b'));
    Result made = RunTool({"create", "--mtime=0", "--encode=erisa_code", t("a.erisa"), t("src")});
    ASSERT_EQ(made.status, 0) << made.err;
    archive = t.Read("a.erisa");
  }
  // "@A" stands for the archive's path, "@S" for the source folder, "@D" for a folder to
  // extract into, wherever they occur in a word ("-C@D", "--directory=@D").
  std::vector<std::string> Expand(const std::vector<std::string>& words) const {
    const std::pair<std::string, std::string> names[] = {
        {"@A", t("a.erisa")}, {"@S", t("src")}, {"@D", t("out")}};
    std::vector<std::string> out;
    for (std::string w : words) {
      for (const auto& [mark, path] : names)
        for (std::size_t at = w.find(mark); at != std::string::npos; at = w.find(mark, at))
          w.replace(at, mark.size(), path), at += path.size();
      out.push_back(w);
    }
    return out;
  }
  ScratchFolder t{"erisa_cli_"};
  std::string archive;
};

TEST_F(CliGrammar, TableOfCommandLines) {
  struct Case {
    std::vector<std::string> args;
    bool stdinArchive;  // the archive's bytes on the standard input
    int status;
    const char* out;     // exactly this on stdout, or null: not checked
    const char* outHas;  // stdout holds this, or null
    const char* errHas;  // stderr holds this, or null
  };
  const Case cases[] = {
      // "-" reads the archive from the standard input.
      {{"list", "-q", "-"},
       true,
       0,
       "src/\nsrc/a.txt\nsrc/sub/\nsrc/sub/b.bin\n",
       nullptr,
       nullptr},
      {{"verify", "-"}, true, 0, nullptr, "(standard input): 2 files", nullptr},
      {{"extract", "-O", "-", "src/a.txt"}, true, 0, "alpha\n", nullptr, nullptr},
      {{"extract", "-C", "@D", "-"}, true, 0, "", nullptr, nullptr},
      // -O: the named files' bytes, nothing else; flags together; with -v the names go to stderr.
      {{"extract", "--to-stdout", "@A", "src/a.txt"}, false, 0, "alpha\n", nullptr, nullptr},
      {{"extract", "-qvO", "@A", "src/a.txt"}, false, 2, "", nullptr, "not both"},
      {{"extract", "-vO", "@A", "src/a.txt"}, false, 0, "alpha\n", nullptr, nullptr},
      {{"extract", "-O", "-C", "@D", "@A"}, false, 2, "", nullptr, "-C has no use"},
      // -q and -v.
      {{"verify", "-q", "@A"}, false, 0, "", nullptr, nullptr},
      {{"verify", "--verbose", "@A"}, false, 0, nullptr, "checked  src/sub/b.bin\n", nullptr},
      {{"list", "--quiet", "@A"},
       false,
       0,
       "src/\nsrc/a.txt\nsrc/sub/\nsrc/sub/b.bin\n",
       nullptr,
       nullptr},
      // --opt=value, -xVALUE and -x VALUE alike.
      {{"verify", "--jobs=3", "@A"}, false, 0, nullptr, "2 checksums match", nullptr},
      {{"verify", "-j3", "@A"}, false, 0, nullptr, "2 checksums match", nullptr},
      {{"extract", "-C@D", "@A"}, false, 0, "", nullptr, nullptr},
      {{"extract", "--directory=@D", "@A"}, false, 0, "", nullptr, nullptr},
      // Usage errors: the option named, the hint to the command's help, exit 2.
      {{"list", "--bogus", "@A"},
       false,
       2,
       "",
       nullptr,
       "erisa list: unknown option '--bogus'\nTry 'erisa list --help'."},
      {{"verify", "-Z", "@A"}, false, 2, "", nullptr, "erisa verify: unknown option '-Z'"},
      {{"list", "--json=yes", "@A"}, false, 2, "", nullptr, "option '--json' takes no value"},
      {{"extract", "@A", "-C"},
       false,
       2,
       "",
       nullptr,
       "option '-C' needs a value\nTry 'erisa extract --help'."},
      {{"create", "@A", "@S", "--mtime"}, false, 2, "", nullptr, "option '--mtime' needs a value"},
      {{"patch", "build", "--stub=x.exe", "--archive", "@A", "--frob"},
       false,
       2,
       "",
       nullptr,
       "erisa patch build: unknown option '--frob'\nTry 'erisa patch build --help'."},
      {{"patch", "check", "--bogus"}, false, 2, "", nullptr, "Try 'erisa patch check --help'."},
      // Dates that do not exist, and a password where the type has none.
      {{"create", "--mtime", "2024-02-30", "@A", "@S"},
       false,
       2,
       "",
       nullptr,
       "--mtime '2024-02-30'"},
      {{"create", "--mtime=2023-02-29T00:00:00", "@A", "@S"},
       false,
       2,
       "",
       nullptr,
       "does not exist"},
      {{"create", "--mtime=2024-04-31", "@A", "@S"}, false, 2, "", nullptr, "does not exist"},
      {{"create", "--password=x", "@A", "@S"},
       false,
       2,
       "",
       nullptr,
       "--password applies to bshf_crypt"},
      {{"create", "--encode=auto", "--password", "x", "@A", "@S"},
       false,
       2,
       "",
       nullptr,
       "'auto' entries"},
      // --help for every command, with -h where the command gives it no other meaning.
      {{"extract", "-h"}, false, 0, nullptr, "Usage: erisa extract", nullptr},
      {{"patch", "build", "--help"},
       false,
       0,
       nullptr,
       "Usage: erisa patch build [OPTIONS]",
       nullptr},
      {{"create", "--help"}, false, 0, nullptr, "-h, --dereference", nullptr},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> args = Expand(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    fs::remove_all(t("out"));
    Result r = RunTool(args, c.stdinArchive ? &archive : nullptr);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.out) {
      EXPECT_EQ(r.out, c.out);
    }
    if (c.outHas) {
      EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
    }
    if (c.errHas) {
      EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    }
    if (c.status == 2 && c.errHas) {
      EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << "one line, not the usage";
    }
    // An extraction that succeeds puts the tree in the folder its option names, and only there.
    const bool namesFolder = std::any_of(c.args.begin(), c.args.end(), [](const std::string& w) {
      return w.find("@D") != std::string::npos;
    });
    if (namesFolder && c.status == 0) {
      EXPECT_EQ(t.Tree("out/src"), t.Tree("src"));
      EXPECT_FALSE(fs::exists("@D")) << "a folder named after the placeholder itself";
    }
  }
  // A leap day is a date; the archive made with it is still sound.
  EXPECT_EQ(RunTool(Expand({"create", "--mtime=2024-02-29", "@A", "@S"})).status, 0);
}

TEST_F(CliGrammar, ArchiveOnStandardOutputIsTheArchiveAFileGets) {
  Result piped = RunTool(Expand({"create", "--mtime=0", "--encode=erisa_code", "-v", "-", "@S"}));
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == archive);
  // -v lists what was stored, on stderr, as stdout holds the archive.
  EXPECT_NE(piped.err.find("src/sub/b.bin\n"), std::string::npos) << piped.err;
  // Extracting from the standard input gives the tree back.
  Result out = RunTool(Expand({"extract", "-C", "@D", "-"}), &piped.out);
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(t.Tree("out/src"), t.Tree("src"));
  // Not onto a terminal, as zstd and tar refuse: the bytes would only garble it.
  std::ostringstream out2, err2;
  erisa::Environment onTerminal;
  onTerminal.stdoutIsTerminal = true;
  EXPECT_EQ(erisa::Run(Expand({"create", "-", "@S"}), out2, err2, onTerminal), 2);
  EXPECT_TRUE(out2.str().empty());
  EXPECT_NE(err2.str().find("will not write an archive to a terminal"), std::string::npos)
      << err2.str();
}

TEST_F(CliGrammar, AnEmptyOrDamagedStandardInputIsReportedAsSuch) {
  const std::string junk = "not an archive";
  for (const std::string* input : {&junk, static_cast<const std::string*>(nullptr)}) {
    Result r = RunTool({"list", "-"}, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(input ? "(standard input)" : "the standard input"), std::string::npos)
        << r.err;
  }
}

#ifndef _WIN32
TEST_F(CliGrammar, CreateRefusesSymbolicLinksUnlessDereferenced) {
  t.Write("outside/secret.txt", "outside the tree\n");
  fs::create_symlink(t("outside/secret.txt"), t("src/link.txt"));
  fs::create_symlink(t("outside"), t("src/linked-folder"));
  Result refused = RunTool(Expand({"create", "@A", "@S"}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("src/link.txt': a symbolic link to '" + t("outside/secret.txt") + "'"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("linked-folder': a symbolic link"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("-h (--dereference)"), std::string::npos) << refused.err;
  EXPECT_EQ(t.Read("a.erisa"), archive) << "the earlier archive stays";

  for (const char* flag : {"-h", "--dereference"}) {
    SCOPED_TRACE(flag);
    Result stored = RunTool(Expand({"create", flag, "@A", "@S"}));
    ASSERT_EQ(stored.status, 0) << stored.err;
    Result got =
        RunTool(Expand({"extract", "-O", "@A", "src/link.txt", "src/linked-folder/secret.txt"}));
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "outside the tree\noutside the tree\n");
  }
}

// The real program: its standard input and output carry archives through pipes.
TEST_F(CliGrammar, ThroughPipesOfTheRealProgram) {
  const std::string erisa = ERISA_EXECUTABLE;
  const std::string command = "'" + erisa + "' create --mtime=0 --encode=erisa_code - '" +
                              t("src") + "' | '" + erisa + "' extract -O - src/sub/b.bin > '" +
                              t("b.out") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(t.Read("b.out"), t.Read("src/sub/b.bin"));
  const std::string list =
      "'" + erisa + "' list -q - < '" + t("a.erisa") + "' > '" + t("list.out") + "'";
  ASSERT_EQ(std::system(list.c_str()), 0) << list;
  EXPECT_EQ(t.Read("list.out"), "src/\nsrc/a.txt\nsrc/sub/\nsrc/sub/b.bin\n");
}
#endif

}  // namespace
