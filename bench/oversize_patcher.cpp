// Builds a patcher of any size, past `erisa patch build`'s limit, the way the command writes
// one (streamed): bench/patch_build_limit.sh uses it to find where that limit must lie.
//   oversize_patcher STUB.exe ARCHIVE OUT.exe
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/patchbuild/streamed_patcher.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: oversize_patcher STUB.exe ARCHIVE OUT.exe\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<std::uint8_t> stub(std::istreambuf_iterator<char>(in), {});
  std::error_code ec;
  std::uint64_t size = std::filesystem::file_size(argv[2], ec);
  patchbuild::StreamedImage plan;
  std::string error = ec ? ec.message() : patchbuild::PlanStreamedArchive(stub, size, plan);
  std::filesystem::remove(argv[3], ec);
  if (error.empty()) error = patchbuild::WriteStreamedPatcher(plan, argv[2], argv[3]);
  if (!error.empty()) {
    std::fprintf(stderr, "oversize_patcher: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
