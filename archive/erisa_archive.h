// ERISAArchive: a container file holding a tree of named entries ("DirEntry" directories
// and one record per entry), read and written one directory level and one entry at a time.
#pragma once
#include <cstdint>

#include "archive/mc_file.h"
#include "core/ptr_array.h"
#include "core/string.h"

class ERISADecodeContext;
class ERISAEncodeContext;
class EMemoryFile;
class EArchiveVisitor;

enum : std::uint32_t {
  ERISA_ATTRIBUTE_DIRECTORY = 0x10,
};

// How an entry's bytes are stored in its record.
enum : std::uint32_t {
  ERISA_ENCODE_RAW = 0x00000000,
  ERISA_ENCODE_ERISA_CODE = 0x80000010,
  ERISA_ENCODE_BSHF_CRYPT = 0x40000000,
  ERISA_ENCODE_ERISA_CRYPT = 0xC0000010,
};

enum : std::uint32_t {
  ERISA_ARCHIVE_FILE_ID = 0x02000400,
};

class ERISAArchive : public EMCFile {
  ESL_DECLARE_TYPE_INFO(ERISAArchive, EMCFile)

 public:
  // Stored and copied, never interpreted by the archive.
  struct EFileTime {
    std::uint8_t bySecond;
    std::uint8_t byMinute;
    std::uint8_t byHour;
    std::uint8_t byWeek;  // day of the week
    std::uint8_t byDay;
    std::uint8_t byMonth;  // 1-12
    std::uint16_t wYear;
  };

  // One entry as stored in a "DirEntry" record; both heap blocks are owned.
  class EFileInfo {
   public:
    EFileInfo() = default;
    EFileInfo(const EFileInfo& other);
    EFileInfo& operator=(const EFileInfo& other);
    ~EFileInfo();

    void SetExtraInfo(const void* bytes, std::uint32_t count);
    // Copies the text up to and including its zero byte.
    void SetName(const char* name);

    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;

    std::uint64_t nBytes = 0;
    std::uint32_t dwAttribute = 0;
    std::uint32_t dwEncodeType = 0;
    std::uint64_t nOffsetPos = 0;
    EFileTime ftFileTime{};
    std::uint32_t dwExtraInfoBytes = 0;
    std::uint8_t* ptrExtraInfo = nullptr;
    std::uint32_t dwFileNameLen = 0;  // counts the zero byte
    char* ptrFileName = nullptr;
  };

  // An entry's name; the level or list that holds it frees it and its information.
  class EFileName : public EString {
    ESL_DECLARE_TYPE_INFO(EFileName, EString)

   public:
    explicit EFileName(const char* name) : EString(name) {}
    EFileInfo* GetFileInfo() const { return m_pInfo; }
    void SetFileInfo(EFileInfo* info) { m_pInfo = info; }

   private:
    EFileInfo* m_pInfo = nullptr;
  };

  // One directory level kept in name order (CompareNoCase), or a list handed to or
  // filled by the archive. Owns its elements.
  class EDirectory : public EPtrArray {
   public:
    EDirectory() = default;
    ~EDirectory() override;

    std::uint32_t GetEntryCount() const { return GetSize(); }
    EFileName* GetEntryAt(std::uint32_t index) const {
      return static_cast<EFileName*>(GetAt(index));
    }
    // An entry whose name compares equal ignoring case, preferring one of exactly that
    // name; null when there is none.
    EFileInfo* FindEntry(const char* name) const;
    // Deep copies of every entry of the list; an entry of exactly the same name is
    // replaced, others are inserted at their sorted place.
    void AddEntries(const EDirectory& list);
    // The same for one entry (its name is the information's name).
    void AddEntry(const EFileInfo& info);
    // Takes ownership of a name holding its information and inserts it at its sorted
    // place, after any elements of equal name.
    void InsertSorted(EFileName* element);

    EString m_strDirName;
    EDirectory* m_pParent = nullptr;
    std::uint32_t m_fWriteFlag = 0;

   private:
    // Index of an element of equal name (ignoring case, preferring exact), or -1.
    std::int64_t FindIndex(const char* name) const;
  };

  ERISAArchive();
  ~ERISAArchive() override;

  // A null list reads the archive; a list (with a file opened with modeCreate) creates one
  // whose root directory holds those entries.
  int Open(ESLFileObject* file, const EDirectory* toWrite = nullptr);
  void Close();

