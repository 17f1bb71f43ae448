/*
 * Turns the list of changes of an all-or-nothing run into journal text and back.
 * FormatPatchJournal strips the folder from each path and closes the text with a count;
 * ParsePatchJournal accepts only a text whose header, count and paths all hold up, and puts the
 * folder in front again. Both need the same folder to yield the same paths.
 */
#include "patch/patch_journal.h"

#include "patch/entry_name.h"
#include "patch/host_names.h"

namespace {

const char kJournalHead[] = "erisa patch journal 1";

std::string Str(const EString& s) {
  return std::string(static_cast<const char*>(s), s.GetLength());
}

// The path below `location` (which ends in "\"), as the journal keeps it.
std::string Relative(const EString& location, const EString& path) {
  // Only the length is cut off and nothing is compared, so the path must really begin with
  // `location`.
  return Str(path).substr(location.GetLength());
}

// Every component of a relative path from a journal is a sound entry name, so that a
// damaged or planted journal cannot point outside the game's folder.
bool SoundRelative(const std::string& path) {
  std::string root;
  std::vector<std::string> parts;
  host_names::SplitPath(path, &root, &parts);
  if (!root.empty() || parts.empty()) return false;
  for (const auto& p : parts) {
    if (ESLCheckEntryName(p.c_str()) != EEntryNameFault::None) return false;
  }
  return true;
}

}  // namespace

std::string FormatPatchJournal(const EString& location, const std::vector<PatchChange>& changes,
                               bool committed) {
  std::string text = std::string(kJournalHead) + "\n";
  for (const PatchChange& c : changes) {
    text += Relative(location, c.target) + "\t" + Relative(location, c.temporary) + "\t" +
            (c.backup.IsEmpty() ? std::string() : Relative(location, c.backup)) + "\n";
  }
  if (committed) text += "committed\n";
  text += "end " + std::to_string(changes.size()) + "\n";
  return text;
}

bool ParsePatchJournal(const EString& location, const std::string& text,
                       std::vector<PatchChange>* changes, bool* committed) {
  changes->clear();
  // The name checks and conversions below go through c_str(), which ends at a zero byte, so
  // whatever followed one would escape them.
  if (text.find('\0') != std::string::npos) return false;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;  // not written whole
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Header, mark and end line make at least three. A change line holds tabs, so it cannot be
  // mistaken for the mark.
  bool done = lines.size() >= 3 && lines[lines.size() - 2] == "committed";
  if (done) lines.erase(lines.end() - 2);
  *committed = done;
  // With the mark gone, two changes leave four lines, and the last must read "end 2".
  if (lines.size() < 2 || lines.front() != kJournalHead ||
      lines.back() != "end " + std::to_string(lines.size() - 2)) {
    return false;
  }
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) return false;
    std::string target = line.substr(0, a), temporary = line.substr(a + 1, b - a - 1),
                backup = line.substr(b + 1);
    // The temporary and backup need no soundness check of their own, being the checked target plus
    // a fixed mark and hex digits. A third tab would end up in the backup and fail here.
    if (!SoundRelative(target) || !host_names::IsTemporaryOf(temporary, target) ||
        (!backup.empty() && !host_names::IsBackupOf(backup, target))) {
      return false;
    }
    PatchChange c;
    c.target = location + target.c_str();
    c.temporary = location + temporary.c_str();
    if (!backup.empty()) c.backup = location + backup.c_str();
    changes->push_back(c);
  }
  return true;
}
