// The patcher's own reader finds the archive in rewritten stubs: the library's image
// resource object, reading through a memory file, as the patcher reads its executable.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "io/exe_image_file.h"
#include "io/memory_file.h"
#include "patch/shared_names.h"
#include "tools/patchbuild/pe_image.h"

using namespace patchbuild;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An unreadable file gives an empty vector, which the tests assert against before they embed
// anything.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads the archive resource of `image` as the patcher does; empty when it cannot.
[[maybe_unused]] Bytes ReadArchiveLikeThePatcher(const Bytes& image) {
  // Declared before `view`, so it is destroyed after it and the view never outlasts the file it
  // reads from.
  EMemoryFile file;
  if (file.Open(image.data(), static_cast<std::uint32_t>(image.size())) != 0) return {};
  EXEImageFileObject view;
  // These calls return null on success and an error otherwise, unlike Open() above, which returns
  // 0. The || stops at the first error, so no resource is looked up in an image that did not open.
  if (view.OpenPEImageFile(&file) ||
      view.OpenResource(shared_names::kArchiveResourceType, shared_names::kArchiveResourceName, 0))
    return {};
  // The ten spare bytes let a read that runs past the resource show up as a longer result; the
  // vector is then cut to the count actually read.
  Bytes read(view.GetLength() + 10);
  read.resize(view.Read(read.data(), static_cast<std::uint32_t>(read.size())));
  return read;
}

#ifdef PATCHBUILD_REAL_PATCHER
TEST(LibraryReader, FindsTheArchiveInTheRealPatcher) {
  Bytes stub = ReadAll(PATCHBUILD_REAL_PATCHER);
  ASSERT_FALSE(stub.empty());
  Bytes archive(12345, 0xA5);
  Bytes image;
  ASSERT_EQ(EmbedArchive(stub, archive, image), "");
  EXPECT_EQ(ReadArchiveLikeThePatcher(image), archive);
}
#endif

#ifdef PATCHBUILD_FIXTURES

TEST(LibraryReader, FindsTheArchiveInEveryRewrittenStub) {
  // The pattern below repeats only every 256 bytes (7, 38, 69 and so on), so data read from a
  // slightly wrong offset does not compare equal.
  Bytes archive(50001);
  for (std::size_t i = 0; i < archive.size(); ++i)
    archive[i] = static_cast<std::uint8_t>(i * 31 + 7);
  for (const char* stub_name :
       {"stub_archive.exe", "stub_plain.exe", "stub_reloc.exe", "stub_bare.exe"}) {
    SCOPED_TRACE(stub_name);
    Bytes stub = ReadAll(std::string(PATCHBUILD_FIXTURES) + "/" + stub_name);
    ASSERT_FALSE(stub.empty());
    Bytes image;
    ASSERT_EQ(EmbedArchive(stub, archive, image), "");

    EMemoryFile file;
    ASSERT_EQ(file.Open(image.data(), static_cast<std::uint32_t>(image.size())), 0);
    EXEImageFileObject view;
    ASSERT_EQ(view.OpenPEImageFile(&file), nullptr);
    ASSERT_EQ(view.OpenResource(shared_names::kArchiveResourceType,
                                shared_names::kArchiveResourceName, 0),
              nullptr);
    ASSERT_EQ(view.GetLength(), archive.size());
    Bytes read(archive.size() + 10);
    // More is asked for than the resource holds, and the read has to stop at its end and report
    // the true length.
    EXPECT_EQ(view.Read(read.data(), static_cast<std::uint32_t>(read.size())), archive.size());
    read.resize(archive.size());
    EXPECT_EQ(read, archive);
    // The numeric data type 10 is another resource, which the stubs with resources keep.
    std::uint32_t offset = 0, size = 0;
    bool has_numeric = std::string(stub_name) != "stub_bare.exe";
    // Null means found, so the comparison expects success for the stubs with resources and failure
    // for the bare one, where the archive's string type must not answer to the number 10.
    EXPECT_EQ(view.LookupResource(eslMakeResourceId(10), eslMakeResourceId(5), 0, &offset, &size) ==
                  nullptr,
              has_numeric);
    if (has_numeric) {
      EXPECT_EQ(size, 18u);
    }
    // Closed explicitly while `file` is still open, before either object goes out of scope.
    view.ClosePEImageFile();
  }
}
#endif

}  // namespace
