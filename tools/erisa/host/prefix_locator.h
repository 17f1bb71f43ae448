// Which Wine or Proton prefix the patch commands work on, and why: the order in which
// `erisa patch apply` looks for the game's prefix, and every prefix `erisa patch find`
// can see (Wine's, and the compatdata of every Steam library).
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/host/wine_prefix.h"

namespace erisa {

struct PrefixRequest {
  std::optional<std::string> prefix;      // --prefix DIR
  std::optional<std::string> steamAppId;  // --steam-appid N
};

enum class PrefixSource { kOption, kSteamCompatData, kSteamApp, kWinePrefix, kWineDefault };

struct PrefixChoice {
  std::filesystem::path folder;  // for OpenWinePrefix
  PrefixSource source = PrefixSource::kOption;
  std::string why;  // for messages: "STEAM_COMPAT_DATA_PATH is set to '...'"
};

// The prefix folder, in this order: --prefix; STEAM_COMPAT_DATA_PATH (Steam sets it when it
// runs a tool in a game's prefix; it must hold pfx/); --steam-appid, the app's compatdata
// in the Steam libraries; WINEPREFIX; ~/.wine. `notes` gets what the user should know
// (an app id that the environment overrides, a choice between libraries, a library list
// that could not be read). Nothing, with `error`, when the chosen source leads nowhere.
std::optional<PrefixChoice> ChoosePrefix(const PrefixRequest& request, const Environment& env,
                                         std::vector<std::string>& notes, std::string& error);

// The compatdata folder of Steam app `appId` in the libraries of every Steam root. When
// several libraries have one, the library the game is installed in (its appmanifest) wins,
// else the first.
std::optional<PrefixChoice> FindSteamAppPrefix(const std::string& appId, const Environment& env,
                                               std::vector<std::string>& notes, std::string& error);

// ChoosePrefix, then OpenWinePrefix; an error says which folder was tried and why.
// `chosen`, when given, gets the choice.
std::optional<WinePrefix> OpenChosenPrefix(const PrefixRequest& request, const Environment& env,
                                           std::vector<std::string>& notes, std::string& error,
                                           PrefixChoice* chosen = nullptr);

struct SeenPrefix {
  std::filesystem::path folder;
  std::string label;  // "Steam app 1234", "WINEPREFIX", ...
  std::string appId;  // the compatdata folder's name; empty for other prefixes
};

// Every prefix folder the tool can see, each prefix once: WINEPREFIX, ~/.wine,
// STEAM_COMPAT_DATA_PATH, then the compatdata folders of every Steam library in id order
// (games added to Steam from outside included). A compatdata folder of a game never
// started under Proton is listed too, though it holds no prefix yet.
std::vector<SeenPrefix> VisiblePrefixes(const Environment& env, std::vector<std::string>& notes);

// For the commands that work on the installed game (erisa patch apply): --steam-appid
// beside their --prefix and --target, and the usage problem of the three (or "").
extern const OptionSpec kSteamAppIdOption;
std::string PrefixOptionProblem(const ParsedArgs& parsed);
// Opens the prefix that --prefix, --steam-appid or the environment names, for the
// procedure's PatchHost (its registry and drives); notes and warnings go to ctx.err as "COMMAND:
// note: ...". Nothing, with `error`, when there is no usable prefix.
std::optional<WinePrefix> UseChosenPrefix(const ParsedArgs& parsed, Context& ctx,
                                          const char* command, std::string& error);

}  // namespace erisa
