// Encoded archive entries (ERISA code, BSHF cipher, both) and their checksum.
//
// TEMPORARY: until the coder and the cipher are wired in here, this build refuses encoded
// entries honestly: opening one for reading or writing fails with the invalid-encode-type
// text, and IsEncodeTypeSupported answers false for them so that tools can say so before
// they start. The `bshf` work replaces this whole file; the archive calls these members
// only for the three encoded types (m_pCurFile is set while they run) and owns nothing
// of what they create.
#include "archive/erisa_archive.h"

#include "core/processor.h"

bool ERISAArchive::IsEncodeTypeSupported(std::uint32_t encodeType) {
  return encodeType == ERISA_ENCODE_RAW;
}

ESLFileObject* ERISAArchive::WholeEntryFile() const { return nullptr; }

void ERISAArchive::DeleteWholeEntryFile() {}

int ERISAArchive::OpenEncodedEntry(const char* password, int streaming) {
  ESLTrace("不正なエンコードタイプです。\n");
  return 1;
}

std::uint32_t ERISAArchive::ReadEncoded(void* buffer, std::uint32_t bytes) { return 0; }

int ERISAArchive::CloseEncodedEntry() { return 0; }

int ERISAArchive::BeginEncodedWrite(const char* password) {
  ESLTrace("不正なエンコードタイプです。\n");
  return 1;
}

std::uint32_t ERISAArchive::WriteEncoded(const void* buffer, std::uint32_t bytes) { return 0; }

void ERISAArchive::EndEncodedWrite() {}

void ERISAArchive::AddToChecksum(const void* bytes, std::uint32_t count) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(bytes);
  for (std::uint32_t i = 0; i < count; ++i) {
    m_bytChecksum[m_iChecksumIndex] ^= p[i];
    m_iChecksumIndex = (m_iChecksumIndex + 1) & 3;
  }
}
