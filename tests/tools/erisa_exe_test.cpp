// erisa.exe as it ships: stripped, with version information and a manifest.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/patchbuild/pe_image.h"

namespace {

#ifdef _WIN32
// Loads the built executable into memory, checks two COFF header fields, then looks up the version
// and manifest resources through patchbuild. Read32 joins four little-endian bytes without a
// bounds check, so the size assertions must come before the reads they cover.
std::uint32_t Read32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(ErisaExe, IsStrippedWithVersionInformationAndAManifest) {
  std::ifstream in(ERISA_EXECUTABLE, std::ios::binary);
  ASSERT_TRUE(in) << ERISA_EXECUTABLE;
  const std::vector<std::uint8_t> image(std::istreambuf_iterator<char>(in), {});
  // Makes the four bytes at 0x3C, the offset of the PE signature, readable; the COFF header
  // follows that four-byte signature.
  ASSERT_GT(image.size(), 0x40u);
  // The COFF header: no symbol table left.
  const std::size_t coff = Read32(image, 0x3C) + 4;
  ASSERT_LT(coff + 20, image.size());
  EXPECT_EQ(Read32(image, coff + 8), 0u) << "PointerToSymbolTable";
  EXPECT_EQ(Read32(image, coff + 12), 0u) << "NumberOfSymbols";

  patchbuild::ResourceTree tree;
  ASSERT_EQ(patchbuild::ReadImageResources(image, tree), "");
  using patchbuild::ResourceId;
  const auto* version = tree.Find(ResourceId::Number(16), ResourceId::Number(1));  // RT_VERSION
  ASSERT_NE(version, nullptr);
  // The version resource holds its strings in UTF-16: "erisa.exe" among them.
  static const char kOriginal[] = "e\0r\0i\0s\0a\0.\0e\0x\0e\0";
  const std::string strings(version->data.begin(), version->data.end());
  // The length is passed because the text has zero bytes inside: 9 characters make 18 bytes, and
  // sizeof also counts the literal's own terminator.
  EXPECT_NE(strings.find(std::string(kOriginal, sizeof kOriginal - 1)), std::string::npos);
  const auto* manifest = tree.Find(ResourceId::Number(24), ResourceId::Number(1));  // RT_MANIFEST
  ASSERT_NE(manifest, nullptr);
  const std::string text(manifest->data.begin(), manifest->data.end());
  EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos) << text;
}
#endif

}  // namespace
