// Helpers for the archive tests: a file object over a byte vector that can be told to
// refuse writes, a trace recorder, and little-endian builders for hand-made containers.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/processor.h"
#include "io/file_object.h"

namespace archive_test {

using Bytes = std::vector<std::uint8_t>;

// Duplicates share the bytes and keep positions of their own.
class VectorFile : public ESLFileObject {
 public:
  explicit VectorFile(std::uint32_t flags = modeRead, Bytes bytes = {})
      : m_data(std::make_shared<Bytes>(std::move(bytes))) {
    m_openFlags = flags;
  }
  VectorFile(std::shared_ptr<Bytes> data, std::uint32_t flags) : m_data(std::move(data)) {
    m_openFlags = flags;
  }

  const Bytes& bytes() const { return *m_data; }
  // Writes stop (short) once the file would grow past this many bytes.
  void limitSize(std::uint64_t limit) { m_limit = limit; }

  ESLFileObject* Duplicate() override {
    auto* copy = new VectorFile(m_data, m_openFlags);
    copy->m_position = m_position;
    return copy;
  }
  std::uint32_t Read(void* buffer, std::uint32_t count) override {
    if (m_position >= m_data->size()) return 0;
    std::uint64_t n = std::min<std::uint64_t>(count, m_data->size() - m_position);
    std::memcpy(buffer, m_data->data() + m_position, n);
    m_position += n;
    return static_cast<std::uint32_t>(n);
  }
  std::uint32_t Write(const void* buffer, std::uint32_t count) override {
    std::uint64_t end = m_position + count;
    if (end > m_limit) end = m_limit < m_position ? m_position : m_limit;
    std::uint64_t n = end - m_position;
    if (end > m_data->size()) m_data->resize(end);
    if (n) std::memcpy(m_data->data() + m_position, buffer, n);
    m_position = end;
    return static_cast<std::uint32_t>(n);
  }
  std::uint32_t GetLength() override { return static_cast<std::uint32_t>(GetLargeLength()); }
  std::uint32_t Seek(std::int32_t distance, int origin) override {
    return static_cast<std::uint32_t>(SeekLarge(distance, origin));
  }
  std::uint32_t GetPosition() override { return static_cast<std::uint32_t>(m_position); }
  std::uint64_t GetLargeLength() override { return m_data->size(); }
  std::uint64_t GetLargePosition() override { return m_position; }
  std::uint64_t SeekLarge(std::int64_t distance, int origin) override {
    std::int64_t base = origin == FromCurrent ? static_cast<std::int64_t>(m_position)
                        : origin == FromEnd   ? static_cast<std::int64_t>(m_data->size())
                                              : 0;
    std::int64_t target = base + distance;
    if (target < 0) return 0;  // refused, like a disk file: the position stays
    m_position = static_cast<std::uint64_t>(target);
    return m_position;
  }
  int SetEndOfFile() override {
    m_data->resize(m_position);
    return 0;
  }

 private:
  std::shared_ptr<Bytes> m_data;
  std::uint64_t m_position = 0;
  std::uint64_t m_limit = ~std::uint64_t{0};
};

// Records the library's trace texts (code page 932) while it lives.
class TraceRecorder {
 public:
  TraceRecorder() {
    s_texts.clear();
    m_previous = ESLSetTraceSink(&Sink);
  }
  ~TraceRecorder() { ESLSetTraceSink(m_previous); }
  const std::vector<std::string>& texts() const { return s_texts; }
  bool saw(const char* text) const {
    for (const auto& t : s_texts)
      if (t == text) return true;
    return false;
  }
  void clear() { s_texts.clear(); }

