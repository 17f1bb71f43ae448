// Host names as Windows finds them (case-insensitive lookups in a folder's listing), and
// the names of the procedure's own temporary files, backups and journal.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "core/string.h"
#include "platform/file.h"

namespace host_names {

// "<name>.~patch-<16 hex>": a file's new contents while they are written.
// "<name>.~orig-<16 hex>": an original kept aside until the whole patch is in place.
// ".~patch-journal" in the game's folder: what an unfinished all-or-nothing run changed.
extern const char kJournalName[];
extern const char kLockName[];
EString TemporaryName(const EString& path);
EString BackupName(const EString& path);

enum class Leftover { None, Temporary, Backup };
// Whether `hostName` is one of our own files for the file `name` of the same folder: a
// temporary of this or of earlier versions (".~patch", ".~patch<digits>", ".~patch-<hex>")
// or a backup. Compared the way Windows compares names.
Leftover LeftoverOf(const std::string& hostName, const std::string& name);
// The name whose leftover `hostName` would be: what precedes its last ".~" (a leftover's
// mark and what follows it hold no other), empty when it has none. LeftoverOf(hostName, n)
// can hold only for an `n` that Windows takes as this name, so a caller looks that up in
// a map of the folded names instead of trying each.
std::string LeftoverBase(const std::string& hostName);
// Whether `path` is `target` followed by the mark of a temporary (or backup) and 16 hex digits.
bool IsTemporaryOf(const std::string& path, const std::string& target);
bool IsBackupOf(const std::string& path, const std::string& target);

// One folder's names, for finding a name as Windows would.
class FolderIndex {
 public:
  // False when the folder cannot be listed (then nothing is found in it). "X:" folders
  // are listed through `drives` (see platform/file.h).
  bool Load(const char* folder, const platform::DriveMap& drives = platform::NoDrives());
  // Every name in the folder that Windows takes as `name`, the exact spelling first.
  std::vector<const platform::FolderEntry*> Find(const std::string& name) const;
  const std::vector<platform::FolderEntry>& Entries() const { return m_entries; }

 private:
  std::vector<platform::FolderEntry> m_entries;
  // Each folded name to the entries (exact ones only) that fold to it, in listing order.
  std::unordered_map<std::u16string, std::vector<std::size_t>> m_byFolded;
};

// A path split as the library reads it: the root ("C:\", "/" or "") and the components.
void SplitPath(const std::string& path, std::string* root, std::vector<std::string>* parts);

// Resolves every folder of `path` (an absolute library path) against the disk as Wine does:
// the exact name when it exists, else the one name that folds to it. Components that do not
// exist are kept as given. False when a folder holds two names that fold to the one asked
// and neither is exact: `clash` then holds the folder path with one and `other` the other.
bool ResolvePath(const std::string& path, const platform::DriveMap& drives, std::string* resolved,
                 std::string* clash, std::string* other);

}  // namespace host_names
