// Encoded archive entries: streamed and whole reading, the checksum and when it is checked,
// progress, passwords, and the stored layout of what the writer produces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/bshf_buffer.h"
#include "archive/encoded_archive.h"
#include "archive/erisa_archive.h"
#include "archive/erisa_decoder.h"
#include "archive/erisa_encoder.h"

using archive_test::Bytes;
using archive_test::TraceRecorder;
using archive_test::VectorFile;
using namespace encoded_test;

namespace {

const std::uint32_t kEncodedTypes[] = {ERISA_ENCODE_ERISA_CODE, ERISA_ENCODE_BSHF_CRYPT,
                                       ERISA_ENCODE_ERISA_CRYPT};

const char* TypeName(std::uint32_t type) {
  switch (type) {
    case ERISA_ENCODE_RAW: return "raw";
    case ERISA_ENCODE_ERISA_CODE: return "erisa_code";
    case ERISA_ENCODE_BSHF_CRYPT: return "bshf_crypt";
    case ERISA_ENCODE_ERISA_CRYPT: return "erisa_crypt";
  }
  return "?";
}

DirSpec OneFile(std::uint32_t type, Bytes data, const std::string& name = "f.bin") {
  DirSpec root;
  root.files.push_back({name, type, std::move(data)});
  return root;
}

// The record of a root entry: [body start, body end) in the archive bytes.
struct RecordSpan {
  std::size_t begin, end;
};
RecordSpan RootRecord(const Bytes& archive, const char* name) {
  VectorFile file(ESLFileObject::modeRead, archive);
  ERISAArchive reader;
  EXPECT_EQ(reader.Open(&file), 0);
  const ERISAArchive::EFileInfo* info = reader.GetCurrentDirectory()->FindEntry(name);
  EXPECT_NE(info, nullptr);
  std::size_t header = 64 + static_cast<std::size_t>(info->nOffsetPos);
  std::size_t length = static_cast<std::size_t>(archive_test::getU64(archive, header + 8));
  return {header + 16, header + 16 + length};
}

class ProgressArchive : public ERISAArchive {
 public:
  int OnProgress(std::uint32_t done, std::uint32_t total) override {
    calls.push_back({done, total});
    return answer;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
  int answer = 0;
};

}  // namespace

TEST(EncodedEntry, EveryTypeRoundTripsStreamedAndWhole) {
  const std::size_t sizes[] = {0, 1, 3, 31, 32, 33, 4096, 16384, 16385, 70000};
  for (std::uint32_t type : kEncodedTypes) {
    for (std::size_t size : sizes) {
      const Bytes data = size % 2 ? archive_test::pattern(size, 9) : Prose(size, 3);
      const Bytes archive = WriteArchive(OneFile(type, data), "pw", 1000);
      ASSERT_FALSE(archive.empty());
      for (int streaming : {1, 0}) {
        SCOPED_TRACE(std::string(TypeName(type)) + " size " + std::to_string(size) +
                     (streaming ? " streamed" : " whole"));
        VectorFile file(ESLFileObject::modeRead, archive);
        ERISAArchive reader;
        ASSERT_EQ(reader.Open(&file), 0);
        ASSERT_EQ(reader.DescendFile("f.bin", "pw", streaming), 0);
        EXPECT_EQ(reader.GetLargeLength(), size);
        EXPECT_EQ(ReadOpenEntry(reader, 777), data);
        EXPECT_EQ(reader.GetLargePosition(), size);
        EXPECT_EQ(reader.AscendFile(), 0);
      }
      // The record ends with the checksum of the plain bytes; cipher text is whole blocks.
      RecordSpan span = RootRecord(archive, "f.bin");
      ASSERT_GE(span.end - span.begin, 4u);
      EXPECT_EQ(Bytes(archive.begin() + span.end - 4, archive.begin() + span.end), Checksum(data));
      std::size_t coded = span.end - span.begin - 4;
      const std::size_t unit = type == ERISA_ENCODE_ERISA_CODE ? 4 : 32;
      EXPECT_EQ(coded % unit, 0u);
      if (type == ERISA_ENCODE_BSHF_CRYPT) {
        EXPECT_EQ(coded, (size + 31) / 32 * 32);
      }
    }
  }
}

TEST(EncodedEntry, EmptyEntriesStoreAZeroChecksum) {
  struct Case {
    std::uint32_t type;
    Bytes body;  // coded bytes and checksum
  } cases[] = {
      {ERISA_ENCODE_ERISA_CODE, Bytes(8, 0)},  // the coder's empty stream: one zero word
      {ERISA_ENCODE_BSHF_CRYPT, Bytes(4, 0)},  // no cipher text at all
  };
  for (const Case& c : cases) {
    const Bytes archive = WriteArchive(OneFile(c.type, {}));
    RecordSpan span = RootRecord(archive, "f.bin");
    EXPECT_EQ(Bytes(archive.begin() + span.begin, archive.begin() + span.end), c.body)
        << TypeName(c.type);
  }
  // An erisa_crypt entry of length 0 holds one enciphered block (the coder's zero word).
  const Bytes crypt = WriteArchive(OneFile(ERISA_ENCODE_ERISA_CRYPT, {}));
  RecordSpan span = RootRecord(crypt, "f.bin");
  EXPECT_EQ(span.end - span.begin, 36u);
  EXPECT_EQ(Bytes(crypt.begin() + span.end - 4, crypt.begin() + span.end), Bytes(4, 0));
}

TEST(EncodedEntry, EntryWrittenInThreeCallsReadsBackStreamed) {
  const Bytes data = Prose(50000, 11);
  const Bytes archive = WriteArchive(OneFile(ERISA_ENCODE_ERISA_CODE, data), nullptr, 20000);
  VectorFile file(ESLFileObject::modeRead, archive);
  ERISAArchive reader;
  ASSERT_EQ(reader.Open(&file), 0);
  ASSERT_EQ(reader.DescendFile("f.bin"), 0);
  EXPECT_EQ(ReadOpenEntry(reader), data);
  EXPECT_EQ(reader.AscendFile(), 0);
  RecordSpan span = RootRecord(archive, "f.bin");
  EXPECT_LT(span.end - span.begin, data.size() / 2);  // it is compressed
}

TEST(EncodedEntry, StreamedEntryClosedEarlyFailsItsChecksum) {
  const Bytes data = Prose(10000, 5);
  for (std::uint32_t type : kEncodedTypes) {
    const Bytes archive = WriteArchive(OneFile(type, data));
    VectorFile file(ESLFileObject::modeRead, archive);
    ERISAArchive reader;
    ASSERT_EQ(reader.Open(&file), 0);
    ASSERT_EQ(reader.DescendFile("f.bin"), 0);
    Bytes part(6000);
    ASSERT_EQ(reader.Read(part.data(), 6000), 6000u);
    TraceRecorder trace;
    EXPECT_EQ(reader.AscendFile(), 1) << TypeName(type);
    EXPECT_TRUE(trace.saw("チェックサムが一致しません。\n"));
    EXPECT_EQ(reader.GetOpenEntry(), nullptr);
    // The record was left: the directory still works.
    ASSERT_EQ(reader.DescendFile("f.bin", nullptr, 0), 0);
    EXPECT_EQ(ReadOpenEntry(reader), data);
  }
}

TEST(EncodedEntry, WrongStoredChecksumIsRejected) {
  const Bytes data = Prose(3000, 6);
  for (std::uint32_t type : kEncodedTypes) {
    Bytes archive = WriteArchive(OneFile(type, data));
    RecordSpan span = RootRecord(archive, "f.bin");
    archive[span.end - 2] ^= 0x40;
    SCOPED_TRACE(TypeName(type));
    {
      // Whole: opening fails and no entry is open.
      VectorFile file(ESLFileObject::modeRead, archive);
      ERISAArchive reader;
      ASSERT_EQ(reader.Open(&file), 0);
      TraceRecorder trace;
      EXPECT_EQ(reader.DescendFile("f.bin", nullptr, 0), 1);
      EXPECT_TRUE(trace.saw("チェックサムが一致しません。\n"));
      EXPECT_EQ(reader.GetOpenEntry(), nullptr);
    }
    {
      // Streamed: every byte arrives, and closing reports the mismatch.
      VectorFile file(ESLFileObject::modeRead, archive);
      ERISAArchive reader;
      ASSERT_EQ(reader.Open(&file), 0);
      ASSERT_EQ(reader.DescendFile("f.bin"), 0);
      EXPECT_EQ(ReadOpenEntry(reader), data);
      EXPECT_EQ(reader.AscendFile(), 1);
    }
  }
}

TEST(EncodedEntry, OpeningAnotherEntryChecksTheFirstQuietly) {
  DirSpec root;
  root.files.push_back({"a", ERISA_ENCODE_ERISA_CODE, Prose(5000, 1)});
  root.files.push_back({"b", ERISA_ENCODE_BSHF_CRYPT, Prose(700, 2)});
  const Bytes archive = WriteArchive(root);
  VectorFile file(ESLFileObject::modeRead, archive);
  ERISAArchive reader;
  ASSERT_EQ(reader.Open(&file), 0);
  ASSERT_EQ(reader.DescendFile("a"), 0);
  Bytes part(100);
  reader.Read(part.data(), 100);
  TraceRecorder trace;
  EXPECT_EQ(reader.DescendFile("b"), 0);  // the mismatch of "a" is not the caller's result
  EXPECT_TRUE(trace.saw("チェックサムが一致しません。\n"));
  EXPECT_EQ(ReadOpenEntry(reader), root.files[1].data);
  EXPECT_EQ(reader.AscendFile(), 0);
}

TEST(EncodedEntry, DamagedCodeFailsWholeDecoding) {
  const Bytes data = Prose(40000, 8);
  for (std::uint32_t type : {ERISA_ENCODE_ERISA_CODE, ERISA_ENCODE_ERISA_CRYPT}) {
    Bytes archive = WriteArchive(OneFile(type, data));
    RecordSpan span = RootRecord(archive, "f.bin");
    // Cut the code short: the record, and the file, end early.
    std::size_t keep = span.begin + (span.end - span.begin) / 2;
    archive.resize(keep);
    VectorFile file(ESLFileObject::modeRead, archive);
    ERISAArchive reader;
    ASSERT_EQ(reader.Open(&file), 0);
    TraceRecorder trace;
    int result = reader.DescendFile("f.bin", nullptr, 0);
    EXPECT_EQ(result, 1) << TypeName(type);
    EXPECT_EQ(reader.GetOpenEntry(), nullptr);
  }
}

TEST(EncodedEntry, ProgressIsReportedPerPieceAndCanStop) {
  const Bytes data = Prose(40000, 4);
  const Bytes archive = WriteArchive(OneFile(ERISA_ENCODE_ERISA_CODE, data));
  {
    VectorFile file(ESLFileObject::modeRead, archive);
    ProgressArchive reader;
    ASSERT_EQ(reader.Open(&file), 0);
    ASSERT_EQ(reader.DescendFile("f.bin", nullptr, 0), 0);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {16384, 40000}, {32768, 40000}, {40000, 40000}};
    EXPECT_EQ(reader.calls, expected);
    EXPECT_EQ(ReadOpenEntry(reader), data);
  }
  {
    VectorFile file(ESLFileObject::modeRead, archive);
    ProgressArchive reader;
    reader.answer = 5;
    ASSERT_EQ(reader.Open(&file), 0);
    TraceRecorder trace;
    EXPECT_EQ(reader.DescendFile("f.bin", nullptr, 0), 5);
    EXPECT_EQ(reader.calls.size(), 1u);
    EXPECT_EQ(reader.GetOpenEntry(), nullptr);
    EXPECT_TRUE(trace.texts().empty());
  }
}

