/*
 * Keeps one registry key open at a time and reads its values as text: a query on the key gives its
 * largest value's size, then a buffer made from that receives the named value. Each failed step
 * yields the caller's default.
 */
#include "io/registry_key.h"

#include "core/stream_buffer.h"

ESL_IMPLEMENT_TYPE_INFO(ERegistryKey, "ERegistryKey")

namespace {
constexpr std::uint32_t kClassNameRoom = 256;
}

ERegistryKey::~ERegistryKey() { Close(); }

int ERegistryKey::Open(HKey root, const char* path, std::uint32_t access, const char* winePrefix) {
  Close();
  HKey key = 0;
  if (platform::RegistryOpen(root, path, access, &key, winePrefix) != platform::kRegistrySuccess)
    return 1;
  m_key = key;
  m_open = 1;
  return 0;
}

std::int32_t ERegistryKey::Close() {
  if (!m_open) return 0;
  std::int32_t result = platform::RegistryClose(m_key);
  // After a failed close the handle and flag stay set, so a later Close or the destructor tries
  // again.
  if (result == platform::kRegistrySuccess) {
    m_open = 0;
    m_key = 0;
  }
  return result;
}

EString ERegistryKey::GetValue(const char* name, const char* defaultText) {
  // The class name is asked for, as the system's query wants a place for it, but unused.
  EString className;
  className.AllocBuffer(kClassNameRoom + 1);
  std::uint32_t classChars = kClassNameRoom;
  std::uint32_t largest = 0;
  HKey key = m_open ? m_key : 0;
  std::int32_t result =
      platform::RegistryQueryInfo(key, className.GetBuffer(), &classChars, &largest);
  // If 300 comes back, the second query gets 301; the bound keeps that added one from wrapping.
  if (result == platform::kRegistryMoreData && classChars < 0xFFFFFFFEu) {
    className.AllocBuffer(classChars + 1);
    classChars += 1;
    result = platform::RegistryQueryInfo(key, className.GetBuffer(), &classChars, &largest);
  }
  // The sum largest + 2 must fit 32 bits: 0xFFFFFFFD gives 0xFFFFFFFF, one more would wrap to 0.
  if (result != platform::kRegistrySuccess || largest > 0xFFFFFFFFu - 2) {
    return EString(defaultText);
  }

  // Two spare bytes beyond the largest value, so the text always ends in zero bytes.
  EStreamBuffer buffer;
  std::uint8_t* data = static_cast<std::uint8_t*>(buffer.GetBuffer(largest + 2));
  if (!data) return EString(defaultText);
  for (std::uint32_t i = 0; i < largest + 2; ++i) data[i] = 0;
  std::uint32_t type = 0;
  std::uint32_t size = largest;
  if (platform::RegistryQueryValue(key, name, &type, data, &size) != platform::kRegistrySuccess) {
    return EString(defaultText);
  }
  // Bytes a, b, 0, c give length 2; without a zero, size ends the text.
  std::uint32_t length = 0;
  while (length < size && data[length] != 0) ++length;
  return EString(reinterpret_cast<const char*>(data), static_cast<std::int32_t>(length));
}
