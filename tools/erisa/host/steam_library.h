// Steam's folders on a Linux host: its installations (roots), the libraries each root lists
// in libraryfolders.vdf (other disks, an SD card), and the compatdata folders in them,
// which hold the Proton prefix of each game (compatdata/APPID/pfx).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/erisa/host/key_values.h"

namespace erisa {

struct Environment;

// Where Steam may be installed, in the order they are searched: ~/.steam/steam,
// $XDG_DATA_HOME/Steam (when set), ~/.local/share/Steam, and Flatpak's
// ~/.var/app/com.valvesoftware.Steam/.local/share/Steam. Whether or not they exist.
std::vector<std::filesystem::path> SteamRootCandidates(const Environment& env);

// The library folders listed in a parsed libraryfolders.vdf, in file order: the present
// layout ("libraryfolders" { "0" { "path" "..." ... } }) and the older one
// ("LibraryFolders" { "1" "..." }). Only absolute paths are taken.
std::vector<std::filesystem::path> LibraryPathsIn(const KeyValues& file);

struct SteamLibraries {
  std::vector<std::filesystem::path> roots;      // the candidates that are Steam installations
  std::vector<std::filesystem::path> libraries;  // every root, then what they list; no repeats
  std::vector<std::string> problems;             // libraryfolders.vdf files that could not be read
};

// The roots among the candidates (folders holding steamapps/) and every library they list,
// each root being a library itself; each folder once, by its real name (~/.steam/steam is
// usually a link to ~/.local/share/Steam). A listed library that does not exist (an SD card taken
// out) is left out.
SteamLibraries FindSteamLibraries(const std::vector<std::filesystem::path>& candidates);

// True when `text` is a Steam app id as compatdata names its folders: decimal digits, no
// more than ten (ids of games added to Steam from outside are large), not all zeros.
bool IsSteamAppId(const std::string& text);

// A compatdata folder's id above which Steam numbers games added from outside it.
constexpr unsigned long long kFirstNonSteamAppId = 0x80000000ull;

}  // namespace erisa
