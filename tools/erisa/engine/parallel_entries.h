// `-j N`: create codes, and extract and verify decode, entries on a pool of threads, each
// entry into its own spool, while the command's own thread writes or checks them in
// directory order exactly as it does with -j 1 (same bytes, same messages, same order).
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/erisa_archive.h"
#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/engine/archive_tree.h"
#include "tools/erisa/engine/host_file.h"
#include "tools/erisa/engine/ordered_jobs.h"
#include "tools/erisa/engine/spool.h"
#include "tools/erisa/support/progress.h"

namespace erisa {

struct ParallelSettings {
  unsigned jobs = 1;
  // Memory that entries waiting for their turn may hold together; beyond it they wait in
  // temporary files.
  std::uint64_t spoolMemory = 256ull << 20;
};

// The options, for a command's option list: -j/--jobs N and --spool-memory SIZE.
extern const OptionSpec kJobsOption;
extern const OptionSpec kSpoolMemoryOption;
// Reads them (default: one job per processor of the machine); a usage problem, or "".
std::string ReadParallelSettings(const ParsedArgs& parsed, ParallelSettings& settings);

// The bytes jobs have taken (read to code, or decoded), summed over every job, for the
// command's progress bar on the consumer's thread: each job advances a Progress of its own
// that adds here and nudges the consumer.
class JobsProgress {
 public:
  // For a job: a Progress that draws nothing and adds what it is advanced by here.
  std::unique_ptr<Progress> ForJob();
  // Advances `shown` by what the jobs have added since the last call.
  void Show(Progress& shown) { shown.Advance(m_added.exchange(0)); }
  void Attach(OrderedJobs* jobs) { m_jobs = jobs; }

 private:
  class Relay;
  std::atomic<std::uint64_t> m_added{0};
  std::atomic<OrderedJobs*> m_jobs{nullptr};  // set once its jobs may already run
};

// create: entries coded ahead. Each job stores its entry, through `code`, into an archive
// of its own whose root holds only that entry, kept in a spool; `StoreNext` copies the
// entry's record body into the real archive in order (ERISAArchive::StoreCodedFile).
class EntryCoders {
 public:
  struct Entry {
    std::string sjis;  // the entry's name
    std::uint32_t encodeType;
  };
  // Stores entry `index` into `scratch` as the writer would store it into the archive
  // (DescendFile, Write, AscendFile), advancing `progress` by the bytes it has taken as the
  // writer advances its own; false with the writer's own message in `error`.
  using Code = std::function<bool(std::size_t index, ERISAArchive& scratch, Progress& progress,
                                  std::string& error)>;

  EntryCoders(const ParallelSettings& settings, std::vector<Entry> entries, Code code,
              std::string spoolFolder);
  ~EntryCoders();

  // Stores the next entry into `archive`, whose level holding it is current. On failure,
  // false with either the coding's message in `error` or, when storing failed here, what
  // failed in `problem`. While it waits, `progress` advances by the bytes every job has
  // taken so far, so that it moves while a long entry is coded.
  bool StoreNext(ERISAArchive& archive, Progress& progress, std::string& error,
                 std::string& problem);

 private:
  struct Result;
  void Run(std::size_t index);

  std::vector<Entry> m_entries;
  Code m_code;
  std::string m_folder;
  SpoolBudget m_budget;
  std::vector<std::unique_ptr<Result>> m_results;
  std::size_t m_next = 0;
  JobsProgress m_progress;
  std::unique_ptr<OrderedJobs> m_jobs;  // last: its threads stop before the rest goes
};

// extract and verify: entries decoded ahead, each by a thread's own reader of the
// archive. `Read` gives the command what ReadEntry would have: the same bytes to the sink
// in the same blocks, the same result and message.
class EntryDecoders {
 public:
  struct Entry {
    ArchivePath folder;
    const TreeEntry* entry;
  };
  // The file entries of `tree` in the order the commands walk it (depth first, each
  // folder's entries in order; folders that could not be read are skipped), those whose
  // UTF-8 path `wanted` takes (all when it is empty).
  static std::vector<Entry> Plan(const std::vector<TreeEntry>& tree,
                                 const std::function<bool(const std::string& path)>& wanted = {});

  // Where a job puts an entry's decoded bytes: by default a spool (in `spoolFolder` beyond
  // the memory budget); a caller that keeps the bytes as files gives each entry its own
  // (apply: the staged file beside the entry's target). Null with the reason when it
  // cannot be made.
  // A destination that is a HostFile gets a raw entry's bytes by platform::FileCopyRange.
  using Destination =
      std::function<std::unique_ptr<ESLFileObject>(const Entry& entry, std::string& why)>;
  // Run on the job's thread once an entry's bytes are all in its destination (apply: writes
  // them through to the disk); false with the reason fails the entry.
  using Seal = std::function<bool(const Entry& entry, ESLFileObject& bytes, std::string& why)>;

  // keepBytes false: the decoded bytes are only counted (verify's sink drops them).
  EntryDecoders(const ParallelSettings& settings, const std::filesystem::path& archive,
                const char* password, std::vector<Entry> entries, bool keepBytes,
                std::string spoolFolder, Destination destination = {}, Seal seal = {});
  ~EntryDecoders();

  // As ReadEntry(reader, folder, entry, password, sink, progress, why); entries not in
  // the plan are read by `reader` itself. `progress` advances by the bytes the jobs have
  // decoded, also while it waits for this entry's job.
  bool Read(ArchiveReader& reader, const ArchivePath& folder, const TreeEntry& entry,
            const char* password, const EntrySink& sink, Progress& progress, std::string& why);
  // Instead of reading: the planned entry's destination holding its decoded bytes (all of
  // them, checksum checked), in the plan's order; false with ReadEntry's reason.
  // `libraryError`: the first failure the job's archive kept while the entry failed (code
  // page 932), or "".
  bool Take(const TreeEntry& entry, std::unique_ptr<ESLFileObject>& destination, std::string& why,
            std::string* libraryError = nullptr);

 private:
  struct Result;
  void Run(std::size_t index, unsigned worker);
  // Waits for the planned entry's job and hands its result over; null when not planned.
  std::unique_ptr<Result> AwaitResult(const TreeEntry& entry, Progress* progress = nullptr);

  std::filesystem::path m_path;
  std::string m_password;
  bool m_hasPassword;
  std::vector<Entry> m_entries;
  std::map<const TreeEntry*, std::size_t> m_index;
  bool m_keepBytes;
  std::string m_folder;
  Destination m_destination;
  Seal m_seal;
  SpoolBudget m_budget;
  std::vector<std::unique_ptr<Result>> m_results;
  std::vector<std::unique_ptr<ArchiveReader>> m_readers;  // one per thread
  JobsProgress m_progress;
  std::unique_ptr<OrderedJobs> m_jobs;  // last: its threads stop before the rest goes
};

}  // namespace erisa
