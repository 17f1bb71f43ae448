// The option grammar every erisa command shares, and the context a command runs in.
#pragma once
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/erisa/cli/run.h"

namespace erisa {

struct Context {
  std::ostream& out;
  std::ostream& err;
  const Environment& env;
  // -q: no progress bar and no notes or summaries; errors are always shown.
  bool quiet = false;
  // -v: what the command did, entry by entry.
  bool verbose = false;
  // Notes go here: stderr, or nowhere with -q.
  std::ostream& Notes();
  bool ShowProgress() const { return env.progress && !quiet; }
  std::ostream nowhere{nullptr};
};

struct OptionSpec {
  const char* longName;
  char shortName;  // 0: none
  bool takesValue;
};

struct ParsedArgs {
  std::map<std::string, std::string> values;  // by long name; flags hold ""
  std::vector<std::string> positional;
  bool help = false;
  std::string error;  // a usage error, or empty

  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::optional<std::string> Get(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// The grammar of every command: "--name", "--name=VALUE", "--name VALUE", "-x", "-xVALUE",
// "-x VALUE", flags together ("-qv"), "--" ends the options, "-" alone is an operand (the
// standard input or output). --help (-h unless the command gives -h a meaning),
// -q/--quiet and -v/--verbose are taken for every command.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs);
// Sets the context's quiet and verbose from -q and -v.
void ApplyVerbosity(const ParsedArgs& parsed, Context& ctx);

// Reports a usage problem of "erisa COMMAND" with the hint to its help; returns kBadUsage.
int UsageError(Context& ctx, const std::string& command, const std::string& why);

// Reads the password from --password or --password-file; false after reporting a problem.
bool ReadPassword(const ParsedArgs& parsed, const char* command, Context& ctx,
                  std::optional<std::string>& password);

}  // namespace erisa
