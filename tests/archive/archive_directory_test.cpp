/*
 * Checks how an archive loads, sorts, searches and walks its directories. Most tests build an
 * image in memory from a container header and tagged records, open it through a VectorFile, and
 * compare the current level or a list filled by GetFileEntries with what was put in. Damaged
 * images must make Open return 1 and leave nothing to list, while a bad sub-directory offset shows
 * up only on descending. SparseFile serves the one image that is too large to store.
 */
#include <gtest/gtest.h>

#include "archive/erisa_archive.h"
#include "test_support.h"

using namespace archive_test;

namespace {

using Dir = ERISAArchive::EDirectory;

// The container header declares exactly the length of root, so a test can damage the records
// inside while the container around them stays consistent.
Bytes archiveWithRoot(const Bytes& root) {
  Bytes b = containerHeader(0x02000400, 0, root.size());
  put(b, root.data(), root.size());
  return b;
}

Bytes archiveListing(const std::vector<EntrySpec>& entries) {
  Bytes root;
  putRecord(root, "DirEntry", dirEntryBody(entries));
  return archiveWithRoot(root);
}

// Keeps the directory's own order, so comparing the result checks the sorting as well as the
// content.
std::vector<std::string> names(const Dir& dir) {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < dir.GetEntryCount(); ++i) out.emplace_back(*dir.GetEntryAt(i));
  return out;
}

TEST(ArchiveDirectory, LevelIsHeldInNameOrder) {
  // The names are stored as b, A, c, so a list left in stored order would fail the comparison
  // below.
  VectorFile f(ESLFileObject::modeRead, archiveListing({{"b.txt"}, {"A.txt"}, {"c.txt"}}));
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&f), 0);
  Dir list;
  EXPECT_EQ(archive.GetFileEntries(list), 0);
  EXPECT_EQ(names(list), (std::vector<std::string>{"A.txt", "b.txt", "c.txt"}));
  EXPECT_TRUE(archive.IsKindOf("EMCFile"));
  EXPECT_STREQ(list.GetEntryAt(0)->GetClassName(), "ERISAArchive::EFileName");
  EXPECT_TRUE(list.GetEntryAt(0)->IsKindOf("EString"));
}

TEST(ArchiveDirectory, LookupIgnoresAsciiCaseAlsoInSecondBytes) {
  // "ア" is 83 41 and "ヂ" is 83 61: their second bytes differ only as ASCII letters do.
  VectorFile f(ESLFileObject::modeRead,
               archiveListing({{"sub", 0, ERISA_ATTRIBUTE_DIRECTORY}, {"ア.txt"}, {"表"}}));
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&f), 0);
  const Dir* level = archive.GetCurrentDirectory();
  ASSERT_NE(level, nullptr);
  struct Case {
    const char* name;
    const char* found;
  };
  // "ヂ.txt" finds "ア.txt" because 61 and 41 compare equal even as second bytes. "表" is 95 5C, and
  // its second byte must not be taken for a backslash. "su" shows that the beginning of a name is
  // no match.
  const Case cases[] = {{"SUB", "sub"},       {"sub", "sub"},      {"ア.TXT", "ア.txt"},
                        {"ヂ.txt", "ア.txt"}, {"イ.txt", nullptr}, {"表", "表"},
                        {"su", nullptr},      {"", nullptr}};
  for (const auto& c : cases) {
    const ERISAArchive::EFileInfo* info = level->FindEntry(c.name);
    if (!c.found) {
      EXPECT_EQ(info, nullptr) << c.name;
    } else {
      ASSERT_NE(info, nullptr) << c.name;
      EXPECT_STREQ(info->ptrFileName, c.found);
    }
  }
}