TEST(EncodedEntry, PasswordsNullEmptyAndDefaultAgree) {
  const Bytes data = Prose(5000, 7);
  const std::string defaultPassword = ERIBshfBuffer::GetDefaultPassword();
  for (std::uint32_t type : {ERISA_ENCODE_BSHF_CRYPT, ERISA_ENCODE_ERISA_CRYPT}) {
    const Bytes archive = WriteArchive(OneFile(type, data), nullptr);
    EXPECT_EQ(WriteArchive(OneFile(type, data), ""), archive);
    EXPECT_EQ(WriteArchive(OneFile(type, data), defaultPassword.c_str()), archive);
    for (const char* password : {static_cast<const char*>(nullptr), "", defaultPassword.c_str()}) {
      VectorFile file(ESLFileObject::modeRead, archive);
      ERISAArchive reader;
      ASSERT_EQ(reader.Open(&file), 0);
      ASSERT_EQ(reader.DescendFile("f.bin", password, 0), 0) << TypeName(type);
      EXPECT_EQ(ReadOpenEntry(reader), data);
    }
    // Another password deciphers to other bytes, which the checksum or the coder rejects.
    VectorFile file(ESLFileObject::modeRead, archive);
    ERISAArchive reader;
    ASSERT_EQ(reader.Open(&file), 0);
    EXPECT_EQ(reader.DescendFile("f.bin", "wrong", 0), 1) << TypeName(type);
  }
  // Raw and erisa_code entries ignore the password.
  const Bytes code = WriteArchive(OneFile(ERISA_ENCODE_ERISA_CODE, data), "pw");
  EXPECT_EQ(WriteArchive(OneFile(ERISA_ENCODE_ERISA_CODE, data), "other"), code);
}

