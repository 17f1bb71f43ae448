// Replays kept inputs through a fuzz target without libFuzzer: the target's
// LLVMFuzzerTestOneInput linked with this main, which feeds it every file named on the
// command line or found below a named folder, in name order. Each input is copied into a
// buffer of exactly its size, so that the sanitizers see a read past its end.
// Usage: replay_<target> PATH...
// Exit 0: every input ran. 1: no input found, a path could not be read, or (Windows) an
// input raised a fault. Elsewhere a crash or a sanitizer's finding ends the process.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional, as for libFuzzer: a target that needs set-up once per process defines it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

const char* g_currentInput = "";

// Windows: a fault ends the run at once with the input named. Without it the system would
// start its debugger, which under Wine waits with no one to answer it.
int EndOnFault(platform::FaultContext& fault) {
  std::fprintf(stderr, "replay: fault 0x%08lX at 0x%08lX on %s\n",
               static_cast<unsigned long>(fault.code), static_cast<unsigned long>(fault.address),
               g_currentInput);
  std::fflush(stderr);
  platform::EndProcess(1);
}

// The files below `root` (or `root` itself), sorted, so that a run is the same every time.
bool CollectInputs(const fs::path& root, std::vector<fs::path>& inputs) {
  std::error_code error;
  if (fs::is_regular_file(root, error)) {
    inputs.push_back(root);
    return true;
  }
  if (!fs::is_directory(root, error)) {
    std::fprintf(stderr, "replay: %s is neither a file nor a folder\n", root.string().c_str());
    return false;
  }
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error)) found.push_back(it->path());
  }
  if (error) {
    std::fprintf(stderr, "replay: cannot list %s: %s\n", root.string().c_str(),
                 error.message().c_str());
    return false;
  }
  std::sort(found.begin(), found.end());
  inputs.insert(inputs.end(), found.begin(), found.end());
  return true;
}

bool ReadInput(const fs::path& path, std::vector<std::uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s PATH...   (input files, or folders of them)\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!CollectInputs(argv[i], inputs)) return 1;
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs found\n");
    return 1;
  }
  platform::InstallFaultFilter(EndOnFault);
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::uint8_t> bytes;
  for (const fs::path& path : inputs) {
    const std::string name = path.string();
    g_currentInput = name.c_str();
    if (!ReadInput(path, bytes)) {
      std::fprintf(stderr, "replay: cannot read %s\n", g_currentInput);
      return 1;
    }
    // Named first: when the target crashes, the last line shows which input did it.
    std::fprintf(stderr, "replay: %s (%s bytes)\n", g_currentInput,
                 std::to_string(bytes.size()).c_str());
    std::fflush(stderr);
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    LLVMFuzzerTestOneInput(exact.get(), bytes.size());
  }
  std::fprintf(stderr, "replay: %s inputs ran\n", std::to_string(inputs.size()).c_str());
  return 0;
}
