// The all-or-nothing run of the patch procedure, as the command-line tool runs it: plan
// (names found as Windows finds them, every check and the free space), stage every file
// beside its target, write the staged data and a journal through to the disk, then move
// the new files into place keeping each original aside until the last move succeeded.
// Any failure or stop request puts every original back; a run killed at any moment leaves
// the journal, from which the next run (or Recover) rolls back before anything else.
#include "patch/all_or_nothing.h"

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "archive/archive_walk.h"
#include "core/stream_buffer.h"
#include "patch/entry_name.h"
#include "patch/host_names.h"
#include "patch/patch_journal.h"
#include "patch/patch_procedure.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace {

constexpr std::uint32_t kCopyBlock = 65536;
constexpr int kMaxDepth = 255;          // the deepest folder planned, the root being 0
constexpr std::uint64_t kBlock = 4096;  // space is counted in whole blocks, plus one per file
typedef PatchChange Change;

void Fail(PatchFailure& f, EPatchProblem problem, const EString& path, bool systemError = true,
          const EString& other = EString()) {
  f.problem = problem;
  f.path = path;
  f.other = other;
  f.systemError = systemError ? platform::LastSystemError() : 0;
}

std::string Str(const EString& s) {
  return std::string(static_cast<const char*>(s), s.GetLength());
}

bool Exists(const EString& path, const platform::DriveMap& drives) {
  return platform::GetFileStatus(path, drives).exists;
}

// Puts the originals back, latest change first. The first `moved` changes may have been
// moved into place (all of them when read from a journal): for those the disk tells what
// happened. False (with `failure` set) when an original could not be put back.
bool RollBack(const std::vector<Change>& changes, std::size_t moved, PatchFailure* failure,
              const platform::DriveMap& drives) {
  bool complete = true;
  for (std::size_t i = changes.size(); i-- > 0;) {
    const Change& c = changes[i];
    if (i < moved) {
      if (!c.backup.IsEmpty() && Exists(c.backup, drives)) {
        if (!platform::FileMoveOver(c.backup, c.target, drives)) {
          if (complete && failure)
            Fail(*failure, EPatchProblem::CannotMove, c.backup, true, c.target);
          complete = false;
          continue;
        }
      } else if (c.backup.IsEmpty() && !Exists(c.temporary, drives) && Exists(c.target, drives)) {
        // The new file was moved in where nothing was: it goes again.
        if (!platform::FileRemove(c.target, drives)) complete = false;
      }
    }
    if (Exists(c.temporary, drives) && !platform::FileRemove(c.temporary, drives)) complete = false;
  }
  return complete;
}

void FlushFolders(const std::set<std::string>& folders, const platform::DriveMap& drives) {
  for (const auto& f : folders) platform::FolderFlush(f.c_str(), drives);
}

bool WriteAll(platform::FileHandle file, const std::string& text) {
  return platform::FileWrite(file, text.data(), static_cast<std::uint32_t>(text.size())) ==
         text.size();
}

// Writes the journal beside its name, through to the disk, then gives it its name.
// A committed journal says every new file is in place: what is left is to remove the
// originals kept aside, not to put them back.
bool WriteJournal(const EString& location, const std::vector<Change>& changes,
                  PatchFailure& failure, const platform::DriveMap& drives, bool committed = false) {
  const std::string text = FormatPatchJournal(location, changes, committed);
  const EString journal = location + host_names::kJournalName;
  const EString temporary = host_names::TemporaryName(journal);
  platform::FileHandle file = platform::FileOpen(temporary, platform::kFileAccessWrite, 0,
                                                 platform::FileCreation::kCreateNew, drives);
  if (file == platform::kInvalidFile) {
    Fail(failure, EPatchProblem::Journal, temporary);
    return false;
  }
  bool ok = WriteAll(file, text) && platform::FileFlush(file);
  if (!ok) Fail(failure, EPatchProblem::Journal, temporary);
  platform::FileClose(file);
  if (ok && !(committed ? platform::FileMoveOver(temporary, journal, drives)
                        : platform::FileMoveNew(temporary, journal, drives))) {
    Fail(failure, EPatchProblem::Journal, journal);
    ok = false;
  }
  if (ok && !platform::FolderFlush(location, drives)) {
    Fail(failure, EPatchProblem::CannotFlush, location);
    if (!committed) platform::FileRemove(journal, drives);
    ok = false;
  }
  if (!ok) platform::FileRemove(temporary, drives);
  return ok;
}

