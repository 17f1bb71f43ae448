/*
 * Presents a container of nested, tagged records as a file object whose reads, writes and seeks
 * are confined to the record entered last. Open reads and checks the file header, or writes it,
 * and then pushes a root record; DescendRecord and AscendRecord push and pop a linked stack whose
 * top gives the zero point and the length for positions. The whole stack shares the one position
 * of the underlying file, so records are left in reverse order. In write mode a record's final
 * length reaches the file when AscendRecord goes back to its header.
 */
#include "archive/mc_file.h"

#include <cstring>

#include "core/heap.h"
#include "core/processor.h"

ESL_IMPLEMENT_TYPE_INFO(EMCFile, "EMCFile")

namespace {

const std::uint8_t kMagic[8] = {'Z', 'o', 'r', 'v', 'i', 0x1A, 0x00, 0x00};
const std::uint64_t kToEndOfFile = ~std::uint64_t{0};

struct StandardDescription {
  std::uint32_t fileId;
  const char* text;
};
const StandardDescription kDescriptions[] = {
    {0x02000400, "ERISA-Archive file"},
    {0x03000100, "Zorvi Rasterized Image format"},
    {0x03001100, "EGL-3D surface attribute file"},
    {0x03001200, "EGL-3D model object file"},
};

// base + distance for a signed distance, held at 0 below and at the top above.
std::uint64_t Offset(std::uint64_t base, std::int64_t distance) {
  // Negating after the cast keeps even the smallest 64-bit distance well defined. With base 10, a
  // distance of -3 gives 7 and -12 gives 0.
  if (distance < 0) {
    std::uint64_t back = 0 - static_cast<std::uint64_t>(distance);
    return back > base ? 0 : base - back;
  }
  std::uint64_t sum = base + static_cast<std::uint64_t>(distance);
  return sum < base ? kToEndOfFile : sum;
}

}  // namespace

void* EMCFile::ERecordInfo::operator new(std::size_t size) noexcept {
  return eslHeapAllocate(nullptr, static_cast<std::uint32_t>(size), 0);
}

void EMCFile::ERecordInfo::operator delete(void* p) noexcept { eslHeapFree(nullptr, p, 0); }

EMCFile::EMCFile() = default;

EMCFile::~EMCFile() { Close(); }

void EMCFile::SetFileHeader(EFileHeader& header, std::uint32_t fileId, const char* desc) {
  std::memcpy(header.cHeader, kMagic, sizeof kMagic);
  header.dwFileID = fileId;
  header.dwReserved = 0;
  if (!desc) {
    desc = "undefined EMC file";
    for (const auto& d : kDescriptions) {
      if (d.fileId == fileId) {
        desc = d.text;
        break;
      }
    }
  }
  // The description area runs from offset 16 to the end of the header; the root record's
  // header overwrites its last 16 bytes when the container is finished.
  std::uint8_t* area = reinterpret_cast<std::uint8_t*>(&header) + 16;
  const std::size_t areaSize = sizeof(EFileHeader) - 16;
  std::size_t n = 0;
  // At most 41 characters go into the 48-byte area, so at least 7 zero bytes follow even a text
  // that is cut.
  while (n < 41 && desc[n]) {
    area[n] = static_cast<std::uint8_t>(desc[n]);
    ++n;
  }
  std::memset(area + n, 0, areaSize - n);
}

void EMCFile::ReportError(const char* text) {
  ESLTrace(text);
  NoteError(text);
}

// The first text wins, so a follow-on failure noted by an outer call does not hide its cause.
void EMCFile::NoteError(const char* text) {
  if (m_strError.IsEmpty() && text) m_strError = text;
}

// The new record becomes the innermost one. base is the absolute position of the body, not of the
// header, because AscendRecord finds the header by stepping back 16 bytes from it.
void EMCFile::PushRecord(std::uint32_t writeFlag, std::uint64_t base, const std::uint8_t* tag,
                         std::uint64_t length) {
  ERecordInfo* r = new ERecordInfo;
  r->pParent = m_pRecord;
  r->dwWriteFlag = writeFlag;
  r->qwBasePointer = base;
  if (tag) {
    std::memcpy(r->rechdr.tagID, tag, 8);
  } else {
    std::memset(r->rechdr.tagID, 0, 8);
  }
  r->rechdr.nRecordLength = length;
  m_pRecord = r;
}

