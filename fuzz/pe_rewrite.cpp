// Feeds arbitrary bytes to the patcher builder, as a whole image and as a bare resource
// section. Whatever a rewrite accepts must come out the same every time, as an image in
// which both the builder's own parser and the patcher's reader (EXEImageFileObject) find the
// archive byte for byte.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/heap.h"
#include "io/exe_image_file.h"
#include "io/memory_file.h"
#include "patch/shared_names.h"
#include "tools/patchbuild/pe_image.h"

using namespace patchbuild;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A pattern rather than one repeated byte, so that a read from a wrong offset shows.
Bytes MakeArchive() {
  Bytes archive(777);
  for (std::size_t i = 0; i < archive.size(); ++i)
    archive[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return archive;
}

// The archive resource of `image` as the patcher reads it: through a file object over the
// image, the first language of "RT_RCDATA" / "IDR_ARCHIVE"; false when it cannot.
bool PatcherReads(const Bytes& image, Bytes& read) {
  EMemoryFile file;
  if (file.Open(image.data(), static_cast<std::uint32_t>(image.size())) != 0) return false;
  EXEImageFileObject view;
  if (view.OpenPEImageFile(&file) ||
      view.OpenResource(shared_names::kArchiveResourceType, shared_names::kArchiveResourceName, 0))
    return false;
  read.assign(view.GetLength() + 16u, 0);
  read.resize(view.Read(read.data(), static_cast<std::uint32_t>(read.size())));
  return true;
}

}  // namespace

// The global heap lives as long as the process: it is made before the first input and
// released before the final leak check.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  eslGetGlobalHeap();
  std::atexit(eslFreeGlobalHeap);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ResourceTree tree;
  if (ParseResourceSection(data, size, 0x1000, tree).empty()) {
    Bytes section;
    if (!BuildResourceSection(tree, 0x1000, section).empty()) std::abort();
    Bytes again;
    if (!BuildResourceSection(tree, 0x1000, again).empty() || again != section) std::abort();
    // What was written reads back as the same tree: built again, it gives the same bytes.
    ResourceTree reparsed;
    if (!ParseResourceSection(section.data(), section.size(), 0x1000, reparsed).empty())
      std::abort();
    Bytes rebuilt;
    if (!BuildResourceSection(reparsed, 0x1000, rebuilt).empty() || rebuilt != section)
      std::abort();
  }

  static const Bytes archive = MakeArchive();
  const Bytes image(data, data + size);
  Bytes out;
  if (!EmbedArchive(image, archive, out).empty()) return 0;
  Bytes again;
  if (!EmbedArchive(image, archive, again).empty() || again != out) std::abort();

  ResourceTree written;
  if (!ReadImageResources(out, written).empty()) std::abort();
  const ResourceLanguage* found = written.Find(ArchiveResourceType(), ArchiveResourceName());
  if (!found || found->data != archive) std::abort();

  Bytes read;
  if (!PatcherReads(out, read) || read != archive) std::abort();
  return 0;
}
