/*
 * Runs the disk file object against real files in a scratch folder and checks the outcome from
 * outside with standard streams and filesystem calls. Paths go in as library strings, either in
 * the host's form or in a drive form that Linux resolves through a drive map, while the host side
 * reaches the same files by its own paths. Where contents or size on disk are judged, the object
 * is closed first, so that pending state cannot blur the result. Tables of cases drive several
 * tests, with a new object or a reset position for each row.
 */
#include "io/raw_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/wide_string.h"
#include "platform/file.h"
#include "platform/text.h"
#include "support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

using Flags = ESLFileObject::OpenFlag;
constexpr std::uint32_t kRead = ESLFileObject::modeRead;
constexpr std::uint32_t kWrite = ESLFileObject::modeWrite;
constexpr std::uint32_t kCreate = ESLFileObject::modeCreate;
constexpr std::uint32_t kShareRead = ESLFileObject::shareRead;

// The library's form (code page 932) of a host path.
std::string LibraryPath(const fs::path& p) {
  // A scratch path that cannot be written in that code page ends the test with an exception here,
  // rather than naming some other folder.
  return platform::Utf8ToAnsi(p.u8string(), platform::Utf8Policy::kRefuse).value();
}

std::u16string Wide(const std::string& ansi) {
  EWideString w(ansi.c_str());
  return std::u16string(w.GetText(), w.GetLength());
}

// Binary mode keeps zero bytes and line ends as they are. A file that cannot be opened reads as an
// empty string.
std::string ReadHostFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream closes on return, so the bytes are written out before the object under test opens the
// file.
void WriteHostFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Each test gets a fresh folder. `Lib` names a file in it as the library sees it; `Drive`
// names it in the drive form "X:\..." (on Linux through `drives_`, which maps C: to the
// folder; on Windows the folder's own drive path, the map unused).
class RawFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Symbolic links are resolved, because the tests compare whole path strings with those
    // expanded from the current folder.
    dir_ = fs::canonical(scratch_.path());
    lib_ = LibraryPath(dir_) + static_cast<char>(fs::path::preferred_separator);
#ifdef _WIN32
    drive_ = lib_;
#else
    ASSERT_TRUE(drives_.Set('C', dir_.u8string()));
    drive_ = "C:\\";
#endif
  }

  // Lib and Drive join bytes without converting them, so the name must already be in the library's
  // code page; Host takes its name as UTF-8. For ASCII names the two agree.
  std::string Lib(const std::string& name) const { return lib_ + name; }
  std::string Drive(const std::string& name) const { return drive_ + name; }
  fs::path Host(const std::string& name) const { return dir_ / fs::u8path(name); }

  ScratchFolder scratch_{"esl_raw_"};
  fs::path dir_;
  std::string lib_;
  std::string drive_;
  platform::DriveMap drives_;
};

TEST_F(RawFileTest, OpenFlagsDecideCreationTruncationAndAccess) {
  struct Case {
    std::uint32_t flags;
    bool exists;
    int result;
    std::uint32_t lengthAfter;  // of the file on disk after the open
    bool canRead;
    bool canWrite;
  };
  // In the last row modeCreate empties the existing file even without modeWrite; canRead is false
  // there because nothing is left to read.
  const Case cases[] = {
      {kRead, false, 1, 0, false, false},
      {kWrite, false, 1, 0, false, false},
      {kCreate | kWrite, false, 0, 0, false, true},
      {kRead, true, 0, 10, true, false},
      {kRead | kShareRead, true, 0, 10, true, false},
      {kWrite, true, 0, 10, false, true},  // no truncation without modeCreate
      {kRead | kWrite, true, 0, 10, true, true},
      {kCreate | kWrite, true, 0, 0, false, true},
      {kCreate | kRead | kWrite, true, 0, 0, true, true},
      {kCreate | kRead, true, 0, 0, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " exists " << c.exists);
    // A new name for each row, so the file exists beforehand only when the row itself writes it.
    std::string name = "f" + std::to_string(n++) + ".dat";
    if (c.exists) WriteHostFile(Host(name), "0123456789");
    ERawFile f;
    ASSERT_EQ(f.Open(Lib(name).c_str(), c.flags), c.result);
    EXPECT_EQ(f.GetOpenFlags(), c.result == 0 ? c.flags : 0u);
    if (c.result != 0) {
      EXPECT_FALSE(fs::exists(Host(name)));
      continue;
    }
    EXPECT_EQ(f.GetLength(), c.lengthAfter);
    char buf[4];
    EXPECT_EQ(f.Read(buf, 4) == 4, c.canRead && c.lengthAfter >= 4);
    // The read above may have moved the position to 4. Writing at the end turns 10 bytes into 12;
    // from 4 the size would stay 10.
    f.Seek(0, ESLFileObject::FromEnd);
    EXPECT_EQ(f.Write("xy", 2) == 2, c.canWrite);
    f.Close();
    EXPECT_EQ(fs::file_size(Host(name)), c.lengthAfter + (c.canWrite ? 2 : 0));
  }
}

