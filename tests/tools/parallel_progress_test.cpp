// -j N: the command's progress moves with the bytes each job has taken while the command
// waits for a long entry, not only once an entry is done, and ends at the totals -j 1
// gives. Each job holds its entry open until the command's progress has shown its bytes,
// so an entry counted only once finished would never finish.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/erisa_archive.h"
#include "support/scratch_folder.h"
#include "tools/erisa/cli/run.h"
#include "tools/erisa/engine/archive_tree.h"
#include "tools/erisa/engine/host_file.h"
#include "tools/erisa/engine/parallel_entries.h"
#include "tools/erisa/support/progress.h"

namespace fs = std::filesystem;

namespace {

class Scratch : public ScratchFolder {
 public:
  Scratch() : ScratchFolder("parallel_progress_test_") {}
};

// The command's progress, which a job can wait on.
class WatchedProgress : public erisa::Progress {
 public:
  WatchedProgress() : Progress(m_nowhere, false, 0) {}
  void Advance(std::uint64_t bytes) override {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      Progress::Advance(bytes);
    }
    m_moved.notify_all();
  }
  // False when the progress has not come so far long after it should have: the jobs'
  // bytes do not reach it while the command waits.
  bool reaches(std::uint64_t bytes) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_moved.wait_for(hold, std::chrono::seconds(60), [&] { return Done() >= bytes; });
  }

 private:
  std::ostream m_nowhere{nullptr};
  std::mutex m_mutex;
  std::condition_variable m_moved;
};

std::string Words(std::size_t n, unsigned seed) {
  static const char* const kWords[] = {"the ", "patch ", "entry ", "of ", "data\n", "熊 "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += kWords[rng() % 6];
  s.resize(n);
  return s;
}

const std::vector<std::string>& Contents() {
  static const std::vector<std::string> c = {Words(700000, 1), Words(3000, 2), Words(200000, 3)};
  return c;
}

}  // namespace

TEST(ParallelProgress, CodingMovesTheBarBeforeAnEntryIsDone) {
  const std::vector<std::string>& contents = Contents();
  std::uint64_t total = 0;
  std::vector<std::uint64_t> through;  // bytes of the entries up to each one
  for (const auto& c : contents) through.push_back(total += c.size());
  for (unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(jobs);
    Scratch t;
    std::vector<erisa::EntryCoders::Entry> entries;
    ERISAArchive::EDirectory list;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      entries.push_back({"e" + std::to_string(i), ERISA_ENCODE_ERISA_CODE});
      ERISAArchive::EFileInfo info;
      info.SetName(entries.back().sjis.c_str());
      info.dwEncodeType = ERISA_ENCODE_ERISA_CODE;
      list.AddEntry(info);
    }
    WatchedProgress shown;
    auto code = [&](std::size_t i, ERISAArchive& scratch, erisa::Progress& taken,
                    std::string& why) {
      if (scratch.DescendFile(entries[i].sjis.c_str(), nullptr) != 0) return false;
      const std::string& bytes = contents[i];
      for (std::size_t at = 0; at < bytes.size(); at += 65536) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(65536, bytes.size() - at));
        if (scratch.Write(bytes.data() + at, n) != n) return false;
        taken.Advance(n);
      }
      if (!shown.reaches(through[i])) {
        why = "the progress did not show the entry's bytes while it was coded";
        return false;
      }
      return scratch.AscendFile() == 0;
    };
    erisa::ParallelSettings settings;
    settings.jobs = jobs;
    erisa::HostFile file;
    ASSERT_TRUE(file.CreateNew(t("a.erisa")));
    ERISAArchive archive;
    ASSERT_EQ(archive.Open(&file, &list), 0);
    {
      erisa::EntryCoders coders(settings, entries, code, "");
      for (std::size_t i = 0; i < contents.size(); ++i) {
        std::string error, problem;
        ASSERT_TRUE(coders.StoreNext(archive, shown, error, problem)) << error << problem;
      }
    }
    archive.Close();
    file.Close();
    EXPECT_EQ(shown.Done(), total);
    std::ostringstream out, err;
    EXPECT_EQ(erisa::Run({"verify", t("a.erisa")}, out, err, {}), 0) << err.str();
  }
}

TEST(ParallelProgress, DecodingMovesTheBarBeforeAnEntryIsDone) {
  Scratch t;
  const std::vector<std::string>& contents = Contents();
  for (std::size_t i = 0; i < contents.size(); ++i)
    t.Write("src/e" + std::to_string(i), contents[i]);
  std::ostringstream out, err;
  ASSERT_EQ(erisa::Run({"create", "--encode", "erisa_code", t("a.erisa"), t("src/")}, out, err, {}),
            0)
      << err.str();
  erisa::ArchiveReader reader(fs::u8path(t("a.erisa")));
  std::vector<erisa::TreeEntry> root;
  ASSERT_TRUE(erisa::OpenTree(reader, root, err, "test", "a.erisa")) << err.str();
  const std::vector<erisa::EntryDecoders::Entry> plan = erisa::EntryDecoders::Plan(root);
  ASSERT_EQ(plan.size(), contents.size());

  // -j 1's totals: the entries read one after another by the command itself.
  WatchedProgress alone;
  for (const auto& e : plan) {
    std::string why;
    ASSERT_TRUE(erisa::ReadEntry(
        reader, e.folder, *e.entry, nullptr,
        [](const char*, std::uint32_t, std::string&) { return true; }, alone, why))
        << why;
  }

  for (unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(jobs);
    WatchedProgress shown;
    // Once a job has decoded its entry, it holds it until the bar has shown its bytes.
    auto seal = [&](const erisa::EntryDecoders::Entry& e, ESLFileObject&, std::string& why) {
      std::uint64_t through = 0;
      for (const auto& p : plan) {
        through += p.entry->info.nBytes;
        if (p.entry == e.entry) break;
      }
      if (shown.reaches(through)) return true;
      why = "the progress did not show the entry's bytes while it was decoded";
      return false;
    };
    erisa::ParallelSettings settings;
    settings.jobs = jobs;
    erisa::EntryDecoders decoders(settings, fs::u8path(t("a.erisa")), nullptr, plan, true, "", {},
                                  seal);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      std::string got, why;
      auto sink = [&](const char* bytes, std::uint32_t n, std::string&) {
        got.append(bytes, n);
        return true;
      };
      ASSERT_TRUE(decoders.Read(reader, plan[i].folder, *plan[i].entry, nullptr, sink, shown, why))
          << why;
      EXPECT_TRUE(got == contents[i]) << i;
    }
    EXPECT_EQ(shown.Done(), alone.Done());
  }
}
