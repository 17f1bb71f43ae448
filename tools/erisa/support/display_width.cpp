#include "tools/erisa/support/display_width.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace erisa {

namespace {

// The next code point of a UTF-8 text from `at`, moving past it. Shown only: a byte that
// starts no character is one replacement character of its own.
std::uint32_t NextCodePoint(const std::string& s, std::size_t& at) {
  const platform::Utf8Char c = platform::NextUtf8Char(s.data() + at, s.size() - at);
  at += c.length;
  return c.codePoint;
}

int CodePointWidth(std::uint32_t cp) {
  if (cp >= 0x300 && cp <= 0x36F) return 0;  // combining marks
  static const std::uint32_t kWide[][2] = {{0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF},
                                           {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF},
                                           {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F},
                                           {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD}};
  for (const auto& range : kWide) {
    if (cp >= range[0] && cp <= range[1]) return 2;
  }
  return 1;
}

}  // namespace

int DisplayWidth(const std::string& utf8) {
  int width = 0;
  for (std::size_t at = 0; at < utf8.size();) width += CodePointWidth(NextCodePoint(utf8, at));
  return width;
}

std::string FitFromEnd(const std::string& utf8, int width) {
  if (DisplayWidth(utf8) <= width) return utf8;
  std::vector<std::pair<std::size_t, int>> starts;  // each character's offset and width
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t from = at;
    starts.emplace_back(from, CodePointWidth(NextCodePoint(utf8, at)));
  }
  int used = 3;
  std::size_t cut = utf8.size();
  for (auto it = starts.rbegin(); it != starts.rend() && used + it->second <= width; ++it) {
    used += it->second;
    cut = it->first;
  }
  return "..." + utf8.substr(cut);
}

}  // namespace erisa
