/*
 * Rebuilds a PE image around a new resource tree: the headers are parsed and checked first, then
 * the new section is laid out, and only then are bytes copied and header fields patched. Two entry
 * points return a finished image and a third returns a plan whose middle the caller streams in;
 * they share one planner, so both routes make the same layout decisions. A plan is the file cut at
 * the streamed bytes into a head and a tail, and every header field to change lies in the head.
 * The checksum comes last, because it covers all the parts in file order. Errors travel as
 * strings, with the empty string meaning success.
 */
#include "tools/patchbuild/pe_image.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/little_endian.h"
#include "patch/shared_names.h"

namespace patchbuild {

namespace {

// Section names are eight-byte fields padded with zeros, and the comparison covers all eight, so a
// longer name that merely starts with these letters does not match.
constexpr std::uint8_t kRsrcName[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
// Fills the eight-byte field exactly and has no terminator, so it must be copied by length and not
// handled as a C string.
constexpr std::uint8_t kOldRsrcName[8] = {'.', 'o', 'l', 'd', 'r', 's', 'r', 'c'};
constexpr std::uint32_t kInitializedData = 0x00000040;
constexpr std::uint32_t kResourceCharacteristics = 0x40000040;  // initialised data, readable
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kResourceDirectory = 2;
constexpr std::size_t kCertificateDirectory = 4;

// Offsets in the optional header that PE32 and PE32+ share.
constexpr std::size_t kSizeOfInitializedData = 8;
constexpr std::size_t kSectionAlignment = 32;
constexpr std::size_t kFileAlignment = 36;
constexpr std::size_t kSizeOfImage = 56;
constexpr std::size_t kSizeOfHeaders = 60;
constexpr std::size_t kCheckSum = 64;

const char kLinkHint[] =
    "; link the stub so that .rsrc is its last section "
    "(-s -Wl,--disable-dynamicbase,--disable-reloc-section)";

// None of these four accessors checks bounds; ParseLayout proves that the headers lie inside the
// image before anything reads or patches them.
std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t off) {
  return ESLReadLE16(&b[off]);
}
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t off) {
  return ESLReadLE32(&b[off]);
}
void Set16(std::vector<std::uint8_t>& b, std::size_t off, std::uint16_t v) {
  ESLWriteLE16(&b[off], v);
}
void Set32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
  ESLWriteLE32(&b[off], v);
}

// Works in 64 bits so that sums of 32-bit header fields cannot wrap before they are range-checked.
// With a = 0x200, 0x1201 becomes 0x1400, while 0x1200 and 0 stay as they are. `a` must not be 0,
// which ParseLayout's power-of-two check ensures for both alignments.
std::uint64_t AlignUp(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }
bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

struct Section {
  std::size_t header = 0;  // file offset of its 40-byte header
  std::uint32_t virtual_size = 0;
  std::uint32_t virtual_address = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_pointer = 0;
  std::uint32_t characteristics = 0;

  // The loader maps SizeOfRawData when VirtualSize is 0.
  std::uint64_t VirtualEnd() const {
    // Widened before adding: an address near 4 GiB plus a size must compare as larger, not wrap to
    // a small number.
    return std::uint64_t{virtual_address} + (virtual_size ? virtual_size : raw_size);
  }
  std::uint64_t RawEnd() const { return std::uint64_t{raw_pointer} + raw_size; }
};

struct Layout {
  std::size_t optional = 0;  // start of the optional header
  std::size_t data_directories = 0;
  std::uint32_t directory_count = 0;  // those that fit in the optional header
  std::size_t section_table = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t file_alignment = 0;
  std::vector<Section> sections;
  int rsrc = -1;  // the first section named ".rsrc", the one the patcher reads

  std::size_t Directory(std::size_t index) const { return data_directories + 8 * index; }
  // The 20-byte COFF header sits directly before the optional header, and its section count is at
  // offset 2.
  std::size_t SectionCountField() const { return optional - 20 + 2; }
};