TEST_F(RawFileTest, BadPathsFailAndSayHowFlagsAreLeft) {
  WriteHostFile(Host("a.dat"), "abc");
  ERawFile f;
  // Gives the object non-zero flags, so the checks below can tell kept flags from cleared ones.
  ASSERT_EQ(f.Open(Lib("a.dat").c_str(), kRead | kShareRead), 0);
  // Refused before the system is asked: the open flags stay, the file is closed.
  EXPECT_EQ(f.Open("", kRead), 1);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.GetOpenFlags(), kRead | kShareRead);
  EXPECT_EQ(f.Open(nullptr, kRead), 1);
  EXPECT_EQ(f.GetOpenFlags(), kRead | kShareRead);

  // A drive letter that does not exist.
  char missing = 0;
  for (char c : std::string("QRSTUVWXY")) {
    if (!platform::DriveExists(c, drives_)) {
      missing = c;
      break;
    }
  }
  ASSERT_NE(missing, 0);
  std::string onMissingDrive = std::string(1, missing) + ":\\x.dat";
  EXPECT_EQ(f.Open(onMissingDrive.c_str(), kCreate | kWrite, drives_), 1);
  EXPECT_EQ(f.GetOpenFlags(), kRead | kShareRead);

  // The system refuses: the flags become 0.
  ASSERT_EQ(f.Open(Lib("a.dat").c_str(), kRead), 0);
  EXPECT_EQ(f.Open(Lib("none.dat").c_str(), kRead), 1);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.GetOpenFlags(), 0u);
  EXPECT_EQ(f.GetFullPath().Compare(Lib("a.dat").c_str()), 0);  // kept from the last open

  // Folders are never created, nor opened as files.
  for (const std::string& p : {Lib("Missing\\x.txt"), Drive("Missing\\x.txt"), Lib("")}) {
    EXPECT_EQ(f.Open(p.c_str(), kCreate | kWrite, drives_), 1) << p;
    EXPECT_EQ(f.Open(p.c_str(), kRead, drives_), 1) << p;
  }
  EXPECT_FALSE(fs::exists(Host("Missing")));

  // Operations on a closed file fail in their usual way.
  char buf[4];
  EXPECT_EQ(f.Read(buf, 4), 0u);
  EXPECT_EQ(f.Write("x", 1), 0u);
  EXPECT_EQ(f.GetLength(), 0u);
  EXPECT_EQ(f.GetLargeLength(), 0u);
  EXPECT_EQ(f.Seek(1, ESLFileObject::FromBegin), 0u);
  EXPECT_EQ(f.GetPosition(), 0u);
  // Here 1 means failure, while the calls above report it as 0.
  EXPECT_EQ(f.SetEndOfFile(), 1);
  // Even a closed file gives an object, itself closed, and the caller owns it.
  std::unique_ptr<ESLFileObject> copy(f.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Read(buf, 4), 0u);
}

