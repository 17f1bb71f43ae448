/*
 * Builds small archives in memory and checks how one entry is opened, read, repositioned and
 * closed. archiveOf lays out the directory and the records, VectorFile serves the bytes, and Open
 * must succeed before DescendFile can pick an entry. Read, Seek and GetPosition then work on that
 * entry until AscendFile or another DescendFile ends it. Each test declares the file before the
 * archive, so the file outlives the object that points to it.
 */
#include <gtest/gtest.h>

#include "archive/erisa_archive.h"
#include "test_support.h"

using namespace archive_test;

namespace {

// A root holding the given entries, each with a "filedata" record of the given body,
// in order after the root "DirEntry".
struct StoredEntry {
  // The length in the spec is not taken from the body, so a test can make the directory and the
  // record disagree.
  StoredEntry(EntrySpec s, Bytes b) : spec(std::move(s)), body(std::move(b)) {}
  EntrySpec spec;
  Bytes body;
};

Bytes archiveOf(std::vector<StoredEntry> entries) {
  std::vector<EntrySpec> specs;
  for (auto& e : entries) specs.push_back(e.spec);
  // Offsets count from the start of the root body, and each record has a 16-byte header. This
  // first dirEntryBody call serves only for its size, which the offsets filled in below do not
  // change.
  std::uint64_t offset = 16 + dirEntryBody(specs).size();
  for (auto& e : entries) {
    // Zero stands for "not chosen". An offset set by the test is kept, even a bad one, and the
    // running offset still advances so that later entries stay correct.
    if (e.spec.offset == 0) e.spec.offset = offset;
    offset += 16 + e.body.size();
  }
  specs.clear();
  for (auto& e : entries) specs.push_back(e.spec);
  Bytes root;
  putRecord(root, "DirEntry", dirEntryBody(specs));
  for (auto& e : entries) putRecord(root, "filedata", e.body);
  Bytes b = containerHeader(0x02000400, 0, root.size());
  put(b, root.data(), root.size());
  return b;
}

TEST(ArchiveEntry, RawEntryReadsToItsEndThenNothing) {
  Bytes data = pattern(100);
  VectorFile f(ESLFileObject::modeRead, archiveOf({{{"a.bin", 100}, data}}));
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&f), 0);
  // The stored name is "a.bin": lookup ignores case.
  ASSERT_EQ(archive.DescendFile("A.BIN"), 0);
  ASSERT_NE(archive.GetOpenEntry(), nullptr);
  EXPECT_EQ(archive.GetLength(), 100u);
  Bytes buffer(65536);
  EXPECT_EQ(archive.Read(buffer.data(), 65536), 100u);
  EXPECT_EQ(0, std::memcmp(buffer.data(), data.data(), 100));
  EXPECT_EQ(archive.GetPosition(), 100u);
  EXPECT_EQ(archive.Read(buffer.data(), 65536), 0u);
  // Seeking stays inside the entry's record.
  EXPECT_EQ(archive.Seek(40, ESLFileObject::FromBegin), 40u);
  EXPECT_EQ(archive.Read(buffer.data(), 10), 10u);
  EXPECT_EQ(0, std::memcmp(buffer.data(), data.data() + 40, 10));
  EXPECT_EQ(archive.AscendFile(), 0);
  EXPECT_EQ(archive.GetOpenEntry(), nullptr);
  // Ascending with no entry open also succeeds.
  EXPECT_EQ(archive.AscendFile(), 0);
}

TEST(ArchiveEntry, LengthComesFromTheDirectoryReadsFromTheRecord) {
  Bytes data = pattern(80);
  VectorFile f(ESLFileObject::modeRead, archiveOf({{{"a", 50}, data}}));
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&f), 0);
  ASSERT_EQ(archive.DescendFile("a"), 0);
  EXPECT_EQ(archive.GetLargeLength(), 50u);
  Bytes buffer(200);
  EXPECT_EQ(archive.Read(buffer.data(), 200), 80u);
}