// Validates as it goes: each size check comes before the reads that depend on it, so the order of
// the steps matters. `l` must be freshly constructed, since sections are appended and `rsrc` is
// expected to start at -1. After an error `l` is only partly filled and must not be used.
std::string ParseLayout(const std::vector<std::uint8_t>& image, Layout& l) {
  if (image.size() < 64) return "not a PE image: shorter than a DOS header";
  // Held in 64 bits so that adding 24 (the 4-byte signature and the 20-byte COFF header) cannot
  // wrap for an offset near 4 GiB and slip past the check.
  std::uint64_t pe = Get32(image, 60);
  if (pe + 24 > image.size()) return "not a PE image: the PE header lies past the end of the file";
  if (std::memcmp(&image[pe], "PE\0\0", 4) != 0) return "not a PE image: no PE signature";
  std::size_t coff = static_cast<std::size_t>(pe) + 4;
  std::uint16_t section_count = Get16(image, coff + 2);
  std::uint16_t optional_size = Get16(image, coff + 16);
  l.optional = coff + 20;
  if (l.optional + optional_size > image.size()) return "truncated PE image: optional header";
  if (optional_size < 2) return "the PE image has no optional header";
  std::size_t count_at, directories_at;
  switch (Get16(image, l.optional)) {
    case 0x10B:
      count_at = 92;
      directories_at = 96;
      break;  // PE32
    case 0x20B:
      count_at = 108;
      directories_at = 112;
      break;  // PE32+
    default: return "unknown kind of optional header";
  }
  if (optional_size < directories_at) return "the optional header is too short";
  // The count in the header is only a claim, so it is capped by the room there is. A PE32 optional
  // header of 224 bytes has room for (224 - 96) / 8 = 16 entries, even if the field says 1000.
  l.directory_count = std::min<std::uint32_t>(Get32(image, l.optional + count_at),
                                              (optional_size - directories_at) / 8);
  // The resource entry has index 2, so at least three entries are needed. The certificate entry is
  // optional and is tested for separately in PlanImage.
  if (l.directory_count <= kResourceDirectory)
    return "the optional header has no resource directory entry";
  l.data_directories = l.optional + directories_at;
  l.section_alignment = Get32(image, l.optional + kSectionAlignment);
  l.file_alignment = Get32(image, l.optional + kFileAlignment);
  // The format caps the file alignment at 64 KiB; a larger one would make the rewrite pad
  // the file by that much.
  if (!IsPowerOfTwo(l.section_alignment) || !IsPowerOfTwo(l.file_alignment) ||
      l.file_alignment > l.section_alignment || l.file_alignment > 0x10000)
    return "the image's section or file alignment is invalid";
  l.section_table = l.optional + optional_size;
  if (l.section_table + kSectionHeaderSize * section_count > image.size())
    return "truncated PE image: section table";
  for (std::size_t i = 0; i < section_count; ++i) {
    Section s;
    s.header = l.section_table + kSectionHeaderSize * i;
    s.virtual_size = Get32(image, s.header + 8);
    s.virtual_address = Get32(image, s.header + 12);
    s.raw_size = Get32(image, s.header + 16);
    s.raw_pointer = Get32(image, s.header + 20);
    s.characteristics = Get32(image, s.header + 36);
    // A section without file data, such as uninitialised data, may carry any raw pointer, so both
    // file range checks apply only when the raw size is not 0.
    if (s.raw_size && s.RawEnd() > image.size())
      return "truncated PE image: data of section " + std::to_string(i + 1) +
             " runs past the end of the file";
    // Rewriting data that overlaps the headers would corrupt them.
    if (s.raw_size && s.raw_pointer < l.section_table + kSectionHeaderSize * section_count)
      return "the data of section " + std::to_string(i + 1) + " overlaps the image's headers";
    if (std::memcmp(&image[s.header], kRsrcName, 8) == 0) {
      // The system and the patcher could then read different resources.
      if (l.rsrc >= 0) return "the image has more than one .rsrc section";
      // An empty .rsrc is refused here, so later code may take `raw_pointer` and `raw_size` of
      // that section as a real range inside the file.
      if (!s.raw_size) return "the image's .rsrc section holds no data";
      l.rsrc = static_cast<int>(i);
    }
    l.sections.push_back(s);
  }
  // The system finds resources through the data directory, the patcher by the section's
  // name; both must mean the same bytes.
  std::uint32_t resource_rva = Get32(image, l.Directory(kResourceDirectory));
  if (l.rsrc < 0 && resource_rva != 0) return "the image's resources are not in a .rsrc section";
  if (l.rsrc >= 0 && resource_rva != l.sections[l.rsrc].virtual_address)
    return "the resource directory entry does not point at the start of the .rsrc section";
  return {};
}

}  // namespace

