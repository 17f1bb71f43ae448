// erisa: the command-line tool for ERISA-Archive files.
#include <cstdlib>
#include <iostream>

#include "core/lifecycle.h"
#include "platform/console.h"
#include "tools/erisa/cli/run.h"

int main(int argc, char** argv) {
  // Started and closed like any program of the library: the heaps are released at the end
  // and their leak report goes to the debugger output.
  glsInitializeLibrary();
  platform::PrepareConsoleForUtf8();
  platform::UseBinaryStandardStreams();
  std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  erisa::Environment env;
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) env.sourceDateEpoch = epoch;
  if (const char* password = std::getenv("ERISA_PASSWORD")) env.password = password;
  if (const char* prefix = std::getenv("WINEPREFIX")) env.winePrefix = prefix;
  if (const char* home = std::getenv("HOME")) env.home = home;
  if (const char* compat = std::getenv("STEAM_COMPAT_DATA_PATH")) env.steamCompatDataPath = compat;
  if (const char* data = std::getenv("XDG_DATA_HOME")) env.xdgDataHome = data;
  env.input = &std::cin;
  env.progress = platform::IsTerminal(platform::StandardStream::kError);
  env.stdoutIsTerminal = platform::IsTerminal(platform::StandardStream::kOutput);
  env.terminalColumns = [] { return platform::TerminalColumns(platform::StandardStream::kError); };
  std::ios::sync_with_stdio(false);
  // A closed pipe on stdout is reported and fails the run (exit 1) like a full disk,
  // rather than ending the program unannounced.
  platform::ReportWritesToClosedPipes();
  int status;
  {
    erisa::StandardOutput data;
    std::ostream out(&data);
    status = erisa::Run(args, out, std::cerr, env);
  }
  glsCloseLibrary();
  return status;
}
