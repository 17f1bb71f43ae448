// -j N: the archive is the one -j 1 writes, byte for byte, for every encode type and with
// the waiting entries held in memory or in temporary files; extract and verify give the
// same tree, output and messages in the same order; failures stop or go on as with -j 1.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/erisa_archive.h"
#include "platform/file.h"
#include "support/scratch_folder.h"
#include "tools/erisa/cli/run.h"
#include "tools/erisa/engine/archive_tree.h"
#include "tools/erisa/engine/host_file.h"
#include "tools/erisa/engine/parallel_entries.h"
#include "tools/erisa/engine/spool.h"
#include "tools/erisa/support/entry_names.h"

namespace fs = std::filesystem;

namespace {

// Compares whole runs of the tool: a -j 1 run gives the expected Result, and runs with other job
// counts must equal it in status, output and messages, as well as in the archive or tree they
// write. MakeSource supplies the input and kParallelRuns the job and memory settings. The last two
// tests go below the command line and use Spool and EntryDecoders directly.
struct Result {
  int status;
  std::string out, err;
  bool operator==(const Result& o) const {
    return status == o.status && out == o.out && err == o.err;
  }
};

// GoogleTest finds this operator when a comparison fails and prints both runs as readable text
// instead of raw object bytes.
std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << "status " << r.status << "\nout: " << r.out << "\nerr: " << r.err;
}

Result RunTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = erisa::Run(args, out, err, {});
  return {status, out.str(), err.str()};
}

// The first list is taken by value, so the caller's list stays as it was and calls can be nested.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Scratch : public ScratchFolder {
 public:
  Scratch() : ScratchFolder("erisa_parallel_test_") {}
};

// Text the coder compresses, in lengths around the 65,536-byte blocks the tool writes.
std::string Text(std::size_t n, unsigned seed) {
  static const char* const kWords[] = {"patch ", "entry ", "the ", "data\n", "file ", "of ", "熊 "};
  std::string s;
  std::uint32_t x = seed;
  while (s.size() < n) {
    x = x * 1103515245u + 12345;
    s += kWords[(x >> 16) % 7];
  }
  // The cut can fall inside the three-byte character, so the result is to be treated as bytes, not
  // as valid UTF-8.
  s.resize(n);
  return s;
}

// 30 files at the root and in nested folders, empty to several blocks long.
void MakeSource(const Scratch& t) {
  const std::size_t sizes[] = {0, 1, 33, 4096, 65535, 65536, 65537, 200000, 140000, 7};
  // Adding i varies the lengths between rounds of the table: f100 is the one empty file, f110 has
  // 10 bytes, and f107 has 200,007, which is three full blocks and 3,399 bytes more. Numbers from
  // 100 keep the names equally long, so name order is number order.
  for (int i = 0; i < 30; ++i) {
    std::string folder = i < 12 ? "" : i < 20 ? "sub/" : i < 26 ? "sub/deeper/" : "other/";
    t.Write("src/" + folder + "f" + std::to_string(100 + i) + ".txt",
            Text(sizes[i % 10] + i, i + 1));
  }
  fs::create_directories(t("src/empty folder"));
}

// A row needs at least two items, since the traces below join the first two. The rows also cover
// both spellings of the option, "-j 4" and "-j8".
const std::vector<std::vector<std::string>> kParallelRuns = {
    {"-j", "4"},                         // waiting entries in memory
    {"-j", "3", "--spool-memory", "0"},  // all in temporary files
    {"-j8", "--spool-memory", "100K"},   // some of each
};

}  // namespace

