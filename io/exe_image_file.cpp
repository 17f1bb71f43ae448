#include "io/exe_image_file.h"

#include <cstring>

#include "core/heap.h"
#include "core/little_endian.h"
#include "platform/text.h"

ESL_IMPLEMENT_TYPE_INFO(EXEImageFileObject, "EXEImageFileObject")

namespace {

const char kNotPEImage[] = "有効な PE イメージファイルではありません。";
const char kNoResourceSection[] = "リソースセクションがありません。";
const char kTypeNotFound[] = "リソースタイプが見つかりません。";
const char kNameNotFound[] = "リソース識別子が見つかりません。";
const char kLanguageNotFound[] = "言語識別子が見つかりません。";
const char kBadDataEntry[] = "データエントリが不正です。";
const char kOutsideHeaders[] = "リソースデータが見つかりませんでした。";
const char kImageNotOpen[] = "OpenPEImageFile 関数でイメージファイルが開かれていません。";

constexpr std::uint32_t kSignatureAfterOffset = 228;  // the least image after e_lfanew
constexpr std::uint32_t kNoResourceData = 0x7FFFFFFF;
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr int kLanguageLevel = 2;  // type 0, name 1, language 2

bool ReadAt(ESLFileObject* file, std::uint64_t offset, void* buffer, std::uint32_t bytes) {
  if (offset > 0x7FFFFFFFFFFFFFFFull) return false;
  if (file->SeekLarge(static_cast<std::int64_t>(offset), ESLFileObject::FromBegin) != offset) {
    return false;
  }
  return file->Read(buffer, bytes) == bytes;
}

// The walk that finds where the lowest resource data lies, read straight from the image
// file. Its depth is fixed (type, name, language), so a directory that points back at
// itself cannot recurse without end; the entry budget stops a tree whose directories share
// or overlap from multiplying its size, since a sound tree never holds more entries than
// fit side by side in the section.
struct LowestDataWalk {
  ESLFileObject* image;
  std::uint64_t sectionStart;  // file offset of the section's raw data
  std::uint64_t sectionEnd;    // its end, bounded by the image length
  std::uint32_t virtualAddress;
  std::uint64_t budget;
  std::uint32_t lowest = kNoResourceData;

  void Directory(std::uint32_t relative, int level) {
    std::uint64_t at = sectionStart + relative;
    std::uint8_t head[16];
    if (at + sizeof head > sectionEnd || !ReadAt(image, at, head, sizeof head)) return;
    std::uint32_t count =
        static_cast<std::uint32_t>(ESLReadLE16(head + 12)) + ESLReadLE16(head + 14);
    if (at + sizeof head + std::uint64_t{count} * 8 > sectionEnd) return;
    if (count > budget) {
      budget = 0;
      return;
    }
    budget -= count;
    // Entries are read in small batches so that no buffer is sized by the stored count.
    std::uint8_t batch[64 * 8];
    for (std::uint32_t done = 0; done < count;) {
      std::uint32_t n = count - done < 64 ? count - done : 64;
      if (!ReadAt(image, at + sizeof head + std::uint64_t{done} * 8, batch, n * 8)) return;
      for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t target = ESLReadLE32(batch + i * 8 + 4);
        bool toDirectory = (target & kHighBit) != 0;
        if (level < kLanguageLevel) {
          if (toDirectory) Directory(target & ~kHighBit, level + 1);
        } else if (!toDirectory) {
          DataEntry(target);
        }
      }
      done += n;
    }
  }

  void DataEntry(std::uint32_t relative) {
    std::uint64_t at = sectionStart + relative;
    std::uint8_t entry[16];
    if (at + sizeof entry > sectionEnd || !ReadAt(image, at, entry, sizeof entry)) return;
    std::uint32_t rva = ESLReadLE32(entry);
    if (rva < virtualAddress) return;  // no file offset corresponds to it
    std::uint64_t fileOffset = std::uint64_t{rva} - virtualAddress + sectionStart;
    if (fileOffset < lowest) lowest = static_cast<std::uint32_t>(fileOffset);
  }
};

