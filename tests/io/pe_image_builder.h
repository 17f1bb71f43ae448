// Test helpers: a file object over bytes in memory, and a writer of small PE images whose
// resource tree the tests then damage byte by byte.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "io/file_object.h"

namespace testing_pe {

// Serves reads from its own vector and refuses writes by returning 0. The position is 64-bit and
// may lie past the end, where reads return 0 bytes.
class BytesFile : public ESLFileObject {
 public:
  explicit BytesFile(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  ESLFileObject* Duplicate() override { return nullptr; }
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override {
    // The comparison comes first because the unsigned subtraction would wrap when the position is
    // past the end. With 10 bytes and position 8, a request for 4 gets 2.
    std::uint64_t left = m_pos < m_bytes.size() ? m_bytes.size() - m_pos : 0;
    std::uint32_t n = bytes < left ? bytes : static_cast<std::uint32_t>(left);
    if (n) std::memcpy(buffer, m_bytes.data() + m_pos, n);
    m_pos += n;
    // Counts calls, including those that return nothing.
    ++reads;
    return n;
  }
  std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
  std::uint32_t GetLength() override { return static_cast<std::uint32_t>(m_bytes.size()); }
  std::uint32_t Seek(std::int32_t distance, int origin) override {
    return static_cast<std::uint32_t>(SeekLarge(distance, origin));
  }
  std::uint64_t SeekLarge(std::int64_t distance, int origin) override {
    // An origin other than current or end counts as the beginning.
    std::int64_t base = origin == FromCurrent ? static_cast<std::int64_t>(m_pos)
                        : origin == FromEnd   ? static_cast<std::int64_t>(m_bytes.size())
                                              : 0;
    // A target before the start leaves the position as it was. A seek to the start also returns 0,
    // so only the position tells the two apart.
    if (base + distance < 0) return 0;
    m_pos = static_cast<std::uint64_t>(base + distance);
    return m_pos;
  }
  std::uint32_t GetPosition() override { return static_cast<std::uint32_t>(m_pos); }
  std::uint64_t GetLargePosition() override { return m_pos; }
  std::uint64_t GetLargeLength() override { return m_bytes.size(); }

  std::uint64_t reads = 0;

 private:
  std::vector<std::uint8_t> m_bytes;
  std::uint64_t m_pos = 0;
};

// One leaf of the tree. A non-empty text wins over the number beside it. Type, name and language
// together must be unique within a list, because a repeat would take over the same leaf.
struct Resource {
  std::u16string type;  // empty: numeric typeId
  std::uint16_t typeId = 0;
  std::u16string name;  // empty: numeric nameId
  std::uint16_t nameId = 0;
  std::uint16_t language = 0;
  std::string data;
};

// The data entry of resource i is at file offset rsrc + dataEntries[i]. Its first field is a
// virtual address, so the data lies at that value - virtualAddress + rsrc.
struct Image {
  std::vector<std::uint8_t> bytes;
  std::uint32_t sectionHeaderAt = 0;  // the ".rsrc" section header
  std::uint32_t rsrc = 0;             // file offset of the resource section
  std::uint32_t virtualAddress = 0;
  // Section-relative offsets of each resource's data entry, in the order given.
  std::vector<std::uint32_t> dataEntries;