TEST(ArchiveDirectory, DescendDirectoryNeedsASubDirectoryOfThatName) {
  Bytes sub;
  putRecord(sub, "DirEntry", dirEntryBody({{"inner.txt"}}));
  std::vector<EntrySpec> rootEntries = {{"file.txt", 0, 0, 0, 0},
                                        {"sub", 0, ERISA_ATTRIBUTE_DIRECTORY, 0, 0}};
  // Built first with a zero offset, only to learn its size; the real offset filled in later leaves
  // the length unchanged. The sub-directory then starts after the 16-byte record header (8-byte
  // tag, 8-byte length) and this body, counted from the start of the root data.
  Bytes dir = dirEntryBody(rootEntries);
  // The sub-directory's record follows the root "DirEntry"; any tag is entered.
  std::uint64_t subOffset = 16 + dir.size();
  rootEntries[1].offset = subOffset;
  Bytes root;
  putRecord(root, "DirEntry", dirEntryBody(rootEntries));
  putRecord(root, "whatever", sub);
  VectorFile f(ESLFileObject::modeRead, archiveWithRoot(root));
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&f), 0);

  // A plain file and an absent name fail alike, with the same message. The archive stays at the
  // root, which the successful descent after the loop depends on.
  for (const char* bad : {"file.txt", "missing"}) {
    TraceRecorder trace;
    EXPECT_EQ(archive.DescendDirectory(bad), 1);
    EXPECT_TRUE(trace.saw(
        (std::string("\"") + bad + "\" は現在のディレクトリエントリには存在しません。\n").c_str()));
  }
  ASSERT_EQ(archive.DescendDirectory("SUB"), 0);
  // The level carries the name stored in the archive, not the spelling it was asked for.
  EXPECT_STREQ(archive.GetCurrentDirectory()->m_strDirName, "sub");
  Dir list;
  archive.GetFileEntries(list);
  EXPECT_EQ(names(list), (std::vector<std::string>{"inner.txt"}));
  EXPECT_EQ(archive.AscendDirectory(), 0);
  Dir rootList;
  archive.GetFileEntries(rootList);
  EXPECT_EQ(rootList.GetEntryCount(), 2u);
  // Leaving the root makes the empty level beneath it current.
  EXPECT_EQ(archive.AscendDirectory(), 0);
  Dir none;
  EXPECT_EQ(archive.GetFileEntries(none), 0);
  EXPECT_EQ(none.GetEntryCount(), 0u);
}

TEST(ArchiveDirectory, RootMustStartWithADirEntryRecord) {
  Bytes root;
  // The body is a well-formed directory, so the tag alone causes the refusal.
  putRecord(root, "filedata", dirEntryBody({{"a"}}));
  VectorFile f(ESLFileObject::modeRead, archiveWithRoot(root));
  TraceRecorder trace;
  ERISAArchive archive;
  EXPECT_EQ(archive.Open(&f), 1);
  EXPECT_TRUE(trace.saw("ルートディレクトリを読み込めませんでした。\n"));
}

// A count of zero is a valid directory: Open succeeds here, unlike in the damaged cases.
TEST(ArchiveDirectory, EmptyDirectoryListsNothing) {
  VectorFile f(ESLFileObject::modeRead, archiveListing({}));
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&f), 0);
  Dir list;
  EXPECT_EQ(archive.GetFileEntries(list), 0);
  EXPECT_EQ(list.GetEntryCount(), 0u);
}

TEST(ArchiveDirectory, StoredNameLengthsAreKept) {
  Bytes body;
  putU32(body, 2);
  // Each entry is 32 fixed bytes, the extra length, the name length and the name. They are written
  // by hand so that one stored length can include the closing zero and the other leave it out.
  for (int k = 0; k < 2; ++k) {
    Bytes fixed(32, 0);
    put(body, fixed.data(), fixed.size());
    putU32(body, 0);
    if (k == 0) {
      putU32(body, 11);
      put(body, "readme.txt", 11);  // ten characters and the zero
    } else {
      putU32(body, 5);
      put(body, "zname", 5);  // no zero byte
    }
  }
  Bytes root;
  putRecord(root, "DirEntry", body);
  VectorFile f(ESLFileObject::modeRead, archiveWithRoot(root));
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&f), 0);
  const ERISAArchive::EFileInfo* a = archive.GetCurrentDirectory()->FindEntry("readme.txt");
  const ERISAArchive::EFileInfo* z = archive.GetCurrentDirectory()->FindEntry("zname");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(z, nullptr);
  // A stored 11 that already counts the zero stays 11, while the stored 5 becomes 6 because the
  // reader adds the missing zero and counts it.
  EXPECT_EQ(a->dwFileNameLen, 11u);
  EXPECT_EQ(z->dwFileNameLen, 6u);
  EXPECT_STREQ(z->ptrFileName, "zname");
}

