/*
 * Reads and writes a container built of nested records: a directory is a record listing its
 * entries, and an entry's bytes, or a sub-directory, lie in a record of their own at the offset
 * noted in that list. The level in use heads a chain linked through m_pParent, and its
 * m_fWriteFlag decides whether a descend reads or writes. Descending enters a record and ascending
 * leaves it, so the calls must pair up. When writing, a directory is stored on entering its level
 * and stored again over itself on leaving, once lengths and offsets are known. Calls qualified
 * with EMCFile work on the current record's stored bytes, while the archive's own overrides serve
 * the open entry's contents.
 */
#include "archive/erisa_archive.h"

#include <cstring>

#include "core/heap.h"
#include "core/little_endian.h"
#include "core/processor.h"

ESL_IMPLEMENT_TYPE_INFO(ERISAArchive, "ERISAArchive")
ESL_IMPLEMENT_TYPE_INFO(ERISAArchive::EFileName, "ERISAArchive::EFileName")

namespace {

// The tags are exactly eight bytes with no zero at the end, so they are compared by size and not
// as strings.
const std::uint8_t kDirEntryTag[8] = {'D', 'i', 'r', 'E', 'n', 't', 'r', 'y'};
const std::uint8_t kFileDataTag[8] = {'f', 'i', 'l', 'e', 'd', 'a', 't', 'a'};

// Length, attribute, encode type, offset and time stamp, as stored.
const std::uint32_t kFixedFieldBytes = 32;
// The smallest stored entry: the fixed fields and the two length words.
const std::uint32_t kMinEntryBytes = kFixedFieldBytes + 8;
// The largest directory record read into memory whole.
const std::uint64_t kDirectoryBlockLimit = 64u << 20;

// Allocates count + extra bytes but fills only the first count; the caller must set the extra ones
// itself. Gives null when the allocation fails.
void* HeapCopy(const void* bytes, std::uint32_t count, std::uint32_t extra) {
  std::uint8_t* block = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, count + extra, 0));
  if (block && count) std::memcpy(block, bytes, count);
  return block;
}

EString NotInDirectoryText(const char* name) {
  EString text("\"");
  text += name ? name : "";
  text += "\" は現在のディレクトリエントリには存在しません。\n";
  return text;
}

}  // namespace

// ---------------------------------------------------------------- EFileInfo

void* ERISAArchive::EFileInfo::operator new(std::size_t size) noexcept {
  // Because the operator is noexcept, a failed allocation makes the new expression yield null
  // without running the constructor.
  return eslHeapAllocate(nullptr, static_cast<std::uint32_t>(size), ESL_HEAP_ZERO_INIT);
}

void ERISAArchive::EFileInfo::operator delete(void* p) noexcept { eslHeapFree(nullptr, p, 0); }

// The default member initialisers have already set both pointers to null, so the assignment has
// nothing old to free.
ERISAArchive::EFileInfo::EFileInfo(const EFileInfo& other) { *this = other; }

// Deep copy. The self test is needed because the old blocks are freed before the other object's
// are read.
ERISAArchive::EFileInfo& ERISAArchive::EFileInfo::operator=(const EFileInfo& other) {
  if (this == &other) return *this;
  nBytes = other.nBytes;
  dwAttribute = other.dwAttribute;
  dwEncodeType = other.dwEncodeType;
  nOffsetPos = other.nOffsetPos;
  ftFileTime = other.ftFileTime;
  // A count without a block is passed on as zero, so pointer and count agree in the copy.
  SetExtraInfo(other.ptrExtraInfo, other.ptrExtraInfo ? other.dwExtraInfoBytes : 0);
  eslHeapFree(nullptr, ptrFileName, 0);
  ptrFileName = nullptr;
  dwFileNameLen = 0;
  if (other.ptrFileName) {
    // The name block may hold bytes after the text's zero (a stored name length longer
    // than the text); they are kept so that the entry is stored again as it was read.
    std::uint32_t length = other.dwFileNameLen;
    // One byte more than the counted length holds a closing zero that is not counted: a name of
    // length 6 gets a block of 7 with byte 6 set to zero.
    ptrFileName = static_cast<char*>(HeapCopy(other.ptrFileName, length, 1));
    if (ptrFileName) {
      ptrFileName[length] = 0;
      dwFileNameLen = length;
    }
  }
  return *this;
}

