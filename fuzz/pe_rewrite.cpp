// Feeds arbitrary bytes to the patcher builder, as a whole image and as a bare resource
// section. Whatever a rewrite accepts must come out as an image that reads back with the
// archive in it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/patchbuild/pe_image.h"

using namespace patchbuild;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ResourceTree tree;
  if (ParseResourceSection(data, size, 0x1000, tree).empty()) {
    std::vector<std::uint8_t> section;
    if (!BuildResourceSection(tree, 0x1000, section).empty()) std::abort();
    ResourceTree again;
    if (!ParseResourceSection(section.data(), section.size(), 0x1000, again).empty()) std::abort();
  }

  static const std::vector<std::uint8_t> archive(777, 0x5A);
  const std::vector<std::uint8_t> image(data, data + size);
  std::vector<std::uint8_t> out;
  if (!EmbedArchive(image, archive, out).empty()) return 0;
  ResourceTree written;
  if (!ReadImageResources(out, written).empty()) std::abort();
  const ResourceLanguage* found = written.Find(ArchiveResourceType(), ArchiveResourceName());
  if (!found || found->data != archive) std::abort();
  return 0;
}
