/*
 * Codes or decodes archive entries on several threads while one consumer takes the results in
 * order. EntryCoders turns each entry into a finished record in a scratch archive held by a spool,
 * and StoreNext copies the record's body into the real archive. EntryDecoders goes the other way:
 * Plan lists the wanted files, each worker reads through its own ArchiveReader, and Take or Read
 * hands over the outcome. A job writes to its own Result, which the consumer touches only after
 * OrderedJobs::Wait has returned for it.
 */
#include "tools/erisa/engine/parallel_entries.h"

#include <cstring>
#include <exception>
#include <thread>

#include "tools/erisa/support/entry_names.h"
#include "tools/erisa/support/progress.h"

namespace erisa {

const OptionSpec kJobsOption = {"jobs", 'j', true};
const OptionSpec kSpoolMemoryOption = {"spool-memory", 0, true};

namespace {

constexpr unsigned kMostJobs = 256;
constexpr std::uint32_t kBlock = 65536;

// Entries started ahead of the one being written: enough to keep every thread busy while
// one long entry holds up the writing (trees hold entries of very different sizes; 16 per
// thread keeps threads busy on real trees), bounded so that what waits stays bounded.
// Memory is bounded by the spool budget anyway.
std::size_t WindowFor(unsigned threads) { return std::size_t(threads) * 16 + 16; }

// Takes plain decimal digits only, no sign or space. Nineteen digits stay below 10^19, which fits
// in 64 bits, so the sum can't wrap before it is compared with `limit`.
bool ReadCount(const std::string& text, std::uint64_t limit, std::uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= limit;
}

}  // namespace

// Returns an empty string on success, else the message to show. Without --spool-memory the
// caller's spoolMemory is left as it was.
std::string ReadParallelSettings(const ParsedArgs& parsed, ParallelSettings& settings) {
  unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; one job is then used. "-j 0"
  // keeps this value too.
  settings.jobs = cores ? cores : 1;
  if (auto j = parsed.Get(kJobsOption.longName)) {
    std::uint64_t n = 0;
    if (!ReadCount(*j, kMostJobs, n))
      return "-j takes a number of threads from 0 (one per processor) to " +
             std::to_string(kMostJobs) + ", not '" + *j + "'";
    if (n) settings.jobs = static_cast<unsigned>(n);
  }
  if (auto m = parsed.Get(kSpoolMemoryOption.longName)) {
    std::string digits = *m;
    std::uint64_t unit = 1;
    if (!digits.empty()) {
      switch (digits.back()) {
        case 'K':
        case 'k': unit = 1ull << 10; break;
        case 'M':
        case 'm': unit = 1ull << 20; break;
        case 'G':
        case 'g': unit = 1ull << 30; break;
        default: break;
      }
      // A lone "K" leaves no digits here, and ReadCount then refuses it.
      if (unit != 1) digits.pop_back();
    }
    std::uint64_t n = 0;
    // Dividing the limit by the unit keeps the product at or below 2^50 without overflow: with G
    // at most 1048576 is accepted, and "512M" becomes 536870912.
    if (!ReadCount(digits, (1ull << 50) / unit, n))
      return "--spool-memory takes a size in bytes (with K, M or G: KiB, MiB, GiB), not '" + *m +
             "'";
    settings.spoolMemory = n * unit;
  }
  return {};
}

// ---------------------------------------------------------------- JobsProgress

class JobsProgress::Relay : public Progress {
 public:
  explicit Relay(JobsProgress& to) : Progress(m_nowhere, false, 0), m_to(to) {}
  void Advance(std::uint64_t bytes) override {
    Progress::Advance(bytes);
    if (!bytes) return;
    m_to.m_added.fetch_add(bytes);
    // Workers start inside the OrderedJobs constructor, before Attach is called, so there may be
    // no pool to nudge yet; the bytes are counted all the same.
    if (OrderedJobs* jobs = m_to.m_jobs.load()) jobs->Nudge();
  }

