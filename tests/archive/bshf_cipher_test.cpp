// The BSHF mode of the stream contexts: cipher text sizes, streaming across calls and
// refills, refused output, and the cipher chained under the ERISA coder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "archive/bshf_buffer.h"
#include "archive/erisa_decoder.h"
#include "archive/erisa_encoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Collects what an encoder hands on; accepts at most `limit` bytes in all.
class VectorSink : public ERISAEncodeContext {
 public:
  explicit VectorSink(std::uint32_t bufferSize = 0x4000) : ERISAEncodeContext(bufferSize) {}
  std::uint32_t WriteNextData(const void* buffer, std::uint32_t bytes) override {
    ++calls;
    std::uint32_t n = std::min<std::uint64_t>(bytes, limit - written.size());
    const std::uint8_t* p = static_cast<const std::uint8_t*>(buffer);
    written.insert(written.end(), p, p + n);
    return n;
  }
  Bytes written;
  std::size_t limit = SIZE_MAX;
  int calls = 0;
};

// Supplies input in refills of at most `chunk` bytes, so block and refill boundaries differ.
class VectorSource : public ERISADecodeContext {
 public:
  VectorSource(Bytes data, std::uint32_t chunk, std::uint32_t bufferSize = 0x10000)
      : ERISADecodeContext(bufferSize), data_(std::move(data)), chunk_(chunk) {}
  std::uint32_t ReadNextData(void* buffer, std::uint32_t bytes) override {
    std::uint32_t n = std::min<std::size_t>({bytes, chunk_, data_.size() - offset_});
    std::memcpy(buffer, data_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  Bytes data_;
  std::uint32_t chunk_;
  std::size_t offset_ = 0;
};

Bytes Encipher(const Bytes& plain, const char* password, std::size_t piece = SIZE_MAX) {
  VectorSink sink;
  sink.PrepareBSHF(password);
  for (std::size_t at = 0; at < plain.size(); at += piece) {
    std::uint32_t n = std::min(piece, plain.size() - at);
    EXPECT_EQ(sink.EncodeBSHF(plain.data() + at, n), n);
  }
  EXPECT_EQ(sink.FinishBSHF(), 0);
  return sink.written;
}

Bytes Decipher(const Bytes& cipher, const char* password, std::size_t want,
               std::uint32_t chunk = 0x10000, std::size_t piece = SIZE_MAX) {
  VectorSource source(cipher, chunk);
  source.PrepareBSHF(password);
  Bytes out(want);
  std::size_t done = 0;
  while (done < want) {
    std::uint32_t n = std::min(piece, want - done);
    std::uint32_t got = source.DecodeBSHF(out.data() + done, n);
    done += got;
    if (got < n) break;
  }
  out.resize(done);
  return out;
}

}  // namespace

TEST(BshfCipher, CipherTextIsPlainTextRoundedUpToWholeBlocks) {
  struct Case {
    std::size_t plain, cipher;
  } cases[] = {{0, 0}, {1, 32}, {31, 32}, {32, 32}, {33, 64}, {64, 64}, {1000, 1024}};
  for (const Case& c : cases) {
    Bytes plain = RandomBytes(c.plain, 1);
    Bytes cipher = Encipher(plain, "pw");
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(cipher.size(), c.cipher);
    Bytes back = Decipher(cipher, "pw", c.cipher);
    ASSERT_EQ(back.size(), c.cipher);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
    // The last block is completed with zero bytes.
    EXPECT_TRUE(std::all_of(back.begin() + c.plain, back.end(), [](auto b) { return b == 0; }));
  }
}

TEST(BshfCipher, StreamsAcrossCallsAndRefillsOfAnySize) {
  const Bytes plain = RandomBytes(5000, 2);
  const Bytes whole = Encipher(plain, "a longer password of forty bytes or so!!");
  ASSERT_EQ(whole.size(), 5024u);
  EXPECT_NE(Bytes(whole.begin(), whole.begin() + 5000), plain);
  // Enciphering in odd pieces gives the same text as one call.
  EXPECT_EQ(Encipher(plain, "a longer password of forty bytes or so!!", 7), whole);
  // Refills of 1, 5 or 33 bytes: the cipher takes its input as it comes, not in words.
  for (std::uint32_t chunk : {1u, 5u, 33u, 0x10000u}) {
    for (std::size_t piece : {std::size_t(1), std::size_t(10), std::size_t(77), SIZE_MAX}) {
      Bytes back = Decipher(whole, "a longer password of forty bytes or so!!", 5000, chunk, piece);
      ASSERT_EQ(back, plain) << chunk << " " << piece;
    }
  }
}

TEST(BshfCipher, SplitDecipheringDeliversTheSameBytes) {
  const Bytes cipher = Encipher(RandomBytes(40, 3), "pw");
  VectorSource split(cipher, 0x10000);
  split.PrepareBSHF("pw");
  Bytes out(40);
  EXPECT_EQ(split.DecodeBSHF(out.data(), 10), 10u);
  EXPECT_EQ(split.DecodeBSHF(out.data() + 10, 30), 30u);
  EXPECT_EQ(out, Decipher(cipher, "pw", 40));
}

TEST(BshfCipher, IncompleteLastBlockIsDropped) {
  Bytes cipher = Encipher(RandomBytes(100, 4), "pw");
  ASSERT_EQ(cipher.size(), 128u);
  const Bytes full = Decipher(cipher, "pw", 128);
  cipher.resize(100);  // three whole blocks and 4 bytes of the fourth
  VectorSource source(cipher, 9);
  source.PrepareBSHF("pw");
  Bytes out(128);
  EXPECT_EQ(source.DecodeBSHF(out.data(), 128), 96u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 96, full.begin()));
  EXPECT_EQ(source.DecodeBSHF(out.data(), 10), 0u);
}