// Reads a journal: false when it is not one we wrote whole, with the system's reason in
// `systemError` when it could not be opened (a FIFO or device in its place, for one).
bool ReadJournal(const EString& location, const EString& journal, std::vector<Change>& changes,
                 const platform::DriveMap& drives, bool* committed = nullptr,
                 int* systemError = nullptr) {
  bool scratch = false;
  if (!committed) committed = &scratch;
  platform::FileStatus status = platform::GetFileStatus(journal, drives);
  if (status.link || status.folder || status.size > (64u << 20)) return false;
  platform::FileHandle file =
      platform::FileOpen(journal, platform::kFileAccessRead, platform::kFileShareRead,
                         platform::FileCreation::kOpenExisting, drives);
  if (file == platform::kInvalidFile) {
    if (systemError) *systemError = platform::LastSystemError();
    return false;
  }
  std::string text(static_cast<std::size_t>(status.size), '\0');
  bool read =
      text.empty() ||
      platform::FileRead(file, &text[0], static_cast<std::uint32_t>(text.size())) == text.size();
  platform::FileClose(file);
  return read && ParsePatchJournal(location, text, &changes, committed);
}

EString FolderOf(const EString& path) { return path.GetFileDirectory(); }

// The bytes of the last component of an archive path ("data\a.txt": 5).
std::size_t EntryNameLength(const EString& entry) {
  const char* p = entry;
  std::size_t start = 0;
  for (std::size_t at = 0, n = entry.GetLength(); at < n;) {
    platform::AnsiChar c = platform::NextAnsiChar(p + at, n - at);
    if (c.length == 1 && p[at] == '\\') start = at + 1;
    at += c.length;
  }
  return entry.GetLength() - start;
}

}  // namespace

// What the archive kept of an entry the procedure could not read itself.
void CPatchProcedure::NoteArchiveError(PatchFailure& failure) const {
  if (failure.problem == EPatchProblem::Unreadable && failure.libraryError.IsEmpty() &&
      ArchiveErrorText())
    failure.libraryError = ArchiveErrorText();
}

int CPatchProcedure::Recover(const EString& folder, PatchFailure* failure, const PatchHost& host) {
  UseHost(host);
  PatchFailure scratch;
  PatchFailure& f = failure ? *failure : scratch;
  const EString journal = folder + host_names::kJournalName;
  // A journal's own temporary (a run killed while writing it) is ours by its name alone.
  host_names::FolderIndex root;
  root.Load(folder, *m_drives);
  for (const auto& e : root.Entries()) {
    if (!e.folder && e.exact &&
        host_names::LeftoverOf(e.name, host_names::kJournalName) ==
            host_names::Leftover::Temporary) {
      platform::FileRemove(folder + e.name.c_str(), *m_drives);
    }
  }
  if (!platform::GetFileStatus(journal, *m_drives).exists) return 0;
  std::vector<Change> changes;
  bool committed = false;
  int openError = 0;
  if (!ReadJournal(folder, journal, changes, *m_drives, &committed, &openError)) {
    Fail(f, EPatchProblem::Journal, journal, false);
    f.systemError = openError;
    return -1;
  }
  if (committed) {
    // The patch was in: the run is finished, not undone.
    for (const Change& c : changes) {
      if (!c.backup.IsEmpty() && Exists(c.backup, *m_drives))
        platform::FileRemove(c.backup, *m_drives);
      if (Exists(c.temporary, *m_drives)) platform::FileRemove(c.temporary, *m_drives);
    }
    if (!platform::FileRemove(journal, *m_drives)) {
      Fail(f, EPatchProblem::Journal, journal);
      return -1;
    }
    platform::FolderFlush(folder, *m_drives);
    return 2;
  }
  if (!RollBack(changes, changes.size(), &f, *m_drives)) {
    if (f.problem == EPatchProblem::None) Fail(f, EPatchProblem::CannotMove, journal);
    f.rollbackIncomplete = true;
    return -1;
  }
  std::set<std::string> folders;
  for (const Change& c : changes) folders.insert(Str(FolderOf(c.target)));
  FlushFolders(folders, *m_drives);
  if (!platform::FileRemove(journal, *m_drives)) {
    Fail(f, EPatchProblem::Journal, journal);
    return -1;
  }
  platform::FolderFlush(folder, *m_drives);
  return 1;
}

