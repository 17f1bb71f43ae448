// What the Windows file calls share: host paths as wide text, handles as the system's, and
// the faults a test build arms.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_fault.h"
#include "platform/text.h"

namespace platform {
namespace win32 {

// Host paths are UTF-8; refused text becomes the empty path, which opens nothing, so a lossy
// decode can never name another file.
inline std::vector<wchar_t> HostToWide(const std::string& path) {
  std::u16string w = Utf8ToWide(path, Utf8Policy::kRefuse).value_or(std::u16string());
  std::vector<wchar_t> wide(w.begin(), w.end());
  wide.push_back(L'\0');
  return wide;
}

inline HANDLE H(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// A fault armed by a test: the last error as the system would have set it.
inline bool Fault(FileOperation kind) {
  int code = 0;
  if (!InjectedFileFault(kind, &code)) return false;
  SetLastError(static_cast<DWORD>(code));
  return true;
}

}  // namespace win32
}  // namespace platform
