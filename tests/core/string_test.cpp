/*
 * Checks byte strings and wide strings by content, length and capacity through construction,
 * growth, comparison, assignment and conversion. Most cases sit in tables whose loops label each
 * failure with its input. A string may have no text pointer at all or an empty text in a real
 * buffer; comparisons treat the two alike, yet the shape checks keep them apart. The narrow
 * literals with Japanese text must be compiled to code page 932, because the expected lengths
 * count two bytes for such a character.
 */
#include "core/string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/wide_string.h"

namespace {

// Capacity leaves out one further byte: an exact copy of "abc" has length 3 and capacity 3, and
// its terminator still fits behind the text.
struct Shape {
  const char* text;  // null: the string has no text pointer
  std::uint32_t length;
  std::uint32_t capacity;
};

void ExpectShape(const EString& s, const Shape& want, const std::string& what) {
  SCOPED_TRACE(what);
  if (!want.text) {
    EXPECT_EQ(s.GetText(), nullptr);
  } else {
    // A failed ASSERT leaves only this helper, before the pointer is read; the caller goes on with
    // its next case.
    ASSERT_NE(s.GetText(), nullptr);
    EXPECT_EQ(std::string(s.GetText(), s.GetLength()), want.text);
    EXPECT_EQ(s.GetText()[s.GetLength()], '\0');
  }
  EXPECT_EQ(s.GetLength(), want.length);
  EXPECT_EQ(s.GetCapacity(), want.capacity);
}

// Comparisons are checked for their sign only, so their magnitude is free to change.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(String, ConstructionSizesTheBuffer) {
  struct Case {
    const char* what;
    std::function<EString()> make;
    Shape want;
  };
  // Text of length n gets capacity n + n/2 + 1, so 3 gives 5 and 6 gives 10. In the hex cases the
  // second argument is the digit count: 8 pads with zeros, 2 keeps the low digits, and 0 or less
  // writes as many as the value needs. Their capacity is 32 unless the count is larger, as with
  // 40.
  const Case cases[] = {
      {"default", [] { return EString(); }, {nullptr, 0, 0}},
      {"null text", [] { return EString(static_cast<const char*>(nullptr)); }, {nullptr, 0, 0}},
      {"empty text", [] { return EString(""); }, {"", 0, 1}},
      {"abc", [] { return EString("abc"); }, {"abc", 3, 5}},
      {"count 0", [] { return EString("abc", 0); }, {nullptr, 0, 0}},
      {"count 3 of 6", [] { return EString("abcdef", 3); }, {"abc", 3, 5}},
      {"count -1", [] { return EString("abcdef", -1); }, {"abcdef", 6, 10}},
      {"null with count -1",
       [] { return EString(static_cast<const char*>(nullptr), -1); },
       {nullptr, 0, 0}},
      {"empty with count -1", [] { return EString("", -1); }, {nullptr, 0, 0}},
      {"copy of empty",
       [] {
         EString e;
         return EString(e);
       },
       {"", 0, 1}},
      {"copy is exact",
       [] {
         EString e("abc");
         // Returning e itself could let the compiler skip the very copy this case is about.
         return EString(e);
       },
       {"abc", 3, 3}},
      {"hex 1A2B", [] { return EString(0x1A2Bu, 0); }, {"1A2B", 4, 32}},
      {"hex padded", [] { return EString(0x1A2Bu, 8); }, {"00001A2B", 8, 32}},
      {"hex cut", [] { return EString(0x1A2Bu, 2); }, {"2B", 2, 32}},
      {"hex zero", [] { return EString(0u, 0); }, {"0", 1, 32}},
      {"hex negative digits", [] { return EString(0x10u, -3); }, {"10", 2, 32}},
      {"hex all bits", [] { return EString(0xFFFFFFFFu, 0); }, {"FFFFFFFF", 8, 32}},
      {"hex wide",
       [] { return EString(0xABCDEF09u, 40); },
       {"00000000000000000000000000000000ABCDEF09", 40, 40}},
  };
  for (const auto& c : cases) ExpectShape(c.make(), c.want, c.what);
}

TEST(String, AppendGrowsOnlyWhenFull) {
  EString s("abc");
  const char* before = s.GetText();
  // Length 4 stays below capacity 5, so the buffer is kept. The next letter would bring the length
  // to 5, and the buffer grows to 5 + 2 + 1 = 8.
  s += 'd';
  ExpectShape(s, {"abcd", 4, 5}, "fourth");
  EXPECT_EQ(s.GetText(), before);
  s += 'e';
  ExpectShape(s, {"abcde", 5, 8}, "fifth");
  EString d;
  d += 'x';
  ExpectShape(d, {"x", 1, 2}, "into nothing");
  s += s;  // its own text, which the growth may move
  ExpectShape(s, {"abcdeabcde", 10, 16}, "self");
}

