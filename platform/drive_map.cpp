/*
 * Turns "X:" paths into host paths purely as text, from a table of 26 folders indexed by letter in
 * which an empty string means the drive is absent; the disk is not consulted.
 */
#include "platform/drive_map.h"

namespace platform {
namespace {

int DriveIndex(char letter) {
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  return -1;
}

// Static because Folder returns a reference, which must stay valid after the call.
const std::string& NoFolder() {
  static const std::string none;
  return none;
}

}  // namespace

bool DriveMap::Set(char letter, const std::string& hostFolder) {
  int i = DriveIndex(letter);
  if (i < 0) return false;
  m_folders[i] = hostFolder;
  return true;
}

const std::string& DriveMap::Folder(char letter) const {
  int i = DriveIndex(letter);
  return i < 0 ? NoFolder() : m_folders[i];
}

bool DriveMap::Empty() const {
  for (const std::string& folder : m_folders) {
    if (!folder.empty()) return false;
  }
  return true;
}

bool DriveMap::HostPath(const std::string& utf8Path, std::string* host) const {
  std::string rest = utf8Path;
  std::string base;
  if (rest.size() >= 2 && rest[1] == ':') {
    base = Folder(rest[0]);
    // Fails before *host is written, so the caller's string keeps its old value.
    if (base.empty()) return false;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // With Z mapped to "/", "Z:\home" gives "/home", not "//home".
    if (base == "/") base.clear();
    rest.erase(0, 2);
    if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) rest.insert(0, 1, '/');
  }
  // In UTF-8 a 0x5C byte is always "\" itself, never part of a longer character.
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  *host = base + rest;
  return true;
}

// Compares the stored text, so "/a" and "/a/" differ here although HostPath treats them alike.
bool DriveMap::operator==(const DriveMap& other) const {
  for (int i = 0; i < 26; ++i) {
    if (m_folders[i] != other.m_folders[i]) return false;
  }
  return true;
}

const DriveMap& NoDrives() {
  static const DriveMap none;
  return none;
}

}  // namespace platform
