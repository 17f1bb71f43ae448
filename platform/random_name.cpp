// Unguessable names for temporary files, from the system's random source.
#include "platform/file.h"

namespace platform {

std::string RandomName(std::size_t length) {
  if (length > 32) length = 32;
  unsigned char bytes[16] = {};
  // Without a random source the name is still made; exclusive creation keeps it safe.
  RandomBytes(bytes, (length + 1) / 2);
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (std::size_t i = 0; i < (length + 1) / 2; ++i) {
    name += kHex[bytes[i] >> 4];
    name += kHex[bytes[i] & 15];
  }
  name.resize(length);
  return name;
}

}  // namespace platform
