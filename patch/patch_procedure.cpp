#include "patch/patch_procedure.h"

#include <string>
#include <unordered_map>

#include "archive/archive_walk.h"
#include "core/stream_buffer.h"
#include "io/registry_key.h"
#include "patch/entry_name.h"
#include "patch/host_names.h"
#include "patch/shared_names.h"
#include "platform/file.h"
#include "platform/module.h"
#include "platform/text.h"

namespace {

const char kApplied[] = "パッチを適用しました。";
const char kCopyFailed[] = "パッチ適用中にエラーが発生しました。";
const char kNotInstalled[] = "ポルカミナはインストールされていません。";
const char kNoPatchData[] = "パッチデータが見つかりません。";

constexpr std::uint32_t kMessageStop = 0x10;
constexpr std::uint32_t kMessageInformation = 0x40;

constexpr std::uint32_t kImageFlags = ESLFileObject::modeRead | ESLFileObject::shareRead;
constexpr std::uint32_t kCopyBlock = 65536;
// The deepest folder walked, the root being 0: deeper archives are refused, as a real
// game's tree is a handful of levels deep and its paths could not be opened long before.
constexpr int kMaxDepth = 255;

// True when the text's last character (not merely its last byte, which may be the second
// byte of a double-byte character) is "\".
bool EndsWithBackslash(const EString& text) {
  const char* p = text;
  bool last = false;
  for (std::size_t i = 0, n = text.GetLength(); i < n;) {
    platform::AnsiChar c = platform::NextAnsiChar(p + i, n - i);
    last = c.length == 1 && p[i] == '\\';
    i += c.length;
  }
  return last;
}

}  // namespace

static void RemoveLeftoversIn(const EString& destination, const host_names::FolderIndex& host,
                              const std::vector<std::string>& names, bool dryRun,
                              std::uint64_t* count, const platform::DriveMap& drives);

CPatchProcedure::~CPatchProcedure() {
  m_archive.Close();
  m_imageView.ClosePEImageFile();
  m_imageFile.Close();
}

const char* CPatchProcedure::MessageText(EPatchOutcome outcome) {
  switch (outcome) {
    case EPatchOutcome::Applied: return kApplied;
    case EPatchOutcome::CopyFailed: return kCopyFailed;
    case EPatchOutcome::NotInstalled: return kNotInstalled;
    case EPatchOutcome::NoPatchData: break;
  }
  return kNoPatchData;
}

std::uint32_t CPatchProcedure::MessageType(EPatchOutcome outcome) {
  return outcome == EPatchOutcome::Applied ? kMessageInformation : kMessageStop;
}

PatchResult CPatchProcedure::Run(const PatchOptions& options) {
  m_options = options;
  UseHost(options.host);
  m_progress = PatchProgress{};
  auto result = [](EPatchOutcome outcome) {
    return PatchResult{outcome, MessageText(outcome), MessageType(outcome)};
  };

  EString location = Location(options);
  if (location.IsEmpty()) return result(EPatchOutcome::NotInstalled);
  if (OpenPatchArchive(options.imagePath) != 0) return result(EPatchOutcome::NoPatchData);
  if (options.allOrNothing) {
    EPatchOutcome outcome = RunAllOrNothing(location);
    if (options.failure) NoteArchiveError(*options.failure);
    return result(outcome);
  }
  // Counting walks the directories; should one of them be unreadable, the archive is
  // opened afresh so that the copy meets the damage where it lies, as without counting.
  if (options.onProgress && !CountEntries() && OpenPatchArchive(options.imagePath) != 0) {
    return result(EPatchOutcome::NoPatchData);
  }
  if (!options.dryRun) {
    // What an interrupted earlier run left: an all-or-nothing run's journal is rolled back
    // (the tool's, should the player have run it first), then our own temporary files go.
    if (Recover(location, nullptr, options.host) < 0) return result(EPatchOutcome::CopyFailed);
    std::uint64_t removed = 0;
    RemoveLeftovers(location, false, &removed);
  }
  if (ExtractDirectory(location) != 0) return result(EPatchOutcome::CopyFailed);
  return result(EPatchOutcome::Applied);
}

