// Encoded archive entries: ERISA code, BSHF cipher text, or both, each followed by a 4-byte
// checksum of the decoded bytes. Read streamed through the decoders or decoded whole into a
// memory file; written through the encoders. The archive calls these members only for the
// three encoded types, with m_pCurFile set and the entry's record entered.
#include <cstdint>
#include <cstring>

#include "archive/erisa_archive.h"
#include "archive/erisa_decoder.h"
#include "archive/erisa_encoder.h"
#include "core/heap.h"
#include "core/processor.h"
#include "io/memory_file.h"

namespace {

constexpr std::uint32_t kDecoderBuffer = 0x10000;
constexpr std::uint32_t kEncoderBuffer = 0x4000;
constexpr std::uint32_t kWholePiece = 0x4000;
// Whole-entry storage is reserved for the recorded length only up to this size; beyond it
// the memory file grows (doubling) as decoded bytes actually arrive, so a damaged length
// cannot make the archive reserve gigabytes for an entry that decodes to little.
constexpr std::uint32_t kFirstReserve = 1u << 20;
// The memory file addresses positions as signed 32-bit values.
constexpr std::uint32_t kLargestWholeSeek = 0x7FFFFFFFu;

}  // namespace

bool ERISAArchive::IsEncodeTypeSupported(std::uint32_t encodeType) {
  switch (encodeType) {
    case ERISA_ENCODE_RAW:
    case ERISA_ENCODE_ERISA_CODE:
    case ERISA_ENCODE_BSHF_CRYPT:
    case ERISA_ENCODE_ERISA_CRYPT: return true;
    default: return false;
  }
}

ESLFileObject* ERISAArchive::WholeEntryFile() const { return m_pMemFile; }

void ERISAArchive::DeleteWholeEntryFile() {
  delete m_pMemFile;
  m_pMemFile = nullptr;
}

void ERISAArchive::AddToChecksum(const void* bytes, std::uint32_t count) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(bytes);
  // Byte by byte up to the accumulator's index 0, then 8 bytes at a time: bytes i and i + 4
  // of each group fold into the same accumulator byte, so the two halves of the 64-bit XOR
  // are folded together at the end.
  while (count > 0 && m_iChecksumIndex != 0) {
    m_bytChecksum[m_iChecksumIndex] ^= *p++;
    m_iChecksumIndex = (m_iChecksumIndex + 1) & 3;
    --count;
  }
  std::uint64_t wide = 0;
  for (; count >= 8; count -= 8, p += 8) {
    std::uint64_t group;
    std::memcpy(&group, p, 8);
    wide ^= group;
  }
  std::uint8_t folded[8];
  std::memcpy(folded, &wide, 8);  // in memory order, whatever the byte order of the target
  for (int k = 0; k < 4; ++k)
    m_bytChecksum[k] ^= static_cast<std::uint8_t>(folded[k] ^ folded[k + 4]);
  for (std::uint32_t i = 0; i < count; ++i) {
    m_bytChecksum[m_iChecksumIndex] ^= p[i];
    m_iChecksumIndex = (m_iChecksumIndex + 1) & 3;
  }
}

