/*
 * Writes archives through ERISAArchive and checks them both by reading them back with the library
 * and by parsing the raw bytes. A directory's list of names is handed over when it is opened, then
 * each entry is descended into, written and ascended from. Lengths and offsets become known only
 * during that work, so the finished directory is checked after the archive has been closed or
 * destroyed. The file object lives outside the archive's scope for that reason.
 */
#include <gtest/gtest.h>

#include <functional>

#include "archive/erisa_archive.h"
#include "test_support.h"

using namespace archive_test;

namespace {

using Dir = ERISAArchive::EDirectory;
using Info = ERISAArchive::EFileInfo;

// modeCreate is what makes Open write a new archive from the list; with read and write alone an
// existing one is read.
const std::uint32_t kCreate =
    ESLFileObject::modeCreate | ESLFileObject::modeRead | ESLFileObject::modeWrite;
// Copied as raw bytes into the file time and compared as raw bytes later, so a conversion on the
// way would show.
const std::uint8_t kStamp[8] = {0x35, 0x36, 0x14, 0x01, 0x09, 0x0B, 0xD9, 0x07};

// Length and offset are left alone, because the archive fills them in for an entry that is stored.
Info entryInfo(const char* name, std::uint32_t attribute = 0, std::uint32_t encodeType = 0) {
  Info info;
  info.SetName(name);
  info.dwAttribute = attribute;
  info.dwEncodeType = encodeType;
  std::memcpy(&info.ftFileTime, kStamp, 8);
  return info;
}

// Writes in blocks of at most 65536 bytes: 65537 bytes take two calls, of 65536 and 1, and empty
// data takes none. A failed ASSERT returns from this helper only, not from the test that called
// it.
void writeAll(ERISAArchive& archive, const Bytes& data) {
  for (std::size_t at = 0; at < data.size(); at += 65536) {
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(65536, data.size() - at));
    ASSERT_EQ(archive.Write(data.data() + at, n), n);
  }
}

Bytes readAll(ERISAArchive& archive) {
  Bytes out;
  Bytes block(65536);
  for (;;) {
    // Only a read of 0 ends the loop. A file of exactly 65536 bytes therefore takes a second call
    // to find its end.
    std::uint32_t got = archive.Read(block.data(), 65536);
    if (!got) break;
    out.insert(out.end(), block.begin(), block.begin() + got);
  }
  return out;
}

TEST(ArchiveWrite, OneFileArchiveMatchesTheFormatByteForByte) {
  Bytes data = pattern(1000, 7);
  // The root length is 1087: 16 + 55 for the directory record and 16 + 1000 for the file record.
  Bytes expected = containerHeader(0x02000400, 0, 1087);
  Bytes dir;
  // The entry count comes first. Each entry then has its length, attribute, encode type, offset,
  // time, extra length and name length, followed by the name.
  putU32(dir, 1);
  putU64(dir, 1000);
  putU32(dir, 0);
  putU32(dir, 0);
  // The data record follows the 16-byte header and 55-byte body of the directory, so it starts at
  // 71 from the root body's start.
  putU64(dir, 71);
  put(dir, kStamp, 8);
  putU32(dir, 0);
  // Ten characters and the terminating zero, which is stored and counted.
  putU32(dir, 11);
  put(dir, "readme.txt", 11);
  // 4 for the count, 40 for the fixed fields and 11 for the name.
  ASSERT_EQ(dir.size(), 55u);
  putRecord(expected, "DirEntry", dir);
  putRecord(expected, "filedata", data);
  // 1151 is the 64-byte container header plus the 1087 bytes of the root.
  ASSERT_EQ(expected.size(), 1151u);

  VectorFile f(kCreate);
  {
    Dir list;
    // The list gives no size, yet the expected directory says 1000, although it lies in front of
    // the data it describes.
    list.AddEntry(entryInfo("readme.txt"));
    ERISAArchive archive;
    ASSERT_EQ(archive.Open(&f, &list), 0);
    ASSERT_EQ(archive.DescendFile("readme.txt"), 0);
    writeAll(archive, data);
    // While an entry is being written, its length and its position both follow the bytes taken so
    // far.
    EXPECT_EQ(archive.GetLargeLength(), 1000u);
    EXPECT_EQ(archive.GetLargePosition(), 1000u);
    EXPECT_EQ(archive.AscendFile(), 0);
    archive.Close();
  }
  EXPECT_EQ(f.bytes(), expected);

  VectorFile in(ESLFileObject::modeRead, f.bytes());
  ERISAArchive reader;
  ASSERT_EQ(reader.Open(&in), 0);
  ASSERT_EQ(reader.DescendFile("readme.txt"), 0);
  EXPECT_EQ(readAll(reader), data);
  EXPECT_EQ(reader.AscendFile(), 0);
}