TEST(String, ConcatenationIsIndependent) {
  EString a("abc");
  EString b = a + "de";
  ExpectShape(b, {"abcde", 5, 8}, "string + text");
  ExpectShape(a, {"abc", 3, 5}, "left side untouched");
  EString c = b + a;
  ExpectShape(c, {"abcdeabc", 8, 13}, "string + string");
  ExpectShape(EString() + "", {"", 0, 1}, "empty + empty");
}

TEST(String, RightTakesTheTail) {
  struct Case {
    const char* text;
    std::uint32_t n;
    Shape want;
  };
  // A count beyond the length takes the whole text, and a count of 0 gives a string without a text
  // pointer, not an empty buffer.
  const Case cases[] = {
      {"C:\\Game", 1, {"e", 1, 2}}, {"abc", 10, {"abc", 3, 5}},    {"abc", 3, {"abc", 3, 5}},
      {"abc", 0, {nullptr, 0, 0}},  {nullptr, 2, {nullptr, 0, 0}},
  };
  for (const auto& c : cases)
    ExpectShape(EString(c.text).Right(c.n), c.want, c.text ? c.text : "null");
}

TEST(String, CompareTellsEqualityAndOrder) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Bytes compare as unsigned: 0x81 ranks above 0x7F, where a signed char would make it negative
  // and reverse the order.
  const Case cases[] = {
      {nullptr, "", 0},    {nullptr, nullptr, 0}, {"", nullptr, 0},   {"abc", "abc", 0},
      {"abc", "abd", -1},  {"abd", "abc", 1},     {"abc", "ab", 1},   {"ab", "abc", -1},
      {"abc", nullptr, 1}, {"a\x81", "a\x7F", 1}, {"Abc", "abc", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(EString(c.a).Compare(c.b)), c.sign)
        << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
  }
  // A length that includes a zero byte is not equal to the text before it.
  EXPECT_NE(EString("ab\0c", 4).Compare("ab"), 0);
}

TEST(String, CompareNoCaseFoldsAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // When one text is a prefix of the other, the longer is greater even if its next byte is 0x80 or
  // 0xFF; read as signed, that byte would rank below the end of the shorter text.
  const Case cases[] = {
      {nullptr, "", 0},
      {"", nullptr, 0},
      {nullptr, "a", -1},
      {"a", nullptr, 1},
      {"Script.NOA", "script.noa", 0},
      {"AB", "ABC", -1},
      {"ABC", "AB", 1},
      {"AB", "AB\x80", -1},
      {"AB\x80", "AB", 1},
      {"AB", "ab\xFF", -1},
      {"ab\xFF", "AB", 1},
      {"a", "B", -1},
      {"_", "a", 1},                // "a" folds to 0x41, below "_" (0x5F)
      {"\x83\x61", "\x83\x41", 0},  // a second byte in a-z folds too
      {"\x95\x5C", "\x95\x5C", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(EString(c.a).CompareNoCase(c.b)), c.sign)
        << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
  }
}

TEST(String, CompareNoCaseIsATotalOrder) {
  // The archive directory bisects by this order: it must be antisymmetric and transitive.
  const std::vector<std::string> texts = {"",   "a",   "A",    "ab",   "AB\x80",  "aB\xFF",
                                          "b",  "_",   "[",    "\x81", "\x81@",   "z1",
                                          "Z0", "abc", "ABCD", "\xFF", "\x95\x5C"};
  auto cmp = [](const std::string& x, const std::string& y) {
    return Sign(EString(x.c_str()).CompareNoCase(y.c_str()));
  };
  for (const auto& x : texts) {
    for (const auto& y : texts) {
      // With x and y the same text this also demands 0, since no other value equals its own
      // negative.
      ASSERT_EQ(cmp(x, y), -cmp(y, x)) << x << " / " << y;
      for (const auto& z : texts) {
        if (cmp(x, y) <= 0 && cmp(y, z) <= 0) {
          ASSERT_LE(cmp(x, z), 0) << x << " " << y << " " << z;
        }
      }
    }
  }
}

