// The registry on Windows through the wide calls, with texts converted from and to code
// page 932 here, so that the result does not depend on the system's ANSI code page.
#include "platform/registry.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace platform {
namespace {

// A null name or path becomes empty text. To the registry that is a real request: an empty value
// name reads the key's default value, an empty path opens the given key again.
std::wstring Wide(const char* ansi) {
  if (!ansi) return std::wstring();
  int n = AnsiToWide(ansi, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::u16string w(static_cast<std::size_t>(n), u'\0');
  AnsiToWide(ansi, -1, w.data(), n);
  w.resize(static_cast<std::size_t>(n - 1));
  return std::wstring(w.begin(), w.end());
}

HKEY Handle(RegistryKey key) { return reinterpret_cast<HKEY>(key); }

}  // namespace

std::int32_t RegistryOpen(RegistryKey root, const char* path, std::uint32_t access,
                          RegistryKey* key, const char*) {
  if (!key) return ERROR_INVALID_PARAMETER;
  *key = 0;
  HKEY opened = nullptr;
  // Registry calls return their error code directly and do not report through the last error.
  LONG result = RegOpenKeyExW(Handle(root), Wide(path).c_str(), 0, access, &opened);
  if (result == ERROR_SUCCESS) *key = reinterpret_cast<RegistryKey>(opened);
  return result;
}

std::int32_t RegistryClose(RegistryKey key) { return RegCloseKey(Handle(key)); }

std::int32_t RegistryQueryInfo(RegistryKey key, char* className, std::uint32_t* classChars,
                               std::uint32_t* maxValueBytes) {
  std::vector<wchar_t> cls(257);
  DWORD chars = 0;
  DWORD largest = 0;
  LONG result;
  for (;;) {
    // The count is both input and output, so the room must be stated afresh on each round.
    chars = static_cast<DWORD>(cls.size());
    result = RegQueryInfoKeyW(Handle(key), cls.data(), &chars, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, &largest, nullptr, nullptr);
    // The buffer doubles from 257 units; the last try has 65792, and its error is then returned as
    // it is.
    if (result != ERROR_MORE_DATA || cls.size() > 0x10000) break;
    cls.resize(cls.size() * 2);
  }
  if (result != ERROR_SUCCESS) return result;
  // Counts bytes of the data as stored, where text is UTF-16.
  if (maxValueBytes) *maxValueBytes = largest;
  if (className && classChars) {
    // On success `chars` leaves out the terminator. An empty class is kept away from the
    // conversion, whose count would be 0.
    std::u16string wide(cls.begin(), cls.begin() + chars);
    int n = wide.empty() ? 0 : WideToAnsi(wide.data(), static_cast<int>(wide.size()), nullptr, 0);
    std::uint32_t room = *classChars;
    *classChars = static_cast<std::uint32_t>(n);
    // The length was already stored without the terminator, so a caller with too little room
    // learns what is missing: "abc" reports 3 and needs room for 4.
    if (room < static_cast<std::uint32_t>(n) + 1) return ERROR_MORE_DATA;
    if (n) WideToAnsi(wide.data(), static_cast<int>(wide.size()), className, n);
    className[n] = '\0';
  }
  return ERROR_SUCCESS;
}

std::int32_t RegistryQueryValue(RegistryKey key, const char* name, std::uint32_t* type, void* data,
                                std::uint32_t* bytes) {
  std::wstring wideName = Wide(name);
  DWORD valueType = 0;
  DWORD size = 0;
  LONG result =
      RegQueryValueExW(Handle(key), wideName.c_str(), nullptr, &valueType, nullptr, &size);
  std::vector<BYTE> stored;
  // The value may grow between the two calls; ask again until it fits.
  while (result == ERROR_SUCCESS) {
    stored.resize(size);
    // Goes in as the room and comes back as the size used or needed.
    DWORD got = size;
    result = RegQueryValueExW(Handle(key), wideName.c_str(), nullptr, &valueType,
                              stored.empty() ? nullptr : stored.data(), &got);
    if (result == ERROR_MORE_DATA) {
      // Say 10 bytes were measured and the value has grown to 16: this call reports 16 and the
      // next round offers that.
      size = got;
      result = ERROR_SUCCESS;
      continue;
    }
    // The value may also have shrunk since it was measured; the surplus must not reach the
    // conversion.
    stored.resize(got);
    break;
  }
  if (result != ERROR_SUCCESS) return result;
  if (type) *type = valueType;
  // Type and size are those of the call that delivered the data, so they belong together. The
  // caller's buffer is untouched up to here.
  return RegistryConvertValue(valueType, stored.data(), static_cast<std::uint32_t>(stored.size()),
                              data, bytes);
}

}  // namespace platform