TEST(BshfCipher, PasswordsSelectTheKey) {
  const Bytes plain = RandomBytes(256, 5);
  const Bytes withDefault = Encipher(plain, ERIBshfBuffer::DefaultPasswordValue);
  EXPECT_EQ(Encipher(plain, nullptr), withDefault);
  EXPECT_EQ(Encipher(plain, ""), withDefault);
  EXPECT_EQ(Decipher(withDefault, nullptr, 256), plain);
  const Bytes other = Encipher(plain, "other");
  EXPECT_NE(other, withDefault);
  EXPECT_NE(Decipher(other, "wrong", 256), plain);
  // A 31-byte password ends in the filler, a 32-byte one is used unchanged: both round-trip.
  for (const char* pw : {"0123456789012345678901234567890", "01234567890123456789012345678901"}) {
    EXPECT_EQ(Decipher(Encipher(plain, pw), pw, 256), plain) << pw;
  }
}

TEST(BshfCipher, PreparingAgainRestartsTheKeyWalk) {
  const Bytes plain = RandomBytes(96, 6);
  VectorSink sink;
  sink.PrepareBSHF("pw");
  sink.EncodeBSHF(plain.data(), 64);
  sink.PrepareBSHF("pw");
  sink.EncodeBSHF(plain.data(), 96);
  ASSERT_EQ(sink.FinishBSHF(), 0);
  ASSERT_EQ(sink.written.size(), 160u);
  const Bytes once = Encipher(plain, "pw");
  EXPECT_TRUE(std::equal(once.begin(), once.begin() + 64, sink.written.begin()));
  EXPECT_TRUE(std::equal(once.begin(), once.end(), sink.written.begin() + 64));
}

TEST(BshfCipher, RefusedOutputIsReported) {
  const Bytes plain = RandomBytes(200, 7);
  {
    // A buffer of 32 bytes is handed on after every block; the sink takes 40 bytes in all.
    VectorSink sink(32);
    sink.limit = 40;
    sink.PrepareBSHF("pw");
    std::uint32_t taken = sink.EncodeBSHF(plain.data(), 200);
    EXPECT_EQ(taken, 64u);  // the second block's last byte included
    EXPECT_EQ(sink.EncodeBSHF(plain.data(), 10), 0u);
    EXPECT_EQ(sink.FinishBSHF(), 1);
    EXPECT_EQ(sink.written.size(), 40u);
  }
  {
    // Everything fits into the buffer; the final flush is refused.
    VectorSink sink;
    sink.limit = 10;
    sink.PrepareBSHF("pw");
    EXPECT_EQ(sink.EncodeBSHF(plain.data(), 50), 50u);
    EXPECT_EQ(sink.FinishBSHF(), 1);
  }
  {
    // Nothing enciphered: finishing still flushes (an empty buffer) and succeeds.
    VectorSink sink;
    sink.PrepareBSHF("pw");
    EXPECT_EQ(sink.FinishBSHF(), 0);
    EXPECT_TRUE(sink.written.empty());
  }
}

TEST(BshfCipher, CarriesTheErisaCodeWhenChained) {
  Bytes plain(20000);
  for (std::size_t i = 0; i < plain.size(); ++i)
    plain[i] = static_cast<std::uint8_t>("abcab"[i % 5] + i / 997);
  VectorSink file;
  file.PrepareBSHF("chain");
  ERISAEncodeContext coder(0x4000);
  coder.AttachContext(&file);
  coder.PrepareERISA(ERISA_SEARCH_MATCH);
  EXPECT_EQ(coder.EncodeERISA(plain.data(), 12345), 12345u);
  EXPECT_EQ(coder.EncodeERISA(plain.data() + 12345, 20000 - 12345), 20000u - 12345);
  ASSERT_EQ(coder.FinishERISA(), 0);
  ASSERT_EQ(file.FinishBSHF(), 0);
  ASSERT_EQ(file.written.size() % 32, 0u);
  EXPECT_LT(file.written.size(), plain.size() / 2);

  VectorSource cipher(file.written, 1000);
  cipher.PrepareBSHF("chain");
  ERISADecodeContext decoder(0x10000);
  decoder.AttachContext(&cipher);
  decoder.PrepareERISA();
  Bytes out(plain.size());
  EXPECT_EQ(decoder.DecodeERISA(out.data(), 20000), 20000u);
  EXPECT_EQ(out, plain);
}