TEST_F(RawFileTest, RelativePathsExpandFromTheCurrentFolder) {
  fs::create_directories(Host("sub"));
  WriteHostFile(Host("rel.dat"), "r");
  // The current folder belongs to the whole process. The checks up to the restore are EXPECT, not
  // ASSERT, so a failed one cannot return early and leave it changed.
  fs::path saved = fs::current_path();
  fs::current_path(dir_);
  struct Case {
    std::string path;
    std::string full;
  };
  const char sep = static_cast<char>(fs::path::preferred_separator);
  const Case cases[] = {
      {"rel.dat", Lib("rel.dat")},
      {"sub\\..\\rel.dat", Lib("rel.dat")},
      {".\\sub/../rel.dat", Lib("rel.dat")},
  };
  for (const auto& c : cases) {
    ERawFile f;
    EXPECT_EQ(f.Open(c.path.c_str(), kRead), 0) << c.path;
    // The dots are resolved and both kinds of slash become the host's separator.
    EXPECT_STREQ(f.GetFullPath(), c.full.c_str()) << c.path;
  }
  ERawFile created;
  EXPECT_EQ(created.Open("sub\\new.dat", kCreate | kWrite), 0);
  EXPECT_STREQ(created.GetFullPath(), (Lib("sub") + sep + "new.dat").c_str());
  fs::current_path(saved);
  EXPECT_TRUE(fs::exists(Host("sub") / "new.dat"));
}