  // Adds copies of the current directory's entries to the list; 1 when none is current.
  int GetFileEntries(EDirectory& list);
  // Walks the current directory and every directory below it, depth first in name order,
  // telling `visitor` of each entry (archive/archive_walk.h). Folders deeper than
  // `maxDepth` (the current directory being 0) are not listed. Reading only. The current
  // directory is the same again afterwards, also after a folder could not be entered.
  // True when the walk reached its end, false when a hook stopped it (or there was no
  // memory to begin; a folder there is no memory to walk counts as one not entered).
  bool WalkDirectory(EArchiveVisitor& visitor, int maxDepth);
  // A list means writing: the sub-directory's entries are those of the list.
  int DescendDirectory(const char* name, const EDirectory* toWrite = nullptr);
  int AscendDirectory();
  // streaming non-zero: decode while reading; zero: decode the whole entry now.
  int DescendFile(const char* name, const char* password = nullptr, int streaming = 1);
  int AscendFile();
  // Writing an entry coded elsewhere: stores the file entry `name` with the record body
  // that DescendFile, Write and AscendFile would have stored for it (its coded bytes and
  // checksum, e.g. as another archive of the same encode type and password wrote them),
  // copied from `body` at its current position, `bodyBytes` long; `length` is the entry's
  // own length. No entry is open afterwards. 0 on success; 1 when the entry cannot be
  // started or `body` gives or the archive takes fewer bytes (the archive is then damaged).
  int StoreCodedFile(const char* name, ESLFileObject* body, std::uint64_t bodyBytes,
                     std::uint64_t length);

  // The open entry's information, or null.
  const EFileInfo* GetOpenEntry() const { return m_pCurFile; }
  // The current directory level, or null.
  const EDirectory* GetCurrentDirectory() const { return m_pCurDir; }
  // True when this build reads and writes entries of the given encode type.
  static bool IsEncodeTypeSupported(std::uint32_t encodeType);

  ESLFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  std::uint32_t GetLength() override;
  std::uint32_t Seek(std::int32_t distance, int origin) override;
  std::uint32_t GetPosition() override;
  std::uint64_t GetLargeLength() override;
  std::uint64_t SeekLarge(std::int64_t distance, int origin) override;
  std::uint64_t GetLargePosition() override;
  ESLFileObject* OpenRelative(const char16_t* name, std::uint32_t flags) override;
  int DescendRecord(const std::uint8_t* tag = nullptr) override;
  int AscendRecord() override;

  // Called by whole-entry decoding after each piece; non-zero stops it with that result.
  virtual int OnProgress(std::uint32_t done, std::uint32_t total);

 private:
  int ReadDirectory();
  int WriteDirectory();
  // Reading: enters the record at the entry's offset in the current record.
  int EnterEntryRecord(const EFileInfo* info);
  bool HasEncoder() const { return m_pEncERISA || m_pEncBSHF; }
  bool HasDecoder() const { return m_pDecERISA || m_pDecBSHF; }

  // Encoded entries (archive/encoded_entry.cpp). m_pCurFile is set before the opening
  // calls run and cleared again when they fail.
  // The whole decoded entry when one was decoded at opening, else null.
  ESLFileObject* WholeEntryFile() const;
  void DeleteWholeEntryFile();
  // Opening runs once the entry's record is
  // entered: decoders are set up and, unless streaming, the whole entry is decoded into
  // the memory file. Closing deletes the decoders and checks the checksum (1 on mismatch).
  int OpenEncodedEntry(const char* password, int streaming);
  std::uint32_t ReadEncoded(void* buffer, std::uint32_t bytes);
  int CloseEncodedEntry();
  // Writing: encoders are set up once the entry's record is started; ending flushes them,
  // appends the checksum and sets the entry's length.
  int BeginEncodedWrite(const char* password);
  std::uint32_t WriteEncoded(const void* buffer, std::uint32_t bytes);
  void EndEncodedWrite();
  // The contexts of a closed entry are kept as spares for the next one of the archive, which
  // resets them instead of allocating 3 MB of model memory again (Close keeps them too).
  void KeepDecoders();
  void DeleteSpareContexts();
  // Folds bytes into the checksum accumulator.
  void AddToChecksum(const void* bytes, std::uint32_t count);

  EDirectory* m_pCurDir = nullptr;
  EFileInfo* m_pCurFile = nullptr;  // belongs to the current level
  ERISADecodeContext* m_pDecERISA = nullptr;
  ERISADecodeContext* m_pDecBSHF = nullptr;
  EMemoryFile* m_pMemFile = nullptr;  // whole decoded entry
  ERISAEncodeContext* m_pEncERISA = nullptr;
  ERISAEncodeContext* m_pEncBSHF = nullptr;
  ERISADecodeContext* m_pSpareDecERISA = nullptr;
  ERISADecodeContext* m_pSpareDecBSHF = nullptr;
  ERISAEncodeContext* m_pSpareEncERISA = nullptr;
  ERISAEncodeContext* m_pSpareEncBSHF = nullptr;
  std::uint64_t m_nBytesCount = 0;  // entry bytes delivered or taken so far
  std::uint8_t m_bytChecksum[4] = {0, 0, 0, 0};
  std::uint32_t m_iChecksumIndex = 0;
};
