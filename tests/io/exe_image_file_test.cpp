/*
 * Checks that EXEImageFileObject finds a resource in a PE image by type, name and language, then
 * behaves as a read-only file limited to that resource's bytes. Images are built in memory by
 * BuildImage and served through BytesFile, or are real executables when ESL_PE_FIXTURE_DIR is
 * defined. A view needs OpenPEImageFile first and OpenResource second; both return null on success
 * and an error text otherwise. LookupResource reports a resource's offset in the file and its size
 * instead.
 */
#include "io/exe_image_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "io/pe_image_builder.h"
#include "io/raw_file.h"
#include "platform/text.h"

namespace {

using testing_pe::BuildImage;
using testing_pe::BytesFile;
using testing_pe::Image;
using testing_pe::Layout;
using testing_pe::Resource;

// The tests compare these texts whole, so rewording a message in the library means changing it
// here too.
const std::string kNotPEImage = "有効な PE イメージファイルではありません。";
// Expected from LookupResource before any image is opened, and from OpenResource after an open
// that failed.
const std::string kNoResourceSection = "リソースセクションがありません。";
const std::string kTypeNotFound = "リソースタイプが見つかりません。";
const std::string kNameNotFound = "リソース識別子が見つかりません。";
const std::string kLanguageNotFound = "言語識別子が見つかりません。";
const std::string kBadDataEntry = "データエントリが不正です。";
// Expected when a lookup would have to follow a directory or a name lying outside the header copy.
const std::string kOutsideHeaders = "リソースデータが見つかりませんでした。";
// Expected from OpenResource when the view has no image file: before the first open and after
// ClosePEImageFile.
const std::string kImageNotOpen = "OpenPEImageFile 関数でイメージファイルが開かれていません。";

// Maps null to a printable word, since building a std::string from a null pointer is undefined.
std::string Text(const char* error) { return error ? error : "(none)"; }

std::vector<std::uint8_t> ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

// The resource's bytes as read through the window.
std::string ReadWindow(EXEImageFileObject& view) {
  // Reads from the current position without seeking, so call it right after OpenResource, which
  // leaves the position at 0. Cutting the result to the count read makes a short read show up as a
  // mismatch.
  std::string out(view.GetLength(), '\0');
  std::uint32_t got = out.empty() ? 0 : view.Read(out.data(), view.GetLength());
  out.resize(got);
  return out;
}

// The order matters: the damage cases pick dataEntries[1] to hit the 1041 version of IDR_ARCHIVE,
// and language 0 is expected to give the 1033 one because it is stored first. An empty type text
// means that the number after it is the type.
std::vector<Resource> SampleResources() {
  return {
      {u"RT_RCDATA", 0, u"IDR_ARCHIVE", 0, 1033, "named, English"},
      {u"RT_RCDATA", 0, u"IDR_ARCHIVE", 0, 1041, "named, Japanese"},
      {u"RT_RCDATA", 0, u"ONLY_JA", 0, 1041, "only Japanese"},
      {u"", 10, u"IDR_ARCHIVE", 0, 1041, "numeric type 10"},
  };
}

TEST(ExeImageFile, FindsResourcesByTypeNameAndLanguage) {
  // The two formats have optional headers of different sizes, so the section table lies at a
  // different place in each.
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    Image image = BuildImage(SampleResources(), Layout{plus});
    // Declared before the view so that it is destroyed after it; the view gets only a pointer to
    // it.
    BytesFile file(image.bytes);
    EXEImageFileObject view;
    ASSERT_EQ(view.OpenPEImageFile(&file), nullptr);
    EXPECT_EQ(view.GetOpenFlags(), ESLFileObject::modeRead);

    struct Case {
      const char* type;
      const char* name;
      std::uint16_t language;
      std::string expect;  // the data, or the error text
    };
    // Besides the plain matches, these pin down that a language that is absent gives an error and
    // not a fallback (ONLY_JA with 1033), and that text type RT_RCDATA and numeric type 10 are
    // separate: the same name yields different data under each.
    const Case cases[] = {
        {"RT_RCDATA", "IDR_ARCHIVE", 0, "named, English"},  // the first language stored
        {"RT_RCDATA", "IDR_ARCHIVE", 1041, "named, Japanese"},
        {"RT_RCDATA", "IDR_ARCHIVE", 1033, "named, English"},
        {"RT_RCDATA", "ONLY_JA", 1033, kLanguageNotFound},
        {eslMakeResourceId(10), "IDR_ARCHIVE", 0, "numeric type 10"},
        {"RT_RCDATA", "idr_archive", 0, kNameNotFound},  // names are case-sensitive
        {"rt_rcdata", "IDR_ARCHIVE", 0, kTypeNotFound},
        {eslMakeResourceId(11), "IDR_ARCHIVE", 0, kTypeNotFound},
        {"RT_RCDATA", eslMakeResourceId(1), 0, kNameNotFound},
    };
    for (const Case& c : cases) {
      // One view serves all the cases, so a successful open must also work right after a failed
      // one.
      const char* error = view.OpenResource(c.type, c.name, c.language);
      std::string got = error ? std::string(error) : ReadWindow(view);
      // A numeric identifier is a pointer value below 0x10000 with no text behind it; streaming it
      // as a string would read an unmapped address, so "#" is printed.
      EXPECT_EQ(got, c.expect) << (reinterpret_cast<std::uintptr_t>(c.name) < 0x10000 ? "#"
                                                                                      : c.name)
                               << " " << c.language;
    }
  }
}

