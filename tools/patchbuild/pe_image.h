// Replacing the resource section of a PE image (32- or 64-bit) and fixing its headers, so
// that a patcher stub can be given its archive on any platform, without Windows tools.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/patchbuild/pe_resources.h"

namespace patchbuild {

// The resource the patcher reads its archive from: named type "RT_RCDATA" (a name, not
// the predefined numeric type 10), named resource "IDR_ARCHIVE".
ResourceId ArchiveResourceType();
ResourceId ArchiveResourceName();

// What a rewrite did beyond replacing the resources.
struct RewriteInfo {
  // ".rsrc" was not the image's last section: the new resources form a new last section
  // and the old one stays in place, renamed ".oldrsrc" and zero-filled.
  bool moved_section = false;
  // The image carried an attribute certificate (a signature); the rewrite invalidates
  // it, so it is dropped. Sign the rewritten file instead.
  bool removed_signature = false;
  // Whether the header checksum was recomputed (it stays 0 when the image had 0).
  bool checksum_updated = false;
};

// Reads the resource tree of `image` (empty when the image has no ".rsrc" section).
// Returns an empty string on success, else what is wrong.
std::string ReadImageResources(const std::vector<std::uint8_t>& image, ResourceTree& tree);

// Writes into `out` a copy of `image` whose resources are `tree`. When ".rsrc" is the last
// section (by address and in the file, with nothing after it but a signature) it is
// replaced in place; otherwise the new section is added after the last one, which needs
// room for one more section header in the headers. SizeOfImage, SizeOfInitializedData,
// the resource directory entry and a non-zero checksum are brought up to date.
std::string WriteImageResources(const std::vector<std::uint8_t>& image, const ResourceTree& tree,
                                std::vector<std::uint8_t>& out, RewriteInfo* info = nullptr);

// The whole job of building a patcher: `archive` becomes the stub's "RT_RCDATA" /
// "IDR_ARCHIVE" resource, replacing one that exists (keeping its language) or adding one
// (language neutral, 0); every other resource stays as it was. `replaced`, when given,
// tells which of the two happened.
std::string EmbedArchive(const std::vector<std::uint8_t>& stub,
                         const std::vector<std::uint8_t>& archive, std::vector<std::uint8_t>& out,
                         RewriteInfo* info = nullptr, bool* replaced = nullptr);

// A patcher whose archive is too large to hold: the image is `head`, then the archive's
// `streamed_size` bytes, then `tail`. When the image keeps a checksum, its field (at
// `checksum_offset` in head) is 0 here: sum the three parts with ImageChecksum and store
// the value there, little-endian, once the archive has gone by.
struct StreamedImage {
  std::vector<std::uint8_t> head;
  std::uint64_t streamed_size = 0;
  std::vector<std::uint8_t> tail;
  std::optional<std::size_t> checksum_offset;
  RewriteInfo info;
  bool replaced = false;  // the stub had an archive resource
};

// EmbedArchive for an archive of `archive_size` bytes that the caller streams in between.
std::string PlanStreamedArchive(const std::vector<std::uint8_t>& stub, std::uint64_t archive_size,
                                StreamedImage& plan);

// The image checksum of the optional header: 16-bit one's-complement-style sum of the
// file with the checksum field taken as 0, plus the file's length; fed piece by piece.
class ImageChecksum {
 public:
  explicit ImageChecksum(std::size_t checksum_offset);
  void Add(const std::uint8_t* bytes, std::size_t count);
  std::uint32_t Value() const;

 private:
  std::size_t field_;
  std::uint64_t position_ = 0;
  std::uint64_t sum_ = 0;
};

std::uint32_t ComputeImageChecksum(const std::vector<std::uint8_t>& image,
                                   std::size_t checksum_offset);

}  // namespace patchbuild
