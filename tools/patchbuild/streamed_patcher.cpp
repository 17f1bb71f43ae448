/*
 * Writes a patcher as head, archive and tail in file order, feeding the same bytes to a running
 * checksum that is patched in at the end. The overload taking a path creates the file, hands it to
 * the overload taking a handle, and cleans up on failure. The first error stops further writing
 * and is returned as text.
 */
#include "tools/patchbuild/streamed_patcher.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/file.h"
#include "platform/system_error.h"

namespace fs = std::filesystem;

namespace patchbuild {

namespace {

constexpr std::size_t kBlock = 1 << 20;

// Call it straight after the failing operation, since another system call may replace the last
// error.
std::string Why() { return platform::SystemErrorText(platform::LastSystemError()); }

}  // namespace

std::string WriteStreamedPatcher(StreamedImage& plan, const std::string& archive_path,
                                 const std::string& temporary, const WriteProgress& progress) {
  // Host paths (UTF-8): the output may be named in characters that code page 932 lacks.
  platform::FileHandle file = platform::FileOpenHostPath(temporary, platform::kFileAccessWrite, 0,
                                                         platform::FileCreation::kCreateNew);
  if (file == platform::kInvalidFile) return "cannot create it: " + Why();
  std::string error = WriteStreamedPatcher(plan, archive_path, file, progress);
  // Closed before the removal below, because Windows may refuse to delete a file that is still
  // open.
  platform::FileClose(file);
  // Only what was created here is removed.
  if (!error.empty()) {
    std::error_code ec;
    fs::remove(fs::u8path(temporary), ec);
  }
  return error;
}

std::string WriteStreamedPatcher(StreamedImage& plan, const std::string& archive_path,
                                 platform::FileHandle file, const WriteProgress& progress) {
  std::string error;
  const std::uint64_t total = plan.head.size() + plan.streamed_size + plan.tail.size();
  std::uint64_t written = 0;
  // Does nothing once `error` is set, so later steps can call it unconditionally. A partial write
  // counts as a failure and is not retried.
  auto put = [&](const std::uint8_t* bytes, std::size_t count) {
    while (error.empty() && count) {
      std::uint32_t part = static_cast<std::uint32_t>(std::min<std::size_t>(count, kBlock));
      std::uint32_t done = platform::FileWrite(file, bytes, part);
      if (done != part) {
        error = "writing failed: " + Why();
        break;
      }
      bytes += part;
      count -= part;
      written += part;
      if (progress) progress(std::min(written, total), total, false);
    }
  };
  ImageChecksum sum(plan.checksum_offset.value_or(0));
  sum.Add(plan.head.data(), plan.head.size());
  put(plan.head.data(), plan.head.size());

  std::filebuf in;
  // With nothing to stream, the archive is not opened at all.
  if (plan.streamed_size && !in.open(fs::u8path(archive_path), std::ios::in | std::ios::binary))
    error = "cannot read the archive " + archive_path;
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kBlock]);
  for (std::uint64_t left = plan.streamed_size; error.empty() && left;) {
    std::streamsize want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, kBlock));
    std::streamsize got = in.sgetn(reinterpret_cast<char*>(block.get()), want);
    if (got != want) {
      error = "the archive " + archive_path + " became shorter while it was read";
      break;
    }
    sum.Add(block.get(), static_cast<std::size_t>(got));
    put(block.get(), static_cast<std::size_t>(got));
    left -= static_cast<std::uint64_t>(got);
  }
  // The plan fixed the archive's size beforehand, so one more readable byte means that the file no
  // longer matches it.
  if (error.empty() && plan.streamed_size && in.sgetc() != std::filebuf::traits_type::eof())
    error = "the archive " + archive_path + " grew while it was read";
  sum.Add(plan.tail.data(), plan.tail.size());
  put(plan.tail.data(), plan.tail.size());

  if (error.empty() && plan.checksum_offset) {
    std::uint32_t value = sum.Value();
    std::uint8_t field[4] = {
        static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
        static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    // Goes back to overwrite the checksum field, little-endian. These 4 bytes were already counted
    // once, which is why progress is capped at `total`: after 1,000 of 1,000 bytes, `written`
    // becomes 1,004.
    std::uint64_t at = 0;
    if (!platform::FileSeek(file, static_cast<std::int64_t>(*plan.checksum_offset), 0, &at))
      error = "writing failed: " + Why();
    put(field, 4);
  }
  if (progress) progress(std::min(written, total), total, true);
  return error;
}

}  // namespace patchbuild
