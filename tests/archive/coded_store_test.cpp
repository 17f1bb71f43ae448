// Entries coded in an archive of their own and stored into another with StoreCodedFile:
// the result is the archive that DescendFile, Write and AscendFile would have written.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/encoded_archive.h"

using namespace encoded_test;

namespace {

const std::uint32_t kCreate =
    ESLFileObject::modeCreate | ESLFileObject::modeRead | ESLFileObject::modeWrite;

// body is the record's content without its 16-byte header, and length is the entry's nBytes from
// the directory. StoreCodedFile takes both, because the coded size and the entry's own length can
// differ.
struct Coded {
  Bytes body;
  std::uint64_t length = 0;
};

// Codes one file as the only entry of a scratch archive and cuts its record body out.
Coded CodeAlone(const FileSpec& f, const char* password) {
  // The scratch root holds this one file under its own name and encode type, so the body is coded
  // by the same DescendFile, Write and AscendFile path as in a full archive.
  DirSpec alone{"", {f}, {}};
  Bytes scratch = WriteArchive(alone, password);
  EXPECT_FALSE(scratch.empty());
  Coded out;
  archive_test::VectorFile file(ESLFileObject::modeRead, scratch);
  ERISAArchive reader;
  EXPECT_EQ(reader.Open(&file), 0);
  const ERISAArchive::EFileInfo* info = reader.GetCurrentDirectory()->FindEntry(f.name.c_str());
  EXPECT_NE(info, nullptr);
  if (!info) return out;
  out.length = info->nBytes;
  // The record header (tag, length) at the entry's offset in the root body, then its body.
  const std::size_t header = 64 + info->nOffsetPos;
  std::uint64_t bodyBytes;
  // With nOffsetPos 100 the header starts at byte 164, its length field at 172 and the body at
  // 180. memcpy is used because that position need not be aligned for a 64-bit load.
  std::memcpy(&bodyBytes, scratch.data() + header + 8, 8);
  out.body.assign(scratch.begin() + header + 16, scratch.begin() + header + 16 + bodyBytes);
  return out;
}

// Keeps WriteTree's order, files first and then folders depth first, since the finished archives
// are compared byte for byte. The first refusal ends the whole walk with false.
bool StoreTree(ERISAArchive& archive, const DirSpec& dir, const char* password) {
  for (const FileSpec& f : dir.files) {
    Coded c = CodeAlone(f, password);
    archive_test::VectorFile body(ESLFileObject::modeRead, c.body);
    if (archive.StoreCodedFile(f.name.c_str(), &body, c.body.size(), c.length) != 0) return false;
  }
  for (const DirSpec& d : dir.dirs) {
    ERISAArchive::EDirectory list;
    FillList(d, list);
    if (archive.DescendDirectory(d.name.c_str(), &list) != 0) return false;
    if (!StoreTree(archive, d, password)) return false;
    if (archive.AscendDirectory() != 0) return false;
  }
  return true;
}

}  // namespace

TEST(CodedStore, EntriesCodedElsewhereGiveTheSameArchive) {
  for (std::uint32_t type : {ERISA_ENCODE_RAW, ERISA_ENCODE_ERISA_CODE, ERISA_ENCODE_BSHF_CRYPT,
                             ERISA_ENCODE_ERISA_CRYPT}) {
    SCOPED_TRACE(type);
    // 70000 bytes exceed WriteArchive's default piece of 65536, so that entry takes two Write
    // calls. 33 is one byte past a 32-byte cipher block.
    DirSpec root{"",
                 {{"a.txt", type, Prose(70000, 3)}, {"empty", type, {}}},
                 {{"sub",
                   {{"b.bin", type, Prose(33, 9)}},
                   {{"deeper", {{"c", type, Bytes(5000, 0x7F)}}, {}}}}}};
    const Bytes expected = WriteArchive(root, "a password");
    ASSERT_FALSE(expected.empty());

    archive_test::VectorFile file(kCreate);
    ERISAArchive archive;
    ERISAArchive::EDirectory list;
    // FillList gives every entry the same fixed file time, so the two archives cannot differ by
    // their clock.
    FillList(root, list);
    ASSERT_EQ(archive.Open(&file, &list), 0);
    ASSERT_TRUE(StoreTree(archive, root, "a password"));
    archive.Close();
    EXPECT_EQ(file.bytes(), expected);

    archive_test::VectorFile again(ESLFileObject::modeRead, file.bytes());
    ERISAArchive reader;
    ASSERT_EQ(reader.Open(&again), 0);
    std::vector<std::string> failures;
    CheckTree(reader, root, "a password", 1, failures);
    // The streamed message is evaluated only when the expectation fails, so front() is not reached
    // with an empty list.
    EXPECT_TRUE(failures.empty()) << failures.front();
  }
}

TEST(CodedStore, RefusesWhatItCannotStore) {
  DirSpec root{"", {{"a", ERISA_ENCODE_ERISA_CODE, Prose(100)}}, {{"sub", {}, {}}}};
  archive_test::VectorFile file(kCreate);
  ERISAArchive archive;
  ERISAArchive::EDirectory list;
  FillList(root, list);
  ASSERT_EQ(archive.Open(&file, &list), 0);
  archive_test::VectorFile body(ESLFileObject::modeRead, Bytes(10, 1));
  EXPECT_EQ(archive.StoreCodedFile("missing", &body, 10, 5), 1);
  EXPECT_EQ(archive.StoreCodedFile("sub", &body, 10, 5), 1);
  EXPECT_EQ(archive.StoreCodedFile("a", nullptr, 10, 5), 1);
  // A body shorter than promised.
  EXPECT_EQ(archive.StoreCodedFile("a", &body, 11, 5), 1);
  // None of the refusals may leave an entry open.
  EXPECT_EQ(archive.GetOpenEntry(), nullptr);
  archive.Close();

  // Reading archives take no coded entries.
  archive_test::VectorFile written(ESLFileObject::modeRead, file.bytes());
  ERISAArchive reader;
  ASSERT_EQ(reader.Open(&written), 0);
  // This body has the full 10 bytes promised, so a short body cannot be the cause of the refusal.
  archive_test::VectorFile again(ESLFileObject::modeRead, Bytes(10, 1));
  EXPECT_EQ(reader.StoreCodedFile("a", &again, 10, 5), 1);
}