ResourceId ArchiveResourceType() {
  return ResourceId::Name(shared_names::kArchiveResourceTypeUtf16);
}
ResourceId ArchiveResourceName() {
  return ResourceId::Name(shared_names::kArchiveResourceNameUtf16);
}

std::uint32_t ComputeImageChecksum(const std::vector<std::uint8_t>& image,
                                   std::size_t checksum_offset) {
  ImageChecksum sum(checksum_offset);
  sum.Add(image.data(), image.size());
  return sum.Value();
}

// The tree is cleared first, so an image without a .rsrc section succeeds with an empty tree
// instead of keeping the caller's old contents.
std::string ReadImageResources(const std::vector<std::uint8_t>& image, ResourceTree& tree) {
  tree = ResourceTree{};
  Layout l;
  std::string error = ParseLayout(image, l);
  if (!error.empty() || l.rsrc < 0) return error;
  const Section& s = l.sections[l.rsrc];
  // The section's address is passed along because resource data entries locate their bytes by
  // image-relative address, not by offset within the section.
  error = ParseResourceSection(image.data() + s.raw_pointer, s.raw_size, s.virtual_address, tree);
  return error.empty() ? error : "in the .rsrc section: " + error;
}

namespace {

// The rewrite proper: the new image as `plan.head`, the streamed resource's bytes (when the
// tree has one) and `plan.tail`; the checksum field is left for the caller to fill.
std::string PlanImage(const std::vector<std::uint8_t>& image, const ResourceTree& tree,
                      StreamedImage& plan) {
  // Every failure below returns before `out` is first assigned, so a failed plan has an empty
  // head.
  plan = StreamedImage{};
  std::vector<std::uint8_t>& out = plan.head;
  RewriteInfo done;
  Layout l;
  std::string error = ParseLayout(image, l);
  if (!error.empty()) return error;

  std::uint64_t sections_end = 0;  // end of every section's data in the file
  std::uint64_t virtual_end = 0;
  // Lowest file offset of any section's data. It bounds how far the section table can grow, and
  // starting at the file size keeps the later scan for header room inside the image.
  std::uint64_t first_raw = image.size();
  for (const Section& s : l.sections) {
    virtual_end = std::max(virtual_end, s.VirtualEnd());
    if (!s.raw_size) continue;
    sections_end = std::max(sections_end, s.RawEnd());
    first_raw = std::min<std::uint64_t>(first_raw, s.raw_pointer);
  }

  // A signature covers the bytes this rewrite changes; it is dropped, not left broken.
  std::uint64_t data_end = image.size();
  if (l.directory_count > kCertificateDirectory) {
    // Unlike the other directory entries, this one holds a file offset and not an image-relative
    // address, so it compares directly with the raw ends.
    std::uint32_t offset = Get32(image, l.Directory(kCertificateDirectory));
    std::uint32_t size = Get32(image, l.Directory(kCertificateDirectory) + 4);
    if (size) {
      std::uint64_t headers_end = std::max<std::uint64_t>(
          l.section_table + kSectionHeaderSize * l.sections.size(),
          std::min<std::uint64_t>(Get32(image, l.optional + kSizeOfHeaders), image.size()));
      if (offset < std::max(sections_end, headers_end) ||
          std::uint64_t{offset} + size > image.size())
        return "the image's signature does not lie at the end of the file";
      // Nothing from the signature onwards is copied into the new image.
      data_end = offset;
      done.removed_signature = true;
    }
  }

  // Replacing in place cuts the file at the start of .rsrc, so the section must come last in the
  // table, in the file and in memory. Only zero padding may follow it before `data_end`; any other
  // trailing bytes would be lost, so they force the branch that appends a section and keeps them.
  bool in_place = false;
  if (l.rsrc >= 0 && static_cast<std::size_t>(l.rsrc) + 1 == l.sections.size()) {
    const Section& r = l.sections[l.rsrc];
    in_place =
        r.raw_size != 0 && r.RawEnd() == sections_end && r.VirtualEnd() == virtual_end &&
        std::all_of(image.begin() + static_cast<std::ptrdiff_t>(std::min(r.RawEnd(), data_end)),
                    image.begin() + static_cast<std::ptrdiff_t>(data_end),
                    [](std::uint8_t b) { return b == 0; });
    // The maxima above do not rule out a section that starts at the same or a higher address, or
    // whose data reaches into .rsrc. Cutting the file would destroy such data, so these images get
    // an appended section too.
    for (std::size_t i = 0; in_place && i + 1 < l.sections.size(); ++i) {
      const Section& s = l.sections[i];
      if (s.virtual_address >= r.virtual_address || (s.raw_size && s.RawEnd() > r.raw_pointer))
        in_place = false;
    }
  }

  const std::uint32_t fa = l.file_alignment;
  const std::uint32_t sa = l.section_alignment;
  // The resource data is built for one fixed address, so the address has to be settled before the
  // section is. If the other sections end at 0x5234 and the alignment is 0x1000, an appended
  // section starts at 0x6000.
  std::uint64_t va = in_place ? l.sections[l.rsrc].virtual_address : AlignUp(virtual_end, sa);
  if (va > 0xFFFFFFFFull) return "the image has no address space left for a resource section";
  std::vector<std::uint8_t> section;
  SectionGap gap;
  error = BuildResourceSection(tree, static_cast<std::uint32_t>(va), section, &gap);
  if (!error.empty()) return error;
  // `section` leaves out the streamed bytes and `gap` says where they belong, so the true size is
  // the sum of both. For 0x300 built bytes and a gap of 0x100000 it is 0x100300, which a file
  // alignment of 0x200 rounds up to a raw size of 0x100400.
  const std::uint64_t section_size = section.size() + gap.size;
  std::uint64_t raw_size = AlignUp(section_size, fa);
  std::uint64_t new_virtual_end = va + section_size;
  // The aligned end is what goes into SizeOfImage, a 32-bit field, so that is the value tested.
  // Passing here also makes the later casts of `section_size` and `raw_size` lossless.
  if (AlignUp(new_virtual_end, sa) > 0xFFFFFFFFull || raw_size > 0xFFFFFFFFull)
    return "the resources do not fit the image's address space";

  std::uint32_t initialized = Get32(image, l.optional + kSizeOfInitializedData);
  Section placed;
  if (in_place && std::uint64_t{l.sections[l.rsrc].raw_pointer} + raw_size > 0xFFFFFFFFull)
    return "the rewritten image would exceed 4 GiB";
  if (in_place) {
    const Section& r = l.sections[l.rsrc];
    // Ends the head exactly at the section's raw pointer, so that the new data appended below
    // lands at the offset the header names.
    out.assign(image.begin(), image.begin() + r.raw_pointer);
    placed = r;
    // The old section's share is taken out before the new one is added: 0x3000 with an old size of
    // 0x400 and a new size of 0x100400 gives 0x103000. The inner minimum stops a field smaller
    // than the old size from wrapping below 0, and the outer one caps the result at 32 bits.
    if (r.characteristics & kInitializedData)
      initialized = static_cast<std::uint32_t>(std::min<std::uint64_t>(
          0xFFFFFFFF, initialized - std::min(initialized, r.raw_size) + raw_size));
  } else {
    std::size_t slot = l.section_table + kSectionHeaderSize * l.sections.size();
    std::uint32_t headers = Get32(image, l.optional + kSizeOfHeaders);
    // The new header must fit within SizeOfHeaders and before the first section's data, and its 40
    // bytes must be zero, since linkers may keep other data there. The section count is a 16-bit
    // field, hence the 0xFFFF limit. The `first_raw` test has to precede the scan, which it keeps
    // inside the image.
    if (l.sections.size() >= 0xFFFF || slot + kSectionHeaderSize > headers ||
        slot + kSectionHeaderSize > first_raw ||
        std::any_of(image.begin() + slot, image.begin() + slot + kSectionHeaderSize,
                    [](std::uint8_t b) { return b != 0; }))
      return std::string(l.rsrc < 0 ? "the image has no .rsrc section"
                                    : ".rsrc is not the last section") +
             " and its headers have no room for another section header" + kLinkHint;
    // Starts after everything that is kept, including data that follows the last section. A
    // `data_end` of 0x2A10 with an alignment of 0x200 gives 0x2C00, and the bytes between are
    // zero-filled.
    std::uint64_t raw_pointer = AlignUp(data_end, fa);
    if (raw_pointer + raw_size > 0xFFFFFFFFull) return "the rewritten image would exceed 4 GiB";
    out.assign(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(data_end));
    out.resize(static_cast<std::size_t>(raw_pointer), 0);
    placed.header = slot;
    placed.virtual_address = static_cast<std::uint32_t>(va);
    placed.raw_pointer = static_cast<std::uint32_t>(raw_pointer);
    placed.characteristics = kResourceCharacteristics;
    std::memcpy(&out[slot], kRsrcName, 8);
    if (l.rsrc >= 0) {
      // The old section stays mapped where it was (nothing else moves) but no longer
      // answers to ".rsrc", and its stale resources are wiped.
      const Section& old = l.sections[l.rsrc];
      // The new section takes over the old one's flags, so its resources are mapped with the same
      // access as before.
      placed.characteristics = old.characteristics;
      std::memcpy(&out[old.header], kOldRsrcName, 8);
      std::fill(out.begin() + old.raw_pointer,
                out.begin() + static_cast<std::ptrdiff_t>(old.RawEnd()), 0);
    }
    // The sizes, address and raw pointer are written further down, for both branches. The
    // remaining header fields keep the zeros that the scan of the slot established.
    Set32(out, slot + 36, placed.characteristics);
    Set16(out, l.SectionCountField(), static_cast<std::uint16_t>(l.sections.size() + 1));
    // Nothing is subtracted here, because a renamed old section still occupies its bytes in the
    // file and still counts.
    if (placed.characteristics & kInitializedData)
      initialized =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(0xFFFFFFFF, initialized + raw_size));
    virtual_end = std::max(virtual_end, new_virtual_end);
    done.moved_section = true;
  }
  // Assigned and not maximised, so that the image can shrink when the new resources are smaller
  // than the old. The loop after it then restores the end of any other section that reaches
  // further.
  if (in_place) virtual_end = new_virtual_end;
  for (std::size_t i = 0; in_place && i + 1 < l.sections.size(); ++i)
    virtual_end = std::max(virtual_end, l.sections[i].VirtualEnd());