TEST(ErisaToolParallel, ArchiveIsTheSameForEveryJobCount) {
  Scratch t;
  MakeSource(t);
  for (const char* type : {"raw", "erisa_code", "bshf_crypt", "erisa_crypt"}) {
    SCOPED_TRACE(type);
    // Matches bshf_crypt and erisa_crypt. The password is left out for the other types because the
    // tool rejects the option for erisa_code with status 2.
    const bool cipher = std::string(type).find("crypt") != std::string::npos;
    const std::vector<std::string> common = Concat(
        {"create", "--encode", type, "--mtime", "0"},
        cipher ? std::vector<std::string>{"--password", "secret"} : std::vector<std::string>{});
    Result one = RunTool(Concat(common, {"-j", "1", t("one.erisa"), t("src/")}));
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string expected = t.Read("one.erisa");
    for (const auto& run : kParallelRuns) {
      SCOPED_TRACE(run[0] + run[1]);
      Result many = RunTool(Concat(Concat(common, run), {t("many.erisa"), t("src/")}));
      EXPECT_EQ(many, one);
      // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary archives.
      EXPECT_TRUE(t.Read("many.erisa") == expected);
    }
  }
  // No temporary file is left beside the archive.
  for (const auto& e : fs::directory_iterator(t("")))
    EXPECT_EQ(e.path().filename().string().find(".erisa-"), std::string::npos) << e.path();
}

TEST(ErisaToolParallel, ExtractAndVerifyGiveWhatOneJobGives) {
  Scratch t;
  MakeSource(t);
  ASSERT_EQ(
      RunTool({"create", "--encode", "erisa_crypt", "--password", "pw", t("a.erisa"), t("src/")})
          .status,
      0);
  // Two damaged entries between sound ones: the body of each is overwritten in its middle.
  std::string bytes = t.Read("a.erisa");
  {
    // The archive reads through this file, so the file is declared first and destroyed last.
    erisa::HostFile file;
    ASSERT_TRUE(file.Open(t("a.erisa"), false));
    ERISAArchive archive;
    ASSERT_EQ(archive.Open(&file), 0);
    for (const char* name : {"f103.txt", "f107.txt"}) {
      const ERISAArchive::EFileInfo* info = archive.GetCurrentDirectory()->FindEntry(name);
      ASSERT_NE(info, nullptr);
      std::uint64_t length;
      // Entry positions count from the end of the 64-byte file header. A record starts with 16
      // bytes, the second 8 of which hold the body length; memcpy avoids an unaligned read.
      std::memcpy(&length, bytes.data() + 64 + info->nOffsetPos + 8, 8);
      ASSERT_GT(length, 8u);
      // Overwrites 8 bytes around the middle of the body: with a length of 1,000, body bytes 496
      // to 503. The check above keeps length / 2 - 4 from wrapping below zero and the write inside
      // the body.
      std::memset(&bytes[64 + info->nOffsetPos + 16 + length / 2 - 4], 0x5A, 8);
    }
  }
  t.Write("bad.erisa", bytes);

  for (const char* archive : {"a.erisa", "bad.erisa"}) {
    SCOPED_TRACE(archive);
    // An empty pick extracts the whole archive. The other one mixes a folder, a damaged file and a
    // sound file at the root.
    for (const std::vector<std::string>& pick :
         {std::vector<std::string>{},
          std::vector<std::string>{"sub/deeper", "f107.txt", "f110.txt"}}) {
      SCOPED_TRACE(pick.size());
      fs::remove_all(t("one"));
      Result one = RunTool(
          Concat({"extract", "-j", "1", "--password", "pw", t(archive), "-C", t("one")}, pick));
      if (std::string(archive) == "bad.erisa") {
        EXPECT_EQ(one.status, 1);
        // f107.txt is in both picks, while the damaged f103.txt is extracted only with the whole
        // archive, so its name cannot be required here.
        EXPECT_NE(one.err.find("f107.txt"), std::string::npos) << one.err;
      } else {
        EXPECT_EQ(one.status, 0) << one.err;
        if (pick.empty()) {
          EXPECT_EQ(t.Tree("one"), t.Tree("src"));
        }
      }
      for (const auto& run : kParallelRuns) {
        SCOPED_TRACE(run[0] + run[1]);
        fs::remove_all(t("many"));
        Result many = RunTool(Concat(
            Concat({"extract", "--password", "pw", t(archive), "-C", t("many")}, run), pick));
        // The two runs extract to folders with different names, so this equality also needs output
        // that does not mention the destination.
        EXPECT_EQ(many, one);
        // Holds for the damaged archive too: whatever one job leaves out after a failure, several
        // jobs must leave out as well.
        EXPECT_EQ(t.Tree("many"), t.Tree("one"));
      }
    }
    Result one = RunTool({"verify", "-j", "1", "--password", "pw", t(archive)});
    // 0 is an accepted job count, unlike the -1 and 257 refused in JobOptionsAreChecked.
    for (const char* jobs : {"2", "5", "0"}) {
      Result many = RunTool({"verify", "-j", jobs, "--password", "pw", t(archive)});
      EXPECT_EQ(many, one) << jobs;
    }
  }
}