  // These helpers work in place and never extend bytes, so the whole value must lie within it.
  void Put16(std::size_t at, std::uint16_t v) { ESLWriteLE16(&bytes[at], v); }
  void Put32(std::size_t at, std::uint32_t v) { ESLWriteLE32(&bytes[at], v); }
  std::uint32_t Get32(std::size_t at) const { return ESLReadLE32(&bytes[at]); }
};

struct Layout {
  bool pe32plus = false;
  bool reverseData = false;  // the last resource's data first
};

// Lays the tree out as linkers do: the directories breadth first, in the order given
// (callers list text names first, as the format requires), then the data entries, the
// name strings, and the data.
inline Image BuildImage(const std::vector<Resource>& resources, Layout layout = {}) {
  // Below the root come types, then names, then languages. Only languages are leaves; resource
  // stays -1 on the levels above.
  struct Node {
    bool isText;
    std::u16string text;
    std::uint16_t id;
    std::vector<Node> children;
    int resource = -1;  // leaves
  };
  auto same = [](const Node& n, const std::u16string& text, std::uint16_t id) {
    return n.isText == !text.empty() && (n.isText ? n.text == text : n.id == id);
  };
  // Finds or adds a child. The reference holds only until the next child is added to the same
  // parent, so the loop below looks up every level afresh for each resource.
  auto child = [&](Node& parent, const std::u16string& text, std::uint16_t id) -> Node& {
    for (auto& c : parent.children) {
      if (same(c, text, id)) return c;
    }
    parent.children.push_back(Node{!text.empty(), text, id, {}, -1});
    return parent.children.back();
  };
  Node root{false, u"", 0, {}, -1};
  for (std::size_t i = 0; i < resources.size(); ++i) {
    const Resource& r = resources[i];
    Node& t = child(root, r.type, r.typeId);
    Node& n = child(t, r.name, r.nameId);
    Node& l = child(n, u"", r.language);
    l.resource = static_cast<int>(i);
  }

  // Offsets into sec are kept rather than pointers, because a resize may move it.
  std::vector<std::uint8_t> sec;
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    sec[at] = v & 0xFF;
    sec[at + 1] = (v >> 8) & 0xFF;
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) sec[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  const std::uint32_t va = 0x3000;
  // Directories, breadth first.
  std::vector<std::pair<std::size_t, Node*>> entrySlots;  // entry position, node
  std::vector<Node*> queue{&root};
  std::vector<std::size_t> queueAt;
  // The queue grows while it is walked, so the loop uses an index. For one resource with numeric
  // keys the directories land at 0, 24 and 48, its data entry at 72 and its data at 88.
  for (std::size_t q = 0; q < queue.size(); ++q) {
    Node* d = queue[q];
    std::size_t at = sec.size();
    queueAt.push_back(at);
    sec.resize(at + 16 + 8 * d->children.size());
    std::uint32_t named = 0;
    for (auto& c : d->children) named += c.isText;
    put16(at + 12, named);
    put16(at + 14, static_cast<std::uint32_t>(d->children.size()) - named);
    for (std::size_t k = 0; k < d->children.size(); ++k) {
      entrySlots.push_back({at + 16 + 8 * k, &d->children[k]});
      if (d->children[k].resource < 0) queue.push_back(&d->children[k]);
    }
  }
  // Subdirectory pointers.
  for (auto& [slot, node] : entrySlots) {
    // A child's directory position is known only once the pass above is over. Leaves are not in
    // the queue; their slots receive a data entry offset further down.
    for (std::size_t q = 0; q < queue.size(); ++q) {
      if (queue[q] == node) put32(slot + 4, 0x80000000u | static_cast<std::uint32_t>(queueAt[q]));
    }
  }
  // Data entries.
  std::vector<std::uint32_t> dataEntries(resources.size());
  for (auto& [slot, node] : entrySlots) {
    if (node->resource < 0) continue;
    std::size_t at = sec.size();
    sec.resize(at + 16);
    put32(slot + 4, static_cast<std::uint32_t>(at));
    // Indexed by resource, since the tree order can differ from the order given.
    dataEntries[node->resource] = static_cast<std::uint32_t>(at);
  }
  // Name strings.
  for (auto& [slot, node] : entrySlots) {
    if (node->isText) {
      std::size_t at = sec.size();
      // A 16-bit count of code units, then the units with no terminator.
      sec.resize(at + 2 + 2 * node->text.size());
      put16(at, static_cast<std::uint32_t>(node->text.size()));
      for (std::size_t k = 0; k < node->text.size(); ++k) put16(at + 2 + 2 * k, node->text[k]);
      put32(slot, 0x80000000u | static_cast<std::uint32_t>(at));
    } else {
      put32(slot, node->id);
    }
  }
  // Data.
  std::vector<std::size_t> order(resources.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = layout.reverseData ? order.size() - 1 - i : i;
  for (std::size_t i : order) {
    sec.resize((sec.size() + 7) & ~std::size_t{7});
    std::size_t at = sec.size();
    sec.resize(at + resources[i].data.size());
    std::memcpy(sec.data() + at, resources[i].data.data(), resources[i].data.size());
    // Unlike the other offsets, this one is a virtual address: data at 88 is stored as 0x3058.
    put32(dataEntries[i], va + static_cast<std::uint32_t>(at));
    put32(dataEntries[i] + 4, static_cast<std::uint32_t>(resources[i].data.size()));
  }
  sec.resize((sec.size() + 0x1FF) & ~std::size_t{0x1FF});

  Image image;
  const std::uint32_t peAt = 0x40;
  const std::uint16_t optional = layout.pe32plus ? 240 : 224;
  const std::uint32_t tableAt = peAt + 24 + optional;
  const std::uint32_t sections = 2;
  const std::uint32_t rsrcAt = 0x400;
  // The headers end at 408 at the latest (64 + 24 + 240 + two of 40), so they fit. The resource
  // section is appended at the end of this block, so the block must be exactly rsrcAt bytes long.
  image.bytes.assign(rsrcAt, 0);
  image.bytes[0] = 'M';
  image.bytes[1] = 'Z';
  image.Put32(60, peAt);
  std::memcpy(image.bytes.data() + peAt, "PE\0\0", 4);
  image.Put16(peAt + 4, layout.pe32plus ? 0x8664 : 0x14C);
  image.Put16(peAt + 6, sections);
  image.Put16(peAt + 20, optional);
  image.Put16(peAt + 24, layout.pe32plus ? 0x20B : 0x10B);
  // A code section first, then the resources.
  std::memcpy(image.bytes.data() + tableAt, ".text\0\0\0", 8);
  image.Put32(tableAt + 12, 0x1000);
  image.Put32(tableAt + 16, 0x200);
  // The code section's raw range, 0x200 to 0x400, ends where the resources begin; its bytes stay
  // zero.
  image.Put32(tableAt + 20, 0x200);
  std::uint32_t rsrcHeader = tableAt + 40;
  std::memcpy(image.bytes.data() + rsrcHeader, ".rsrc\0\0\0", 8);
  image.Put32(rsrcHeader + 8, static_cast<std::uint32_t>(sec.size()));
  image.Put32(rsrcHeader + 12, va);
  image.Put32(rsrcHeader + 16, static_cast<std::uint32_t>(sec.size()));
  image.Put32(rsrcHeader + 20, rsrcAt);
  image.bytes.insert(image.bytes.end(), sec.begin(), sec.end());
  image.sectionHeaderAt = rsrcHeader;
  image.rsrc = rsrcAt;
  image.virtualAddress = va;
  image.dataEntries = dataEntries;
  return image;
}

}  // namespace testing_pe
