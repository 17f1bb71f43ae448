/*
 * Drives EMCFile, which reads and writes nested, length-prefixed records, over in-memory files.
 * The read tests wrap hand-built record bytes in a 64-byte container header, open them through a
 * VectorFile, then descend, read, seek and ascend, checking tag, position and length, which are
 * relative to the record currently open. The write tests go the other way and inspect the raw
 * bytes once records are closed, since lengths are filled in at that point. Trace texts are
 * checked through TraceRecorder, whose list is static, so two recorders must not be in use at
 * once.
 */
#include "archive/mc_file.h"

#include <gtest/gtest.h>

#include "test_support.h"

using namespace archive_test;

namespace {

// Tags are exactly eight raw bytes with no terminating zero, so they are compared with memcmp over
// eight bytes and cannot be used as C strings.
const std::uint8_t kDirEntry[8] = {'D', 'i', 'r', 'E', 'n', 't', 'r', 'y'};
const std::uint8_t kFileData[8] = {'f', 'i', 'l', 'e', 'd', 'a', 't', 'a'};

Bytes containerWith(const Bytes& root, std::uint32_t reserved = 0,
                    std::uint32_t fileId = 0x02000400) {
  // The root length written here matches the root's real size; a test that needs a false one calls
  // containerHeader directly.
  Bytes b = containerHeader(fileId, reserved, root.size());
  put(b, root.data(), root.size());
  return b;
}

// An unknown file id must open without any trace text, while a nonzero reserved word is refused
// with the same message as a wrong magic.
TEST(MCFile, OpenChecksMagicAndReservedWordOnly) {
  struct Case {
    const char* what;
    Bytes file;
    int result;
    const char* trace;
  };
  Bytes badMagic = containerWith({});
  // Byte 5 holds 0x1A in a sound file, so this changes a single bit of the magic.
  badMagic[5] = 0x1B;
  Bytes truncated = containerWith({});
  // The header takes 64 bytes, so 63 is the longest file that must fail as a short read and not as
  // a bad header.
  truncated.resize(63);
  const Case cases[] = {
      {"sound", containerWith({}), 0, nullptr},
      {"unknown file id", containerWith({}, 0, 0x12345678), 0, nullptr},
      {"reserved word 1", containerWith({}, 1), 1, "不正なファイルヘッダです。\n"},
      {"wrong magic", badMagic, 1, "不正なファイルヘッダです。\n"},
      {"63 bytes", truncated, 1, "ファイルヘッダの読み込みに失敗しました。\n"},
      {"empty", {}, 1, "ファイルヘッダの読み込みに失敗しました。\n"},
  };
  for (const auto& c : cases) {
    // A new recorder for each case clears the shared list, so a message from one case cannot
    // satisfy the next.
    TraceRecorder trace;
    VectorFile file(ESLFileObject::modeRead, c.file);
    EMCFile mc;
    EXPECT_EQ(mc.Open(&file), c.result) << c.what;
    if (c.trace) {
      EXPECT_TRUE(trace.saw(c.trace)) << c.what;
    } else {
      EXPECT_TRUE(trace.texts().empty()) << c.what;
    }
  }
}

TEST(MCFile, RootLengthComesFromTheFileNotTheHeader) {
  // The header claims 100 bytes of root but 200 follow; an implementation that believed the header
  // would report 100 below.
  Bytes file = containerHeader(0x02000400, 0, 100);
  Bytes body = pattern(200);
  put(file, body.data(), body.size());
  VectorFile f(ESLFileObject::modeRead, file);
  EMCFile mc;
  ASSERT_EQ(mc.Open(&f), 0);
  EXPECT_EQ(mc.GetLargeLength(), 200u);
  EXPECT_EQ(mc.GetLargePosition(), 0u);
}

TEST(MCFile, DescendSkipsRecordsWithOtherTags) {
  // The records take 16 + 7 and 16 + 20 bytes, so the root is 59 bytes long and the search must
  // step over the first 23 to reach the wanted tag.
  Bytes root;
  putRecord(root, "DirEntry", pattern(7, 1));
  putRecord(root, "filedata", pattern(20, 2));
  VectorFile f(ESLFileObject::modeRead, containerWith(root));
  EMCFile mc;
  ASSERT_EQ(mc.Open(&f), 0);
  ASSERT_EQ(mc.DescendRecord(kFileData), 0);
  EXPECT_EQ(mc.GetLargePosition(), 0u);
  EXPECT_EQ(mc.GetLargeLength(), 20u);
  EXPECT_EQ(0, std::memcmp(mc.GetRecordTag(), kFileData, 8));

  // Reads stop at the record's end: 16 asked at 10 give 10, then nothing.
  Bytes buffer(16);
  mc.SeekLarge(10, ESLFileObject::FromBegin);
  EXPECT_EQ(mc.Read(buffer.data(), 16), 10u);
  Bytes expected = pattern(20, 2);
  EXPECT_EQ(0, std::memcmp(buffer.data(), expected.data() + 10, 10));
  EXPECT_EQ(mc.Read(buffer.data(), 16), 0u);

  // Seeks are clamped to the record being read.
  EXPECT_EQ(mc.SeekLarge(5, ESLFileObject::FromEnd), 20u);
  // From position 20 this would lead to -30, which is held at 0.
  EXPECT_EQ(mc.SeekLarge(-50, ESLFileObject::FromCurrent), 0u);
  EXPECT_EQ(mc.AscendRecord(), 0);
  // Leaving a record puts the position at its end.
  EXPECT_EQ(mc.GetLargePosition(), root.size());
}

// A failed search uses up the enclosing record: the position ends at or past its end, so another
// search in it would need a seek back first.
TEST(MCFile, AbsentTagFailsAndLeavesTheEnclosingRecordAtItsEnd) {
  Bytes root;
  putRecord(root, "DirEntry", pattern(7));
  VectorFile f(ESLFileObject::modeRead, containerWith(root));
  EMCFile mc;
  ASSERT_EQ(mc.Open(&f), 0);
  EXPECT_EQ(mc.DescendRecord(kFileData), 1);
  EXPECT_EQ(mc.GetRecordTag()[0], 0);  // still the root
  EXPECT_GE(mc.GetLargePosition(), mc.GetLargeLength());
  EXPECT_EQ(mc.AscendRecord(), 0);
  EXPECT_EQ(mc.AscendRecord(), 0);  // empty stack: nothing happens
}

TEST(MCFile, AllOnesLengthReachesTheEndOfTheFile) {
  Bytes root;
  put(root, "filedata", 8);
  // All ones is not taken as a size but as "up to the end of the file", here the 33 bytes that
  // follow.
  putU64(root, ~std::uint64_t{0});
  Bytes body = pattern(33);
  put(root, body.data(), body.size());
  VectorFile f(ESLFileObject::modeRead, containerWith(root));
  EMCFile mc;
  ASSERT_EQ(mc.Open(&f), 0);
  ASSERT_EQ(mc.DescendRecord(nullptr), 0);
  EXPECT_EQ(mc.GetLargeLength(), 33u);
}

// A record that claims more bytes than its enclosing record holds is damage: entering
// or skipping it must fail, never loop (a length near 2^64 would seek backwards).
TEST(MCFile, RecordLengthsBeyondTheEnclosingRecordAreRefused) {
  // The record's body has 40 bytes, so 41 is the smallest excess. The last two wrap when added to
  // the position 16 just after the record header: 2^64 - 16 leads back to 0, the same record
  // again, and 2^64 - 17 to one byte before it.
  const std::uint64_t lengths[] = {41, 0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFF0ull,
                                   0xFFFFFFFFFFFFFFEFull};
  for (std::uint64_t length : lengths) {
    // A null tag enters whatever record comes first; kFileData does not match it and so takes the
    // skipping path.
    for (const std::uint8_t* tag : {static_cast<const std::uint8_t*>(nullptr), kFileData}) {
      Bytes inner;
      put(inner, "DirEntry", 8);  // the record to enter or skip
      putU64(inner, length);
      Bytes body = pattern(40);
      put(inner, body.data(), body.size());
      VectorFile f(ESLFileObject::modeRead, containerWith(inner));
      EMCFile mc;
      ASSERT_EQ(mc.Open(&f), 0);
      EXPECT_EQ(mc.DescendRecord(tag), 1) << length;
      // The root's tag is all zeros, so a zero first byte shows that the damaged record was not
      // left open.
      EXPECT_EQ(mc.GetRecordTag()[0], 0);
    }
  }
}

TEST(MCFile, NestedRecordsBoundReadsAndDescents) {
  Bytes inner;
  putRecord(inner, "filedata", pattern(5));
  Bytes outer;
  putRecord(outer, "DirEntry", inner);
  putRecord(outer, "filedata", pattern(9));  // outside the first record
  VectorFile f(ESLFileObject::modeRead, containerWith(outer));
  EMCFile mc;
  ASSERT_EQ(mc.Open(&f), 0);
  ASSERT_EQ(mc.DescendRecord(kDirEntry), 0);
  ASSERT_EQ(mc.DescendRecord(kFileData), 0);
  EXPECT_EQ(mc.GetLargeLength(), 5u);
  mc.AscendRecord();
  // The open record's body is only the 16 + 5 bytes of its inner record, and the ascent has put
  // the position at their end.
  EXPECT_EQ(mc.DescendRecord(kFileData), 1);  // the second one lies beyond this record
  // Back in the root the position is 37, just after the first record, which is where the next
  // search starts.
  mc.AscendRecord();
  ASSERT_EQ(mc.DescendRecord(kFileData), 0);
  EXPECT_EQ(mc.GetLargeLength(), 9u);
}

// The record is never ascended explicitly: Close alone has to fill in the lengths of both the
// record and the root.
TEST(MCFile, WritingFillsRecordLengthsOnAscent) {
  VectorFile f(ESLFileObject::modeCreate | ESLFileObject::modeRead | ESLFileObject::modeWrite);
  {
    EMCFile::EFileHeader header;
    EMCFile::SetFileHeader(header, 0x02000400);
    EMCFile mc;
    ASSERT_EQ(mc.Open(&f, &header), 0);
    ASSERT_EQ(mc.DescendRecord(kDirEntry), 0);
    EXPECT_EQ(mc.Write("1234567", 7), 7u);
    EXPECT_EQ(mc.GetLargeLength(), 7u);  // measuring follows the position
    mc.Close();
  }
  const Bytes& b = f.bytes();
  ASSERT_EQ(b.size(), 64u + 16 + 7);
  EXPECT_EQ(0, std::memcmp(b.data(), "Zorvi\x1A\0\0", 8));
  EXPECT_EQ(getU32(b, 8), 0x02000400u);
  EXPECT_EQ(getU32(b, 12), 0u);
  EXPECT_EQ(0, std::memcmp(b.data() + 16, "ERISA-Archive file", 18));
  for (int i = 34; i < 56; ++i) EXPECT_EQ(b[i], 0) << i;
  // The root length counts the record's header as well as its body, 16 + 7.
  EXPECT_EQ(getU64(b, 56), 23u);
  EXPECT_EQ(0, std::memcmp(b.data() + 64, "DirEntry", 8));
  EXPECT_EQ(getU64(b, 72), 7u);
}

// While writing, a seek beyond the end extends the record; while reading, the same seek is
// clamped.
TEST(MCFile, SeekPastTheEndOfARecordBeingWrittenGrowsIt) {
  VectorFile f(ESLFileObject::modeCreate | ESLFileObject::modeWrite);
  EMCFile::EFileHeader header;
  EMCFile::SetFileHeader(header, 7);
  EMCFile mc;
  ASSERT_EQ(mc.Open(&f, &header), 0);
  ASSERT_EQ(mc.DescendRecord(kFileData), 0);
  mc.Write(pattern(20).data(), 20);
  EXPECT_EQ(mc.SeekLarge(5, ESLFileObject::FromEnd), 25u);
  EXPECT_EQ(mc.GetLargeLength(), 25u);
  mc.Close();
  // The length field sits at 72: 64 bytes of container header, then the 8-byte tag.
  EXPECT_EQ(getU64(f.bytes(), 72), 25u);
}

// The builder has 48 bytes for a description, but opening a file for writing puts the root's tag
// and length over the last 16 of them, so at most 32 characters reach the file.
TEST(MCFile, HeaderBuilderDescriptions) {
  struct Case {
    std::uint32_t id;
    const char* desc;
    const char* expected;  // what survives in bytes 16-47 of a finished file
  };
  const Case cases[] = {
      {0x03000100, nullptr, "Zorvi Rasterized Image format"},
      {0x03001100, nullptr, "EGL-3D surface attribute file"},
      {0x03001200, nullptr, "EGL-3D model object file"},
      {0x11111111, nullptr, "undefined EMC file"},
      {0x02000400, "0123456789012345678901234567890123456789", "01234567890123456789012345678901"},
  };
  for (const auto& c : cases) {
    EMCFile::EFileHeader header;
    // The filler makes a byte that the builder leaves unset show up as 0xCC instead of passing as
    // zero by chance.
    std::memset(&header, 0xCC, sizeof header);
    EMCFile::SetFileHeader(header, c.id, c.desc);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
    if (c.desc) {
      EXPECT_EQ(raw[16 + 40], 0);  // 40 characters fit the 48-byte area
    }
    VectorFile f(ESLFileObject::modeCreate | ESLFileObject::modeWrite);
    EMCFile mc;
    ASSERT_EQ(mc.Open(&f, &header), 0);
    mc.Close();
    const Bytes& b = f.bytes();
    ASSERT_EQ(b.size(), 64u);
    std::string stored(reinterpret_cast<const char*>(b.data() + 16), 32);
    // Cuts at the first zero. A description that fills all 32 bytes has none, and strlen then
    // stops at the string's own terminator.
    stored.resize(std::strlen(stored.c_str()));
    EXPECT_EQ(stored, c.expected);
    for (int i = 48; i < 64; ++i) EXPECT_EQ(b[i], 0) << i;  // root tag, root length 0
  }
}

TEST(MCFile, ShortWritesAreReported) {
  EMCFile::EFileHeader header;
  EMCFile::SetFileHeader(header, 0x02000400);
  {
    TraceRecorder trace;
    VectorFile f(ESLFileObject::modeCreate | ESLFileObject::modeWrite);
    // One byte less than the container header needs.
    f.limitSize(63);
    EMCFile mc;
    EXPECT_EQ(mc.Open(&f, &header), 1);
    EXPECT_TRUE(trace.saw("ファイルヘッダの書き出しに失敗しました。\n"));
  }
  {
    TraceRecorder trace;
    VectorFile f(ESLFileObject::modeCreate | ESLFileObject::modeWrite);
    // Leaves room for the container header and 6 of the 16 bytes of a record header, so Open
    // succeeds and the descent fails.
    f.limitSize(70);
    EMCFile mc;
    ASSERT_EQ(mc.Open(&f, &header), 0);
    EXPECT_EQ(mc.DescendRecord(kFileData), 1);
    EXPECT_TRUE(trace.saw("レコードヘッダの書き出しに失敗しました。\n"));
  }
  {
    // A full device at the rewrite of a header: reported, and the ascent goes on.
    TraceRecorder trace;
    VectorFile f(ESLFileObject::modeCreate | ESLFileObject::modeWrite);
    EMCFile mc;
    ASSERT_EQ(mc.Open(&f, &header), 0);
    ASSERT_EQ(mc.DescendRecord(kFileData), 0);
    // Both headers are already written by now, so only the rewrite with the final length meets the
    // limit.
    f.limitSize(0);
    EXPECT_EQ(mc.AscendRecord(), 0);
    EXPECT_TRUE(trace.saw("レコードヘッダの書き出しに失敗しました。\n"));
    EXPECT_EQ(mc.GetRecordTag()[0], 0);
  }
}

// Passing a header is not enough to create a file: without modeCreate in the file's flags the
// existing container is read and its bytes stay as they were.
TEST(MCFile, WithoutCreateFlagAHeaderIsReadNotWritten) {
  Bytes root;
  putRecord(root, "DirEntry", pattern(3));
  VectorFile f(ESLFileObject::modeRead | ESLFileObject::modeWrite, containerWith(root));
  EMCFile::EFileHeader header;
  EMCFile::SetFileHeader(header, 0x02000400);
  EMCFile mc;
  ASSERT_EQ(mc.Open(&f, &header), 0);
  EXPECT_EQ(mc.GetOpenFlags() & ESLFileObject::modeCreate, 0u);
  EXPECT_EQ(mc.GetLargeLength(), root.size());
  EXPECT_EQ(f.bytes(), containerWith(root));
}

// The copy starts with the same open record and position, and from then on neither object's reads
// move the other.
TEST(MCFile, DuplicateCopiesTheRecordStackAndMovesIndependently) {
  Bytes root;
  putRecord(root, "filedata", pattern(30, 4));
  VectorFile f(ESLFileObject::modeRead, containerWith(root));
  EMCFile mc;
  ASSERT_EQ(mc.Open(&f), 0);
  ASSERT_EQ(mc.DescendRecord(nullptr), 0);
  mc.SeekLarge(10, ESLFileObject::FromBegin);
  ESLFileObject* copy = mc.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->IsKindOf("EMCFile"));
  EXPECT_EQ(copy->GetLargePosition(), 10u);
  EXPECT_EQ(copy->GetLargeLength(), 30u);
  Bytes a(30), b(30);
  EXPECT_EQ(copy->Read(b.data(), 30), 20u);
  EXPECT_EQ(mc.GetLargePosition(), 10u);
  EXPECT_EQ(mc.Read(a.data(), 30), 20u);
  // Both reads fill only the first 20 bytes, and the rest stays zero in both buffers, so comparing
  // them whole is valid.
  EXPECT_EQ(a, b);
  // The caller owns what Duplicate returns.
  delete copy;
}

}  // namespace
