// Writing a patcher whose archive is streamed from a file, never held whole, and the size
// limits that `erisa patch build` keeps.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/file.h"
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

// Told of the patcher's bytes as they are written, for a progress bar: the bytes written
// so far and in all after each block, and once more with `ended` when writing stops
// (done or failed), before any message about it.
using WriteProgress = std::function<void(std::uint64_t done, std::uint64_t total, bool ended)>;

// Writes the patcher of `plan` to `path`, which is created here and must not exist (created
// exclusively, never through a link): the plan's head, the `plan.streamed_size` bytes of the
// file `archive_path` copied in blocks of 1 MiB, the tail, and the checksum, summed on the
// way. Returns an empty string on success, else the error (a file it made is removed then).
// No size limit applies here.
std::string WriteStreamedPatcher(StreamedImage& plan, const std::string& archive_path,
                                 const std::string& path, const WriteProgress& progress = nullptr);
// The same into `file`, open for writing at its start (it stays open, and is not removed
// on a failure: its owner decides).
std::string WriteStreamedPatcher(StreamedImage& plan, const std::string& archive_path,
                                 platform::FileHandle file,
                                 const WriteProgress& progress = nullptr);

}  // namespace patchbuild