TEST(EncodedEntry, StreamedEntryRefusesSeeksWholeEntrySeeks) {
  const Bytes data = Prose(30000, 12);
  const Bytes archive = WriteArchive(OneFile(ERISA_ENCODE_ERISA_CRYPT, data), "pw");
  {
    VectorFile file(ESLFileObject::modeRead, archive);
    ERISAArchive reader;
    ASSERT_EQ(reader.Open(&file), 0);
    ASSERT_EQ(reader.DescendFile("f.bin", "pw"), 0);
    Bytes first(1000);
    ASSERT_EQ(reader.Read(first.data(), 1000), 1000u);
    // Moving the stored bytes under the decoders would deliver other bytes: the position
    // stays, and reading goes on where it was.
    EXPECT_EQ(reader.SeekLarge(0, ESLFileObject::FromBegin), 1000u);
    EXPECT_EQ(reader.Seek(5000, ESLFileObject::FromBegin), 1000u);
    EXPECT_EQ(reader.GetPosition(), 1000u);
    Bytes rest = ReadOpenEntry(reader);
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, data);
    EXPECT_EQ(reader.AscendFile(), 0);
  }
  {
    VectorFile file(ESLFileObject::modeRead, archive);
    ERISAArchive reader;
    ASSERT_EQ(reader.Open(&file), 0);
    ASSERT_EQ(reader.DescendFile("f.bin", "pw", 0), 0);
    EXPECT_EQ(reader.Seek(29990, ESLFileObject::FromBegin), 29990u);
    EXPECT_EQ(ReadOpenEntry(reader), Bytes(data.end() - 10, data.end()));
    EXPECT_EQ(reader.Seek(-30, ESLFileObject::FromEnd), 29970u);
    ESLFileObject* copy = reader.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetLength(), 30000u);
    EXPECT_EQ(copy->GetPosition(), 0u);
    delete copy;
    EXPECT_EQ(reader.AscendFile(), 0);
  }
}