ERISAArchive::EFileInfo::~EFileInfo() {
  eslHeapFree(nullptr, ptrExtraInfo, 0);
  eslHeapFree(nullptr, ptrFileName, 0);
}

// Replaces the owned block. The old one is freed first, so `bytes` must not point into it. With
// null, zero bytes or a failed allocation, the pointer ends null and the count zero.
void ERISAArchive::EFileInfo::SetExtraInfo(const void* bytes, std::uint32_t count) {
  eslHeapFree(nullptr, ptrExtraInfo, 0);
  ptrExtraInfo = nullptr;
  dwExtraInfoBytes = 0;
  if (bytes && count) {
    ptrExtraInfo = static_cast<std::uint8_t*>(HeapCopy(bytes, count, 0));
    if (ptrExtraInfo) dwExtraInfoBytes = count;
  }
}

// The counted length includes the zero byte, so "ab" is stored with length 3 and null is stored
// like an empty name with length 1. The old block is freed before the copy, so `name` must not be
// this object's own ptrFileName.
void ERISAArchive::EFileInfo::SetName(const char* name) {
  if (!name) name = "";
  std::uint32_t length = static_cast<std::uint32_t>(std::strlen(name)) + 1;
  eslHeapFree(nullptr, ptrFileName, 0);
  ptrFileName = static_cast<char*>(HeapCopy(name, length, 0));
  dwFileNameLen = ptrFileName ? length : 0;
}

// ---------------------------------------------------------------- EDirectory

ERISAArchive::EDirectory::~EDirectory() {
  // Runs from the last element to the first, so an element that goes away does not shift those
  // still to be visited.
  for (std::uint32_t i = GetSize(); i-- > 0;) {
    EFileName* element = GetEntryAt(i);
    if (element) {
      // The name object does not free its information, so that goes first, while the element can
      // still be asked for it.
      delete element->GetFileInfo();
      delete element;
    }
    // Should the array have become shorter during the deletes, the index is pulled back to its
    // end; the next decrement then lands on the last element left.
    if (i > GetSize()) i = GetSize();
  }
  RemoveAll();
}

// Binary search over the name order that InsertSorted keeps. The bounds are signed 64-bit so that
// an empty list gives upper = -1 and skips the loop, and so that stepping below index 0 ends it.
std::int64_t ERISAArchive::EDirectory::FindIndex(const char* name) const {
  if (!name) name = "";
  std::int64_t lower = 0;
  std::int64_t upper = static_cast<std::int64_t>(GetSize()) - 1;
  while (lower <= upper) {
    std::int64_t middle = (lower + upper) / 2;
    EFileName* element = GetEntryAt(static_cast<std::uint32_t>(middle));
    int order = element->CompareNoCase(name);
    if (order < 0) {
      lower = middle + 1;
    } else if (order > 0) {
      upper = middle - 1;
    } else {
      // Names that differ only in case sort together; an exact match among them wins.
      std::int64_t first = middle;
      // The search may land anywhere in a run of equal names, so it backs up to the start of the
      // run and scans forward. With "A.txt" and "a.txt" at 0 and 1, looking for "a.txt" hits 0
      // first, finds no exact match there and returns 1.
      while (first > 0 &&
             GetEntryAt(static_cast<std::uint32_t>(first - 1))->CompareNoCase(name) == 0)
        --first;
      for (std::int64_t i = first; i < static_cast<std::int64_t>(GetSize()); ++i) {
        EFileName* e = GetEntryAt(static_cast<std::uint32_t>(i));
        if (e->CompareNoCase(name) != 0) break;
        if (e->Compare(name) == 0) return i;
      }
      // No spelling matches exactly, so the element the search landed on is returned, which need
      // not be the first of its run.
      return middle;
    }
  }
  return -1;
}

// The result still belongs to the level and goes stale when AddEntry replaces that entry or the
// level is deleted. An element that holds no information also gives null.
ERISAArchive::EFileInfo* ERISAArchive::EDirectory::FindEntry(const char* name) const {
  std::int64_t i = FindIndex(name);
  return i < 0 ? nullptr : GetEntryAt(static_cast<std::uint32_t>(i))->GetFileInfo();
}

