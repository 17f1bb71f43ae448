/*
 * Checks archive entry names, converts them between code page 932 and UTF-8, and escapes control
 * characters for display, leaving the conversions to the platform layer.
 */
#include "tools/erisa/support/entry_names.h"

#include <cstdio>

#include "patch/entry_name.h"
#include "platform/text.h"

namespace erisa {

std::string EntryNameProblem(const std::string& sjis) {
  // A zero byte inside the name would end it early for the library.
  if (sjis.find('\0') != std::string::npos) return "a control character in the name";
  switch (ESLCheckEntryName(sjis.c_str())) {
    case EEntryNameFault::None: return std::string();
    case EEntryNameFault::Empty: return "an empty name";
    case EEntryNameFault::Dot: return "the name \".\"";
    case EEntryNameFault::DotDot: return "the name \"..\"";
    case EEntryNameFault::Separator: return "a path separator in the name";
    case EEntryNameFault::Colon: return "a \":\" in the name";
    case EEntryNameFault::Control: return "a control character in the name";
    case EEntryNameFault::NotShiftJis: return "a byte or code that Shift-JIS does not define";
  }
  // Reached only for a fault value with no case above, so such a name is still refused.
  return "an unusable name";
}

std::optional<std::string> ToArchiveName(const std::string& utf8) {
  return platform::Utf8ToAnsi(utf8, platform::Utf8Policy::kRefuse);
}

std::string ToUtf8(const std::string& sjis) { return platform::AnsiToUtf8(sjis); }

std::string Printable(const std::string& utf8) {
  std::string out;
  // Unsigned, so UTF-8 bytes from 0x80 up are copied whole; as negative signed values they would
  // count as below 0x20 and be escaped.
  for (unsigned char c : utf8) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace erisa