  // Everything the rewrite changes lies in the headers, before the section's data.
  plan.streamed_size = gap.size;
  // The tail is what follows the gap, padded so that all three parts add up to `raw_size`. With
  // the sizes above and a gap at offset 0x2F0, 0x10 bytes remain and are padded to 0x110: 0x2F0 +
  // 0x100000 + 0x110 = 0x100400.
  plan.tail.assign(section.begin() + static_cast<std::ptrdiff_t>(gap.offset), section.end());
  plan.tail.resize(static_cast<std::size_t>(raw_size - gap.offset - gap.size), 0);
  out.insert(out.end(), section.begin(), section.begin() + static_cast<std::ptrdiff_t>(gap.offset));
  // The virtual size is the exact length, while the raw size written below includes the file
  // padding.
  Set32(out, placed.header + 8, static_cast<std::uint32_t>(section_size));
  Set32(out, placed.header + 12, placed.virtual_address);
  Set32(out, placed.header + 16, static_cast<std::uint32_t>(raw_size));
  Set32(out, placed.header + 20, placed.raw_pointer);

  Set32(out, l.optional + kSizeOfInitializedData, initialized);
  Set32(out, l.optional + kSizeOfImage, static_cast<std::uint32_t>(AlignUp(virtual_end, sa)));
  // Must equal the section's own address, or ParseLayout would reject the result when it is read
  // again.
  Set32(out, l.Directory(kResourceDirectory), static_cast<std::uint32_t>(va));
  Set32(out, l.Directory(kResourceDirectory) + 4, static_cast<std::uint32_t>(section_size));
  if (done.removed_signature) {
    Set32(out, l.Directory(kCertificateDirectory), 0);
    Set32(out, l.Directory(kCertificateDirectory) + 4, 0);
  }
  // A checksum of 0 means the stub's linker did not keep one; the loader checks it only
  // for drivers and system DLLs. Otherwise it must describe the new file.
  if (Get32(out, l.optional + kCheckSum) != 0) {
    // Zeroed now and filled in later, since the sum needs the archive bytes, which may not have
    // gone by yet. For a streamed plan, `checksum_updated` therefore relies on the caller storing
    // the value.
    Set32(out, l.optional + kCheckSum, 0);
    plan.checksum_offset = l.optional + kCheckSum;
    done.checksum_updated = true;
  }
  plan.info = done;
  return {};
}