void ERISAArchive::EDirectory::InsertSorted(EFileName* element) {
  std::uint32_t count = GetSize();
  // Names that arrive already in order are appended after one comparison. The test accepts
  // equality, so equal names keep their order of arrival.
  if (count == 0 || GetEntryAt(count - 1)->CompareNoCase(*element) <= 0) {
    InsertAt(count, element);
    return;
  }
  // First element that sorts after the new name.
  std::uint32_t lower = 0;
  // The last element is known to sort after the new name, so the answer lies in 0 to count - 1.
  // Inserting "c" into b, d, f: the middle d sorts after it, so upper becomes 1; then b does not,
  // so lower becomes 1, and "c" goes in at 1.
  std::uint32_t upper = count - 1;
  while (lower < upper) {
    std::uint32_t middle = (lower + upper) / 2;
    if (GetEntryAt(middle)->CompareNoCase(*element) <= 0) {
      lower = middle + 1;
    } else {
      upper = middle;
    }
  }
  InsertAt(lower, element);
}

void ERISAArchive::EDirectory::AddEntry(const EFileInfo& info) {
  const char* name = info.ptrFileName ? info.ptrFileName : "";
  // The copy is taken before any old information is deleted, so `info` may be the very entry being
  // replaced.
  EFileInfo* copy = new EFileInfo(info);
  if (!copy->ptrFileName) copy->SetName(name);
  std::int64_t i = FindIndex(name);
  if (i >= 0) {
    // One comparison is enough, since FindIndex prefers an exact match: if this element differs in
    // case, no element has exactly this name.
    EFileName* element = GetEntryAt(static_cast<std::uint32_t>(i));
    // Only an identical name replaces: names that differ in case are different entries.
    if (element->Compare(name) == 0) {
      delete element->GetFileInfo();
      element->SetFileInfo(copy);
      return;
    }
  }
  EFileName* element = new EFileName(name);
  element->SetFileInfo(copy);
  InsertSorted(element);
}

void ERISAArchive::EDirectory::AddEntries(const EDirectory& list) {
  for (std::uint32_t i = 0; i < list.GetSize(); ++i) {
    EFileName* element = list.GetEntryAt(i);
    if (!element || !element->GetFileInfo()) continue;
    // Working on a local copy lets a missing name be filled in from the element's text without
    // changing the source list.
    EFileInfo info(*element->GetFileInfo());
    if (!info.ptrFileName) info.SetName(*element);
    AddEntry(info);
  }
}

// ---------------------------------------------------------------- ERISAArchive

ERISAArchive::ERISAArchive() = default;

ERISAArchive::~ERISAArchive() {
  // Close may still write directories and put an open entry's contexts among the spares, so the
  // spares are deleted after it.
  Close();
  DeleteSpareContexts();
}

