// The resource tree of a PE image as a plain model (types -> names -> languages -> bytes),
// read from and written back to the bytes of a resource section, in stored order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace patchbuild {

// A directory entry's identifier: a UTF-16 name, or a number.
struct ResourceId {
  bool named = false;
  std::uint32_t number = 0;
  std::u16string name;

  static ResourceId Number(std::uint32_t n);
  static ResourceId Name(std::u16string s);
  bool operator==(const ResourceId& other) const;
  bool operator!=(const ResourceId& other) const { return !(*this == other); }
  // The order directories are sorted in, which the system's resource lookup relies on
  // (it searches by halves): named entries first, by UTF-16 unit; then numbers, ascending.
  bool operator<(const ResourceId& other) const;
};

// The 12 bytes of a directory table before its entry counts; kept so that directories the
// rewrite does not touch come out as they went in.
struct DirectoryHeader {
  std::uint32_t characteristics = 0;
  std::uint32_t time_date_stamp = 0;
  std::uint16_t major_version = 0;
  std::uint16_t minor_version = 0;
};

struct ResourceLanguage {
  ResourceId id;
  std::uint32_t code_page = 0;
  std::uint32_t reserved = 0;
  std::vector<std::uint8_t> data;
  // A resource too large to hold (the archive): `data` stays empty and this many bytes,
  // supplied by the caller while the image is written, take its place.
  bool streamed = false;
  std::uint64_t streamed_size = 0;

  std::uint64_t Size() const { return streamed ? streamed_size : data.size(); }
};

struct ResourceName {
  ResourceId id;
  DirectoryHeader directory;
  std::vector<ResourceLanguage> languages;
};

struct ResourceType {
  ResourceId id;
  DirectoryHeader directory;
  std::vector<ResourceName> names;
};

struct ResourceTree {
  DirectoryHeader directory;
  std::vector<ResourceType> types;

  // First match in stored order, as the patcher looks resources up; null when absent.
  const ResourceLanguage* Find(const ResourceId& type, const ResourceId& name) const;
};

// Parses the resource section whose bytes are `section` (its raw data) and which is mapped
// at `section_rva`. Every offset is checked; a directory reached twice (shared or looped),
// a tree that is not three levels deep, data outside the section, or data entries that
// overlap so much that their total exceeds the section are errors. Returns an empty string
// on success, else what is wrong.
std::string ParseResourceSection(const std::uint8_t* section, std::size_t size,
                                 std::uint32_t section_rva, ResourceTree& tree);

// Where the bytes of a streamed resource belong in a built section.
struct SectionGap {
  std::uint64_t offset = 0;  // from the start of the section
  std::uint64_t size = 0;
};

// Lays out a resource section for `tree` mapped at `section_rva`, the way linkers do:
// every directory table first (level by level), then the name strings, then the data
// entries, then the data, each aligned to 8. The directory thus lies before all resource
// data, which the patcher's own reader requires. Within a directory named entries are
// written before numeric ones, each group in stored order. A tree may hold one streamed
// resource when `gap` is given: `out` is then the section without its bytes, which belong
// at gap->offset. Fails (empty result and an error text) when the directories would not fit
// 31-bit offsets or the section 32-bit addresses.
std::string BuildResourceSection(const ResourceTree& tree, std::uint32_t section_rva,
                                 std::vector<std::uint8_t>& out, SectionGap* gap = nullptr);

// Makes `data` the only language of resource (type, name). An existing resource keeps the
// id and code page of its first language (the one the patcher reads) and loses the others;
// a new type or name is inserted at its sorted place, with language `new_language`.
// Returns true when the resource existed before.
bool SetResource(ResourceTree& tree, const ResourceId& type, const ResourceId& name,
                 std::vector<std::uint8_t> data, const ResourceId& new_language);

}  // namespace patchbuild
