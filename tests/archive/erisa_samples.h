// Sample inputs of the ERISA coder tests, the same bytes on every target.
#pragma once
#include <fstream>
#include <iterator>
#include <string>

#include "erisa_test_support.h"

namespace erisa_test {

// The expected hashes for "english" are taken over these bytes, so even a changed space makes that
// table fail.
inline const char* EnglishText() {
  return "It is a truth universally acknowledged, that a single man in possession of a good "
         "fortune, must be in want of a wife. However little known the feelings or views of "
         "such a man may be on his first entering a neighbourhood, this truth is so well fixed "
         "in the minds of the surrounding families, that he is considered the rightful property "
         "of some one or other of their daughters. \"My dear Mr. Bennet,\" said his lady to him "
         "one day, \"have you heard that Netherfield Park is let at last?\" Mr. Bennet replied "
         "that he had not. \"But it is,\" returned she; \"for Mrs. Long has just been here, and "
         "she told me all about it.\" Mr. Bennet made no answer. \"Do you not want to know who "
         "has taken it?\" cried his wife impatiently. \"You want to tell me, and I have no "
         "objection to hearing it.\" This was invitation enough.\n";
}

// Compiled to code page 932 bytes, as the library's texts are.
inline const char* JapaneseText() {
  return "パッチを適用しました。ゲームの設定とセーブデータはそのまま残ります。"
         "インストール先のフォルダにあるファイルのうち、パッチに含まれるものだけが置き換えられ、"
         "それ以外のファイルには一切手を加えません。パッチ適用中にエラーが発生した場合は、"
         "もう一度インストールをやり直してから、改めてパッチを適用してください。"
         "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"
         "何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。\n";
}

// Cycles through piece and cuts the last pass at total: "ab" with total 5 gives "ababa". The cut
// may split a two-byte character, which is fine for a byte coder. An empty piece with a nonzero
// total would divide by zero.
inline Bytes Repeat(const Bytes& piece, std::size_t total) {
  Bytes out;
  out.reserve(total);
  while (out.size() < total) out.push_back(piece[out.size() % piece.size()]);
  return out;
}

inline Bytes RandomBytes(std::size_t n, std::uint64_t seed) {
  Prng rng(seed);
  Bytes out(n);
  // Keeps bits 7 to 14 of each draw.
  for (auto& b : out) b = static_cast<std::uint8_t>(rng.Next() >> 7);
  return out;
}

// Text-like data of words drawn at random, with passages repeated from more than 64 KiB back
// (beyond the history) and from nearby.
inline Bytes LargeText(std::size_t n, std::uint64_t seed) {
  static const char* const words[] = {"the ",     "of ",      "and ",     "archive ", "entry ",
                                      "coder ",   "model ",   "context ", "history ", "copy ",
                                      "run ",     "literal ", "escape ",  "range ",   "パッチ",
                                      "ファイル", "\n",       ", ",       ". ",       "0x7F "};
  // One generator makes every choice, so the number and order of draws, like the word list, fix
  // the output and the hashes recorded for it.
  Prng rng(seed);
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    std::uint32_t r = rng.Next();
    if (out.size() > 70000 && r % 50 == 0) {
      // Reaches 65536 to 69535 bytes back. Past 70000 bytes the start is at least 70001 - 69535 =
      // 466, so the subtraction can't wrap.
      std::size_t from = out.size() - 65536 - (rng.Next() % 4000);
      std::size_t len = 50 + rng.Next() % 400;
      for (std::size_t i = 0; i < len && out.size() < n; ++i) out.push_back(out[from + i]);
    } else if (out.size() > 1000 && r % 13 == 0) {
      std::size_t from = out.size() - 1 - (rng.Next() % 900);
      std::size_t len = 3 + rng.Next() % 60;
      // A distance of 1 to 900 may be shorter than the length of 3 to 62; the loop then rereads
      // bytes it has just appended, so distance 1 yields a run of one byte.
      for (std::size_t i = 0; i < len && out.size() < n; ++i) out.push_back(out[from + i]);
    } else {
      const char* w = words[rng.Next() % (sizeof words / sizeof *words)];
      while (*w && out.size() < n) out.push_back(static_cast<std::uint8_t>(*w++));
    }
  }
  return out;
}

// No value occurs twice, leaving nothing to copy or run; the expected hashes are equal for all
// four flag settings.
inline Bytes AllByteValues() {
  Bytes out(256);
  for (int i = 0; i < 256; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

// The running test program: a real executable on each target.
inline Bytes OwnExecutable() {
  const std::vector<std::string>& argv = ::testing::internal::GetArgvs();
  if (argv.empty()) return {};
  // Binary mode keeps Windows from translating line ends or stopping at a 0x1A byte. If the open
  // fails, the result is empty and the caller's size assertion reports it.
  std::ifstream in(argv[0], std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace erisa_test
