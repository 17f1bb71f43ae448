// `erisa patch build`: gives a patcher stub its archive, either an archive file or one
// packed from a folder by the tool's own create code, which the caller passes in.
#pragma once
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/patchbuild/pe_image.h"

namespace patchbuild {

// The largest patcher the command writes. A 32-bit program maps its whole image into its
// address space, at the stub's fixed base, when it starts. Measured under Wine 8.0 with
// bench/patch_build_limit.sh: patchers up to 1,984 MiB started and applied, 2,000 MiB did
// not start (1,920 MiB without the large-address-aware flag). Windows places its own
// libraries lower in that space than Wine, hence the margin: 1,792 MiB.
constexpr std::uint64_t kMaxPatcherBytes = 1792ull << 20;
// The stub is read whole: a patcher program, not a patcher with its archive.
constexpr std::uint64_t kMaxStubBytes = 32ull << 20;

// How `--from` packs its folder, as the user gave it ("" / false when not given).
struct PackOptions {
  std::string encode;  // --encode
  std::string base;    // --base: only what differs from this folder
  bool verbose = false;  // -v: list what --base left out
};

// Packs the contents of `folder` into a new archive file `archive_path` the way
// `erisa create` does. Returns an empty string on success, else the error.
using PackFolder = std::function<std::string(const std::string& folder, const PackOptions& options,
                                             const std::string& archive_path)>;

// Why the archive file at `archive_path` cannot go into a patcher, or "" when it can.
using CheckArchive = std::function<std::string(const std::string& archive_path)>;

// Writes the patcher of `plan` to `path`, which is created here and must not exist (created
// exclusively, never through a link): the plan's head, the `plan.streamed_size` bytes of the
// file `archive_path` copied in blocks of 1 MiB, the tail, and the checksum, summed on the
// way. Returns an empty string on success, else the error (a file it made is removed then).
// No size limit applies here.
std::string WriteStreamedPatcher(StreamedImage& plan, const std::string& archive_path,
                                 const std::string& path);

// Runs the subcommand on the arguments after "patch build". Returns the exit code: 0 done,
// 1 failed, 2 bad usage. The archive is streamed into the patcher, never held whole: peak
// memory stays a few MiB whatever its size (plus what `check` takes: erisa's decodes on
// every processor, a few MiB each). A packed archive goes to a scratch file beside
// OUT.exe that is removed once copied; the patcher is written to a new file beside OUT.exe,
// created exclusively under an unpredictable name, and moved into place when complete, so
// a failure never leaves a half-written patcher and no planted link can redirect it.
// `check`, when given, sees the archive (given or packed) before anything is written; a
// problem it names fails the run.
int RunPatchBuild(const std::vector<std::string>& args, const PackFolder& pack, std::ostream& out,
                  std::ostream& err, const CheckArchive& check = nullptr);

}  // namespace patchbuild
