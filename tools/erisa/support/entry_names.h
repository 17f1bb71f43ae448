// Archive entry names on the host: their code page 932 text to and from UTF-8, the names
// that cannot be a path component, and text made safe to show.
#pragma once
#include <optional>
#include <string>

namespace erisa {

// Why an archive entry name cannot be written as one path component, or "" when it can.
// The name is the archive's code page 932 text.
std::string EntryNameProblem(const std::string& sjis);

// The archive's code page 932 form of a UTF-8 host name; empty when the name has none
// (some character would not survive the way back).
std::optional<std::string> ToArchiveName(const std::string& utf8);
std::string ToUtf8(const std::string& sjis);
// A UTF-8 text with control characters shown as \xNN, for messages and listings.
std::string Printable(const std::string& utf8);
// "a/b/c" in UTF-8 from the archive's path components.
template <typename Range>
std::string JoinPath(const Range& sjisParts) {
  std::string out;
  for (const auto& p : sjisParts) {
    if (!out.empty()) out += '/';
    out += ToUtf8(p);
  }
  return out;
}

}  // namespace erisa
