/*
 * Sends debug text and yes/no questions to stderr as UTF-8, and traps into a tracer if one is
 * attached.
 */
#include "platform/debug.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/text.h"

namespace platform {

void DebugOutput(const char* text) {
  if (!text || !getenv("ESL_DEBUG_OUTPUT")) return;
  std::string utf8 = AnsiToUtf8(text);
  fwrite(utf8.data(), 1, utf8.size(), stderr);
  fflush(stderr);
}

bool AskYesNo(const char* text, const char* caption) {
  // Unless both streams are terminals nobody can answer, so the result is no without waiting.
  if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) return false;
  fprintf(stderr, "%s\n%s [y/N] ", AnsiToUtf8(caption).c_str(), AnsiToUtf8(text).c_str());
  fflush(stderr);
  char line[16];
  if (!fgets(line, sizeof line, stdin)) return false;
  return line[0] == 'y' || line[0] == 'Y';
}

void DebugBreakIfAttached() {
  // A tracer shows up as a non-zero TracerPid in /proc/self/status.
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return;
  char line[256];
  bool traced = false;
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "TracerPid:", 10) == 0) {
      // atoi skips the tab after the 10-character label; 0 means no tracer.
      traced = atoi(line + 10) != 0;
      break;
    }
  }
  fclose(f);
  // Untraced, SIGTRAP would by default end the process.
  if (traced) raise(SIGTRAP);
}

}  // namespace platform
