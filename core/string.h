// EString: the library's byte string, in code page 932 (Shift-JIS) on every target.
#pragma once
#include "core/generic_string.h"

class EString : public EGenericString<char> {
  ESL_DECLARE_TYPE_INFO(EString, EGenericString<char>)

 public:
  EString() = default;
  EString(const char* text) : EGenericString<char>(text) {}
  EString(const char* text, std::int32_t count) : EGenericString<char>(text, count) {}
  EString(const EString& other) : EGenericString<char>(other) {}
  // Converts UTF-16 to code page 932; count -1: zero-terminated. A null text or a
  // conversion that yields nothing gives "" with a one-character buffer.
  explicit EString(const char16_t* wide, std::int32_t count = -1);
  // Upper-case hexadecimal. digits <= 0: as many as the value needs (at least one);
  // more digits pad with "0" on the left, fewer keep only the low ones.
  EString(std::uint32_t value, std::int32_t digits);

  EString& operator=(const EString& other) {
    AssignString(other);
    return *this;
  }
  EString& operator=(const char* text) {
    AssignText(text);
    return *this;
  }
  EString& operator+=(char c) {
    AppendChar(c);
    return *this;
  }
  EString& operator+=(const char* text) {
    AppendText(text, TextLength(text));
    return *this;
  }
  EString& operator+=(const EString& other) {
    AppendText(other.m_text, other.m_length);
    return *this;
  }

  // The last `count` characters (all of them when the string is shorter).
  EString Right(std::uint32_t count) const;
  // 0 when equal ignoring ASCII case. Bytes "a"-"z" fold to upper case (also a second byte
  // of a double-byte character) and compare as unsigned values, a shorter prefix first:
  // the total order the archive directory is sorted and searched by.
  int CompareNoCase(const char* text) const;
  // The leading part up to and including the last "\" or "/" (never the second byte of a
  // double-byte character); "" without a buffer when there is none.
  EString GetFileDirectory() const;

  friend EString operator+(const EString& a, const char* b);
  friend EString operator+(const EString& a, const EString& b);
};
