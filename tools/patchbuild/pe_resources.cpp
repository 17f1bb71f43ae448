/*
 * Turns the bytes of a resource section into a ResourceTree, looks up or replaces a resource in
 * such a tree, and lays a tree out as section bytes again. SectionParser walks the section depth
 * first, checks each offset before reading there, and copies names and data, so a finished tree no
 * longer needs the input. BuildResourceSection goes the other way in two passes: it computes the
 * offsets, then writes tables and data at them, so both passes must visit entries in the same
 * order. Parsing and building report errors as text, with an empty string for success.
 */
#include "tools/patchbuild/pe_resources.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "core/little_endian.h"

namespace patchbuild {

namespace {

// In an entry's first field this bit marks the rest as the offset of a name string; in its second
// field it marks a subdirectory rather than a data entry. Such offsets therefore have only 31
// bits.
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kDirectorySize = 16;
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
constexpr std::uint64_t kNameCopyAllowance = 16;

std::string Hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// Rounds up by integer division, so `a` must not be zero: AlignUp(13, 8) is 20 / 8 * 8 = 16, and
// 16 stays 16.
std::size_t AlignUp(std::size_t v, std::size_t a) { return (v + a - 1) / a * a; }

// Stores little-endian without a bounds check, as Put32 does, so the buffer must already have its
// final size.
void Put16(std::vector<std::uint8_t>& b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<std::uint8_t>(v);
  b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One directory entry as stored, flag bits included. ReadId interprets `name`; Subdirectory or
// ReadData interprets `target`, depending on the level.
struct RawEntry {
  std::uint32_t name;
  std::uint32_t target;
};

// Holds the state of one parse. It borrows the section's bytes, and its totals and visited set
// only grow, so an instance serves a single Parse call: a second would find the root already
// visited.
class SectionParser {
 public:
  SectionParser(const std::uint8_t* data, std::size_t size, std::uint32_t rva)
      : data_(data), size_(size), rva_(rva) {}

  // The nested loops mirror the tree's levels. Each subtree is completed in a local object and
  // then moved into its parent, so an error midway leaves `tree` partly filled;
  // ParseResourceSection clears it then.
  std::string Parse(ResourceTree& tree) {
    std::vector<RawEntry> types;
    if (!ReadDirectory(0, "root", tree.directory, types)) return error_;
    for (const RawEntry& t : types) {
      ResourceType type;
      std::vector<RawEntry> names;
      if (!ReadId(t.name, type.id) || !Subdirectory(t, "type", type.directory, names))
        return error_;
      for (const RawEntry& n : names) {
        ResourceName name;
        std::vector<RawEntry> languages;
        if (!ReadId(n.name, name.id) || !Subdirectory(n, "name", name.directory, languages))
          return error_;
        for (const RawEntry& l : languages) {
          ResourceLanguage language;
          if (!ReadId(l.name, language.id) || !ReadData(l, language)) return error_;
          name.languages.push_back(std::move(language));
        }
        type.names.push_back(std::move(name));
      }
      tree.types.push_back(std::move(type));
    }
    return {};
  }

 private:
  // Returns false so that a check can record its message and fail in one statement; the false
  // travels up to Parse, which returns error_.
  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // Comparing `len` with what remains after `off` avoids the sum off + len, which could wrap. With
  // a size of 100, offset 96 and length 8 fail because 8 > 4, while length 0 at offset 100 passes.
  bool Fits(std::uint64_t off, std::uint64_t len) const {
    return off <= size_ && len <= size_ - off;
  }
  std::uint16_t U16(std::size_t off) const { return ESLReadLE16(data_ + off); }
  std::uint32_t U32(std::size_t off) const { return ESLReadLE32(data_ + off); }

  bool ReadDirectory(std::uint32_t off, const char* level, DirectoryHeader& header,
                     std::vector<RawEntry>& entries) {
    // With the depth fixed at three, a directory met a second time can only be a shared
    // or looping table; refusing it keeps the work bounded by the section's size.
    if (!visited_.insert(off).second)
      return Fail(std::string("resource ") + level + " directory at " + Hex(off) +
                  " is reached twice (shared or looping)");
    if (!Fits(off, kDirectorySize))
      return Fail(std::string("resource ") + level + " directory at " + Hex(off) +
                  " lies outside the resource section");
    header.characteristics = U32(off);
    header.time_date_stamp = U32(off + 4);
    header.major_version = U16(off + 8);
    header.minor_version = U16(off + 10);
    // The stored counts of named and numeric entries are added in 64 bits, giving at most 131070.
    // The split is not kept: each entry's own high bit tells its kind, and CountNamed counts again
    // on writing.
    std::uint64_t count = std::uint64_t{U16(off + 12)} + U16(off + 14);
    if (!Fits(off + kDirectorySize, count * kEntrySize))
      return Fail(std::string("resource ") + level + " directory at " + Hex(off) + " has " +
                  std::to_string(count) + " entries that run past the resource section");
    entries.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
      std::size_t e = off + kDirectorySize + i * kEntrySize;
      entries.push_back({U32(e), U32(e + 4)});
    }
    return true;
  }

  bool Subdirectory(const RawEntry& entry, const char* level, DirectoryHeader& header,
                    std::vector<RawEntry>& entries) {
    if (!(entry.target & kHighBit))
      return Fail(std::string("resource tree ends early: a data entry stands where a ") + level +
                  " directory belongs");
    return ReadDirectory(entry.target & ~kHighBit, level, header, entries);
  }

  // A number is the field itself. A name is found through its offset: a 16-bit length in UTF-16
  // units, then the units, with no terminator expected.
  bool ReadId(std::uint32_t field, ResourceId& id) {
    if (!(field & kHighBit)) {
      id = ResourceId::Number(field);
      return true;
    }
    std::uint32_t off = field & ~kHighBit;
    if (!Fits(off, 2)) return Fail("resource name at " + Hex(off) + " lies outside the section");
    std::uint16_t length = U16(off);
    if (!Fits(off + 2u, std::uint64_t{length} * 2))
      return Fail("resource name at " + Hex(off) + " runs past the resource section");
    // Entries may share one stored name, and each gets a copy: without a bound, a section
    // of many small directories naming one 64K-character string would take gigabytes.
    // Sound trees share short names among a few types, far within this allowance.
    copied_names_ += 2 + 2 * std::uint64_t{length};
    // The fixed 65,536 bytes on top give small sections room: a section of 1,000 bytes allows
    // 16,000 + 65,536 = 81,536 bytes of copies.
    if (copied_names_ > kNameCopyAllowance * std::uint64_t{size_} + 0x10000)
      return Fail("resource names are shared by too many entries: their copies exceed " +
                  std::to_string(kNameCopyAllowance) + " times the resource section");
    std::u16string name(length, u'\0');
    for (std::uint16_t i = 0; i < length; ++i)
      name[i] = static_cast<char16_t>(U16(off + 2 + 2 * i));
    id = ResourceId::Name(std::move(name));
    return true;
  }

  bool ReadData(const RawEntry& entry, ResourceLanguage& language) {
    if (entry.target & kHighBit)
      return Fail("resource tree is deeper than type, name and language");
    std::uint32_t off = entry.target;
    if (!Fits(off, kDataEntrySize))
      return Fail("resource data entry at " + Hex(off) + " lies outside the resource section");
    std::uint32_t rva = U32(off);
    std::uint32_t size = U32(off + 4);
    language.code_page = U32(off + 8);
    language.reserved = U32(off + 12);
    // Data entries hold addresses in the mapped image, not section offsets, so the section's own
    // address is subtracted; the first test keeps that from wrapping. With the section at 0x5000,
    // address 0x5100 is offset 0x100.
    if (rva < rva_ || !Fits(rva - rva_, size))
      return Fail("resource data at address " + Hex(rva) + " (" + std::to_string(size) +
                  " bytes) lies outside the resource section");
    // Distinct data cannot add up to more than the section; more means entries share or
    // overlap their bytes, and copying them could take memory without bound.
    total_data_ += size;
    // In a section of 4,096 bytes, two entries of 3,000 bytes each fit alone, but the second
    // brings the total to 6,000 and is refused before its bytes are copied.
    if (total_data_ > size_)
      return Fail("resource data entries overlap: together they exceed the resource section");
    const std::uint8_t* begin = data_ + (rva - rva_);
    language.data.assign(begin, begin + size);
    return true;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::uint32_t rva_;
  std::set<std::uint32_t> visited_;
  std::uint64_t total_data_ = 0;
  std::uint64_t copied_names_ = 0;
  std::string error_;
};

// Named entries first, each group in stored order: the directory's two counts require it.
template <class T>
std::vector<const T*> EntryOrder(const std::vector<T>& items) {
  // The pointers refer into `items`, so that vector must not change while the order is in use.
  std::vector<const T*> order;
  for (const T& item : items)
    if (item.id.named) order.push_back(&item);
  for (const T& item : items)
    if (!item.id.named) order.push_back(&item);
  return order;
}

// Gives the size of the leading group that EntryOrder produces, so the count in a directory's
// header agrees with the entries written after it.
template <class T>
std::uint16_t CountNamed(const std::vector<T>& items) {
  return static_cast<std::uint16_t>(
      std::count_if(items.begin(), items.end(), [](const T& i) { return i.id.named; }));
}

template <class T>
void InsertSorted(std::vector<T>& items, T item) {
  // Before the first entry that sorts after it: a sorted directory stays sorted and an
  // unsorted one keeps its order otherwise.
  auto at = std::find_if(items.begin(), items.end(), [&](const T& e) { return item.id < e.id; });
  items.insert(at, std::move(item));
}

}  // namespace

ResourceId ResourceId::Number(std::uint32_t n) {
  ResourceId id;
  id.number = n;
  return id;
}

ResourceId ResourceId::Name(std::u16string s) {
  ResourceId id;
  id.named = true;
  id.name = std::move(s);
  return id;
}

bool ResourceId::operator==(const ResourceId& other) const {
  // Only the member that `named` selects is compared; the other has no influence on equality or
  // order.
  if (named != other.named) return false;
  return named ? name == other.name : number == other.number;
}

bool ResourceId::operator<(const ResourceId& other) const {
  if (named != other.named) return named;
  return named ? name < other.name : number < other.number;
}

const ResourceLanguage* ResourceTree::Find(const ResourceId& type, const ResourceId& name) const {
  for (const ResourceType& t : types) {
    if (t.id != type) continue;
    for (const ResourceName& n : t.names) {
      if (n.id != name) continue;
      return n.languages.empty() ? nullptr : &n.languages.front();
    }
    // The first type that matches ends the search, even if a later type with the same id holds the
    // name.
    return nullptr;
  }
  return nullptr;
}

std::string ParseResourceSection(const std::uint8_t* section, std::size_t size,
                                 std::uint32_t section_rva, ResourceTree& tree) {
  tree = ResourceTree{};
  std::string error = SectionParser(section, size, section_rva).Parse(tree);
  if (!error.empty()) tree = ResourceTree{};
  return error;
}

// Offsets here count as in the finished section, streamed bytes included; only `at` converts them
// to positions in `out`. `out` is sized after the last check, so a refused tree leaves it empty
// and `gap` zeroed.
std::string BuildResourceSection(const ResourceTree& tree, std::uint32_t section_rva,
                                 std::vector<std::uint8_t>& out, SectionGap* gap) {
  out.clear();
  if (gap) *gap = SectionGap{};
  auto types = EntryOrder(tree.types);
  std::vector<std::vector<const ResourceName*>> names;  // per type, in written order
  std::vector<const ResourceName*> all_names;
  std::vector<const ResourceLanguage*> all_languages;
  for (const ResourceType* t : types) {
    names.push_back(EntryOrder(t->names));
    for (const ResourceName* n : names.back()) {
      // These flat lists fix the order of the name directories and of the data entries; the
      // writing pass below relies on it.
      all_names.push_back(n);
      for (const ResourceLanguage* l : EntryOrder(n->languages)) all_languages.push_back(l);
    }
  }

  // Sizes first, in 64 bits, so that a huge tree is refused rather than wrapped.
  std::uint64_t end = kDirectorySize + kEntrySize * types.size();
  for (const ResourceType* t : types) end += kDirectorySize + kEntrySize * t->names.size();
  for (const ResourceName* n : all_names) end += kDirectorySize + kEntrySize * n->languages.size();

  std::map<std::u16string, std::uint64_t> strings;
  auto add_string = [&](const ResourceId& id) {
    // A name used by several entries is stored once, at the offset its first use fixes.
    if (!id.named || strings.count(id.name)) return;
    strings[id.name] = end;
    end += 2 + 2 * std::uint64_t{id.name.size()};
  };
  for (const ResourceType* t : types) add_string(t->id);
  for (const ResourceName* n : all_names) add_string(n->id);
  for (const ResourceLanguage* l : all_languages) add_string(l->id);
  for (const auto& s : strings)
    if (s.first.size() > 0xFFFF) return "resource name longer than 65535 characters";

  // Each string takes an even number of bytes, so two bytes of padding may be needed before the
  // data entries.
  end = AlignUp(end, 4);
  const std::uint64_t data_entries = end;
  end += kDataEntrySize * all_languages.size();
  // Directory entries address data entries with 31 bits; the data itself by 32-bit address.
  if (end > 0x7FFFFFFF) return "resource directory too large (" + std::to_string(end) + " bytes)";
  std::vector<std::uint64_t> data_offsets;
  SectionGap streamed;
  bool have_streamed = false;
  for (const ResourceLanguage* l : all_languages) {
    end = AlignUp(end, 8);
    data_offsets.push_back(end);
    if (l->streamed) {
      if (!gap || have_streamed) return "more than one streamed resource, or nowhere to stream it";
      have_streamed = true;
      streamed = {end, l->streamed_size};
    }
    end += l->Size();
  }
  // Data entries store section_rva plus an offset in 32 bits, so the room left for the section
  // shrinks as its address grows.
  if (end > 0xFFFFFFFFull - section_rva)
    return "resource section too large (" + std::to_string(end) + " bytes)";

  // Offsets past the gap move down by its size in `out`.
  auto at = [&](std::uint64_t off) {
    // With a gap of 1,000 bytes at 88, data at offset 1088 lands at 88 in `out`, while data before
    // the gap keeps its offset.
    return static_cast<std::size_t>(
        off >= streamed.offset + streamed.size && have_streamed ? off - streamed.size : off);
  };
  // The zero fill also supplies the alignment padding, which nothing below writes.
  out.assign(static_cast<std::size_t>(end - streamed.size), 0);
  std::size_t next_dir = 0;
  // Writes a table's header at next_dir and returns the offset of its first entry, which the
  // caller fills in. next_dir advances by what the size pass counted for the table, so calls must
  // come in layout order.
  auto write_directory = [&](const DirectoryHeader& h, std::uint16_t named, std::size_t count) {
    std::size_t off = next_dir;
    Put32(out, off, h.characteristics);
    Put32(out, off + 4, h.time_date_stamp);
    Put16(out, off + 8, h.major_version);
    Put16(out, off + 10, h.minor_version);
    Put16(out, off + 12, named);
    Put16(out, off + 14, static_cast<std::uint16_t>(count - named));
    next_dir += kDirectorySize + kEntrySize * count;
    return off + kDirectorySize;
  };
  auto id_field = [&](const ResourceId& id) {
    // The offset cannot collide with the flag: the size check above kept the strings below
    // 0x80000000.
    return id.named ? static_cast<std::uint32_t>(strings[id.name]) | kHighBit : id.number;
  };

  // Level order: the root, every type's directory, every name's directory. The offset of
  // each child directory is known once the directories before it are counted.
  std::size_t child = kDirectorySize + kEntrySize * types.size();
  std::size_t entry = write_directory(tree.directory, CountNamed(tree.types), types.size());
  for (const ResourceType* t : types) {
    Put32(out, entry, id_field(t->id));
    Put32(out, entry + 4, static_cast<std::uint32_t>(child) | kHighBit);
    entry += kEntrySize;
    child += kDirectorySize + kEntrySize * t->names.size();
  }
  // `child` is not reset between levels: after the loop above it stands just past the last type's
  // directory, where the first name's directory begins.
  for (std::size_t ti = 0; ti < types.size(); ++ti) {
    entry = write_directory(types[ti]->directory, CountNamed(types[ti]->names), names[ti].size());
    for (const ResourceName* n : names[ti]) {
      Put32(out, entry, id_field(n->id));
      Put32(out, entry + 4, static_cast<std::uint32_t>(child) | kHighBit);
      entry += kEntrySize;
      child += kDirectorySize + kEntrySize * n->languages.size();
    }
  }
  // Runs on across names, so that each entry points to the data entry of the same position in
  // all_languages.
  std::size_t language_index = 0;
  for (const ResourceName* n : all_names) {
    entry = write_directory(n->directory, CountNamed(n->languages), n->languages.size());
    for (std::size_t i = 0; i < n->languages.size(); ++i, ++language_index) {
      const ResourceLanguage* l = all_languages[language_index];
      Put32(out, entry, id_field(l->id));
      Put32(out, entry + 4,
            static_cast<std::uint32_t>(data_entries + kDataEntrySize * language_index));
      entry += kEntrySize;
    }
  }

  for (const auto& s : strings) {
    std::size_t off = static_cast<std::size_t>(s.second);
    Put16(out, off, static_cast<std::uint16_t>(s.first.size()));
    for (std::size_t i = 0; i < s.first.size(); ++i) Put16(out, off + 2 + 2 * i, s.first[i]);
  }
  for (std::size_t i = 0; i < all_languages.size(); ++i) {
    const ResourceLanguage* l = all_languages[i];
    std::size_t off = static_cast<std::size_t>(data_entries + kDataEntrySize * i);
    // The address uses the full offset, since the gap will be filled in the finished image; only
    // the copy into `out` goes through `at`.
    Put32(out, off, section_rva + static_cast<std::uint32_t>(data_offsets[i]));
    Put32(out, off + 4, static_cast<std::uint32_t>(l->Size()));
    Put32(out, off + 8, l->code_page);
    Put32(out, off + 12, l->reserved);
    if (!l->streamed)
      std::copy(l->data.begin(), l->data.end(),
                out.begin() + static_cast<std::ptrdiff_t>(at(data_offsets[i])));
  }
  if (gap) *gap = streamed;
  return {};
}

bool SetResource(ResourceTree& tree, const ResourceId& type, const ResourceId& name,
                 std::vector<std::uint8_t> data, const ResourceId& new_language) {
  auto t = std::find_if(tree.types.begin(), tree.types.end(),
                        [&](const ResourceType& e) { return e.id == type; });
  if (t == tree.types.end()) {
    ResourceType added;
    added.id = type;
    InsertSorted(tree.types, std::move(added));
    // Inserting can move the vector's elements and invalidates the old iterator, so the entry is
    // looked up again. The same holds for `n` below.
    t = std::find_if(tree.types.begin(), tree.types.end(),
                     [&](const ResourceType& e) { return e.id == type; });
  }
  auto n = std::find_if(t->names.begin(), t->names.end(),
                        [&](const ResourceName& e) { return e.id == name; });
  // A name that is present but has no languages counts as new: there is no first language to keep,
  // so `new_language` applies.
  bool existed = n != t->names.end() && !n->languages.empty();
  if (n == t->names.end()) {
    ResourceName added;
    added.id = name;
    InsertSorted(t->names, std::move(added));
    n = std::find_if(t->names.begin(), t->names.end(),
                     [&](const ResourceName& e) { return e.id == name; });
  }
  ResourceLanguage language;
  language.id = new_language;
  if (existed) {
    // The patcher reads the first language of the name; the rest would be stale copies.
    language = std::move(n->languages.front());
  }
  // Must follow the move above, which brings the old bytes along with the id and code page.
  language.data = std::move(data);
  n->languages.clear();
  n->languages.push_back(std::move(language));
  return existed;
}

}  // namespace patchbuild
