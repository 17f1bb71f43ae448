// The parts of text conversion that need no system call: UTF-8 and the helpers built on it.
#include "platform/text.h"

#include <cstdint>
#include <optional>

namespace platform {

std::string WideToUtf8(const std::u16string& w) {
  std::string out;
  // Three bytes per unit is the most needed, since a surrogate pair takes four bytes for two
  // units.
  out.reserve(w.size() * 3);
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::uint32_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 &&
        w[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Decodes the character at the start of `text`; `left` must be at least 1, as the lead byte is
// read unchecked. Malformed input gives U+FFFD with length 1, so a caller that goes on moves
// forward and tries again at the very next byte.
Utf8Char NextUtf8Char(const char* text, std::size_t left) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  constexpr Utf8Char kNone = {0xFFFD, 1, false};
  // The second byte's range decides what the lead allows: no overlong form (C0, C1, E0 80..9F,
  // F0 80..8F), no surrogate (ED A0..BF), nothing past U+10FFFF (F4 90.., F5..).
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kNone;
  }
  // The length is tested first, so no byte past `left` is read when a sequence is cut short.
  if (left < length || byte(1) < low || byte(1) > high) return kNone;
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E3 81 82
  // starts as 3, becomes 0xC1, then 0x3042.
  std::uint32_t c = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return kNone;
    c = (c << 6) | (byte(k) & 0x3F);
  }
  return {c, length, true};
}

// Under kRefuse the first malformed byte ends the conversion with nullopt; otherwise each such
// byte becomes one U+FFFD. Empty input gives an empty string, not nullopt.
std::optional<std::u16string> Utf8ToWide(const std::string& utf8, Utf8Policy policy) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Char ch = NextUtf8Char(utf8.data() + i, utf8.size() - i);
    if (!ch.valid && policy == Utf8Policy::kRefuse) return std::nullopt;
    i += ch.length;
    std::uint32_t c = ch.codePoint;
    if (c >= 0x10000) {
      // 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Measures the character at the start of `text` and tells whether it has a mapping; `left` must be
// at least 1. A lead byte with an impossible second byte counts as one bad byte, so an ASCII
// character after it, such as a line break, is not swallowed.
AnsiChar NextAnsiChar(const char* text, std::size_t left) {
  const unsigned char b = static_cast<unsigned char>(text[0]);
  if (IsAnsiLeadByte(b)) {
    // A missing second byte is taken as 0, which lies outside both ranges below.
    const unsigned char t = left >= 2 ? static_cast<unsigned char>(text[1]) : 0;
    if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) {
      // The conversion's replacement character is also a real one (0x81 0x45).
      char16_t unit = 0;
      bool mapped =
          AnsiToWide(text, 2, &unit, 1) == 1 && (unit != u'\u30FB' || (b == 0x81 && t == 0x45));
      return {2, mapped};
    }
    return {1, false};
  }
  // Single bytes that stand alone are ASCII and the half-width katakana, A1 to DF.
  return {1, b < 0x80 || (b >= 0xA1 && b <= 0xDF)};
}

// Makes a key for comparing names without regard to case. Folding is done on UTF-16 because the
// second byte of a code page 932 character can equal an ASCII letter, and changing it would make
// another character.
std::u16string FoldAnsiName(const std::string& name) {
  std::u16string wide;
  if (!name.empty()) {
    int n = AnsiToWide(name.data(), static_cast<int>(name.size()), nullptr, 0);
    if (n > 0) {
      wide.resize(static_cast<std::size_t>(n));
      AnsiToWide(name.data(), static_cast<int>(name.size()), wide.data(), n);
    }
  }
  for (char16_t& c : wide) {
    // Final sigma is left out here because 0x3C2 - 0x20 is not a letter; the next branch folds it
    // to the same capital as the ordinary sigma.
    if ((c >= u'a' && c <= u'z') || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F) || (c >= 0xFF41 && c <= 0xFF5A)) {
      c = static_cast<char16_t>(c - 0x20);
    } else if (c == 0x3C2) {
      c = 0x3A3;  // final sigma
    } else if (c >= 0x450 && c <= 0x45F) {
      c = static_cast<char16_t>(c - 0x50);
    } else if (c >= 0x2170 && c <= 0x217F) {
      c = static_cast<char16_t>(c - 0x10);
    }
  }
  return wide;
}

// Sizes the text with one call and fills it with a second. The length is passed explicitly, so
// embedded zero bytes are kept; bytes without a mapping come out as U+30FB.
std::string AnsiToUtf8(const std::string& ansi) {
  if (ansi.empty()) return {};
  int n = AnsiToWide(ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (n <= 0) return {};
  std::u16string w(static_cast<std::size_t>(n), u'\0');
  AnsiToWide(ansi.data(), static_cast<int>(ansi.size()), w.data(), n);
  return WideToUtf8(w);
}

// Only kRefuse can give nullopt; RegistryQueryInfo relies on this when it dereferences a kReplace
// result unchecked. There, characters the code page lacks become '?'.
std::optional<std::string> Utf8ToAnsi(const std::string& utf8, Utf8Policy policy) {
  std::optional<std::u16string> w = Utf8ToWide(utf8, policy);
  if (!w) return std::nullopt;
  std::string a;
  if (!w->empty()) {
    int n = WideToAnsi(w->data(), static_cast<int>(w->size()), nullptr, 0);
    if (n > 0) {
      a.resize(static_cast<std::size_t>(n));
      WideToAnsi(w->data(), static_cast<int>(w->size()), a.data(), n);
    }
  }
  // Refused too: a character that code page 932 lacks (it would come back as another).
  if (policy == Utf8Policy::kRefuse && AnsiToUtf8(a) != utf8) return std::nullopt;
  return a;
}

}  // namespace platform
