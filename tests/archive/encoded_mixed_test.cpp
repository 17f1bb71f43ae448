// Archives mixing all four encode types in nested folders: written, read back streamed and
// whole, and the bytes of one fixed archive pinned so that every target writes the same file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/encoded_archive.h"

using archive_test::Bytes;
using archive_test::VectorFile;
using namespace encoded_test;

namespace {

DirSpec MixedTree() {
  DirSpec root;
  root.files = {
      {"readme.txt", ERISA_ENCODE_RAW, Prose(1000, 1)},
      {"script.noa", ERISA_ENCODE_ERISA_CODE, Prose(30000, 2)},
      {"empty.dat", ERISA_ENCODE_ERISA_CRYPT, {}},
  };
  DirSpec sub{"Sub", {}, {}};
  sub.files = {
      {"secret.bin", ERISA_ENCODE_BSHF_CRYPT, archive_test::pattern(5000, 3)},
      {"パッチ.txt", ERISA_ENCODE_ERISA_CRYPT, Prose(20000, 4)},
      {"raw.bin", ERISA_ENCODE_RAW, archive_test::pattern(333, 5)},
  };
  DirSpec deeper{"deeper", {}, {}};
  deeper.files = {
      {"a", ERISA_ENCODE_RAW, Prose(64, 6)},
      {"b", ERISA_ENCODE_ERISA_CODE, archive_test::pattern(70000, 7)},
      {"c", ERISA_ENCODE_BSHF_CRYPT, Prose(31, 8)},
      {"d", ERISA_ENCODE_ERISA_CRYPT, Prose(16385, 9)},
  };
  sub.dirs.push_back(deeper);
  root.dirs.push_back(sub);
  root.dirs.push_back(DirSpec{"emptydir", {}, {}});
  return root;
}

}  // namespace

TEST(EncodedArchive, MixedTreeReadsBackStreamedAndWhole) {
  const DirSpec tree = MixedTree();
  for (std::size_t piece : {std::size_t(1000), std::size_t(0x10000)}) {
    const Bytes archive = WriteArchive(tree, "tree password", piece);
    ASSERT_FALSE(archive.empty());
    for (int streaming : {1, 0}) {
      VectorFile file(ESLFileObject::modeRead, archive);
      ERISAArchive reader;
      ASSERT_EQ(reader.Open(&file), 0);
      std::vector<std::string> failures;
      CheckTree(reader, tree, "tree password", streaming, failures);
      EXPECT_TRUE(failures.empty()) << "piece " << piece << " streaming " << streaming << ": "
                                    << ::testing::PrintToString(failures);
    }
  }
}

TEST(EncodedArchive, WrongPasswordFailsOnlyTheEnciphered) {
  const DirSpec tree = MixedTree();
  const Bytes archive = WriteArchive(tree, "tree password");
  // A failed open leaves the entry's record entered, so each entry gets a fresh reader.
  struct Case {
    std::vector<std::string> folders;
    std::string name;
    int expected;
  } cases[] = {
      {{}, "readme.txt", 0},       {{}, "script.noa", 0},
      {{}, "empty.dat", 0},  // enciphered, but nothing to decode whatever the key
      {{"Sub"}, "secret.bin", 1},  {{"Sub"}, "パッチ.txt", 1},
      {{"Sub"}, "raw.bin", 0},     {{"Sub", "deeper"}, "b", 0},
      {{"Sub", "deeper"}, "c", 1}, {{"Sub", "deeper"}, "d", 1},
  };
  for (const Case& c : cases) {
    VectorFile file(ESLFileObject::modeRead, archive);
    ERISAArchive reader;
    ASSERT_EQ(reader.Open(&file), 0);
    for (const std::string& folder : c.folders)
      ASSERT_EQ(reader.DescendDirectory(folder.c_str()), 0);
    EXPECT_EQ(reader.DescendFile(c.name.c_str(), "other", 0), c.expected) << c.name;
  }
}

// The same input gives the same archive bytes on every target (native Linux, and the
// Windows build under Wine). The fingerprint also pins the stored format: the coder's
// choices, the cipher with its default settings, the layout and checksums.
TEST(EncodedArchive, FixedArchiveHasTheSameBytesOnEveryTarget) {
  // The coder's copies do not reach past the end of one Write, so the pieces the entries
  // are written in are part of the input.
  const Bytes first = WriteArchive(MixedTree(), nullptr, 4096);
  ASSERT_EQ(WriteArchive(MixedTree(), nullptr, 4096), first);
  EXPECT_EQ(first.size(), 92791u);
  EXPECT_EQ(Fingerprint(first), 3861450442019314925ull);
}