// The installation folder, ending in "\": given, or from the registry. An all-or-nothing
// run finds each of its folders as Windows would, whatever their case on disk.
EString CPatchProcedure::Location(const PatchOptions& options) {
  EString location;
  if (options.installFolder) {
    location = options.installFolder;
    if (!location.IsEmpty() && !EndsWithBackslash(location)) location += '\\';
  } else {
    location = FindInstallLocation(options.host);
  }
  if (location.IsEmpty() || !options.allOrNothing) return location;
  std::string resolved, clash, other;
  if (host_names::ResolvePath(std::string(location, location.GetLength()), *m_drives, &resolved,
                              &clash, &other)) {
    location = resolved.c_str();
    if (!EndsWithBackslash(location)) location += '\\';
  }
  return location;
}

// Removes, in `destination` and the folders below it that the patch names, our own
// temporary files (and backups) left beside the patch's files by an interrupted run; never
// anything else. Counts them; a dry run only counts.
void CPatchProcedure::RemoveLeftovers(const EString& destination, bool dryRun,
                                      std::uint64_t* count) {
  // Each folder of the patch that exists as a folder on disk, under the spelling found
  // there; folders that cannot be listed, read or reached are passed over.
  class Sweep : public EArchiveVisitor {
   public:
    Sweep(const EString& destination, bool dryRun, std::uint64_t* count,
          const platform::DriveMap& drives)
        : m_next(destination), m_dryRun(dryRun), m_count(count), m_drives(drives) {}
    EWalkStep OnListing(const ERISAArchive::EDirectory&, const EString&, int depth) override {
      m_folders.push_back(Folder{m_next});
      Folder& here = m_folders.back();
      if (!here.host.Load(here.destination, m_drives)) return EWalkStep::kSkip;
      if (depth == 0) here.names.push_back(host_names::kJournalName);  // a journal's temporary
      return EWalkStep::kContinue;
    }
    EWalkStep OnFile(const EArchiveWalkEntry& e) override {
      if (ESLCheckEntryName(e.name) == EEntryNameFault::None)
        m_folders.back().names.push_back(e.name);
      return EWalkStep::kContinue;
    }
    EWalkStep OnEnterFolder(const EArchiveWalkEntry& e) override {
      if (ESLCheckEntryName(e.name) != EEntryNameFault::None) return EWalkStep::kSkip;
      const Folder& here = m_folders.back();
      auto found = here.host.Find(e.name);
      if (found.empty() || !found[0]->folder) return EWalkStep::kSkip;
      m_next = here.destination + found[0]->name.c_str();
      m_next += '\\';
      return EWalkStep::kContinue;
    }
    void OnLeaveFolder(const EArchiveWalkEntry&) override {
      Finish();
      m_folders.pop_back();
    }
    EWalkStep OnUnreadableFolder(const EArchiveWalkEntry&) override { return EWalkStep::kContinue; }
    EWalkStep OnTooDeep(const EArchiveWalkEntry&) override { return EWalkStep::kContinue; }
    // The innermost folder's leftovers, once all of its entries are known.
    void Finish() {
      if (m_folders.empty()) return;  // the walk could not even start
      const Folder& f = m_folders.back();
      RemoveLeftoversIn(f.destination, f.host, f.names, m_dryRun, m_count, m_drives);
    }

   private:
    struct Folder {
      EString destination;
      host_names::FolderIndex host;
      std::vector<std::string> names;  // the patch's files there
    };
    std::vector<Folder> m_folders;
    EString m_next;  // the folder on disk of the folder being entered
    bool m_dryRun;
    std::uint64_t* m_count;
    const platform::DriveMap& m_drives;
  } sweep(destination, dryRun, count, *m_drives);
  m_archive.WalkDirectory(sweep, kMaxDepth);
  sweep.Finish();
}

