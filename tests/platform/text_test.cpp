#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct ConversionCase {
  const char* ansi;  // code page 932 bytes (this file is compiled with that exec charset)
  std::u16string wide;
};

TEST(TextConversion, AnsiAndWideRoundTrip) {
  const ConversionCase cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"C:\\Game\\", u"C:\\Game\\"},
      {"表", u"\u8868"},  // second byte 0x5C
      {"ポルカミナ", u"\u30DD\u30EB\u30AB\u30DF\u30CA"},
      {"ｱｲｳ", u"\uFF71\uFF72\uFF73"},  // single-byte katakana
  };
  for (const auto& c : cases) {
    int len = static_cast<int>(std::strlen(c.ansi));
    int n = platform::AnsiToWide(c.ansi, len, nullptr, 0);
    ASSERT_EQ(n, static_cast<int>(c.wide.size())) << c.ansi;
    std::u16string w(n, u'\0');
    if (n) {
      ASSERT_EQ(platform::AnsiToWide(c.ansi, len, w.data(), n), n);
    }
    EXPECT_EQ(w, c.wide);

    int m = platform::WideToAnsi(c.wide.data(), static_cast<int>(c.wide.size()), nullptr, 0);
    ASSERT_EQ(m, len);
    std::string a(m, '\0');
    if (m) {
      ASSERT_EQ(platform::WideToAnsi(c.wide.data(), static_cast<int>(c.wide.size()), a.data(), m),
                m);
    }
    EXPECT_EQ(a, c.ansi);
  }
}

TEST(TextConversion, TerminatedSourceCountsTheTerminator) {
  EXPECT_EQ(platform::AnsiToWide("表a", -1, nullptr, 0), 3);
  char16_t buf[4] = {1, 1, 1, 1};
  EXPECT_EQ(platform::AnsiToWide("表a", -1, buf, 4), 3);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(platform::WideToAnsi(u"\u8868a", -1, nullptr, 0), 4);
}

TEST(TextConversion, TooSmallDestinationGivesZero) {
  char16_t buf[2];
  EXPECT_EQ(platform::AnsiToWide("abc", 3, buf, 2), 0);
  char out[2];
  EXPECT_EQ(platform::WideToAnsi(u"\u8868", 1, out, 1), 0);
}

TEST(TextConversion, UnmappableWideCharacterBecomesQuestionMark) {
  std::u16string w = u"a\u4E02b";  // an ideograph outside code page 932
  char out[8] = {};
  int n = platform::WideToAnsi(w.data(), 3, out, 8);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::string(out, 3), "a?b");
}

TEST(TextConversion, Utf8Helpers) {
  EXPECT_EQ(platform::AnsiToUtf8("ポルカミナ"),
            "\xE3\x83\x9D\xE3\x83\xAB\xE3\x82\xAB\xE3\x83\x9F\xE3\x83\x8A");
  EXPECT_EQ(platform::Utf8ToAnsi("\xE8\xA1\xA8"), "表");
  EXPECT_EQ(platform::WideToUtf8(platform::Utf8ToWide("a\xF0\x9F\x98\x80z")), "a\xF0\x9F\x98\x80z");
}

}  // namespace