int CPatchProcedure::RecoverLocked(const EString& folder, PatchFailure* failure,
                                   const PatchHost& host) {
  UseHost(host);
  PatchFailure scratch;
  PatchFailure& f = failure ? *failure : scratch;
  bool busy = false;
  platform::FileHandle lock = platform::LockFolder(folder, host_names::kLockName, &busy, *m_drives);
  if (lock == platform::kInvalidFile && busy) {
    Fail(f, EPatchProblem::Busy, folder, false);
    return -1;
  }
  int r = Recover(folder, &f, host);
  platform::UnlockFolder(lock);
  return r;
}

bool CPatchProcedure::Stopped(PatchFailure& failure) {
  if (!m_options.stopRequested || !m_options.stopRequested()) return false;
  failure.problem = EPatchProblem::Interrupted;
  return true;
}

// The plan of the archive's tree mapped onto `location`: each folder onto a host folder
// found as Windows finds it (missing ones included, which only a check tolerates).
bool CPatchProcedure::Plan(const EString& location, std::vector<PlannedFile>& files,
                           PatchFailure& failure) {
  class Planner : public EArchiveVisitor {
   public:
    Planner(CPatchProcedure& procedure, const EString& location, bool exists,
            std::vector<PlannedFile>& files, PatchFailure& failure)
        : m_procedure(procedure), m_files(files), m_failure(failure), m_next{location, exists} {}
    EWalkStep OnListing(const ERISAArchive::EDirectory& list, const EString&, int) override {
      // Room for every file of the folder at once: growing the plan one by one would copy
      // it over and over in a folder of many files.
      m_files.reserve(m_files.size() + list.GetEntryCount());
      m_folders.push_back(m_next);
      Folder& here = m_folders.back();
      if (here.exists) here.host.Load(here.destination, *m_procedure.m_drives);
      return EWalkStep::kContinue;
    }
    void OnLeaveFolder(const EArchiveWalkEntry&) override { m_folders.pop_back(); }
    EWalkStep OnEnterFolder(const EArchiveWalkEntry& e) override {
      Target t;
      if (!Find(e, t)) return EWalkStep::kStop;
      const PatchOptions& options = m_procedure.m_options;
      EString inner = e.path;
      inner += '\\';
      EString folder = t.path;
      folder += '\\';
      if (options.onEntry) {
        options.onEntry(options.context,
                        PatchEntry{inner, folder, e.info.nBytes, e.info.dwEncodeType, true});
      }
      if (t.exists && !t.found->folder && !m_procedure.m_checking) {
        Fail(m_failure, EPatchProblem::NotAFolder, t.path, false);
        return EWalkStep::kStop;
      }
      m_next = Folder{folder, t.exists && t.found->folder};
      return EWalkStep::kContinue;
    }
    EWalkStep OnUnreadableFolder(const EArchiveWalkEntry& e) override {
      EString inner = e.path;
      inner += '\\';
      Fail(m_failure, EPatchProblem::Unreadable, inner, false);
      return EWalkStep::kStop;
    }
    EWalkStep OnTooDeep(const EArchiveWalkEntry& e) override {
      m_failure.problem = EPatchProblem::TooDeep;
      m_failure.path = e.path;
      m_failure.path += '\\';
      return EWalkStep::kStop;
    }
    void OnSharedRecords(const EString& folder, int) override {
      m_failure.problem = EPatchProblem::SharedRecords;
      m_failure.path = folder;
    }
    EWalkStep OnFile(const EArchiveWalkEntry& e) override {
      Target t;
      if (!Find(e, t)) return EWalkStep::kStop;
      const PatchOptions& options = m_procedure.m_options;
      const bool checking = m_procedure.m_checking;
      const Folder& here = m_folders.back();
      if (options.onEntry) {
        options.onEntry(options.context,
                        PatchEntry{e.path, t.path, e.info.nBytes, e.info.dwEncodeType, false});
      }
      if (!here.exists && !checking) {
        Fail(m_failure, EPatchProblem::FolderMissing, t.path, false);
        return EWalkStep::kStop;
      }
      PlannedFile file;
      file.entry = e.path;
      file.target = t.path;
      file.folder = here.destination;
      file.length = e.info.nBytes;
      file.encodeType = e.info.dwEncodeType;
      file.exists = t.exists;
      if (t.exists) {
        if (t.found->folder && !checking) {
          Fail(m_failure, EPatchProblem::NotAFile, t.path, false);
          return EWalkStep::kStop;
        }
        // As on Windows, a read-only file is not replaced, not even by an administrator.
        if (!checking && platform::GetFileStatus(t.path, *m_procedure.m_drives).readOnly) {
          Fail(m_failure, EPatchProblem::ReadOnly, t.path, false);
          return EWalkStep::kStop;
        }
      }
      m_files.push_back(file);
      return EWalkStep::kContinue;
    }

   private:
    struct Folder {
      EString destination;  // the host folder, ending in "\"
      bool exists = false;  // false when it is missing
      host_names::FolderIndex host;
      std::map<std::u16string, std::string> seen;  // folded name -> the patch's spelling
    };
    struct Target {
      const platform::FolderEntry* found = nullptr;  // the host's entry of that name
      bool exists = false;
      EString path;  // on the host, under the host's spelling when it exists
    };
    // The checks every entry passes, and where it goes; false with the failure.
    bool Find(const EArchiveWalkEntry& e, Target& t) {
      Folder& here = m_folders.back();
      const char* name = e.name;
      EEntryNameFault fault = ESLCheckEntryName(name);
      if (fault != EEntryNameFault::None) {
        Fail(m_failure, EPatchProblem::BadEntryName, e.path, false);
        m_failure.nameFault = static_cast<int>(fault);
        return false;
      }
      auto folded = platform::FoldAnsiName(name);
      auto [it, fresh] = here.seen.emplace(folded, name);
      if (!fresh) {
        Fail(m_failure, EPatchProblem::PatchNameClash, e.folder + it->second.c_str(), false,
             e.path);
        return false;
      }
      if (e.depth == 0 && folded == platform::FoldAnsiName(host_names::kJournalName)) {
        Fail(m_failure, EPatchProblem::ReservedName, e.path, false);
        return false;
      }
      auto found = here.host.Find(name);
      if (found.size() > 1) {
        Fail(m_failure, EPatchProblem::HostNameClash, here.destination + found[0]->name.c_str(),
             false, here.destination + found[1]->name.c_str());
        return false;
      }
      t.exists = !found.empty();
      t.found = t.exists ? found[0] : nullptr;
      t.path = here.destination + (t.exists ? EString(found[0]->name.c_str()) : EString(name));
      return true;
    }
    CPatchProcedure& m_procedure;
    std::vector<PlannedFile>& m_files;
    PatchFailure& m_failure;
    std::vector<Folder> m_folders;
    Folder m_next;  // the host folder of the folder being entered
  };
  platform::FileStatus status = platform::GetFileStatus(location, *m_drives);
  Planner planner(*this, location, status.exists && status.folder, files, failure);
  return m_archive.WalkDirectory(planner, kMaxDepth);
}

