// Code page 932 through the system's own conversion, whatever the ANSI code page of the
// machine, so the program behaves the same on every Windows display language.
#include "platform/text.h"

#include <windows.h>

namespace platform {

constexpr UINT kCodePage = 932;

int AnsiToWide(const char* src, int srcCount, char16_t* dst, int dstCount) {
  if (!src) return 0;
  return MultiByteToWideChar(kCodePage, MB_PRECOMPOSED, src, srcCount,
                             reinterpret_cast<wchar_t*>(dst), dst ? dstCount : 0);
}

int WideToAnsi(const char16_t* src, int srcCount, char* dst, int dstCount) {
  if (!src) return 0;
  return WideCharToMultiByte(kCodePage, 0, reinterpret_cast<const wchar_t*>(src), srcCount, dst,
                             dst ? dstCount : 0, nullptr, nullptr);
}

}  // namespace platform
