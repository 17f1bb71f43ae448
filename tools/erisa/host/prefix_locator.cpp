/*
 * Settles which Wine or Proton prefix a command reads, and lists those that can be seen.
 * ChoosePrefix takes the first source that is set and never falls back to a later one when that
 * source fails. OpenChosenPrefix opens the folder it names, and UseChosenPrefix adds the messages
 * for a command. VisiblePrefixes goes through the environment and the Steam libraries without
 * choosing. Throughout, `notes` collects remarks that do not stop the work, while `error` explains
 * an empty result.
 */
#include "tools/erisa/host/prefix_locator.h"

#include <algorithm>

#include "platform/wine_prefix.h"
#include "tools/erisa/host/steam_library.h"
#include "tools/erisa/support/entry_names.h"
#include "tools/erisa/support/number_format.h"

namespace fs = std::filesystem;

namespace erisa {

namespace {

std::string Quoted(const fs::path& p) { return "'" + Printable(p.u8string()) + "'"; }

// Wine's default prefix of HOME alone: WINEPREFIX is weighed first, and named apart.
fs::path HomeWinePrefix(const Environment& env) {
  return fs::u8path(platform::DefaultWinePrefix(nullptr, env.home ? env.home->c_str() : nullptr));
}

std::string JoinedFolders(const std::vector<fs::path>& folders) {
  std::string text;
  for (const fs::path& f : folders) text += (text.empty() ? "" : ", ") + Quoted(f);
  return text;
}

// STEAM_COMPAT_DATA_PATH names the game's compatdata folder, which holds its prefix as pfx/.
std::optional<PrefixChoice> SteamCompatDataPrefix(const std::string& value, std::string& error) {
  const fs::path folder = fs::u8path(value);
  const std::string why = "STEAM_COMPAT_DATA_PATH is set to " + Quoted(folder);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    error = why + (fs::exists(folder, ec) ? ", which is not a folder" : ", which does not exist") +
            "; unset it, or name the prefix with --prefix";
    return std::nullopt;
  }
  if (!fs::is_directory(folder / "pfx", ec)) {
    error = why +
            ", which holds no pfx/ folder: Proton makes the game's prefix there when the"
            " game first starts; start it once from Steam, or name the prefix with --prefix";
    return std::nullopt;
  }
  // The choice is the folder around pfx/, the same level that FindSteamAppPrefix returns, so both
  // reach OpenWinePrefix in one form.
  return PrefixChoice{folder, PrefixSource::kSteamCompatData, why};
}

}  // namespace

// `appId` is joined into paths as it stands, so it must already be a number; PrefixOptionProblem
// makes that check for the command line.
std::optional<PrefixChoice> FindSteamAppPrefix(const std::string& appId, const Environment& env,
                                               std::vector<std::string>& notes,
                                               std::string& error) {
  const std::vector<fs::path> candidates = SteamRootCandidates(env);
  const SteamLibraries steam = FindSteamLibraries(candidates);
  // Passed on before the first return, so that an unreadable library list is reported even when
  // the search then fails and may be the reason for it.
  notes.insert(notes.end(), steam.problems.begin(), steam.problems.end());
  if (steam.roots.empty()) {
    error = "--steam-appid " + appId + ": no Steam installation found (no steamapps/ folder in " +
            (candidates.empty() ? std::string("any Steam folder: HOME is not set")
                                : JoinedFolders(candidates)) +
            ")";
    return std::nullopt;
  }
  std::vector<fs::path> holding;  // libraries with compatdata for the app
  std::error_code ec;
  for (const fs::path& library : steam.libraries) {
    // The error_code form makes a missing or unreadable folder count as "not here" instead of
    // throwing, so one bad library does not end the search.
    if (fs::is_directory(library / "steamapps" / "compatdata" / appId, ec))
      holding.push_back(library);
  }
  if (holding.empty()) {
    error =
        "no compatdata for app " + appId + " in " +
        CountText(steam.libraries.size(), "Steam library", "Steam libraries") + ": " +
        JoinedFolders(steam.libraries) +
        "; Proton makes it when the game first starts (run 'erisa patch find' to see every prefix)";
    return std::nullopt;
  }
  // The first library is the fallback when no manifest is found. If A and B both hold
  // compatdata/1234 but only B has appmanifest_1234.acf, B is used.
  fs::path library = holding.front();
  for (const fs::path& l : holding) {
    if (fs::is_regular_file(l / "steamapps" / ("appmanifest_" + appId + ".acf"), ec)) {
      library = l;
      break;
    }
  }
  if (holding.size() > 1) {
    notes.push_back("app " + appId + " has compatdata in " +
                    CountText(holding.size(), "library", "libraries") + " (" +
                    JoinedFolders(holding) + "); using the one in " + Quoted(library));
  }
  return PrefixChoice{library / "steamapps" / "compatdata" / appId, PrefixSource::kSteamApp,
                      "--steam-appid " + appId + ": the compatdata of app " + appId +
                          " in the Steam library " + Quoted(library)};
}

