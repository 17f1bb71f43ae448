// `erisa patch build`: gives a patcher stub its archive, either an archive file or one
// packed from a folder by the tool's own create code, which the caller passes in.
#pragma once
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace patchbuild {

// Packs the contents of `folder` into a new archive file `archive_path` the way
// `erisa create` does, with the encode type as the user gave it ("" for the default).
// Returns an empty string on success, else the error.
using PackFolder = std::function<std::string(const std::string& folder, const std::string& encode,
                                             const std::string& archive_path)>;

// Runs the subcommand on the arguments after "patch build". Returns the exit code: 0 done,
// 1 failed, 2 bad usage. A packed archive goes to OUT.exe.archive.tmp and is removed once
// read; the result is written to OUT.exe.tmp and renamed into place, so a failure never
// leaves a half-written patcher.
int RunPatchBuild(const std::vector<std::string>& args, const PackFolder& pack, std::ostream& out,
                  std::ostream& err);

}  // namespace patchbuild