TEST(ArchiveDirectory, EqualNamesAreKeptAndListsReplaceTheSameName) {
  VectorFile f(ESLFileObject::modeRead,
               archiveListing({{"dup", 1}, {"dup", 2}, {"Dup", 3}, {"other", 4}}));
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&f), 0);
  EXPECT_EQ(archive.GetCurrentDirectory()->GetEntryCount(), 4u);
  // Among names equal but for case, the exact one is found.
  EXPECT_EQ(archive.GetCurrentDirectory()->FindEntry("Dup")->nBytes, 3u);
  // Two entries are spelled exactly "dup", with sizes 1 and 2. Which one is returned is left open,
  // so only the letter case is checked.
  EXPECT_EQ(archive.GetCurrentDirectory()->FindEntry("dup")->ptrFileName[0], 'd');
  ASSERT_NE(archive.GetCurrentDirectory()->FindEntry("DUP"), nullptr);

  Dir list;
  // The list already holds "other" with 99 bytes. Finding 4 afterwards, under a single entry,
  // proves that the archive's entry took its place.
  ERISAArchive::EFileInfo stale;
  stale.SetName("other");
  stale.nBytes = 99;
  list.AddEntry(stale);
  ASSERT_EQ(archive.GetFileEntries(list), 0);
  EXPECT_EQ(list.FindEntry("other")->nBytes, 4u);  // replaced, one element for the name
  std::uint32_t others = 0;
  for (const auto& n : names(list)) others += n == "other";
  EXPECT_EQ(others, 1u);
  // "Dup" and "dup" stay apart; the two identical "dup" collapse into one.
  EXPECT_EQ(names(list), (std::vector<std::string>{"dup", "Dup", "other"}));
}

// Counts and lengths are checked against the record before they size anything.
TEST(ArchiveDirectory, DamagedDirectoriesAreRefused) {
  // The lengths are passed separately from the name, so that an entry can claim more than it
  // holds.
  auto entryBytes = [](std::uint32_t extra, std::uint32_t nameLen, const char* name) {
    Bytes b;
    Bytes fixed(32, 0);
    put(b, fixed.data(), fixed.size());
    putU32(b, extra);
    putU32(b, nameLen);
    put(b, name);
    return b;
  };
  struct Case {
    const char* what;
    Bytes body;
  };
  std::vector<Case> cases;
  {
    Bytes b;
    putU32(b, 0xFFFFFFFF);
    cases.push_back({"count far beyond the record", b});
  }
  {
    Bytes b;
    putU32(b, 2);
    Bytes e = entryBytes(0, 2, "a");
    b.push_back(0);
    put(b, e.data(), e.size());
    cases.push_back({"count one more than fits", b});
  }
  {
    Bytes b;
    putU32(b, 1);
    Bytes e = entryBytes(0x7FFFFFFF, 2, "a");
    put(b, e.data(), e.size());
    cases.push_back({"extra length beyond the record", b});
  }
  {
    Bytes b;
    putU32(b, 1);
    Bytes e = entryBytes(0, 0xFFFFFFFF, "a");
    put(b, e.data(), e.size());
    cases.push_back({"name length beyond the record", b});
  }
  {
    Bytes b;
    putU32(b, 1);
    // Ten bytes are promised and only "abc" is stored. The filedata record appended below could
    // supply the rest, so the check has to stop at the record's end and not at the file's.
    Bytes e = entryBytes(0, 10, "abc");
    put(b, e.data(), e.size());
    cases.push_back({"name cut by the record's end", b});
  }
  {
    Bytes b;
    putU32(b, 1);
    // Leaves three of the count's four bytes.
    b.resize(3);
    cases.push_back({"count cut short", b});
  }
  for (const auto& c : cases) {
    Bytes root;
    putRecord(root, "DirEntry", c.body);
    putRecord(root, "filedata", pattern(64));  // bytes a careless reader would run into
    VectorFile f(ESLFileObject::modeRead, archiveWithRoot(root));
    TraceRecorder trace;
    ERISAArchive archive;
    EXPECT_EQ(archive.Open(&f), 1) << c.what;
    EXPECT_TRUE(trace.saw("ルートディレクトリを読み込めませんでした。\n")) << c.what;
    // A refused archive must not expose entries that were read before the damage was met.
    Dir list;
    archive.GetFileEntries(list);
    EXPECT_EQ(list.GetEntryCount(), 0u) << c.what;
  }
}