// Marks the stub's archive resource as streamed, of `size` bytes, or stores `archive`.
std::string PlanArchive(const std::vector<std::uint8_t>& stub,
                        const std::vector<std::uint8_t>* archive, std::uint64_t size,
                        StreamedImage& plan) {
  plan = StreamedImage{};
  ResourceTree tree;
  std::string error = ReadImageResources(stub, tree);
  if (!error.empty()) return error;
  bool existed =
      SetResource(tree, ArchiveResourceType(), ArchiveResourceName(),
                  archive ? *archive : std::vector<std::uint8_t>(), ResourceId::Number(0));
  // A streamed archive was entered above with no bytes. It is now looked up by type and name and
  // given its size, so that the layout reserves the space without the data being in memory.
  if (!archive) {
    for (ResourceType& t : tree.types)
      if (t.id == ArchiveResourceType())
        for (ResourceName& n : t.names)
          if (n.id == ArchiveResourceName()) {
            n.languages.front().streamed = true;
            n.languages.front().streamed_size = size;
          }
  }
  error = PlanImage(stub, tree, plan);
  // Has to follow PlanImage, which resets the whole plan and would wipe the flag.
  plan.replaced = existed;
  return error;
}

// The parts must be added in file order, because a byte's weight depends on whether its file
// position is odd or even, and the field is skipped by position. Does nothing when the image keeps
// no checksum.
void FillChecksum(StreamedImage& plan, const std::vector<std::uint8_t>* middle) {
  if (!plan.checksum_offset) return;
  ImageChecksum sum(*plan.checksum_offset);
  sum.Add(plan.head.data(), plan.head.size());
  if (middle) sum.Add(middle->data(), middle->size());
  sum.Add(plan.tail.data(), plan.tail.size());
  Set32(plan.head, *plan.checksum_offset, sum.Value());
}