int EMCFile::Open(ESLFileObject* file, const EFileHeader* header) {
  Close();
  ClearError();
  if (!file) {
    ReportError("ファイルヘッダの読み込みに失敗しました。\n");
    return 1;
  }
  m_pFile = file;
  m_openFlags = file->GetOpenFlags();

  if ((m_openFlags & modeCreate) && header) {
    if (file->Write(header, sizeof(EFileHeader)) < sizeof(EFileHeader)) {
      ReportError("ファイルヘッダの書き出しに失敗しました。\n");
      return 1;
    }
    m_header = *header;
    // With the file header written at 0, the root's base is 64 and its own record header lies at
    // 48, inside the file header, where AscendRecord fills in the length.
    PushRecord(1, file->GetLargePosition(), nullptr, 0);
    return 0;
  }

  m_openFlags &= ~static_cast<std::uint32_t>(modeCreate);
  if (file->Read(&m_header, sizeof(EFileHeader)) < sizeof(EFileHeader)) {
    ReportError("ファイルヘッダの読み込みに失敗しました。\n");
    return 1;
  }
  if (m_header.dwReserved != 0 || std::memcmp(m_header.cHeader, kMagic, sizeof kMagic) != 0) {
    ReportError("不正なファイルヘッダです。\n");
    return 1;
  }
  // The root's length comes from the file itself, never from the header.
  std::uint64_t base = file->GetLargePosition();
  std::uint64_t total = file->GetLargeLength();
  PushRecord(0, base, nullptr, total > base ? total - base : 0);
  return 0;
}

void EMCFile::Close() {
  if (m_pFile) {
    // Leaving the records one by one writes the lengths of those being written, so it has to
    // happen while the underlying file is still there. Called from the destructor, this reaches
    // EMCFile's own AscendRecord, not an override.
    while (m_pRecord) {
      if (AscendRecord() != 0) break;
    }
  }
  while (m_pRecord) {
    ERecordInfo* parent = m_pRecord->pParent;
    delete m_pRecord;
    m_pRecord = parent;
  }
  delete m_pOwnedFile;
  m_pOwnedFile = nullptr;
  m_pFile = nullptr;
}

// A position before the body wraps to a huge offset and so counts as nothing left.
std::uint64_t EMCFile::RemainingInRecord() {
  std::uint64_t p = m_pFile->GetLargePosition() - m_pRecord->qwBasePointer;
  std::uint64_t length = m_pRecord->rechdr.nRecordLength;
  return p >= length ? 0 : length - p;
}

int EMCFile::DescendRecord(const std::uint8_t* tag) {
  if (!m_pFile || !m_pRecord) return 1;

  if (m_pRecord->dwWriteFlag) {
    if (!tag) return 1;
    ERecordHeader header;
    std::memcpy(header.tagID, tag, 8);
    // A placeholder, since the length is not known until AscendRecord rewrites this header.
    header.nRecordLength = 0;
    if (m_pFile->Write(&header, sizeof header) < sizeof header) {
      ReportError("レコードヘッダの書き出しに失敗しました。\n");
      return 1;
    }
    PushRecord(1, m_pFile->GetLargePosition(), tag, 0);
    return 0;
  }

  for (;;) {
    ERecordHeader header;
    // The qualified call keeps to this class's bounds and bypasses an override of Read. Each pass
    // consumes at least these 16 bytes, so the search cannot go on past the end of the enclosing
    // record.
    if (EMCFile::Read(&header, sizeof header) < sizeof header) {
      NoteError("レコードヘッダを読み込めませんでした。\n");
      return 1;
    }
    // A record lies wholly inside the one that holds it: a length that reaches past the
    // enclosing body is damage, and skipping by it could run backwards or never end.
    std::uint64_t remaining = RemainingInRecord();
    std::uint64_t length = header.nRecordLength;
    bool wanted = !tag || std::memcmp(header.tagID, tag, 8) == 0;
    if (wanted && length == kToEndOfFile) {
      std::uint64_t base = m_pFile->GetLargePosition();
      std::uint64_t total = m_pFile->GetLargeLength();
      length = total > base ? total - base : 0;
      if (length > remaining) length = remaining;
    }
    if (length > remaining) {
      // Moving to the end makes the next DescendRecord fail on its header instead of taking the
      // damaged body for records.
      EMCFile::SeekLarge(0, FromEnd);
      NoteError("レコードの長さが不正です。\n");
      return 1;
    }
    if (wanted) {
      PushRecord(0, m_pFile->GetLargePosition(), header.tagID, length);
      return 0;
    }
    // In a 100-byte body, a first child of length 20 leaves 84 bytes after its header; skipping 20
    // puts the next header at 36.
    m_pFile->SeekLarge(static_cast<std::int64_t>(length), FromCurrent);
  }
}

int EMCFile::AscendRecord() {
  if (!m_pRecord) return 0;
  ERecordInfo* r = m_pRecord;
  // The record's own bounds, whatever a derived class makes of the file operations.
  if (r->dwWriteFlag) {
    // The position serves as a high-water mark: bytes written up to here may not be in the length
    // yet, since Write does not update it.
    std::uint64_t p = EMCFile::GetLargePosition();
    if (p > r->rechdr.nRecordLength) r->rechdr.nRecordLength = p;
    m_pFile->SeekLarge(static_cast<std::int64_t>(r->qwBasePointer - sizeof(ERecordHeader)),
                       FromBegin);
    if (m_pFile->Write(&r->rechdr, sizeof(ERecordHeader)) < sizeof(ERecordHeader)) {
      ReportError("レコードヘッダの書き出しに失敗しました。\n");
    }
  }
  // Leaves the parent positioned just past this record. A child that starts at offset 0 and holds
  // 10 bytes ends at 26 in the parent, and a parent being written later takes its own growth from
  // that position.
  EMCFile::SeekLarge(static_cast<std::int64_t>(EMCFile::GetLargeLength()), FromBegin);
  m_pRecord = r->pParent;
  delete r;
  return 0;
}

