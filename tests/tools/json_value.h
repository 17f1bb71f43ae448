// A strict JSON reader for tests of the tool's --json output (RFC 8259: no trailing
// commas, no comments, escapes checked), so that a test sees the document a script's
// parser would see, or a failure naming where the text stops being JSON.
#pragma once
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace json_test {

// `kind` says which one field holds the value; the others keep their defaults, and a fresh Value
// is null. Members are sorted by name, so their order in the document is lost. Numbers are
// doubles, exact for integers only up to 2^53.
struct Value {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Value> items;
  std::map<std::string, Value> members;

  bool Has(const std::string& key) const { return members.count(key) != 0; }
  // The member `key`; throws when there is none, so a missing field fails the test.
  const Value& operator[](const std::string& key) const {
    // A value that is not an object has no members, so it throws here as well.
    auto it = members.find(key);
    if (it == members.end()) throw std::runtime_error("no member \"" + key + "\"");
    return it->second;
  }
  bool IsNull() const { return kind == Kind::kNull; }
};

// Recursive descent over one cursor, m_at, which only moves forward: ReadValue looks at one
// character to pick a branch and calls itself for nested values. The cursor is not reset, so a
// Reader serves one Document call.
class Reader {
 public:
  explicit Reader(const std::string& text) : m_text(text) {}

  // The whole text as one value; throws std::runtime_error with the offset on any fault.
  Value Document() {
    Value v = ReadValue(0);
    SkipSpace();
    if (m_at != m_text.size()) Fail("text after the document");
    return v;
  }

 private:
  // noreturn lets the readers treat a fault as the end of a branch. The offset is where the cursor
  // stands, which can be just past the offending character.
  [[noreturn]] void Fail(const std::string& why) const {
    throw std::runtime_error("not JSON at offset " + std::to_string(m_at) + ": " + why);
  }
  void SkipSpace() {
    while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\n' ||
                                    m_text[m_at] == '\r' || m_text[m_at] == '\t'))
      ++m_at;
  }
  // Blanks are skipped even when the answer is false, so a failed Take may still move the cursor.
  bool Take(char c) {
    SkipSpace();
    if (m_at < m_text.size() && m_text[m_at] == c) {
      ++m_at;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("expected '") + c + "'");
  }
  // What follows the word is not looked at: "nullx" reads as null, and the x then fails in the
  // caller as text after the document.
  bool Word(const char* word) {
    std::string w(word);
    if (m_text.compare(m_at, w.size(), w) != 0) return false;
    m_at += w.size();
    return true;
  }

  Value ReadValue(int depth) {
    // Bounds the recursion. The outermost value has depth 0, so depth 64 still passes and 65
    // fails.
    if (depth > 64) Fail("nested too deeply");
    SkipSpace();
    if (m_at >= m_text.size()) Fail("the text ends");
    Value v;
    const char c = m_text[m_at];
    if (c == '{') {
      ++m_at;
      v.kind = Value::Kind::kObject;
      // The empty object is settled before the loop; after a comma a name is required, so {"a":1,}
      // fails.
      if (Take('}')) return v;
      do {
        SkipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != '"') Fail("expected a member name");
        std::string key = ReadString();
        // Without this check the map would silently keep only the later value.
        if (v.members.count(key)) Fail("member \"" + key + "\" twice");
        Expect(':');
        v.members[key] = ReadValue(depth + 1);
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      ++m_at;
      v.kind = Value::Kind::kArray;
      if (Take(']')) return v;
      // In [1,] the value after the comma starts with ']', which ends up in ReadNumber as "bad
      // number".
      do v.items.push_back(ReadValue(depth + 1));
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      v.kind = Value::Kind::kString;
      v.text = ReadString();
    } else if (Word("true")) {
      v.kind = Value::Kind::kBool;
      v.boolean = true;
    } else if (Word("false")) {
      v.kind = Value::Kind::kBool;
    } else if (Word("null")) {
    } else {
      // Anything unrecognised lands here too, so a stray letter is reported as a bad number.
      v.kind = Value::Kind::kNumber;
      v.number = ReadNumber();
    }
    return v;
  }

  double ReadNumber() {
    const std::size_t start = m_at;
    auto digits = [&] {
      std::size_t from = m_at;
      while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') ++m_at;
      return m_at - from;
    };
    if (m_at < m_text.size() && m_text[m_at] == '-') ++m_at;
    const std::size_t intStart = m_at;
    const std::size_t whole = digits();
    // One leading zero is allowed only alone: "0.5" has one whole digit and passes, "01" has two
    // and fails, and "-" has none.
    if (whole == 0 || (whole > 1 && m_text[intStart] == '0')) Fail("bad number");
    if (m_at < m_text.size() && m_text[m_at] == '.') {
      ++m_at;
      if (digits() == 0) Fail("bad fraction");
    }
    if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
      ++m_at;
      if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-')) ++m_at;
      if (digits() == 0) Fail("bad exponent");
    }
    // The span is already checked, so no end pointer is needed. 1.5e3 gives 1500, and 1e999 gives
    // infinity without failing.
    return std::strtod(m_text.substr(start, m_at - start).c_str(), nullptr);
  }

  std::string ReadString() {
    ++m_at;  // the opening quote
    std::string out;
    for (;;) {
      if (m_at >= m_text.size()) Fail("unterminated string");
      // Unsigned, because bytes of UTF-8 text from 0x80 up could be negative as plain char and
      // would be taken for control characters below.
      const unsigned char c = static_cast<unsigned char>(m_text[m_at++]);
      if (c == '"') return out;
      if (c < 0x20) Fail("control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (m_at >= m_text.size()) Fail("unterminated escape");
      const char e = m_text[m_at++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          // Checking all four digits at once keeps the loop below from reading past the end.
          if (m_at + 4 > m_text.size()) Fail("short \\u escape");
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = m_text[m_at++];
            code <<= 4;
            if (h >= '0' && h <= '9')
              code |= h - '0';
            else if (h >= 'a' && h <= 'f')
              code |= h - 'a' + 10;
            else if (h >= 'A' && h <= 'F')
              code |= h - 'A' + 10;
            else
              Fail("bad \\u escape");
          }
          // Hence a character above U+FFFF must stand in the text as plain UTF-8.
          if (code >= 0xD800 && code <= 0xDFFF) Fail("surrogate escapes are not used by the tool");
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
            out += static_cast<char>(0xC0 | code >> 6);
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            // U+8868 becomes E8 A1 A8, from the parts 8, 0x21 and 0x28.
            out += static_cast<char>(0xE0 | code >> 12);
            out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default: Fail(std::string("bad escape \\") + e);
      }
    }
  }

  // A reference, not a copy: the text must outlive the Reader, as it does in Parse.
  const std::string& m_text;
  std::size_t m_at = 0;
};

inline Value Parse(const std::string& text) { return Reader(text).Document(); }

}  // namespace json_test
