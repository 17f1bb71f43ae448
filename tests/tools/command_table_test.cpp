// The command table: each command's --help, grammar, overview lines and operand errors come
// from its row, and no row gives one letter or name two meanings.
#include "tools/erisa/cli/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tools/erisa/cli/run.h"

namespace {

// Walks erisa::CommandTable() and holds each row against what the whole command line, run in
// process, does with it. RunTool captures the status and both streams in a Result, and Words
// splits a row's name into the arguments that reach it. Much of the expected text comes from the
// rows themselves, so a new row falls under the table walks without a new case here, while the
// operand errors are spelled out by hand.
struct Result {
  int status;
  std::string out, err;
};

Result RunTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  erisa::Environment env;
  int status = erisa::Run(args, out, err, env);
  return {status, out.str(), err.str()};
}

// A name such as "patch build" must become two arguments, as a shell would pass them.
std::vector<std::string> Words(const std::string& name) {
  std::vector<std::string> words;
  std::istringstream in(name);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

TEST(CommandTable, EveryRowAnswersHelpWithItsOwnTextAndTakesItsOptions) {
  for (const erisa::CommandRow* row : erisa::CommandTable()) {
    SCOPED_TRACE(row->name);
    std::vector<std::string> args = Words(row->name);
    args.push_back("--help");
    Result help = RunTool(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, erisa::HelpText(*row));
    // With position 0, rfind can match only at the very start, so this is a prefix test.
    EXPECT_EQ(help.out.rfind(std::string("Usage: erisa ") + row->name, 0), 0u);
    EXPECT_NE(help.out.find("\nOptions:\n"), std::string::npos);
    // Every option the grammar takes is in the help, and the other way round.
    for (const erisa::OptionRow& o : row->options) {
      const std::string shown = std::string("--") + o.longName;
      EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
      std::vector<std::string> withOption = Words(row->name);
      // The value x need not suit the option: status 0 is expected all the same, so values may be
      // judged only once --help has had its chance to end the run.
      withOption.push_back(o.valueName ? shown + "=x" : shown);
      withOption.push_back("--help");  // ends the run once the option is read
      Result taken = RunTool(withOption);
      EXPECT_EQ(taken.status, 0) << shown << ": " << taken.err;
    }
  }
}

TEST(CommandTable, NoRowGivesALetterOrANameTwoMeanings) {
  std::set<std::string> names;
  for (const erisa::CommandRow* row : erisa::CommandTable()) {
    SCOPED_TRACE(row->name);
    EXPECT_TRUE(names.insert(row->name).second);
    // Compares addresses: the lookup must return the table's own row, not an equal copy.
    EXPECT_EQ(erisa::FindCommand(row->name), row);
    std::set<std::string> longNames;
    std::set<char> letters;
    for (const erisa::OptionRow& o : row->options) {
      EXPECT_TRUE(longNames.insert(o.longName).second) << o.longName;
      // Zero means the option has no letter; without this check two such options would clash in
      // the set.
      if (o.shortName) {
        EXPECT_TRUE(letters.insert(o.shortName).second) << o.shortName;
      }
      EXPECT_TRUE(o.help && *o.help) << o.longName;
    }
    // The options every command takes are listed with what they mean for it.
    for (const char* common : {"help", "quiet", "verbose"})
      EXPECT_TRUE(longNames.count(common)) << common;
  }
}

TEST(CommandTable, OverviewsListEveryRow) {
  const std::string overview = erisa::OverviewText();
  const std::string patch = erisa::PatchOverviewText();
  for (const erisa::CommandRow* row : erisa::CommandTable()) {
    SCOPED_TRACE(row->name);
    EXPECT_NE(overview.find(std::string("  ") + row->synopsis + " "), std::string::npos);
    EXPECT_NE(overview.find(row->summary), std::string::npos);
    if (std::string(row->name).rfind("patch ", 0) != 0) continue;
    // `erisa patch` shows each patch command's usage lines as its own --help opens.
    std::string usage = row->usage;
    // Keeps the text from "erisa " up to the blank line, with one newline. For "Usage: erisa patch
    // x\n\n..." the finds give 7 and 20, so 14 characters are kept: the 13 of the command and its
    // line end.
    usage = usage.substr(usage.find("erisa "), usage.find("\n\n") - usage.find("erisa ") + 1);
    EXPECT_NE(patch.find(usage), std::string::npos) << usage;
  }
  // A bare `patch` is a usage error, so its overview goes to stderr with status 2.
  Result shown = RunTool({"patch"});
  EXPECT_EQ(shown.status, 2);
  EXPECT_EQ(shown.err, patch);
}

TEST(CommandTable, OperandCountsGiveTheRowsUsageErrors) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"create"}, "erisa create: missing ARCHIVE and PATH\n"},
      {{"create", "a.erisa"}, "erisa create: missing PATH\n"},
      {{"list"}, "erisa list: missing ARCHIVE\n"},
      {{"verify", "a", "b"}, "erisa verify: too many arguments\n"},
      {{"extract"}, "erisa extract: missing ARCHIVE\n"},
      {{"patch", "build", "-o", "x.exe", "stray"},
       "erisa patch build: unexpected argument 'stray'\n"},
      {{"patch", "recover", "p.exe"},
       "erisa patch recover: takes no patcher: the journal says what to put back\n"},
      {{"patch", "apply"}, "erisa patch apply: give exactly one patcher (PATCHER.exe)\n"},
      {{"patch", "check", "a.exe", "b.exe"},
       "erisa patch check: give exactly one patcher (PATCHER.exe)\n"},
      {{"patch", "frob"}, "erisa patch: unknown command 'frob'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    Result r = RunTool(c.args);
    EXPECT_EQ(r.status, 2);
    // Cuts off the closing hint, which differs by command; if there is none, find gives npos and
    // the whole of stderr is compared.
    EXPECT_EQ(r.err.substr(0, r.err.find("Try '")), c.error);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandTable, VersionIsShownForBothSpellings) {
  Result longForm = RunTool({"--version"});
  Result shortForm = RunTool({"-V"});
  EXPECT_EQ(longForm.status, 0);
  // Only the opening word is fixed, so a new version number does not break the test.
  EXPECT_EQ(longForm.out.rfind("erisa ", 0), 0u);
  EXPECT_EQ(shortForm.status, 0);
  EXPECT_EQ(shortForm.out, longForm.out);
}

}  // namespace
