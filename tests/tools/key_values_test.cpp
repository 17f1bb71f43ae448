// The KeyValues reader on Steam's library lists as Steam writes them, on the forms the
// format allows besides, and on text that is not KeyValues.
#include "tools/erisa/host/key_values.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/erisa/host/steam_library.h"

namespace fs = std::filesystem;

namespace {

// A missing fixture reads as "", which parses as a valid empty file, so callers must check the
// content and not only that parsing succeeded.
std::string FixtureText(const std::string& name) {
  std::ifstream in(fs::path(ESL_TEST_DATA_DIR) / "tools" / "fixtures" / "steam" / name,
                   std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(KeyValues, ReadsTheLibraryListAsSteamWritesIt) {
  erisa::KeyValues file;
  std::string error;
  ASSERT_TRUE(erisa::ParseKeyValues(FixtureText("libraryfolders.vdf"), file, error)) << error;
  ASSERT_EQ(file.children.size(), 1u);
  const erisa::KeyValues* list = file.Find("LibraryFolders");  // any case
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->children.size(), 2u);
  // Children keep the order of the file, so the second library is the one with key "1".
  const erisa::KeyValues& sd = list->children[1];
  EXPECT_EQ(sd.key, "1");
  EXPECT_TRUE(sd.isBlock);
  EXPECT_EQ(sd.Text("path"), "/run/media/mmcblk0p1");
  EXPECT_EQ(sd.Text("label"), "");
  EXPECT_EQ(sd.Text("apps"), "");  // a block, not a leaf
  ASSERT_NE(sd.Find("apps"), nullptr);
  EXPECT_EQ(sd.Find("apps")->Text("1234"), "104857600");
  EXPECT_EQ(sd.Find("missing"), nullptr);

#ifndef _WIN32  // Linux paths, which are not absolute on Windows (no drive letter)
  EXPECT_EQ(erisa::LibraryPathsIn(file),
            (std::vector<fs::path>{"/home/deck/.local/share/Steam", "/run/media/mmcblk0p1"}));
  // The same object is parsed into again; earlier contents are replaced, as the empty text in the
  // next test also shows.
  ASSERT_TRUE(erisa::ParseKeyValues(FixtureText("libraryfolders_old.vdf"), file, error)) << error;
  EXPECT_EQ(erisa::LibraryPathsIn(file), (std::vector<fs::path>{"/run/media/mmcblk0p1"}));
#endif
}

TEST(KeyValues, AcceptsEveryFormOfTheText) {
  // Starts with a UTF-8 byte order mark, which must not become part of the first key, and ends
  // without a line break after the last value.
  const char text[] =
      "\xEF\xBB\xBF// a comment\n"
      "Root { bare value  \"quoted key\" \"a \\\"q\\\" \\\\ \\n\\t \\x\"\n"
      "  \"cond\" \"1\" [$WIN32]\n"
      "  \"multi\" \"line one\nline two\"\n"
      "  \"empty\" {}  // trailing comment \"not a key\"\n"
      "  \"dup\" \"first\" \"DUP\" \"second\"\n"
      "}\n"
      "\"second\" \"top\"";
  erisa::KeyValues file;
  std::string error;
  ASSERT_TRUE(erisa::ParseKeyValues(text, file, error)) << error;
  ASSERT_EQ(file.children.size(), 2u);
  const erisa::KeyValues& root = file.children[0];
  EXPECT_EQ(root.key, "Root");
  EXPECT_EQ(root.Text("bare"), "value");
  EXPECT_EQ(root.Text("quoted key"), "a \"q\" \\ \n\t \\x");
  // The condition is passed over, not evaluated, so the pair is there on any platform.
  EXPECT_EQ(root.Text("cond"), "1");
  EXPECT_EQ(root.Text("multi"), "line one\nline two");
  ASSERT_NE(root.Find("empty"), nullptr);
  EXPECT_TRUE(root.Find("empty")->isBlock);
  EXPECT_TRUE(root.Find("empty")->children.empty());
  EXPECT_EQ(root.Text("dup"), "first");  // the first of a name
  // bare, quoted key, cond, multi, empty, dup and DUP: both duplicates are stored, and only the
  // lookup prefers the first.
  EXPECT_EQ(root.children.size(), 7u);
  EXPECT_EQ(file.Text("second"), "top");

  ASSERT_TRUE(erisa::ParseKeyValues("", file, error)) << error;
  EXPECT_TRUE(file.children.empty());
}

TEST(KeyValues, RefusesTextThatIsNotKeyValues) {
  // nested(1) gives "k { leaf value } ", so the argument is exactly the number of open blocks; the
  // two calls below test the limit and one past it.
  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "k { ";
    s += "leaf value ";
    for (int i = 0; i < levels; ++i) s += "} ";
    return s;
  };
  const struct {
    std::string text;
    const char* error;  // empty: accepted
  } cases[] = {
      {"\"a\" {\n\"b\" \"unended\n}\n", "line 2: a quoted text has no closing quote"},
      {"\"a\" {\n\"b\" \"c\"\n", "the text ends inside a block (1 not closed)"},
      {"\"a\" \"b\"\n}\n", "line 2: a \"}\" closes no block"},
      {"{ \"a\" \"b\" }", "a block has no key before its \"{\""},
      {"\"a\" { \"b\" }", "the key \"b\" has no value"},
      {"\"a\"", "the key \"a\" has no value"},
      {"\"a\" \"b\" [$X", "a condition that starts with \"[\" has no \"]\""},
      {nested(erisa::kMaxKeyValuesDepth + 1), "blocks nest deeper than 64 levels"},
      {nested(erisa::kMaxKeyValuesDepth), ""},
  };
  for (const auto& c : cases) {
    // Forty characters name the failing case without printing the deeply nested ones in full.
    SCOPED_TRACE(c.text.substr(0, 40));
    erisa::KeyValues file;
    std::string error;
    const bool ok = erisa::ParseKeyValues(c.text, file, error);
    if (*c.error == '\0') {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

}  // namespace
