// The parts of text conversion that need no system call: UTF-8 and the helpers built on it.
#include "platform/text.h"

#include <cstdint>

namespace platform {

std::string WideToUtf8(const std::u16string& w) {
  std::string out;
  out.reserve(w.size() * 3);
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::uint32_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 &&
        w[i + 1] <= 0xDFFF) {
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

std::u16string Utf8ToWide(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::uint32_t c;
    int extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    if (!ok) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

AnsiChar NextAnsiChar(const char* text, std::size_t left) {
  const unsigned char b = static_cast<unsigned char>(text[0]);
  if (IsAnsiLeadByte(b)) {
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
  return {1, b < 0x80 || (b >= 0xA1 && b <= 0xDF)};
}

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

std::string AnsiToUtf8(const std::string& ansi) {
  if (ansi.empty()) return {};
  int n = AnsiToWide(ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (n <= 0) return {};
  std::u16string w(static_cast<std::size_t>(n), u'\0');
  AnsiToWide(ansi.data(), static_cast<int>(ansi.size()), w.data(), n);
  return WideToUtf8(w);
}

std::string Utf8ToAnsi(const std::string& utf8) {
  std::u16string w = Utf8ToWide(utf8);
  if (w.empty()) return {};
  int n = WideToAnsi(w.data(), static_cast<int>(w.size()), nullptr, 0);
  if (n <= 0) return {};
  std::string a(static_cast<std::size_t>(n), '\0');
  WideToAnsi(w.data(), static_cast<int>(w.size()), a.data(), n);
  return a;
}

}  // namespace platform