// A resource type or name as asked for: a numeric identifier or a UTF-16 text.
struct ResourceKey {
  bool isText = false;
  std::uint32_t id = 0;
  char16_t* text = nullptr;  // library heap
  std::uint32_t length = 0;

  explicit ResourceKey(const char* key) {
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(key);
    if (value < 0x10000) {
      id = static_cast<std::uint32_t>(value);
      return;
    }
    isText = true;
    int units = platform::AnsiToWide(key, -1, nullptr, 0);
    if (units <= 0) return;
    text =
        static_cast<char16_t*>(eslHeapAllocate(nullptr, static_cast<std::uint32_t>(units) * 2, 0));
    if (!text) return;
    units = platform::AnsiToWide(key, -1, text, units);
    length = units > 0 ? static_cast<std::uint32_t>(units - 1) : 0;
  }
  ~ResourceKey() {
    if (text) eslHeapFree(nullptr, text, 0);
  }
  ResourceKey(const ResourceKey&) = delete;
  ResourceKey& operator=(const ResourceKey&) = delete;
};

}  // namespace

EXEImageFileObject::EXEImageFileObject() = default;

EXEImageFileObject::~EXEImageFileObject() { ClosePEImageFile(); }

void EXEImageFileObject::ClosePEImageFile() {
  if (m_headers) eslHeapFree(nullptr, m_headers, 0);
  m_headers = nullptr;
  m_headersLength = 0;
  m_hasResourceSection = false;
  m_sectionVirtualAddress = m_sectionRawSize = m_sectionRawPointer = 0;
  m_image = nullptr;
  m_imageLength = 0;
  m_windowOffset = m_windowSize = 0;
}

const char* EXEImageFileObject::OpenPEImageFile(ESLFileObject* image) {
  ClosePEImageFile();
  m_openFlags = modeRead;
  if (!image) return kNotPEImage;
  m_image = image;
  std::uint64_t length = image->GetLargeLength();
  if (length > 0xFFFFFFFFu) return kNotPEImage;  // no PE image is that large
  m_imageLength = static_cast<std::uint32_t>(length);

  // The "MZ" signature is not examined, only the offset of the "PE" one. The DOS header
  // is read from the start of the file whatever the caller's position was.
  std::uint8_t dos[64];
  if (!ReadAt(image, 0, dos, sizeof dos)) return kNotPEImage;
  std::uint32_t signatureAt = ESLReadLE32(dos + 60);
  if (std::uint64_t{m_imageLength} < std::uint64_t{signatureAt} + kSignatureAfterOffset) {
    return kNotPEImage;
  }
  std::uint8_t signature[4];
  if (!ReadAt(image, signatureAt, signature, sizeof signature) ||
      std::memcmp(signature, "PE\0\0", 4) != 0) {
    return kNotPEImage;
  }
  std::uint8_t fileHeader[20];
  if (image->Read(fileHeader, sizeof fileHeader) != sizeof fileHeader) return kNotPEImage;
  std::uint16_t sectionCount = ESLReadLE16(fileHeader + 2);
  // Only the stated size of the optional header is used, so PE32 and PE32+ read alike.
  std::uint64_t sectionTable = std::uint64_t{signatureAt} + 4 + 20 + ESLReadLE16(fileHeader + 16);
  if (sectionCount == 0) return kNotPEImage;

  bool found = false;
  std::uint8_t section[40];
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    if (!ReadAt(image, sectionTable + std::uint64_t{i} * 40, section, sizeof section)) {
      return kNotPEImage;
    }
    if (std::memcmp(section, ".rsrc\0\0\0", 8) == 0) {
      found = true;
      break;
    }
  }
  if (!found) return kNotPEImage;
  std::uint32_t virtualAddress = ESLReadLE32(section + 12);
  std::uint32_t rawSize = ESLReadLE32(section + 16);
  std::uint32_t rawPointer = ESLReadLE32(section + 20);

  std::uint8_t root[16];
  if (!ReadAt(image, rawPointer, root, sizeof root)) return kNotPEImage;

  std::uint64_t sectionEnd = std::uint64_t{rawPointer} + rawSize;
  if (sectionEnd > m_imageLength) sectionEnd = m_imageLength;
  // The budget comes from the bytes actually present: a stated raw size far beyond the
  // file would otherwise let shared directories multiply the walk by billions.
  const std::uint64_t present = sectionEnd > rawPointer ? sectionEnd - rawPointer : 0;
  LowestDataWalk walk{image, rawPointer, sectionEnd, virtualAddress, present / 8 + 1};
  walk.Directory(0, 0);
  if (walk.lowest == kNoResourceData || walk.lowest > m_imageLength) return kNotPEImage;

  if (walk.lowest != 0) {
    m_headers = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, walk.lowest, 0));
    if (!m_headers) return kNotPEImage;
    if (!ReadAt(image, 0, m_headers, walk.lowest)) {
      eslHeapFree(nullptr, m_headers, 0);
      m_headers = nullptr;
      return kNotPEImage;
    }
    m_headersLength = walk.lowest;
  }
  m_hasResourceSection = true;
  m_sectionVirtualAddress = virtualAddress;
  m_sectionRawSize = rawSize;
  m_sectionRawPointer = rawPointer;
  return nullptr;
}

