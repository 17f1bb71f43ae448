/*
 * Checks the building, parsing and editing of a PE resource section, a three-level tree of types,
 * names and languages. Trees made with the small Type, Name and Language helpers go through
 * BuildResourceSection, and the bytes are then either parsed back and compared, walked by an
 * independent reader, or damaged at a known offset to see the parser refuse them. Build and parse
 * must be given the same section address, because data entries store addresses and not section
 * offsets. Both report errors as text, with an empty string for success. SetResource is tested on
 * the tree alone, without any bytes.
 */
#include "tools/patchbuild/pe_resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"

using namespace patchbuild;

namespace {

// The address the section is built for. A datum at section offset 0x58 is recorded in its data
// entry as 0x11058, so code that reads or patches a data entry has to add or subtract this.
constexpr std::uint32_t kRva = 0x11000;

std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t off) {
  return ESLReadLE32(&b[off]);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
  ESLWriteLE32(&b[off], v);
}
void Put16(std::vector<std::uint8_t>& b, std::size_t off, std::uint16_t v) {
  ESLWriteLE16(&b[off], v);
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

ResourceLanguage Language(std::uint32_t id, const std::string& data, std::uint32_t code_page = 0) {
  ResourceLanguage l;
  l.id = ResourceId::Number(id);
  l.code_page = code_page;
  l.data = Bytes(data);
  return l;
}

ResourceName Name(ResourceId id, std::vector<ResourceLanguage> languages) {
  ResourceName n;
  n.id = std::move(id);
  n.languages = std::move(languages);
  return n;
}

ResourceType Type(ResourceId id, std::vector<ResourceName> names) {
  ResourceType t;
  t.id = std::move(id);
  t.names = std::move(names);
  return t;
}

// Numeric types stored before a named one on purpose: the layout must put named entries
// first; a name used twice ("SHARED") is one string.
ResourceTree SampleTree() {
  // Holds five data in all, one of them empty, so that zero-length data is built and parsed too.
  // The languages 1041 and 1033 are stored out of numeric order, and the round trip expects them
  // to stay that way.
  ResourceTree tree;
  tree.directory.time_date_stamp = 0x12345678;
  tree.directory.major_version = 4;
  tree.types.push_back(
      Type(ResourceId::Number(3), {Name(ResourceId::Number(1), {Language(1033, "icon")})}));
  tree.types.push_back(
      Type(ResourceId::Number(10),
           {Name(ResourceId::Number(5), {Language(1033, "rc")}),
            Name(ResourceId::Name(u"SHARED"), {Language(1041, "x", 932), Language(1033, "yz")})}));
  tree.types.push_back(Type(ResourceId::Name(u"SHARED"),
                            {Name(ResourceId::Name(u"\u30D1\u30C3\u30C1"), {Language(0, "")})}));
  tree.types.back().directory.characteristics = 7;
  return tree;
}

// The ASSERT on each list size keeps the indexing below in range; it leaves this helper only, not
// the calling test. The root directory's fields are not compared here, and of a type's directory
// only the characteristics are.
void ExpectSameTree(const ResourceTree& a, const ResourceTree& b) {
  ASSERT_EQ(a.types.size(), b.types.size());
  for (std::size_t t = 0; t < a.types.size(); ++t) {
    const ResourceType& ta = a.types[t];
    const ResourceType& tb = b.types[t];
    EXPECT_TRUE(ta.id == tb.id) << "type " << t;
    EXPECT_EQ(ta.directory.characteristics, tb.directory.characteristics);
    ASSERT_EQ(ta.names.size(), tb.names.size());
    for (std::size_t n = 0; n < ta.names.size(); ++n) {
      EXPECT_TRUE(ta.names[n].id == tb.names[n].id) << "type " << t << " name " << n;
      ASSERT_EQ(ta.names[n].languages.size(), tb.names[n].languages.size());
      for (std::size_t l = 0; l < ta.names[n].languages.size(); ++l) {
        const ResourceLanguage& la = ta.names[n].languages[l];
        const ResourceLanguage& lb = tb.names[n].languages[l];
        EXPECT_TRUE(la.id == lb.id);
        EXPECT_EQ(la.code_page, lb.code_page);
        EXPECT_EQ(la.data, lb.data);
      }
    }
  }
}

TEST(ResourceSection, RoundTripKeepsEveryEntryWithNamedTypesFirst) {
  ResourceTree tree = SampleTree();
  std::vector<std::uint8_t> section;
  ASSERT_EQ(BuildResourceSection(tree, kRva, section), "");

  ResourceTree back;
  ASSERT_EQ(ParseResourceSection(section.data(), section.size(), kRva, back), "");
  EXPECT_EQ(back.directory.time_date_stamp, 0x12345678u);
  EXPECT_EQ(back.directory.major_version, 4);
  // The named type moves ahead of the numeric ones; everything else keeps its order.
  ResourceTree expected = tree;
  // Rotating about the last element brings it to the front: types 3, 10, "SHARED" become "SHARED",
  // 3, 10. Type 10 is then at index 2, and the next rotation does the same to its names, 5 and
  // "SHARED". The order of the two statements matters because of that index.
  std::rotate(expected.types.begin(), expected.types.end() - 1, expected.types.end());
  std::rotate(expected.types[2].names.begin(), expected.types[2].names.end() - 1,
              expected.types[2].names.end());
  ExpectSameTree(back, expected);

  // Rebuilding the parsed tree gives the same bytes: the layout depends on the tree only.
  std::vector<std::uint8_t> again;
  ASSERT_EQ(BuildResourceSection(back, kRva, again), "");
  EXPECT_EQ(again, section);
}

TEST(ResourceSection, DirectoryPrecedesAlignedDataAndNamesAreStoredOnce) {
  std::vector<std::uint8_t> section;
  ASSERT_EQ(BuildResourceSection(SampleTree(), kRva, section), "");
  // An independent walk: every directory, string and data entry must end before the first
  // resource datum (the patcher copies the image only up to there), and each datum is
  // 8-aligned.
  std::size_t meta_end = 0;
  std::vector<std::uint32_t> data;
  std::vector<std::uint32_t> string_offsets;
  // A lambda cannot call itself by name, so it receives itself as the first argument. A directory
  // has a 16-byte header with the counts of named and numeric entries at 12 and 14, followed by
  // entries of 8 bytes: the id, then the target. The high bit of the id marks a string offset, the
  // high bit of the target a subdirectory.
  auto walk = [&](auto& self, std::uint32_t off) -> void {
    std::uint16_t count = ESLReadLE16(&section[off + 12]) + ESLReadLE16(&section[off + 14]);
    meta_end = std::max<std::size_t>(meta_end, off + 16 + 8 * count);
    for (std::uint16_t i = 0; i < count; ++i) {
      std::uint32_t name = Get32(section, off + 16 + 8 * i);
      std::uint32_t target = Get32(section, off + 20 + 8 * i);
      if (name & 0x80000000u) {
        std::uint32_t s = name & 0x7FFFFFFFu;
        string_offsets.push_back(s);
        // A stored string is a 16-bit length and then that many UTF-16 units, with no terminator
        // counted: "SHARED" takes 2 + 2 * 6 = 14 bytes.
        meta_end = std::max<std::size_t>(meta_end, s + 2 + 2 * ESLReadLE16(&section[s]));
      }
      if (target & 0x80000000u) {
        self(self, target & 0x7FFFFFFFu);
      } else {
        // Without the high bit the target is a 16-byte data entry, whose first field is the
        // address of the datum.
        meta_end = std::max<std::size_t>(meta_end, target + 16);
        data.push_back(Get32(section, target) - kRva);
      }
    }
  };
  walk(walk, 0);
  // One datum per language of the sample tree: "icon", "rc", "x", "yz" and the empty one. The
  // empty datum must be aligned and placed after the directories like the others.
  ASSERT_EQ(data.size(), 5u);
  for (std::uint32_t d : data) {
    EXPECT_EQ(d % 8, 0u);
    EXPECT_GE(d, meta_end);
  }
  // "SHARED" names a type and a resource: both entries point at one string.
  std::sort(string_offsets.begin(), string_offsets.end());
  EXPECT_EQ(std::unique(string_offsets.begin(), string_offsets.end()) - string_offsets.begin(), 2);
  EXPECT_EQ(string_offsets.size(), 3u);
}

TEST(SetResource, ReplacesFirstLanguageAndDropsTheOthers) {
  ResourceTree tree = SampleTree();
  // The language passed last applies only to a new entry. This resource exists, so its first
  // language keeps its id 1041 and code page 932 and only the data changes, while language 1033 is
  // removed.
  bool existed = SetResource(tree, ResourceId::Number(10), ResourceId::Name(u"SHARED"),
                             Bytes("new"), ResourceId::Number(0));
  EXPECT_TRUE(existed);
  const ResourceName& name = tree.types[1].names[1];
  ASSERT_EQ(name.languages.size(), 1u);
  EXPECT_TRUE(name.languages[0].id == ResourceId::Number(1041));
  EXPECT_EQ(name.languages[0].code_page, 932u);
  EXPECT_EQ(name.languages[0].data, Bytes("new"));
  EXPECT_EQ(tree.types[1].names[0].languages[0].data, Bytes("rc"));
}

TEST(SetResource, InsertsNewEntriesAtTheirSortedPlace) {
  ResourceTree tree;
  tree.types.push_back(Type(ResourceId::Name(u"AAA"), {}));
  tree.types.push_back(Type(ResourceId::Name(u"ZZZ"), {}));
  tree.types.push_back(Type(ResourceId::Number(3), {}));
  tree.types.push_back(Type(ResourceId::Number(24), {}));
  EXPECT_FALSE(SetResource(tree, ResourceId::Name(u"RT_RCDATA"), ResourceId::Name(u"IDR_ARCHIVE"),
                           Bytes("a"), ResourceId::Number(0)));
  // Type 10 is already missing from the tree here, so it has to be placed between 3 and 24, after
  // the named types; the loop below splits the two kinds to check each order by itself.
  EXPECT_FALSE(SetResource(tree, ResourceId::Number(10), ResourceId::Number(1), Bytes("b"),
                           ResourceId::Number(1033)));
  std::vector<std::u16string> names;
  std::vector<std::uint32_t> numbers;
  for (const ResourceType& t : tree.types) {
    if (t.id.named)
      names.push_back(t.id.name);
    else
      numbers.push_back(t.id.number);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"AAA", u"RT_RCDATA", u"ZZZ"}));
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{3, 10, 24}));
  // The entry did not exist, so here the language passed to SetResource is the one stored.
  EXPECT_TRUE(tree.types[1].names.at(0).languages.at(0).id == ResourceId::Number(0));
  const ResourceLanguage* found =
      tree.Find(ResourceId::Name(u"RT_RCDATA"), ResourceId::Name(u"IDR_ARCHIVE"));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->data, Bytes("a"));
  // The archive's type is a name: the numeric data type 10 is another resource.
  EXPECT_EQ(tree.Find(ResourceId::Number(10), ResourceId::Name(u"IDR_ARCHIVE")), nullptr);
}

