#include "app/patch/patch_procedure.h"

#include <string>

#include "app/patch/patch_names.h"
#include "app/patch/patcher_names.h"
#include "core/entry_name.h"
#include "core/stream_buffer.h"
#include "io/registry_key.h"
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
// Deeper archives are refused rather than walked into a stack overflow; a real game's
// tree is a handful of levels deep, and its paths could not be opened long before this.
constexpr int kMaxDepth = 256;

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
  m_drives = options.host.drives ? options.host.drives : &platform::NoDrives();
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
    RemoveLeftovers(location, false, &removed, 0);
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
  if (patch_names::ResolvePath(std::string(location, location.GetLength()), *m_drives, &resolved,
                               &clash, &other)) {
    location = resolved.c_str();
    if (!EndsWithBackslash(location)) location += '\\';
  }
  return location;
}

// Removes, in `destination` and the folders below it that the patch names, our own
// temporary files (and backups) left beside the patch's files by an interrupted run; never
// anything else. Counts them; a dry run only counts.
void CPatchProcedure::RemoveLeftovers(const EString& destination, bool dryRun, std::uint64_t* count, int depth) {
  if (depth >= kMaxDepth) return;
  patch_names::FolderIndex host;
  if (!host.Load(destination, *m_drives)) return;
  ERISAArchive::EDirectory list;
  m_archive.GetFileEntries(list);
  std::vector<std::string> names;
  if (depth == 0) names.push_back(patch_names::kJournalName);  // a journal's temporary
  for (std::uint32_t i = 0; i < list.GetEntryCount(); ++i) {
    ERISAArchive::EFileName* item = list.GetEntryAt(i);
    ERISAArchive::EFileInfo* info = item ? item->GetFileInfo() : nullptr;
    if (!info || ESLCheckEntryName(info->ptrFileName) != EEntryNameFault::None) continue;
    if (!(info->dwAttribute & ERISA_ATTRIBUTE_DIRECTORY)) {
      names.push_back(info->ptrFileName);
      continue;
    }
    auto found = host.Find(info->ptrFileName);
    if (found.empty() || !found[0]->folder) continue;
    if (m_archive.DescendDirectory(info->ptrFileName, nullptr) != 0) continue;
    EString inner = destination + found[0]->name.c_str();
    inner += '\\';
    RemoveLeftovers(inner, dryRun, count, depth + 1);
    m_archive.AscendDirectory();
  }
  for (const auto& e : host.Entries()) {
    if (e.folder || !e.exact) continue;
    for (const auto& name : names) {
      if (patch_names::LeftoverOf(e.name, name) == patch_names::Leftover::None) continue;
      ++*count;
      if (!dryRun) platform::FileRemove(destination + e.name.c_str(), *m_drives);
      break;
    }
  }
}

EString CPatchProcedure::FindInstallLocation(const PatchHost& host) {
  // Read access only: the key is never written, and an account that may read but not
  // change it must still find the game.
  ERegistryKey key;
  if (key.Open(platform::kRegistryLocalMachine, patcher_names::kInstallKey, platform::kRegistryRead,
               host.registryPrefix) != 0) {
    return EString();
  }
  EString text = key.GetValue(patcher_names::kInstallValue, "");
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
  if (m_imageView.OpenResource(patcher_names::kArchiveResourceType,
                               patcher_names::kArchiveResourceName, 0))
    return 1;
  return m_archive.Open(&m_imageView, nullptr);
}

int CPatchProcedure::ExtractDirectory(EString destination, EString relative) {
  if (m_depth >= kMaxDepth) return 1;
  struct Level {
    int& depth;
    explicit Level(int& d) : depth(d) { ++depth; }
    ~Level() { --depth; }
  } level(m_depth);

  ERISAArchive::EDirectory list;
  m_archive.GetFileEntries(list);
  for (std::uint32_t i = 0; i < list.GetEntryCount(); ++i) {
    ERISAArchive::EFileName* item = list.GetEntryAt(i);
    ERISAArchive::EFileInfo* info = item ? item->GetFileInfo() : nullptr;
    if (!info) continue;
    const char* name = info->ptrFileName;
    if (ESLCheckEntryName(name) != EEntryNameFault::None) return 1;
    if (!(info->dwAttribute & ERISA_ATTRIBUTE_DIRECTORY)) {
      if (int r = ExtractFile(destination, relative, *info)) return r;
      continue;
    }
    EString folder = destination + name;
    folder += '\\';
    EString inner = relative + name;
    inner += '\\';
    if (m_options.onEntry) {
      m_options.onEntry(m_options.context,
                        PatchEntry{inner, folder, info->nBytes, info->dwEncodeType, true});
    }
    if (m_archive.DescendDirectory(name, nullptr) != 0) return 1;
    int r = ExtractDirectory(folder, inner);
    m_archive.AscendDirectory();  // whatever the result, so every level is left
    if (r != 0) return r;
  }
  return 0;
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
    temporary = patch_names::TemporaryName(target);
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
  struct Counter {
    ERISAArchive& archive;
    PatchProgress& progress;
    bool sound = true;
    void Walk(int depth) {
      if (depth >= kMaxDepth || !sound) return;
      ERISAArchive::EDirectory list;
      archive.GetFileEntries(list);
      for (std::uint32_t i = 0; i < list.GetEntryCount(); ++i) {
        ERISAArchive::EFileName* item = list.GetEntryAt(i);
        ERISAArchive::EFileInfo* info = item ? item->GetFileInfo() : nullptr;
        if (!info || !info->ptrFileName) continue;
        if (!(info->dwAttribute & ERISA_ATTRIBUTE_DIRECTORY)) {
          ++progress.entriesTotal;
          progress.bytesTotal += info->nBytes;
        } else if (archive.DescendDirectory(info->ptrFileName, nullptr) == 0) {
          Walk(depth + 1);
          archive.AscendDirectory();
        } else {
          sound = false;
          return;
        }
      }
    }
  };
  Counter counter{m_archive, m_progress};
  counter.Walk(0);
  return counter.sound;
}