// Uses up the plan: the head is moved into `out`, so the checksum has to be stored in it
// beforehand. With no `middle`, the image is just head and tail.
std::string Join(StreamedImage& plan, const std::vector<std::uint8_t>* middle,
                 std::vector<std::uint8_t>& out, RewriteInfo* info) {
  FillChecksum(plan, middle);
  out = std::move(plan.head);
  if (middle) out.insert(out.end(), middle->begin(), middle->end());
  out.insert(out.end(), plan.tail.begin(), plan.tail.end());
  if (info) *info = plan.info;
  return {};
}

}  // namespace

ImageChecksum::ImageChecksum(std::size_t checksum_offset) : field_(checksum_offset) {}

// `position_` carries over between calls, so a file may be cut into pieces anywhere, even in the
// middle of a 16-bit word. The bytes 01 02 03 sum to 0x0201 + 0x0003 = 0x0204 whole, and to 0x01 +
// 0x0200 + 0x03 = 0x0204 when split after the first byte.
void ImageChecksum::Add(const std::uint8_t* bytes, std::size_t count) {
  // The field counts as 0; it lies in the headers, so only small pieces take the slow way.
  if (position_ < field_ + 4 && position_ + count > field_) {
    for (std::size_t i = 0; i < count; ++i, ++position_) {
      std::uint32_t b = position_ >= field_ && position_ < field_ + 4 ? 0 : bytes[i];
      sum_ += (position_ & 1) ? b << 8 : b;
    }
    return;
  }
  std::size_t i = 0;
  // A piece that starts at an odd position begins with the high half of a word whose low half was
  // added by an earlier call. Taking it alone makes the loop below start on an even position.
  if ((position_ & 1) && count) {
    sum_ += std::uint32_t{bytes[0]} << 8;
    i = 1;
  }
  // 16-bit words summed in 64 bits; the carries are folded back once, in Value(), which
  // gives the same 16-bit result as folding after every word.
  std::uint64_t sum = 0;
  for (; i + 1 < count; i += 2) sum += std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8;
  // A last unpaired byte counts as the low half of its word; the next call adds the high half if
  // more data follows.
  if (i < count) sum += bytes[i];
  sum_ += sum;
  position_ += count;
}