TEST(EncodedEntry, ReadsStopAtTheEntryLength) {
  // A bshf entry of 40 bytes deciphers to 64; only the entry's 40 are delivered.
  const Bytes data = Prose(40, 13);
  const Bytes archive = WriteArchive(OneFile(ERISA_ENCODE_BSHF_CRYPT, data));
  VectorFile file(ESLFileObject::modeRead, archive);
  ERISAArchive reader;
  ASSERT_EQ(reader.Open(&file), 0);
  ASSERT_EQ(reader.DescendFile("f.bin"), 0);
  Bytes out(100);
  EXPECT_EQ(reader.Read(out.data(), 100), 40u);
  EXPECT_EQ(reader.Read(out.data(), 100), 0u);
  EXPECT_EQ(reader.AscendFile(), 0);
}

// An erisa_crypt entry that ends its file and whose ERISA code ends exactly on a cipher
// block: the cipher never delivers the 4 checksum bytes behind the code, so the decoder's
// word load before its last symbol finds no input. The decoder's one zero word after the
// end of its input makes such entries readable.
TEST(EncodedEntry, CryptEntryWhoseCodeEndsOnABlockBoundaryReadsBack) {
  // Search for input whose code is whole cipher blocks and whose decoder, given exactly the
  // code, has to load a word past its end before the last symbol.
  struct Sink : ERISAEncodeContext {
    Sink() : ERISAEncodeContext(0x4000) {}
    std::uint32_t WriteNextData(const void* p, std::uint32_t n) override {
      const std::uint8_t* b = static_cast<const std::uint8_t*>(p);
      code.insert(code.end(), b, b + n);
      return n;
    }
    Bytes code;
  };
  struct Source : ERISADecodeContext {
    explicit Source(const Bytes& code) : ERISADecodeContext(0x10000), code(code) {}
    std::uint32_t ReadNextData(void* p, std::uint32_t n) override {
      if (given) {
        ++readsPastEnd;
        return 0;
      }
      given = true;
      std::memcpy(p, code.data(), code.size());
      return static_cast<std::uint32_t>(code.size());
    }
    const Bytes& code;
    bool given = false;
    int readsPastEnd = 0;
  };
  Bytes found;
  Sink sink;  // preparing again starts a new stream on the same model memory
  // Mostly one letter, at random: its literal is so probable that decoding it often takes
  // no new bits, which is when the word load before it runs past the code. Runs are short,
  // so the coder keeps to literals.
  Bytes skewed(8000);
  std::uint32_t x = 99;
  for (auto& b : skewed) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>((x >> 16) % 8 ? 'a' : 'b' + (x >> 20) % 7);
  }
  for (std::size_t size = 300; size < skewed.size() && found.empty(); ++size) {
    Bytes data(skewed.begin(), skewed.begin() + size);
    sink.code.clear();
    sink.PrepareERISA(ERISA_SEARCH_MATCH);
    sink.EncodeERISA(data.data(), static_cast<std::uint32_t>(data.size()));
    sink.FinishERISA();
    if (sink.code.size() % 32 != 0) continue;
    Source source(sink.code);
    source.PrepareERISA();
    Bytes out(size);
    source.DecodeERISA(out.data(), static_cast<std::uint32_t>(size));
    if (source.readsPastEnd > 0) found = data;
  }
  ASSERT_FALSE(found.empty()) << "no input gives code of whole blocks that ends this way";

  DirSpec root;
  root.files.push_back({"first", ERISA_ENCODE_ERISA_CODE, Prose(300, 2)});
  root.files.push_back({"last", ERISA_ENCODE_ERISA_CRYPT, found});
  const Bytes archive = WriteArchive(root, "pw");
  RecordSpan span = RootRecord(archive, "last");
  ASSERT_EQ(span.end, archive.size());  // the entry is the file's last record
  ASSERT_EQ((span.end - span.begin - 4) % 32, 0u);
  for (int streaming : {0, 1}) {
    VectorFile file(ESLFileObject::modeRead, archive);
    ERISAArchive reader;
    ASSERT_EQ(reader.Open(&file), 0);
    ASSERT_EQ(reader.DescendFile("last", "pw", streaming), 0) << streaming;
    EXPECT_EQ(ReadOpenEntry(reader), found);
    EXPECT_EQ(reader.AscendFile(), 0);
  }
  // Without its last cipher block (record and root lengths adjusted, checksum kept) the
  // code is truncated, and one zero word does not save it.
  Bytes cut(archive.begin(), archive.end() - 36);
  cut.insert(cut.end(), archive.end() - 4, archive.end());
  auto shrink = [&cut](std::size_t at) {
    std::uint64_t v = archive_test::getU64(cut, at) - 32;
    std::memcpy(cut.data() + at, &v, 8);
  };
  shrink(56);
  shrink(span.begin - 8);
  VectorFile file(ESLFileObject::modeRead, cut);
  ERISAArchive reader;
  ASSERT_EQ(reader.Open(&file), 0);
  TraceRecorder trace;
  EXPECT_EQ(reader.DescendFile("last", "pw", 0), 1);
  EXPECT_TRUE(trace.saw("復号に失敗しました。\n"));
}

