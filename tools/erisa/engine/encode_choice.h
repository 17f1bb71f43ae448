// `--encode auto`: whether a file is stored erisa_code or raw, decided from the order-0
// entropy of samples spread over the file and, only when that leaves doubt, from coding
// some of them; a small file is coded whole and its output counted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>

namespace erisa {

// Fills `buffer` with `size` bytes of `in`, fewer only at the end of the file. create hands
// each file to the archive in such whole blocks, so that the stored bytes depend only on the
// file; the choice below codes the same blocks.
std::size_t ReadBlock(std::filebuf& in, char* buffer, std::size_t size);

// True when an "erisa_code" entry of the file (its code and 4-byte checksum) is smaller
// than the file, coded in the writes of `block` bytes that the archive will get, so that
// the answer holds for the entry actually written. Counting stops as soon as the code
// reaches the file's size. Empty when the file cannot be read whole.
std::optional<bool> CodingMakesSmaller(const std::filesystem::path& file, std::uint64_t size,
                                       std::uint32_t block);

// What auto stores a file as, and by which road it got there.
struct AutoChoice {
  enum class Basis {
    Whole,           // small file: coded whole, the output counted (CodingMakesSmaller)
    Dense,           // every sample looks like random bytes: raw without coding anything
    Entropy,         // the samples' entropy is low enough: coded without coding anything first
    Trial,           // borderline: some samples coded, the file's size estimated from them
    TrialThenWhole,  // the trial came close, some samples shrinking: coded whole
  };
  bool code = false;  // erisa_code; raw otherwise
  Basis basis = Basis::Whole;
};

// The choice's figures, kept in one place because the help and the manual quote them.
struct AutoLimits {
  static constexpr std::uint64_t kWholeBytes = 64 << 10;  // at most this: coded whole
  static constexpr std::uint32_t kSampleBytes = 16 << 10;
  static constexpr unsigned kSamples = 64;      // spread evenly, first and last included
  static constexpr unsigned kTrialPerKind = 8;  // dense and other samples coded at most
  // Bits per byte, in tenths: a sample at or above kDenseTenths is "dense"; a file whose
  // samples average at most kCodeTenths is coded without a trial.
  static constexpr unsigned kDenseTenths = 79;
  static constexpr unsigned kCodeTenths = 70;
  // A trial estimate less than this much above the samples' size, with some samples
  // shrinking, is settled by coding the whole file.
  static constexpr unsigned kCloseTrialPercent = 10;
};

// auto's choice for `file` of `size` bytes that create writes in `block`-byte writes.
// Only integer arithmetic decides, so the choice is the same on every build and with any
// number of threads. Empty when the file cannot be read.
std::optional<AutoChoice> ChooseAutoEncoding(const std::filesystem::path& file, std::uint64_t size,
                                             std::uint32_t block);

// log2(x) in units of 2^-16, exact to the last unit below, for x >= 1 (0 for x == 0).
std::uint64_t Log2Fixed16(std::uint32_t x);

// Order-0 entropy of `bytes` times its length: the bits an ideal order-0 coder would
// need, in units of 2^-16 bits.
std::uint64_t EntropyBits16(const unsigned char* bytes, std::size_t count);

}  // namespace erisa