// Our own temporary files of the patch's files `names` among the entries of `host`, the
// folder `destination`.
// Each name is folded once and each host name looked up once: linear in the folder's size.
static void RemoveLeftoversIn(const EString& destination, const host_names::FolderIndex& host,
                              const std::vector<std::string>& names, bool dryRun,
                              std::uint64_t* count, const platform::DriveMap& drives) {
  std::unordered_map<std::u16string, std::vector<const std::string*>> byFolded;
  byFolded.reserve(names.size());
  for (const auto& name : names) byFolded[platform::FoldAnsiName(name)].push_back(&name);
  for (const auto& e : host.Entries()) {
    if (e.folder || !e.exact) continue;
    const std::string base = host_names::LeftoverBase(e.name);
    if (base.empty()) continue;
    auto at = byFolded.find(platform::FoldAnsiName(base));
    if (at == byFolded.end()) continue;
    for (const std::string* name : at->second) {
      if (host_names::LeftoverOf(e.name, *name) == host_names::Leftover::None) continue;
      ++*count;
      if (!dryRun) platform::FileRemove(destination + e.name.c_str(), drives);
      break;
    }
  }
}

EString CPatchProcedure::FindInstallLocation(const PatchHost& host) {
  // Read access only: the key is never written, and an account that may read but not
  // change it must still find the game.
  ERegistryKey key;
  if (key.Open(platform::kRegistryLocalMachine, shared_names::kInstallKey, platform::kRegistryRead,
               host.registryPrefix) != 0) {
    return EString();
  }
  EString text = key.GetValue(shared_names::kInstallValue, "");
  key.Close();
  if (!text.IsEmpty() && !EndsWithBackslash(text)) text += '\\';
  return text;
}

int CPatchProcedure::OpenPatchArchive(const char* imagePath) {
  m_archive.Close();
  m_imageView.ClosePEImageFile();
  EString path = imagePath ? EString(imagePath) : EString(platform::ModulePath().c_str());
  if (m_imageFile.Open(path, kImageFlags, *m_drives) != 0) return 1;
  if (m_imageView.OpenPEImageFile(&m_imageFile)) return 1;
  if (m_imageView.OpenResource(shared_names::kArchiveResourceType,
                               shared_names::kArchiveResourceName, 0))
    return 1;
  return m_archive.Open(&m_imageView, nullptr);
}

int CPatchProcedure::ExtractDirectory(EString destination, EString relative) {
  // Any failure ends the walk with 1; an entry whose name cannot be a file name is one.
  class Extract : public EArchiveVisitor {
   public:
    Extract(CPatchProcedure& procedure, const EString& destination, const EString& relative)
        : m_procedure(procedure), m_destination(destination), m_relative(relative) {}
    EWalkStep OnFile(const EArchiveWalkEntry& e) override {
      if (ESLCheckEntryName(e.name) != EEntryNameFault::None) return Fail();
      if (m_procedure.ExtractFile(m_destination + e.folder, m_relative + e.folder, e.info))
        return Fail();
      return EWalkStep::kContinue;
    }
    EWalkStep OnEnterFolder(const EArchiveWalkEntry& e) override {
      if (ESLCheckEntryName(e.name) != EEntryNameFault::None) return Fail();
      const PatchOptions& options = m_procedure.m_options;
      if (options.onEntry) {
        EString folder = m_destination + e.path;
        folder += '\\';
        EString inner = m_relative + e.path;
        inner += '\\';
        options.onEntry(options.context,
                        PatchEntry{inner, folder, e.info.nBytes, e.info.dwEncodeType, true});
      }
      return EWalkStep::kContinue;
    }
    EWalkStep OnUnreadableFolder(const EArchiveWalkEntry&) override { return Fail(); }
    EWalkStep OnTooDeep(const EArchiveWalkEntry&) override { return Fail(); }
    int m_result = 0;

   private:
    EWalkStep Fail() {
      m_result = 1;
      return EWalkStep::kStop;
    }
    CPatchProcedure& m_procedure;
    const EString& m_destination;
    const EString& m_relative;
  } extract(*this, destination, relative);
  // The walk stops early only through a failure: never a success then.
  if (!m_archive.WalkDirectory(extract, kMaxDepth) && extract.m_result == 0) return 1;
  return extract.m_result;
}