// Enters the record at the current position, parses it into a new level placed on top of
// m_pCurDir, and leaves the record again. The result is 0 on success and 1 on failure. Without a
// directory record here, the current level is unchanged.
int ERISAArchive::ReadDirectory() {
  if (DescendRecord(nullptr)) return 1;
  if (std::memcmp(GetRecordTag(), kDirEntryTag, 8) != 0) {
    AscendRecord();
    NoteError("ディレクトリエントリのレコードがありません。\n");
    return 1;
  }
  EDirectory* level = new EDirectory;
  level->m_pParent = m_pCurDir;
  m_pCurDir = level;

  // The record is read in one go where it is of a size to hold in memory (a directory of
  // 100,000 entries is a few MB), rather than field by field from the file; a larger one
  // is read as it is parsed.
  struct Source {
    // Serves the parser from the memory block when there is one and from the file otherwise, with
    // the same short counts at the end. Its destructor frees the block on every return path.
    ERISAArchive& archive;
    std::uint8_t* block = nullptr;
    std::uint64_t length = 0, at = 0;
    ~Source() { eslHeapFree(nullptr, block, 0); }
    std::uint32_t Read(void* buffer, std::uint32_t bytes) {
      if (!block) return archive.EMCFile::Read(buffer, bytes);
      // Written as a subtraction so that a large request cannot overflow the sum of position and
      // size.
      if (bytes > length - at) bytes = static_cast<std::uint32_t>(length - at);
      std::memcpy(buffer, block + at, bytes);
      at += bytes;
      return bytes;
    }
    std::uint64_t Remaining() {
      return block ? length - at
                   : archive.EMCFile::GetLargeLength() - archive.EMCFile::GetLargePosition();
    }
  } source{*this};
  const std::uint64_t recordBytes = EMCFile::GetLargeLength();
  // The limit also makes the casts to 32 bits lossless. If the allocation fails, the block stays
  // null and parsing falls back to the file.
  if (recordBytes > 0 && recordBytes <= kDirectoryBlockLimit) {
    source.block = static_cast<std::uint8_t*>(
        eslHeapAllocate(nullptr, static_cast<std::uint32_t>(recordBytes), 0));
    if (source.block)
      source.length = EMCFile::Read(source.block, static_cast<std::uint32_t>(recordBytes));
  }

  // Every count and length is checked against the bytes left in the record before it
  // sizes anything; a directory that does not fit its record is refused as a whole.
  std::uint8_t word[4];
  if (source.Read(word, 4) < 4) {
    AscendRecord();
    NoteError("ディレクトリエントリが壊れています。\n");
    return 1;
  }
  std::uint32_t count = ESLReadLE32(word);
  std::uint64_t remaining = source.Remaining();
  // An entry takes at least 40 bytes, so 400 bytes left admit a count of 10 at most. A count that
  // passes cannot make SetLimit ask for more than the record could hold.
  bool sound = count <= remaining / kMinEntryBytes;
  if (sound) level->SetLimit(count);
  for (std::uint32_t k = 0; sound && k < count; ++k) {
    // The four bytes after the fixed fields are the length of the extra information, fetched in
    // the same read.
    std::uint8_t fixed[kFixedFieldBytes + 4];
    if (source.Read(fixed, sizeof fixed) < sizeof fixed) {
      sound = false;
      break;
    }
    EFileInfo* info = new EFileInfo;
    info->nBytes = ESLReadLE64(fixed);
    info->dwAttribute = ESLReadLE32(fixed + 8);
    info->dwEncodeType = ESLReadLE32(fixed + 12);
    info->nOffsetPos = ESLReadLE64(fixed + 16);
    // The time stamp is carried as eight raw bytes, here and in WriteDirectory, so it is stored
    // again unchanged.
    std::memcpy(&info->ftFileTime, fixed + 24, 8);
    std::uint32_t extraBytes = ESLReadLE32(fixed + kFixedFieldBytes);

    remaining = source.Remaining();
    if (extraBytes > remaining) {
      delete info;
      sound = false;
      break;
    }
    if (extraBytes) {
      // The information owns the block from here on, so the single delete in the failure path
      // below also frees a partly read one.
      info->ptrExtraInfo = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, extraBytes, 0));
      info->dwExtraInfoBytes = info->ptrExtraInfo ? extraBytes : 0;
      if (!info->ptrExtraInfo || source.Read(info->ptrExtraInfo, extraBytes) < extraBytes)
        sound = false;
    }
    std::uint32_t nameBytes = 0;
    if (sound && source.Read(word, 4) == 4) {
      nameBytes = ESLReadLE32(word);
      remaining = source.Remaining();
      // The block holds the name and a zero after it, so its size must not wrap (a record
      // of 4 GiB or more leaves room for any 32-bit length).
      if (nameBytes > remaining || nameBytes == 0xFFFFFFFFu) sound = false;
    } else {
      sound = false;
    }
    if (sound) {
      char* name = static_cast<char*>(eslHeapAllocate(nullptr, nameBytes + 1, 0));
      if (!name) {
        sound = false;
      } else {
        if (nameBytes && source.Read(name, nameBytes) < nameBytes) sound = false;
        // The added zero ends the text even if the stored name lacks one. Five stored bytes
        // "a.txt" are counted as 6, while six stored bytes that include the zero stay 6, because
        // the search below covers only the stored bytes.
        name[nameBytes] = 0;
        info->ptrFileName = name;
        // A stored name without its zero byte gets one and is counted with it.
        info->dwFileNameLen =
            std::memchr(name, 0, nameBytes) ? nameBytes : static_cast<std::uint32_t>(nameBytes + 1);
      }
    }
    if (!sound) {
      delete info;
      break;
    }
    // The element takes the text up to the first zero, whereas the information keeps the whole
    // stored block.
    EFileName* element = new EFileName(info->ptrFileName);
    element->SetFileInfo(info);
    // Sorting on insertion means the stored order need not match the CompareNoCase order that
    // FindIndex depends on. Entries of identical name are both kept.
    level->InsertSorted(element);
  }
  AscendRecord();
  if (!sound) {
    // An empty level stays current, as for a directory whose count cannot be read.
    EDirectory* empty = new EDirectory;
    empty->m_pParent = level->m_pParent;
    delete level;
    m_pCurDir = empty;
    NoteError("ディレクトリエントリが壊れています。\n");
    return 1;
  }
  return 0;
}

