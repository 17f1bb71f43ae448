// The all-or-nothing run of the patch procedure, as the command-line tool runs it: what a
// failed run or plan reports, the plan's summary, the stager that lets a caller decode the
// files on threads of its own, and what a check of the installed files finds. The run
// itself is CPatchProcedure's (patch_procedure.h), written in all_or_nothing.cpp.
#pragma once
#include <cstdint>
#include <vector>

#include "core/string.h"
#include "io/file_object.h"
#include "platform/drive_map.h"

// Why an all-or-nothing run (or its plan) failed, for the caller's message. Paths are
// library paths (code page 932).
enum class EPatchProblem {
  None,
  BadEntryName,    // `path` is an entry whose name cannot be a file name (`nameFault`)
  PatchNameClash,  // the patch holds `path` and `other`, which Windows takes as one name
  HostNameClash,   // the folder holds `path` and `other`, both taken for one entry
  ReservedName,    // the patch holds a name the procedure keeps for itself
  FolderMissing,   // the folder of the file `path` does not exist (no folder is made)
  NotAFile,        // `path` exists as a folder where the patch has a file
  NotAFolder,      // `path` exists as a file where the patch has a folder
  ReadOnly,        // `path` is read-only
  NoSpace,         // the volume of `path` has `available` bytes free, `needed` are needed
  Busy,            // another run holds the lock on the folder `path`
  Unreadable,      // the entry `path` could not be read from the patch, or its checksum is wrong
  CannotCreate,    // `path` (a temporary file) could not be made
  CannotWrite,     // writing `path` failed
  CannotFlush,     // `path` could not be written through to the disk
  CannotMove,      // `path` could not be moved to `other`
  Journal,         // the journal `path` could not be written, read or trusted
  Interrupted,     // a stop was requested
  TooDeep,         // the archive's folders nest too deep
  SharedRecords,   // the archive's folders share records: its tree would never end
};

struct PatchFailure {
  EPatchProblem problem = EPatchProblem::None;
  EString path, other;
  int systemError = 0;  // platform::LastSystemError() of the failing call, 0 when none
  // For Unreadable: the first failure the archive reading the entry kept (its error text,
  // code page 932), empty when it kept none.
  EString libraryError;
  int nameFault = 0;  // an EEntryNameFault for BadEntryName
  std::uint64_t needed = 0, available = 0;
  // The rollback did not finish: the journal stays for the next run (`erisa patch recover`).
  bool rollbackIncomplete = false;
};

// An all-or-nothing run's plan, for the caller's summary.
struct PatchPlanSummary {
  std::uint64_t files = 0, bytes = 0;
  std::uint64_t spaceNeeded = 0;  // free space needed at the peak, on all volumes together
  bool journalFound = false;      // an unfinished run's journal is there (rolled back first)
  std::uint64_t leftovers = 0;    // our own temporary files of interrupted runs, removed first
};

// One file of the patch as `CheckInstalled` finds it.
enum class EInstalledState { UpToDate, Differs, Missing, Unreadable, PatchUnreadable };
struct InstalledFile {
  const char* entry;  // relative to the archive's root
  const char* path;   // the file on disk (or where it would be)
  std::uint64_t length;
  EInstalledState state;
};
typedef void (*InstalledFileCallback)(void* context, const InstalledFile& file);

// Stages the files of an all-or-nothing run in the procedure's place, so that a caller can
// decode them ahead on threads of its own (the command-line tool's -j N). The procedure
// still plans, writes the journal, moves, flushes the folders and rolls back; it hands over
// the files once the journal names their temporaries and takes them back in plan order.
class PatchStager {
 public:
  struct File {
    const char* entry;      // relative to the archive's root ("sub\a.txt")
    const char* temporary;  // to make where nothing exists, never to open or replace
    const char* model;      // the file whose permissions the staged one takes, or null
    std::uint64_t length;
    std::uint32_t encodeType;
    bool flush;  // written through file by file; false: the procedure flushes the volume
  };
  virtual ~PatchStager() = default;
  // Starts staging `files` (each into its temporary, written through to the disk) from the
  // image the run opened; the pointers, and `drives` that their "X:" paths go through,
  // stay valid until Stop. For a check (CheckInstalled) every temporary is null: the
  // entries are only decoded.
  virtual void Start(const std::vector<File>& files, const platform::DriveMap& drives) = 0;
  // Waits for file `index` (taken in increasing order): true when its temporary holds all
  // its bytes, checked and written through; else false with the reason as the procedure's
  // own staging gives it (Unreadable, CannotCreate, CannotWrite, CannotFlush). For a check,
  // `decoded` is set to the entry's bytes, from their start, kept until the next call.
  virtual bool Finish(std::size_t index, PatchFailure& failure, ESLFileObject** decoded) = 0;
  // Stages nothing more and returns once no file is being written: called before any
  // rollback and at the end of every run that started.
  virtual void Stop() = 0;
};
