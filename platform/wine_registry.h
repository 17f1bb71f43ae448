// The text form in which Wine saves a registry tree (system.reg, user.reg): looking one
// key up in it. Plain C++ with no system calls, so every target can test and fuzz it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct WineRegistryValue {
  std::u16string name;  // "" for the key's default value
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;  // as the registry holds it: strings in UTF-16LE
};

struct WineRegistryKey {
  std::u16string className;
  std::vector<WineRegistryValue> values;
};

enum class WineRegistryLookup { kFound, kNotFound, kNotRegistry };

// Finds the key at `path` (components separated by "\", compared without regard to case
// as the registry compares them) in the saved text of a tree. A key exists when it is
// saved or when a saved key lies below it, since Wine leaves out keys that hold nothing
// but sub-keys. The lookup sees the tree as a 32-bit program does: in a 64-bit prefix
// "Software\..." is read from "Software\Wow6432Node\...", and symbolic-link keys are
// followed.
WineRegistryLookup WineRegistryFind(std::string_view text, std::u16string_view path,
                                    WineRegistryKey* key);

// The registry's case folding of one UTF-16 unit (to upper case).
char16_t WineRegistryUpcase(char16_t c);

}  // namespace platform