std::optional<PrefixChoice> ChoosePrefix(const PrefixRequest& request, const Environment& env,
                                         std::vector<std::string>& notes, std::string& error) {
  // Taken without looking at the disk; a folder that is no prefix shows up only when
  // OpenWinePrefix tries it.
  if (request.prefix)
    return PrefixChoice{fs::u8path(*request.prefix), PrefixSource::kOption, "named by --prefix"};
  // An empty variable counts as unset, here and for WINEPREFIX below.
  if (env.steamCompatDataPath && !env.steamCompatDataPath->empty()) {
    auto choice = SteamCompatDataPrefix(*env.steamCompatDataPath, error);
    // The environment beats the option. With .../compatdata/1234 set, --steam-appid 1234 agrees
    // and nothing is said, while --steam-appid 5678 produces the note.
    if (choice && request.steamAppId &&
        fs::u8path(*env.steamCompatDataPath).filename() != *request.steamAppId) {
      notes.push_back("--steam-appid " + *request.steamAppId + " is not used: " + choice->why +
                      " (unset it to choose the prefix by app id)");
    }
    // Returned even when empty: a set but unusable STEAM_COMPAT_DATA_PATH is an error, not a
    // reason to try the app id or WINEPREFIX.
    return choice;
  }
  if (request.steamAppId) return FindSteamAppPrefix(*request.steamAppId, env, notes, error);
  if (env.winePrefix && !env.winePrefix->empty()) {
    return PrefixChoice{fs::u8path(*env.winePrefix), PrefixSource::kWinePrefix,
                        "WINEPREFIX is set to " + Quoted(fs::u8path(*env.winePrefix))};
  }
  const fs::path home = HomeWinePrefix(env);
  // With no default folder the reason stays empty too, which keeps OpenChosenPrefix from adding
  // empty brackets to its error.
  return PrefixChoice{home, PrefixSource::kWineDefault,
                      home.empty() ? "" : "Wine's default prefix; WINEPREFIX is not set"};
}

std::optional<WinePrefix> OpenChosenPrefix(const PrefixRequest& request, const Environment& env,
                                           std::vector<std::string>& notes, std::string& error,
                                           PrefixChoice* chosen) {
  auto choice = ChoosePrefix(request, env, notes, error);
  if (!choice) return std::nullopt;
  // Filled before the open, so the caller knows the choice even when opening fails.
  if (chosen) *chosen = *choice;
  auto prefix = OpenWinePrefix(choice->folder, error);
  if (!prefix && !choice->why.empty()) error += " (" + choice->why + ")";
  return prefix;
}

