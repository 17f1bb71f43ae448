/*
 * Finds the path of the running program as code page 932 text, doubling its buffer until the wide
 * path fits.
 */
#include "platform/module.h"

#include <windows.h>

#include <vector>

#include "platform/text.h"

namespace platform {

std::string ModulePath() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A cut-off path returns the full buffer size, so only a smaller count is complete.
    if (n < buffer.size()) {
      std::u16string wide(buffer.begin(), buffer.begin() + n);
      int bytes = WideToAnsi(wide.data(), static_cast<int>(n), nullptr, 0);
      std::string ansi(bytes > 0 ? static_cast<std::size_t>(bytes) : 0, '\0');
      if (bytes > 0) WideToAnsi(wide.data(), static_cast<int>(n), ansi.data(), bytes);
      return ansi;
    }
    // The sizes run 261, 522 and so on to 33408, past the longest Windows path, and then give up.
    if (buffer.size() >= 0x8000) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
