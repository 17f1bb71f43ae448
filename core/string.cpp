#include "core/string.h"

#include "platform/text.h"

ESL_IMPLEMENT_TYPE_INFO(EString, "EString")

EString::EString(const char16_t* wide, std::int32_t count) {
  int needed = wide ? platform::WideToAnsi(wide, count, nullptr, 0) : 0;
  // With count -1 the terminator is converted and counted too.
  int length = needed - (count < 0 ? 1 : 0);
  // Nothing to convert still gives a one-character buffer holding the terminator.
  std::uint32_t capacity = length > 0 ? GrowCapacity(static_cast<std::uint32_t>(length)) : 1;
  if (!AllocBuffer(capacity) || length <= 0) return;
  int written = platform::WideToAnsi(wide, count, m_text, static_cast<int>(m_capacity));
  if (written <= 0) {
    m_text[0] = 0;
    return;
  }
  m_length = static_cast<std::uint32_t>(length);
  m_text[m_length] = 0;
}

EString::EString(std::uint32_t value, std::int32_t digits) {
  if (!AllocBuffer(digits > 32 ? static_cast<std::uint32_t>(digits) : 32)) return;
  if (digits <= 0) {
    digits = 1;
    while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::uint32_t n = static_cast<std::uint32_t>(digits);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Positions beyond the eighth digit are padding: a 32-bit value has no bits there.
    std::uint32_t nibble = i < 8 ? (value >> (4 * i)) & 0x0F : 0;
    m_text[n - 1 - i] = kHex[nibble];
  }
  m_text[n] = 0;
  m_length = n;
}

EString EString::Right(std::uint32_t count) const {
  if (!m_text) return EString();
  if (m_length < count) return EString(m_text, static_cast<std::int32_t>(m_length));
  return EString(m_text + m_length - count, static_cast<std::int32_t>(count));
}

int EString::CompareNoCase(const char* text) const {
  if (!text) text = "";
  for (std::uint32_t i = 0; i < m_length; ++i) {
    unsigned a = static_cast<unsigned char>(m_text[i]);
    unsigned b = static_cast<unsigned char>(text[i]);
    if (a != b) {
      if (a >= 'a' && a <= 'z') a -= 0x20;
      if (b >= 'a' && b <= 'z') b -= 0x20;
      if (a != b) return static_cast<int>(a) - static_cast<int>(b);
    }
    // A zero inside this string meets the other's terminator: this one is longer, and
    // the other text must not be read beyond its end.
    if (b == 0) return 1;
  }
  return -static_cast<int>(static_cast<unsigned char>(text[m_length]));
}

EString EString::GetFileDirectory() const {
  std::uint32_t end = 0;
  std::uint32_t i = 0;
  while (i < m_length) {
    unsigned char c = static_cast<unsigned char>(m_text[i]);
    if (platform::IsAnsiLeadByte(c)) {
      i += 2;
      continue;
    }
    if (c == '\\' || c == '/') end = i + 1;
    ++i;
  }
  return EString(m_text, static_cast<std::int32_t>(end));
}

EString operator+(const EString& a, const char* b) {
  EString result(a);
  result += b;
  return result;
}

EString operator+(const EString& a, const EString& b) {
  EString result(a);
  result += b;
  return result;
}