// Must be called while the record holding the directory is current, since offsets count from its
// start. On success the entry's own record is current.
int ERISAArchive::EnterEntryRecord(const EFileInfo* info) {
  // The offset is checked against the record holding the directory before it is used.
  if (info->nOffsetPos > EMCFile::GetLargeLength() ||
      EMCFile::SeekLarge(static_cast<std::int64_t>(info->nOffsetPos), FromBegin) !=
          info->nOffsetPos) {
    NoteError("エントリの位置が不正です。\n");
    return 1;
  }
  return DescendRecord(nullptr);
}

// Stores the current level at the current position. A level is written a second time over the
// first, with entry records already behind it, so its size must not change in between: the count,
// names and extra information have to stay as they were, while lengths and offsets may change.
int ERISAArchive::WriteDirectory() {
  if (DescendRecord(kDirEntryTag)) return 1;
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < m_pCurDir->GetSize(); ++i) {
    // Counts by the same test that skips elements in the loop below, so the stored count matches
    // the entries that follow.
    if (m_pCurDir->GetEntryAt(i)->GetFileInfo()) ++count;
  }
  std::uint8_t word[4];
  ESLWriteLE32(word, count);
  EMCFile::Write(word, 4);

  // Each entry goes out in one write, from a block grown as needed.
  std::uint8_t* block = nullptr;
  std::uint32_t blockSize = 0;
  for (std::uint32_t i = 0; i < m_pCurDir->GetSize(); ++i) {
    const EFileInfo* info = m_pCurDir->GetEntryAt(i)->GetFileInfo();
    if (!info) continue;
    std::uint32_t extraBytes = info->ptrExtraInfo ? info->dwExtraInfoBytes : 0;
    std::uint32_t nameBytes = info->ptrFileName ? info->dwFileNameLen : 0;
    // An entry without extra information and with a name of length 6 takes 40 + 0 + 6 = 46 bytes.
    std::uint32_t size = kMinEntryBytes + extraBytes + nameBytes;
    if (size > blockSize) {
      eslHeapFree(nullptr, block, 0);
      block = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, size, 0));
      blockSize = size;
    }
    // The field offsets mirror those in ReadDirectory; a change to one side needs the same change
    // on the other.
    std::uint8_t* p = block;
    ESLWriteLE64(p, info->nBytes);
    ESLWriteLE32(p + 8, info->dwAttribute);
    ESLWriteLE32(p + 12, info->dwEncodeType);
    ESLWriteLE64(p + 16, info->nOffsetPos);
    std::memcpy(p + 24, &info->ftFileTime, 8);
    ESLWriteLE32(p + 32, extraBytes);
    p += 36;
    if (extraBytes) std::memcpy(p, info->ptrExtraInfo, extraBytes);
    p += extraBytes;
    ESLWriteLE32(p, nameBytes);
    if (nameBytes) std::memcpy(p + 4, info->ptrFileName, nameBytes);
    EMCFile::Write(block, size);
  }
  eslHeapFree(nullptr, block, 0);
  AscendRecord();
  return 0;
}

