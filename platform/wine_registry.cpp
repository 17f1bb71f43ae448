// Reader of Wine's saved registry text. The format, as Wine writes it:
//   WINE REGISTRY Version 2
//   #arch=win32                                 (or win64)
//   [Software\\Key\\Sub] 1700000000             key path, "\" doubled, "[" "]" escaped
//   #time=...  #class="..."  #link              key attributes
//   @="text"  "name"=str(2):"..."  "n"=dword:0000002a  "n"=hex(7):6f,00,\   values
//     00,00                                     (hex lines continue after a final "\")
// Texts are ASCII with C escapes (\\ \" \n \t \r \a \b \e \f \v, octal \0..\377) and
// UTF-16 units above 127 as \x followed by up to four hex digits.
#include "platform/wine_registry.h"

#include <unordered_map>

#include "platform/text.h"

namespace platform {
namespace {

constexpr std::string_view kMagic = "WINE REGISTRY Version 2";
constexpr int kMaxLinkHops = 8;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

void SkipBlanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// One character of a hand-edited file may be UTF-8; Wine itself writes only ASCII. A byte
// that starts no character refuses the whole text: a name or a path read another way would
// name another key or file.
bool DecodeUtf8(std::string_view& s, std::u16string* out) {
  const Utf8Char c = NextUtf8Char(s.data(), s.size());
  if (!c.valid) return false;
  s.remove_prefix(c.length);
  if (c.codePoint >= 0x10000) {
    const std::uint32_t v = c.codePoint - 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(c.codePoint));
  }
  return true;
}

// Reads an escaped text up to the unescaped `end` character, which is consumed.
bool ParseText(std::string_view& s, char end, std::u16string* out) {
  while (!s.empty()) {
    char c = s.front();
    if (c == end) {
      s.remove_prefix(1);
      return true;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (!DecodeUtf8(s, out)) return false;
      continue;
    }
    s.remove_prefix(1);
    if (c != '\\') {
      out->push_back(static_cast<char16_t>(c));
      continue;
    }
    if (s.empty()) return false;
    c = s.front();
    s.remove_prefix(1);
    switch (c) {
      case 'a': out->push_back(u'\a'); break;
      case 'b': out->push_back(u'\b'); break;
      case 'e': out->push_back(u'\x1b'); break;
      case 'f': out->push_back(u'\f'); break;
      case 'n': out->push_back(u'\n'); break;
      case 'r': out->push_back(u'\r'); break;
      case 't': out->push_back(u'\t'); break;
      case 'v': out->push_back(u'\v'); break;
      case 'x': {
        if (s.empty() || HexDigit(s.front()) < 0) {
          out->push_back(u'x');
          break;
        }
        std::uint32_t unit = 0;
        for (int i = 0; i < 4 && !s.empty() && HexDigit(s.front()) >= 0; ++i) {
          unit = unit * 16 + static_cast<std::uint32_t>(HexDigit(s.front()));
          s.remove_prefix(1);
        }
        out->push_back(static_cast<char16_t>(unit));
        break;
      }
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        std::uint32_t unit = static_cast<std::uint32_t>(c - '0');
        for (int i = 0; i < 2 && !s.empty() && s.front() >= '0' && s.front() <= '7'; ++i) {
          unit = unit * 8 + static_cast<std::uint32_t>(s.front() - '0');
          s.remove_prefix(1);
        }
        out->push_back(static_cast<char16_t>(unit));
        break;
      }
      default: out->push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    }
  }
  return false;
}

bool ParseHexNumber(std::string_view& s, std::uint32_t* value) {
  std::uint32_t v = 0;
  int digits = 0;
  while (!s.empty() && HexDigit(s.front()) >= 0 && digits < 8) {
    v = v * 16 + static_cast<std::uint32_t>(HexDigit(s.front()));
    s.remove_prefix(1);
    ++digits;
  }
  *value = v;
  return digits > 0;
}

void AppendUnits(const std::u16string& text, std::vector<std::uint8_t>* data) {
  for (char16_t u : text) {
    data->push_back(static_cast<std::uint8_t>(u & 0xFF));
    data->push_back(static_cast<std::uint8_t>(u >> 8));
  }
}

std::u16string Fold(std::u16string_view s) {
  std::u16string folded(s);
  for (char16_t& c : folded) c = WineRegistryUpcase(c);
  return folded;
}