 private:
  static void Sink(const char* text) { s_texts.emplace_back(text ? text : ""); }
  static inline std::vector<std::string> s_texts;
  PFUNC_ESL_TRACE m_previous;
};

// Little-endian byte building.
inline void put(Bytes& b, const void* p, std::size_t n) {
  const auto* c = static_cast<const std::uint8_t*>(p);
  b.insert(b.end(), c, c + n);
}
inline void put(Bytes& b, const char* text) { put(b, text, std::strlen(text)); }
inline void putU16(Bytes& b, std::uint16_t v) {
  b.resize(b.size() + 2);
  ESLWriteLE16(b.data() + b.size() - 2, v);
}
inline void putU32(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  ESLWriteLE32(b.data() + b.size() - 4, v);
}
inline void putU64(Bytes& b, std::uint64_t v) {
  b.resize(b.size() + 8);
  ESLWriteLE64(b.data() + b.size() - 8, v);
}
inline std::uint32_t getU32(const Bytes& b, std::size_t at) { return ESLReadLE32(b.data() + at); }
inline std::uint64_t getU64(const Bytes& b, std::size_t at) { return ESLReadLE64(b.data() + at); }

// A container header: magic, file id, reserved word, then 48 bytes of description area.
inline Bytes containerHeader(std::uint32_t fileId = 0x02000400, std::uint32_t reserved = 0,
                             std::uint64_t rootLength = 0) {
  Bytes b;
  put(b, "Zorvi\x1A", 6);
  b.push_back(0);
  b.push_back(0);
  putU32(b, fileId);
  putU32(b, reserved);
  Bytes desc(32, 0);
  std::memcpy(desc.data(), "ERISA-Archive file", 18);
  put(b, desc.data(), desc.size());
  putU64(b, 0);
  putU64(b, rootLength);
  return b;
}

inline void putRecord(Bytes& b, const char* tag, const Bytes& body) {
  put(b, tag, 8);
  putU64(b, body.size());
  put(b, body.data(), body.size());
}

struct EntrySpec {
  std::string name;  // stored with a zero byte
  std::uint64_t length = 0;
  std::uint32_t attribute = 0;
  std::uint32_t encodeType = 0;
  std::uint64_t offset = 0;
};

// A "DirEntry" body; every entry gets the time stamp 35 36 14 01 09 0B D9 07.
inline Bytes dirEntryBody(const std::vector<EntrySpec>& entries) {
  Bytes b;
  putU32(b, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) {
    putU64(b, e.length);
    putU32(b, e.attribute);
    putU32(b, e.encodeType);
    putU64(b, e.offset);
    const std::uint8_t stamp[8] = {0x35, 0x36, 0x14, 0x01, 0x09, 0x0B, 0xD9, 0x07};
    put(b, stamp, 8);
    putU32(b, 0);
    putU32(b, static_cast<std::uint32_t>(e.name.size() + 1));
    put(b, e.name.c_str(), e.name.size() + 1);
  }
  return b;
}

inline Bytes pattern(std::size_t n, std::uint32_t seed = 1) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 12345;
  for (auto& c : b) {
    x = x * 1103515245u + 12345;
    c = static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

// An archive whose folders share records: each of `levels` directories holds two folders,
// "a" and "b", that both point at one record, the next directory; the last is empty.
// A few KB of it name 2^levels folders, which a walk must refuse rather than follow.
inline Bytes sharedRecordsArchive(int levels) {
  Bytes body;
  putRecord(body, "DirEntry", dirEntryBody({}));
  for (int i = 0; i < levels; ++i) {
    const std::uint32_t folder = 0x10;  // the directory attribute
    std::vector<EntrySpec> specs = {{"a", 0, folder}, {"b", 0, folder}};
    const std::uint64_t at = 16 + dirEntryBody(specs).size();
    for (auto& spec : specs) spec.offset = at;
    Bytes outer;
    putRecord(outer, "DirEntry", dirEntryBody(specs));
    putRecord(outer, "filedata", body);
    body = std::move(outer);
  }
  Bytes b = containerHeader(0x02000400, 0, body.size());
  put(b, body.data(), body.size());
  return b;
}

}  // namespace archive_test