// Closes whatever was open before. Writing needs both a list and a file opened with modeCreate; a
// list with any other file is ignored and the archive is read.
int ERISAArchive::Open(ESLFileObject* file, const EDirectory* toWrite) {
  Close();
  if (toWrite && file && (file->GetOpenFlags() & modeCreate)) {
    EFileHeader header;
    SetFileHeader(header, ERISA_ARCHIVE_FILE_ID, nullptr);
    int result = EMCFile::Open(file, &header);
    if (result) return result;
    EDirectory* root = new EDirectory;
    root->m_fWriteFlag = 1;
    root->AddEntries(*toWrite);
    // WriteDirectory works on the current level, so the root is set first. This first write takes
    // up the room that Close fills again with the final values.
    m_pCurDir = root;
    if (WriteDirectory()) {
      ReportError("ルートディレクトリの書き出しに失敗しました。\n");
      return 1;
    }
    return 0;
  }

  int result = EMCFile::Open(file, nullptr);
  if (result) return result;
  // An empty level lies beneath the root; ascending from the root makes it current.
  m_pCurDir = new EDirectory;
  if (ReadDirectory()) {
    ReportError("ルートディレクトリを読み込めませんでした。\n");
    return 1;
  }
  return 0;
}

void ERISAArchive::Close() {
  // The open entry is ended first, because that sets its length in the information the directory
  // is about to store.
  if (m_pCurFile && AscendFile()) ReportError("AscendFile に失敗しました。\n");
  DeleteWholeEntryFile();
  // Goes from the deepest level outwards. A written level is stored again from the start of its
  // record before the record is left, and the parent's record is then current for its own turn.
  while (m_pCurDir) {
    EDirectory* level = m_pCurDir;
    if (level->m_fWriteFlag) {
      EMCFile::SeekLarge(0, FromBegin);
      if (WriteDirectory()) break;
    }
    m_pCurDir = level->m_pParent;
    delete level;
    if (m_pCurDir && AscendRecord()) break;
  }
  // Frees the levels left over when the loop above stopped early, without writing them.
  while (m_pCurDir) {
    EDirectory* parent = m_pCurDir->m_pParent;
    delete m_pCurDir;
    m_pCurDir = parent;
  }
  EMCFile::Close();
}

int ERISAArchive::GetFileEntries(EDirectory& list) {
  if (!m_pCurDir) return 1;
  list.AddEntries(*m_pCurDir);
  return 0;
}

// While reading, the list is ignored. A sub-directory is an entry record that in turn holds a
// directory record, so two records are entered and only the inner one is left again.
int ERISAArchive::DescendDirectory(const char* name, const EDirectory* toWrite) {
  if (m_pCurFile) AscendFile();
  if (!m_pCurDir) return 1;
  EFileInfo* info = m_pCurDir->FindEntry(name);
  if (!info || !(info->dwAttribute & ERISA_ATTRIBUTE_DIRECTORY)) {
    ReportError(NotInDirectoryText(name));
    return 1;
  }

  // The mode is the archive's: a level being written has sub-directories to write.
  if (!m_pCurDir->m_fWriteFlag) {
    if (EnterEntryRecord(info)) return 1;
    if (ReadDirectory()) return 1;
    // The information belongs to the parent level, which stays alive beneath the new one, so it
    // can still be used after the current level has changed.
    m_pCurDir->m_strDirName = info->ptrFileName;
    return 0;
  }

  // Taken before the record is started, because this is where EnterEntryRecord will seek to when
  // reading.
  info->nOffsetPos = EMCFile::GetLargePosition();
  if (DescendRecord(kFileDataTag)) return 1;
  EDirectory* level = new EDirectory;
  level->m_strDirName = info->ptrFileName;
  level->m_pParent = m_pCurDir;
  level->m_fWriteFlag = 1;
  if (toWrite) level->AddEntries(*toWrite);
  m_pCurDir = level;
  return WriteDirectory();
}

int ERISAArchive::AscendDirectory() {
  if (m_pCurFile && AscendFile()) ReportError("AscendFile に失敗しました。\n");
  if (!m_pCurDir) return 0;
  if (m_pCurDir->m_fWriteFlag) {
    // Returns to the start of the level's record, where DescendDirectory or Open put the first
    // version. If the second write fails, the level stays current.
    EMCFile::SeekLarge(0, FromBegin);
    if (WriteDirectory()) return 1;
  }
  EDirectory* level = m_pCurDir;
  m_pCurDir = level->m_pParent;
  delete level;
  return AscendRecord();
}

