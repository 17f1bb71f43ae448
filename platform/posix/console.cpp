/*
 * Answers terminal questions by asking the kernel about the stream's own descriptor; the UTF-8 and
 * binary-mode setup calls are empty here.
 */
#include "platform/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool IsTerminal(StandardStream stream) {
  return isatty(stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

int TerminalColumns(StandardStream stream) {
  winsize size{};
  if (ioctl(stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO, TIOCGWINSZ, &size) !=
      0)
    return 0;
  return size.ws_col;
}

void PrepareConsoleForUtf8() {}

void UseBinaryStandardStreams() {}

// With SIGPIPE ignored, such a write fails with EPIPE instead of ending the process.
void ReportWritesToClosedPipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
