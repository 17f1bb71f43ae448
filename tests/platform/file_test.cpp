/*
 * Exercises the platform file layer against real files in scratch folders: path normalisation,
 * exclusive creation, the refusal of special files, replacement, range copies, volume flushes and
 * drive letters. Two kinds of path are in play. Library paths go through FileOpen, which
 * understands drive letters, either separator and a DriveMap given by the caller; host paths are
 * UTF-8 names handed to the system as they are. A failure appears as an invalid handle, a false
 * result or a short count, and the reason is read from LastSystemError right afterwards. Much of
 * the file depends on the system, so the cases differ between Windows and the others.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "platform/system_error.h"
#include "support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

TEST(FileFullPath, CollapsesDotsAndKeepsDoubleByteCharactersWhole) {
  struct Case {
    const char* path;
    const char* full;
  };
  // In Shift-JIS both 表 and ソ end in the byte 0x5C, which is also the backslash, so a scan by
  // single bytes would cut them in two. ".." at the root of a drive stays at the root. Outside
  // Windows, a path with a drive letter comes out with backslashes and one without comes out with
  // slashes.
  const Case cases[] = {
      {"C:\\dir\\..\\a.dat", "C:\\a.dat"},
      {"C:\\dir\\.\\表\\..\\ソ\\b.dat", "C:\\dir\\ソ\\b.dat"},
      {"C:\\..\\..\\a.dat", "C:\\a.dat"},
#ifndef _WIN32
      {"C:", "C:\\"},
      {"c:/x/./y/", "c:\\x\\y\\"},
      {"C:\\表", "C:\\表"},  // a trailing 0x5C that is a second byte is no separator
      {"/tmp/../etc//x", "/etc/x"},
      {"\\abs\\表\\x", "/abs/表/x"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(platform::FileFullPath(c.path), c.full) << c.path;
  // An empty path and a null one both give an empty result, not the current folder.
  EXPECT_EQ(platform::FileFullPath(""), "");
  EXPECT_EQ(platform::FileFullPath(nullptr), "");
}

TEST(FileCreateNew, CreatesOnlyWhereNothingExists) {
  ScratchFolder scratch("esl_create_new_");
  const fs::path dir = scratch.path();
  fs::create_directories(dir);
  const std::string fresh = (dir / "fresh.tmp").string();
  platform::FileHandle h = platform::FileOpen(fresh.c_str(), platform::kFileAccessWrite, 0,
                                              platform::FileCreation::kCreateNew);
  ASSERT_NE(h, platform::kInvalidFile);
  EXPECT_EQ(platform::FileWrite(h, "abc", 3), 3u);
  // Closed before the second attempt, so that attempt fails because the name exists and not
  // because the file is still open without sharing.
  platform::FileClose(h);
  // A second exclusive creation of the same name fails and leaves the file as it was.
  EXPECT_EQ(platform::FileOpen(fresh.c_str(), platform::kFileAccessWrite, 0,
                               platform::FileCreation::kCreateNew),
            platform::kInvalidFile);
  // Still the 3 bytes written above: the refused creation did not truncate the file.
  EXPECT_EQ(fs::file_size(fresh), 3u);
#ifndef _WIN32
  // A planted link, even a dangling one, is never followed.
  const fs::path outside = dir / "outside.dat";
  const fs::path link = dir / "planted.tmp";
  // The target does not exist, so an open that followed the link would succeed and create
  // outside.dat. The check that it is still missing tells this apart from a plain failure.
  fs::create_symlink(outside, link);
  EXPECT_EQ(platform::FileOpen(link.string().c_str(), platform::kFileAccessWrite, 0,
                               platform::FileCreation::kCreateNew),
            platform::kInvalidFile);
  EXPECT_FALSE(fs::exists(outside));
#endif
}

// Only regular files open through library paths: a FIFO (which would block the open until
// some writer or reader came), a device or a socket is refused at once, and the reason is
// our own. Tool operands (host paths) may name them on purpose and still open.
TEST(FileOpen, RefusesWhatIsNotARegularFileWithoutWaiting) {
  ScratchFolder scratch("esl_special_files_");
  struct Case {
    std::string path;  // a library path
    std::uint32_t access;
  };
  std::vector<Case> cases;
#ifdef _WIN32
  cases.push_back({"NUL", platform::kFileAccessRead});
  cases.push_back({"NUL", platform::kFileAccessWrite});
#else
  const fs::path fifo = scratch.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socketPath = scratch.path() / "socket";
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path field of a socket address is short and fixed in size. The strict comparison also
  // leaves room for the terminating zero that strcpy writes, so a deep scratch folder fails here
  // instead of overrunning the field.
  ASSERT_LT(socketPath.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding is what creates the socket's entry in the file system; no connection is ever made to
  // it.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Opening a FIFO for reading waits for a writer, and opening it for writing waits for a reader.
  // Nobody holds the other end here, so an open that did not refuse would hang the test. Each kind
  // of file is therefore tried with each access.
  const std::uint32_t accesses[] = {platform::kFileAccessRead, platform::kFileAccessWrite,
                                    platform::kFileAccessRead | platform::kFileAccessWrite};
  for (std::uint32_t access : accesses) {
    cases.push_back({scratch.LibraryPath("fifo"), access});
    cases.push_back({scratch.LibraryPath("socket"), access});
    cases.push_back({"/dev/null", access});
  }
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.access));
    EXPECT_EQ(
        platform::FileOpen(c.path.c_str(), c.access, 0, platform::FileCreation::kOpenExisting),
        platform::kInvalidFile);
    // Read directly after the failed open, before another call can change the recorded error.
    EXPECT_EQ(platform::LastSystemError(), platform::kNotARegularFile);
  }
  EXPECT_EQ(platform::SystemErrorText(platform::kNotARegularFile),
            "not a regular file (a pipe, a device or a socket)");
#ifndef _WIN32
  ::close(listener);
  // The same device that FileOpen refused above opens through the host path call, so the refusal
  // belongs to library paths and not to the device.
  platform::FileHandle null = platform::FileOpenHostPath("/dev/null", platform::kFileAccessRead, 0,
                                                         platform::FileCreation::kOpenExisting);
  EXPECT_NE(null, platform::kInvalidFile);
  platform::FileClose(null);
#endif
  // A regular file still opens and reads.
  { std::ofstream(scratch.path() / "plain.txt") << "plain"; }
  platform::FileHandle plain =
      platform::FileOpen(scratch.LibraryPath("plain.txt").c_str(), platform::kFileAccessRead, 0,
                         platform::FileCreation::kOpenExisting);
  ASSERT_NE(plain, platform::kInvalidFile);
  // Zeroed and longer than the 5 bytes in the file, so the text stays terminated for the string
  // comparison, and the read asks for more than there is.
  char text[8] = {};
  EXPECT_EQ(platform::FileRead(plain, text, sizeof text), 5u);
  EXPECT_STREQ(text, "plain");
  platform::FileClose(plain);
}

TEST(RandomName, IsHexOfTheLengthAskedAndDiffersEachTime) {
  for (std::size_t length : {1u, 8u, 16u, 32u}) {
    std::string a = platform::RandomName(length), b = platform::RandomName(length);
    EXPECT_EQ(a.size(), length);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    // Short names may repeat by chance: with one hex digit, two draws agree once in 16. From 8
    // digits, or 32 bits, a repeat is unlikely enough to be checked.
    if (length >= 8) {
      EXPECT_NE(a, b);
    }
  }
  // A longer request is cut to 32 characters and not refused, so a caller cannot count on getting
  // the length it asked for beyond that.
  EXPECT_EQ(platform::RandomName(64).size(), 32u);
}

std::string ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The i * 7 part alone would repeat every 256 bytes, and a copy from an offset wrong by a whole
// page would look right. The i / 251 part shifts it: byte 0 is 0, while byte 256 is 1792 + 1,
// which is 1 after the cast. Wrong offsets and swapped blocks then show in the comparison.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

TEST(FileHostPath, NamesWithoutAShiftJisFormOpenAndReplace) {
  ScratchFolder scratch("esl_host_path_");
  const fs::path dir = scratch.path();
  fs::create_directories(dir);
  // "ë" and the emoji have no code page 932 form; the library's own paths could not name them.
  const fs::path name = dir / fs::u8path(u8"Zo\u00eb \U0001F600.dat");
  platform::FileHandle h = platform::FileOpenHostPath(name.u8string(), platform::kFileAccessWrite,
                                                      0, platform::FileCreation::kCreateNew);
  ASSERT_NE(h, platform::kInvalidFile);
  EXPECT_EQ(platform::FileWrite(h, "new", 3), 3u);
  platform::FileClose(h);
  // Exclusive creation holds for host paths as well: the name now exists, so a second attempt is
  // refused.
  EXPECT_EQ(platform::FileOpenHostPath(name.u8string(), platform::kFileAccessWrite, 0,
                                       platform::FileCreation::kCreateNew),
            platform::kInvalidFile);
  std::ofstream(dir / "old.dat", std::ios::binary) << "old contents";
  // The first argument is the new file and the second the one to be replaced. It works as a move:
  // afterwards the old name has the new contents and the source name is gone.
  ASSERT_TRUE(platform::FileReplaceHostPath(name.u8string(), (dir / "old.dat").u8string()));
  EXPECT_EQ(ReadWhole(dir / "old.dat"), "new");
  EXPECT_FALSE(fs::exists(name));
#ifndef _WIN32
  // "\" is part of a host name here, not a separator.
  const std::string backslash = (dir / "a\\b").u8string();
  h = platform::FileOpenHostPath(backslash, platform::kFileAccessWrite, 0,
                                 platform::FileCreation::kCreateNew);
  ASSERT_NE(h, platform::kInvalidFile);
  platform::FileClose(h);
  EXPECT_TRUE(fs::exists(dir / "a\\b"));
#endif
  // A folder is never replaced.
  fs::create_directories(dir / "folder");
  std::ofstream(dir / "f.dat") << "f";
  EXPECT_FALSE(
      platform::FileReplaceHostPath((dir / "f.dat").u8string(), (dir / "folder").u8string()));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(VolumeFlush, FlushesAnExistingFoldersVolumeWhereTheSystemCan) {
  ScratchFolder scratch("esl_volume_flush_");
  const fs::path dir = scratch.path();
  fs::create_directories(dir);
  std::ofstream(dir / "f.dat") << "written";
  // The result has to match what the system can do, so where flushing a volume is not available
  // false is the right answer. A missing folder gives false in both situations.
  EXPECT_EQ(platform::VolumeFlush(dir.string().c_str()), platform::VolumeFlushAvailable());
  EXPECT_FALSE(platform::VolumeFlush((dir / "missing").string().c_str()));
}

TEST(FileCopyRange, CopiesFromAnOffsetAndLeavesTheSourcePosition) {
  ScratchFolder scratch("esl_copy_range_");
  const fs::path dir = scratch.path();
  fs::create_directories(dir);
  const std::string data = Pattern(3 * 1048576 + 123);  // more than the fallback's block
  std::ofstream(dir / "src.dat", std::ios::binary) << data;
  platform::FileHandle src =
      platform::FileOpenHostPath((dir / "src.dat").u8string(), platform::kFileAccessRead,
                                 platform::kFileShareRead, platform::FileCreation::kOpenExisting);
  platform::FileHandle dst =
      platform::FileOpenHostPath((dir / "dst.dat").u8string(), platform::kFileAccessWrite, 0,
                                 platform::FileCreation::kCreateNew);
  ASSERT_NE(src, platform::kInvalidFile);
  ASSERT_NE(dst, platform::kInvalidFile);
  std::uint64_t at = 0;
  // Parks the source at an arbitrary position, 10, to check at the end that copying did not move
  // it. The third argument selects the origin: 0 is the start of the file, and 1 is the current
  // position, used below with a distance of 0 to ask where the handle stands.
  ASSERT_TRUE(platform::FileSeek(src, 10, 0, &at));
  // Moves the destination to offset 4, so that the first copy, which reads from source offset 4,
  // starts at the same place within a page.
  ASSERT_EQ(platform::FileWrite(dst, "head", 4), 4u);
  // Offsets alike within a page (the kernel's way on Linux), then unlike (through memory).
  const std::uint64_t alike = 2 * 1048576 + 4096;
  EXPECT_EQ(platform::FileCopyRange(src, 4, dst, alike), alike);
  EXPECT_EQ(platform::FileCopyRange(src, 5, dst, data.size() - 100), data.size() - 100);
  // Past the end of the source: only what is there.
  EXPECT_EQ(platform::FileCopyRange(src, data.size() - 7, dst, 1000), 7u);
  // Starting exactly at the end copies nothing; it counts as 0 bytes.
  EXPECT_EQ(platform::FileCopyRange(src, data.size(), dst, 1000), 0u);
  ASSERT_TRUE(platform::FileSeek(src, 0, 1, &at));
  EXPECT_EQ(at, 10u);
  ASSERT_TRUE(platform::FileSeek(dst, 0, 1, &at));
  // Unlike the source, the destination does move: each copy is written at its current position,
  // after the 4 bytes of "head", so the pieces follow one another without gaps.
  EXPECT_EQ(at, 4 + alike + data.size() - 100 + 7);
  platform::FileClose(src);
  platform::FileClose(dst);
  EXPECT_EQ(ReadWhole(dir / "dst.dat"), "head" + data.substr(4, alike) +
                                            data.substr(5, data.size() - 100) +
                                            data.substr(data.size() - 7));
}

#ifndef _WIN32
TEST(FileCopyRange, FallsBackToReadsAndWritesWhereTheKernelCannotCopy) {
  ScratchFolder scratch("esl_copy_pipe_");
  const fs::path dir = scratch.path();
  fs::create_directories(dir);
  const std::string data = Pattern(50000);
  std::ofstream(dir / "src.dat", std::ios::binary) << data;
  platform::FileHandle src =
      platform::FileOpenHostPath((dir / "src.dat").u8string(), platform::kFileAccessRead, 0,
                                 platform::FileCreation::kOpenExisting);
  int fds[2];
  // Nobody reads while the copy runs, so everything has to fit into the pipe's buffer; a larger
  // amount would block the write for good.
  ASSERT_EQ(::pipe(fds), 0);
  // Into a pipe (the kernel refuses that), within the pipe's own capacity.
  EXPECT_EQ(platform::FileCopyRange(src, 1000, fds[1], 40000), 40000u);
  ::close(fds[1]);
  std::string got(40000, '\0');
  std::size_t have = 0;
  // A read from a pipe may return less than was asked for, hence the loop. The write end is
  // already closed, so if too few bytes were copied, read returns 0 and the loop ends instead of
  // waiting; the comparison then fails.
  while (have < got.size()) {
    ssize_t n = ::read(fds[0], &got[have], got.size() - have);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  EXPECT_EQ(got, data.substr(1000, 40000));
  // A destination that refuses every byte: nothing copied, and the system says why.
  platform::FileHandle full = platform::FileOpenHostPath("/dev/full", platform::kFileAccessWrite, 0,
                                                         platform::FileCreation::kOpenExisting);
  // Not every system has this device, and where it cannot be opened the check is skipped.
  if (full != platform::kInvalidFile) {
    EXPECT_EQ(platform::FileCopyRange(src, 0, full, 1000), 0u);
    EXPECT_EQ(platform::SystemErrorText(platform::LastSystemError()), "No space left on device");
    platform::FileClose(full);
  }
  platform::FileClose(src);
}

TEST(DriveMapping, LettersMapToHostFoldersInEitherCase) {
  ScratchFolder scratch("esl_drive_mapping_");
  const fs::path dir = scratch.path();
  fs::create_directories(dir / "sub");
  fs::create_directories(dir / "other");
  {
    std::FILE* f = std::fopen((dir / "sub" / "x.dat").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
  }
  // Opens and closes at once, reporting only whether the open succeeded. The comparison after the
  // close looks at the handle's value and does not use the file.
  auto opens = [](const char* path, const platform::DriveMap& drives) {
    platform::FileHandle h = platform::FileOpen(path, platform::kFileAccessRead, 0,
                                                platform::FileCreation::kOpenExisting, drives);
    platform::FileClose(h);
    return h != platform::kInvalidFile;
  };
  // Without a map there are no drives.
  EXPECT_FALSE(platform::DriveExists('K'));
  EXPECT_FALSE(opens("K:\\sub\\x.dat", platform::NoDrives()));
  EXPECT_FALSE(platform::FileExists("K:\\sub\\x.dat"));

  platform::DriveMap drives;
  // Set with a lower-case letter and a trailing slash, then looked up in upper case; the map
  // further down is set without the slash, and both forms are accepted.
  ASSERT_TRUE(drives.Set('k', dir.string() + "/"));
  EXPECT_TRUE(platform::DriveExists('K', drives));
  // Three spellings of one file. The last has no separator after the colon and is still taken from
  // the drive's root, as there is no current folder for each drive here.
  for (const char* path : {"K:\\sub\\x.dat", "k:/sub/x.dat", "K:sub\\x.dat"}) {
    EXPECT_TRUE(opens(path, drives)) << path;
    EXPECT_TRUE(platform::GetFileStatus(path, drives).exists) << path;
  }
  // Two maps in one process: each caller's letters are its own.
  platform::DriveMap elsewhere;
  // The letter now leads to the folder "other", which has no sub\x.dat, so the same path fails
  // with this map and still opens with the first one. The default map remains without the drive.
  ASSERT_TRUE(elsewhere.Set('K', (dir / "other").string()));
  EXPECT_FALSE(opens("K:\\sub\\x.dat", elsewhere));
  EXPECT_TRUE(opens("K:\\sub\\x.dat", drives));
  EXPECT_FALSE(platform::DriveExists('K'));

  // The drive's root is the folder: ".." does not climb out of it.
  EXPECT_EQ(platform::FileFullPath("K:\\..\\sub\\x.dat"), "K:\\sub\\x.dat");
  // An empty folder removes the letter and still returns true, while a character that is no letter
  // is refused with false. After both calls the map has no drives left.
  EXPECT_TRUE(drives.Set('K', ""));
  EXPECT_FALSE(platform::DriveExists('K', drives));
  EXPECT_FALSE(drives.Set('1', "/"));
  EXPECT_TRUE(drives.Empty());
}

TEST(DriveMapping, HostPathsOfDrivePaths) {
  platform::DriveMap drives;
  ASSERT_TRUE(drives.Set('c', "/pfx/drive_c/"));
  ASSERT_TRUE(drives.Set('Z', "/"));
  const struct {
    const char* path;
    const char* host;  // null: not a drive of the map
  } cases[] = {
      {u8"C:\\ゲーム\\data\\a.txt", u8"/pfx/drive_c/ゲーム/data/a.txt"},
      {"c:/Game/", "/pfx/drive_c/Game/"},
      {"C:Game", "/pfx/drive_c/Game"},
      {"C:", "/pfx/drive_c/"},
      {"Z:\\home\\u", "/home/u"},
      {"Q:\\a.txt", nullptr},
      {"/home/u\\a.txt", "/home/u/a.txt"},
      {"rel\\a.txt", "rel/a.txt"},
  };
  // The host text is compared only where a result is expected; for the unmapped letter the return
  // value alone is checked.
  for (const auto& c : cases) {
    std::string host;
    EXPECT_EQ(drives.HostPath(c.path, &host), c.host != nullptr) << c.path;
    if (c.host) {
      EXPECT_EQ(host, c.host) << c.path;
    }
  }
}
#else
TEST(DriveMapping, WindowsUsesTheSystemDrives) {
  platform::DriveMap drives;
  // Set succeeds on Windows as well but has no effect on lookups: the last check only asks that K
  // gives the same answer with and without the map, since the machine may or may not have such a
  // drive.
  ASSERT_TRUE(drives.Set('K', "C:\\"));
  EXPECT_TRUE(platform::DriveExists('C'));
  EXPECT_TRUE(platform::DriveExists('C', platform::NoDrives()));
  EXPECT_EQ(platform::DriveExists('K', drives), platform::DriveExists('K'));
}
#endif

}  // namespace