// A tree to store: folders hold children, files hold bytes.
struct Node {
  std::string name;
  bool folder = false;
  // Used for files only, as children is for folders; the folder flag decides which of the two is
  // read.
  Bytes data;
  std::vector<Node> children;
};

// Covers one level. store builds the list of a subfolder when it descends into it.
void fillList(const Node& folder, Dir& list) {
  for (const auto& c : folder.children)
    list.AddEntry(entryInfo(c.name.c_str(), c.folder ? ERISA_ATTRIBUTE_DIRECTORY : 0u));
}

void store(ERISAArchive& archive, const Node& folder) {
  for (const auto& c : folder.children) {
    if (c.folder) {
      Dir list;
      fillList(c, list);
      // When writing, descending needs the new folder's own list, since its directory goes in
      // front of its contents. The matching ascent must come before the next sibling.
      ASSERT_EQ(archive.DescendDirectory(c.name.c_str(), &list), 0) << c.name;
      store(archive, c);
      ASSERT_EQ(archive.AscendDirectory(), 0);
    } else {
      // Names that differ only in case must each reach their own entry here, or the contents read
      // back later would be swapped.
      ASSERT_EQ(archive.DescendFile(c.name.c_str()), 0) << c.name;
      writeAll(archive, c.data);
      ASSERT_EQ(archive.AscendFile(), 0);
    }
  }
}

void checkWithLibrary(ERISAArchive& archive, const Node& folder) {
  Dir list;
  ASSERT_EQ(archive.GetFileEntries(list), 0);
  ASSERT_EQ(list.GetEntryCount(), folder.children.size());
  for (const auto& c : folder.children) {
    // Open by exact name, even where another name differs only in case.
    const Info* info = list.FindEntry(c.name.c_str());
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_STREQ(info->ptrFileName, c.name.c_str());
    EXPECT_EQ(0, std::memcmp(&info->ftFileTime, kStamp, 8));
    if (c.folder) {
      EXPECT_EQ(info->dwAttribute, ERISA_ATTRIBUTE_DIRECTORY);
      ASSERT_EQ(archive.DescendDirectory(c.name.c_str()), 0);
      checkWithLibrary(archive, c);
      ASSERT_EQ(archive.AscendDirectory(), 0);
    } else {
      EXPECT_EQ(info->nBytes, c.data.size());
      ASSERT_EQ(archive.DescendFile(c.name.c_str()), 0);
      EXPECT_EQ(readAll(archive), c.data) << c.name;
      EXPECT_EQ(archive.AscendFile(), 0);
    }
  }
}

// Walks the stored bytes without the library: each body is one "DirEntry" record followed
// by its entries' "filedata" records, back to back, filling the body exactly.
void checkRawBody(const Bytes& file, std::uint64_t bodyStart, std::uint64_t bodyLength,
                  const Node& folder) {
  // Guards the reads below, since the lengths come from the file being checked.
  ASSERT_LE(bodyStart + bodyLength, file.size());
  // The smallest body is an empty folder's: a 16-byte record header and a 4-byte count of 0.
  ASSERT_GE(bodyLength, 20u);
  ASSERT_EQ(0, std::memcmp(file.data() + bodyStart, "DirEntry", 8));
  std::uint64_t dirLength = getU64(file, bodyStart + 8);
  // This position is absolute in the file, while the stored offsets are relative to bodyStart.
  std::uint64_t at = bodyStart + 16;
  std::uint32_t count = getU32(file, at);
  ASSERT_EQ(count, folder.children.size());
  at += 4;
  struct Stored {
    std::string name;
    std::uint64_t length, offset;
    std::uint32_t attribute;
  };
  std::vector<Stored> stored;
  for (std::uint32_t k = 0; k < count; ++k) {
    Stored s;
    s.length = getU64(file, at);
    s.attribute = getU32(file, at + 8);
    EXPECT_EQ(getU32(file, at + 12), 0u);  // raw
    s.offset = getU64(file, at + 16);
    EXPECT_EQ(0, std::memcmp(file.data() + at + 24, kStamp, 8));
    // The extra bytes sit between their length at 32 and the name length, so the name's place
    // depends on them. Without extra bytes the name length is at 36 and the name at 40.
    std::uint32_t extra = getU32(file, at + 32);
    EXPECT_EQ(extra, 0u);
    std::uint32_t nameLength = getU32(file, at + 36 + extra);
    const char* name = reinterpret_cast<const char*>(file.data() + at + 40 + extra);
    EXPECT_EQ(name[nameLength - 1], 0);
    s.name = name;
    EXPECT_EQ(s.name.size() + 1, nameLength);
    // "leaf.txt" takes 9 bytes with its zero, so its entry is 49 bytes long.
    at += 40 + extra + nameLength;
    stored.push_back(s);
  }
  // Parsing must end exactly where the record header says; a wrong field width or a leftover byte
  // shows here.
  ASSERT_EQ(at, bodyStart + 16 + dirLength);

  // Records follow in the order the entries were stored.
  std::uint64_t next = 16 + dirLength;
  for (const auto& c : folder.children) {
    const Stored* s = nullptr;
    // Exact comparison, needed for the three names that differ only in case.
    for (const auto& x : stored)
      if (x.name == c.name) s = &x;
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->offset, next) << c.name;
    std::uint64_t record = bodyStart + s->offset;
    ASSERT_EQ(0, std::memcmp(file.data() + record, "filedata", 8));
    std::uint64_t length = getU64(file, record + 8);
    if (c.folder) {
      EXPECT_EQ(s->attribute, ERISA_ATTRIBUTE_DIRECTORY);
      // A folder's record body has the same layout as the root body, so the same check runs on it
      // with its own start and length.
      checkRawBody(file, record + 16, length, c);
    } else {
      EXPECT_EQ(s->attribute, 0u);
      EXPECT_EQ(s->length, c.data.size());
      ASSERT_EQ(length, c.data.size());
      EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), file.begin() + record + 16));
    }
    next = s->offset + 16 + length;
  }
  // Nothing may follow the last record. For an empty folder the directory record alone fills the
  // body.
  EXPECT_EQ(next, bodyLength);
}

