/*
 * Carries a command line from its arguments to an exit code. Run makes the Context; Dispatch
 * answers the overviews and the version itself, or finds a command's row and passes it to
 * RunCommand, which comes back here for ParseArgs and ApplyVerbosity. Once the command is done,
 * Run flushes the output, and a failed stream overrides the command's status. StandardOutput
 * remembers why its first write failed, so that Run can say so.
 */
#include "tools/erisa/cli/run.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/system_error.h"
#include "tools/erisa/cli/command_table.h"
#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/support/reasons.h"

#ifndef ERISA_VERSION
#define ERISA_VERSION "0.0.0"
#endif

namespace erisa {

namespace {}  // namespace

int UsageError(Context& ctx, const std::string& command, const std::string& why) {
  ctx.err << "erisa " << command << ": " << why << "\nTry 'erisa " << command << " --help'.\n";
  return kBadUsage;
}

// Returns the first problem in `error`, with the values gathered so far. Lookups go through `all`,
// the command's options followed by the common ones, and take the last match.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
  ParsedArgs parsed;
  // Every command takes --help, -q/--quiet and -v/--verbose; -h is --help where the
  // command gives it no meaning of its own.
  std::vector<OptionSpec> all = specs;
  // Answers two questions: a short name of 0 asks about the long name alone, and "" asks about the
  // letter alone.
  auto declared = [&](char shortName, const char* longName) {
    for (const auto& s : specs)
      if ((shortName && s.shortName == shortName) || std::string(s.longName) == longName)
        return true;
    return false;
  };
  for (OptionSpec common : {OptionSpec{"help", 'h', false}, OptionSpec{"quiet", 'q', false},
                            OptionSpec{"verbose", 'v', false}}) {
    // A command's own quiet or verbose replaces the common one. help is added regardless and,
    // being later in `all`, wins the lookup for --help.
    if (std::string(common.longName) != "help" && declared(0, common.longName)) continue;
    // Only the letter is given up: where a command has its own -h, the long --help still works.
    if (declared(common.shortName, "")) common.shortName = 0;
    all.push_back(common);
  }
  auto fail = [&](std::string why) {
    parsed.error = std::move(why);
    return parsed;
  };
  bool optionsDone = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // "-" alone is an operand: the standard input or output.
    if (optionsDone || a.size() < 2 || a[0] != '-') {
      parsed.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsDone = true;
      continue;
    }
    if (a[1] == '-') {
      // --name or --name=value
      std::string name = a.substr(2);
      // Unset for "--name" and empty for "--name=", so an option that takes a value accepts the
      // empty one without using up the next argument.
      std::optional<std::string> value;
      std::size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
      }
      const OptionSpec* spec = nullptr;
      for (const auto& s : all)
        if (name == s.longName) spec = &s;
      if (!spec) return fail("unknown option '--" + name + "'");
      if (spec->takesValue && !value) {
        if (i + 1 >= args.size()) return fail("option '--" + name + "' needs a value");
        value = args[++i];
      } else if (!spec->takesValue && value) {
        return fail("option '--" + name + "' takes no value");
      }
      parsed.values[spec->longName] = value.value_or("");
      continue;
    }
    // -x, -xVALUE, -x VALUE, and flags together (-qv, -vj4).
    for (std::size_t at = 1; at < a.size(); ++at) {
      const OptionSpec* spec = nullptr;
      for (const auto& s : all)
        if (s.shortName && a[at] == s.shortName) spec = &s;
      if (!spec) return fail("unknown option '-" + std::string(1, a[at]) + "'");
      if (!spec->takesValue) {
        parsed.values[spec->longName] = "";
        continue;
      }
      const std::string shown = "-" + std::string(1, a[at]);
      // A value ends the cluster. In "-vj4", where j takes a value, v is stored as a flag, j gets
      // "4", and the break below keeps the '4' from being looked up as a letter. With nothing left
      // in the cluster, the next argument is the value.
      if (at + 1 < a.size()) {
        parsed.values[spec->longName] = a.substr(at + 1);
      } else if (i + 1 < args.size()) {
        parsed.values[spec->longName] = args[++i];
      } else {
        return fail("option '" + shown + "' needs a value");
      }
      break;
    }
  }
  // Taken out of `values` and set only after the whole walk, so a bad option anywhere wins over
  // --help. The clash below is found later, with `help` already set, and RunCommand shows the help
  // then.
  parsed.help = parsed.values.erase("help") != 0;
  if (parsed.Has("quiet") && parsed.Has("verbose"))
    return fail("give -q/--quiet or -v/--verbose, not both");
  return parsed;
}

// A stream without a buffer drops what is written to it. `quiet` is read at each call, so notes
// written before ApplyVerbosity still reach err.
std::ostream& Context::Notes() { return quiet ? nowhere : err; }

// Overwrites both settings. They cannot both become true from a result without an error, as
// ParseArgs refuses the pair.
void ApplyVerbosity(const ParsedArgs& parsed, Context& ctx) {
  ctx.quiet = parsed.Has("quiet");
  ctx.verbose = parsed.Has("verbose");
}

