// The system registry, one open key at a time, with every text in code page 932.
// Windows: the real registry through the wide calls. POSIX: read only, the machine tree of
// a Wine prefix as Wine saves it (system.reg), so Linux callers see what Wine's programs see.
#pragma once
#include <cstdint>

namespace platform {

// An open key or a predefined root, held as an integer (a Windows HKEY value).
typedef std::uintptr_t RegistryKey;
constexpr RegistryKey kRegistryLocalMachine = 0x80000002u;

enum : std::uint32_t {
  kRegistryRead = 0x00020019u,       // KEY_READ
  kRegistryAllAccess = 0x000F003Fu,  // KEY_ALL_ACCESS
};

// Results are the system's error codes; these are the ones callers look at.
enum : std::int32_t {
  kRegistrySuccess = 0,
  kRegistryNotFound = 2,
  kRegistryAccessDenied = 5,
  kRegistryMoreData = 234,
};

// Value types as the registry stores them.
enum : std::uint32_t {
  kRegistryString = 1,
  kRegistryExpandString = 2,
  kRegistryBinary = 3,
  kRegistryDword = 4,
  kRegistryMultiString = 7,
};

// Opens `path` (may be empty: the key itself) below `root`. POSIX: access that asks to
// change anything is refused with kRegistryAccessDenied, since the prefix is only read;
// `winePrefix` is the Wine prefix (a UTF-8 host folder) whose system.reg is the machine
// tree, null or empty for the default: $WINEPREFIX, else ~/.wine (platform/wine_prefix.h). A key
// opened below an open key reads that key's prefix. Windows: the system's registry; `winePrefix` is
// not used.
std::int32_t RegistryOpen(RegistryKey root, const char* path, std::uint32_t access,
                          RegistryKey* key, const char* winePrefix = nullptr);
std::int32_t RegistryClose(RegistryKey key);

// The key's class name into `className` (room for *classChars bytes, terminator
// included; *classChars becomes its length), and the size of its largest value data.
// A class name that does not fit gives kRegistryMoreData with *classChars set to the
// length it needs. Either output may be null.
std::int32_t RegistryQueryInfo(RegistryKey key, char* className, std::uint32_t* classChars,
                               std::uint32_t* maxValueBytes);

// One value's type and data, string types converted to code page 932 (as the system's
// byte-string call returns them; a stored terminator stays, none is added). `data` null:
// only the size. Data that does not fit gives kRegistryMoreData and the size it needs.
// A null or empty name is the key's default value.
std::int32_t RegistryQueryValue(RegistryKey key, const char* name, std::uint32_t* type, void* data,
                                std::uint32_t* bytes);

// Shared by both backends: stored value data (string types as UTF-16LE) in the form
// RegistryQueryValue returns.
std::int32_t RegistryConvertValue(std::uint32_t type, const std::uint8_t* stored,
                                  std::uint32_t storedBytes, void* data, std::uint32_t* bytes);

}  // namespace platform
