/*
 * Turns KeyValues text into a tree in one forward pass without recursion. The lexer yields strings
 * and braces, and ParseKeyValues pairs each key with the string or block after it, keeping a stack
 * of the child lists still open. Lookups then scan a block's children in file order.
 */
#include "tools/erisa/host/key_values.h"

namespace erisa {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test comes first so that `b` can be indexed by the length of `a`. Bytes outside A-Z,
// those of UTF-8 sequences included, must match exactly.
bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

enum class Token { kEnd, kString, kOpen, kClose, kError };

// Holds only a view, so the text must outlive the lexer.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : m_text(text) {
    // Left in place, the mark would be read as a bare word, making it the key and a quoted first
    // key its value.
    if (m_text.substr(0, 3) == "\xEF\xBB\xBF") m_at = 3;  // a UTF-8 byte-order mark
  }

  // The next token; a string's text goes to `word`. Conditions are skipped here.
  Token Next(std::string& word, std::string& error) {
    for (;;) {
      SkipSpaceAndComments();
      if (m_at >= m_text.size()) return Token::kEnd;
      const char c = m_text[m_at];
      if (c == '{') return ++m_at, Token::kOpen;
      if (c == '}') return ++m_at, Token::kClose;
      if (c == '"') return Quoted(word, error);
      if (c == '[') {
        const std::size_t end = m_text.find(']', m_at);
        if (end == std::string_view::npos) {
          error = Where() + "a condition that starts with \"[\" has no \"]\"";
          return Token::kError;
        }
        m_at = end + 1;
        continue;
      }
      word.clear();
      while (m_at < m_text.size() && !IsSpace(m_text[m_at]) && m_text[m_at] != '"' &&
             m_text[m_at] != '{' && m_text[m_at] != '}') {
        word += m_text[m_at++];
      }
      return Token::kString;
    }
  }

  std::string Where() const { return "line " + std::to_string(m_line) + ": "; }

 private:
  static bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  }

  // A comment is skipped up to its newline but not past it, so that the newline branch still
  // counts the line.
  void SkipSpaceAndComments() {
    while (m_at < m_text.size()) {
      const char c = m_text[m_at];
      if (c == '\n') {
        ++m_line;
        ++m_at;
      } else if (IsSpace(c)) {
        ++m_at;
      } else if (c == '/' && m_at + 1 < m_text.size() && m_text[m_at + 1] == '/') {
        while (m_at < m_text.size() && m_text[m_at] != '\n') ++m_at;
      } else {
        return;
      }
    }
  }

  Token Quoted(std::string& word, std::string& error) {
    // An unclosed quote runs to the end of the text, where m_line would name the last line instead
    // of the one with the opening quote.
    const int startLine = m_line;
    word.clear();
    ++m_at;
    while (m_at < m_text.size()) {
      char c = m_text[m_at++];
      if (c == '"') return Token::kString;
      if (c == '\n') ++m_line;
      if (c == '\\' && m_at < m_text.size()) {
        const char e = m_text[m_at];
        if (e == '\\' || e == '"') {
          c = e;
          ++m_at;
        } else if (e == 'n') {
          c = '\n';
          ++m_at;
        } else if (e == 't') {
          c = '\t';
          ++m_at;
        }
        // Any other backslash stays as written.
      }
      word += c;
    }
    error = "line " + std::to_string(startLine) + ": a quoted text has no closing quote";
    return Token::kError;
  }

  std::string_view m_text;
  std::size_t m_at = 0;
  int m_line = 1;
};

}  // namespace

// The result points into `children`, so it is good only while the tree is unchanged. A leaf has no
// children and gives null.
const KeyValues* KeyValues::Find(std::string_view name) const {
  for (const KeyValues& child : children) {
    if (SameKey(child.key, name)) return &child;
  }
  return nullptr;
}

std::string KeyValues::Text(std::string_view name) const {
  // Only the first match counts: if that is a block, the result is "" even when a leaf of the same
  // name follows.
  const KeyValues* leaf = Find(name);
  return leaf && !leaf->isBlock ? leaf->value : std::string();
}

bool ParseKeyValues(std::string_view text, KeyValues& file, std::string& error) {
  // Cleared first; after a failure `file` holds the entries read up to that point.
  file = KeyValues();
  file.isBlock = true;
  Lexer lexer(text);
  // The blocks being filled, outermost first; elements stay put while deeper ones grow,
  // since each level is only appended to once its inner block is closed.
  std::vector<std::vector<KeyValues>*> open{&file.children};
  std::string word;
  for (;;) {
    Token t = lexer.Next(word, error);
    if (t == Token::kError) return false;
    if (t == Token::kEnd) {
      if (open.size() > 1) {
        error = lexer.Where() + "the text ends inside a block (" + std::to_string(open.size() - 1) +
                " not closed)";
        return false;
      }
      return true;
    }
    if (t == Token::kClose) {
      // The bottom of the stack is the file itself, which no brace opened; popping it would leave
      // open.back() without an element.
      if (open.size() == 1) {
        error = lexer.Where() + "a \"}\" closes no block";
        return false;
      }
      open.pop_back();
      continue;
    }
    if (t == Token::kOpen) {
      error = lexer.Where() + "a block has no key before its \"{\"";
      return false;
    }
    KeyValues entry;
    entry.key = word;
    t = lexer.Next(word, error);
    if (t == Token::kError) return false;
    if (t == Token::kString) {
      entry.value = word;
      open.back()->push_back(std::move(entry));
    } else if (t == Token::kOpen) {
      // The stack counts the file's own level too: at size 64 there are 63 open blocks and one
      // more is allowed, at 65 there are 64 and the next is refused.
      if (static_cast<int>(open.size()) > kMaxKeyValuesDepth) {
        error = lexer.Where() + "blocks nest deeper than " + std::to_string(kMaxKeyValuesDepth) +
                " levels";
        return false;
      }
      entry.isBlock = true;
      // Stored before its address is taken: the stack must point at the children of the element in
      // the tree, not at those of the local `entry`.
      open.back()->push_back(std::move(entry));
      open.push_back(&open.back()->back().children);
    } else {
      error = lexer.Where() + "the key \"" + entry.key + "\" has no value";
      return false;
    }
  }
}

}  // namespace erisa
