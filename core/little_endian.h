// Little-endian fields in byte buffers: the archive's records, PE images and their
// resources store every number this way. Reads and writes go byte by byte, so they need
// no alignment and give the same result on any host.
#pragma once
#include <cstdint>

inline std::uint16_t ESLReadLE16(const void* at) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t ESLReadLE32(const void* at) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(at);
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t ESLReadLE64(const void* at) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(at);
  return ESLReadLE32(p) | (static_cast<std::uint64_t>(ESLReadLE32(p + 4)) << 32);
}

inline void ESLWriteLE16(void* at, std::uint16_t value) {
  std::uint8_t* p = static_cast<std::uint8_t*>(at);
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void ESLWriteLE32(void* at, std::uint32_t value) {
  std::uint8_t* p = static_cast<std::uint8_t*>(at);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void ESLWriteLE64(void* at, std::uint64_t value) {
  std::uint8_t* p = static_cast<std::uint8_t*>(at);
  ESLWriteLE32(p, static_cast<std::uint32_t>(value));
  ESLWriteLE32(p + 4, static_cast<std::uint32_t>(value >> 32));
}