namespace {

// A closed entry's context becomes the spare of its kind (one of each is kept).
template <typename Context>
void KeepAsSpare(Context*& context, Context*& spare) {
  if (!context) return;
  if (spare) {
    delete context;
  } else {
    spare = context;
  }
  context = nullptr;
}

void ForgetStream(ERISADecodeContext& context) { context.DiscardInput(); }
void ForgetStream(ERISAEncodeContext& context) { context.DiscardOutput(); }

// The spare when there is one, reset for a new stream; else a new context.
template <typename Context>
Context* TakeContext(Context*& spare, std::uint32_t bufferSize) {
  Context* context = spare;
  spare = nullptr;
  if (!context) return new Context(bufferSize);
  ForgetStream(*context);
  return context;
}

// The stored checksum occupies the last 4 bytes of the record body.
bool StoredChecksumMatches(EMCFile& record, const std::uint8_t expected[4]) {
  std::uint8_t stored[4];
  if (record.EMCFile::GetLargeLength() < 4) return false;
  record.EMCFile::SeekLarge(-4, ESLFileObject::FromEnd);
  if (record.EMCFile::Read(stored, 4) < 4) return false;
  for (int k = 0; k < 4; ++k) {
    if (stored[k] != expected[k]) return false;
  }
  return true;
}

// The contexts of an encoded type, as a chain: the cipher next to the file, the coder
// feeding it (or reading from it). False for a type that is not an encoded one.
template <typename Context, typename PrepareCoder>
bool ChainContexts(std::uint32_t encodeType, ESLFileObject* file, const char* password,
                   std::uint32_t bufferSize, Context*& coder, Context*& cipher,
                   Context*& spareCoder, Context*& spareCipher, PrepareCoder prepareCoder) {
  const bool withCipher =
      encodeType == ERISA_ENCODE_BSHF_CRYPT || encodeType == ERISA_ENCODE_ERISA_CRYPT;
  const bool withCoder =
      encodeType == ERISA_ENCODE_ERISA_CODE || encodeType == ERISA_ENCODE_ERISA_CRYPT;
  if (!withCipher && !withCoder) {
    ESLTrace("不正なエンコードタイプです。\n");
    return false;
  }
  if (withCipher) {
    cipher = TakeContext(spareCipher, bufferSize);
    cipher->AttachFile(file);
    cipher->PrepareBSHF(password);
  }
  if (withCoder) {
    coder = TakeContext(spareCoder, bufferSize);
    if (cipher) {
      coder->AttachContext(cipher);
    } else {
      coder->AttachFile(file);
    }
    prepareCoder(*coder);
  }
  return true;
}

}  // namespace

void ERISAArchive::KeepDecoders() {
  KeepAsSpare(m_pDecERISA, m_pSpareDecERISA);
  KeepAsSpare(m_pDecBSHF, m_pSpareDecBSHF);
}

void ERISAArchive::DeleteSpareContexts() {
  delete m_pSpareDecERISA;
  delete m_pSpareDecBSHF;
  delete m_pSpareEncERISA;
  delete m_pSpareEncBSHF;
  m_pSpareDecERISA = m_pSpareDecBSHF = nullptr;
  m_pSpareEncERISA = m_pSpareEncBSHF = nullptr;
}

int ERISAArchive::OpenEncodedEntry(const char* password, int streaming) {
  m_nBytesCount = 0;
  ESLFillMemory(m_bytChecksum, 0, sizeof m_bytChecksum);
  m_iChecksumIndex = 0;

  // The decoders read ahead of the record's end, so they read the underlying file.
  if (!ChainContexts(m_pCurFile->dwEncodeType, m_pFile, password, kDecoderBuffer, m_pDecERISA,
                     m_pDecBSHF, m_pSpareDecERISA, m_pSpareDecBSHF,
                     [](ERISADecodeContext& c) { c.PrepareERISA(); })) {
    NoteError("不正なエンコードタイプです。\n");
    return 1;
  }
  if (streaming) return 0;

  // Whole-entry decoding: counts and progress are 32-bit.
  const std::uint64_t length = m_pCurFile->nBytes;
  if (length > 0xFFFFFFFFu) {
    ReportError("復号に失敗しました。\n");
    KeepDecoders();
    return 1;
  }
  const std::uint32_t total = static_cast<std::uint32_t>(length);
  std::uint32_t reserve = total < kFirstReserve ? total : kFirstReserve;
  EMemoryFile* whole = new EMemoryFile;
  whole->Create(reserve);
  std::uint8_t* piece = static_cast<std::uint8_t*>(eslHeapAllocate(nullptr, kWholePiece, 0));

  int result = 0;
  std::uint32_t done = 0;
  while (done < total) {
    std::uint32_t n = total - done < kWholePiece ? total - done : kWholePiece;
    std::uint32_t got =
        m_pDecERISA ? m_pDecERISA->DecodeERISA(piece, n) : m_pDecBSHF->DecodeBSHF(piece, n);
    if (got < n) {
      ReportError("復号に失敗しました。\n");
      result = 1;
      break;
    }
    AddToChecksum(piece, got);
    if (done + got > reserve && reserve < total && reserve < kLargestWholeSeek) {
      // Double the storage ahead of the writes: seeking past the end of a writable memory
      // file grows it, and cutting the length back keeps the storage.
      std::uint64_t next = std::uint64_t(reserve) * 2;
      if (next < std::uint64_t(done) + got) next = std::uint64_t(done) + got;
      if (next > total) next = total;
      if (next > kLargestWholeSeek) next = kLargestWholeSeek;
      reserve = static_cast<std::uint32_t>(next);
      whole->Seek(static_cast<std::int32_t>(reserve), FromBegin);
      whole->Seek(static_cast<std::int32_t>(done), FromBegin);
      whole->SetEndOfFile();
    }
    if (whole->Write(piece, got) < got) {
      ReportError("復号に失敗しました。\n");
      result = 1;
      break;
    }
    done += got;
    int answer = OnProgress(done, total);
    if (answer) {
      result = answer;
      break;
    }
  }
  eslHeapFree(nullptr, piece, 0);
  KeepDecoders();
  if (result == 0 && !StoredChecksumMatches(*this, m_bytChecksum)) {
    ReportError("チェックサムが一致しません。\n");
    result = 1;
  }
  if (result) {
    delete whole;
    return result;
  }
  whole->Seek(0, FromBegin);
  m_pMemFile = whole;
  return 0;
}