// Finds, in the directory at `directory` (relative to the section), the entry matching
// `key` (a ResourceKey, or a language when byLanguage). Null with *offsetToData set when
// found; kOutsideHeaders for a read outside the header copy; an empty text when not found.
const char* EXEImageFileObject::FindEntry(std::uint32_t directory, const char* key, bool byLanguage,
                                          std::uint32_t* offsetToData) {
  static const char kNotFound[] = "";
  const std::uint64_t base = m_sectionRawPointer;
  auto inHeaders = [this](std::uint64_t at, std::uint64_t bytes) {
    return at + bytes <= m_headersLength;
  };
  std::uint64_t at = base + directory;
  if (!inHeaders(at, 16)) return kOutsideHeaders;
  const std::uint8_t* head = m_headers + at;
  std::uint32_t count = static_cast<std::uint32_t>(ESLReadLE16(head + 12)) + ESLReadLE16(head + 14);
  if (!inHeaders(at + 16, std::uint64_t{count} * 8)) return kOutsideHeaders;
  const std::uint8_t* entries = head + 16;

  if (byLanguage) {
    std::uint16_t language = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(key));
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t name = ESLReadLE32(entries + i * 8);
      if (language == 0 || (!(name & kHighBit) && name == language)) {
        *offsetToData = ESLReadLE32(entries + i * 8 + 4);
        return nullptr;
      }
    }
    return kNotFound;
  }

  ResourceKey wanted(key);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t name = ESLReadLE32(entries + i * 8);
    bool match = false;
    if (name & kHighBit) {
      if (!wanted.isText) continue;
      std::uint64_t textAt = base + (name & ~kHighBit);
      if (!inHeaders(textAt, 2)) return kOutsideHeaders;
      std::uint32_t units = ESLReadLE16(m_headers + textAt);
      if (!inHeaders(textAt + 2, std::uint64_t{units} * 2)) return kOutsideHeaders;
      if (units == wanted.length) {
        const std::uint8_t* p = m_headers + textAt + 2;
        match = true;
        for (std::uint32_t u = 0; u < units && match; ++u) {
          match = ESLReadLE16(p + u * 2) == static_cast<std::uint16_t>(wanted.text[u]);
        }
      }
    } else {
      match = !wanted.isText && name == wanted.id;
    }
    if (match) {
      *offsetToData = ESLReadLE32(entries + i * 8 + 4);
      return nullptr;
    }
  }
  return kNotFound;
}