std::vector<SeenPrefix> VisiblePrefixes(const Environment& env, std::vector<std::string>& notes) {
  std::vector<SeenPrefix> seen;
  // Runs parallel to `seen`: entry i is the resolved location of seen[i], so the two must grow
  // together.
  std::vector<fs::path> real;
  // One prefix may be named twice (WINEPREFIX=.../compatdata/N/pfx, or a link): the
  // first place keeps it, under the later name when that is the Steam app's.
  auto add = [&](const fs::path& folder, const std::string& label, const std::string& appId) {
    std::error_code ec;
    // Comparing prefix roots makes a compatdata folder and the pfx/ inside it one prefix. Where no
    // root is found, the folder itself is compared.
    const fs::path named = WinePrefixRoot(folder).value_or(folder);
    fs::path r = fs::canonical(named, ec);
    // canonical() fails on a path that does not exist; the tidied spelling then stands in, so such
    // folders can still be matched by name.
    if (ec) r = named.lexically_normal();
    auto at = std::find(real.begin(), real.end(), r);
    if (at == real.end()) {
      real.push_back(r);
      seen.push_back({folder, label, appId});
      return;
    }
    // The entry is replaced in place, keeping its rank and the old label in brackets, as in "Steam
    // app 1234 (WINEPREFIX)". An entry that already has an app id is left alone.
    SeenPrefix& earlier = seen[static_cast<std::size_t>(at - real.begin())];
    if (earlier.appId.empty() && !appId.empty())
      earlier = {folder, label + " (" + earlier.label + ")", appId};
  };
  if (env.winePrefix && !env.winePrefix->empty())
    add(fs::u8path(*env.winePrefix), "WINEPREFIX", "");
  const fs::path home = HomeWinePrefix(env);
  if (!home.empty()) add(home, "Wine's default prefix", "");
  if (env.steamCompatDataPath && !env.steamCompatDataPath->empty()) {
    add(fs::u8path(*env.steamCompatDataPath), "STEAM_COMPAT_DATA_PATH", "");
  }
  const SteamLibraries steam = FindSteamLibraries(SteamRootCandidates(env));
  notes.insert(notes.end(), steam.problems.begin(), steam.problems.end());
  for (const fs::path& library : steam.libraries) {
    // Sorted by number, since directory order is unspecified and text order would put "1000"
    // before "90".
    std::vector<std::pair<unsigned long long, fs::path>> apps;
    std::error_code ec;
    // A library without a compatdata folder sets `ec` at once, so the loop body never runs for it.
    for (fs::directory_iterator it(library / "steamapps" / "compatdata", ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().u8string();
      // The id test must come first: it limits the name to digits that std::stoull can convert
      // without throwing.
      if (IsSteamAppId(name) && it->is_directory(ec))
        apps.emplace_back(std::stoull(name), it->path());
    }
    std::sort(apps.begin(), apps.end());
    for (const auto& [id, folder] : apps) {
      const char* kind = id >= kFirstNonSteamAppId ? "non-Steam game " : "Steam app ";
      add(folder, kind + std::to_string(id), folder.filename().u8string());
    }
  }
  return seen;
}

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be local to this file.
const OptionSpec kSteamAppIdOption{"steam-appid", 0, true};

// An empty result means the options are usable. --prefix, --target and --steam-appid exclude one
// another, and on Windows only --target is accepted.
std::string PrefixOptionProblem(const ParsedArgs& parsed) {
  if (parsed.Has("prefix") && parsed.Has("target"))
    return "--target names the game's folder itself, so no prefix is read: give one of them";
  if (parsed.Has("prefix") && parsed.Get("prefix")->empty()) return "--prefix needs a folder";
  if (parsed.Has("target") && parsed.Get("target")->empty()) return "--target needs a folder";
#ifdef _WIN32
  if (parsed.Has("prefix"))
    return "--prefix has no meaning on Windows: the system's registry and drives apply; run "
           "without it";
#endif
  auto appId = parsed.Get("steam-appid");
  if (!appId) return "";
#ifdef _WIN32
  return "--steam-appid has no meaning on Windows: the system's registry and drives apply; run "
         "without it";
#else
  if (parsed.Has("prefix"))
    return "--prefix names the prefix itself: give --prefix or --steam-appid, not both";
  if (parsed.Has("target"))
    return "--target names the game's folder itself, so no prefix is read: give one of them";
  if (!IsSteamAppId(*appId))
    return "--steam-appid needs a Steam app id (a number such as 1234), not '" + Printable(*appId) +
           "'";
  return "";
#endif
}

std::optional<WinePrefix> UseChosenPrefix(const ParsedArgs& parsed, Context& ctx,
                                          const char* command, std::string& error) {
  const char* const me = command;
  std::vector<std::string> notes;
  PrefixChoice choice;
  // The braces fill PrefixRequest in member order, prefix then app id; both have the same type, so
  // a swap would still compile.
  auto prefix = OpenChosenPrefix({parsed.Get("prefix"), parsed.Get("steam-appid")}, ctx.env, notes,
                                 error, &choice);
  // Printed before the result is tested, so that the notes appear beside a failure as well.
  for (const std::string& note : notes) ctx.err << me << ": note: " << note << "\n";
  if (!prefix) return std::nullopt;
  // Steam's prefixes are found rather than named: say which one is read.
  if (choice.source == PrefixSource::kSteamCompatData || choice.source == PrefixSource::kSteamApp) {
    ctx.err << me << ": the prefix is " << Quoted(prefix->root) << " (" << choice.why << ")\n";
  }
  // Only a warning: the prefix is still returned and its registry can be read without drive
  // letters.
  if (!prefix->hasDosDevices) {
    ctx.err << me << ": warning: the prefix has no dosdevices folder, so it has no drive letters\n";
  }
  return prefix;
}

}  // namespace erisa
