/*
 * Fills a UTF-16 string from code page 932 text in two conversion calls: the first, without a
 * buffer, only measures, and the second writes into storage sized from that result.
 */
#include "core/wide_string.h"

#include "platform/text.h"

ESL_IMPLEMENT_TYPE_INFO(EWideString, "EWideString")

EWideString::EWideString(const char* ansi, std::int32_t count) {
  int needed = ansi ? platform::AnsiToWide(ansi, count, nullptr, 0) : 0;
  // With count -1 the terminator is converted and counted too.
  int length = needed - (count < 0 ? 1 : 0);
  // Nothing to convert still gives a one-character buffer holding the terminator.
  std::uint32_t capacity = length > 0 ? GrowCapacity(static_cast<std::uint32_t>(length)) : 1;
  if (!AllocBuffer(capacity) || length <= 0) return;
  int written = platform::AnsiToWide(ansi, count, m_text, static_cast<int>(m_capacity));
  // A failed second conversion gives an empty text rather than a length over unwritten characters.
  if (written <= 0) {
    m_text[0] = 0;
    return;
  }
  m_length = static_cast<std::uint32_t>(length);
  m_text[m_length] = 0;
}

EWideString& EWideString::operator=(const char* ansi) {
  if (!ansi) {
    if (!AllocBuffer(1)) return *this;
    m_length = 0;
    m_text[0] = 0;
    return *this;
  }
  int needed = platform::AnsiToWide(ansi, -1, nullptr, 0);
  // The measured size includes the terminator, so "abc" measures 4 and gives length 3.
  std::uint32_t length = needed > 0 ? static_cast<std::uint32_t>(needed - 1) : 0;
  if (!AllocBuffer(GrowCapacity(length))) return *this;
  int written = length ? platform::AnsiToWide(ansi, -1, m_text, static_cast<int>(m_capacity)) : 0;
  m_length = written > 0 ? length : 0;
  m_text[m_length] = 0;
  return *this;
}