std::uint32_t ImageChecksum::Value() const {
  // Folds a copy, so reading the value does not disturb the running sum. 0x2FFFF folds to 0xFFFF +
  // 2 = 0x10001 and then to 0x0001 + 1 = 2. The loop repeats because one fold can itself produce a
  // carry.
  std::uint64_t sum = sum_;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // The length is added after folding and is not folded itself, so the result can exceed 16 bits.
  return static_cast<std::uint32_t>(sum + position_);
}

// `out` must not be the same vector as `image`, because it is cleared before the image is read. It
// stays empty when an error is returned.
std::string WriteImageResources(const std::vector<std::uint8_t>& image, const ResourceTree& tree,
                                std::vector<std::uint8_t>& out, RewriteInfo* info) {
  out.clear();
  StreamedImage plan;
  std::string error = PlanImage(image, tree, plan);
  if (!error.empty()) return error;
  // Nobody supplies the missing bytes on this route, and joining head and tail without them would
  // give a file shorter than its headers say.
  if (plan.streamed_size) return "the resource tree holds a streamed resource";
  return Join(plan, nullptr, out, info);
}

// As with WriteImageResources, `out` is cleared first and so must be neither `stub` nor `archive`.
// `replaced` and `info` are written only on success.
std::string EmbedArchive(const std::vector<std::uint8_t>& stub,
                         const std::vector<std::uint8_t>& archive, std::vector<std::uint8_t>& out,
                         RewriteInfo* info, bool* replaced) {
  out.clear();
  StreamedImage plan;
  std::string error = PlanArchive(stub, &archive, archive.size(), plan);
  if (!error.empty()) return error;
  if (replaced) *replaced = plan.replaced;
  return Join(plan, nullptr, out, info);
}

// The null archive selects the streamed route. The plan comes back with its checksum not yet
// filled in, as only the caller sees the archive's bytes.
std::string PlanStreamedArchive(const std::vector<std::uint8_t>& stub, std::uint64_t archive_size,
                                StreamedImage& plan) {
  return PlanArchive(stub, nullptr, archive_size, plan);
}

}  // namespace patchbuild