TEST(ExeImageFile, WindowReadsSeeksAndClampsToTheResource) {
  Image image = BuildImage(SampleResources());
  BytesFile file(image.bytes);
  EXEImageFileObject view;
  ASSERT_EQ(view.OpenPEImageFile(&file), nullptr);
  ASSERT_EQ(view.OpenResource("RT_RCDATA", "ONLY_JA", 0), nullptr);
  const std::string data = "only Japanese";
  EXPECT_EQ(view.GetLength(), data.size());
  EXPECT_EQ(view.GetPosition(), 0u);

  char buf[64] = {};
  EXPECT_EQ(view.Seek(5, ESLFileObject::FromBegin), 5u);
  EXPECT_EQ(view.Read(buf, 64), data.size() - 5);  // the remaining bytes, then nothing
  EXPECT_EQ(std::string(buf, data.size() - 5), data.substr(5));
  EXPECT_EQ(view.Read(buf, 64), 0u);

  // Positions count from the start of the resource and are clamped to 0..13: -5 gives 0, and 13 +
  // 5 gives 13. Then 13 - 3 = 10, and 10 - 2 = 8 shows that FromCurrent starts from the last seek.
  EXPECT_EQ(view.Seek(-5, ESLFileObject::FromBegin), 0u);
  EXPECT_EQ(view.Seek(5, ESLFileObject::FromEnd), data.size());
  EXPECT_EQ(view.Seek(-3, ESLFileObject::FromEnd), data.size() - 3);
  EXPECT_EQ(view.Seek(-2, ESLFileObject::FromCurrent), data.size() - 5);
  EXPECT_EQ(view.GetPosition(), data.size() - 5);
  EXPECT_EQ(view.GetLargeLength(), data.size());

  EXPECT_EQ(view.Write("x", 1), 0u);
  EXPECT_EQ(view.Duplicate(), nullptr);
  EXPECT_EQ(view.GetClassName(), std::string("EXEImageFileObject"));
  EXPECT_TRUE(view.IsKindOf("ESLFileObject"));

  view.ClosePEImageFile();
  EXPECT_EQ(view.Read(buf, 4), 0u);
  EXPECT_EQ(view.GetLength(), 0u);
  EXPECT_EQ(Text(view.OpenResource("RT_RCDATA", "ONLY_JA", 0)), kImageNotOpen);
}