TEST(ErisaToolParallel, CreateStopsAtAFailingEntryAsOneJobDoes) {
  Scratch t;
  MakeSource(t);
  // A file that can be seen but not read, even by root: on Windows one held open without
  // sharing, elsewhere a link to a file of the system that no one may read.
  const std::string unreadable = t("src/sub/f115.txt");
#ifdef _WIN32
  auto name = erisa::ToArchiveName(unreadable);
  ASSERT_TRUE(name);
  platform::FileHandle held = platform::FileOpen(name->c_str(), platform::kFileAccessRead, 0,
                                                 platform::FileCreation::kOpenExisting);
  ASSERT_NE(held, platform::kInvalidFile);
  // Closes the handle on every way out of the test, including the early returns made by ASSERT and
  // GTEST_SKIP. It is declared after the scratch folder and so runs before that is destroyed;
  // Windows would not delete a file held open without sharing.
  struct Release {
    platform::FileHandle h;
    ~Release() { platform::FileClose(h); }
  } release{held};
#else
  fs::remove(unreadable);
  std::error_code ec;
  fs::create_symlink("/proc/sys/vm/drop_caches", unreadable, ec);
  if (ec) GTEST_SKIP() << "no file here that cannot be read";
#endif
  // Tries the file for real, since neither the link nor the held handle is proof that reading
  // fails on this system.
  if (std::ifstream(unreadable).good()) GTEST_SKIP() << "no file here that cannot be read";
  Result one = RunTool({"create", "--encode", "erisa_code", "-j", "1", t("a.erisa"), t("src/")});
  ASSERT_EQ(one.status, 1);
  EXPECT_NE(one.err.find("f115.txt"), std::string::npos) << one.err;
  for (const auto& run : kParallelRuns) {
    Result many = RunTool(
        Concat(Concat({"create", "--encode", "erisa_code"}, run), {t("a.erisa"), t("src/")}));
    EXPECT_EQ(many, one);
  }
  EXPECT_FALSE(fs::exists(t("a.erisa")));
  EXPECT_FALSE(fs::exists(t("a.erisa.part")));
}

// Covers text that is no number, counts out of range, an empty value, an unknown unit and a unit
// without digits. The names a and b need not exist: status 2 means the options themselves were
// refused.
TEST(ErisaToolParallel, JobOptionsAreChecked) {
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"create", "-j", "x", "a", "b"},
        {"create", "-j", "257", "a", "b"},
        {"extract", "--jobs=-1", "a"},
        {"verify", "-j", "", "a"},
        {"create", "--spool-memory", "12Q", "a", "b"},
        {"extract", "--spool-memory", "M", "a"}}) {
    Result r = RunTool(bad);
    EXPECT_EQ(r.status, 2) << bad[1] << " " << r.err;
  }
}

