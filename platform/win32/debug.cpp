/*
 * Sends text to the debugger, asks a yes/no question and breaks into an attached debugger, with
 * code page 932 text made UTF-16 for the wide calls.
 */
#include "platform/debug.h"

#include <windows.h>

#include <string>

#include "platform/text.h"

namespace platform {
namespace {

std::wstring Wide(const char* ansi) {
  std::u16string w;
  int n = AnsiToWide(ansi, -1, nullptr, 0);
  if (n <= 0) return {};
  w.resize(static_cast<std::size_t>(n));
  AnsiToWide(ansi, -1, w.data(), n);
  w.pop_back();  // the terminator
  return std::wstring(w.begin(), w.end());
}

}  // namespace

void DebugOutput(const char* text) {
  if (!text) return;
  OutputDebugStringW(Wide(text).c_str());
}

bool AskYesNo(const char* text, const char* caption) {
  // A box that cannot be shown returns 0, which counts as no.
  return MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), MB_YESNO) == IDYES;
}

void DebugBreakIfAttached() {
  // With no debugger attached the breakpoint exception could end the process.
  if (IsDebuggerPresent()) DebugBreak();
}

}  // namespace platform