TEST(ArchiveDirectory, SubDirectoryOffsetOutsideItsRecordFails) {
  // 5000 lies past the small record, the all-ones value would wrap when added to a base, and 3
  // points into the root record's own tag, where no record header starts. Open still succeeds each
  // time, since the offset matters only when the sub-directory is entered.
  for (std::uint64_t offset : {std::uint64_t{5000}, ~std::uint64_t{0}, std::uint64_t{3}}) {
    Bytes root;
    putRecord(root, "DirEntry", dirEntryBody({{"sub", 0, ERISA_ATTRIBUTE_DIRECTORY, 0, offset}}));
    VectorFile f(ESLFileObject::modeRead, archiveWithRoot(root));
    ERISAArchive archive;
    ASSERT_EQ(archive.Open(&f), 0);
    EXPECT_EQ(archive.DescendDirectory("sub"), 1) << offset;
  }
}

}  // namespace

namespace {

// A file of `length` bytes whose first ones are given and the rest zero, so that a record
// of more than 4 GiB can be described without being stored.
class SparseFile : public ESLFileObject {
 public:
  SparseFile(Bytes head, std::uint64_t length) : m_head(std::move(head)), m_length(length) {
    m_openFlags = modeRead;
  }
  ESLFileObject* Duplicate() override { return nullptr; }
  // Shortens a read that crosses the end and returns 0 at or past it. Positions beyond the stored
  // head read as zero.
  std::uint32_t Read(void* buffer, std::uint32_t count) override {
    if (m_position >= m_length) return 0;
    std::uint64_t n = std::min<std::uint64_t>(count, m_length - m_position);
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint64_t at = m_position + i;
      out[i] = at < m_head.size() ? m_head[at] : 0;
    }
    m_position += n;
    return static_cast<std::uint32_t>(n);
  }
  std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
  // The 32-bit length drops the high bits: 5 GiB would appear as 1 GiB. GetLargeLength gives the
  // real size.
  std::uint32_t GetLength() override { return static_cast<std::uint32_t>(m_length); }
  std::uint32_t Seek(std::int32_t distance, int origin) override {
    return static_cast<std::uint32_t>(SeekLarge(distance, origin));
  }
  std::uint32_t GetPosition() override { return static_cast<std::uint32_t>(m_position); }
  std::uint64_t GetLargeLength() override { return m_length; }
  std::uint64_t GetLargePosition() override { return m_position; }
  std::uint64_t SeekLarge(std::int64_t distance, int origin) override {
    std::int64_t base = origin == FromCurrent ? static_cast<std::int64_t>(m_position)
                        : origin == FromEnd   ? static_cast<std::int64_t>(m_length)
                                              : 0;
    // A seek to before the start leaves the position alone. One past the end is accepted, and Read
    // then returns 0.
    if (base + distance >= 0) m_position = static_cast<std::uint64_t>(base + distance);
    return m_position;
  }

 private:
  Bytes m_head;
  std::uint64_t m_length;
  std::uint64_t m_position = 0;
};

TEST(ArchiveDirectory, LargestNameLengthIsRefusedEvenInAHugeRecord) {
  // In a directory record of 5 GiB every 32-bit name length fits; the largest one would
  // make the name block's size (length + its zero) wrap to nothing.
  const std::uint64_t body = 5ull << 30;
  // The declared length covers the record's 16-byte header and its 5 GiB body.
  Bytes head = containerHeader(0x02000400, 0, body + 16);
  put(head, "DirEntry", 8);
  putU64(head, body);
  putU32(head, 1);
  Bytes fixed(32, 0);
  put(head, fixed.data(), fixed.size());
  putU32(head, 0);
  putU32(head, 0xFFFFFFFFu);
  // The file is at least as long as the header declares, so the refusal cannot come from a record
  // that runs past the end of the file.
  SparseFile file(head, head.size() + body);
  ERISAArchive archive;
  EXPECT_EQ(archive.Open(&file), 1);
  Dir list;
  archive.GetFileEntries(list);
  EXPECT_EQ(list.GetEntryCount(), 0u);
}

}  // namespace