std::uint32_t EMCFile::Read(void* buffer, std::uint32_t bytes) {
  if (!m_pFile || !m_pRecord) return 0;
  std::uint64_t remaining = RemainingInRecord();
  if (bytes > remaining) bytes = static_cast<std::uint32_t>(remaining);
  if (bytes == 0) return 0;
  std::uint32_t got = m_pFile->Read(buffer, bytes);
  // Within the record's bounds every byte exists: fewer means the file itself failed.
  if (got < bytes) NoteError("データの読み込みに失敗しました。\n");
  return got;
}

std::uint32_t EMCFile::Write(const void* buffer, std::uint32_t bytes) {
  if (!m_pFile || !m_pRecord) return 0;
  // A record being read cannot grow, so a write into it is clipped to its body.
  if (!m_pRecord->dwWriteFlag) {
    std::uint64_t remaining = RemainingInRecord();
    if (bytes > remaining) bytes = static_cast<std::uint32_t>(remaining);
    if (bytes == 0) return 0;
  }
  std::uint32_t put = m_pFile->Write(buffer, bytes);
  if (put < bytes) NoteError("データの書き出しに失敗しました。\n");
  return put;
}

std::uint64_t EMCFile::GetLargeLength() {
  if (!m_pFile || !m_pRecord) return 0;
  if (m_pRecord->dwWriteFlag) {
    std::uint64_t p = EMCFile::GetLargePosition();
    if (p > m_pRecord->rechdr.nRecordLength) m_pRecord->rechdr.nRecordLength = p;
  }
  return m_pRecord->rechdr.nRecordLength;
}

// Keeps the low 32 bits, so a length of 0x100000010 comes back as 0x10.
std::uint32_t EMCFile::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

std::uint64_t EMCFile::GetLargePosition() {
  if (!m_pFile || !m_pRecord) return 0;
  return m_pFile->GetLargePosition() - m_pRecord->qwBasePointer;
}

std::uint32_t EMCFile::GetPosition() { return static_cast<std::uint32_t>(GetLargePosition()); }

std::uint64_t EMCFile::SeekLarge(std::int64_t distance, int origin) {
  if (!m_pFile || !m_pRecord) return 0;
  ERecordInfo* r = m_pRecord;
  std::uint64_t p = EMCFile::GetLargePosition();
  // Records the bytes written so far before moving back, or they would drop out of the length:
  // after 10 bytes, a seek to 0 must leave a length of 10.
  if (r->dwWriteFlag && p > r->rechdr.nRecordLength) r->rechdr.nRecordLength = p;

  std::uint64_t target;
  switch (origin) {
    case FromCurrent: target = Offset(p, distance); break;
    case FromEnd: target = Offset(r->rechdr.nRecordLength, distance); break;
    default: target = distance < 0 ? 0 : static_cast<std::uint64_t>(distance); break;
  }
  if (target > r->rechdr.nRecordLength) {
    if (r->dwWriteFlag) {
      r->rechdr.nRecordLength = target;
    } else {
      target = r->rechdr.nRecordLength;
    }
  }
  std::uint64_t at =
      m_pFile->SeekLarge(static_cast<std::int64_t>(r->qwBasePointer + target), FromBegin);
  return at - r->qwBasePointer;
}

std::uint32_t EMCFile::Seek(std::int32_t distance, int origin) {
  return static_cast<std::uint32_t>(SeekLarge(distance, origin));
}

int EMCFile::SetEndOfFile() {
  if (!m_pFile || !m_pRecord) return 1;
  m_pRecord->rechdr.nRecordLength = EMCFile::GetLargePosition();
  return m_pFile->SetEndOfFile();
}

ESLFileObject* EMCFile::Duplicate() {
  if (!m_pFile) return nullptr;
  ESLFileObject* file = m_pFile->Duplicate();
  if (!file) return nullptr;
  EMCFile* copy = new EMCFile;
  if (!copy) {
    delete file;
    return nullptr;
  }
  file->SeekLarge(static_cast<std::int64_t>(m_pFile->GetLargePosition()), FromBegin);
  copy->m_pFile = file;
  copy->m_pOwnedFile = file;
  copy->m_openFlags = m_openFlags;
  copy->m_header = m_header;
  // tail is the link to fill next, so the copied stack keeps the innermost record first although
  // it is built in that same order.
  ERecordInfo** tail = &copy->m_pRecord;
  for (const ERecordInfo* r = m_pRecord; r; r = r->pParent) {
    ERecordInfo* c = new ERecordInfo(*r);
    c->pParent = nullptr;
    *tail = c;
    tail = &c->pParent;
  }
  return copy;
}
