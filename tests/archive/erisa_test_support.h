// Helpers shared by the ERISA coder tests: memory files as sources and sinks, one-call encode
// and decode, an item tracer built on the decoder's state, and deterministic sample inputs.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "archive/erisa_decoder.h"
#include "archive/erisa_encoder.h"
#include "core/processor.h"
#include "io/file_object.h"
#include "io/memory_file.h"

namespace erisa_test {

using Bytes = std::vector<std::uint8_t>;

// A sink that accepts only its first `limit` bytes, for refused output.
class LimitedSink : public ESLFileObject {
 public:
  explicit LimitedSink(std::size_t limit) : limit_(limit) {}
  ESLFileObject* Duplicate() override { return nullptr; }
  std::uint32_t Read(void*, std::uint32_t) override { return 0; }
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override {
    ++writeCalls_;
    std::size_t n = data_.size() + bytes > limit_ ? limit_ - data_.size() : bytes;
    const std::uint8_t* p = static_cast<const std::uint8_t*>(buffer);
    data_.insert(data_.end(), p, p + n);
    return static_cast<std::uint32_t>(n);
  }
  std::uint32_t GetLength() override { return static_cast<std::uint32_t>(data_.size()); }
  std::uint32_t Seek(std::int32_t, int) override { return GetLength(); }
  std::uint32_t GetPosition() override { return GetLength(); }

  const Bytes& data() const { return data_; }
  void set_limit(std::size_t limit) { limit_ = limit; }
  int write_calls() const { return writeCalls_; }

 private:
  Bytes data_;
  std::size_t limit_;
  int writeCalls_ = 0;
};

inline Bytes Contents(EMemoryFile& file) {
  const std::uint8_t* p = static_cast<const std::uint8_t*>(file.GetBuffer());
  return p ? Bytes(p, p + file.GetLength()) : Bytes();
}

// A read-only memory file over a copy of `bytes`.
class SourceFile {
 public:
  explicit SourceFile(Bytes bytes) : bytes_(std::move(bytes)) {
    file_.Open(bytes_.data(), static_cast<std::uint32_t>(bytes_.size()));
  }
  EMemoryFile* get() { return &file_; }

 private:
  Bytes bytes_;
  EMemoryFile file_;
};

// Encodes `input` in pieces of `piece` bytes (0: one call) with the given search flags.
inline Bytes Encode(const Bytes& input, std::uint32_t flags, std::size_t piece = 0,
                    std::uint32_t bufferSize = 16384) {
  EMemoryFile sink;
  sink.Create(0);
  ERISAEncodeContext encoder(bufferSize);
  encoder.AttachFile(&sink);
  encoder.PrepareERISA(flags);
  if (piece == 0) piece = input.size() ? input.size() : 1;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    std::size_t n = input.size() - at < piece ? input.size() - at : piece;
    encoder.EncodeERISA(input.data() + at, static_cast<std::uint32_t>(n));
  }
  EXPECT_EQ(encoder.FinishERISA(), 0);
  return Contents(sink);
}

// Decodes up to `length` bytes in pieces of `piece` bytes (0: one call); stops at a short one.
inline Bytes Decode(const Bytes& stream, std::size_t length, std::size_t piece = 0,
                    std::uint32_t bufferSize = 65536) {
  SourceFile source(stream);
  ERISADecodeContext decoder(bufferSize);
  decoder.AttachFile(source.get());
  decoder.PrepareERISA();
  Bytes out(length);
  if (piece == 0) piece = length ? length : 1;
  std::size_t done = 0;
  while (done < length) {
    std::size_t n = length - done < piece ? length - done : piece;
    std::uint32_t got = decoder.DecodeERISA(out.data() + done, static_cast<std::uint32_t>(n));
    done += got;
    if (got < n) break;
  }
  out.resize(done);
  return out;
}