// Clears `password` first, so an earlier value never survives a failure. A password on the command
// line or in a file hides the one from the environment.
bool ReadPassword(const ParsedArgs& parsed, const char* command, Context& ctx,
                  std::optional<std::string>& password) {
  password.reset();
  if (parsed.Has("password") && parsed.Has("password-file")) {
    ctx.err << "erisa " << command << ": give --password or --password-file, not both\n";
    return false;
  }
  if (auto p = parsed.Get("password")) password = *p;
  if (auto file = parsed.Get("password-file")) {
    // Binary mode hands over the bytes untranslated, and the cut below stops at CR or LF:
    // "abc\r\n" gives "abc" on every platform.
    std::ifstream in(std::filesystem::u8path(*file), std::ios::binary);
    if (!in) {
      ctx.err << "erisa " << command << ": cannot read the password file '" << *file << "'\n";
      return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first line is the password.
    std::size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    password = text;
  }
  // Tests whether a password is set, not whether it is empty, so an empty first line in the file
  // still keeps the environment's out.
  if (!password && ctx.env.password) password = *ctx.env.password;
  return true;
}

StandardOutput::StandardOutput(std::FILE* file) : m_file(file) {
  // The C library must not hold data back, or a failure could surface after the fwrite that is
  // checked here.
  std::setvbuf(m_file, nullptr, _IONBF, 0);
  setp(m_buffer, m_buffer + sizeof m_buffer);
}

// Writes what is left, but the result is lost here. Run therefore flushes the stream before it
// settles the exit code.
StandardOutput::~StandardOutput() { sync(); }

bool StandardOutput::FlushBuffer() {
  // Counted before setp, which moves the put pointer back to the start.
  const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
  setp(m_buffer, m_buffer + sizeof m_buffer);
  // After a failed write nothing more goes out, so the output ends there and does not resume with
  // a gap.
  if (m_failed) return false;
  if (held && std::fwrite(m_buffer, 1, held, m_file) != held) {
    // Read at once: nothing may run between the failing call and this.
    m_error = platform::LastSystemError();
    m_failed = true;
  }
  return !m_failed;
}

// The whole buffer is usable, so `c` has no slot until the flush has made room. When that fails,
// eof tells the stream, which then sets its error state.
StandardOutput::int_type StandardOutput::overflow(int_type c) {
  if (!FlushBuffer()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int StandardOutput::sync() { return FlushBuffer() ? 0 : -1; }

namespace {

int Dispatch(const std::vector<std::string>& args, Context& ctx) {
  if (args.empty()) {
    ctx.err << OverviewText();
    return kBadUsage;
  }
  const std::string& command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    ctx.out << OverviewText();
    return kSuccess;
  }
  if (command == "--version" || command == "-V") {
    ctx.out << "erisa " << ERISA_VERSION << "\n";
    return kSuccess;
  }
  std::string name = command;
  if (command == "patch") {
    // "erisa patch" alone is a mistake and gets the overview on err with kBadUsage; with --help
    // the same text goes to out with success.
    if (rest.empty() || rest[0] == "--help" || rest[0] == "-h") {
      (rest.empty() ? ctx.err : ctx.out) << PatchOverviewText();
      return rest.empty() ? kBadUsage : kSuccess;
    }
    // Rows of patch commands are named by two words, so "patch" and "apply" are joined to "patch
    // apply" and the second leaves `rest`. The error below quotes args[1] because rest[0] is gone
    // by then.
    name += " " + rest[0];
    rest.erase(rest.begin());
    if (!FindCommand(name)) return UsageError(ctx, "patch", "unknown command '" + args[1] + "'");
  }
  if (const CommandRow* row = FindCommand(name)) return RunCommand(*row, rest, ctx);
  ctx.err << "erisa: unknown command '" << command << "'\n\n" << OverviewText();
  return kBadUsage;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const Environment& env) {
  Context ctx{out, err, env};
  int status = Dispatch(args, ctx);
  // Data that never arrived is a failure, whatever the command made of its work.
  out.flush();
  // A working stream leaves the command's status alone; a failed one replaces even success with
  // kFailure.
  if (!out.fail()) return status;
  std::string command = "erisa";
  // Options are left out of the name: "patch --help" is reported as "erisa patch".
  if (!args.empty() && args[0].compare(0, 1, "-") != 0) {
    command += " " + args[0];
    if (args[0] == "patch" && args.size() > 1 && args[1].compare(0, 1, "-") != 0)
      command += " " + args[1];
  }
  int code = 0;
  // Only StandardOutput knows a system error; with any other buffer `code` stays 0.
  if (auto* buffer = dynamic_cast<StandardOutput*>(out.rdbuf())) code = buffer->SystemError();
  err << command << ": cannot write to the standard output" << SystemReason(code) << "\n";
  return kFailure;
}

}  // namespace erisa