// One type, one name, one language with 8 bytes of data: the root at 0, the type's
// directory at 0x18, the name's at 0x30, the data entry at 0x48 and the data at 0x58.
std::vector<std::uint8_t> SmallSection() {
  ResourceTree tree;
  // The literal is split because a hex escape takes in every hex digit that follows, so
  // "\xFFabcdef" would be read as one escape. The leading FF FF bytes serve a case below: read as
  // a string length they mean 65,535 characters, which runs past the end.
  tree.types.push_back(
      Type(ResourceId::Number(10), {Name(ResourceId::Number(1), {Language(0,
                                                                          "\xFF\xFF"
                                                                          "abcdef")})}));
  std::vector<std::uint8_t> section;
  EXPECT_EQ(BuildResourceSection(tree, kRva, section), "");
  // The cases below patch fixed offsets, so a change in the layout has to show up here first.
  // These are EXPECT and not ASSERT because ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(section.size(), 0x60u);
  return section;
}

TEST(ParseResourceSection, RejectsHostileSectionsWithAClearError) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    bool wide;  // 32-bit field, else 16-bit
    const char* error;
  };
  // The patched fields are the root's numeric count (0x0E), its entry's id and target (0x10,
  // 0x14), the targets of the type's and the name's entry (0x2C, 0x44), and the address and size
  // in the data entry (0x48, 0x4C). A data entry at 0x5C would end at 0x6C, past the section's
  // 0x60 bytes. The directory target 0x60 is outside as well, but the expected message is about
  // depth, so the depth has to be checked before the bounds.
  const Case cases[] = {
      {"root entry count past the end", 0x0E, 0xFFFF, false, "run past the resource section"},
      {"type directory loops to the root", 0x14, 0x80000000, true, "reached twice"},
      {"name directory is the type directory", 0x2C, 0x80000018, true, "reached twice"},
      {"type directory outside", 0x14, 0x80001000, true, "lies outside the resource section"},
      {"type entry leads to data", 0x14, 0x48, true, "ends early"},
      {"language entry leads to a directory", 0x44, 0x80000060, true, "deeper than"},
      {"data entry outside", 0x44, 0x5C, true, "data entry at 0x5C lies outside"},
      {"data below the section", 0x48, kRva - 4, true, "lies outside the resource section"},
      {"data size past the end", 0x4C, 0xFFFFFFFF, true, "lies outside the resource section"},
      {"name string outside", 0x10, 0x80000100, true, "name at 0x100 lies outside"},
      {"name string runs past the end", 0x10, 0x80000058, true, "name at 0x58 runs past"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> section = SmallSection();
    if (c.wide)
      Put32(section, c.offset, c.value);
    else
      Put16(section, c.offset, static_cast<std::uint16_t>(c.value));
    ResourceTree tree;
    std::string error = ParseResourceSection(section.data(), section.size(), kRva, tree);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(tree.types.empty()) << c.what;
  }
}