TEST(ArchiveWrite, TreeRoundTripsThroughTheLibraryAndTheRawLayout) {
  Node root;
  root.folder = true;
  Node empty{"empty", true, {}, {}};
  Node deep{
      "level1",
      true,
      {},
      {{"level2", true, {}, {{"level3", true, {}, {{"leaf.txt", false, pattern(10, 9), {}}}}}}}};
  // In Shift_JIS the second byte of 表 and of ソ is 0x5C, the backslash, which a bytewise search for
  // a path separator would trip over.
  Node japanese{"日本語フォルダ",
                true,
                {},
                {{"表示.txt", false, pattern(300, 3), {}}, {"ソ", false, pattern(2, 4), {}}}};
  // The sizes lie at and just past the 65536-byte block of writeAll and readAll, with an empty
  // file as the other extreme.
  root.children = {
      {"zero.bin", false, {}, {}},
      {"exact.bin", false, pattern(65536, 1), {}},
      {"plus1.bin", false, pattern(65537, 2), {}},
      {"Case.txt", false, pattern(5, 5), {}},
      {"case.txt", false, pattern(6, 6), {}},
      {"CASE.TXT", false, pattern(7, 7), {}},
      empty,
      deep,
      japanese,
  };

  VectorFile f(kCreate);
  {
    Dir list;
    fillList(root, list);
    ERISAArchive archive;
    ASSERT_EQ(archive.Open(&f, &list), 0);
    store(archive, root);
    archive.Close();
  }
  const Bytes& file = f.bytes();
  ASSERT_GT(file.size(), 64u);
  EXPECT_EQ(getU64(file, 48), 0u);
  // The header holds the root length at 56, and the root fills the rest of the file after the 64
  // header bytes.
  EXPECT_EQ(getU64(file, 56), file.size() - 64);
  checkRawBody(file, 64, file.size() - 64, root);

  VectorFile in(ESLFileObject::modeRead, file);
  ERISAArchive reader;
  ASSERT_EQ(reader.Open(&in), 0);
  checkWithLibrary(reader, root);
}

TEST(ArchiveWrite, InvalidEncodeTypeLeavesTheRecordStarted) {
  VectorFile f(kCreate);
  Dir list;
  list.AddEntry(entryInfo("bad", 0, 1));
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&f, &list), 0);
  std::uint64_t before = f.bytes().size();
  TraceRecorder trace;
  EXPECT_EQ(archive.DescendFile("bad"), 1);
  EXPECT_TRUE(trace.saw("不正なエンコードタイプです。\n"));
  EXPECT_EQ(archive.GetOpenEntry(), nullptr);
  // The record header is written before the encode type is looked at, so the refusal leaves 16
  // bytes behind and the record open.
  EXPECT_EQ(f.bytes().size(), before + 16);
  EXPECT_EQ(0, std::memcmp(archive.GetRecordTag(), "filedata", 8));
}