TEST(String, GetFileDirectoryKeepsDoubleByteCharactersWhole) {
  struct Case {
    const char* path;
    Shape want;
  };
  // The second byte of a double-byte character can be 0x5C, the same as a backslash, so the search
  // has to step over whole characters from the start. The separator stays in the result: "dir\\"
  // and one such character and another separator make 3 + 1 + 2 + 1 = 7 bytes.
  const Case cases[] = {
      {"a\\b/c.txt", {"a\\b/", 4, 7}},
      {"file.txt", {nullptr, 0, 0}},
      {"表.txt", {nullptr, 0, 0}},  // 0x95 0x5C: not a separator
      {"dir\\表", {"dir\\", 4, 7}},
      {"dir\\表\\x.dat", {"dir\\表\\", 7, 11}},
      {"ソフト/表", {"ソフト/", 7, 11}},  // ソ is 0x83 0x5C
      {"C:\\", {"C:\\", 3, 5}},
      {"ab\x95", {nullptr, 0, 0}},  // a lead byte at the very end
      {"", {nullptr, 0, 0}},
  };
  for (const auto& c : cases) ExpectShape(EString(c.path).GetFileDirectory(), c.want, c.path);
  EXPECT_EQ(EString().GetFileDirectory().GetText(), nullptr);
}

TEST(String, AssignmentFromStrings) {
  EString s("hello");
  const char* buffer = s.GetText();
  s = s;
  ExpectShape(s, {"hello", 5, 8}, "self");
  EXPECT_EQ(s.GetText(), buffer);

  // Assigning an empty string object only sets the length to 0. The capacity of 8 and the pointer
  // stay, unlike the null text in the next test, which leaves capacity 1.
  s = EString();
  ExpectShape(s, {"", 0, 8}, "empty keeps the buffer");
  EXPECT_EQ(s.GetText(), buffer);

  EString t;
  t = EString("abc");
  ExpectShape(t, {"abc", 3, 4}, "into nothing: length + 1");
  EString u;
  u = EString();
  ExpectShape(u, {"", 0, 1}, "empty into nothing");
}

TEST(String, AssignmentFromText) {
  EString s;
  s = static_cast<const char*>(nullptr);
  ExpectShape(s, {nullptr, 0, 0}, "null into empty does nothing");
  s = "abc";
  ExpectShape(s, {"abc", 3, 5}, "text");
  s = s.GetText();
  ExpectShape(s, {"abc", 3, 5}, "own pointer");
  s = static_cast<const char*>(nullptr);
  ExpectShape(s, {"", 0, 1}, "null empties with a buffer");
  s = "a longer text";
  // The source lies in the buffer being replaced, so its text must be copied before that buffer is
  // released. Its 11 characters then give capacity 11 + 5 + 1 = 17.
  s = s.GetText() + 2;  // a text inside the string's own buffer
  ExpectShape(s, {"longer text", 11, 17}, "own tail");
}

TEST(String, RecalcLengthAfterDirectWrites) {
  EString s;
  ASSERT_TRUE(s.AllocBuffer(1025));
  // Writing through the buffer does not touch the stored length; RecalcLength finds the first
  // zero, at index 10, and ignores what follows.
  std::memcpy(s.GetBuffer(), "0123456789\0garbage", 18);
  s.RecalcLength();
  ExpectShape(s, {"0123456789", 10, 1025}, "name");

  EString full;
  ASSERT_TRUE(full.AllocBuffer(8));
  // Nine letters fill the capacity of 8 and the byte behind it, so no zero can be found. The text
  // is then cut to capacity less one, 7, with a terminator put at that index.
  std::memset(full.GetBuffer(), 'x', 9);
  full.RecalcLength();
  ExpectShape(full, {"xxxxxxx", 7, 8}, "no zero inside the capacity");
}

TEST(String, AllocBufferKeepsTheText) {
  EString s("abcdef");
  ASSERT_TRUE(s.AllocBuffer(100));
  EXPECT_EQ(s.GetCapacity(), 100u);
  EXPECT_EQ(s.Compare("abcdef"), 0);
  // Shrinking keeps only the first letter and writes no terminator, so the text is read here by
  // index and not as a string.
  ASSERT_TRUE(s.AllocBuffer(0));  // counts as 1; the caller terminates afterwards
  EXPECT_EQ(s.GetCapacity(), 1u);
  EXPECT_EQ(s.GetText()[0], 'a');
  EXPECT_FALSE(s.AllocBuffer(0xFFFFFFFFu));  // more than any heap block: nothing changes
  EXPECT_EQ(s.GetCapacity(), 1u);
  s.FreeBuffer();
  ExpectShape(s, {nullptr, 0, 0}, "freed");
}

