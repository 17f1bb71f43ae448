#include "tools/erisa/host/steam_library.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tools/erisa/cli/run.h"
#include "tools/erisa/support/entry_names.h"

namespace fs = std::filesystem;

namespace erisa {

namespace {

bool IsDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A folder's real location, to tell two names of one folder apart from two folders.
fs::path RealFolder(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  return ec ? folder.lexically_normal() : real;
}

// Folders are kept by their real names: ~/.steam/steam is usually a link to
// ~/.local/share/Steam, and the player knows the latter.
void AddOnce(std::vector<fs::path>& list, const fs::path& folder) {
  fs::path real = RealFolder(folder);
  if (std::find(list.begin(), list.end(), real) == list.end()) list.push_back(real);
}

}  // namespace

std::vector<fs::path> SteamRootCandidates(const Environment& env) {
  std::vector<fs::path> roots;
  const bool hasHome = env.home && !env.home->empty();
  const fs::path home = hasHome ? fs::u8path(*env.home) : fs::path();
  if (hasHome) roots.push_back(home / ".steam" / "steam");
  // Only an absolute XDG_DATA_HOME counts, as the base directory rules say.
  if (env.xdgDataHome && !env.xdgDataHome->empty() && fs::u8path(*env.xdgDataHome).is_absolute()) {
    roots.push_back(fs::u8path(*env.xdgDataHome) / "Steam");
  }
  if (hasHome) {
    roots.push_back(home / ".local" / "share" / "Steam");
    roots.push_back(home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" /
                    "Steam");
  }
  return roots;
}

std::vector<fs::path> LibraryPathsIn(const KeyValues& file) {
  std::vector<fs::path> paths;
  const KeyValues* list = file.Find("libraryfolders");
  if (!list) return paths;
  for (const KeyValues& entry : list->children) {
    if (!IsDigits(entry.key)) continue;  // "contentstatsid" and the like
    fs::path path = fs::u8path(entry.isBlock ? entry.Text("path") : entry.value);
    if (path.is_absolute()) paths.push_back(path);
  }
  return paths;
}

SteamLibraries FindSteamLibraries(const std::vector<fs::path>& candidates) {
  SteamLibraries found;
  std::error_code ec;
  for (const fs::path& root : candidates) {
    if (fs::is_directory(root / "steamapps", ec)) AddOnce(found.roots, root);
  }
  for (const fs::path& root : found.roots) AddOnce(found.libraries, root);
  for (const fs::path& root : found.roots) {
    // Steam keeps the list in config/ and a copy in steamapps/; either may be the only one.
    for (const fs::path& file :
         {root / "config" / "libraryfolders.vdf", root / "steamapps" / "libraryfolders.vdf"}) {
      if (!fs::is_regular_file(file, ec)) continue;
      std::ifstream in(file, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.is_open() || in.bad()) {
        found.problems.push_back("cannot read '" + Printable(file.u8string()) + "'");
        continue;
      }
      KeyValues parsed;
      std::string error;
      if (!ParseKeyValues(text, parsed, error)) {
        found.problems.push_back("'" + Printable(file.u8string()) +
                                 "' is not readable as a Steam library list: " + error);
        continue;
      }
      for (const fs::path& library : LibraryPathsIn(parsed)) {
        if (fs::is_directory(library / "steamapps", ec)) AddOnce(found.libraries, library);
      }
    }
  }
  return found;
}

bool IsSteamAppId(const std::string& text) {
  return IsDigits(text) && text.size() <= 10 && text.find_first_not_of('0') != std::string::npos &&
         std::stoull(text) <= 0xFFFFFFFFull;
}

}  // namespace erisa