bool CPatchProcedure::CheckSpace(const std::vector<PlannedFile>& files, PatchFailure& failure,
                                 std::uint64_t* needed) {
  struct Volume {
    std::uint64_t needed = 0, available = 0;
    EString folder;
  };
  std::map<std::uint64_t, Volume> volumes;
  std::map<std::string, std::uint64_t> volumeOf;
  *needed = kBlock;  // the journal
  for (const PlannedFile& f : files) {
    auto at = volumeOf.find(Str(f.folder));
    std::uint64_t id = 0, available = 0;
    if (at == volumeOf.end()) {
      if (!platform::FolderFreeSpace(f.folder, &available, &id, *m_drives))
        continue;  // unknown: not checked
      volumeOf[Str(f.folder)] = id;
      Volume& v = volumes[id];
      v.available = available;
      if (v.folder.IsEmpty()) v.folder = f.folder;
    } else {
      id = at->second;
    }
    std::uint64_t bytes = (f.length + kBlock - 1) / kBlock * kBlock + kBlock;
    volumes[id].needed += bytes;
    *needed += bytes;
  }
  for (auto& [id, v] : volumes) {
    if (v.needed + kBlock > v.available) {
      failure.problem = EPatchProblem::NoSpace;
      failure.path = v.folder;
      failure.needed = v.needed + kBlock;
      failure.available = v.available;
      return false;
    }
  }
  return true;
}

// The next block of the open entry, at `position` of its `length` bytes: its size, or 0
// when the entry could not be read or a stop was asked for (`stopped`); the entry is then
// closed.
std::uint32_t CPatchProcedure::ReadEntryBlock(void* block, std::uint64_t position,
                                              std::uint64_t length, PatchFailure& failure,
                                              bool* stopped) {
  *stopped = Stopped(failure);
  const std::uint64_t left = length - position;
  const std::uint32_t chunk = left < kCopyBlock ? static_cast<std::uint32_t>(left) : kCopyBlock;
  if (*stopped || m_archive.Read(block, chunk) < chunk) {
    m_archive.AscendFile();
    return 0;
  }
  return chunk;
}

