// The erisa command line as a library: tests and the program's main call Run.
#pragma once
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace erisa {

// What the program takes from its surroundings, so that tests can set it.
struct Environment {
  std::optional<std::string> sourceDateEpoch;  // SOURCE_DATE_EPOCH
  bool progress = false;                       // stderr is a terminal
  std::optional<std::string> winePrefix;       // WINEPREFIX
  std::optional<std::string> home;             // HOME
  // STEAM_COMPAT_DATA_PATH: the compatdata folder of the game when Steam runs a tool in
  // its prefix; XDG_DATA_HOME: where Steam may be installed besides ~/.local/share.
  std::optional<std::string> steamCompatDataPath;
  std::optional<std::string> xdgDataHome;
  // ERISA_PASSWORD: the password when neither --password nor --password-file is given, so
  // that it need not appear on a command line other users can see.
  std::optional<std::string> password;
};

enum ExitCode { kSuccess = 0, kFailure = 1, kBadUsage = 2 };

// args: the arguments after the program name. Data goes to out, diagnostics to err.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const Environment& env);

}  // namespace erisa
