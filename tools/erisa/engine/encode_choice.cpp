#include "tools/erisa/engine/encode_choice.h"

#include <algorithm>
#include <vector>

#include "archive/erisa_archive.h"
#include "archive/erisa_encoder.h"

namespace erisa {

namespace {

constexpr std::uint32_t kChecksumBytes = 4;
constexpr std::uint32_t kCoderBuffer = 0x4000;  // as the archive's own entry writer

// A coder whose output is only counted.
class CountingEncoder : public ERISAEncodeContext {
 public:
  CountingEncoder() : ERISAEncodeContext(kCoderBuffer) {}
  std::uint32_t WriteNextData(const void*, std::uint32_t bytes) override {
    coded += bytes;
    return bytes;
  }
  std::uint64_t coded = 0;
};

struct Sample {
  std::vector<unsigned char> bytes;
  bool dense = false;
};

// Up to `most` of `from`, spread evenly over it, first included.
std::vector<const Sample*> Spread(const std::vector<const Sample*>& from, unsigned most) {
  if (from.size() <= most) return from;
  std::vector<const Sample*> out;
  for (unsigned k = 0; k < most; ++k) out.push_back(from[k * from.size() / most]);
  return out;
}

// The bytes one coder makes of the samples, one after another.
std::uint64_t CodedBytes(const std::vector<const Sample*>& samples) {
  CountingEncoder coder;
  coder.PrepareERISA(ERISA_SEARCH_MATCH);
  for (const Sample* s : samples)
    coder.EncodeERISA(s->bytes.data(), static_cast<std::uint32_t>(s->bytes.size()));
  coder.FinishERISA();
  return coder.coded;
}

}  // namespace

std::size_t ReadBlock(std::filebuf& in, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    std::streamsize n = in.sgetn(buffer + got, static_cast<std::streamsize>(size - got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::optional<bool> CodingMakesSmaller(const std::filesystem::path& file, std::uint64_t size,
                                       std::uint32_t block) {
  if (size <= kChecksumBytes) return false;
  std::filebuf in;
  if (!in.open(file, std::ios::in | std::ios::binary)) return std::nullopt;
  CountingEncoder coder;
  coder.PrepareERISA(ERISA_SEARCH_MATCH);
  std::vector<char> buffer(block);
  std::uint64_t read = 0;
  for (;;) {
    std::size_t got = ReadBlock(in, buffer.data(), block);
    if (got == 0) break;
    coder.EncodeERISA(buffer.data(), static_cast<std::uint32_t>(got));
    read += got;
    // The code only grows: once it is as large as the file, raw wins.
    if (coder.coded + kChecksumBytes >= size) return false;
    if (got < block) break;
  }
  if (read != size) return std::nullopt;
  coder.FinishERISA();
  return coder.coded + kChecksumBytes < size;
}

std::uint64_t Log2Fixed16(std::uint32_t x) {
  if (x == 0) return 0;
  unsigned k = 31;
  while (!(x >> k)) --k;
  // y = x / 2^k in [1, 2), with 30 bits after the point; each squaring gives one more bit.
  std::uint64_t y = k <= 30 ? std::uint64_t(x) << (30 - k) : std::uint64_t(x) >> (k - 30);
  std::uint64_t result = std::uint64_t(k) << 16;
  for (int bit = 15; bit >= 0; --bit) {
    y = (y * y) >> 30;
    if (y >= (std::uint64_t(1) << 31)) {
      y >>= 1;
      result |= std::uint64_t(1) << bit;
    }
  }
  return result;
}

std::uint64_t EntropyBits16(const unsigned char* bytes, std::size_t count) {
  if (count == 0) return 0;
  std::uint32_t histogram[256] = {};
  for (std::size_t i = 0; i < count; ++i) ++histogram[bytes[i]];
  // n log2 n - sum c log2 c, which is n times the entropy in bits per byte.
  const std::uint32_t n = static_cast<std::uint32_t>(count);
  std::uint64_t sum = 0;
  for (std::uint32_t c : histogram)
    if (c > 1) sum += std::uint64_t(c) * Log2Fixed16(c);
  const std::uint64_t whole = std::uint64_t(n) * Log2Fixed16(n);
  return whole > sum ? whole - sum : 0;
}

std::optional<AutoChoice> ChooseAutoEncoding(const std::filesystem::path& file, std::uint64_t size,
                                             std::uint32_t block) {
  using L = AutoLimits;
  AutoChoice choice;
  if (size <= L::kWholeBytes) {
    auto smaller = CodingMakesSmaller(file, size, block);
    if (!smaller) return std::nullopt;
    choice.code = *smaller;
    return choice;
  }
  std::filebuf in;
  if (!in.open(file, std::ios::in | std::ios::binary)) return std::nullopt;
  const unsigned count =
      static_cast<unsigned>(std::min<std::uint64_t>(L::kSamples, size / L::kSampleBytes));
  std::vector<Sample> samples(count);
  std::uint64_t bits = 0, sampled = 0;  // bits in units of 2^-16
  for (unsigned i = 0; i < count; ++i) {
    const std::uint64_t at = i * (size - L::kSampleBytes) / (count - 1);
    Sample& s = samples[i];
    s.bytes.resize(L::kSampleBytes);
    if (in.pubseekpos(static_cast<std::streamoff>(at), std::ios::in) !=
            std::streampos(static_cast<std::streamoff>(at)) ||
        ReadBlock(in, reinterpret_cast<char*>(s.bytes.data()), L::kSampleBytes) != L::kSampleBytes)
      return std::nullopt;
    const std::uint64_t b = EntropyBits16(s.bytes.data(), s.bytes.size());
    // b / 2^16 / n >= tenths / 10
    s.dense = b * 10 >= std::uint64_t(L::kDenseTenths) * L::kSampleBytes * 65536;
    bits += b;
    sampled += L::kSampleBytes;
  }
  std::vector<const Sample*> dense, other;
  for (const Sample& s : samples) (s.dense ? dense : other).push_back(&s);
  if (other.empty()) {
    choice.basis = AutoChoice::Basis::Dense;
    return choice;
  }
  if (bits * 10 <= std::uint64_t(L::kCodeTenths) * sampled * 65536) {
    choice.basis = AutoChoice::Basis::Entropy;
    choice.code = true;
    return choice;
  }
  // Each kind's ratio from a few of its samples, weighted by how many samples are of
  // that kind: sum over kinds of count * coded / tried < all samples' bytes.
  choice.basis = AutoChoice::Basis::Trial;
  struct Kind {
    std::uint64_t members, coded, tried;
  };
  std::vector<Kind> kinds;
  for (const auto* group : {&dense, &other}) {
    if (group->empty()) continue;
    std::vector<const Sample*> tried = Spread(*group, L::kTrialPerKind);
    kinds.push_back(
        {group->size(), CodedBytes(tried), tried.size() * std::uint64_t(L::kSampleBytes)});
  }
  // Compared over a common denominator, the product of the tried sizes (each at most
  // 2^17 bytes; with at most 64 members and code of a few times 2^17 bytes, no term here
  // passes 2^42).
  std::uint64_t common = 1;
  for (const Kind& k : kinds) common *= k.tried;
  std::uint64_t estimate = 0;
  bool shrinks = false;
  for (const Kind& k : kinds) {
    estimate += k.members * k.coded * (common / k.tried);
    shrinks = shrinks || k.coded < k.tried;
  }
  const std::uint64_t samplesBytes = std::uint64_t(count) * common;
  // Short samples code worse than the whole file: the coder's model has less to learn
  // from (random bytes grow by 8 % in 128 KiB, by 3 % in 8 MiB). So a trial that comes
  // out smaller settles it, and so does one that comes out larger with nothing in it
  // shrinking; one that a few shrinking samples bring close is settled by coding the
  // whole file.
  if (estimate < samplesBytes || !shrinks) {
    choice.code = estimate < samplesBytes;
    return choice;
  }
  if (estimate * 100 >= samplesBytes * (100 + L::kCloseTrialPercent)) return choice;
  choice.basis = AutoChoice::Basis::TrialThenWhole;
  auto smaller = CodingMakesSmaller(file, size, block);
  if (!smaller) return std::nullopt;
  choice.code = *smaller;
  return choice;
}

}  // namespace erisa