TEST(ArchiveEntry, DescendFileRefusals) {
  // The last offset is 2^64 - 8. Added to a root body that starts at 64 it wraps to 56, so a
  // bounds check on the plain sum would accept it.
  VectorFile f(ESLFileObject::modeRead,
               archiveOf({{{"bad", 4, 0, 0x00000010}, pattern(4)},
                          {{"dir", 0, ERISA_ATTRIBUTE_DIRECTORY}, {}},
                          {{"far", 4, 0, 0, 1u << 20}, pattern(4)},
                          {{"wrapped", 4, 0, 0, ~std::uint64_t{0} - 7}, pattern(4)}}));
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&f), 0);
  {
    TraceRecorder trace;
    EXPECT_EQ(archive.DescendFile("bad"), 1);
    EXPECT_TRUE(trace.saw("不正なエンコードタイプです。\n"));
    EXPECT_EQ(archive.GetOpenEntry(), nullptr);
  }
  // A folder asked for as a file gets the same message as a name that is absent. Each name has its
  // own archive, so no state carries over.
  for (const char* name : {"dir", "absent"}) {
    VectorFile g(ESLFileObject::modeRead, f.bytes());
    ERISAArchive again;
    ASSERT_EQ(again.Open(&g), 0);
    TraceRecorder trace;
    EXPECT_EQ(again.DescendFile(name), 1);
    EXPECT_TRUE(
        trace.saw((std::string("\"") + name + "\" は現在のディレクトリエントリには存在しません。\n")
                      .c_str()));
  }
  for (const char* name : {"far", "wrapped"}) {
    VectorFile g(ESLFileObject::modeRead, f.bytes());
    ERISAArchive again;
    ASSERT_EQ(again.Open(&g), 0);
    EXPECT_EQ(again.DescendFile(name), 1) << name;
  }
}

TEST(ArchiveEntry, OpeningAnotherEntryClosesTheFirst) {
  VectorFile f(ESLFileObject::modeRead,
               archiveOf({{{"one", 10}, pattern(10, 1)}, {{"two", 20}, pattern(20, 2)}}));
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&f), 0);
  ASSERT_EQ(archive.DescendFile("one"), 0);
  Bytes buffer(64);
  archive.Read(buffer.data(), 3);
  ASSERT_EQ(archive.DescendFile("two"), 0);
  EXPECT_EQ(archive.GetLength(), 20u);
  ASSERT_EQ(archive.Read(buffer.data(), 64), 20u);
  EXPECT_EQ(0, std::memcmp(buffer.data(), pattern(20, 2).data(), 20));
  archive.AscendFile();
  // Three bytes of "one" were read earlier, yet reopening starts at its first byte.
  ASSERT_EQ(archive.DescendFile("one"), 0);
  ASSERT_EQ(archive.Read(buffer.data(), 64), 10u);
  EXPECT_EQ(0, std::memcmp(buffer.data(), pattern(10, 1).data(), 10));
}

TEST(ArchiveEntry, OpenRelativeAndDuplicateReadTheStoredBytes) {
  VectorFile f(ESLFileObject::modeRead,
               archiveOf({{{"one", 10}, pattern(10, 1)}, {{"two", 20}, pattern(20, 2)}}));
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&f), 0);
  ASSERT_EQ(archive.DescendFile("one"), 0);
  archive.Seek(4, ESLFileObject::FromBegin);

  // The caller owns the returned object and deletes it. "one" stays open in the archive at
  // position 4 meanwhile.
  ESLFileObject* two = archive.OpenRelative(u"TWO", ESLFileObject::modeRead);
  ASSERT_NE(two, nullptr);
  Bytes buffer(64);
  ASSERT_EQ(two->Read(buffer.data(), 64), 20u);
  EXPECT_EQ(0, std::memcmp(buffer.data(), pattern(20, 2).data(), 20));
  delete two;
  EXPECT_EQ(archive.OpenRelative(u"three", 0), nullptr);

  ESLFileObject* copy = archive.Duplicate();
  ASSERT_NE(copy, nullptr);
  // The copy starts where the archive stands: 10 bytes less the 4 skipped leaves 6.
  ASSERT_EQ(copy->Read(buffer.data(), 64), 6u);
  EXPECT_EQ(0, std::memcmp(buffer.data(), pattern(10, 1).data() + 4, 6));
  delete copy;
  // The archive's own position did not move.
  EXPECT_EQ(archive.GetPosition(), 4u);
}

}  // namespace