TEST(EncodedEntry, InvalidTypeIsRefusedWhenWriting) {
  archive_test::VectorFile file(ESLFileObject::modeCreate | ESLFileObject::modeRead |
                                ESLFileObject::modeWrite);
  ERISAArchive archive;
  ERISAArchive::EDirectory list;
  list.AddEntry(InfoFor("bad", 0x00000010, 0));
  ASSERT_EQ(archive.Open(&file, &list), 0);
  TraceRecorder trace;
  EXPECT_EQ(archive.DescendFile("bad"), 1);
  EXPECT_TRUE(trace.saw("不正なエンコードタイプです。\n"));
  EXPECT_EQ(archive.GetOpenEntry(), nullptr);
}

TEST(EncodedEntry, WholeEntryStorageGrowsWithTheDecodedBytes) {
  // Past the first reservation the memory file grows as the bytes arrive.
  const Bytes data = archive_test::pattern(3 * 1048576 + 5, 14);
  const Bytes archive = WriteArchive(OneFile(ERISA_ENCODE_BSHF_CRYPT, data), "pw");
  VectorFile file(ESLFileObject::modeRead, archive);
  ERISAArchive reader;
  ASSERT_EQ(reader.Open(&file), 0);
  ASSERT_EQ(reader.DescendFile("f.bin", "pw", 0), 0);
  EXPECT_EQ(reader.GetLength(), data.size());
  EXPECT_EQ(ReadOpenEntry(reader), data);
}

