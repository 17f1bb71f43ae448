// CPatchProcedure: the patcher's main job, shared by the dialog and the command-line tool.
// It finds the game's folder, opens the archive stored in the patcher's image and copies
// every file of it into that folder; callers show the message or act on the outcome.
#pragma once
#include <cstdint>

#include "archive/erisa_archive.h"
#include "core/string.h"
#include "io/exe_image_file.h"
#include "io/raw_file.h"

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

struct PatchOptions {
  // The image holding the archive; null: the running program's own file.
  const char* imagePath = nullptr;
  // The folder to copy into (a final "\" is added when missing); null: read from the
  // registry as the game's installer left it.
  const char* installFolder = nullptr;
  // Walk and report every entry, write nothing.
  bool dryRun = false;
  PatchProgressCallback onProgress = nullptr;  // after each block and each file
  PatchEntryCallback onEntry = nullptr;
  void* context = nullptr;
};

struct PatchResult {
  EPatchOutcome outcome;
  const char* message;       // the text to show (code page 932)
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

  // The installation folder from the registry, ending in "\", or empty.
  EString FindInstallLocation();
  // 0 when the archive in the image at `imagePath` (null: the program's own) is open with
  // its root directory current.
  int OpenPatchArchive(const char* imagePath = nullptr);
  // Copies the archive's current directory and everything below it into `destination`
  // (ending in "\"); `relative` is the directory's path in the archive ("" or "sub\").
  // 0 when everything was copied, else 1 (or a nested level's result).
  int ExtractDirectory(EString destination, EString relative = EString());

  static const char* MessageText(EPatchOutcome outcome);
  static std::uint32_t MessageType(EPatchOutcome outcome);

 private:
  int ExtractFile(const EString& destination, const EString& relative,
                  const ERISAArchive::EFileInfo& info);
  bool CountEntries();
  void Report(const char* entry);

  ERawFile m_imageFile;
  EXEImageFileObject m_imageView;
  ERISAArchive m_archive;

  PatchOptions m_options;
  PatchProgress m_progress{};
  int m_depth = 0;  // directory levels being extracted
};
