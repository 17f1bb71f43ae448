/*
 * Derives the option grammar and the help texts from the command rows and runs every row along one
 * path. FindCommand searches the table that also sets the order of the overviews. RunCommand
 * parses with the row's grammar, then answers help, checks the operand counts, sets the verbosity
 * and calls the command, in that order. HelpText and OverviewText lay out their columns with
 * AppendColumns.
 */
#include "tools/erisa/cli/command_table.h"

#include <algorithm>
#include <cstring>

#include "tools/erisa/support/entry_names.h"

namespace erisa {

namespace {

bool IsCommonOption(const char* longName) {
  return !std::strcmp(longName, "help") || !std::strcmp(longName, "quiet") ||
         !std::strcmp(longName, "verbose");
}

// "  LEFT" padded to the help column, then the help's lines, the later ones indented to it.
constexpr std::size_t kHelpColumn = 25;
constexpr std::size_t kSummaryColumn = 31;

void AppendColumns(std::string& text, const std::string& left, const char* right,
                   std::size_t column) {
  std::string line = "  " + left;
  // At least one space parts the columns. With column 25, a line of 10 characters gets 15 spaces,
  // while one of 30 gets a single space and its help starts past the column.
  line.append(line.size() + 1 < column ? column - line.size() : 1, ' ');
  for (const char* at = right;;) {
    const char* end = std::strchr(at, '\n');
    line.append(at, end ? end : at + std::strlen(at));
    text += line + "\n";
    if (!end) break;
    at = end + 1;
    line.assign(column, ' ');
  }
}

}  // namespace

const std::vector<const CommandRow*>& CommandTable() {
  // Built on the first call and kept. It holds addresses, so the rows must live as long as the
  // table is used.
  static const std::vector<const CommandRow*> table = {
      &CreateRow(),     &ListRow(),       &ExtractRow(),      &VerifyRow(),   &PatchBuildRow(),
      &PatchApplyRow(), &PatchCheckRow(), &PatchRecoverRow(), &PatchFindRow()};
  return table;
}

const CommandRow* FindCommand(const std::string& name) {
  for (const CommandRow* row : CommandTable())
    if (name == row->name) return row;
  return nullptr;
}

std::string HelpText(const CommandRow& row) {
  std::string text = row.usage;
  text += "\nOptions:\n";
  for (const OptionRow& o : row.options) {
    // The options every command takes line up with the long names after a short one.
    std::string left = o.shortName                  ? std::string{'-', o.shortName, ',', ' '}
                       : IsCommonOption(o.longName) ? "    "
                                                    : "";
    left += std::string("--") + o.longName;
    if (o.valueName) left += std::string(" ") + o.valueName;
    AppendColumns(text, left, o.help, kHelpColumn);
  }
  return text + row.epilogue;
}

std::vector<OptionSpec> GrammarOf(const CommandRow& row) {
  std::vector<OptionSpec> specs;
  // ParseArgs adds the common options itself, so their rows serve only the help text. For the
  // others, having a valueName is what makes the option take a value.
  for (const OptionRow& o : row.options)
    if (!IsCommonOption(o.longName))
      specs.push_back({o.longName, o.shortName, o.valueName != nullptr});
  return specs;
}

std::string OverviewText() {
  std::string text =
      "Usage: erisa COMMAND [OPTIONS] ...\n"
      "\n"
      "Creates, lists, extracts and checks archives of the ERISA-Archive format.\n"
      "\n"
      "Commands:\n";
  for (const CommandRow* row : CommandTable())
    AppendColumns(text, row->synopsis, row->summary, kSummaryColumn);
  return text +
         "\n"
         "Every command takes --opt=VALUE or --opt VALUE, -xVALUE or -x VALUE, -q/--quiet,\n"
         "-v/--verbose and --help; an ARCHIVE '-' is the standard input (or output for "
         "create).\n"
         "Run 'erisa COMMAND --help' for a command's options.\n"
         "\n"
         "Options:\n"
         "  -V, --version          show the version\n"
         "  -h, --help             show this text\n"
         "\n"
         "Exit status: 0 success, 1 failure, 2 bad usage.\n";
}

std::string PatchOverviewText() {
  // The "Usage:" lines of every patch command, one under the other.
  std::string text;
  for (const CommandRow* row : CommandTable()) {
    if (std::strncmp(row->name, "patch ", 6) != 0) continue;
    std::string usage = row->usage;
    // Keeps the text up to the first blank line. A patch row's usage must have one: otherwise npos
    // + 1 wraps to 0 and nothing is kept.
    usage.resize(usage.find("\n\n") + 1);
    // Six spaces replace the six characters of "Usage:", so the later commands line up under the
    // first.
    if (!text.empty()) usage.replace(0, std::strlen("Usage:"), "      ");
    text += usage;
  }
  return text + "Run 'erisa patch COMMAND --help' for a command's options.\n";
}

int RunCommand(const CommandRow& row, const std::vector<std::string>& args, Context& ctx,
               const std::function<int(const ParsedArgs&)>& body) {
  ParsedArgs parsed = ParseArgs(args, GrammarOf(row));
  // Comes before the operand checks, so --help needs no operands. After a bad option ParseArgs has
  // not set `help`, and the error is reported instead.
  if (parsed.help) {
    ctx.out << HelpText(row);
    return kSuccess;
  }
  const Operands& operands = row.operands;
  const std::size_t given = parsed.positional.size();
  // The message index is the number of operands given, capped at the last: with two messages,
  // `least` 3 and two operands, min(2, 1) picks the second. An empty list would make size() - 1
  // wrap, and a short count then goes on to the command.
  if (parsed.error.empty() && given < operands.least && !operands.missing.empty())
    parsed.error = operands.missing[std::min(given, operands.missing.size() - 1)];
  // Never true when `most` is kAnyCount. Otherwise positional[most] is the first operand too many:
  // with `most` 1, the second one given.
  if (parsed.error.empty() && given > operands.most) {
    parsed.error = operands.tooMany ? operands.tooMany
                                    : "unexpected argument '" +
                                          Printable(parsed.positional[operands.most]) + "'";
  }
  if (!parsed.error.empty()) return UsageError(ctx, row.name, parsed.error);
  ApplyVerbosity(parsed, ctx);
  return body ? body(parsed) : row.run(parsed, ctx);
}

}  // namespace erisa
