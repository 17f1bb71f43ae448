// The drive letters of a Windows installation that has none of its own: on POSIX a "X:\"
// path is opened through a host folder per letter (a Wine prefix's dosdevices), given to
// the file functions by whoever knows the installation. On Windows the system's drives
// apply and a map is never consulted.
#pragma once
#include <string>

namespace platform {

class DriveMap {
 public:
  // Maps `letter` (either case) to the host folder `hostFolder` (UTF-8); an empty folder
  // removes the letter. False for a character that is no drive letter.
  bool Set(char letter, const std::string& hostFolder);
  // The host folder of `letter`, "" when the map does not have it.
  const std::string& Folder(char letter) const;
  bool Has(char letter) const { return !Folder(letter).empty(); }
  bool Empty() const;

  // The host path (UTF-8) of a UTF-8 path as Windows names it: a "X:" path is the letter's
  // folder followed by the rest ("C:x" taken from the drive's root, as there is no current
  // folder per drive); any other path keeps its text. "\" becomes "/" throughout. False
  // when the letter is not in the map.
  bool HostPath(const std::string& utf8Path, std::string* host) const;

  bool operator==(const DriveMap& other) const;
  bool operator!=(const DriveMap& other) const { return !(*this == other); }

 private:
  std::string m_folders[26];
};

// The map without any drive: what the file functions use when given none, so that "X:"
// paths on POSIX name drives that do not exist.
const DriveMap& NoDrives();

}  // namespace platform