// One file: its contents go to a new file beside the destination, which replaces the
// destination only once complete and verified, so a failure never leaves a file
// half-written and the old contents stay intact.
int CPatchProcedure::ExtractFile(const EString& destination, const EString& relative,
                                 const ERISAArchive::EFileInfo& info) {
  const char* name = info.ptrFileName;
  EString target = destination + name;
  EString entry = relative + name;
  if (m_options.onEntry) {
    m_options.onEntry(m_options.context,
                      PatchEntry{entry, target, info.nBytes, info.dwEncodeType, false});
  }
  if (m_options.dryRun) {
    m_progress.bytesDone += info.nBytes;
    ++m_progress.entriesDone;
    Report(entry);
    return 0;
  }
  if (m_archive.DescendFile(name, nullptr, 1) != 0) return 1;

  // An existing destination must be one that could be opened for writing: not read-only,
  // not held by another program, not a folder.
  if (platform::FileExists(target, *m_drives)) {
    ERawFile probe;
    if (probe.Open(target, ESLFileObject::modeWrite, *m_drives) != 0) return 1;
  }
  // A name no one can guess, made only where nothing exists: a planted link or a second
  // run cannot redirect or share it.
  EString temporary;
  platform::FileHandle handle = platform::kInvalidFile;
  for (int attempt = 0; attempt < 3 && handle == platform::kInvalidFile; ++attempt) {
    // A second try only when the unguessable name was taken after all.
    if (attempt > 0 && !platform::GetFileStatus(temporary, *m_drives).exists) break;
    temporary = host_names::TemporaryName(target);
    handle = platform::FileOpen(temporary, platform::kFileAccessWrite, 0,
                                platform::FileCreation::kCreateNew, *m_drives);
  }
  if (handle == platform::kInvalidFile) return 1;

  EStreamBuffer buffer;
  void* block = buffer.GetBuffer(kCopyBlock);
  const std::uint64_t total = info.nBytes;
  std::uint64_t position = 0;
  bool copied = block != nullptr;
  while (copied && position < total) {
    std::uint64_t left = total - position;
    std::uint32_t chunk = left < kCopyBlock ? static_cast<std::uint32_t>(left) : kCopyBlock;
    std::uint32_t got = m_archive.Read(block, chunk);
    std::uint32_t wrote = platform::FileWrite(handle, block, got);
    if (wrote < chunk) {
      copied = false;  // a short read (damaged archive) or a short write (full disk)
      break;
    }
    position += wrote;
    m_progress.bytesDone += wrote;
    Report(entry);
  }
  // Closing an encoded entry checks its checksum; a mismatch means damaged contents.
  int closed = copied ? m_archive.AscendFile() : 1;
  platform::FileClose(handle);
  if (closed != 0 || !platform::FileReplace(temporary, target, *m_drives)) {
    platform::FileRemove(temporary, *m_drives);
    return 1;
  }
  ++m_progress.entriesDone;
  Report(entry);
  return 0;
}

void CPatchProcedure::Report(const char* entry) {
  if (!m_options.onProgress) return;
  m_progress.entry = entry;
  m_options.onProgress(m_options.context, m_progress);
}

// Totals for the progress display, from the directories alone (no entry is opened).
// False when a directory could not be entered.
bool CPatchProcedure::CountEntries() {
  // Folders beyond the depth limit are not counted; the copy refuses them.
  class Counter : public EArchiveVisitor {
   public:
    explicit Counter(PatchProgress& progress) : m_progress(progress) {}
    EWalkStep OnFile(const EArchiveWalkEntry& e) override {
      ++m_progress.entriesTotal;
      m_progress.bytesTotal += e.info.nBytes;
      return EWalkStep::kContinue;
    }
    EWalkStep OnTooDeep(const EArchiveWalkEntry&) override { return EWalkStep::kContinue; }

   private:
    PatchProgress& m_progress;
  } counter(m_progress);
  return m_archive.WalkDirectory(counter, kMaxDepth);
}
