/*
 * Builds and recognises the names the procedure gives its own files, and finds names on disk
 * without regard to case. TemporaryName and BackupName append a mark and a random tail to a path;
 * LeftoverOf and LeftoverBase recognise such names in a folder listing under Windows' folding,
 * while IsTemporaryOf and IsBackupOf demand the exact bytes. FolderIndex must be loaded before
 * Find can return anything, and ResolvePath loads one for each path component it looks up, working
 * on the pieces SplitPath yields.
 */
#include "patch/host_names.h"

#include <cstring>

#include "platform/text.h"

namespace host_names {

const char kJournalName[] = ".~patch-journal";
const char kLockName[] = ".~patch-lock";

namespace {

// LeftoverOf spells out ".~patch" and the "-" itself, so a change to this mark must be made there
// too.
const char kTemporaryMark[] = ".~patch-";
const char kBackupMark[] = ".~orig-";
constexpr std::size_t kRandomLength = 16;

bool IsHex(const std::string& s) {
  if (s.size() != kRandomLength) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool IsDigits(const std::string& s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// `text` starts with `head` as Windows compares names: the rest after it, or false.
bool FoldedPrefix(const std::string& text, const std::string& head, std::string* rest) {
  // The head is a whole name, so the split lies after one of its characters; try the
  // byte count of the head's own spelling first, which is the common case.
  if (text.size() < head.size()) return false;
  if (platform::FoldAnsiName(text.substr(0, head.size())) != platform::FoldAnsiName(head))
    return false;
  // The cut must not fall inside a double-byte character of `text`.
  std::size_t at = 0;
  while (at < head.size()) at += platform::NextAnsiChar(text.c_str() + at, text.size() - at).length;
  if (at != head.size()) return false;
  *rest = text.substr(head.size());
  return true;
}

bool HasMarked(const std::string& path, const std::string& target, const char* mark) {
  // For the target "a.txt" a temporary is 5 + 8 + 16 = 29 bytes long. Testing the size first also
  // keeps substr(n) within the string.
  const std::size_t n = target.size() + std::strlen(mark);
  return path.size() == n + kRandomLength && path.compare(0, target.size(), target) == 0 &&
         path.compare(target.size(), std::strlen(mark), mark) == 0 && IsHex(path.substr(n));
}

}  // namespace

EString TemporaryName(const EString& path) {
  return path + (std::string(kTemporaryMark) + platform::RandomName(kRandomLength)).c_str();
}

EString BackupName(const EString& path) {
  return path + (std::string(kBackupMark) + platform::RandomName(kRandomLength)).c_str();
}

Leftover LeftoverOf(const std::string& hostName, const std::string& name) {
  std::string rest;
  if (!FoldedPrefix(hostName, name, &rest)) return Leftover::None;
  if (rest.compare(0, 7, ".~patch") == 0) {
    std::string tail = rest.substr(7);
    // An empty tail counts as digits and returns here, so tail[0] below reads a real character.
    if (IsDigits(tail)) return Leftover::Temporary;  // ".~patch", ".~patch1" of earlier versions
    if (tail[0] == '-' && IsHex(tail.substr(1))) return Leftover::Temporary;
    return Leftover::None;
  }
  if (rest.compare(0, std::strlen(kBackupMark), kBackupMark) == 0 &&
      IsHex(rest.substr(std::strlen(kBackupMark)))) {
    return Leftover::Backup;
  }
  return Leftover::None;
}

std::string LeftoverBase(const std::string& hostName) {
  // "." cannot be the second byte of a code page 932 character, so this byte search does not match
  // inside one. "a.txt.~orig-" with its 16 digits gives "a.txt".
  const std::size_t at = hostName.rfind(".~");
  return at == std::string::npos ? std::string() : hostName.substr(0, at);
}

bool IsTemporaryOf(const std::string& path, const std::string& target) {
  return HasMarked(path, target, kTemporaryMark);
}
bool IsBackupOf(const std::string& path, const std::string& target) {
  return HasMarked(path, target, kBackupMark);
}

bool FolderIndex::Load(const char* folder, const platform::DriveMap& drives) {
  m_byFolded.clear();
  if (!platform::ListFolder(folder, &m_entries, drives)) {
    m_entries.clear();
    return false;
  }
  // Each name is folded once here; a lookup then costs one fold and one probe, so that
  // finding every name of a large folder stays linear.
  m_byFolded.reserve(m_entries.size());
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    // Entries that are not exact stay in Entries() but cannot be found by name.
    if (m_entries[i].exact) m_byFolded[platform::FoldAnsiName(m_entries[i].name)].push_back(i);
  }
  return true;
}

// The results point into m_entries, so they hold only until the next Load or the end of the index.
std::vector<const platform::FolderEntry*> FolderIndex::Find(const std::string& name) const {
  std::vector<const platform::FolderEntry*> found;
  auto at = m_byFolded.find(platform::FoldAnsiName(name));
  if (at == m_byFolded.end()) return found;
  for (std::size_t i : at->second) {
    if (m_entries[i].name == name) {
      found.insert(found.begin(), &m_entries[i]);
    } else {
      found.push_back(&m_entries[i]);
    }
  }
  return found;
}

void SplitPath(const std::string& path, std::string* root, std::vector<std::string>* parts) {
  root->clear();
  parts->clear();
  std::size_t at = 0;
  // "C:game" and "C:\game" both give the root "C:\" and the part "game", since a separator adds no
  // empty part.
  if (path.size() >= 2 && path[1] == ':') {
    *root = path.substr(0, 2) + "\\";
    at = 2;
  } else if (!path.empty() && (path[0] == '/' || path[0] == '\\')) {
    *root = path.substr(0, 1);
  }
  std::string part;
  while (at < path.size()) {
    platform::AnsiChar c = platform::NextAnsiChar(path.c_str() + at, path.size() - at);
    if (c.length == 1 && (path[at] == '\\' || path[at] == '/')) {
      if (!part.empty()) parts->push_back(part);
      part.clear();
    } else {
      part.append(path, at, c.length);
    }
    at += c.length;
  }
  if (!part.empty()) parts->push_back(part);
}

bool ResolvePath(const std::string& path, const platform::DriveMap& drives, std::string* resolved,
                 std::string* clash, std::string* other) {
  std::string root;
  std::vector<std::string> parts;
  SplitPath(path, &root, &parts);
  const char sep = root == "/" ? '/' : '\\';
  std::string at = root;
  bool missing = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string name = parts[i];
    if (!missing && name != "." && name != "..") {
      FolderIndex index;
      // A failed Load leaves the index empty, so a folder that cannot be listed is treated like a
      // missing one and the rest of the path is kept as given.
      index.Load(at.empty() ? "." : at.c_str(), drives);
      auto found = index.Find(name);
      if (found.empty()) {
        missing = true;
      } else if (found[0]->name != name && found.size() > 1) {
        *clash = at + found[0]->name;
        *other = at + found[1]->name;
        return false;
      } else {
        // Takes the spelling on disk: with only "game" there, "Game" becomes "game", and the next
        // component is looked up below that.
        name = found[0]->name;
      }
    }
    at += name;
    if (i + 1 < parts.size()) at += sep;
  }
  *resolved = at;
  return true;
}

}  // namespace host_names