// Path components, folded; empty components are dropped.
std::vector<std::u16string> SplitPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'\\') {
      if (i > start) parts.push_back(Fold(path.substr(start, i - start)));
      start = i + 1;
    }
  }
  return parts;
}

class LineReader {
 public:
  explicit LineReader(std::string_view text) : m_text(text) {}
  bool Next(std::string_view* line) {
    if (m_pos >= m_text.size()) return false;
    std::size_t end = m_text.find('\n', m_pos);
    if (end == std::string_view::npos) end = m_text.size();
    *line = m_text.substr(m_pos, end - m_pos);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    m_pos = end + 1;
    return true;
  }
  // Looks at the next line without taking it.
  bool Peek(std::string_view* line) {
    std::size_t saved = m_pos;
    bool got = Next(line);
    m_pos = saved;
    return got;
  }

 private:
  std::string_view m_text;
  std::size_t m_pos = 0;
};

// Hex bytes "aa,bb,\" with continuation lines.
bool ParseHexBytes(std::string_view s, LineReader& lines, std::vector<std::uint8_t>* data) {
  for (;;) {
    SkipBlanks(s);
    if (s.empty()) return true;
    if (s.front() == '\\') {
      if (!lines.Next(&s)) return true;
      continue;
    }
    int hi = HexDigit(s.front());
    if (hi < 0) return false;
    s.remove_prefix(1);
    int value = hi;
    if (!s.empty() && HexDigit(s.front()) >= 0) {
      value = value * 16 + HexDigit(s.front());
      s.remove_prefix(1);
    }
    data->push_back(static_cast<std::uint8_t>(value));
    SkipBlanks(s);
    if (!s.empty() && s.front() == ',') s.remove_prefix(1);
  }
}

// One value line (and its continuations). False for a line that is not a value.
bool ParseValue(std::string_view s, LineReader& lines, WineRegistryValue* value) {
  value->name.clear();
  value->data.clear();
  if (!s.empty() && s.front() == '@') {
    s.remove_prefix(1);
  } else if (!s.empty() && s.front() == '"') {
    s.remove_prefix(1);
    if (!ParseText(s, '"', &value->name)) return false;
  } else {
    return false;
  }
  SkipBlanks(s);
  if (s.empty() || s.front() != '=') return false;
  s.remove_prefix(1);
  SkipBlanks(s);

  std::uint32_t type = 1;
  if (StartsWith(s, "str(")) {
    s.remove_prefix(4);
    if (!ParseHexNumber(s, &type) || !StartsWith(s, "):")) return false;
    s.remove_prefix(2);
  }
  if (!s.empty() && s.front() == '"') {
    s.remove_prefix(1);
    std::u16string text;
    if (!ParseText(s, '"', &text)) return false;
    text.push_back(u'\0');  // the registry holds the terminator
    value->type = type;
    AppendUnits(text, &value->data);
    return true;
  }
  if (StartsWith(s, "dword:")) {
    s.remove_prefix(6);
    std::uint32_t v = 0;
    if (!ParseHexNumber(s, &v)) return false;
    value->type = 4;
    for (int i = 0; i < 4; ++i) value->data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return true;
  }
  if (StartsWith(s, "hex:")) {
    s.remove_prefix(4);
    value->type = 3;
  } else if (StartsWith(s, "hex(")) {
    s.remove_prefix(4);
    if (!ParseHexNumber(s, &value->type) || !StartsWith(s, "):")) return false;
    s.remove_prefix(2);
  } else {
    return false;
  }
  return ParseHexBytes(s, lines, &value->data);
}

// A key header "[path] stamp": the path's folded components.
bool ParseKeyHeader(std::string_view s, std::vector<std::u16string>* parts) {
  if (s.empty() || s.front() != '[') return false;
  s.remove_prefix(1);
  std::u16string path;
  if (!ParseText(s, ']', &path)) return false;
  *parts = SplitPath(path);
  return true;
}

struct KeyBody {
  bool isLink = false;
  std::u16string linkTarget;
  WineRegistryKey key;
};