std::uint32_t ERISAArchive::ReadEncoded(void* buffer, std::uint32_t bytes) {
  if (m_pMemFile) return m_pMemFile->Read(buffer, bytes);
  const std::uint64_t left =
      m_pCurFile->nBytes > m_nBytesCount ? m_pCurFile->nBytes - m_nBytesCount : 0;
  if (bytes > left) bytes = static_cast<std::uint32_t>(left);
  if (bytes == 0) return 0;
  std::uint32_t got =
      m_pDecERISA ? m_pDecERISA->DecodeERISA(buffer, bytes) : m_pDecBSHF->DecodeBSHF(buffer, bytes);
  AddToChecksum(buffer, got);
  m_nBytesCount += got;
  // Short of the entry's end: the coded bytes ended or did not decode.
  if (got < bytes) NoteError("復号に失敗しました。\n");
  return got;
}

int ERISAArchive::CloseEncodedEntry() {
  KeepDecoders();
  // The accumulator holds every byte Read delivered: it matches only for a fully read entry.
  if (!StoredChecksumMatches(*this, m_bytChecksum)) {
    ReportError("チェックサムが一致しません。\n");
    return 1;
  }
  return 0;
}

int ERISAArchive::BeginEncodedWrite(const char* password) {
  // Entry bytes go into the coder, its code into the cipher, the cipher text to the file.
  if (!ChainContexts(m_pCurFile->dwEncodeType, m_pFile, password, kEncoderBuffer, m_pEncERISA,
                     m_pEncBSHF, m_pSpareEncERISA, m_pSpareEncBSHF,
                     [](ERISAEncodeContext& c) { c.PrepareERISA(ERISA_SEARCH_MATCH); })) {
    NoteError("不正なエンコードタイプです。\n");
    return 1;
  }
  return 0;
}

std::uint32_t ERISAArchive::WriteEncoded(const void* buffer, std::uint32_t bytes) {
  std::uint32_t taken =
      m_pEncERISA ? m_pEncERISA->EncodeERISA(buffer, bytes) : m_pEncBSHF->EncodeBSHF(buffer, bytes);
  AddToChecksum(buffer, taken);
  m_nBytesCount += taken;
  return taken;
}

void ERISAArchive::EndEncodedWrite() {
  // The coder is flushed into the cipher before the cipher is flushed.
  // Output the sink refused is not reported by the result; the error keeps it.
  if (m_pEncERISA) {
    if (m_pEncERISA->FinishERISA()) NoteError("符号化したデータの書き出しに失敗しました。\n");
    KeepAsSpare(m_pEncERISA, m_pSpareEncERISA);
  }
  if (m_pEncBSHF) {
    if (m_pEncBSHF->FinishBSHF()) NoteError("符号化したデータの書き出しに失敗しました。\n");
    KeepAsSpare(m_pEncBSHF, m_pSpareEncBSHF);
  }
  if (m_pFile->Write(m_bytChecksum, 4) < 4) NoteError("チェックサムの書き出しに失敗しました。\n");
  m_pCurFile->nBytes = m_nBytesCount;
}