 private:
  std::ostream m_nowhere{nullptr};
  JobsProgress& m_to;
};

// The relay keeps a reference to this object and must not outlive it.
std::unique_ptr<Progress> JobsProgress::ForJob() { return std::make_unique<Relay>(*this); }

// ---------------------------------------------------------------- EntryCoders

struct EntryCoders::Result {
  std::unique_ptr<Spool> spool;
  bool ok = false;
  std::string error;    // the writer's own message
  std::string problem;  // what failed in the spool
  // bodyStart and bodyBytes locate the coded body within the spool; length is the entry's nBytes
  // from the scratch directory, handed on to StoreCodedFile.
  std::uint64_t bodyStart = 0, bodyBytes = 0, length = 0;
};

EntryCoders::EntryCoders(const ParallelSettings& settings, std::vector<Entry> entries, Code code,
                         std::string spoolFolder)
    : m_entries(std::move(entries)),
      m_code(std::move(code)),
      m_folder(std::move(spoolFolder)),
      m_budget(settings.spoolMemory) {
  m_results.resize(m_entries.size());
  for (auto& r : m_results) r.reset(new Result);
  // Run may begin on another thread before this constructor returns, so the results and everything
  // else it uses must be in place by now.
  m_jobs.reset(new OrderedJobs(settings.jobs, m_entries.size(), WindowFor(settings.jobs),
                               [this](std::size_t i, unsigned) { Run(i); }));
  m_progress.Attach(m_jobs.get());
}

// Joins the workers first, while the results, budget and progress they use still exist.
EntryCoders::~EntryCoders() { m_jobs.reset(); }

void EntryCoders::Run(std::size_t index) {
  Result& r = *m_results[index];
  // A std::exception leaving a worker's thread would end the whole program, so it is turned into
  // this entry's problem.
  try {
    r.spool.reset(new Spool(m_budget, m_folder));
    // The scratch archive is opened with a directory of just this entry, carrying its name and
    // encode type.
    ERISAArchive::EDirectory list;
    ERISAArchive::EFileInfo info;
    info.SetName(m_entries[index].sjis.c_str());
    info.dwEncodeType = m_entries[index].encodeType;
    list.AddEntry(info);
    {
      ERISAArchive scratch;
      if (scratch.Open(r.spool.get(), &list) == 0) {
        std::unique_ptr<Progress> progress = m_progress.ForJob();
        r.ok = m_code(index, scratch, *progress, r.error);
        // The offset and byte count come from the scratch archive's directory, so they are fetched
        // before it is closed.
        if (r.ok) {
          const ERISAArchive::EFileInfo* stored =
              scratch.GetCurrentDirectory()->FindEntry(m_entries[index].sjis.c_str());
          // The entry's record starts at its offset in the root record, after the header.
          r.bodyStart =
              sizeof(EMCFile::EFileHeader) + stored->nOffsetPos + sizeof(EMCFile::ERecordHeader);
          r.length = stored->nBytes;
        }
      }
      scratch.Close();
    }
    if (r.spool->Error().empty() && r.ok) {
      // The record's length, as its header holds it now that the scratch archive is closed.
      EMCFile::ERecordHeader header;
      r.spool->SeekLarge(static_cast<std::int64_t>(r.bodyStart - sizeof header),
                         ESLFileObject::FromBegin);
      if (r.spool->Read(&header, sizeof header) == sizeof header)
        r.bodyBytes = header.nRecordLength;
    }
    // A spool error outranks the writer's message, which may only be its consequence. A writer
    // that failed with a message keeps it in `error`; a failure with no message, such as a scratch
    // archive that did not open, gets the general text.
    if (!r.spool->Error().empty())
      r.problem = r.spool->Error();
    else if (!r.ok && r.error.empty())
      r.problem = "cannot start the entry";
  } catch (const std::exception& e) {
    r.problem = std::string("coding the entry failed: ") + e.what();
  }
  // The writer may have succeeded before the spool failed or an exception came, so `ok` is taken
  // back.
  if (!r.problem.empty()) r.ok = false;
}

// Call once per entry, in the order given to the constructor; a failed call still uses up its
// entry. `error` gets the writer's own message, `problem` any other cause.
bool EntryCoders::StoreNext(ERISAArchive& archive, Progress& progress, std::string& error,
                            std::string& problem) {
  const std::size_t index = m_next++;
  if (index >= m_entries.size()) {
    problem = "no entry was coded for it";
    return false;
  }
  m_jobs->Wait(index, [&] { m_progress.Show(progress); });
  // Wait can return with a nudge unanswered, so the bytes added since the last showing are passed
  // on here.
  m_progress.Show(progress);
  // Moved out of the table so that the spool goes away when this call returns, not when the whole
  // run ends.
  std::unique_ptr<Result> r = std::move(m_results[index]);
  if (!r->problem.empty()) {
    problem = r->problem;
    return false;
  }
  if (!r->ok) {
    error = r->error;
    return false;
  }
  r->spool->SeekLarge(static_cast<std::int64_t>(r->bodyStart), ESLFileObject::FromBegin);
  // The body is already coded, so the archive takes it as it stands, with its decoded length
  // beside it.
  if (archive.StoreCodedFile(m_entries[index].sjis.c_str(), r->spool.get(), r->bodyBytes,
                             r->length) != 0) {
    problem = r->spool->Error().empty() ? "writing the archive failed" : r->spool->Error();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- EntryDecoders

struct EntryDecoders::Result {
  // The spool or the destination's file; null when bytes are not kept.
  std::unique_ptr<ESLFileObject> bytes;
  bool ok = false;
  std::string why;
  // Bytes taken in before the end or a failure; Read plays back exactly this many.
  std::uint64_t delivered = 0;
  std::string libraryError;  // what the archive kept when the entry failed (code page 932)
};

namespace {

// Depth first in the tree's order. `folder` grows and shrinks around each descent, so the copy
// stored with a file is its own path; `wanted` sees names joined like "a/b.txt", and without it
// every file is taken. A folder with an error adds nothing.
void PlanLevel(const std::vector<TreeEntry>& entries, ArchivePath& folder, const std::string& where,
               const std::function<bool(const std::string&)>& wanted,
               std::vector<EntryDecoders::Entry>& out) {
  for (const auto& e : entries) {
    std::string path = where.empty() ? ToUtf8(e.name) : where + "/" + ToUtf8(e.name);
    if (!e.folder) {
      if (!wanted || wanted(path)) out.push_back({folder, &e});
    } else if (e.error.empty()) {
      folder.push_back(e.name);
      PlanLevel(e.children, folder, path, wanted, out);
      folder.pop_back();
    }
  }
}

}  // namespace

// The entries point into `tree`, which must stay in place and unchanged while they are in use.
std::vector<EntryDecoders::Entry> EntryDecoders::Plan(
    const std::vector<TreeEntry>& tree, const std::function<bool(const std::string&)>& wanted) {
  std::vector<Entry> out;
  ArchivePath folder;
  PlanLevel(tree, folder, "", wanted, out);
  return out;
}

EntryDecoders::EntryDecoders(const ParallelSettings& settings, const std::filesystem::path& archive,
                             const char* password, std::vector<Entry> entries, bool keepBytes,
                             std::string spoolFolder, Destination destination, Seal seal)
    : m_path(archive),
      m_password(password ? password : ""),
      m_hasPassword(password != nullptr),
      m_entries(std::move(entries)),
      m_keepBytes(keepBytes),
      m_folder(std::move(spoolFolder)),
      m_destination(std::move(destination)),
      m_seal(std::move(seal)),
      m_budget(settings.spoolMemory) {
  // Entries are found again by address, so Take and Read need the very TreeEntry that was planned,
  // not a copy.
  for (std::size_t i = 0; i < m_entries.size(); ++i) m_index[m_entries[i].entry] = i;
  m_results.resize(m_entries.size());
  for (auto& r : m_results) r.reset(new Result);
  // One slot per worker number. At least one is needed even if no thread starts, since Wait then
  // runs the jobs as worker 0.
  m_readers.resize(settings.jobs);
  m_jobs.reset(new OrderedJobs(settings.jobs, m_entries.size(), WindowFor(settings.jobs),
                               [this](std::size_t i, unsigned worker) { Run(i, worker); }));
  m_progress.Attach(m_jobs.get());
}

EntryDecoders::~EntryDecoders() {
  // The workers must be joined before the readers they use are destroyed.
  m_jobs.reset();
  m_readers.clear();
}

void EntryDecoders::Run(std::size_t index, unsigned worker) {
  Result& r = *m_results[index];
  const Entry& planned = m_entries[index];
  try {
    // No lock is needed: jobs with the same worker number never overlap. The reader is opened by
    // the worker's first job and kept for the next ones.
    std::unique_ptr<ArchiveReader>& reader = m_readers[worker];
    if (!reader) {
      reader.reset(new ArchiveReader(m_path));
      if (!reader->Open(r.why)) {
        // Emptying the slot makes this worker's next job try to open the archive again.
        reader.reset();
        return;
      }
    }
    if (m_keepBytes && m_destination) {
      r.bytes = m_destination(planned, r.why);
      if (!r.bytes) return;
    } else if (m_keepBytes) {
      r.bytes.reset(new Spool(m_budget, m_folder));
    }
    std::unique_ptr<Progress> progress = m_progress.ForJob();
    auto keep = [&](const char* bytes, std::uint32_t count, std::string& why) {
      if (r.bytes && r.bytes->Write(bytes, count) != count) {
        Spool* spool = dynamic_cast<Spool*>(r.bytes.get());
        why = "cannot keep the decoded bytes" + (spool ? ": " + spool->Error() : std::string());
        return false;
      }
      // Counted only after the whole block was written, so a block that failed is never played
      // back. When nothing is kept, this is just a count.
      r.delivered += count;
      return true;
    };
    // A raw entry's bytes go from the archive file into a host file without the archive's
    // reads; a piece past the archive's end is the entry's fault, not the destination's.
    HostFile* host = dynamic_cast<HostFile*>(r.bytes.get());
    // Stays empty for a spool or when nothing is kept, and the bytes then pass through `keep`.
    RawCopy copy;
    if (host) {
      copy = [&](platform::FileHandle archive, std::uint64_t offset, std::uint64_t count,
                 std::string& why) {
        std::uint64_t size = 0;
        if (!platform::FileGetSize(archive, &size) || offset + count > size) {
          why = "the entry ends past the end of the archive file";
          return false;
        }
        if (!host->CopyFrom(archive, offset, count)) {
          why = "cannot keep the decoded bytes";
          return false;
        }
        r.delivered += count;
        return true;
      };
    }
    r.ok = ReadEntry(*reader, planned.folder, *planned.entry,
                     m_hasPassword ? m_password.c_str() : nullptr, keep, *progress, r.why, copy);
    // Runs on the worker's thread, only after the entry was read to its end without failure; a
    // refusal makes the entry fail.
    if (r.ok && m_seal && r.bytes) r.ok = m_seal(planned, *r.bytes, r.why);
  } catch (const std::exception& e) {
    // `ok` is already true if it was the seal that threw.
    r.ok = false;
    r.why = std::string("decoding the entry failed: ") + e.what();
  }
  const std::unique_ptr<ArchiveReader>& reader = m_readers[worker];
  // Copied now, because this worker's next job uses the same reader and may replace the text.
  if (!r.ok && reader) r.libraryError = reader->FailureText();
}

// Null means the entry was not planned. Otherwise the result is moved out to the caller, so each
// can be had once.
std::unique_ptr<EntryDecoders::Result> EntryDecoders::AwaitResult(const TreeEntry& entry,
                                                                  Progress* progress) {
  auto found = m_index.find(&entry);
  if (found == m_index.end()) return nullptr;
  if (progress) {
    m_jobs->Wait(found->second, [&] { m_progress.Show(*progress); });
    m_progress.Show(*progress);
  } else {
    m_jobs->Wait(found->second);
  }
  std::unique_ptr<Result> r = std::move(m_results[found->second]);
  // An earlier call has already taken the result and left the slot empty.
  if (!r) {
    r.reset(new Result);
    r->why = "the entry was read twice";
  }
  return r;
}

bool EntryDecoders::Take(const TreeEntry& entry, std::unique_ptr<ESLFileObject>& destination,
                         std::string& why, std::string* libraryError) {
  std::unique_ptr<Result> r = AwaitResult(entry);
  if (!r) {
    why = "the entry was not decoded ahead";
    return false;
  }
  if (libraryError) *libraryError = std::move(r->libraryError);
  // Handed over even when the entry failed, so the caller may get a partly filled file, or null if
  // none was made.
  destination = std::move(r->bytes);
  why = r->why;
  return r->ok;
}

bool EntryDecoders::Read(ArchiveReader& reader, const ArchivePath& folder, const TreeEntry& entry,
                         const char* password, const EntrySink& sink, Progress& progress,
                         std::string& why) {
  // An entry outside the plan is read here and now. For a planned one the reader, folder and
  // password go unused, since its job had its own.
  if (!m_index.count(&entry))
    return ReadEntry(reader, folder, entry, password, sink, progress, why);
  std::unique_ptr<Result> r = AwaitResult(entry, &progress);
  // The bytes decoded before any failure reach the sink first, in the blocks ReadEntry
  // would have handed over; the job has counted them already.
  if (r->bytes) {
    std::vector<char> block(kBlock);
    // Writing left the position at the end.
    r->bytes->SeekLarge(0, ESLFileObject::FromBegin);
    // 150000 delivered bytes go out as 65536, 65536 and 18928.
    for (std::uint64_t left = r->delivered; left > 0;) {
      std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBlock, left));
      if (r->bytes->Read(block.data(), n) != n) {
        Spool* spool = dynamic_cast<Spool*>(r->bytes.get());
        why =
            "cannot read the decoded bytes back" + (spool ? ": " + spool->Error() : std::string());
        return false;
      }
      if (!sink(block.data(), n, why)) return false;
      left -= n;
    }
  }
  if (!r->ok) {
    why = r->why;
    return false;
  }
  return true;
}

}  // namespace erisa