// A raw entry, open, copied from the image file straight into `out` by the system
// (platform::FileCopyRange) in pieces, between which a stop is asked for; false with the
// reason (Interrupted for a stop), the entry then closed.
bool CPatchProcedure::CopyRawEntry(PlannedFile& file, platform::FileHandle out,
                                   PatchFailure& failure) {
  constexpr std::uint64_t kPiece = 8u << 20;
  // The record's body starts where opening the entry left the image file.
  const std::uint64_t start = m_imageFile.GetLargePosition();
  std::uint64_t imageSize = 0;
  const bool whole = m_archive.EMCFile::GetLargeLength() >= file.length &&
                     platform::FileGetSize(m_imageFile.GetHandle(), &imageSize) &&
                     start + file.length <= imageSize;
  for (std::uint64_t position = 0; whole && position < file.length;) {
    if (Stopped(failure)) {
      m_archive.AscendFile();
      return false;
    }
    const std::uint64_t piece = file.length - position < kPiece ? file.length - position : kPiece;
    if (platform::FileCopyRange(m_imageFile.GetHandle(), start + position, out, piece) != piece) {
      Fail(failure, EPatchProblem::CannotWrite, file.temporary);
      m_archive.AscendFile();
      return false;
    }
    position += piece;
    m_progress.bytesDone += piece;
    Report(file.entry);
  }
  if (!whole) {
    Fail(failure, EPatchProblem::Unreadable, file.entry, false);
    m_archive.AscendFile();
    return false;
  }
  return true;
}

bool CPatchProcedure::StageFile(PlannedFile& file, PatchFailure& failure) {
  const char* name =
      static_cast<const char*>(file.entry) + (file.entry.GetLength() - EntryNameLength(file.entry));
  if (m_archive.DescendFile(name, nullptr, 1) != 0) {
    Fail(failure, EPatchProblem::Unreadable, file.entry, false);
    return false;
  }
  // The name was drawn (and written to the journal) beforehand; made only where nothing
  // exists, so a planted link or a second process cannot redirect or share it.
  platform::FileHandle out = platform::FileOpen(file.temporary, platform::kFileAccessWrite, 0,
                                                platform::FileCreation::kCreateNew, *m_drives);
  if (out == platform::kInvalidFile) {
    Fail(failure, EPatchProblem::CannotCreate, file.temporary);
    m_archive.AscendFile();
    return false;
  }
  struct Closer {
    platform::FileHandle& h;
    ~Closer() { platform::FileClose(h); }
  } closer{out};
  if (file.exists && !platform::FileTakeMode(out, file.target, *m_drives)) {
    Fail(failure, EPatchProblem::CannotWrite, file.temporary);
    m_archive.AscendFile();
    return false;
  }
  // A raw entry's bytes need no decoding: the system copies them.
  if (file.encodeType == ERISA_ENCODE_RAW && !CopyRawEntry(file, out, failure)) return false;
  EStreamBuffer buffer;
  void* block = file.encodeType == ERISA_ENCODE_RAW ? nullptr : buffer.GetBuffer(kCopyBlock);
  for (std::uint64_t position = block ? 0 : file.length; position < file.length;) {
    bool stopped = false;
    const std::uint32_t chunk = ReadEntryBlock(block, position, file.length, failure, &stopped);
    if (chunk == 0) {
      if (!stopped) Fail(failure, EPatchProblem::Unreadable, file.entry, false);
      return false;
    }
    if (platform::FileWrite(out, block, chunk) < chunk) {
      Fail(failure, EPatchProblem::CannotWrite, file.temporary);
      m_archive.AscendFile();
      return false;
    }
    position += chunk;
    m_progress.bytesDone += chunk;
    Report(file.entry);
  }
  // Closing an encoded entry checks its checksum.
  if (m_archive.AscendFile() != 0) {
    Fail(failure, EPatchProblem::Unreadable, file.entry, false);
    return false;
  }
  if (!m_flushVolumes && !platform::FileFlush(out)) {
    Fail(failure, EPatchProblem::CannotFlush, file.temporary);
    return false;
  }
  ++m_progress.entriesDone;
  Report(file.entry);
  return true;
}

