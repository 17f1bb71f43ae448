/*
 * Checks the conversions between code page 932, UTF-16 and UTF-8. AnsiToWide and WideToAnsi work
 * in two calls: a null destination of size 0 asks for the length, and a second call fills a buffer
 * of that length. The UTF-8 helpers return whole strings, and those that read UTF-8 take a policy:
 * kRefuse gives no value for bad input, kReplace puts a substitute in its place.
 */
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
    // Lengths are bytes on this side and UTF-16 units on the other: "表" is 2 bytes but 1 unit.
    int len = static_cast<int>(std::strlen(c.ansi));
    int n = platform::AnsiToWide(c.ansi, len, nullptr, 0);
    ASSERT_EQ(n, static_cast<int>(c.wide.size())) << c.ansi;
    std::u16string w(n, u'\0');
    // For the empty string a second call with size 0 would only ask for the length again.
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
  // A length of -1 reads up to the terminator and counts it: 2 units and the zero make 3. The way
  // back gives 2 + 1 + 1 = 4 bytes.
  EXPECT_EQ(platform::AnsiToWide("表a", -1, nullptr, 0), 3);
  // Filled with ones, so the zero found in buf[2] must have been written by the call.
  char16_t buf[4] = {1, 1, 1, 1};
  EXPECT_EQ(platform::AnsiToWide("表a", -1, buf, 4), 3);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(platform::WideToAnsi(u"\u8868a", -1, nullptr, 0), 4);
}

TEST(TextConversion, TooSmallDestinationGivesZero) {
  char16_t buf[2];
  // Three units do not fit in two, and below a two-byte character does not fit in one byte; the
  // result is 0, not a partial count.
  EXPECT_EQ(platform::AnsiToWide("abc", 3, buf, 2), 0);
  char out[2];
  EXPECT_EQ(platform::WideToAnsi(u"\u8868", 1, out, 1), 0);
}

TEST(TextConversion, UnmappableWideCharacterBecomesQuestionMark) {
  std::u16string w = u"a\u4E02b";  // an ideograph outside code page 932
  char out[8] = {};
  int n = platform::WideToAnsi(w.data(), 3, out, 8);
  // The substitute is a single byte, so three units give three bytes.
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::string(out, 3), "a?b");
}

TEST(TextConversion, Utf8Helpers) {
  // Expected UTF-8 is spelled as escapes because plain literals here are compiled to code page
  // 932.
  EXPECT_EQ(platform::AnsiToUtf8("ポルカミナ"),
            "\xE3\x83\x9D\xE3\x83\xAB\xE3\x82\xAB\xE3\x83\x9F\xE3\x83\x8A");
  EXPECT_EQ(platform::Utf8ToAnsi("\xE8\xA1\xA8", platform::Utf8Policy::kRefuse), "表");
  // U+1F600 is one four-byte character in UTF-8 but two surrogates in UTF-16, which must be joined
  // again on the way back.
  EXPECT_EQ(platform::WideToUtf8(
                *platform::Utf8ToWide("a\xF0\x9F\x98\x80z", platform::Utf8Policy::kRefuse)),
            "a\xF0\x9F\x98\x80z");
}

// The one decoder: what is a character, and what each policy makes of what is not.
TEST(TextConversion, Utf8IsRefusedOrReplacedByteByByte) {
  using platform::Utf8Policy;
  // One stands for each refused byte, not for each broken sequence: the two bytes of a cut-off
  // character give two.
  const char16_t R = u'\uFFFD';
  struct Case {
    const char* utf8;
    std::u16string replaced;  // under kReplace; kRefuse gives the same when `valid`
    bool valid;
  } cases[] = {
      {"", u"", true},
      {"a\xC3\xA9\xE3\x81\x82", u"a\u00E9\u3042", true},
      {"\xF0\x9F\x98\x80", u"\U0001F600", true},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\uFFFF\U0010FFFF", true},
      {"\xC0\x80", {R, R}, false},                // overlong NUL
      {"\xE0\x80\xAF", {R, R, R}, false},         // overlong "/"
      {"\xF0\x8F\xBF\xBF", {R, R, R, R}, false},  // overlong U+FFFF
      {"\xED\xA0\x80", {R, R, R}, false},         // a surrogate
      {"\xF4\x90\x80\x80", {R, R, R, R}, false},  // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", {R, R, R, R, R}, false},
      {"ab\xE3\x81", {u'a', u'b', R, R}, false},  // cut short
      {"\x80z", {R, u'z'}, false},
      {"\xC3(", {R, u'('}, false},
  };
  for (const Case& c : cases) {
    // PrintToString escapes the bytes that are not printable.
    SCOPED_TRACE(testing::PrintToString(std::string(c.utf8)));
    EXPECT_EQ(platform::Utf8ToWide(c.utf8, Utf8Policy::kReplace), c.replaced);
    std::optional<std::u16string> refused = platform::Utf8ToWide(c.utf8, Utf8Policy::kRefuse);
    EXPECT_EQ(refused.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*refused, c.replaced);
    }
  }
  // To code page 932, refusing also covers a character the code page lacks.
  EXPECT_EQ(platform::Utf8ToAnsi("a\xE4\xB8\x82"
                                 "b",
                                 Utf8Policy::kRefuse),
            std::nullopt);
  // These three bytes are valid UTF-8 for U+4E02, so the whole character gives one "?". The
  // literal is split because "\x82b" would be read as one hex escape.
  EXPECT_EQ(platform::Utf8ToAnsi("a\xE4\xB8\x82"
                                 "b",
                                 Utf8Policy::kReplace),
            "a?b");
  EXPECT_EQ(platform::Utf8ToAnsi("a\xFF\xE8\xA1\xA8", Utf8Policy::kRefuse), std::nullopt);
  // The bad byte becomes U+FFFD, which code page 932 lacks, and so ends as "?"; decoding goes on
  // with the next byte.
  EXPECT_EQ(platform::Utf8ToAnsi("a\xFF\xE8\xA1\xA8", Utf8Policy::kReplace), "a?表");
}

}  // namespace