TEST(EncodedEntry, DamagedLengthDoesNotReserveItsSize) {
  // A directory claiming 3 GiB for an entry that decodes to 1,000 bytes: whole decoding
  // fails when the code ends, having reserved only a first piece of storage.
  const Bytes data = Prose(1000, 15);
  for (std::uint32_t type : kEncodedTypes) {
    Bytes archive = WriteArchive(OneFile(type, data));
    ASSERT_EQ(archive_test::getU64(archive, 84), data.size());  // the only entry's length
    const std::uint64_t claimed = 3ull << 30;
    std::memcpy(archive.data() + 84, &claimed, 8);
    VectorFile file(ESLFileObject::modeRead, archive);
    ERISAArchive reader;
    ASSERT_EQ(reader.Open(&file), 0);
    TraceRecorder trace;
    EXPECT_EQ(reader.DescendFile("f.bin", nullptr, 0), 1) << TypeName(type);
    EXPECT_TRUE(trace.saw("復号に失敗しました。\n"));
  }
}

// The archive keeps the coder and cipher contexts of a closed entry for the next one and
// resets them: each entry must be coded exactly as by fresh contexts, whatever came before
// it (a wrapped history, a refused password, a partly read entry), and read back the same.
TEST(EncodedEntry, ContextsKeptBetweenEntriesCodeAndReadAsFreshOnes) {
  DirSpec root;
  root.files = {
      {"a.big", ERISA_ENCODE_ERISA_CODE, archive_test::pattern(70000, 7)},  // wraps 64 KiB
      {"b.one", ERISA_ENCODE_ERISA_CODE, Bytes{'x'}},
      {"c.crypt", ERISA_ENCODE_ERISA_CRYPT, Prose(3000, 2)},
      {"d.none", ERISA_ENCODE_ERISA_CODE, {}},
      {"e.bshf", ERISA_ENCODE_BSHF_CRYPT, Prose(45, 3)},
      {"f.prose", ERISA_ENCODE_ERISA_CODE, Prose(300, 4)},
      {"g.zeros", ERISA_ENCODE_ERISA_CODE, Bytes(400, 0)},  // copies the history's zeros
      {"h.crypt", ERISA_ENCODE_ERISA_CRYPT, Prose(40, 5)},
  };
  const Bytes archive = WriteArchive(root, "pw");
  ASSERT_FALSE(archive.empty());
  for (const FileSpec& f : root.files) {
    const Bytes alone = WriteArchive(OneFile(f.encodeType, f.data, f.name), "pw");
    const RecordSpan in = RootRecord(archive, f.name.c_str());
    const RecordSpan own = RootRecord(alone, f.name.c_str());
    EXPECT_EQ(Bytes(archive.begin() + in.begin, archive.begin() + in.end),
              Bytes(alone.begin() + own.begin, alone.begin() + own.end))
        << f.name;
  }

  for (int streaming : {1, 0}) {
    VectorFile file(ESLFileObject::modeRead, archive);
    ERISAArchive reader;
    ASSERT_EQ(reader.Open(&file), 0);
    // Left early: its decoders hold buffered input and a copy in progress.
    ASSERT_EQ(reader.DescendFile("a.big", "pw", 1), 0);
    Bytes part(1001);
    EXPECT_EQ(reader.Read(part.data(), 1001), 1001u);
    // Deciphered with the wrong key: the coder sees noise.
    ASSERT_EQ(reader.DescendFile("c.crypt", "wrong", 1), 0);
    reader.Read(part.data(), 1001);
    reader.AscendFile();
    for (const FileSpec& f : root.files) {
      ASSERT_EQ(reader.DescendFile(f.name.c_str(), "pw", streaming), 0) << f.name;
      EXPECT_EQ(ReadOpenEntry(reader, 777), f.data) << f.name << " streaming " << streaming;
      EXPECT_EQ(reader.AscendFile(), 0) << f.name;
    }
  }
}
