// CPatchProcedure: the patcher's main job, shared by the dialog and the command-line tool.
// It finds the game's folder, opens the archive stored in the patcher's image and copies
// every file of it into that folder; callers show the message or act on the outcome.
#pragma once
#include <cstdint>
#include <vector>

#include "archive/erisa_archive.h"
#include "core/string.h"
#include "io/exe_image_file.h"
#include "io/raw_file.h"
#include "patch/all_or_nothing.h"
#include "platform/drive_map.h"

enum class EPatchOutcome {
  Applied,       // every file was copied (or, in a dry run, would be)
  CopyFailed,    // the walk stopped at a failure
  NotInstalled,  // no installation folder
  NoPatchData,   // no readable archive in the image
};

// Where the walk is; texts are code page 932.
struct PatchProgress {
  std::uint64_t entriesDone;  // files finished
  std::uint64_t entriesTotal;
  std::uint64_t bytesDone;  // of all files, finished ones and the current one
  std::uint64_t bytesTotal;
  const char* entry;  // the current entry, relative to the archive's root ("sub\a.txt")
};
typedef void (*PatchProgressCallback)(void* context, const PatchProgress& progress);

// One entry as the walk reaches it, before anything is written for it.
struct PatchEntry {
  const char* entry;        // relative to the archive's root
  const char* destination;  // the path written (for a folder, ending in "\")
  std::uint64_t length;
  std::uint32_t encodeType;
  bool isFolder;
};
typedef void (*PatchEntryCallback)(void* context, const PatchEntry& entry);

// The installation the procedure works on: where it finds the game's registration and how
// the "X:\" folders named there reach files. The default is the running system's, as the
// patcher has it (a POSIX build: the registry of $WINEPREFIX, else of ~/.wine, and no drive
// letters); the tool names the Wine prefix it chose, nothing is set process-wide.
struct PatchHost {
  // POSIX: the Wine prefix (a UTF-8 host folder) whose system.reg is read; null or empty:
  // the default. Windows: not used.
  const char* registryPrefix = nullptr;
  // POSIX: the host folder of each drive letter (the prefix's dosdevices), for every path
  // the procedure opens; null: none, so only host paths can be opened. It must outlive the
  // procedure's run. Windows: not used, the system's drives apply.
  const platform::DriveMap* drives = nullptr;
};

struct PatchOptions {
  // The image holding the archive; null: the running program's own file.
  const char* imagePath = nullptr;
  // The folder to copy into (a final "\" is added when missing); null: read from the
  // registry as the game's installer left it.
  const char* installFolder = nullptr;
  // The registry that names the installation folder when `installFolder` is null.
  PatchHost host;
  // Walk and report every entry, write nothing.
  bool dryRun = false;
  // All or nothing, as the command-line tool runs it: names are found as Windows finds them,
  // every file is staged beside its target before any is moved into place, and a failure or
  // a stop request puts every original back; a journal lets a later run finish a rollback.
  bool allOrNothing = false;
  // Asked between blocks and moves of an all-or-nothing run: true stops it (and rolls back).
  bool (*stopRequested)() = nullptr;
  // Filled with the reason when an all-or-nothing run fails, and with its plan.
  PatchFailure* failure = nullptr;
  PatchPlanSummary* plan = nullptr;
  PatchProgressCallback onProgress = nullptr;  // after each block and each file
  PatchEntryCallback onEntry = nullptr;
  void* context = nullptr;
  // Stages an all-or-nothing run's files instead of the procedure (null: it reads each
  // entry itself, one after the other, as the patcher does).
  PatchStager* stager = nullptr;
};

struct PatchResult {
  EPatchOutcome outcome;
  const char* message;        // the text to show (code page 932)
  std::uint32_t messageType;  // message-box type: 0x10 stop, 0x40 information
};

class CPatchProcedure {
 public:
  CPatchProcedure() = default;
  // Closes the archive, the image view and the image file, in that order.
  ~CPatchProcedure();
  CPatchProcedure(const CPatchProcedure&) = delete;
  CPatchProcedure& operator=(const CPatchProcedure&) = delete;

  // The whole procedure. After NotInstalled it may run again; after the other outcomes
  // the dialog ends.
  PatchResult Run(const PatchOptions& options = PatchOptions());