// Stages the files in plan order, which is the archive's walk order: each folder of the
// archive is entered once.
bool CPatchProcedure::Stage(std::vector<PlannedFile>& files, PatchFailure& failure) {
  if (m_options.stager) return StageByCaller(files, failure);
  std::vector<std::string> current;  // the archive folders entered
  bool ok = true;
  for (PlannedFile& f : files) {
    std::string root;
    std::vector<std::string> parts;
    host_names::SplitPath(Str(f.entry), &root, &parts);
    parts.pop_back();
    std::size_t common = 0;
    while (common < current.size() && common < parts.size() && current[common] == parts[common])
      ++common;
    while (current.size() > common) {
      m_archive.AscendDirectory();
      current.pop_back();
    }
    while (ok && current.size() < parts.size()) {
      const std::string& next = parts[current.size()];
      if (m_archive.DescendDirectory(next.c_str(), nullptr) != 0) {
        Fail(failure, EPatchProblem::Unreadable, f.entry, false);
        ok = false;
        break;
      }
      current.push_back(next);
    }
    if (!ok || !(m_checking ? CompareFile(f, failure, nullptr) : StageFile(f, failure))) {
      ok = false;
      break;
    }
  }
  while (!current.empty()) {
    m_archive.AscendDirectory();
    current.pop_back();
  }
  return ok;
}

// The caller's stager makes the files (or, for a check, decodes the entries) ahead; they
// are taken in plan order, so that the outcome, the failure and the reports are those of
// the procedure's own staging.
bool CPatchProcedure::StageByCaller(std::vector<PlannedFile>& files, PatchFailure& failure) {
  PatchStager& stager = *m_options.stager;
  std::vector<PatchStager::File> list;
  list.reserve(files.size());
  for (const PlannedFile& f : files) {
    list.push_back(PatchStager::File{f.entry,
                                     m_checking ? nullptr : static_cast<const char*>(f.temporary),
                                     f.exists ? static_cast<const char*>(f.target) : nullptr,
                                     f.length, f.encodeType, !m_flushVolumes});
  }
  struct Stopper {
    PatchStager& s;
    ~Stopper() { s.Stop(); }
  } stopper{stager};
  stager.Start(list, *m_drives);
  for (std::size_t i = 0; i < files.size(); ++i) {
    PlannedFile& f = files[i];
    if (Stopped(failure)) return false;
    if (m_checking) {
      PatchFailure why;
      ESLFileObject* bytes = nullptr;
      const bool decoded = stager.Finish(i, why, &bytes);
      if (!decoded && why.problem != EPatchProblem::Unreadable) {
        failure = why;
        return false;
      }
      if (!CompareFile(f, failure, decoded ? bytes : nullptr, !decoded)) return false;
      continue;
    }
    if (!stager.Finish(i, failure, nullptr)) {
      Stopped(failure);  // an entry cut short by the stop is not at fault
      return false;
    }
    m_progress.bytesDone += f.length;
    ++m_progress.entriesDone;
    Report(f.entry);
  }
  return true;
}

