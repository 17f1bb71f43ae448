#include "platform/console.h"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <cstdio>

#include "platform/text.h"

namespace platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // The narrow arguments went through the ANSI code page; the wide ones are exact.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    const auto* p = reinterpret_cast<const char16_t*>(wide[i]);
    out.push_back(WideToUtf8(std::u16string(p)));
  }
  LocalFree(wide);
  return out;
}

bool IsTerminal(StandardStream stream) {
  HANDLE h = GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

int TerminalColumns(StandardStream stream) {
  HANDLE h = GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleScreenBufferInfo(h, &info)) return 0;
  // The window, not the buffer: the buffer is often far wider than what shows.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void PrepareConsoleForUtf8() { SetConsoleOutputCP(CP_UTF8); }

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  // In text mode the C runtime writes stderr through the console's code page, which turns
  // UTF-8 (Japanese file names among it) into mojibake; bytes as they are show it right.
  _setmode(_fileno(stderr), _O_BINARY);
}

void ReportWritesToClosedPipes() {}

}  // namespace platform