  // The installation folder from the registry of `host`, ending in "\", or empty.
  EString FindInstallLocation(const PatchHost& host = PatchHost());
  // 0 when the archive in the image at `imagePath` (null: the program's own) is open with
  // its root directory current.
  int OpenPatchArchive(const char* imagePath = nullptr);
  // Copies the archive's current directory and everything below it into `destination`
  // (ending in "\"); `relative` is the directory's path in the archive ("" or "sub\").
  // 0 when everything was copied, else 1 (or a nested level's result).
  int ExtractDirectory(EString destination, EString relative = EString());

  // Puts back what an unfinished all-or-nothing run in `folder` (ending in "\") changed, from
  // its journal. 1 when there was a journal and it was rolled back, 2 when the run had
  // already put the patch in and only its originals were left to remove, 0 when there was
  // no journal, -1 on failure (`failure` says why; the journal stays).
  // "X:" paths go through the drives of `host`.
  int Recover(const EString& folder, PatchFailure* failure, const PatchHost& host = PatchHost());
  // The same under the lock an all-or-nothing run holds, so that it never undoes a run that
  // is still going on (Busy then).
  int RecoverLocked(const EString& folder, PatchFailure* failure,
                    const PatchHost& host = PatchHost());

  // Compares the installed files with the patch, by content, writing nothing. Outcome as
  // for Run (Applied: the comparison was made); `onFile` hears of every file.
  EPatchOutcome CheckInstalled(const PatchOptions& options, InstalledFileCallback onFile,
                               void* context, PatchFailure* failure);

  // The first failure the patch's archive kept since it was opened (code page 932), null
  // when none: why an image holds no readable archive (NoPatchData), or an entry failed.
  const char* ArchiveErrorText() const { return m_archive.GetErrorText(); }

  static const char* MessageText(EPatchOutcome outcome);
  static std::uint32_t MessageType(EPatchOutcome outcome);

 private:
  int ExtractFile(const EString& destination, const EString& relative,
                  const ERISAArchive::EFileInfo& info);
  bool CountEntries();
  void Report(const char* entry);
  EString Location(const PatchOptions& options);
  void RemoveLeftovers(const EString& destination, bool dryRun, std::uint64_t* count);

  // The all-or-nothing run (all_or_nothing.cpp; its types in all_or_nothing.h).
  struct PlannedFile {
    EString entry;   // relative to the archive's root
    EString target;  // the file to replace or make, under its existing name when it exists
    EString folder;  // the target's folder, ending in "\"
    std::uint64_t length = 0;
    std::uint32_t encodeType = 0;
    bool exists = false;
    EString temporary, backup;
  };
  EPatchOutcome RunAllOrNothing(const EString& location);
  bool Plan(const EString& location, std::vector<PlannedFile>& files, PatchFailure& failure);
  bool CheckSpace(const std::vector<PlannedFile>& files, PatchFailure& failure,
                  std::uint64_t* needed);
  bool Stage(std::vector<PlannedFile>& files, PatchFailure& failure);
  bool StageFile(PlannedFile& file, PatchFailure& failure);
  bool CopyRawEntry(PlannedFile& file, platform::FileHandle out, PatchFailure& failure);
  bool StageByCaller(std::vector<PlannedFile>& files, PatchFailure& failure);
  bool CompareFile(PlannedFile& file, PatchFailure& failure, ESLFileObject* decoded,
                   bool undecodable = false);
  std::uint32_t ReadEntryBlock(void* block, std::uint64_t position, std::uint64_t length,
                               PatchFailure& failure, bool* stopped);
  bool Stopped(PatchFailure& failure);
  void NoteArchiveError(PatchFailure& failure) const;
  bool m_flushVolumes = false;  // staged files are flushed by volume, not one by one
  bool m_checking = false;      // the plan tolerates what a check reports, and Stage compares
  InstalledFileCallback m_onInstalled = nullptr;
  void* m_installedContext = nullptr;

  ERawFile m_imageFile;
  EXEImageFileObject m_imageView;
  ERISAArchive m_archive;

  PatchOptions m_options;
  // The drives of the run's host (never null): every path the procedure opens goes through them.
  const platform::DriveMap* m_drives = &platform::NoDrives();
  void UseHost(const PatchHost& host) {
    m_drives = host.drives ? host.drives : &platform::NoDrives();
  }
  PatchProgress m_progress{};
};
