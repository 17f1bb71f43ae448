// `erisa patch build`: gives a patcher stub its archive, either an archive file or one
// packed from a folder by the tool's own create code, which the caller passes in.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace erisa {

struct Context;
struct ParsedArgs;

// How `--from` packs its folder, as the user gave it ("" / false when not given).
struct PackOptions {
  std::string encode;    // --encode
  std::string base;      // --base: only what differs from this folder
  bool verbose = false;  // -v: list what --base left out
  std::string output;    // -o: the patcher, which messages name instead of a scratch file
};

// Packs the contents of `folder` into a new archive file `archive_path` the way
// `erisa create` does. Returns an empty string on success, else the error.
using PackFolder = std::function<std::string(const std::string& folder, const PackOptions& options,
                                             const std::string& archive_path)>;

// Why the archive file at `archive_path` cannot go into a patcher, or "" when it can.
using CheckArchive = std::function<std::string(const std::string& archive_path)>;

// Runs the subcommand on the arguments after "patch build". Returns the exit code: 0 done,
// 1 failed, 2 bad usage. Without --stub, the stub installed with erisa. The archive is
// streamed into the patcher, never held whole: peak memory stays a few MiB whatever its
// size. A packed archive goes to a scratch file beside OUT.exe that is removed once copied;
// the patcher is written to a new file beside OUT.exe, created exclusively under an
// unpredictable name, and moved into place when complete, so a failure never leaves a
// half-written patcher and no planted link can redirect it. `check` sees the archive (given
// or packed) before anything is written, and a problem it names fails the run: by default
// PatchArchiveProblem, which decodes every entry as the patcher will.
int RunPatchBuild(const std::vector<std::string>& args, const PackFolder& pack, Context& ctx,
                  const CheckArchive& check = nullptr);
// The same after the command table's prologue, on the parsed arguments.
int PatchBuild(const ParsedArgs& parsed, const PackFolder& pack, Context& ctx,
               const CheckArchive& check = nullptr);
// The patch build of the command table: --from packs with `erisa create`.
int RunPatchBuildWithCreate(const ParsedArgs& parsed, Context& ctx);

}  // namespace erisa
