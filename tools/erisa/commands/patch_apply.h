// What erisa patch apply, check and recover share: finding the game's folder (a Wine
// prefix's registry, or --target) and saying why a run failed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "patch/patch_procedure.h"
#include "tools/erisa/cli/grammar.h"
#include "tools/erisa/engine/parallel_entries.h"
#include "tools/erisa/host/wine_prefix.h"

namespace erisa {

struct GameFolder {
  std::optional<WinePrefix> prefix;   // set when the registry is read
  std::string registryPrefix;         // the prefix's folder in UTF-8, for `Host()`
  std::optional<std::string> target;  // --target, as the library takes it (code page 932)
  std::filesystem::path targetHost;
  // The registry the procedure reads and the drives its paths go through: the prefix's
  // (POSIX), else the system's. Valid while this object is.
  PatchHost Host() const {
    if (!prefix) return PatchHost{};
    return PatchHost{registryPrefix.c_str(), &prefix->drives};
  }
};

// From --prefix / --target (or the default prefix): false after reporting the problem to
// stderr with `command`'s name; `status` is then the exit status to return.
bool ResolveGameFolder(const ParsedArgs& parsed, Context& ctx, const char* command,
                       GameFolder& game, int& status);

// The command line of patch apply and patch check: PATCHER.exe, where the game is (--prefix,
// --steam-appid or --target) and -j N, beside each command's own options.
struct PatcherRun {
  ParsedArgs parsed;
  ParallelSettings parallel;
  std::filesystem::path patcher;  // absolute
  std::string imagePath;          // the patcher as the library takes it (code page 932)
  GameFolder game;                // its Host() points into this object
};
// Reads the parsed command line of `command` ("patch apply"). False when the command ends
// here: `status` is then its exit status (2 after a usage error, else as reported to stderr).
bool ReadPatcherRun(const ParsedArgs& parsed, Context& ctx, const char* command, PatcherRun& run,
                    int& status);

// A host path as the library takes it: code page 932, which must give back the same name.
std::optional<std::string> LibraryPath(const std::filesystem::path& path, std::string& error);

// Why an all-or-nothing run (or a check) failed, in UTF-8: what, where and the system's reason.
std::string FailureText(const PatchFailure& failure, const WinePrefix* prefix);
// The message when the game is not installed, for `command`.
void ReportNotInstalled(Context& ctx, const char* command, const WinePrefix* prefix);

}  // namespace erisa
