/*
 * Turns an argument list into the run of one command and an exit code. Run builds the Context,
 * Dispatch picks the command by the first argument and hands it the rest, and Run then flushes the
 * output and turns a lost write into a failure. ParseArgs returns problems in its result, while
 * UsageError and ReadPassword write them to the error stream. StandardOutput is a stream buffer
 * over a C FILE that keeps the system error of its first failed write for Run's last message.
 */
#include "tools/erisa/cli.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/system_error.h"
#include "tools/erisa/commands.h"
#include "tools/erisa/support.h"

#ifndef ERISA_VERSION
#define ERISA_VERSION "0.0.0"
#endif

namespace erisa {

namespace {

const char kUsageText[] =
    "Usage: erisa COMMAND [OPTIONS] ...\n"
    "\n"
    "Creates, lists, extracts and checks archives of the ERISA-Archive format.\n"
    "\n"
    "Commands:\n"
    "  create ARCHIVE PATH...       pack files and folders into a new archive\n"
    "  list ARCHIVE                 show the archive's tree (--json for scripts)\n"
    "  extract ARCHIVE [NAME...]    write the archive's tree out (-C DIR)\n"
    "  verify ARCHIVE               read every entry and report what is damaged\n"
    "  patch build --from DIR ...   give a patcher stub its archive (-o OUT.exe)\n"
    "  patch apply PATCHER.exe      apply a patcher to a game in a Wine prefix, natively\n"
    "  patch check PATCHER.exe      is the patch in? the game compared with it by content\n"
    "  patch recover                put back what an interrupted patch apply changed\n"
    "  patch find PATCHER.exe       list the Wine and Proton prefixes that have the game\n"
    "\n"
    "Run 'erisa COMMAND --help' for a command's options.\n"
    "  --version   show the version\n"
    "  --help      show this text\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 bad usage.\n";

}  // namespace

// The result is the exit code, so a caller can report and return in one statement.
int UsageError(Context& ctx, const std::string& command, const std::string& why) {
  ctx.err << "erisa " << command << ": " << why << "\nTry 'erisa " << command << " --help'.\n";
  return kBadUsage;
}

// Walks the arguments once and stops at the first problem. What was gathered before it stays in
// the result, so `error` has to be looked at before the values are used. An option given twice
// keeps its last value.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
  ParsedArgs parsed;
  bool optionsDone = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is too short to be an option and counts as an operand. After "--" everything
    // does, even "--help".
    if (optionsDone || a.size() < 2 || a[0] != '-') {
      parsed.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsDone = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      parsed.help = true;
      continue;
    }
    const OptionSpec* spec = nullptr;
    std::string value;
    bool inlineValue = false;
    if (a[1] == '-') {
      std::string name = a.substr(2);
      // Only the first '=' splits: "--password=a=b" gives the value "a=b". `inlineValue` tells
      // "--password=", an empty value, from "--password", which takes the next argument.
      std::size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        inlineValue = true;
      }
      for (const auto& s : specs)
        if (name == s.longName) spec = &s;
    } else {
      for (const auto& s : specs)
        if (s.shortName && a[1] == s.shortName) spec = &s;
      // What follows the letter is its value, so "-Cout" gives "out" when C takes one. A flag
      // cannot have any, so its spec is dropped and the argument ends as an unknown option.
      if (spec && a.size() > 2) {
        if (!spec->takesValue) spec = nullptr;
        else {
          value = a.substr(2);
          inlineValue = true;
        }
      }
    }
    if (!spec) {
      parsed.error = "unknown option '" + a + "'";
      return parsed;
    }
    if (spec->takesValue && !inlineValue) {
      if (i + 1 >= args.size()) {
        parsed.error = "option '" + a + "' needs a value";
        return parsed;
      }
      // The next argument is taken whatever it looks like, even with a leading '-'. Advancing `i`
      // keeps the loop from reading it a second time.
      value = args[++i];
    } else if (!spec->takesValue && inlineValue) {
      // Only the long form gets here, since a short flag with characters after it has already lost
      // its spec.
      parsed.error = "option '--" + std::string(spec->longName) + "' takes no value";
      return parsed;
    }
    parsed.values[spec->longName] = value;
  }
  return parsed;
}