TEST(ExeImageFile, FileOperationsAreEmptyBeforeAResourceIsOpen) {
  Image image = BuildImage(SampleResources());
  BytesFile file(image.bytes);
  EXEImageFileObject view;
  char buf[4];
  // The two calls report the same state differently: OpenResource complains about the missing
  // file, LookupResource about the missing section. LookupResource is also given null for both
  // results here.
  EXPECT_EQ(Text(view.OpenResource("RT_RCDATA", "ONLY_JA", 0)), kImageNotOpen);
  EXPECT_EQ(Text(view.LookupResource("RT_RCDATA", "ONLY_JA", 0, nullptr, nullptr)),
            kNoResourceSection);
  ASSERT_EQ(view.OpenPEImageFile(&file), nullptr);
  EXPECT_EQ(view.Read(buf, 4), 0u);
  EXPECT_EQ(view.Seek(2, ESLFileObject::FromBegin), 0u);
  EXPECT_EQ(view.GetPosition(), 0u);
  // A failed lookup leaves the window as it was.
  ASSERT_EQ(view.OpenResource("RT_RCDATA", "ONLY_JA", 0), nullptr);
  EXPECT_NE(view.OpenResource("RT_RCDATA", "MISSING", 0), nullptr);
  // 13 is the length of "only Japanese", the resource opened before the failed lookup.
  EXPECT_EQ(view.GetLength(), 13u);
}

TEST(ExeImageFile, LowestDataMayBelongToAnyResource) {
  // The data of the last resource lies first; all are still found.
  Image image = BuildImage(SampleResources(), Layout{false, true});
  BytesFile file(image.bytes);
  EXEImageFileObject view;
  ASSERT_EQ(view.OpenPEImageFile(&file), nullptr);
  // The numeric type 10 resource comes last in SampleResources, so its data is the lowest here.
  // Finding it and one from the middle shows that the data need not follow the order of the
  // directories.
  ASSERT_EQ(view.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 1041), nullptr);
  EXPECT_EQ(ReadWindow(view), "named, Japanese");
  ASSERT_EQ(view.OpenResource(eslMakeResourceId(10), "IDR_ARCHIVE", 0), nullptr);
  EXPECT_EQ(ReadWindow(view), "numeric type 10");
}

// Damage applied to a sound image; `open` and `lookup` are the expected texts ("" = none).
struct Damage {
  const char* what;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*apply)(Image&);
  std::string open;
  // Checked only when the open succeeds; beside an expected open error, "" does not mean that the
  // lookup works.
  std::string lookup;  // of RT_RCDATA / IDR_ARCHIVE / 1041
};