TEST(ArchiveWrite, NamesMustBeListedWithTheirKind) {
  VectorFile f(kCreate);
  Dir list;
  list.AddEntry(entryInfo("file"));
  list.AddEntry(entryInfo("dir", ERISA_ATTRIBUTE_DIRECTORY));
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&f, &list), 0);
  TraceRecorder trace;
  EXPECT_EQ(archive.DescendFile("dir"), 1);
  EXPECT_EQ(archive.DescendFile("nothing"), 1);
  EXPECT_EQ(archive.DescendDirectory("file", nullptr), 1);
  // Each of the three refusals traces exactly one message.
  EXPECT_EQ(trace.texts().size(), 3u);
  EXPECT_TRUE(trace.saw("\"dir\" は現在のディレクトリエントリには存在しません。\n"));
}

TEST(ArchiveWrite, EntryListedButNeverStoredKeepsItsListedPlace) {
  VectorFile f(kCreate);
  {
    Dir list;
    Info ghost = entryInfo("ghost");
    ghost.nBytes = 4;
    // Far outside this archive: the directory record takes 16 + 95 bytes and the one stored file
    // 16 + 3, so the root ends at 130.
    ghost.nOffsetPos = 1234;
    list.AddEntry(ghost);
    list.AddEntry(entryInfo("real"));
    ERISAArchive archive;
    ASSERT_EQ(archive.Open(&f, &list), 0);
    ASSERT_EQ(archive.DescendFile("real"), 0);
    writeAll(archive, pattern(3));
  }  // the destructor closes the entry and the archive
  VectorFile in(ESLFileObject::modeRead, f.bytes());
  ERISAArchive reader;
  ASSERT_EQ(reader.Open(&in), 0);
  const Info* ghost = reader.GetCurrentDirectory()->FindEntry("ghost");
  ASSERT_NE(ghost, nullptr);
  EXPECT_EQ(ghost->nOffsetPos, 1234u);
  EXPECT_EQ(ghost->nBytes, 4u);
  EXPECT_EQ(reader.DescendFile("ghost"), 1);  // beyond the root record
  ASSERT_EQ(reader.DescendFile("real"), 0);
  EXPECT_EQ(readAll(reader), pattern(3));
}

TEST(ArchiveWrite, FileWithoutCreateFlagIsReadAndTheListIgnored) {
  Bytes root;
  putRecord(root, "DirEntry", dirEntryBody({{"x"}}));
  Bytes bytes = containerHeader(0x02000400, 0, root.size());
  put(bytes, root.data(), root.size());
  // Write access without modeCreate, so the list given to Open must have no effect on the
  // directory or on the bytes.
  VectorFile f(ESLFileObject::modeRead | ESLFileObject::modeWrite, bytes);
  Dir list;
  list.AddEntry(entryInfo("y"));
  {
    ERISAArchive archive;
    ASSERT_EQ(archive.Open(&f, &list), 0);
    EXPECT_NE(archive.GetCurrentDirectory()->FindEntry("x"), nullptr);
    EXPECT_EQ(archive.GetCurrentDirectory()->FindEntry("y"), nullptr);
  }
  EXPECT_EQ(f.bytes(), bytes);
}

TEST(ArchiveWrite, ExtraInformationIsCarriedUnchanged) {
  VectorFile f(kCreate);
  const std::uint8_t extra[5] = {1, 2, 3, 4, 5};
  {
    Dir list;
    Info info = entryInfo("x");
    // Five bytes move the name length that follows them to an odd position, so a reader has to
    // step by the stored extra length.
    info.SetExtraInfo(extra, 5);
    info.dwAttribute = 0x21;  // other bits ride along
    list.AddEntry(info);
    ERISAArchive archive;
    ASSERT_EQ(archive.Open(&f, &list), 0);
    ASSERT_EQ(archive.DescendFile("x"), 0);
    writeAll(archive, pattern(9));
  }
  VectorFile in(ESLFileObject::modeRead, f.bytes());
  ERISAArchive reader;
  ASSERT_EQ(reader.Open(&in), 0);
  Dir list;
  reader.GetFileEntries(list);
  const Info* info = list.FindEntry("x");
  ASSERT_NE(info, nullptr);
  // Must hold before the comparison below, which reads five bytes from the pointer.
  ASSERT_EQ(info->dwExtraInfoBytes, 5u);
  EXPECT_EQ(0, std::memcmp(info->ptrExtraInfo, extra, 5));
  EXPECT_EQ(info->dwAttribute, 0x21u);
  EXPECT_EQ(info->nBytes, 9u);
}

}  // namespace
