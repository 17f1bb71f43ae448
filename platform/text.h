// Text conversion. The library's byte text is code page 932 (Shift-JIS) on every build,
// whatever the machine's locale; wide text is UTF-16.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Both follow the system conversion calls of Windows: a count of -1 means the source is
// zero-terminated and the terminator is converted (and counted) too; with no destination
// (or a destination count of 0) the result is the number of units the conversion needs.
// Returns the units written, or 0 when the destination is too small or nothing converts.
// A byte sequence with no mapping becomes U+30FB; a UTF-16 unit with no mapping becomes "?".
int AnsiToWide(const char* src, int srcCount, char16_t* dst, int dstCount);
int WideToAnsi(const char16_t* src, int srcCount, char* dst, int dstCount);

// True when `c` begins a double-byte character of code page 932.
inline bool IsAnsiLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// One character of code page 932 text, read as Windows reads it: a lead byte followed by a
// trail byte (0x40..0x7E, 0x80..0xFC) is one character of two bytes; any other byte stands
// alone, so in "\x81/" the "/" is a separator of its own. `valid` says whether the code page
// defines the character: a lone lead byte, 0x80, 0xA0, 0xFD..0xFF and unmapped double-byte
// codes are not characters. `left` (at least 1) bounds the read.
struct AnsiChar {
  std::size_t length;
  bool valid;
};
AnsiChar NextAnsiChar(const char* text, std::size_t left);

// A code page 932 name as Windows compares names: converted to UTF-16 and upper-cased one
// unit at a time. Every character code page 932 holds that has a case folds: ASCII and
// full-width Latin letters, Greek, Cyrillic and the small Roman numerals.
std::u16string FoldAnsiName(const std::string& name);

// The one UTF-8 decoder. Strict: an overlong form, a surrogate, a code past U+10FFFF or a
// sequence cut short is no character. Every caller names what becomes of such bytes:
//   kRefuse   the whole text is refused: paths and names, where a lossy decode would name
//             another file (Utf8ToAnsi also refuses a character code page 932 lacks);
//   kReplace  each byte that starts no character becomes U+FFFD: text that is only shown.
enum class Utf8Policy { kRefuse, kReplace };

// One character of UTF-8 text: its code point and length, or (not `valid`) U+FFFD and a
// length of 1 for a byte that starts no character. `left` (at least 1) bounds the read.
struct Utf8Char {
  std::uint32_t codePoint;
  std::size_t length;
  bool valid;
};
Utf8Char NextUtf8Char(const char* text, std::size_t left);

// Conversions for the tools and for the Linux side of the platform layer. Under kReplace
// the result is always there; under kRefuse it is missing when the text was refused.
std::string AnsiToUtf8(const std::string& ansi);
std::optional<std::string> Utf8ToAnsi(const std::string& utf8, Utf8Policy policy);
std::optional<std::u16string> Utf8ToWide(const std::string& utf8, Utf8Policy policy);
std::string WideToUtf8(const std::u16string& wide);

}  // namespace platform