EPatchOutcome CPatchProcedure::RunAllOrNothing(const EString& location) {
  PatchFailure scratch;
  PatchFailure& failure = m_options.failure ? *m_options.failure : scratch;
  PatchPlanSummary summaryScratch;
  PatchPlanSummary& summary = m_options.plan ? *m_options.plan : summaryScratch;
  failure = PatchFailure();
  summary = PatchPlanSummary();

  // The lock comes first and is held to the end: no second run may recover, stage or move
  // in this folder meanwhile. A dry run only looks.
  platform::FileHandle lock = platform::kInvalidFile;
  struct Unlock {
    platform::FileHandle& h;
    ~Unlock() { platform::UnlockFolder(h); }
  } unlock{lock};
  platform::FileStatus folder = platform::GetFileStatus(location, *m_drives);
  if (folder.exists && folder.folder && !m_options.dryRun) {
    bool busy = false;
    lock = platform::LockFolder(location, host_names::kLockName, &busy, *m_drives);
    if (lock == platform::kInvalidFile && busy) {
      Fail(failure, EPatchProblem::Busy, location, false);
      return EPatchOutcome::CopyFailed;
    }
  }
  summary.journalFound =
      folder.exists &&
      platform::GetFileStatus(location + host_names::kJournalName, *m_drives).exists;
  if (summary.journalFound && !m_options.dryRun && Recover(location, &failure, m_options.host) < 0)
    return EPatchOutcome::CopyFailed;
  if (folder.exists && folder.folder)
    RemoveLeftovers(location, m_options.dryRun, &summary.leftovers);

  std::vector<PlannedFile> files;
  if (!Plan(location, files, failure)) return EPatchOutcome::CopyFailed;
  for (const PlannedFile& f : files) {
    ++summary.files;
    summary.bytes += f.length;
  }
  m_progress.entriesTotal = summary.files;
  m_progress.bytesTotal = summary.bytes;
  if (!CheckSpace(files, failure, &summary.spaceNeeded)) return EPatchOutcome::CopyFailed;
  if (m_options.dryRun) {
    if (summary.journalFound) {
      // What the real run would trust before anything else.
      std::vector<Change> changes;
      if (!ReadJournal(location, location + host_names::kJournalName, changes, *m_drives)) {
        Fail(failure, EPatchProblem::Journal, location + host_names::kJournalName, false);
        return EPatchOutcome::CopyFailed;
      }
    }
    return EPatchOutcome::Applied;
  }

  std::vector<Change> changes;
  std::set<std::string> folders;
  bool journalWritten = false;
  auto changesOf = [&] {
    changes.clear();
    for (const PlannedFile& f : files) changes.push_back(Change{f.target, f.temporary, f.backup});
  };
  auto rollBack = [&](std::size_t moved) {
    changesOf();
    if (!RollBack(changes, moved, nullptr, *m_drives)) failure.rollbackIncomplete = true;
    FlushFolders(folders, *m_drives);
    if (!failure.rollbackIncomplete && journalWritten) {
      platform::FileRemove(location + host_names::kJournalName, *m_drives);
      platform::FolderFlush(location, *m_drives);
    }
    return EPatchOutcome::CopyFailed;
  };

  // The journal first, naming every temporary and backup to come: a run killed at any
  // moment later, staging included, is rolled back from it.
  for (PlannedFile& f : files) {
    folders.insert(Str(f.folder));
    f.temporary = host_names::TemporaryName(f.target);
    if (f.exists) f.backup = host_names::BackupName(f.target);
  }
  changesOf();
  if (!WriteJournal(location, changes, failure, *m_drives)) return EPatchOutcome::CopyFailed;
  journalWritten = true;

  // Staging: every new file beside its target, checked and written through: where the
  // system can, each volume at once after staging (one commit of the file system, not one
  // per file: most of the cost of writing through, measured), else each file.
  m_flushVolumes = platform::VolumeFlushAvailable();
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{m_flushVolumes};
  if (!Stage(files, failure)) return rollBack(0);
  if (m_flushVolumes) {
    std::set<std::uint64_t> volumes;
    for (const auto& f : folders) {
      std::uint64_t available = 0, id = 0;
      if (platform::FolderFreeSpace(f.c_str(), &available, &id, *m_drives) &&
          !volumes.insert(id).second)
        continue;
      if (!platform::VolumeFlush(f.c_str(), *m_drives)) {
        Fail(failure, EPatchProblem::CannotFlush, f.c_str());
        return rollBack(0);
      }
    }
  }
  for (const auto& f : folders) {
    if (!platform::FolderFlush(f.c_str(), *m_drives)) {
      Fail(failure, EPatchProblem::CannotFlush, f.c_str());
      return rollBack(0);
    }
  }
  if (Stopped(failure)) return rollBack(0);

  // The moves.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PlannedFile& f = files[i];
    if (Stopped(failure)) return rollBack(i);
    if (f.exists && !platform::FileMoveNew(f.target, f.backup, *m_drives)) {
      Fail(failure, EPatchProblem::CannotMove, f.target, true, f.backup);
      return rollBack(i);
    }
    if (!platform::FileMoveNew(f.temporary, f.target, *m_drives)) {
      Fail(failure, EPatchProblem::CannotMove, f.temporary, true, f.target);
      return rollBack(i + 1);
    }
  }
  for (const auto& f : folders) {
    if (!platform::FolderFlush(f.c_str(), *m_drives)) {
      Fail(failure, EPatchProblem::CannotFlush, f.c_str());
      return rollBack(files.size());
    }
  }
  // The committed journal is the moment the patch is in: from then on an interrupted run is
  // finished (the originals removed), not undone.
  if (!WriteJournal(location, changes, failure, *m_drives, true)) return rollBack(files.size());
  for (const PlannedFile& f : files) {
    if (f.exists) platform::FileRemove(f.backup, *m_drives);
  }
  platform::FileRemove(location + host_names::kJournalName, *m_drives);
  platform::FolderFlush(location, *m_drives);
  return EPatchOutcome::Applied;
}

