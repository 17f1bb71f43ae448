// Feeds arbitrary bytes to the patcher builder as a stub, the way `patch build` writes a
// patcher (the archive streamed between the image's head and tail, the checksum summed piece
// by piece): the parts must join to exactly the image the whole-image rewrite makes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/patchbuild/pe_image.h"

using namespace patchbuild;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The archive's length varies with the input, so that the gap falls on odd offsets too.
  const std::vector<std::uint8_t> archive(size % 1021, 0xA5);
  const std::vector<std::uint8_t> stub(data, data + size);
  std::vector<std::uint8_t> whole;
  std::string error = EmbedArchive(stub, archive, whole);
  StreamedImage plan;
  std::string streamed_error = PlanStreamedArchive(stub, archive.size(), plan);
  if (error.empty() != streamed_error.empty()) std::abort();
  if (!error.empty()) return 0;
  if (plan.streamed_size != archive.size()) std::abort();
  std::vector<std::uint8_t> joined = plan.head;
  joined.insert(joined.end(), archive.begin(), archive.end());
  joined.insert(joined.end(), plan.tail.begin(), plan.tail.end());
  if (plan.checksum_offset) {
    ImageChecksum sum(*plan.checksum_offset);
    // In uneven pieces, as blocks of a file would come.
    for (std::size_t at = 0, step = 1; at < joined.size(); at += step, step = step * 3 % 4093 + 1)
      sum.Add(joined.data() + at, std::min(step, joined.size() - at));
    std::uint32_t v = sum.Value();
    for (int i = 0; i < 4; ++i)
      joined[*plan.checksum_offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  if (joined != whole) std::abort();
  return 0;
}