const char* EXEImageFileObject::LookupResource(const char* type, const char* name,
                                               std::uint16_t language, std::uint32_t* offset,
                                               std::uint32_t* size) {
  if (!m_image || !m_hasResourceSection) return kNoResourceSection;
  const char* const notFound[] = {kTypeNotFound, kNameNotFound, kLanguageNotFound};
  const char* const keys[] = {type, name, eslMakeResourceId(language)};
  std::uint32_t target = 0;  // the root directory
  for (int level = 0; level <= kLanguageLevel; ++level) {
    std::uint32_t next = 0;
    const char* error = FindEntry(target, keys[level], level == kLanguageLevel, &next);
    if (error) return *error ? error : notFound[level];
    // Types and names lead to subdirectories, languages to data entries; anything else
    // is a corrupt tree.
    bool toDirectory = (next & kHighBit) != 0;
    if (toDirectory != (level < kLanguageLevel)) return kOutsideHeaders;
    target = next & ~kHighBit;
  }

  std::uint64_t at = std::uint64_t{m_sectionRawPointer} + target;
  if (at + 16 > m_headersLength) return kOutsideHeaders;
  std::uint32_t rva = ESLReadLE32(m_headers + at);
  std::uint32_t bytes = ESLReadLE32(m_headers + at + 4);
  if (rva < m_sectionVirtualAddress ||
      std::uint64_t{rva} - m_sectionVirtualAddress + bytes > m_sectionRawSize) {
    return kBadDataEntry;
  }
  std::uint64_t fileOffset = std::uint64_t{rva} - m_sectionVirtualAddress + m_sectionRawPointer;
  if (fileOffset + bytes > 0xFFFFFFFFu) return kBadDataEntry;
  if (offset) *offset = static_cast<std::uint32_t>(fileOffset);
  if (size) *size = bytes;
  return nullptr;
}

const char* EXEImageFileObject::OpenResource(const char* type, const char* name,
                                             std::uint16_t language) {
  if (!m_image) return kImageNotOpen;
  std::uint32_t offset = 0, size = 0;
  if (const char* error = LookupResource(type, name, language, &offset, &size)) return error;
  ESLFileLock lock(*this);
  m_windowOffset = offset;
  m_windowSize = size;
  m_image->SeekLarge(offset, FromBegin);
  return nullptr;
}

std::int64_t EXEImageFileObject::WindowPosition() {
  std::uint64_t position = m_image->GetLargePosition();
  if (position < m_windowOffset || position - m_windowOffset > m_windowSize) return -1;
  return static_cast<std::int64_t>(position - m_windowOffset);
}

ESLFileObject* EXEImageFileObject::Duplicate() { return nullptr; }

std::uint32_t EXEImageFileObject::Read(void* buffer, std::uint32_t bytes) {
  ESLFileLock lock(*this);
  if (!m_image || (m_windowOffset == 0 && m_windowSize == 0)) return 0;
  std::int64_t position = WindowPosition();
  if (position < 0) return 0;
  std::uint32_t left = m_windowSize - static_cast<std::uint32_t>(position);
  if (bytes > left) bytes = left;
  if (bytes == 0) return 0;
  return m_image->Read(buffer, bytes);
}

std::uint32_t EXEImageFileObject::Write(const void*, std::uint32_t) { return 0; }

std::uint32_t EXEImageFileObject::GetLength() { return m_windowSize; }

std::uint32_t EXEImageFileObject::Seek(std::int32_t distance, int origin) {
  ESLFileLock lock(*this);
  if (!m_image || (m_windowOffset == 0 && m_windowSize == 0)) return 0;
  std::int64_t target = distance;
  if (origin == FromCurrent) {
    std::int64_t position = WindowPosition();
    target += position < 0 ? 0 : position;
  } else if (origin == FromEnd) {
    target += m_windowSize;
  }
  if (target < 0) target = 0;
  if (target > m_windowSize) target = m_windowSize;
  std::uint64_t reached = m_image->SeekLarge(m_windowOffset + target, FromBegin);
  return static_cast<std::uint32_t>(reached - m_windowOffset);
}

std::uint32_t EXEImageFileObject::GetPosition() {
  ESLFileLock lock(*this);
  if (!m_image || (m_windowOffset == 0 && m_windowSize == 0)) return 0;
  return static_cast<std::uint32_t>(m_image->GetLargePosition() - m_windowOffset);
}
