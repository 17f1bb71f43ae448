/*
 * Drives the erisa command line in-process and checks its exit status, both output streams and the
 * files it leaves on disk. A typical test builds a source tree in its own ScratchFolder, creates
 * an archive from it, then lists, verifies or extracts that archive and compares the result with
 * the source. Archives with awkward names are written through ERISAArchive directly, and damaged
 * ones are made by patching or cutting the bytes of an archive the tool wrote. Status 0 stands for
 * success, 1 for a job that failed and 2 for a command line that cannot be used.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "archive/erisa_archive.h"
#include "support/scratch_folder.h"
#include "tools/erisa/cli/run.h"
#include "tools/erisa/engine/host_file.h"

namespace fs = std::filesystem;

namespace {

// What one call of the tool produced. run() fills it by position, so status, out and err must keep
// this order.
struct Result {
  int status;
  std::string out, err;
};

// Settings that would come from the environment go in through env, so a test changes them for one
// call without touching the process.
Result run(std::vector<std::string> args, erisa::Environment env = {}) {
  std::ostringstream out, err;
  int status = erisa::Run(args, out, err, env);
  return {status, out.str(), err.str()};
}

// Repeatable filler: a linear congruential step wraps modulo 2^32 for each byte, and bits 16 to 23
// become the byte. Seed 1 gives x = 0x41C67EA6 first, hence the byte 0xC6. Equal arguments give
// equal bytes, so a test can call this again for the expected content instead of keeping a copy.
std::string bytesOf(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

void writeFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so it is flushed and closed when this statement ends and the tool
  // can read the whole file right away.
  std::ofstream(p, std::ios::binary) << data;
}

// A file that cannot be opened reads as an empty string, so comparing with "" does not prove that
// the file exists.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file and folder under a root, by UTF-8 relative path ("/" for folders).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // The map sorts by path, so two snapshots compare equal whatever order the directories were
  // walked in.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = fs::relative(it->path(), root).generic_u8string();
    out[rel] = it->is_directory() ? "/" : readFile(it->path());
  }
  return out;
}

// An archive written with the library directly, for names no host file could carry.
void writeArchiveWithNames(const fs::path& path, const std::vector<std::string>& names) {
  erisa::HostFile file;
  // A failed ASSERT in this helper leaves only the helper; the calling test goes on and fails
  // later on the incomplete archive.
  ASSERT_TRUE(file.Open(path, true));
  // The directory is handed over with its entries already named, and the loop below then descends
  // into each by the same name to write its four bytes.
  ERISAArchive::EDirectory list;
  for (const auto& n : names) {
    ERISAArchive::EFileInfo info;
    info.SetName(n.c_str());
    list.AddEntry(info);
  }
  ERISAArchive archive;
  ASSERT_EQ(archive.Open(&file, &list), 0);
  for (const auto& n : names) {
    ASSERT_EQ(archive.DescendFile(n.c_str()), 0);
    archive.Write("data", 4);
    archive.AscendFile();
  }
  // Closed while `file` is still alive, since the archive was opened on a pointer to it.
  archive.Close();
}

// Whether the file system under the temporary folder tells "a" from "A".
bool caseSensitiveFileSystem(const ScratchFolder& t) {
  writeFile(t.path() / "probe", "");
  bool sensitive = !fs::exists(t.path() / "PROBE");
  // The probe is removed again, so that it does not turn up in what a test later lists or counts
  // in this folder.
  fs::remove(t.path() / "probe");
  return sensitive;
}

TEST(ErisaTool, TreeRoundTripsThroughCreateAndExtract) {
  ScratchFolder t;
  const bool caseSensitive = caseSensitiveFileSystem(t);
  fs::path src = t.path() / "src";
  writeFile(src / "zero.bin", "");
  // Exactly 64 KiB, followed by one byte more, so that a mistake at that boundary shows up as a
  // changed, missing or extra last byte.
  writeFile(src / "exact.bin", bytesOf(65536, 1));
  writeFile(src / "plus1.bin", bytesOf(65537, 2));
  // Where case is ignored, the second write would replace the first file, so the pair is left out
  // and the expected counts drop from 7 files to 5.
  if (caseSensitive) {
    writeFile(src / "Case.txt", "upper");
    writeFile(src / "case.txt", "lower");
  }
  writeFile(src / fs::u8path(u8"日本語") / fs::u8path(u8"表示.txt"), bytesOf(300, 3));
  writeFile(src / "a" / "b" / "c" / "leaf", "leaf");
  fs::create_directories(src / "empty");
  fs::create_directories(src / "a" / "empty2");

  const std::string archive = t("tree.erisa");
  // With the trailing slash the contents of src are stored without a leading "src/", which is why
  // the listing below starts at "a/" and the extracted tree equals src itself.
  Result c = run({"create", archive, src.u8string() + "/"});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_TRUE(c.out.empty());

  Result v = run({"verify", archive});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_NE(v.out.find(caseSensitive ? "7 files, 6 folders" : "5 files, 6 folders"),
            std::string::npos)
      << v.out;

  Result l = run({"list", archive});
  ASSERT_EQ(l.status, 0) << l.err;
  // Each folder's entries in the archive's name order; folders before their contents.
  std::vector<std::string> paths;
  std::istringstream lines(l.out);
  // The path is taken as whatever follows the last pair of spaces in a line, so this holds only
  // while no name in the tree contains two spaces in a row.
  for (std::string line; std::getline(lines, line);)
    paths.push_back(line.substr(line.rfind("  ") + 2));
  std::vector<std::string> expected = {
      "a/",     "a/b/",      "a/b/c/",    "a/b/c/leaf", "a/empty2/", "Case.txt",         "case.txt",
      "empty/", "exact.bin", "plus1.bin", "zero.bin",   u8"日本語/", u8"日本語/表示.txt"};
  // Positions 5 and 6 are Case.txt and case.txt; adding an entry before them in the list means
  // moving these indexes.
  if (!caseSensitive) expected.erase(expected.begin() + 5, expected.begin() + 7);
  EXPECT_EQ(paths, expected);

  Result x = run({"extract", archive, "-C", t("out")});
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(snapshot(t.path() / "out"), snapshot(src));

  // Only what was named, with the folders leading to it.
  Result some = run({"extract", archive, "-C", t("some"), "a/b", u8"日本語/表示.txt"});
  ASSERT_EQ(some.status, 0) << some.err;
  std::map<std::string, std::string> got = snapshot(t.path() / "some");
  // Six entries: a, a/b, a/b/c, a/b/c/leaf, the Japanese folder and its file. The size is checked
  // before got[...] is used, because operator[] would add a missing key and change the count.
  EXPECT_EQ(got.size(), 6u);
  EXPECT_EQ(got["a/b/c/leaf"], "leaf");
  EXPECT_EQ(got.count("a/empty2"), 0u);
  EXPECT_EQ(got[u8"日本語/表示.txt"], bytesOf(300, 3));
  // Asking for a member that is not there fails before the output folder is made.
  Result missing = run({"extract", archive, "-C", t("none"), "nothing"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(fs::exists(t.path() / "none"));
}

TEST(ErisaTool, ArchivesAreReproducible) {
  ScratchFolder t;
  writeFile(t.path() / "in" / "f.txt", "same bytes");
  fs::create_directories(t.path() / "in" / "d");
  Result a = run({"create", "--mtime", "2009-11-09T20:54:53", t("a.erisa"), t("in")});
  ASSERT_EQ(a.status, 0) << a.err;
  // Moves the file's own time, so the two archives can only be equal if --mtime replaces it.
  fs::last_write_time(t.path() / "in" / "f.txt",
                      fs::file_time_type::clock::now() - std::chrono::hours(5));
  // The same moment as the date text above, in seconds since 1970: 14,557 days of 86,400 seconds
  // plus 75,293 seconds (20:54:53). Equal archives therefore also show that the date text is read
  // as UTC.
  Result b = run({"create", "--mtime", "1257800093", t("b.erisa"), t("in")});
  ASSERT_EQ(b.status, 0) << b.err;
  std::string bytes = readFile(t.path() / "a.erisa");
  EXPECT_EQ(bytes, readFile(t.path() / "b.erisa"));
  // 20:54:53 on Monday, 9 November 2009, as the directory stores it.
  const char stamp[] = {0x35, 0x36, 0x14, 0x01, 0x09, 0x0B, static_cast<char>(0xD9), 0x07};
  EXPECT_NE(bytes.find(std::string(stamp, 8)), std::string::npos);

  // SOURCE_DATE_EPOCH lowers later times to itself and keeps earlier ones.
  erisa::Environment env;
  env.sourceDateEpoch = "1257800093";
  // No --mtime here: the file was dated five hours ago, which is later than the 2009 limit, so it
  // is lowered to the limit and the bytes match the first archive.
  Result c = run({"create", t("c.erisa"), t("in")}, env);
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(readFile(t.path() / "c.erisa"), bytes);
  env.sourceDateEpoch = "0";
  Result d = run({"create", t("d.erisa"), t("in")}, env);
  ASSERT_EQ(d.status, 0);
  Result l = run({"list", "--json", t("d.erisa")});
  // With a limit of 0 the times fall to the epoch itself, a Thursday: weekday 4 when Sunday counts
  // as 0.
  EXPECT_NE(l.out.find("\"time\": \"1970-01-01T00:00:00Z\", \"weekday\": 4"), std::string::npos)
      << l.out;
}

TEST(ErisaTool, ExtractRefusesUnsafeNamesAndWritesNothing) {
  // The list covers an empty name, the two dot names, both separators, a drive-like prefix and two
  // control characters; "tab\there" is a tab followed by "here".
  const std::vector<std::string> bad = {"",     ".",   "..",        "a/b",
                                        "a\\b", "c:x", "tab\there", "del\x7F"};
  for (const auto& name : bad) {
    ScratchFolder t;
    fs::path archive = t.path() / "bad.erisa";
    // The good name comes first on purpose: the output folder can only stay empty if the names are
    // checked before anything is written.
    writeArchiveWithNames(archive, {"fine.txt", name});
    fs::create_directories(t.path() / "out");
    Result x = run({"extract", archive.u8string(), "-C", t("out")});
    EXPECT_EQ(x.status, 1) << name;
    EXPECT_NE(x.err.find("is not allowed"), std::string::npos) << x.err;
    EXPECT_TRUE(fs::is_empty(t.path() / "out")) << name;
    // Only bad.erisa and out may be here; a third entry would mean that a name such as ".." had
    // led to a write beside the output folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 2) << name;
    Result v = run({"verify", archive.u8string()});
    EXPECT_EQ(v.status, 1) << name;
  }
  // A double-byte character whose second byte is 0x5C is not a separator.
  ScratchFolder t;
  writeArchiveWithNames(t.path() / "ok.erisa", {"表"});
  Result x = run({"extract", t("ok.erisa"), "-C", t("out")});
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(readFile(t.path() / "out" / fs::u8path(u8"表")), "data");
}

TEST(ErisaTool, ExtractNoticesNamesTheFileSystemDoesNotTellApart) {
  ScratchFolder t;
  writeArchiveWithNames(t.path() / "a.erisa", {"Case.txt", "case.txt"});
  Result x = run({"extract", t("a.erisa"), "-C", t("out")});
  // Either outcome is right for its file system: both files where case counts, otherwise the first
  // one kept and the second refused rather than overwriting it.
  if (caseSensitiveFileSystem(t)) {
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(snapshot(t.path() / "out").size(), 2u);
  } else {
    EXPECT_EQ(x.status, 1);
    EXPECT_NE(x.err.find("differs only in case"), std::string::npos) << x.err;
    EXPECT_EQ(snapshot(t.path() / "out").size(), 1u);
  }
}

TEST(ErisaTool, ExtractDoesNotWriteThroughLinks) {
  ScratchFolder t;
  writeFile(t.path() / "src" / "sub" / "f.txt", "inside");
  ASSERT_EQ(run({"create", t("a.erisa"), t("src") + "/"}).status, 0);
  fs::create_directories(t.path() / "out");
  fs::create_directories(t.path() / "elsewhere");
  std::error_code ec;
  // Puts a link where the archive has the folder sub; following it would create f.txt in
  // elsewhere. Making links can be forbidden on a system, and the error code turns that into a
  // skipped test.
  fs::create_directory_symlink(t.path() / "elsewhere", t.path() / "out" / "sub", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  Result x = run({"extract", t("a.erisa"), "-C", t("out")});
  EXPECT_EQ(x.status, 1);
  EXPECT_NE(x.err.find("symbolic link"), std::string::npos) << x.err;
  EXPECT_TRUE(fs::is_empty(t.path() / "elsewhere"));
}

TEST(ErisaTool, VerifyReportsEachDamagedEntryAndGoesOn) {
  ScratchFolder t;
  writeFile(t.path() / "src" / "a.bin", bytesOf(1000, 1));
  writeFile(t.path() / "src" / "b.bin", bytesOf(1000, 2));
  writeFile(t.path() / "src" / "c.bin", bytesOf(1000, 3));
  ASSERT_EQ(run({"create", "--mtime", "0", t("a.erisa"), t("src") + "/"}).status, 0);
  std::string bytes = readFile(t.path() / "a.erisa");
  // Claim a longer length for a.bin and make b.bin's record unreadable.
  const std::size_t dir = 64 + 16 + 4;  // the first entry; each takes 40 + 6 bytes
  std::uint64_t longer = 1000 + 4096;
  // Copied with memcpy because 84 and 146 are not multiples of 8, so writing through a 64-bit
  // pointer would be misaligned.
  std::memcpy(&bytes[dir], &longer, 8);
  std::size_t bOffsetField = dir + 46 + 16;
  // About 2^47, far past the end of this small file, so seeking to the record cannot reach any
  // data.
  std::uint64_t huge = 0x7FFFFFFFFFFFull;
  std::memcpy(&bytes[bOffsetField], &huge, 8);
  std::ofstream(t.path() / "bad.erisa", std::ios::binary) << bytes;

  Result v = run({"verify", t("bad.erisa")});
  EXPECT_EQ(v.status, 1);
  EXPECT_NE(v.err.find("entry 'a.bin': the entry ends after 1,000 of its 5,096 bytes"),
            std::string::npos)
      << v.err;
  EXPECT_NE(v.err.find("entry 'b.bin': cannot open the entry"), std::string::npos) << v.err;
  EXPECT_EQ(v.err.find("c.bin"), std::string::npos) << v.err;
  // Only one file's worth of bytes is counted: the 1,000 that a.bin yields before it ends are left
  // out of the total, and c.bin is the one entry read whole but without a checksum.
  EXPECT_NE(
      v.out.find("3 files, 0 folders, 1,000 bytes read; 1 not checked (no checksum), 2 failures"),
      std::string::npos)
      << v.out;

  // Extract writes what is sound, leaves no half-written file, and fails.
  Result x = run({"extract", t("bad.erisa"), "-C", t("out")});
  EXPECT_EQ(x.status, 1);
  EXPECT_EQ(snapshot(t.path() / "out"),
            (std::map<std::string, std::string>{{"c.bin", bytesOf(1000, 3)}}));
}

TEST(ErisaTool, DamagedArchivesFailCleanly) {
  ScratchFolder t;
  writeFile(t.path() / "src" / "d" / "f", bytesOf(100, 1));
  ASSERT_EQ(run({"create", t("a.erisa"), t("src")}).status, 0);
  std::string bytes = readFile(t.path() / "a.erisa");
  // The cuts fall at nothing at all, inside the first 64 bytes, just after them, and close to the
  // end. The last one drops a single byte, which even list must notice.
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{40}, std::size_t{70}, bytes.size() - 50, bytes.size() - 1}) {
    std::ofstream(t.path() / "cut.erisa", std::ios::binary | std::ios::trunc)
        << bytes.substr(0, cut);
    for (const char* command : {"list", "verify"}) {
      Result r = run({command, t("cut.erisa")});
      EXPECT_EQ(r.status, 1) << command << " " << cut;
      EXPECT_NE(r.err.find("cut.erisa"), std::string::npos) << r.err;
    }
  }
  // The library's own reason comes along: the first thing that failed.
  std::ofstream(t.path() / "cut.erisa", std::ios::binary | std::ios::trunc) << bytes.substr(0, 70);
  Result r = run({"list", t("cut.erisa")});
  EXPECT_NE(
      r.err.find(u8"not a readable archive (library: レコードヘッダを読み込めませんでした。)"),
      std::string::npos)
      << r.err;
}

TEST(ErisaTool, CreateRefusesWhatCannotBeStored) {
  ScratchFolder t;
  // U+1F600 has no Shift-JIS code, while "fine" could be stored; one such name must stop the whole
  // archive, leaving neither the result nor its .part file.
  writeFile(t.path() / "src" / fs::u8path(u8"smile\U0001F600"), "x");
  writeFile(t.path() / "src" / "fine", "x");
  Result r = run({"create", t("a.erisa"), t("src")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("has no Shift-JIS form"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(t.path() / "a.erisa"));
  EXPECT_FALSE(fs::exists(t.path() / "a.erisa.part"));

  // "." is among the names extract refuses, so it cannot serve as an entry name; the message
  // points to the trailing slash, which stores the contents instead.
  Result dot = run({"create", t("b.erisa"), "."});
  EXPECT_EQ(dot.status, 1);
  EXPECT_NE(dot.err.find("end its path with '/'"), std::string::npos) << dot.err;

  writeFile(t.path() / "one" / "same", "1");
  writeFile(t.path() / "two" / "same", "2");
  // Files named one by one are stored under their last component, so both would become "same" at
  // the top of the archive.
  Result twice = run({"create", t("c.erisa"), t("one/same"), t("two/same")});
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("two entries named 'same'"), std::string::npos) << twice.err;
}

TEST(ErisaTool, EncodeTypesAreAcceptedByTheParser) {
  ScratchFolder t;
  writeFile(t.path() / "src" / "f", bytesOf(5000, 9));
  for (const char* type : {"erisa_code", "bshf_crypt", "erisa_crypt"}) {
    // The last branch catches everything else, so a type added to the loop needs its own condition
    // here or it is checked as erisa_crypt.
    std::uint32_t code = std::string(type) == "erisa_code"   ? ERISA_ENCODE_ERISA_CODE
                         : std::string(type) == "bshf_crypt" ? ERISA_ENCODE_BSHF_CRYPT
                                                             : ERISA_ENCODE_ERISA_CRYPT;
    std::vector<std::string> create = {"create", "--encode", type, t("e.erisa"), t("src")};
    // Position 3 lies just after "--encode" and its value: create, --encode, bshf_crypt,
    // --password, pw, archive, source. Inserting one place earlier would part the option from its
    // value.
    if (code != ERISA_ENCODE_ERISA_CODE) create.insert(create.begin() + 3, {"--password", "pw"});
    Result r = run(create);
    // The library decides which result is expected, so the test holds both while a type is missing
    // and once it becomes supported.
    if (ERISAArchive::IsEncodeTypeSupported(code)) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(run({"verify", "--password", "pw", t("e.erisa")}).status, 0);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("not available in this build yet"), std::string::npos) << r.err;
    }
  }
}

TEST(ErisaTool, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"create"},
      {"create", "a.erisa"},
      {"create", "--encode", "zip", "a.erisa", "x"},
      {"create", "--mtime", "yesterday", "a.erisa", "x"},
      {"create", "--bogus", "a.erisa", "x"},
      {"list"},
      {"list", "a", "b"},
      {"extract"},
      {"extract", "a.erisa", "-C"},
      {"verify"},
      {"verify", "--bogus", "a.erisa"},
  };
  // The files named in these cases are not created by the test; the mistake has to be found in the
  // arguments themselves, giving status 2 and not the 1 of a failed job.
  for (const auto& args : cases) {
    Result r = run(args);
    EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.err.empty());
  }
  for (const char* command : {"create", "list", "extract", "verify"}) {
    Result r = run({command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(std::string("Usage: erisa ") + command), std::string::npos);
  }
  Result v = run({"--version"});
  EXPECT_EQ(v.status, 0);
  // rfind with position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(v.out.rfind("erisa ", 0), 0u);
}

}  // namespace
