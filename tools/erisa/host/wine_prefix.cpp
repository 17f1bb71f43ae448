/*
 * Finds the root of a Wine prefix, collects its drive letters and turns library paths into host
 * paths. OpenWinePrefix settles the root first and reads dosdevices below that root, so for a
 * Proton folder the drives come from its pfx. HostPathOf then consults the resulting drive map, or
 * an empty one when it is given no prefix; on Windows the map plays no part and the text itself is
 * the path.
 */
#include "tools/erisa/host/wine_prefix.h"

#include "platform/file.h"

namespace fs = std::filesystem;

namespace erisa {

namespace {

bool IsDriveLinkName(const std::string& name) {
  return name.size() == 2 && name[1] == ':' &&
         ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

// The folder a dosdevices entry leads to, or nothing when it leads nowhere. Wine writes
// relative links ("../drive_c") as well as absolute ones ("/").
std::optional<fs::path> DriveFolder(const fs::path& entry) {
  std::error_code ec;
  fs::path target = entry;
  if (fs::is_symlink(fs::symlink_status(entry, ec))) {
    target = fs::read_symlink(entry, ec);
    if (ec) return std::nullopt;
    // A relative link counts from the folder holding it, not from the tool's working directory:
    // dosdevices/c: with the link "../drive_c" becomes dosdevices/../drive_c, which canonical()
    // then folds.
    if (target.is_relative()) target = entry.parent_path() / target;
  }
  // canonical() fails when the target does not exist, which is how a dangling link is dropped.
  fs::path resolved = fs::canonical(target, ec);
  if (ec || !fs::is_directory(resolved, ec)) return std::nullopt;
  return resolved;
}

}  // namespace

std::optional<fs::path> WinePrefixRoot(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_regular_file(folder / "system.reg", ec)) return folder;
  if (fs::is_regular_file(folder / "pfx" / "system.reg", ec)) return folder / "pfx";
  return std::nullopt;
}

std::optional<WinePrefix> OpenWinePrefix(const fs::path& folder, std::string& error) {
  std::error_code ec;
  if (folder.empty()) {
    error = "no Wine prefix: neither WINEPREFIX nor HOME is set";
    return std::nullopt;
  }
  fs::path absolute = fs::absolute(folder, ec);
  if (ec) absolute = folder;
  if (!fs::is_directory(absolute, ec)) {
    error = "no Wine prefix at '" + absolute.u8string() + "': no such folder";
    return std::nullopt;
  }
  WinePrefix prefix;
  if (auto root = WinePrefixRoot(absolute)) {
    prefix.root = *root;
  } else {
    error = "'" + absolute.u8string() +
            "' is not a Wine prefix: it holds neither system.reg nor pfx/system.reg";
    return std::nullopt;
  }

  const fs::path devices = prefix.root / "dosdevices";
  prefix.hasDosDevices = fs::is_directory(devices, ec);
  if (prefix.hasDosDevices) {
    // An error while stepping ends the loop but not the function: the letters found so far are
    // kept.
    for (fs::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().u8string();
      if (!IsDriveLinkName(name)) continue;
      if (auto target = DriveFolder(it->path())) prefix.drives.Set(name[0], target->u8string());
    }
  }
  return prefix;
}

std::optional<fs::path> HostPathOf(const WinePrefix* prefix, const std::string& utf8) {
#ifdef _WIN32
  (void)prefix;
  return fs::u8path(utf8);
#else
  std::string host;
  if (!(prefix ? prefix->drives : platform::NoDrives()).HostPath(utf8, &host)) return std::nullopt;
  return fs::u8path(host);
#endif
}

}  // namespace erisa