TEST(ParseResourceSection, EveryTruncationFails) {
  std::vector<std::uint8_t> section = SmallSection();
  // The datum fills the last 8 bytes, so even a cut of one byte removes something the tree refers
  // to. Size 0 is included, where not even the root directory fits.
  for (std::size_t size = 0; size < section.size(); ++size) {
    std::vector<std::uint8_t> cut(section.begin(), section.begin() + size);
    ResourceTree tree;
    EXPECT_NE(ParseResourceSection(cut.data(), cut.size(), kRva, tree), "") << size;
  }
}

TEST(ParseResourceSection, RefusesDataEntriesSharingMoreThanTheSection) {
  ResourceTree tree;
  tree.types.push_back(
      Type(ResourceId::Number(10),
           {Name(ResourceId::Number(1), {Language(1, std::string(1000, 'a')), Language(2, "b")})}));
  std::vector<std::uint8_t> section;
  ASSERT_EQ(BuildResourceSection(tree, kRva, section), "");
  ResourceTree back;
  // The untouched section must parse first; otherwise the failure below could come from something
  // other than the patched entry.
  ASSERT_EQ(ParseResourceSection(section.data(), section.size(), kRva, back), "");
  // Point the second data entry at the first one's 1000 bytes.
  std::size_t entries = 0x50;  // after the root, type and name directories
  ASSERT_EQ(Get32(section, entries + 4), 1000u);
  // Each data entry takes 16 bytes, so the second starts at entries + 16 with its address and has
  // its size at + 20. Both entries now claim the same 1000 bytes, 2000 together, from a section of
  // little more than 1100.
  Put32(section, entries + 16, Get32(section, entries));
  Put32(section, entries + 20, 1000);
  EXPECT_NE(ParseResourceSection(section.data(), section.size(), kRva, back).find("overlap"),
            std::string::npos);
}

