// The KeyValues text that Steam writes its .vdf files in (libraryfolders.vdf among them):
// a tree of keys, each with a string value or a braced block of further keys. Read with
// a small reader of our own, since nothing on the system reads it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace erisa {

struct KeyValues {
  std::string key;
  std::string value;                // a leaf's text
  std::vector<KeyValues> children;  // a block's keys, in file order
  bool isBlock = false;

  // The first key of this block named `name`, compared without regard to ASCII case (as
  // Steam compares them); null when there is none or this is a leaf.
  const KeyValues* Find(std::string_view name) const;
  // The text of the leaf `name` in this block, or "" when there is no such leaf.
  std::string Text(std::string_view name) const;
};

// Reads `text` into `file`, a block (with an empty key) of its top-level keys. Keys and values are
// quoted ("..." with the escapes \\ \" \n \t) or bare words; "//" starts a comment; a bracketed
// condition such as [$WIN32] after a key or value is skipped. Blocks nest at most
// kMaxKeyValuesDepth deep. False, with `error` saying where ("line 3: ..."), on text that is not
// KeyValues.
constexpr int kMaxKeyValuesDepth = 64;
bool ParseKeyValues(std::string_view text, KeyValues& file, std::string& error);

}  // namespace erisa
