// A Wine prefix on the host, or a Proton one (its compatdata folder holding pfx/), as the
// patch procedure needs it on Linux: system.reg for the registry, dosdevices for the drives.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "platform/drive_map.h"

namespace erisa {

struct WinePrefix {
  std::filesystem::path root;  // the folder holding system.reg
  platform::DriveMap drives;   // the letters of dosdevices
  bool hasDosDevices = false;  // false: Wine never set the prefix up
};

// The folder of the prefix that `folder` names: `folder` itself when it holds system.reg,
// else its pfx/ when that does (Proton's layout), else nothing.
std::optional<std::filesystem::path> WinePrefixRoot(const std::filesystem::path& folder);

// Reads the prefix at `folder`, which is either a Wine prefix itself or a folder holding
// one as pfx/ (Proton's layout). Drive letters come from the links in dosdevices that are
// named like "c:" and lead to a folder; dangling links and device entries ("d::", "com1")
// are left out. Nothing is read when neither layout has a system.reg: `error` says why.
std::optional<WinePrefix> OpenWinePrefix(const std::filesystem::path& folder, std::string& error);

// The host path of a path as the library holds it in UTF-8 ("C:\Game\a.txt"): a drive
// path goes through the prefix's drives (none when the letter is not one of them), any
// other path keeps its text with "\" read as "/".
std::optional<std::filesystem::path> HostPathOf(const WinePrefix* prefix, const std::string& utf8);

}  // namespace erisa