int ERISAArchive::DescendFile(const char* name, const char* password, int streaming) {
  if (m_pCurFile) AscendFile();
  if (!m_pCurDir) return 1;
  EFileInfo* info = m_pCurDir->FindEntry(name);
  if (!info || (info->dwAttribute & ERISA_ATTRIBUTE_DIRECTORY)) {
    ReportError(NotInDirectoryText(name));
    return 1;
  }

  const bool writing = m_pCurDir->m_fWriteFlag != 0;
  if (writing) {
    // Noted before the record starts, so it is the offset of the record itself within the
    // directory's record.
    info->nOffsetPos = EMCFile::GetLargePosition();
    if (DescendRecord(kFileDataTag)) return 1;
    // The byte count and the checksum cover one entry, so both start from zero for each entry
    // written.
    m_nBytesCount = 0;
    std::memset(m_bytChecksum, 0, sizeof m_bytChecksum);
    m_iChecksumIndex = 0;
  } else if (EnterEntryRecord(info)) {
    return 1;
  }
  if (!IsEncodeTypeSupported(info->dwEncodeType)) {
    ReportError("不正なエンコードタイプです。\n");
    return 1;
  }
  m_pCurFile = info;
  // A raw entry needs no coder: with none set up, Read and Write go straight to its record.
  if (info->dwEncodeType == ERISA_ENCODE_RAW) return 0;
  // The encoded paths see the entry as open while they set it up; a failure closes it again.
  int result = writing ? BeginEncodedWrite(password) : OpenEncodedEntry(password, streaming);
  if (result) m_pCurFile = nullptr;
  return result;
}

// Ends the open entry and leaves its record; it does nothing harmful when none is open. When
// reading, a non-zero result comes from closing the decoders, which reports a checksum mismatch.
int ERISAArchive::AscendFile() {
  if (!m_pCurFile) {
    DeleteWholeEntryFile();
    return 0;
  }
  if (IsWriting()) {
    if (m_pCurFile->dwEncodeType != ERISA_ENCODE_RAW) {
      EndEncodedWrite();
    } else {
      // For a raw entry the record's length is the entry's length. It has to be asked for before
      // the record is left.
      m_pCurFile->nBytes = EMCFile::GetLargeLength();
    }
    m_pCurFile = nullptr;
    AscendRecord();
    return 0;
  }
  int result = 0;
  // The result is kept rather than returned at once, so that the record is left even when the
  // checksum does not match.
  if (HasDecoder()) result = CloseEncodedEntry();
  m_pCurFile = nullptr;
  // The whole-entry file goes before the record is left so that leaving it sees only the
  // record's own bounds.
  DeleteWholeEntryFile();
  AscendRecord();
  return result;
}

int ERISAArchive::StoreCodedFile(const char* name, ESLFileObject* body, std::uint64_t bodyBytes,
                                 std::uint64_t length) {
  if (m_pCurFile) AscendFile();
  if (!m_pCurDir || !m_pCurDir->m_fWriteFlag || !body) return 1;
  EFileInfo* info = m_pCurDir->FindEntry(name);
  if (!info || (info->dwAttribute & ERISA_ATTRIBUTE_DIRECTORY)) {
    ReportError(NotInDirectoryText(name));
    return 1;
  }
  info->nOffsetPos = EMCFile::GetLargePosition();
  if (DescendRecord(kFileDataTag)) return 1;
  const std::uint32_t kPiece = 0x10000;
  std::uint8_t* piece = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, kPiece, 0));
  int result = 0;
  // Copies in pieces of 65,536 bytes: a body of 150,000 goes as 65,536, 65,536 and 18,928. An
  // empty body skips the loop and leaves an empty record.
  for (std::uint64_t left = bodyBytes; left > 0 && result == 0;) {
    std::uint32_t n = left < kPiece ? static_cast<std::uint32_t>(left) : kPiece;
    if (body->Read(piece, n) < n) {
      NoteError("符号化したデータを読み込めませんでした。\n");
      result = 1;
    } else if (EMCFile::Write(piece, n) < n) {
      result = 1;  // the record's write keeps the error
    }
    left -= n;
  }
  eslHeapFree(nullptr, piece, 0);
  // The record's size cannot give this, since it holds coded bytes and a checksum, so the caller
  // supplies the entry's own length.
  info->nBytes = length;
  AscendRecord();
  return result;
}

