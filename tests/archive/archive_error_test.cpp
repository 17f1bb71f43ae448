// The error an archive keeps for its callers: the first failure since it was opened, with
// its text, for reading and writing alike, while every result stays what it was.
#include <gtest/gtest.h>

#include <string>

#include "archive/encoded_archive.h"
#include "archive/erisa_archive.h"
#include "test_support.h"

using namespace archive_test;
using namespace encoded_test;

namespace {

const std::uint32_t kCreate =
    ESLFileObject::modeCreate | ESLFileObject::modeRead | ESLFileObject::modeWrite;

std::string ErrorOf(const EMCFile& file) {
  const char* text = file.GetErrorText();
  return text ? text : "";
}

DirSpec OneFile(std::uint32_t type, std::size_t size = 100000) {
  DirSpec root;
  root.files.push_back({"a.bin", type, pattern(size, 3)});
  return root;
}

// A disk that fills up part of the way through: the writing calls answer as they always
// did, and the error says what first failed to reach the file.
TEST(ArchiveError, WriteFailuresAreKeptWithTheirFirstText) {
  const std::uint64_t fullSize = WriteArchive(OneFile(ERISA_ENCODE_RAW)).size();
  const std::uint64_t codedSize = WriteArchive(OneFile(ERISA_ENCODE_ERISA_CODE)).size();
  struct Case {
    std::uint32_t type;
    std::uint64_t limit;
    int openResult;
    int descendResult;
    const char* error;
  } cases[] = {
      {ERISA_ENCODE_RAW, 10, 1, 1, "ファイルヘッダの書き出しに失敗しました。\n"},
      {ERISA_ENCODE_RAW, 70, 1, 1, "レコードヘッダの書き出しに失敗しました。\n"},
      // The directory's fields come out short unnoticed; the entry's record header fails.
      {ERISA_ENCODE_RAW, 90, 0, 1, "データの書き出しに失敗しました。\n"},
      {ERISA_ENCODE_RAW, fullSize - 5000, 0, 0, "データの書き出しに失敗しました。\n"},
      {ERISA_ENCODE_ERISA_CODE, codedSize - 3000, 0, 0,
       "符号化したデータの書き出しに失敗しました。\n"},
      {ERISA_ENCODE_ERISA_CODE, codedSize - 2, 0, 0, "チェックサムの書き出しに失敗しました。\n"},
      {ERISA_ENCODE_ERISA_CRYPT, 1000, 0, 0, "符号化したデータの書き出しに失敗しました。\n"},
      {ERISA_ENCODE_RAW, fullSize, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type << std::dec << " limit " << c.limit);
    const DirSpec tree = OneFile(c.type);
    VectorFile file(kCreate);
    file.limitSize(c.limit);
    ERISAArchive archive;
    ERISAArchive::EDirectory list;
    FillList(tree, list);
    ASSERT_EQ(archive.Open(&file, &list), c.openResult);
    if (c.openResult == 0) {
      ASSERT_EQ(archive.DescendFile("a.bin"), c.descendResult);
    }
    if (c.openResult == 0 && c.descendResult == 0) {
      const Bytes& data = tree.files[0].data;
      // An encoder takes every byte, as the interface promises; what the file refused
      // shows only in the error.
      for (std::size_t at = 0; at < data.size(); at += 65536) {
        std::uint32_t n =
            static_cast<std::uint32_t>(std::min<std::size_t>(65536, data.size() - at));
        std::uint32_t taken = archive.Write(data.data() + at, n);
        if (c.type != ERISA_ENCODE_RAW) {
          EXPECT_EQ(taken, n);
        }
      }
      EXPECT_EQ(archive.AscendFile(), 0);
    }
    archive.Close();
    EXPECT_EQ(ErrorOf(archive), c.error);
  }
}

// The reading side: the first failure's text, whether or not the failure traced one.
TEST(ArchiveError, ReadFailuresSayWhatWentWrong) {
  DirSpec tree;
  tree.files.push_back({"coded", ERISA_ENCODE_ERISA_CRYPT, Prose(5000, 2)});
  tree.files.push_back({"shuffled", ERISA_ENCODE_BSHF_CRYPT, Prose(3000, 4)});
  const Bytes archive = WriteArchive(tree, "right");
  struct Case {
    const char* name;
    const char* password;
    std::uint64_t delivered;  // by reading to the end
    int closed;
    const char* error;
    bool traced;
  } cases[] = {
      {"coded", "right", 5000, 0, "", false},
      // A wrong key makes the coder's input garbage: it stops early, which no result
      // but the short read shows.
      {"coded", "wrong", 0, 1, "復号に失敗しました。\n", false},
      // The cipher alone delivers every byte; only the checksum tells.
      {"shuffled", "wrong", 3000, 1, "チェックサムが一致しません。\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.password);
    VectorFile file(ESLFileObject::modeRead, archive);
    ERISAArchive reader;
    ASSERT_EQ(reader.Open(&file), 0);
    ASSERT_EQ(reader.DescendFile(c.name, c.password), 0);
    TraceRecorder trace;
    Bytes got = ReadOpenEntry(reader);
    if (c.delivered == 0) {
      EXPECT_LT(got.size(), 5000u);
    } else {
      EXPECT_EQ(got.size(), c.delivered);
    }
    EXPECT_EQ(reader.AscendFile(), c.closed);
    EXPECT_EQ(ErrorOf(reader), c.error);
    EXPECT_EQ(trace.saw(c.error), c.traced);
  }

  // A name that is not there, and a folder whose record lies outside its directory.
  Bytes root;
  putRecord(root, "DirEntry", dirEntryBody({{"sub", 0, ERISA_ATTRIBUTE_DIRECTORY, 0, 5000}}));
  Bytes bytes = containerHeader();
  bytes.insert(bytes.end(), root.begin(), root.end());
  VectorFile file(ESLFileObject::modeRead, bytes);
  VectorFile cut(ESLFileObject::modeRead, Bytes(bytes.begin(), bytes.begin() + 70));
  VectorFile whole(ESLFileObject::modeRead, bytes);
  ERISAArchive reader;
  ASSERT_EQ(reader.Open(&file), 0);
  EXPECT_EQ(reader.GetErrorText(), nullptr);
  EXPECT_EQ(reader.DescendFile("absent"), 1);
  EXPECT_EQ(ErrorOf(reader), "\"absent\" は現在のディレクトリエントリには存在しません。\n");
  // The first failure stays until it is cleared.
  EXPECT_EQ(reader.DescendDirectory("sub"), 1);
  EXPECT_EQ(ErrorOf(reader), "\"absent\" は現在のディレクトリエントリには存在しません。\n");
  reader.ClearError();
  EXPECT_EQ(reader.DescendDirectory("sub"), 1);
  EXPECT_EQ(ErrorOf(reader), "エントリの位置が不正です。\n");

  // A damaged archive: the deepest cause comes first, the specified trace text as ever.
  TraceRecorder trace;
  EXPECT_EQ(reader.Open(&cut), 1);
  EXPECT_EQ(ErrorOf(reader), "レコードヘッダを読み込めませんでした。\n");
  EXPECT_TRUE(trace.saw("ルートディレクトリを読み込めませんでした。\n"));
  // Opening again starts with no error.
  EXPECT_EQ(reader.Open(&whole), 0);
  EXPECT_EQ(reader.GetErrorText(), nullptr);
}

}  // namespace