// The options come before the environment. False means that a message has been written; true with
// `password` unset means that none was given.
bool ReadPassword(const ParsedArgs& parsed, const char* command, Context& ctx,
                  std::optional<std::string>& password) {
  password.reset();
  if (parsed.has("password") && parsed.has("password-file")) {
    ctx.err << "erisa " << command << ": give --password or --password-file, not both\n";
    return false;
  }
  if (auto p = parsed.get("password")) password = *p;
  if (auto file = parsed.get("password-file")) {
    std::ifstream in(std::filesystem::u8path(*file), std::ios::binary);
    if (!in) {
      ctx.err << "erisa " << command << ": cannot read the password file '" << *file << "'\n";
      return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first line is the password.
    std::size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    // An empty file gives an empty password, which still counts as one: the environment is not
    // consulted then.
    password = text;
  }
  if (!password && ctx.env.password) password = *ctx.env.password;
  return true;
}

StandardOutput::StandardOutput(std::FILE* file) : m_file(file) {
  // With the FILE's own buffering off, a failing write shows in the fwrite that caused it and not
  // in some later flush. setvbuf has to come before any other operation on the stream.
  std::setvbuf(m_file, nullptr, _IONBF, 0);
  setp(m_buffer, m_buffer + sizeof m_buffer);
}

StandardOutput::~StandardOutput() { sync(); }

// Empties the buffer even when the write fails. After the first failure later data is dropped, and
// m_error keeps the first reason.
bool StandardOutput::flushBuffer() {
  const std::size_t held = static_cast<std::size_t>(pptr() - pbase());
  setp(m_buffer, m_buffer + sizeof m_buffer);
  if (m_failed) return false;
  if (held && std::fwrite(m_buffer, 1, held, m_file) != held) {
    // Read at once: nothing may run between the failing call and this.
    m_error = platform::LastSystemError();
    m_failed = true;
  }
  return !m_failed;
}

// Called when the buffer is full: writes it out, then stores `c` in the first slot. For eof there
// is nothing to store, and not_eof turns it into a value that means success.
StandardOutput::int_type StandardOutput::overflow(int_type c) {
  if (!flushBuffer()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int StandardOutput::sync() { return flushBuffer() ? 0 : -1; }

namespace {

// The empty check comes first because args[0] and begin() + 1 need an element. Usage text that was
// asked for goes to out with success; after a mistake it goes to err with kBadUsage.
int Dispatch(const std::vector<std::string>& args, Context& ctx) {
  std::ostream& out = ctx.out;
  std::ostream& err = ctx.err;
  if (args.empty()) {
    err << kUsageText;
    return kBadUsage;
  }
  const std::string& command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    out << kUsageText;
    return kSuccess;
  }
  if (command == "--version") {
    out << "erisa " << ERISA_VERSION << "\n";
    return kSuccess;
  }
  if (command == "create") return CreateCommand(rest, ctx);
  if (command == "list") return ListCommand(rest, ctx);
  if (command == "extract") return ExtractCommand(rest, ctx);
  if (command == "verify") return VerifyCommand(rest, ctx);
  if (command == "patch") return PatchCommand(rest, ctx);
  err << "erisa: unknown command '" << command << "'\n\n" << kUsageText;
  return kBadUsage;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const Environment& env) {
  Context ctx{out, err, env};
  int status = Dispatch(args, ctx);
  // Data that never arrived is a failure, whatever the command made of its work.
  out.flush();
  if (!out.fail()) return status;
  // Names the command for the message: "patch apply x.exe" gives "erisa patch apply", while
  // "--version" leaves plain "erisa".
  std::string command = "erisa";
  if (!args.empty() && args[0].compare(0, 1, "-") != 0) {
    command += " " + args[0];
    if (args[0] == "patch" && args.size() > 1 && args[1].compare(0, 1, "-") != 0) command += " " + args[1];
  }
  int code = 0;
  // Another kind of stream buffer, such as a string stream's, has no error number to give, and
  // `code` stays 0.
  if (auto* buffer = dynamic_cast<StandardOutput*>(out.rdbuf())) code = buffer->systemError();
  err << command << ": cannot write to the standard output" << systemReason(code) << "\n";
  return kFailure;
}

}  // namespace erisa
