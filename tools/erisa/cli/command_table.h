// The command table: every erisa command is one row (its name, its summary, its options with
// their help rows, how many operands it takes and the function that runs it). The option
// grammar, --help, the overviews and the usage errors all come from the rows, so an option
// and its help cannot drift apart. A new command is a new row in CommandTable().
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/erisa/cli/grammar.h"

namespace erisa {

// One option as the grammar takes it and as --help shows it.
struct OptionRow {
  const char* longName;
  char shortName;         // 0: none
  const char* valueName;  // its value as --help names it ("N", "DIR"); null: a flag
  const char* help;       // the right-hand column of --help, its lines split by '\n'
};

constexpr std::size_t kAnyCount = static_cast<std::size_t>(-1);

// How many operands a command takes, and the usage errors when they are not so many.
struct Operands {
  std::size_t least = 0;
  std::size_t most = kAnyCount;
  // The error for 0, 1, ... operands below `least` (the last one stands for the rest).
  std::vector<const char*> missing;
  // The error for more than `most`; null: "unexpected argument 'FIRST'".
  const char* tooMany = nullptr;
};

struct CommandRow {
  const char* name;      // "create", "patch build"
  const char* synopsis;  // its line in the overview: "create ARCHIVE PATH..."
  const char* summary;   // what it does, in the overview
  const char* usage;     // the "Usage:" lines and the description that --help opens with
  // In --help's order. -q/--quiet, -v/--verbose and --help, which every command takes, are
  // listed with what they mean for this command; -h is --help unless a row gives it.
  std::vector<OptionRow> options;
  const char* epilogue;  // what --help shows after the options ("" for nothing)
  Operands operands;
  int (*run)(const ParsedArgs& parsed, Context& ctx);
};

// The rows of every command, in the overview's order.
const std::vector<const CommandRow*>& CommandTable();
// The row named `name` ("create", "patch apply"), or null.
const CommandRow* FindCommand(const std::string& name);

// The command's --help text.
std::string HelpText(const CommandRow& row);
// What the grammar takes for the row's options (the ones every command takes left out).
std::vector<OptionSpec> GrammarOf(const CommandRow& row);
// The overview of `erisa --help`, and the one of `erisa patch`.
std::string OverviewText();
std::string PatchOverviewText();

// Runs a command from its row: parses the arguments, answers --help, reports usage errors
// (options, operand counts), sets the verbosity and calls the row's run function, or `body`
// instead when one is given. Returns the exit code.
int RunCommand(const CommandRow& row, const std::vector<std::string>& args, Context& ctx,
               const std::function<int(const ParsedArgs&)>& body = nullptr);

// The rows, each beside the command it runs.
const CommandRow& CreateRow();
const CommandRow& ListRow();
const CommandRow& ExtractRow();
const CommandRow& VerifyRow();
const CommandRow& PatchBuildRow();
const CommandRow& PatchApplyRow();
const CommandRow& PatchCheckRow();
const CommandRow& PatchRecoverRow();
const CommandRow& PatchFindRow();

}  // namespace erisa
