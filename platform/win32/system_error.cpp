/*
 * Fetches the calling thread's last Windows error and turns a code into UTF-8 text, falling back
 * to the bare number when the system has no message.
 */
#include "platform/system_error.h"

#include <windows.h>

#include "platform/text.h"

namespace platform {

int LastSystemError() { return static_cast<int>(GetLastError()); }

std::string SystemErrorText(int code) {
  if (code == kNotARegularFile) return "not a regular file (a pipe, a device or a socket)";
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string wide;
  if (n && buffer) wide.assign(reinterpret_cast<const char16_t*>(buffer), n);
  if (buffer) LocalFree(buffer);
  // System messages usually end in a period and a line break; without them the text fits inside a
  // caller's own sentence.
  while (!wide.empty() && (wide.back() == u'\r' || wide.back() == u'\n' || wide.back() == u' ' ||
                           wide.back() == u'.')) {
    wide.pop_back();
  }
  if (wide.empty()) return "error " + std::to_string(code);
  return WideToUtf8(wide);
}

}  // namespace platform