TEST(ExeImageFile, DamagedImagesFailCleanly) {
  // Must stay a const integer with a constant initializer, or the captureless lambdas below could
  // not use it. It has to match where BuildImage puts the PE signature.
  const std::uint32_t peAt = 0x40;
  // Some values are chosen for the arithmetic: 63 bytes is one short of a DOS header, and a
  // signature offset of 0xFFFFFFF0 plus a 24-byte signature and file header wraps to 8 in 32 bits.
  // In the case with data ahead of the directories, 16 + 16 is the end of the root with its two
  // 8-byte entries, so the data seems to start where the next directory lies.
  const Damage cases[] = {
      {"not MZ but otherwise valid", [](Image& i) { i.bytes[0] = 'X', i.bytes[1] = 'Y'; }, "", ""},
      {"too short for a DOS header", [](Image& i) { i.bytes.resize(63); }, kNotPEImage, ""},
      {"signature offset past the end", [](Image& i) { i.Put32(60, 0x7FFFFFF0); }, kNotPEImage, ""},
      {"signature offset wrapping", [](Image& i) { i.Put32(60, 0xFFFFFFF0u); }, kNotPEImage, ""},
      {"no PE signature", [](Image& i) { i.bytes[peAt + 1] = 'X'; }, kNotPEImage, ""},
      {"no sections", [](Image& i) { i.Put16(peAt + 6, 0); }, kNotPEImage, ""},
      {"no resource section", [](Image& i) { i.bytes[i.sectionHeaderAt + 1] = 'R'; }, kNotPEImage,
       ""},
      {"optional header size leading past the end", [](Image& i) { i.Put16(peAt + 20, 0xFFFF); },
       kNotPEImage, ""},
      {"section count beyond the table",
       [](Image& i) { i.Put16(peAt + 6, 0xFFFF), i.bytes[i.sectionHeaderAt + 1] = 'R'; },
       kNotPEImage, ""},
      {"resource section past the end",
       [](Image& i) { i.Put32(i.sectionHeaderAt + 20, 0x7FFFFF00); }, kNotPEImage, ""},
      {"root pointing to itself",
       [](Image& i) {
         // The high bit marks a subdirectory and the remaining bits are its offset, so 0x80000000
         // sends both root entries back to the root at offset 0.
         for (int e = 0; e < 2; ++e) i.Put32(i.rsrc + 16 + 8 * e + 4, 0x80000000u);
       },
       kNotPEImage, ""},
      {"absurd entry counts in the root",
       [](Image& i) { i.Put16(i.rsrc + 12, 0xFFFF), i.Put16(i.rsrc + 14, 0xFFFF); }, kNotPEImage,
       ""},
      {"data before the section's address",
       [](Image& i) {
         // With every data address bad, the open itself must fail. The next two cases spoil only
         // entry 1, so the open succeeds and the lookup of that resource reports the error.
         for (auto d : i.dataEntries) i.Put32(i.rsrc + d, 0x10);
       },
       kNotPEImage, ""},
      {"one data address wrapping below the section",
       [](Image& i) { i.Put32(i.rsrc + i.dataEntries[1], i.virtualAddress - 4); }, "",
       kBadDataEntry},
      {"size past the section's raw data",
       [](Image& i) { i.Put32(i.rsrc + i.dataEntries[1] + 4, 0xFFFFFFF0u); }, "", kBadDataEntry},
      {"data past the end of the file",
       [](Image& i) {
         for (auto d : i.dataEntries) i.Put32(i.rsrc + d, 0x7FFFFF00);
       },
       kNotPEImage, ""},
      {"data lying ahead of the directories below the root",
       [](Image& i) { i.Put32(i.rsrc + i.dataEntries[0], i.virtualAddress + 16 + 16); }, "",
       kOutsideHeaders},
      {"name text outside the header copy",
       [](Image& i) {
         // The root's first entry is the named type; its name entry below is the first
         // entry of the next directory, which is laid out right after the root.
         std::uint32_t typeDir = i.Get32(i.rsrc + 16 + 4) & 0x7FFFFFFF;
         // The high bit marks a name given as text; the rest places that text far beyond the
         // section.
         i.Put32(i.rsrc + typeDir + 16, 0x80000000u | 0x7FFFFFF0);
       },
       "", kOutsideHeaders},
      {"count of a name directory beyond the copy",
       [](Image& i) {
         std::uint32_t typeDir = i.Get32(i.rsrc + 16 + 4) & 0x7FFFFFFF;
         // 0x7FFF entries of 8 bytes would take 262,136 bytes, far more than the directories
         // occupy.
         i.Put16(i.rsrc + typeDir + 14, 0x7FFF);
       },
       "", kOutsideHeaders},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case so that damage does not add up.
    Image image = BuildImage(SampleResources());
    c.apply(image);
    BytesFile file(image.bytes);
    EXEImageFileObject view;
    const char* open = view.OpenPEImageFile(&file);
    EXPECT_EQ(open ? std::string(open) : "", c.open);
    if (open) {
      // After a failed open only the image file is known.
      EXPECT_EQ(Text(view.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 1041)), kNoResourceSection);
      continue;
    }
    const char* lookup = view.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 1041);
    EXPECT_EQ(lookup ? std::string(lookup) : "", c.lookup);
  }
}

