// EWideString: the library's UTF-16 string; converts from and to code page 932.
#pragma once
#include "core/generic_string.h"

class EWideString : public EGenericString<char16_t> {
  ESL_DECLARE_TYPE_INFO(EWideString, EGenericString<char16_t>)

 public:
  EWideString() = default;
  // count < 0: zero-terminated; a count of 0 (or an empty text) gives no buffer.
  EWideString(const char16_t* text, std::int32_t count = -1)
      : EGenericString<char16_t>(text, count) {}
  EWideString(const EWideString& other) : EGenericString<char16_t>(other) {}
  // Converts code page 932 text; count -1: zero-terminated. A null text or a conversion
  // that yields nothing gives "" with a one-character buffer.
  explicit EWideString(const char* ansi, std::int32_t count = -1);

  EWideString& operator=(const EWideString& other) {
    AssignString(other);
    return *this;
  }
  EWideString& operator=(const char16_t* text) {
    AssignText(text);
    return *this;
  }
  // Converts code page 932 text.
  EWideString& operator=(const char* ansi);
  EWideString& operator+=(char16_t c) {
    AppendChar(c);
    return *this;
  }
  EWideString& operator+=(const char16_t* text) {
    AppendText(text, TextLength(text));
    return *this;
  }
  EWideString& operator+=(const EWideString& other) {
    AppendText(other.m_text, other.m_length);
    return *this;
  }
};