// The attribute and value lines after a key header, up to the next header. Values are
// found again by folded name through an index: a key of many thousand values must not cost
// a scan of all earlier ones per line.
void ReadKeyBody(LineReader& lines, KeyBody* body) {
  static const std::u16string kLinkValue = Fold(u"SymbolicLinkValue");
  std::unordered_map<std::u16string, std::size_t> index;  // folded name -> position
  std::string_view line;
  while (lines.Peek(&line) && !(StartsWith(line, "["))) {
    lines.Next(&line);
    if (line == "#link") {
      body->isLink = true;
    } else if (StartsWith(line, "#class=\"")) {
      line.remove_prefix(8);
      std::u16string cls;
      if (ParseText(line, '"', &cls)) body->key.className = cls;
    } else if (!line.empty() && (line.front() == '"' || line.front() == '@')) {
      WineRegistryValue value;
      if (!ParseValue(line, lines, &value)) continue;
      std::u16string folded = Fold(value.name);
      if (kLinkValue == folded && value.type == 6) {
        body->linkTarget.clear();
        for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
          body->linkTarget.push_back(
              static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8)));
        }
      }
      auto known = index.emplace(std::move(folded), body->key.values.size());
      if (known.second) {
        body->key.values.push_back(std::move(value));
      } else {
        // A later line wins, as when Wine loads the file.
        body->key.values[known.first->second] = std::move(value);
      }
    }
  }
}

bool IsPrefix(const std::vector<std::u16string>& prefix, const std::vector<std::u16string>& path) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] != path[i]) return false;
  }
  return true;
}

// A link target "\REGISTRY\Machine\Software\..." as components below the machine root.
bool LinkTargetParts(const std::u16string& target, std::vector<std::u16string>* parts) {
  std::vector<std::u16string> all = SplitPath(target);
  if (all.size() < 2 || all[0] != u"REGISTRY" || all[1] != u"MACHINE") return false;
  parts->assign(all.begin() + 2, all.end());
  return true;
}

}  // namespace

char16_t WineRegistryUpcase(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    bool oddLower = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
    bool evenLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((oddLower && (c & 1)) || (evenLower && !(c & 1))) return static_cast<char16_t>(c - 1);
    return c;
  }
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) {
    return static_cast<char16_t>(c - 0x20);
  }
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0x20);
  return c;
}

WineRegistryLookup WineRegistryFind(std::string_view text, std::u16string_view path,
                                    WineRegistryKey* key) {
  LineReader lines(text);
  std::string_view line;
  if (!lines.Next(&line) || !StartsWith(line, kMagic)) return WineRegistryLookup::kNotRegistry;

  bool win64 = false;
  while (lines.Peek(&line) && !StartsWith(line, "[")) {
    lines.Next(&line);
    if (line == "#arch=win64") win64 = true;
  }

  std::vector<std::u16string> wanted = SplitPath(path);
  if (win64 && !wanted.empty() && wanted[0] == u"SOFTWARE" &&
      !(wanted.size() > 1 && wanted[1] == u"WOW6432NODE")) {
    wanted.insert(wanted.begin() + 1, u"WOW6432NODE");
  }

  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    LineReader scan(text);
    bool found = wanted.empty();
    WineRegistryKey result;
    std::size_t linkLength = 0;  // components of the shortest link on the path; 0: none
    std::u16string linkTarget;
    std::vector<std::u16string> parts;
    while (scan.Next(&line)) {
      if (!ParseKeyHeader(line, &parts)) continue;
      bool onPath = IsPrefix(parts, wanted);
      bool below = !onPath && IsPrefix(wanted, parts);
      if (below) found = true;
      if (!onPath) continue;
      KeyBody body;
      ReadKeyBody(scan, &body);
      if (body.isLink && !parts.empty() && (linkLength == 0 || parts.size() < linkLength)) {
        linkLength = parts.size();
        linkTarget = body.linkTarget;
      }
      if (parts.size() == wanted.size()) {
        found = true;
        if (!body.key.className.empty()) result.className = body.key.className;
        for (auto& v : body.key.values) result.values.push_back(std::move(v));
      }
    }
    if (linkLength != 0) {
      std::vector<std::u16string> target;
      if (!LinkTargetParts(linkTarget, &target)) return WineRegistryLookup::kNotFound;
      target.insert(target.end(), wanted.begin() + static_cast<std::ptrdiff_t>(linkLength),
                    wanted.end());
      wanted = std::move(target);
      continue;
    }
    if (!found) return WineRegistryLookup::kNotFound;
    if (key) *key = std::move(result);
    return WineRegistryLookup::kFound;
  }
  return WineRegistryLookup::kNotFound;  // links that lead round in a circle
}

}  // namespace platform