TEST_F(RawFileTest, ReadsStopAtTheEnd) {
  WriteHostFile(Host("d.dat"), "0123456789");
  ERawFile f;
  ASSERT_EQ(f.Open(Lib("d.dat").c_str(), kRead), 0);
  char buf[8] = {};
  EXPECT_EQ(f.Read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(f.Seek(8, ESLFileObject::FromBegin), 8u);
  EXPECT_EQ(f.Read(buf, 8), 2u);
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(f.Read(buf, 8), 0u);
  EXPECT_EQ(f.Seek(100, ESLFileObject::FromBegin), 100u);  // beyond the end is allowed
  EXPECT_EQ(f.Read(buf, 8), 0u);
}

TEST_F(RawFileTest, FailedSeeksReturnZeroAndKeepThePosition) {
  WriteHostFile(Host("s.dat"), "0123456789");
  ERawFile f;
  ASSERT_EQ(f.Open(Lib("s.dat").c_str(), kRead), 0);
  struct Case {
    std::int64_t distance;
    int origin;
    std::uint64_t result;
    std::uint64_t positionAfter;
  };
  // Each row starts at position 3 in a file of 10 bytes. A returned 0 is ambiguous: -5 from there
  // fails and keeps 3, while -3 succeeds and lands on 0, so the position is checked as well.
  // Unlike the file in memory, a failed move does not go to the start. Origin 3 is unknown and
  // fails even with distance 0.
  const Case cases[] = {
      {-1, ESLFileObject::FromBegin, 0, 3},   {-5, ESLFileObject::FromCurrent, 0, 3},
      {-11, ESLFileObject::FromEnd, 0, 3},    {0, 3, 0, 3},
      {-3, ESLFileObject::FromCurrent, 0, 0}, {-2, ESLFileObject::FromEnd, 8, 8},
      {2, ESLFileObject::FromCurrent, 5, 5},
  };
  for (const auto& c : cases) {
    f.Seek(3, ESLFileObject::FromBegin);
    EXPECT_EQ(f.SeekLarge(c.distance, c.origin), c.result) << c.distance << " " << c.origin;
    EXPECT_EQ(f.GetLargePosition(), c.positionAfter);
  }
  f.Seek(3, ESLFileObject::FromBegin);
  EXPECT_EQ(f.Seek(-4, ESLFileObject::FromCurrent), 0u);  // the 32-bit form too
  EXPECT_EQ(f.GetPosition(), 3u);
}

TEST_F(RawFileTest, SetEndOfFileCutsAtThePosition) {
  ERawFile f;
  ASSERT_EQ(f.Open(Lib("e.dat").c_str(), kCreate | kRead | kWrite), 0);
  EXPECT_EQ(f.Write("0123456789", 10), 10u);
  f.Seek(4, ESLFileObject::FromBegin);
  EXPECT_EQ(f.SetEndOfFile(), 0);
  EXPECT_EQ(f.GetLength(), 4u);
  // Two past the new end of 4, so the next call adds two zero bytes.
  f.Seek(6, ESLFileObject::FromBegin);
  EXPECT_EQ(f.SetEndOfFile(), 0);  // extends
  EXPECT_EQ(f.GetLength(), 6u);
  f.Close();
  // The explicit length keeps the zeros, which would otherwise end the string.
  EXPECT_EQ(ReadHostFile(Host("e.dat")), std::string("0123\0\0", 6));
}

TEST_F(RawFileTest, LengthsBeyondFourGigabytes) {
  // This is 4294967301; its low 32 bits are 5, which is all that GetLength and GetPosition can
  // report.
  const std::uint64_t size = (1ULL << 32) + 5;
  {
    ERawFile f;
    ASSERT_EQ(f.Open(Lib("big.dat").c_str(), kCreate | kRead | kWrite), 0);
    // Sparse: a move past the end and one byte.
    ASSERT_EQ(f.SeekLarge(size - 1, ESLFileObject::FromBegin), size - 1);
    ASSERT_EQ(f.Write("Z", 1), 1u);
    EXPECT_EQ(f.GetLength(), 5u);
    EXPECT_EQ(f.GetLargeLength(), size);
    EXPECT_EQ(f.GetLargePosition(), size);
    EXPECT_EQ(f.GetPosition(), 5u);
    EXPECT_EQ(f.Seek(-1, ESLFileObject::FromEnd), 4u);  // low half of 2^32 + 4
    EXPECT_EQ(f.GetLargePosition(), size - 1);
    char c = 0;
    EXPECT_EQ(f.Read(&c, 1), 1u);
    EXPECT_EQ(c, 'Z');
    // The read brought the position back to size, so this lands exactly on 0. The seek below aims
    // one byte before the start; it fails and also returns 0.
    EXPECT_EQ(f.SeekLarge(-static_cast<std::int64_t>(size), ESLFileObject::FromCurrent), 0u);
    EXPECT_EQ(f.GetLargePosition(), 0u);
    EXPECT_EQ(f.SeekLarge(-static_cast<std::int64_t>(size) - 1, ESLFileObject::FromEnd), 0u);
    EXPECT_EQ(f.GetLargePosition(), 0u);
  }
  EXPECT_EQ(fs::file_size(Host("big.dat")), size);
  // Removed at once, since it may take its full size where the file system does not store it
  // sparsely.
  fs::remove(Host("big.dat"));
}

TEST_F(RawFileTest, DuplicateReopensReadableFilesAndSharesOtherHandles) {
  WriteHostFile(Host("r.dat"), "0123456789");
  // A file opened through a drive reopens through the same drive map.
  for (const std::string& path : {Lib("r.dat"), Drive("r.dat")}) {
    SCOPED_TRACE(path);
    ERawFile f;
    ASSERT_EQ(f.Open(path.c_str(), kRead | kShareRead, drives_), 0);
    f.Seek(4, ESLFileObject::FromBegin);
    std::unique_ptr<ESLFileObject> copy(f.Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->GetClassName(), "ERawFile");
    EXPECT_EQ(copy->GetOpenFlags(), kRead | kShareRead);
    EXPECT_STREQ(static_cast<ERawFile*>(copy.get())->GetFullPath(), f.GetFullPath());
    char a = 0, b = 0;
    EXPECT_EQ(copy->GetPosition(), 0u);
    EXPECT_EQ(copy->Read(&a, 1), 1u);
    EXPECT_EQ(a, '0');
    EXPECT_EQ(f.Read(&b, 1), 1u);
    EXPECT_EQ(b, '4');  // own positions
  }

  ERawFile w;
  // Write-only, so the copy shares the handle. Opening again with these flags would empty the
  // file, as the table of the first test shows for modeCreate.
  ASSERT_EQ(w.Open(Lib("w.dat").c_str(), kCreate | kWrite), 0);
  w.Write("abcdef", 6);
  w.Seek(2, ESLFileObject::FromBegin);
  std::unique_ptr<ESLFileObject> shared(w.Duplicate());
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->GetOpenFlags(), kCreate | kWrite);
  EXPECT_EQ(shared->GetPosition(), 2u);
  // X goes to offset 5, over the f, and Y follows at 6 through the other object, which gives 7
  // bytes.
  EXPECT_EQ(shared->Seek(5, ESLFileObject::FromBegin), 5u);
  EXPECT_EQ(w.GetPosition(), 5u);  // one position for both
  EXPECT_EQ(shared->Write("X", 1), 1u);
  EXPECT_EQ(w.Write("Y", 1), 1u);
  w.Close();
  EXPECT_EQ(shared->GetLength(), 7u);  // the copy lives on after the source closes
  shared.reset();
  EXPECT_EQ(ReadHostFile(Host("w.dat")), "abcdeXY");
}

