// Helpers for the delta tests: hand-made deltas, decoding into bytes, and the command-line
// delta tool of the Debian package as a peer where the test runs natively.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "archive/test_support.h"
#include "archive/vcdiff_decoder.h"
#include "archive/vcdiff_format.h"

namespace vcdiff_test {

using archive_test::Bytes;
using archive_test::VectorFile;

// Ten bytes are enough for a 64-bit value at seven bits a byte (64 / 7 rounds up to 10).
// WriteInteger returns the number of bytes it used, which marks the end of the range to append.
inline void PutInteger(Bytes& out, std::uint64_t value) {
  std::uint8_t buffer[10];
  out.insert(out.end(), buffer, buffer + vcdiff::WriteInteger(buffer, value));
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Indexes of the default code table.
inline std::uint8_t AddCode(int size) { return std::uint8_t(1 + size); }  // size 0..17
// Each mode has sixteen codes: the first leaves the size to the instruction stream, the rest stand
// for sizes 4 to 18. Size 4 in mode 0 is 19 + 1 = 20; size 18 in mode 1 is 19 + 16 + 15 = 50.
inline std::uint8_t CopyCode(int size, int mode) {                        // size 0 or 4..18
  return std::uint8_t(19 + 16 * mode + (size ? size - 3 : 0));
}
constexpr std::uint8_t kRunCode = 0;

// Nothing here is checked against the rest when written, so a test can declare a length or
// checksum that does not fit the sections.
struct WindowSpec {
  std::uint8_t indicator = 0;
  std::uint64_t segmentLength = 0, segmentPosition = 0;
  std::uint64_t targetLength = 0;
  Bytes data, instructions, addresses;
  bool adler = false;
  std::uint32_t adlerValue = 0;
};

// `extra` follows the five fixed bytes. Any fields that the indicator announces must be supplied
// there by the caller.
inline Bytes Header(std::uint8_t indicator = 0, const Bytes& extra = {}) {
  Bytes out = extra;
  const std::uint8_t head[5] = {0xD6, 0xC3, 0xC4, 0x00, indicator};
  out.insert(out.begin(), head, head + 5);
  return out;
}

// The body is built apart because its length has to stand in front of it.
inline void PutWindow(Bytes& out, const WindowSpec& w) {
  out.push_back(std::uint8_t(w.indicator | (w.adler ? vcdiff::kWindowAdler32 : 0)));
  // The segment fields are present only when the window copies from the old file or from earlier
  // target data.
  if (w.indicator & (vcdiff::kWindowSource | vcdiff::kWindowTarget)) {
    PutInteger(out, w.segmentLength);
    PutInteger(out, w.segmentPosition);
  }
  Bytes encoding;
  PutInteger(encoding, w.targetLength);
  // Zero: none of the three sections is compressed a second time.
  encoding.push_back(0);
  PutInteger(encoding, w.data.size());
  PutInteger(encoding, w.instructions.size());
  PutInteger(encoding, w.addresses.size());
  if (w.adler) {
    // Highest byte first: 0x11223344 goes out as 11 22 33 44.
    for (int shift = 24; shift >= 0; shift -= 8)
      encoding.push_back(std::uint8_t(w.adlerValue >> shift));
  }
  for (const Bytes* section : {&w.data, &w.instructions, &w.addresses}) {
    encoding.insert(encoding.end(), section->begin(), section->end());
  }
  PutInteger(out, encoding.size());
  out.insert(out.end(), encoding.begin(), encoding.end());
}

struct Decoded {
  bool ok = false;
  Bytes target;
  std::string error;
};

// The target is returned even after a failure and may then be partial, so look at `ok` first.
inline Decoded Decode(const Bytes& delta, const Bytes& old,
                      std::uint32_t budget = vcdiff::kDefaultMemoryBudget) {
  VectorFile deltaFile(ESLFileObject::modeRead, delta);
  VectorFile oldFile(ESLFileObject::modeRead, old);
  VectorFile newFile(ESLFileObject::modeRead | ESLFileObject::modeWrite);
  vcdiff::FileSource source(oldFile);
  vcdiff::FileSink sink(newFile);
  vcdiff::MemoryBudget memory(budget);
  EVCDiffDecoder decoder(memory);
  Decoded result;
  result.ok = decoder.Decode(deltaFile, &source, sink) == 1;
  result.error = decoder.GetErrorText();
  result.target = newFile.bytes();
  return result;
}

// Deterministic test data: text-like lines with numbers, so that both tools find matches of
// every length in it.
inline Bytes MakeOld(std::size_t bytes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < bytes) {
    const std::string line = "entry " + std::to_string(rng() % 100000) +
                             " value=" + std::to_string(rng()) +
                             (rng() % 3 ? " ok\n" : " changed later\n");
    out.insert(out.end(), line.begin(), line.end());
    if (rng() % 50 == 0) {
      for (int i = 0; i < 200; ++i) out.push_back(std::uint8_t(rng()));
    }
  }
  // The loop stops after a whole line or random block, so the surplus is cut off.
  out.resize(bytes);
  return out;
}

// The old bytes with pieces replaced, inserted, deleted and moved.
inline Bytes MakeNew(const Bytes& old, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  std::size_t at = 0;
  while (at < old.size()) {
    // A kept run is 500 to 20499 bytes, or what is left. The loop condition ensures that `at` is
    // below the size, so the subtraction cannot wrap even after case 1 has skipped past the end.
    const std::size_t run = std::min<std::size_t>(old.size() - at, 500 + rng() % 20000);
    out.insert(out.end(), old.begin() + at, old.begin() + at + run);
    at += run;
    switch (rng() % 4) {
      case 0:
        for (int i = 0, n = 1 + rng() % 300; i < n; ++i) out.push_back(std::uint8_t(rng()));
        break;
      case 1: at += rng() % 200; break;
      case 2: {
        const std::size_t from = rng() % old.size();
        const std::size_t n = std::min<std::size_t>(old.size() - from, rng() % 5000);
        out.insert(out.end(), old.begin() + from, old.begin() + from + n);
        break;
      }
      default: break;
    }
  }
  return out;
}

#if defined(_WIN32)
inline bool HavePeer() { return false; }
#else
inline bool HavePeer() { return std::system("xdelta3 -V > /dev/null 2>&1") == 0; }
#endif

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// peer is started.
inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened reads as empty.
inline Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A folder of its own for the peer's files.
class PeerFolder {
 public:
  PeerFolder() {
    static std::mt19937_64 rng(std::random_device{}());
    m_root = std::filesystem::temp_directory_path() / ("vcdiff_peer_" + std::to_string(rng()));
    std::filesystem::create_directories(m_root);
  }
  ~PeerFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
  }
  std::filesystem::path operator()(const char* name) const { return m_root / name; }
  // Runs the peer with `arguments` (file names inside the folder); true on exit status 0.
  bool Run(const std::string& arguments) const {
    // After the cd, file names in `arguments` and peer.err are relative to the folder, so the
    // destructor removes those files with it.
    const std::string command =
        "cd '" + m_root.string() + "' && xdelta3 " + arguments + " 2> peer.err";
    return std::system(command.c_str()) == 0;
  }

 private:
  std::filesystem::path m_root;
};

}  // namespace vcdiff_test