// A root of `types` named types, each with an empty directory of its own, all naming one
// stored string of `length` characters.
std::vector<std::uint8_t> TypesSharingOneName(std::uint32_t types, std::uint16_t length) {
  // The layout is the root with its entries, then one 16-byte directory for each type, then the
  // string. With 4 types the directories start at 16 + 32 = 48 and the text at 48 + 64 = 112.
  const std::size_t directories = 16 + 8 * std::size_t{types};
  const std::size_t text = directories + 16 * std::size_t{types};
  // The zero fill matters: it gives the type directories entry counts of 0, so they need no
  // further writing.
  std::vector<std::uint8_t> section(text + 2 + 2 * std::size_t{length}, 0);
  // The count field is 16 bits wide, so `types` must not exceed 65,535.
  Put16(section, 12, static_cast<std::uint16_t>(types));
  for (std::uint32_t i = 0; i < types; ++i) {
    Put32(section, 16 + 8 * i, 0x80000000u | static_cast<std::uint32_t>(text));
    // Every entry gets a directory of its own, since a directory reached from two entries is
    // refused for that reason and the shared name would not be what is tested.
    Put32(section, 16 + 8 * i + 4, 0x80000000u | static_cast<std::uint32_t>(directories + 16 * i));
  }
  Put16(section, text, length);
  for (std::size_t u = 0; u < length; ++u) Put16(section, text + 2 + 2 * u, 'A' + u % 26);
  return section;
}

TEST(ParseResourceSection, SharedNamesAreCopiedOnlyWithinBounds) {
  // A few types sharing a short name is how sound trees share; thousands sharing a name of
  // 60,000 characters would copy it into gigabytes.
  ResourceTree tree;
  std::vector<std::uint8_t> sound = TypesSharingOneName(4, 8);
  ASSERT_EQ(ParseResourceSection(sound.data(), sound.size(), kRva, tree), "");
  ASSERT_EQ(tree.types.size(), 4u);
  EXPECT_EQ(tree.types[3].id, ResourceId::Name(u"ABCDEFGH"));

  // The section itself is about 192 KB, yet copying the name for each type would take 3000 *
  // 60,000 characters of 2 bytes, or 360 MB. Each reference is valid by itself; it is the sum that
  // has to be limited.
  std::vector<std::uint8_t> hostile = TypesSharingOneName(3000, 60000);
  std::string error = ParseResourceSection(hostile.data(), hostile.size(), kRva, tree);
  EXPECT_NE(error.find("shared by too many entries"), std::string::npos) << error;
  // The tree still held the four types of the first parse, so this shows that a failed parse also
  // clears what its output held before.
  EXPECT_TRUE(tree.types.empty());
}

}  // namespace