// One installed file against its entry, block by block; the archive is in the entry's folder.
bool CPatchProcedure::CompareFile(PlannedFile& file, PatchFailure& failure, ESLFileObject* decoded,
                                  bool undecodable) {
  InstalledFile report{file.entry, file.target, file.length, EInstalledState::Missing};
  auto done = [&](EInstalledState state) {
    report.state = state;
    if (m_onInstalled) m_onInstalled(m_installedContext, report);
    return true;
  };
  platform::FileStatus status = platform::GetFileStatus(file.target, *m_drives);
  if (!file.exists || !status.exists) return done(EInstalledState::Missing);
  if (status.folder) return done(EInstalledState::Differs);
  platform::FileHandle in =
      platform::FileOpen(file.target, platform::kFileAccessRead, platform::kFileShareRead,
                         platform::FileCreation::kOpenExisting, *m_drives);
  if (in == platform::kInvalidFile) return done(EInstalledState::Unreadable);
  struct Closer {
    platform::FileHandle h;
    ~Closer() { platform::FileClose(h); }
  } closer{in};
  std::uint64_t size = 0;
  if (!platform::FileGetSize(in, &size)) return done(EInstalledState::Unreadable);
  if (undecodable) return done(EInstalledState::PatchUnreadable);
  const char* name =
      static_cast<const char*>(file.entry) + (file.entry.GetLength() - EntryNameLength(file.entry));
  if (!decoded && m_archive.DescendFile(name, nullptr, 1) != 0)
    return done(EInstalledState::PatchUnreadable);
  if (decoded) decoded->SeekLarge(0, ESLFileObject::FromBegin);
  EStreamBuffer entryBuffer, hostBuffer;
  char* a = static_cast<char*>(entryBuffer.GetBuffer(kCopyBlock));
  char* b = static_cast<char*>(hostBuffer.GetBuffer(kCopyBlock));
  // Read to the entry's end even when the sizes differ, so its checksum is checked too.
  bool same = size == file.length, hostReadable = true;
  for (std::uint64_t position = 0; position < file.length;) {
    bool stopped = false;
    std::uint32_t chunk = 0;
    if (!decoded) {
      chunk = ReadEntryBlock(a, position, file.length, failure, &stopped);
    } else if (!(stopped = Stopped(failure))) {
      const std::uint64_t left = file.length - position;
      chunk = left < kCopyBlock ? static_cast<std::uint32_t>(left) : kCopyBlock;
      if (decoded->Read(a, chunk) < chunk) chunk = 0;
    }
    if (chunk == 0) return stopped ? false : done(EInstalledState::PatchUnreadable);
    if (same) {
      std::uint32_t got = platform::FileRead(in, b, chunk);
      if (got < chunk) {
        std::uint64_t at = 0;
        hostReadable = platform::FileSeek(in, 0, 1, &at) && at == position + got;
        same = false;
      } else if (std::memcmp(a, b, chunk) != 0) {
        same = false;
      }
    }
    position += chunk;
    m_progress.bytesDone += chunk;
    Report(file.entry);
  }
  if (!decoded && m_archive.AscendFile() != 0) return done(EInstalledState::PatchUnreadable);
  if (!hostReadable) return done(EInstalledState::Unreadable);
  return done(same ? EInstalledState::UpToDate : EInstalledState::Differs);
}

EPatchOutcome CPatchProcedure::CheckInstalled(const PatchOptions& options,
                                              InstalledFileCallback onFile, void* context,
                                              PatchFailure* failure) {
  PatchFailure scratch;
  PatchFailure& f = failure ? *failure : scratch;
  f = PatchFailure();
  m_options = options;
  m_options.onEntry = nullptr;
  UseHost(options.host);
  m_progress = PatchProgress{};
  m_onInstalled = onFile;
  m_installedContext = context;
  EString location = Location(options);
  if (location.IsEmpty()) return EPatchOutcome::NotInstalled;
  if (OpenPatchArchive(options.imagePath) != 0) return EPatchOutcome::NoPatchData;
  std::vector<PlannedFile> files;
  m_checking = true;
  bool ok = Plan(location, files, f);
  if (ok) {
    for (const PlannedFile& p : files) {
      ++m_progress.entriesTotal;
      m_progress.bytesTotal += p.length;
    }
    ok = Stage(files, f);
  }
  m_checking = false;
  NoteArchiveError(f);
  return ok ? EPatchOutcome::Applied : EPatchOutcome::CopyFailed;
}
