#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

namespace platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool IsTerminal(StandardStream stream) {
  return isatty(stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

void PrepareConsoleForUtf8() {}

void UseBinaryStandardStreams() {}

void ReportWritesToClosedPipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