// What one coded item was, as the decoder saw it.
struct Item {
  enum Kind { Literal, Run, Copy } kind;
  std::uint32_t length;  // 1 for a literal
  std::uint32_t source;  // history position a copy starts at
  bool operator==(const Item& o) const {
    return kind == o.kind && length == o.length && (kind != Copy || source == o.source);
  }
};

// Decodes one byte at a time and reports where copies and runs began.
class TracingDecoder : public ERISADecodeContext {
 public:
  explicit TracingDecoder(const Bytes& stream) : ERISADecodeContext(65536), source_(stream) {
    AttachFile(source_.get());
    PrepareERISA();
  }
  std::vector<Item> Trace(std::size_t length, Bytes* out = nullptr) {
    std::vector<Item> items;
    for (std::size_t i = 0; i < length; ++i) {
      std::int32_t before = m_copyRemaining;
      std::uint8_t c;
      if (DecodeERISA(&c, 1) != 1) break;
      if (out) out->push_back(c);
      if (before > 0) continue;
      if (m_copyRemaining == 0) {
        items.push_back({Item::Literal, 1, 0});
      } else if (m_copySource < 0) {
        items.push_back({Item::Run, std::uint32_t(m_copyRemaining) + 1, 0});
      } else {
        items.push_back({Item::Copy, std::uint32_t(m_copyRemaining) + 1,
                         (std::uint32_t(m_copySource) - 1) & ERISAHistory::Mask});
      }
    }
    return items;
  }
  ERISAModelPool& pool() { return *m_models.pool; }

 private:
  SourceFile source_;
};

// An encoder that can also write items the real one never chooses.
class ItemWriter : public ERISAEncodeContext {
 public:
  ItemWriter() : ERISAEncodeContext(64) {
    sink_.Create(0);
    AttachFile(&sink_);
    PrepareERISA(0);
  }
  // Escape from the selected model (and the root), then a raw copy index symbol, which may
  // be ERISA_ESCAPE (the end code).
  void WriteCopyIndex(int index) {
    std::uint32_t depth;
    ERISAModelPool& pool = *m_models.pool;
    ERISAHistory& h = *m_models.history;
    ERISAFrequencyModel* q = pool.Select(h.ring, h.ringIndex, depth);
    EncodeSymbol(*q, ERISA_ESCAPE);
    if (q != &pool.root) EncodeSymbol(pool.root, ERISA_ESCAPE);
    EncodeSymbol(m_models.CopyIndexModel(), index);
  }
  void WriteLength(bool run, int length) {
    EncodeSymbol(run ? m_models.RunLengthModel() : m_models.CopyLengthModel(), length);
  }
  // A byte escaped to the root from the selected model without pushing it there.
  void WriteEscapedLiteralWithoutPush(std::uint8_t c) {
    std::uint32_t depth;
    ERISAModelPool& pool = *m_models.pool;
    ERISAHistory& h = *m_models.history;
    ERISAFrequencyModel* q = pool.Select(h.ring, h.ringIndex, depth);
    EncodeSymbol(*q, ERISA_ESCAPE);
    EncodeSymbol(pool.root, c);
  }
  // Entries of the context model selected for the next byte; 0 when that is the root.
  std::uint32_t SelectedEntryCount() {
    std::uint32_t depth;
    ERISAHistory& h = *m_models.history;
    const ERISAFrequencyModel* q = m_models.pool->Select(h.ring, h.ringIndex, depth);
    return q == &m_models.pool->root ? 0 : q->entryCount;
  }
  Bytes Finish() {
    EXPECT_EQ(FinishERISA(), 0);
    return Contents(sink_);
  }

 private:
  EMemoryFile sink_;
};

// Deterministic on every target (no library distributions).
class Prng {
 public:
  explicit Prng(std::uint64_t seed) : state_(seed) {}
  std::uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state_ >> 33);
  }

 private:
  std::uint64_t state_;
};

inline std::uint64_t Fnv1a(const Bytes& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

inline Bytes FromText(const char* text) { return Bytes(text, text + std::strlen(text)); }

}  // namespace erisa_test