TEST_F(RawFileTest, OpenRelativeCombinesWithTheFolder) {
  fs::create_directories(Host("dir"));
  fs::create_directories(Host("other"));
  WriteHostFile(Host("dir/a.dat"), "a");
  WriteHostFile(Host("dir/b.dat"), "b");
  WriteHostFile(Host("root.dat"), "root");
  WriteHostFile(Host("other/o.dat"), "o");
  fs::create_directories(Host("dir/sub"));
  WriteHostFile(Host("dir/sub/s.dat"), "s");

  std::string absolute = Drive("other\\o.dat");
#ifndef _WIN32
  // A second drive lets an absolute name leave the drive of the base file.
  ASSERT_TRUE(drives_.Set('D', (dir_ / "other").u8string()));
  absolute = "D:\\o.dat";
#endif
  struct Case {
    std::u16string name;
    std::string full;  // of the file opened, or "" when none opens
    std::string content;
  };
  const Case cases[] = {
      {u"b.dat", Drive("dir\\b.dat"), "b"},
      {u"sub\\s.dat", Drive("dir\\sub\\s.dat"), "s"},
      {u"sub/s.dat", Drive("dir\\sub\\s.dat"), "s"},
      {Wide(absolute), absolute, "o"},
      {u"none.dat", "", ""},
      {u"", "", ""},  // the folder itself is not a file
  };
  // The first base has a drive letter; the second is in the host's form, which on Linux has none.
  for (const std::string& base :
       {Drive("dir\\a.dat"),
        Lib("dir") + static_cast<char>(fs::path::preferred_separator) + "a.dat"}) {
    ERawFile f;
    ASSERT_EQ(f.Open(base.c_str(), kRead, drives_), 0) << base;
    for (const auto& c : cases) {
      SCOPED_TRACE(base + " + " + c.full);
      std::unique_ptr<ESLFileObject> r(f.OpenRelative(c.name.c_str(), kRead));
      if (c.full.empty()) {
        EXPECT_EQ(r, nullptr);
        continue;
      }
      ASSERT_NE(r, nullptr);
      char buf[8] = {};
      EXPECT_EQ(r->Read(buf, 8), c.content.size());
      EXPECT_EQ(std::string(buf), c.content);
      // The expected paths are in drive form. On Linux a host-form base leads to host-form
      // results, so the paths are compared only when the base or the name itself carries a drive.
      if (base[0] == drive_[0] || c.name[1] == u':') {
        EXPECT_STREQ(static_cast<ERawFile*>(r.get())->GetFullPath(), c.full.c_str());
      }
    }
    EXPECT_EQ(f.OpenRelative(nullptr, kRead), nullptr);
  }
  // A name starting with a separator starts at the root of the file's drive.
  {
    ERawFile f;
    ASSERT_EQ(f.Open(Drive("dir\\a.dat").c_str(), kRead, drives_), 0);
    // On Windows this file goes to the real root of the drive, outside the scratch folder, so the
    // clock value keeps its name from clashing with others.
    std::string rootName =
        "esl_root_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
        ".dat";
    std::string rootPath = f.GetFullPath().GetText();
    rootPath = rootPath.substr(0, 2) + "\\" + rootName;  // "C:\name"
    ERawFile maker;
    ASSERT_EQ(maker.Open(rootPath.c_str(), kCreate | kWrite, drives_), 0);
    maker.Write("R", 1);
    maker.Close();
    std::unique_ptr<ESLFileObject> r(f.OpenRelative(Wide("\\" + rootName).c_str(), kRead | kWrite));
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(static_cast<ERawFile*>(r.get())->GetFullPath(), rootPath.c_str());
    char c = 0;
    EXPECT_EQ(r->Read(&c, 1), 1u);
    EXPECT_EQ(c, 'R');
    // Closed first, because Windows may refuse to delete a file that is still open.
    r.reset();
#ifdef _WIN32
    fs::remove(fs::u8path(platform::AnsiToUtf8(rootPath)));
#endif
  }
}

