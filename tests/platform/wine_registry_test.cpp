#include "platform/wine_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "patch/shared_names.h"
#include "platform/text.h"

namespace {

using platform::WineRegistryFind;
using platform::WineRegistryKey;
using platform::WineRegistryLookup;

// Saved by real Wine; see fixtures/make_wine_registry.sh (and _win64.sh).
std::string Fixture(const char* name = "system.reg") {
  std::ifstream in(std::string(ESL_TEST_DATA_DIR) + "/platform/fixtures/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> Units(const std::u16string& s) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : s) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

const platform::WineRegistryValue* Value(const WineRegistryKey& key, const std::u16string& name) {
  for (const auto& v : key.values) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

TEST(WineRegistry, FindsTheJapaneseKeyWhateverTheCase) {
  const std::string text = Fixture();
  ASSERT_FALSE(text.empty());
  for (const char16_t* path :
       {shared_names::kInstallKeyUtf16,
        u"software\\MICROSOFT\\windows\\currentversion\\uninstall\\ポルカミナ"}) {
    WineRegistryKey key;
    ASSERT_EQ(WineRegistryFind(text, path, &key), WineRegistryLookup::kFound);
    const auto* location = Value(key, shared_names::kInstallValueUtf16);
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location->type, 1u);
    EXPECT_EQ(location->data, Units(std::u16string(u"C:\\Game") + u'\0'));
  }
}

TEST(WineRegistry, ReadsEveryValueFormWineWrites) {
  WineRegistryKey key;
  ASSERT_EQ(WineRegistryFind(Fixture(), u"Software\\EslTest\\Values", &key),
            WineRegistryLookup::kFound);
  auto sz = [](const std::u16string& s) { return Units(s + u'\0'); };
  std::vector<std::uint8_t> binary;
  for (int i = 0; i < 100; ++i) binary.push_back(static_cast<std::uint8_t>(i));
  struct Case {
    std::u16string name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  const Case cases[] = {
      {u"", 1, sz(u"default")},
      {u"Empty", 1, sz(u"")},
      {u"Quote", 1, sz(u"a \"q\" \\\\b\\ c")},
      {u"Japanese", 1, sz(u"D:\\ゲーム\\ポルカミナ")},
      {u"値", 1, sz(u"value under a Japanese name")},
      // "\x30dda": at most four hex digits, then a plain "a".
      {u"Hexlike", 1, sz(u"ポa éz éa")},
      {u"Expand", 2, sz(u"%ProgramFiles%\\Game")},
      {u"Multi", 7, Units(std::u16string(u"one\0two\0\0", 9))},
      {u"Dword", 4, {0xD2, 0x04, 0, 0}},
      {u"Binary", 3, binary},  // continued over several lines
      {u"Controls", 1,
       sz(u"tab\tcr\rescape\x1bone\x01seven\x01"
          u"7")},
  };
  for (const Case& c : cases) {
    const auto* v = Value(key, c.name);
    ASSERT_NE(v, nullptr) << platform::WideToUtf8(c.name);
    EXPECT_EQ(v->type, c.type);
    EXPECT_EQ(v->data, c.data);
  }
}

TEST(WineRegistry, KeepsUnterminatedStringsAsStored) {
  WineRegistryKey key;
  ASSERT_EQ(WineRegistryFind(Fixture(), u"Software\\EslTest\\Unterminated", &key),
            WineRegistryLookup::kFound);
  ASSERT_NE(Value(key, u"Text"), nullptr);
  EXPECT_EQ(Value(key, u"Text")->type, 1u);
  EXPECT_EQ(Value(key, u"Text")->data, Units(u"abc"));
  ASSERT_NE(Value(key, u"Odd"), nullptr);
  EXPECT_EQ(Value(key, u"Odd")->data, (std::vector<std::uint8_t>{'a', 0, 'b'}));
}

TEST(WineRegistry, KeysExistWhenSavedOrBelowASavedKey) {
  const std::string text = Fixture();
  struct Case {
    const char16_t* path;
    WineRegistryLookup expect;
  };
  const Case cases[] = {
      {u"", WineRegistryLookup::kFound},
      {u"Software", WineRegistryLookup::kFound},
      {u"SOFTWARE\\ESLTEST", WineRegistryLookup::kFound},  // saved only through sub-keys
      {u"Software\\EslTest\\Deep\\Er", WineRegistryLookup::kFound},
      {u"Software\\EslTest\\Deep\\Er\\Still", WineRegistryLookup::kFound},
      {u"Software\\EslTest\\Deep\\Er\\Still\\Below", WineRegistryLookup::kNotFound},
      {u"Software\\EslTes", WineRegistryLookup::kNotFound},  // components, not prefixes
      {u"Software\\EslTest\\Br[a]\"ck", WineRegistryLookup::kFound},
      {u"Software\\EslTest\\Missing", WineRegistryLookup::kNotFound},
      {u"System", WineRegistryLookup::kNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WineRegistryFind(text, c.path, nullptr), c.expect) << platform::WideToUtf8(c.path);
  }
  WineRegistryKey key;
  ASSERT_EQ(WineRegistryFind(text, u"Software\\EslTest\\Br[a]\"ck", &key),
            WineRegistryLookup::kFound);
  ASSERT_NE(Value(key, u"X"), nullptr);
}

TEST(WineRegistry, RefusesTextThatIsNotARegistry) {
  for (const char* text : {"", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n",
                           "Windows Registry Editor Version 5.00\n"}) {
    EXPECT_EQ(WineRegistryFind(text, u"Software", nullptr), WineRegistryLookup::kNotRegistry);
  }
}

// A 64-bit prefix saved by real Wine (fixtures/make_wine_registry_win64.sh): a 32-bit
// program's "Software" is Software\Wow6432Node, and shared keys are reached through
// Wine's own symbolic-link keys.
TEST(WineRegistry, SeesA64BitPrefixAsA32BitProgramDoes) {
  const std::string text = Fixture("system_win64.reg");
  ASSERT_FALSE(text.empty());
  struct Case {
    const char16_t* path;
    const char16_t* name;
    std::u16string data;  // without the terminating zero
  } cases[] = {
      // Written with /reg:32 and /reg:64 under the same name: the 32-bit one is seen.
      {u"Software\\EslTest\\Game", u"InstallLocation", u"C:\\Game32"},
      {u"SOFTWARE\\Wow6432Node\\EslTest\\Game", u"InstallLocation", u"C:\\Game32"},
      {shared_names::kInstallKeyUtf16, shared_names::kInstallValueUtf16, u"C:\\ゲーム\\ポルカミナ"},
      // Software\Wow6432Node\Classes, then Classes\Wow6432Node\AppId, lead to the shared key.
      {u"Software\\Classes\\AppID\\EslTest", u"V", u"through the links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.path));
    WineRegistryKey key;
    ASSERT_EQ(WineRegistryFind(text, c.path, &key), WineRegistryLookup::kFound);
    ASSERT_NE(Value(key, c.name), nullptr);
    EXPECT_EQ(Value(key, c.name)->data, Units(c.data + u'\0'));
  }
  // A link that leads to itself ends as not found instead of going round.
  EXPECT_EQ(WineRegistryFind(text, u"Software\\EslTest\\Loop\\X", nullptr),
            WineRegistryLookup::kNotFound);
}

TEST(WineRegistry, ToleratesDamagedLines) {
  const char text[] =
      "WINE REGISTRY Version 2\n"
      "[Software\\\\Broken\n"    // header without its end
      "[Software\\\\Key] 1\r\n"  // CRLF line ends
      "\"Unended=\"x\n"          // name without its end
      "\"NoData\"=\n"
      "\"BadHex\"=hex:zz\n"
      "\"Cut\"=\"no end\n"
      "\"Tail\"=hex:01,\\\n";  // continuation at the end of the text
  WineRegistryKey key;
  ASSERT_EQ(WineRegistryFind(text, u"Software\\Key", &key), WineRegistryLookup::kFound);
  ASSERT_EQ(key.values.size(), 1u);
  EXPECT_EQ(key.values[0].name, u"Tail");
  EXPECT_EQ(key.values[0].data, std::vector<std::uint8_t>{1});
}

// Wine writes ASCII only; a hand-edited file may hold UTF-8, which is read, but a byte that
// starts no UTF-8 character (Latin-1, an overlong form) refuses its line: read any other way
// it would name another folder or key.
TEST(WineRegistry, HandEditedUtf8IsReadAndOtherBytesRefuseTheirLine) {
  const char text[] =
      "WINE REGISTRY Version 2\n"
      "[Software\\\\Key] 1\n"
      "\"Name\"=\"C:\\\\caf\xC3\xA9\xE3\x81\x82\"\n"
      "\"Latin\"=\"C:\\\\caf\xE9\"\n"
      "\"Overlong\"=\"C:\xC0\xAF\"\n"
      "\"B\xFF\"=\"x\"\n";
  WineRegistryKey key;
  ASSERT_EQ(WineRegistryFind(text, u"Software\\Key", &key), WineRegistryLookup::kFound);
  ASSERT_EQ(key.values.size(), 1u);
  EXPECT_EQ(key.values[0].name, u"Name");
  const std::vector<std::uint8_t> path = Units(u"C:\\caf\u00E9\u3042");
  ASSERT_GE(key.values[0].data.size(), path.size());
  EXPECT_TRUE(std::equal(path.begin(), path.end(), key.values[0].data.begin()));
}

TEST(WineRegistry, ManyValuesKeepTheirOrderAndTheLastLineOfEachName) {
  // Thousands of values in one key, each name given twice in different case: the first
  // spelling's place holds the later line's data.
  auto name = [](const char* prefix, int i) { return prefix + std::to_string(i); };
  std::string text = "WINE REGISTRY Version 2\n[Software\\\\Key] 1\n";
  const int count = 5000;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < count; ++i)
      text += "\"" + name(pass ? "V" : "v", i) + "\"=dword:" + std::to_string(pass) + "\n";
  }
  WineRegistryKey key;
  ASSERT_EQ(WineRegistryFind(text, u"Software\\Key", &key), WineRegistryLookup::kFound);
  ASSERT_EQ(key.values.size(), static_cast<std::size_t>(count));
  for (int i : {0, 1234, count - 1}) {
    SCOPED_TRACE(i);
    std::string expected = name("V", i);
    EXPECT_EQ(key.values[i].name, std::u16string(expected.begin(), expected.end()));
    EXPECT_EQ(key.values[i].data, (std::vector<std::uint8_t>{1, 0, 0, 0}));
  }
}

}  // namespace