std::uint32_t ERISAArchive::Read(void* buffer, std::uint32_t bytes) {
  // Encoded entries come from the memory file or the running decoders; raw entries, and reads with
  // no entry open, use the record directly.
  if (m_pCurFile && (WholeEntryFile() || HasDecoder())) return ReadEncoded(buffer, bytes);
  return EMCFile::Read(buffer, bytes);
}

std::uint32_t ERISAArchive::Write(const void* buffer, std::uint32_t bytes) {
  if (m_pCurFile && HasEncoder()) return WriteEncoded(buffer, bytes);
  return EMCFile::Write(buffer, bytes);
}

// The order of the tests matters. A whole decoded entry knows its own length, a running encoder
// reports the bytes taken so far, and an entry being read reports its directory length, because
// its record may hold coded bytes of another size.
std::uint64_t ERISAArchive::GetLargeLength() {
  if (ESLFileObject* whole = WholeEntryFile()) return whole->GetLargeLength();
  if (HasEncoder()) return m_nBytesCount;
  if (m_pCurFile && !IsWriting()) return m_pCurFile->nBytes;
  return EMCFile::GetLargeLength();
}

std::uint64_t ERISAArchive::GetLargePosition() {
  if (ESLFileObject* whole = WholeEntryFile()) return whole->GetLargePosition();
  // Under a coder the position counts the entry's own bytes, not the coded bytes passed in the
  // record.
  if (HasEncoder() || HasDecoder()) return m_nBytesCount;
  return EMCFile::GetLargePosition();
}

std::uint64_t ERISAArchive::SeekLarge(std::int64_t distance, int origin) {
  if (ESLFileObject* whole = WholeEntryFile()) return whole->SeekLarge(distance, origin);
  // Moving the stored bytes under running decoders would deliver bytes that are not the
  // entry's, so a streamed encoded entry stays where it is.
  if (HasDecoder()) return m_nBytesCount;
  return EMCFile::SeekLarge(distance, origin);
}

// The 32-bit forms keep only the low half: a length of 5 GiB is reported as 1 GiB. Larger entries
// need the Large calls.
std::uint32_t ERISAArchive::GetLength() { return static_cast<std::uint32_t>(GetLargeLength()); }

std::uint32_t ERISAArchive::GetPosition() { return static_cast<std::uint32_t>(GetLargePosition()); }

std::uint32_t ERISAArchive::Seek(std::int32_t distance, int origin) {
  return static_cast<std::uint32_t>(SeekLarge(distance, origin));
}

ESLFileObject* ERISAArchive::Duplicate() {
  if (ESLFileObject* whole = WholeEntryFile()) return whole->Duplicate();
  return EMCFile::Duplicate();
}

// Opens an entry of the current directory on a duplicate, so the archive's own position and open
// entry are untouched. The result reads the record's stored bytes, without decoding them.
ESLFileObject* ERISAArchive::OpenRelative(const char16_t* name, std::uint32_t flags) {
  if (!m_pCurDir) return nullptr;
  EString ansi(name);
  EFileInfo* info = m_pCurDir->FindEntry(ansi);
  if (!info) return nullptr;
  EMCFile* copy = static_cast<EMCFile*>(EMCFile::Duplicate());
  if (!copy) return nullptr;
  // With an entry open, the duplicate stands inside that entry's record. It must step out first,
  // since offsets count from the directory's enclosing record.
  if (m_pCurFile) copy->AscendRecord();
  if (info->nOffsetPos > copy->GetLargeLength() ||
      copy->SeekLarge(static_cast<std::int64_t>(info->nOffsetPos), FromBegin) != info->nOffsetPos ||
      copy->DescendRecord(nullptr)) {
    delete copy;
    return nullptr;
  }
  return copy;
}

int ERISAArchive::DescendRecord(const std::uint8_t* tag) { return EMCFile::DescendRecord(tag); }

int ERISAArchive::AscendRecord() { return EMCFile::AscendRecord(); }

// The default lets decoding run on; a derived class overrides it to show progress or to stop.
int ERISAArchive::OnProgress(std::uint32_t done, std::uint32_t total) { return 0; }