// A Japanese name is Shift-JIS in the library and must reach the file system as the same
// characters: UTF-8 on Linux, UTF-16 on Windows, whatever the locale the process runs in.
TEST_F(RawFileTest, JapaneseNamesReachTheFileSystemIntact) {
  fs::create_directories(Host(u8"フォルダ表"));
  // In Shift-JIS the second byte of both 表 and ソ is 0x5C, the backslash. Code that looks for
  // separators byte by byte would split these names, so the path functions have to step over whole
  // characters.
  const std::string folder = Lib("フォルダ表") + static_cast<char>(fs::path::preferred_separator);
  ERawFile f;
  // The first object stays open while the copy opens the same file, which Windows allows only when
  // the share flags permit it.
  const std::uint32_t shareAll = kShareRead | ESLFileObject::shareWrite;
  ASSERT_EQ(f.Open((folder + "ソフト表示.dat").c_str(), kCreate | kRead | kWrite | shareAll), 0);
  EXPECT_EQ(f.Write("jp", 2), 2u);
  EXPECT_STREQ(f.GetFullPath(), (folder + "ソフト表示.dat").c_str());
  EXPECT_STREQ(f.GetFullPath().GetFileDirectory(), folder.c_str());
  std::unique_ptr<ESLFileObject> copy(f.Duplicate());  // reopens by the full path
  ASSERT_NE(copy, nullptr);
  char buf[2] = {};
  // The bytes are still there although the flags include modeCreate, so the reopening must not
  // truncate.
  EXPECT_EQ(copy->Read(buf, 2), 2u);
  EXPECT_EQ(std::string(buf, 2), "jp");
  std::unique_ptr<ESLFileObject> sibling(f.OpenRelative(u"表.dat", kCreate | kWrite));
  ASSERT_NE(sibling, nullptr);
  copy.reset();
  sibling.reset();
  f.Close();

  int found = 0;
  for (const auto& entry : fs::directory_iterator(Host(u8"フォルダ表"))) {
#ifdef _WIN32
    // The names as the system's wide listing gives them.
    const std::wstring name = entry.path().filename().wstring();
    EXPECT_TRUE(name == L"ソフト表示.dat" || name == L"表.dat") << entry.path().u8string();
#else
    // The raw bytes of the host's names.
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == u8"ソフト表示.dat" || name == u8"表.dat") << name;
#endif
    // The count catches a missing file, which the name check in the loop would not notice.
    ++found;
  }
  EXPECT_EQ(found, 2);
  EXPECT_EQ(fs::file_size(Host(u8"フォルダ表/ソフト表示.dat")), 2u);
}

}  // namespace