// Japanese text both ways; the byte side is code page 932 whatever the locale.
TEST(StringConversion, JapaneseTextBothWays) {
  struct Case {
    const char* ansi;
    std::u16string wide;
  };
  const Case cases[] = {
      {"ポルカミナ", u"ポルカミナ"},
      {"パッチを適用しました。", u"パッチを適用しました。"},
      {"C:\\表\\ソフト.dat", u"C:\\表\\ソフト.dat"},
      {"ｶﾅ", u"ｶﾅ"},
      {"abc", u"abc"},
  };
  // Each pair is converted both ways and once more by assignment. Capacity follows the converted
  // length, in 16-bit units on the wide side and in bytes on the narrow side, not the length of
  // the source.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ansi);
    EWideString w(c.ansi);
    ASSERT_NE(w.GetText(), nullptr);
    EXPECT_EQ(std::u16string(w.GetText(), w.GetLength()), c.wide);
    EXPECT_EQ(w.GetCapacity(), EWideString::GrowCapacity(w.GetLength()));
    EXPECT_EQ(w.Compare(c.wide.c_str()), 0);

    EString a(c.wide.c_str());
    EXPECT_EQ(a.Compare(c.ansi), 0);
    EXPECT_EQ(a.GetLength(), std::strlen(c.ansi));
    EXPECT_EQ(a.GetCapacity(), EString::GrowCapacity(a.GetLength()));

    EWideString assigned;
    assigned = c.ansi;
    EXPECT_EQ(assigned.Compare(c.wide.c_str()), 0);
  }
}

TEST(StringConversion, CountsNullsAndFailures) {
  // The count is in units of the source: two wide units become 2 + 1 = 3 bytes, and below, three
  // bytes become two wide units.
  EString counted(u"表abc", 2);
  EXPECT_EQ(counted.Compare("表a"), 0);
  EXPECT_EQ(counted.GetLength(), 3u);

  EWideString part("表abc", 3);
  EXPECT_EQ(part.Compare(u"表a"), 0);

  // Null text of the other width gives an empty text in a buffer of capacity 1, whereas null text
  // of the string's own width leaves no text pointer.
  EString fromNull(static_cast<const char16_t*>(nullptr));
  ExpectShape(fromNull, {"", 0, 1}, "null wide text");
  EWideString wideNull(static_cast<const char*>(nullptr));
  EXPECT_EQ(wideNull.GetLength(), 0u);
  EXPECT_EQ(wideNull.GetCapacity(), 1u);
  ASSERT_NE(wideNull.GetText(), nullptr);
  EXPECT_EQ(wideNull.GetText()[0], 0);

  EString empty(u"");
  ExpectShape(empty, {"", 0, 1}, "empty wide text");

  EString unmapped(u"a\u4E02b");  // an ideograph code page 932 lacks
  EXPECT_EQ(unmapped.Compare("a?b"), 0);

  EWideString w("x");
  w = static_cast<const char*>(nullptr);
  EXPECT_EQ(w.GetLength(), 0u);
  EXPECT_EQ(w.Compare(u""), 0);
}

TEST(WideString, ConstructionCompareAndAssignment) {
  EWideString w(u"abc");
  EXPECT_EQ(w.GetLength(), 3u);
  EXPECT_EQ(w.GetCapacity(), 5u);
  EXPECT_EQ(EWideString(u"abc", 0).GetText(), nullptr);
  EWideString copy(w);
  EXPECT_EQ(copy.GetCapacity(), 3u);
  EXPECT_GT(w.Compare(u"ab"), 0);
  EXPECT_LT(w.Compare(u"abd"), 0);
  // As a signed 16-bit value 0xFF21 would be negative and sort below 0x0041.
  EXPECT_GT(EWideString(u"\uFF21").Compare(u"\u0041"), 0);  // units compare unsigned
  EXPECT_EQ(EWideString().Compare(u""), 0);
  copy = EWideString();
  EXPECT_EQ(copy.GetLength(), 0u);
  EXPECT_EQ(copy.GetCapacity(), 3u);
  copy = u"longer text";
  EXPECT_EQ(copy.Compare(u"longer text"), 0);
  copy += u'!';
  EXPECT_EQ(copy.Compare(u"longer text!"), 0);
}

}  // namespace
