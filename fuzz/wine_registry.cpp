// Fuzz target: arbitrary text read as a saved Wine registry, looking up keys that stress
// the redirection, links and escapes.
#include <cstdint>
#include <string_view>

#include "platform/wine_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const char16_t* paths[] = {u"",
                             u"Software",
                             u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ポルカミナ",
                             u"Software\\Key",
                             u"Software\\Wow6432Node\\Key",
                             u"A\\B\\C\\D"};
  for (const char16_t* path : paths) {
    platform::WineRegistryKey key;
    platform::WineRegistryFind(text, path, &key);
  }
  return 0;
}