TEST(Spool, KeepsItsBytesInMemoryAndThenInATemporaryFile) {
  Scratch t;
  auto folder = erisa::ToArchiveName(fs::absolute(t("")).u8string());
  ASSERT_TRUE(folder);
  std::string data = Text(300000, 5);
  // The data is 300,000 bytes long, so the first two budgets must lead to a temporary file and the
  // last one, 1,048,576, must not.
  for (std::uint64_t budget : {0ull, 65536ull, 1ull << 20}) {
    SCOPED_TRACE(budget);
    // Declared outside the block so that it outlives the spool and can be checked once the spool's
    // destructor has run.
    erisa::SpoolBudget shared(budget);
    {
      erisa::Spool spool(shared, *folder);
      ASSERT_EQ(spool.Write(data.data(), 100000), 100000u);
      ASSERT_EQ(spool.Write(data.data() + 100000, 200000), 200000u);
      // Rewrites in front, as an archive's headers are.
      spool.SeekLarge(10, ESLFileObject::FromBegin);
      ASSERT_EQ(spool.Write("0123456789", 10), 10u);
      // Offset 70,000 lies beyond the middle budget of 65,536, while the rewrite at 10 lies within
      // it.
      spool.SeekLarge(70000, ESLFileObject::FromBegin);
      ASSERT_EQ(spool.Write("abc", 3), 3u);
      std::string expected = data;
      expected.replace(10, 10, "0123456789");
      expected.replace(70000, 3, "abc");
      EXPECT_EQ(spool.UsesFile(), budget < data.size());
      // Writing in front must neither shorten nor extend the data, although the last write ended
      // at 70,003.
      EXPECT_EQ(spool.GetLargeLength(), data.size());
      spool.SeekLarge(0, ESLFileObject::FromBegin);
      // Ten bytes more than are stored, so the read has to stop at the end and return the true
      // count.
      std::string back(data.size() + 10, '\0');
      EXPECT_EQ(spool.Read(&back[0], static_cast<std::uint32_t>(back.size())), data.size());
      back.resize(data.size());
      EXPECT_TRUE(back == expected);
      EXPECT_TRUE(spool.Error().empty()) << spool.Error();
    }
    // The memory goes back to the budget; the temporary file is gone.
    EXPECT_TRUE(shared.Take(budget));
    // The scratch folder started empty and is the one given to the spool, so anything found in it
    // is a leftover.
    for (const auto& e : fs::directory_iterator(t(""))) ADD_FAILURE() << e.path();
  }
}

TEST(EntryDecoders, DecodeEachEntryIntoTheFileItsCallerGives) {
  // As apply stages files: every entry decoded into a file of its own on the pool, taken
  // in order once its checksum was checked.
  Scratch t;
  MakeSource(t);
  ASSERT_EQ(RunTool({"create", "--encode", "erisa_code", t("a.erisa"), t("src/")}).status, 0);
  erisa::ArchiveReader reader(fs::u8path(t("a.erisa")));
  std::vector<erisa::TreeEntry> root;
  std::ostringstream err;
  ASSERT_TRUE(erisa::OpenTree(reader, root, err, "test", "a.erisa")) << err.str();
  std::vector<erisa::EntryDecoders::Entry> plan = erisa::EntryDecoders::Plan(root);
  // One entry for each of the 30 files; the folders, the empty one included, add none.
  ASSERT_EQ(plan.size(), 30u);
  auto staged = [&](const erisa::EntryDecoders::Entry& e) {
    erisa::ArchivePath parts = e.folder;
    parts.push_back(e.entry->name);
    return erisa::JoinPath(parts);
  };
  // Reports failure by returning null with the reason in why. Parent folders are made here because
  // nothing exists below staged yet; create_directories accepts those that are already there.
  auto stage = [&](const erisa::EntryDecoders::Entry& e,
                   std::string& why) -> std::unique_ptr<ESLFileObject> {
    fs::create_directories(fs::path(t("staged/" + staged(e))).parent_path());
    std::unique_ptr<erisa::HostFile> file(new erisa::HostFile);
    if (!file->Open(t("staged/" + staged(e)), true)) {
      why = "cannot stage";
      return nullptr;
    }
    return file;
  };
  erisa::ParallelSettings settings;
  settings.jobs = 4;
  // Declared after plan, stage and staged, so it is destroyed before them: stage refers to staged
  // and the scratch folder by reference.
  erisa::EntryDecoders decoders(settings, fs::u8path(t("a.erisa")), nullptr, plan, true, "", stage);
  for (const auto& e : plan) {
    std::unique_ptr<ESLFileObject> file;
    std::string why;
    ASSERT_TRUE(decoders.Take(*e.entry, file, why)) << why;
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetLargeLength(), e.entry->info.nBytes);
    // Destroys the file object before the staged file is read back by name.
    file.reset();
    EXPECT_TRUE(t.Read("staged/" + staged(e)) == t.Read("src/" + staged(e))) << staged(e);
  }
}
