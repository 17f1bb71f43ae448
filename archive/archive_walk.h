// EArchiveVisitor: what a walk over an archive's tree (ERISAArchive::WalkDirectory) tells
// its caller. The walk is depth first, in each directory's name order; it enters and
// leaves the directories itself, and each caller decides in its hooks what a file, a
// folder or a failure of the walk means to it.
#pragma once
#include <cstdint>

#include "archive/erisa_archive.h"
#include "core/string.h"

// What the walk does after a hook: go on, pass over what the hook was about (a folder's
// entries, or the folder itself), or end the walk (leaving every folder it entered).
enum class EWalkStep { kContinue, kSkip, kStop };

// An entry as the walk reaches it. Paths are code page 932, relative to the walk's start,
// with "\" between names.
struct EArchiveWalkEntry {
  const ERISAArchive::EFileInfo& info;
  const char* name;       // info.ptrFileName
  const EString& folder;  // the folder holding the entry: "" at the start, else "sub\"
  const EString& path;    // folder + name ("sub\a.txt"; a folder's without a final "\")
  int depth;              // of the folder holding the entry: 0 at the start
  std::uint32_t index;    // in that folder's listing
};

class EArchiveVisitor {
 public:
  virtual ~EArchiveVisitor() = default;
  // A folder's listing, as the walk has just read it (the start's first, at depth 0),
  // before any of its entries is visited; kSkip passes over its entries.
  virtual EWalkStep OnListing(const ERISAArchive::EDirectory& list, const EString& folder,
                              int depth);
  virtual EWalkStep OnFile(const EArchiveWalkEntry& entry);
  // Before the walk enters a folder; kSkip passes over it.
  virtual EWalkStep OnEnterFolder(const EArchiveWalkEntry& entry);
  // After the walk left a folder whose listing it read, also when the walk is stopping.
  virtual void OnLeaveFolder(const EArchiveWalkEntry& entry);
  // The folder could not be entered; the archive stands in its parent again. Anything but
  // kStop goes on with the next entry. By default the walk stops.
  virtual EWalkStep OnUnreadableFolder(const EArchiveWalkEntry& entry);
  // The folder's contents lie deeper than the walk's limit: it was entered and left
  // without being listed. Anything but kStop goes on. By default the walk stops.
  virtual EWalkStep OnTooDeep(const EArchiveWalkEntry& entry);
  // The listings read so far hold more entries than the archive's bytes could store (each
  // takes at least 40 bytes of some directory): its folders share records, and a walk of
  // them would never end. The walk stops after this hook (with the folder just listed
  // `folder` current) and returns false.
  virtual void OnSharedRecords(const EString& folder, int depth);
};
