// EMCFile: a file object over a chunked container (a 64-byte header, then nested tagged
// records). While a record is entered, positions and lengths count within its body.
#pragma once
#include <cstdint>

#include "core/string.h"
#include "io/file_object.h"

// The container's fields are stored little-endian and read straight into these records.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "container records are little-endian");

class EMCFile : public ESLFileObject {
  ESL_DECLARE_TYPE_INFO(EMCFile, ESLFileObject)

 public:
  struct EFileHeader {
    std::uint8_t cHeader[8];  // "Zorvi" 1A 00 00
    std::uint32_t dwFileID;
    std::uint32_t dwReserved;  // must be 0
    char cFormatDesc[32];
    std::uint8_t tagRoot[8];     // the implicit root record's header: zero tag ...
    std::uint64_t qwRootLength;  // ... and the body length, written when the root is left
  };
  struct ERecordHeader {
    std::uint8_t tagID[8];
    std::uint64_t nRecordLength;  // all ones when reading: to the end of the underlying file
  };
  // One entered record; the stack is linked innermost first.
  struct ERecordInfo {
    ERecordInfo* pParent;
    std::uint32_t dwWriteFlag;
    std::uint64_t qwBasePointer;  // absolute position of the first body byte
    ERecordHeader rechdr;

    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;
  };

  EMCFile();
  ~EMCFile() override;

  // Fills a header for writing; a null description takes the file id's standard one.
  static void SetFileHeader(EFileHeader& header, std::uint32_t fileId, const char* desc = nullptr);

  // A header to write (and an underlying file opened with modeCreate) means write mode;
  // otherwise the header is read and checked. 0 success, 1 failure.
  int Open(ESLFileObject* file, const EFileHeader* header = nullptr);
  void Close();

  ESLFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  std::uint32_t GetLength() override;
  std::uint32_t Seek(std::int32_t distance, int origin) override;
  std::uint32_t GetPosition() override;
  int SetEndOfFile() override;
  std::uint64_t GetLargeLength() override;
  std::uint64_t SeekLarge(std::int64_t distance, int origin) override;
  std::uint64_t GetLargePosition() override;

  // Reading: enters the next record (tag null) or the next one with that tag.
  // Writing: starts a record with that tag at the current position.
  virtual int DescendRecord(const std::uint8_t* tag = nullptr);
  virtual int AscendRecord();

  const EFileHeader& GetFileHeader() const { return m_header; }

  // Why the last thing failed: the first failure since Open or ClearError, as a code page
  // 932 text (the text traced for it, or a text of its own for a failure that traces
  // nothing), or null when nothing failed. It is kept for failures that no result shows
  // (a short write of entry data) as well; results stay as they are without it.
  const char* GetErrorText() const {
    return m_strError.IsEmpty() ? nullptr : static_cast<const char*>(m_strError);
  }
  void ClearError() { m_strError = ""; }
  // Tag of the innermost entered record, or null when none is entered.
  const std::uint8_t* GetRecordTag() const { return m_pRecord ? m_pRecord->rechdr.tagID : nullptr; }

 protected:
  bool IsWriting() const { return m_pRecord && m_pRecord->dwWriteFlag; }
  // Traces the text and keeps it as the error unless an earlier failure is kept.
  void ReportError(const char* text);
  // Keeps the text as the error (unless one is kept) without tracing it.
  void NoteError(const char* text);

  ESLFileObject* m_pFile = nullptr;       // underlying file, not owned
  ESLFileObject* m_pOwnedFile = nullptr;  // set on duplicates only
  ERecordInfo* m_pRecord = nullptr;
  EFileHeader m_header{};
  EString m_strError;  // the first failure since Open or ClearError

 private:
  EMCFile(const EMCFile&) = delete;
  EMCFile& operator=(const EMCFile&) = delete;
  void PushRecord(std::uint32_t writeFlag, std::uint64_t base, const std::uint8_t* tag,
                  std::uint64_t length);
  // Bytes of the innermost record from the current position to its end.
  std::uint64_t RemainingInRecord();
};

static_assert(sizeof(EMCFile::EFileHeader) == 64, "file header is 64 bytes");
static_assert(sizeof(EMCFile::ERecordHeader) == 16, "record header is 16 bytes");