TEST(ExeImageFile, SharedDirectoriesDoNotMultiplyTheWalk) {
  // Every directory lists 200 entries that all point to the same next-level directory: a
  // tree of 8,000,000 leaves if walked naively. The section's stated size may be the true
  // one or far larger than the file: only the bytes that are there bound the walk.
  for (bool overstated : {false, true}) {
    SCOPED_TRACE(overstated ? "size overstated" : "true size");
    Image image = BuildImage(SampleResources());
    std::uint32_t at = image.rsrc;
    // Three directories of 16 + 200 * 8 = 1616 bytes start at 0, 1616 and 3232; the single 16-byte
    // data entry follows at 4848.
    std::vector<std::uint8_t> tree(3 * (16 + 200 * 8) + 16, 0);
    auto put32 = [&](std::size_t p, std::uint32_t v) {
      for (int k = 0; k < 4; ++k) tree[p + k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    const std::uint32_t dirSize = 16 + 200 * 8;
    for (int level = 0; level < 3; ++level) {
      std::size_t d = level * dirSize;
      tree[d + 14] = 200;
      for (int e = 0; e < 200; ++e) {
        put32(d + 16 + 8 * e, e + 1);
        // The first two levels point to the next directory with the high bit set; the third points
        // to the shared data entry, so the bit is clear.
        put32(d + 16 + 8 * e + 4, level < 2 ? 0x80000000u | ((level + 1) * dirSize) : 3 * dirSize);
      }
    }
    // The data address is relative to the image, hence the added virtualAddress; the 4 data bytes
    // lie at 4864, right after the data entry.
    put32(3 * dirSize, image.virtualAddress + 3 * dirSize + 16);
    put32(3 * dirSize + 4, 4);
    image.bytes.resize(at + tree.size() + 16, 0);
    std::copy(tree.begin(), tree.end(), image.bytes.begin() + at);
    image.Put32(image.sectionHeaderAt + 16,
                overstated ? 0xFFFFFF00u : static_cast<std::uint32_t>(tree.size() + 16));
    BytesFile file(image.bytes);
    EXEImageFileObject view;
    EXPECT_EQ(view.OpenPEImageFile(&file), nullptr);
    // Counted before the lookup, so this bounds the open alone; a visit to each of the 200 * 200 *
    // 200 leaves would far exceed it.
    EXPECT_LT(file.reads, 10000u);
    std::uint32_t offset = 0, size = 0;
    // Identifiers run from 1 to 200, so this takes the last entry at each level.
    ASSERT_EQ(
        view.LookupResource(eslMakeResourceId(200), eslMakeResourceId(200), 200, &offset, &size),
        nullptr);
    EXPECT_EQ(offset, at + 3 * dirSize + 16);
    EXPECT_EQ(size, 4u);
  }
}

// --- Real images: made by the resource compiler and linker, and Wine's own. ---

#ifdef ESL_PE_FIXTURE_DIR
std::string ImagePath(const std::string& hostPath) {
#ifdef _WIN32
  // Wine shows the host's root as drive Z:.
  std::string p = "Z:" + hostPath;
  // Only ERawFile gets the converted path; the std::ifstream calls use the host path unchanged.
  for (char& c : p) c = c == '/' ? '\\' : c;
  return p;
#else
  return hostPath;
#endif
}

// The type and name stay as written in the listing, and Key decodes them. The offset counts from
// the start of the file.
struct ListedResource {
  std::string type, name;
  std::uint16_t language;
  std::uint32_t offset, size;
};

// Lines of a listing written by list_resources.py.
std::vector<ListedResource> ReadListing(const std::string& path) {
  std::vector<ListedResource> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ListedResource r;
    std::string language, offset, size;
    std::getline(fields, r.type, '\t');
    std::getline(fields, r.name, '\t');
    std::getline(fields, language, '\t');
    std::getline(fields, offset, '\t');
    std::getline(fields, size, '\t');
    // std::stoul throws on an empty or non-numeric field, so a malformed line fails the test
    // instead of being skipped.
    r.language = static_cast<std::uint16_t>(std::stoul(language));
    r.offset = static_cast<std::uint32_t>(std::stoul(offset));
    r.size = static_cast<std::uint32_t>(std::stoul(size));
    rows.push_back(r);
  }
  return rows;
}

// A listed identifier as this library takes it: "s:" texts in code page 932.
struct Key {
  std::string text;
  std::uint16_t id = 0;
  explicit Key(const std::string& field) {
    if (field.rfind("s:", 0) == 0) {
      text = platform::Utf8ToAnsi(field.substr(2), platform::Utf8Policy::kRefuse).value();
    } else {
      id = static_cast<std::uint16_t>(std::stoul(field));
    }
  }
  // The pointer may refer to this object's own text, so the Key must outlive every use of it.
  // Empty text selects the number.
  const char* get() const { return text.empty() ? eslMakeResourceId(id) : text.c_str(); }
};

TEST(ExeImageFile, AgreesWithAnIndependentReaderOnRealImages) {
  std::ifstream manifest(std::string(ESL_PE_FIXTURE_DIR) + "/manifest.txt");
  std::string line;
  int images = 0;
  while (std::getline(manifest, line)) {
    // Each manifest line holds the image's path, a tab and the path of its listing.
    std::string image = line.substr(0, line.find('\t'));
    std::string listing = line.substr(line.find('\t') + 1);
    SCOPED_TRACE(image);
    std::vector<ListedResource> rows = ReadListing(listing);
    ASSERT_FALSE(rows.empty());
    std::vector<std::uint8_t> bytes = ReadHostFile(image);
    ASSERT_FALSE(bytes.empty());
    BytesFile file(bytes);
    EXEImageFileObject view;
    ASSERT_EQ(view.OpenPEImageFile(&file), nullptr);
    for (const ListedResource& r : rows) {
      Key type(r.type), name(r.name);
      std::uint32_t offset = 0, size = 0;
      const char* error = view.LookupResource(type.get(), name.get(), r.language, &offset, &size);
      ASSERT_EQ(error, nullptr) << r.type << " " << r.name << " " << r.language;
      EXPECT_EQ(offset, r.offset) << r.type << " " << r.name << " " << r.language;
      EXPECT_EQ(size, r.size) << r.type << " " << r.name << " " << r.language;
    }
    ++images;
  }
  // A missing or empty manifest leaves the loop unentered; skipping keeps that from counting as a
  // pass.
  if (images == 0) GTEST_SKIP() << "no PE fixtures could be made here (windres, ld, wrestool)";
}

TEST(ExeImageFile, ReadsResourcesOfCompiledImagesThroughADiskFile) {
  int images = 0;
  for (const char* bits : {"32", "64"}) {
    std::string host = std::string(ESL_PE_FIXTURE_DIR) + "/resources" + bits + ".exe";
    // Either image may be absent; the test is skipped only when both are.
    if (!std::ifstream(host)) continue;
    SCOPED_TRACE(host);
    ERawFile file;
    ASSERT_EQ(
        file.Open(ImagePath(host).c_str(), ESLFileObject::modeRead | ESLFileObject::shareRead), 0);
    EXEImageFileObject view;
    ASSERT_EQ(view.OpenPEImageFile(&file), nullptr);
    struct Case {
      const char* type;
      const char* name;
      std::uint16_t language;
      std::string expect;
    };
    const Case cases[] = {
        {"RT_RCDATA", "IDR_ARCHIVE", 0, "named type, English"},
        {"RT_RCDATA", "IDR_ARCHIVE", 1041, "named type, Japanese"},
        {"RT_RCDATA", "ポルカミナ", 0, "Japanese name"},
        {"RT_RCDATA", eslMakeResourceId(7), 1041, "numeric name 7"},
        {eslMakeResourceId(10), "IDR_ARCHIVE", 0, "numeric type 10"},
        {"RT_RCDATA", "idr_archive", 0, kNameNotFound},
        {"RT_RCDATA", "ONLY_JA", 1033, kLanguageNotFound},
    };
    for (const Case& c : cases) {
      const char* error = view.OpenResource(c.type, c.name, c.language);
      EXPECT_EQ(error ? std::string(error) : ReadWindow(view), c.expect);
    }
    ++images;
  }
  if (images == 0) GTEST_SKIP() << "the resource compiler or linker is missing";
}
#endif  // ESL_PE_FIXTURE_DIR

}  // namespace
