// Value conversion shared by the registry backends: string types go from UTF-16 to code
// page 932 the way the system's byte-string query converts them.
#include <cstring>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"

namespace platform {

// The size needed goes into *bytes before the room is checked, so a caller can pass null data, or
// too small a buffer, and call again with enough.
std::int32_t RegistryConvertValue(std::uint32_t type, const std::uint8_t* stored,
                                  std::uint32_t storedBytes, void* data, std::uint32_t* bytes) {
  std::vector<char> converted;
  const void* source = stored;
  std::uint32_t size = storedBytes;
  if (type == kRegistryString || type == kRegistryExpandString || type == kRegistryMultiString) {
    // An odd last byte is dropped: 5 stored bytes give 2 units.
    std::vector<char16_t> units(storedBytes / 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<char16_t>(stored[2 * i] | (stored[2 * i + 1] << 8));
    }
    // The explicit count carries inner and closing terminators through, which a multi-string
    // needs: 41 00 00 00 becomes 41 00, size 2.
    int n =
        units.empty() ? 0 : WideToAnsi(units.data(), static_cast<int>(units.size()), nullptr, 0);
    converted.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0) WideToAnsi(units.data(), static_cast<int>(units.size()), converted.data(), n);
    source = converted.data();
    size = static_cast<std::uint32_t>(converted.size());
  }
  if (!bytes) return data ? 87 : kRegistrySuccess;  // ERROR_INVALID_PARAMETER
  std::uint32_t room = *bytes;
  *bytes = size;
  if (!data) return kRegistrySuccess;
  if (room < size) return kRegistryMoreData;
  // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
  if (size) std::memcpy(data, source, size);
  return kRegistrySuccess;
}

}  // namespace platform
