// Rewriting real stubs built by the MinGW tools, checked by independent readers: wrestool
// for the resources, objdump for the headers, and the stub itself running under Wine.
#include "tools/patchbuild/pe_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/little_endian.h"

using namespace patchbuild;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened yields an empty vector rather than an error, so callers test for
// empty before they index into the result.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Neither helper checks bounds: `off` must leave four bytes inside the vector. Both work in
// little-endian order, as PE headers do, whatever the host's own order.
std::uint32_t Get32(const Bytes& b, std::size_t off) { return ESLReadLE32(&b[off]); }
void Put32(Bytes& b, std::size_t off, std::uint32_t v) { ESLWriteLE32(&b[off], v); }

// Per test, since ctest runs the tests of this file side by side.
std::string TempPath(const std::string& name) {
  // The directory and the name are joined without a separator, so PATCHBUILD_WORK_DIR has to end
  // in one. current_test_info() is null outside a running test, so this must only be called from a
  // test body or its helpers.
  return std::string(PATCHBUILD_WORK_DIR) + "patchbuild_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

#ifdef PATCHBUILD_FIXTURES
std::string Fixture(const std::string& name) {
  return std::string(PATCHBUILD_FIXTURES) + "/" + name;
}
#define REQUIRE_FIXTURES()
#else
// Lets the tests compile when no stubs were built. GTEST_SKIP returns from the function it stands
// in, so REQUIRE_FIXTURES() has to come first in the test body itself, before any path is used.
std::string Fixture(const std::string&) { return {}; }
#define REQUIRE_FIXTURES() GTEST_SKIP() << "the MinGW tools that build the stubs were not found"
#endif

// Runs a shell command; with `output`, its standard output and error land there.
int RunCommand(const std::string& command, std::string* output = nullptr) {
  // One log serves all commands of a test and each run overwrites it, which is why the output is
  // copied out before returning.
  std::string log = TempPath("command.log");
  // Without `output` only the error stream is redirected, which leaves a command free to send its
  // standard output to a file of its own. With `output` the redirection added here comes last and
  // would win over such a file.
  int rc = std::system((command + (output ? " >'" + log + "' 2>&1" : " 2>'" + log + "'")).c_str());
  if (output) {
    Bytes bytes = ReadAll(log);
    output->assign(bytes.begin(), bytes.end());
  }
  return rc;
}

// The answer rests on the exit status of the shell's own `command -v`, zero when the name
// resolves. The path it prints is captured only to keep it out of the test's output.
bool HaveTool(const std::string& tool) {
#ifdef _WIN32
  return false;  // the independent readers are Linux programs
#else
  std::string found;
  return RunCommand("command -v " + tool, &found) == 0;
#endif
}

// A linear congruential generator, so a size always gives the same bytes and a shorter sample is a
// prefix of a longer one. The top byte is used because the low bits of such a generator repeat
// after short periods. The first step gives x = 3554416254, whose top byte is 211.
Bytes SampleArchive(std::size_t size) {
  Bytes data(size);
  std::uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return data;
}

// The line of a probe's output that starts with `prefix`.
std::string Line(const std::string& output, const std::string& prefix) {
  std::istringstream lines(output);
  std::string line;
  // The first match wins, and a prefix no line starts with gives an empty string. Callers include
  // the space after the keyword so that a longer word cannot match.
  while (std::getline(lines, line))
    if (line.compare(0, prefix.size(), prefix) == 0) {
      if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows program's line end
      return line;
    }
  return {};
}

// 32-bit FNV-1a, with the xor before the multiplication and unsigned wrap-around as the modulus.
// It has to give the same value as the hash the stub prints about its archive, since the two are
// compared as text.
std::uint32_t Fnv1a(const Bytes& data) {
  std::uint32_t h = 2166136261u;
  for (std::uint8_t b : data) h = (h ^ b) * 16777619u;
  return h;
}

// What one fixture is expected to do when rewritten. `archive_language` is the language the
// archive has afterwards: a replaced archive keeps the 1041 it had, an added one gets 0.
struct Stub {
  const char* file;
  bool has_archive;    // replaced rather than added
  bool moves_section;  // .rsrc is not last (or absent)
  std::uint32_t archive_language;
};

// The two flags take all four combinations: replace in place, add in place, replace with a move,
// and add with a new section. Tests also use a row's position here as an index.
const Stub kStubs[] = {
    {"stub_archive.exe", true, false, 1041},
    {"stub_plain.exe", false, false, 0},
    {"stub_reloc.exe", true, true, 1041},
    {"stub_bare.exe", false, true, 0},
};

// Every stub rewritten with one archive, written next to the test's temporary files.
struct Rewritten {
  Bytes stub;
  Bytes image;
  std::string path;
  RewriteInfo info;
  bool replaced = false;
};

// The checks are EXPECT and not ASSERT because ASSERT needs a function returning void. After a
// failure the caller therefore goes on with whatever was filled in. The output name depends only
// on the test and the stub, so a second call in the same test overwrites the file but not the
// earlier `image`.
Rewritten Rewrite(const Stub& s, const Bytes& archive) {
  Rewritten r;
  r.stub = ReadAll(Fixture(s.file));
  EXPECT_FALSE(r.stub.empty()) << s.file;
  EXPECT_EQ(EmbedArchive(r.stub, archive, r.image, &r.info, &r.replaced), "") << s.file;
  r.path = TempPath(std::string("out_") + s.file);
  WriteAll(r.path, r.image);
  return r;
}

// The odd length is no multiple of any alignment, so a stored size that had been rounded up to
// include padding would fail the comparisons.
const Bytes& TestArchive() {
  static const Bytes archive = SampleArchive(70001);
  return archive;
}

// Both the type and the name have to match; another resource under the same type counts as one to
// be kept.
bool IsArchive(const ResourceType& t, const ResourceName& n) {
  return t.id == ArchiveResourceType() && n.id == ArchiveResourceName();
}

TEST(EmbedArchive, KeepsEveryOtherResourceAndStoresTheArchive) {
  REQUIRE_FIXTURES();
  for (const Stub& s : kStubs) {
    SCOPED_TRACE(s.file);
    Rewritten r = Rewrite(s, TestArchive());
    EXPECT_EQ(r.replaced, s.has_archive);
    EXPECT_EQ(r.info.moved_section, s.moves_section);

    // Both trees come from the same reader, so an error it made consistently could cancel out
    // here. That is why the next test repeats the comparison with wrestool.
    ResourceTree before, after;
    ASSERT_EQ(ReadImageResources(r.stub, before), "");
    ASSERT_EQ(ReadImageResources(r.image, after), "");
    const ResourceLanguage* archive = after.Find(ArchiveResourceType(), ArchiveResourceName());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->data, TestArchive());
    EXPECT_TRUE(archive->id == ResourceId::Number(s.archive_language));

    // Everything else, in the same order with the same bytes.
    std::vector<std::pair<std::string, Bytes>> kept_before, kept_after;
    // Flattens a tree into labelled byte strings in directory order. Since the label carries type,
    // name, language and code page, a changed code page or a swapped pair fails the comparison
    // just as changed data does.
    auto collect = [](const ResourceTree& tree, std::vector<std::pair<std::string, Bytes>>& out) {
      for (const ResourceType& t : tree.types)
        for (const ResourceName& n : t.names)
          for (const ResourceLanguage& l : n.languages)
            if (!IsArchive(t, n))
              out.push_back({std::to_string(t.id.number) + "/" + std::to_string(n.id.number) + "/" +
                                 std::to_string(l.id.number) + "/" + std::to_string(l.code_page),
                             l.data});
    };
    collect(before, kept_before);
    collect(after, kept_after);
    EXPECT_EQ(kept_before, kept_after);
    // Guards against a comparison of two empty lists passing for nothing: only the bare stub may
    // have no other resources.
    EXPECT_EQ(kept_before.empty(), std::string(s.file) == "stub_bare.exe");
  }
}

TEST(EmbedArchive, IndependentReaderSeesTheSameResources) {
  REQUIRE_FIXTURES();
  if (!HaveTool("wrestool")) GTEST_SKIP() << "wrestool (icoutils) not installed";
  // Group 1 is the whole selector, passed back to wrestool unchanged, group 2 the type and group 5
  // the size. From "--type=10 --name=5 --language=0 [offset=0x1234 size=18]" the selector is
  // everything before the bracket and the size is 18.
  std::regex line_re(
      R"(^(--type=(\S+) --name=(\S+) --language=(\S+)) \[(?:type=\S+ )?offset=0x[0-9a-f]+ size=(\d+)\]$)");
  for (const Stub& s : kStubs) {
    SCOPED_TRACE(s.file);
    Rewritten r = Rewrite(s, TestArchive());
    std::string before, after;
    ASSERT_EQ(RunCommand("wrestool -l '" + Fixture(s.file) + "'", &before), 0);
    ASSERT_EQ(RunCommand("wrestool -l '" + r.path + "'", &after), 0) << after;

    // Each resource the stub had (the archive aside) is listed again and extracts to
    // the same bytes.
    std::istringstream lines(before);
    std::string line;
    int compared = 0;
    while (std::getline(lines, line)) {
      if (line.find("file contains no resources") != std::string::npos) continue;  // the bare stub
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
      // wrestool puts string identifiers in quotes and numeric ones not, so the first character
      // tells the archive's type from the rest. The archive has changed and is checked separately
      // after the loop.
      if (m[2].str().front() == '\'') continue;  // the named archive type
      std::string selector = m[1].str();
      // The space after the selector ends the language number, so that "--language=1" could not be
      // satisfied by "--language=1041".
      EXPECT_NE(after.find(selector + " "), std::string::npos) << selector;
      std::string old_file = TempPath("old.bin"), new_file = TempPath("new.bin");
      // -R extracts the raw data without rebuilding icon or other file formats. No `output` is
      // passed, because the command's own redirection has to receive the bytes.
      ASSERT_EQ(RunCommand("wrestool -x -R " + selector + " '" + Fixture(s.file) + "' >'" +
                           old_file + "'"),
                0);
      ASSERT_EQ(RunCommand("wrestool -x -R " + selector + " '" + r.path + "' >'" + new_file + "'"),
                0);
      Bytes old_bytes = ReadAll(old_file);
      // Comparing with the listed size as well keeps two extractions that both came out empty from
      // counting as equal.
      EXPECT_EQ(old_bytes.size(), std::stoul(m[5].str())) << selector;
      EXPECT_EQ(old_bytes, ReadAll(new_file)) << selector;
      ++compared;
    }
    // Icon, icon group, dialog, string table, numeric data, version and manifest.
    EXPECT_EQ(compared, std::string(s.file) == "stub_bare.exe" ? 0 : 7);

    std::string extracted = TempPath("archive.bin");
    // The plus signs make wrestool take both identifiers as strings. The type is thus the name
    // "RT_RCDATA" and not the numeric type 10, which holds a different resource.
    ASSERT_EQ(RunCommand("wrestool -x -R --type=+RT_RCDATA --name=+IDR_ARCHIVE '" + r.path +
                         "' >'" + extracted + "'"),
              0);
    EXPECT_EQ(ReadAll(extracted), TestArchive());
    EXPECT_NE(after.find("--language=" + std::to_string(s.archive_language) + " [offset="),
              std::string::npos)
        << after;
  }
}

// What objdump prints, parsed as hexadecimal. Section addresses (`vma`) include the image base
// while `resource_rva` does not, so the base is subtracted before the two are compared.
struct Headers {
  std::map<std::string, std::uint64_t> fields;
  struct Section {
    std::string name;
    std::uint64_t size, vma, file_offset;
  };
  std::vector<Section> sections;
  std::uint64_t resource_rva = 0, resource_size = 0;
  std::string text;
};

Headers ObjdumpHeaders(const std::string& path) {
  Headers h;
  EXPECT_EQ(RunCommand("i686-w64-mingw32-objdump -h -p '" + path + "'", &h.text), 0) << h.text;
  // The columns are index, name, size, VMA, LMA, file offset and alignment; the LMA is matched but
  // not captured. Only lines ending in an alignment such as 2**4 count as sections.
  std::regex section_re(
      R"(^\s*\d+ (\S+)\s+([0-9a-f]{8})\s+([0-9a-f]{8})\s+[0-9a-f]{8}\s+([0-9a-f]{8})\s+2\*\*\d+\s*$)");
  std::regex field_re(R"(^(\w+)\s+([0-9a-f]+)\b.*$)");
  // Entry 2 of the data directory is the resource table, given as address and then size.
  std::regex resource_re(R"(^Entry 2 ([0-9a-f]{8}) ([0-9a-f]{8}) .*$)");
  std::istringstream lines(h.text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, section_re)) {
      h.sections.push_back({m[1], std::stoull(m[2], nullptr, 16), std::stoull(m[3], nullptr, 16),
                            std::stoull(m[4], nullptr, 16)});
    } else if (std::regex_match(line, m, resource_re)) {
      h.resource_rva = std::stoull(m[1], nullptr, 16);
      h.resource_size = std::stoull(m[2], nullptr, 16);
    } else if (std::regex_match(line, m, field_re) && !h.fields.count(m[1])) {
      // The first value seen for a name is kept, so a later line that happens to begin with the
      // same word cannot replace a header field.
      h.fields[m[1]] = std::stoull(m[2], nullptr, 16);
    }
  }
  return h;
}

// Rounds up to a multiple of `a`, which must not be zero. With a = 0x200, 0x1201 becomes 0x1400,
// while 0x1400 and 0 stay as they are.
std::uint64_t AlignUp(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }

TEST(EmbedArchive, HeadersStayConsistent) {
  REQUIRE_FIXTURES();
  if (!HaveTool("i686-w64-mingw32-objdump")) GTEST_SKIP() << "MinGW objdump not installed";
  for (const Stub& s : kStubs) {
    SCOPED_TRACE(s.file);
    Rewritten r = Rewrite(s, TestArchive());
    Headers old_h = ObjdumpHeaders(Fixture(s.file));
    Headers h = ObjdumpHeaders(r.path);
    // Leaving off the first letter catches the word with either capital or small c. objdump can
    // report damage in its text and still exit with zero.
    EXPECT_EQ(h.text.find("orrupt"), std::string::npos) << h.text;
    ASSERT_FALSE(h.sections.empty());
    // Reading a missing field through operator[] gives 0, so the two assertions below also catch a
    // field that was not parsed, before it is used as a divisor.
    std::uint64_t base = h.fields["ImageBase"], sa = h.fields["SectionAlignment"],
                  fa = h.fields["FileAlignment"];
    ASSERT_GT(sa, 0u);
    ASSERT_GT(fa, 0u);
    std::uint64_t end = 0;
    for (const auto& sec : h.sections) {
      EXPECT_EQ((sec.vma - base) % sa, 0u) << sec.name;
      EXPECT_EQ(sec.file_offset % fa, 0u) << sec.name;
      // The maximum is taken over all sections, so the expected image size does not depend on the
      // order of the table.
      end = std::max(end, sec.vma - base + sec.size);
    }
    const auto& rsrc = h.sections.back();
    EXPECT_EQ(rsrc.name, ".rsrc");
    EXPECT_EQ(h.fields["SizeOfImage"], AlignUp(end, sa));
    EXPECT_EQ(h.resource_rva, rsrc.vma - base);
    EXPECT_EQ(h.resource_size, rsrc.size);
    // The last section has to be padded in the file to the file alignment. More bytes may follow,
    // hence at least and not equal.
    EXPECT_GE(r.image.size(), rsrc.file_offset + AlignUp(rsrc.size, fa));
    // A move leaves the old section where it was and appends another, so the count rises by one;
    // in place it stays the same.
    EXPECT_EQ(h.sections.size(), old_h.sections.size() + (s.moves_section ? 1 : 0));

    // The initialised data grows by exactly the raw size the resources gained.
    std::uint64_t old_raw = 0;
    // For a moved stub this stays 0: the old .rsrc still counts towards the total, so the whole
    // new section is growth. In place only the difference is. Going from 0x600 to 0x11A00 raw
    // bytes would add 0x11400.
    for (const auto& sec : old_h.sections)
      if (sec.name == ".rsrc" && !s.moves_section) old_raw = AlignUp(sec.size, fa);
    EXPECT_EQ(h.fields["SizeOfInitializedData"] - old_h.fields["SizeOfInitializedData"],
              AlignUp(rsrc.size, fa) - old_raw);
    EXPECT_NE(h.fields["CheckSum"], old_h.fields["CheckSum"]);
    // The word at 60 is the offset of the PE header. The signature and file header take 24 bytes,
    // and the checksum sits 64 bytes into the optional header. With the PE header at 0x80 the
    // field is at 0xD8.
    EXPECT_EQ(h.fields["CheckSum"], ComputeImageChecksum(r.image, Get32(r.image, 60) + 24 + 64));
  }
}

TEST(EmbedArchive, ChecksumAlgorithmAgreesWithTheLinker) {
  REQUIRE_FIXTURES();
  for (const Stub& s : kStubs) {
    Bytes stub = ReadAll(Fixture(s.file));
    ASSERT_GT(stub.size(), 0x200u);
    std::size_t field = Get32(stub, 60) + 24 + 64;
    // A linker may leave the field at zero, and then there would be nothing to compare with, so a
    // stub without a checksum fails here first.
    ASSERT_NE(Get32(stub, field), 0u) << s.file;
    EXPECT_EQ(ComputeImageChecksum(stub, field), Get32(stub, field)) << s.file;
  }
}

TEST(EmbedArchive, RewrittenStubRunsAndFindsItsArchive) {
  REQUIRE_FIXTURES();
  if (!HaveTool("wine")) GTEST_SKIP() << "wine not installed";
  for (const Stub& s : kStubs) {
    SCOPED_TRACE(s.file);
    // `s` refers into kStubs, so the difference is its index and the sizes run from 4096 to 4099.
    // Each remainder modulo 4 is thus tried once, which exercises the padding after the data.
    Bytes archive = SampleArchive(4096 + static_cast<std::size_t>(&s - kStubs));
    Rewritten r = Rewrite(s, archive);
    std::string before, after;
    // The untouched stub is run first to give the baseline for the string and icon lines; it must
    // exit with zero too.
    ASSERT_EQ(RunCommand(std::string(PATCHBUILD_WINE_RUN) + " '" + Fixture(s.file) + "'", &before),
              0)
        << before;
    ASSERT_EQ(RunCommand(std::string(PATCHBUILD_WINE_RUN) + " '" + r.path + "'", &after), 0)
        << after;
    char expected[64];
    // The stub's line has to match in full, so both the length and the hash of what it loaded are
    // checked. The hash is padded to eight digits, as the stub prints it.
    std::snprintf(expected, sizeof expected, "archive %zu %08x", archive.size(), Fnv1a(archive));
    EXPECT_EQ(Line(after, "archive "), expected) << after;
    // The string table and the icon are still found through the system's lookup.
    EXPECT_EQ(Line(after, "string "), Line(before, "string "));
    EXPECT_EQ(Line(after, "icon "), Line(before, "icon "));
    // The system's own checksum of the file matches the header's.
    std::smatch m;
    std::regex checksum_re(R"(checksum ([0-9a-f]{8}) ([0-9a-f]{8}))");
    ASSERT_TRUE(std::regex_search(after, m, checksum_re)) << after;
    EXPECT_EQ(m[1].str(), m[2].str());
    // Two zeros would also be equal, so a header without a checksum must not pass.
    EXPECT_NE(m[1].str(), "00000000");
  }
}

TEST(EmbedArchive, RewritingAgainReplacesInPlace) {
  REQUIRE_FIXTURES();
  for (const Stub& s : kStubs) {
    SCOPED_TRACE(s.file);
    // The first archive is deliberately larger than TestArchive(), 100000 bytes against 70001, so
    // the second rewrite has to shrink the file and cannot leave old data behind.
    Rewritten first = Rewrite(s, SampleArchive(100000));
    Bytes second;
    RewriteInfo info;
    bool replaced = false;
    ASSERT_EQ(EmbedArchive(first.image, TestArchive(), second, &info, &replaced), "");
    EXPECT_TRUE(replaced);
    // After one rewrite .rsrc is the last section and holds an archive, even for stubs that had to
    // move it, so from then on every rewrite is a replacement in place.
    EXPECT_FALSE(info.moved_section);
    // Only the moved stubs keep their old section; otherwise the result is exactly what
    // one rewrite of the stub gives.
    if (!s.moves_section) {
      EXPECT_EQ(second, Rewrite(s, TestArchive()).image);
    }
    EXPECT_LT(second.size(), first.image.size());
  }
}

TEST(EmbedArchive, DropsASignatureItWouldBreak) {
  REQUIRE_FIXTURES();
  Bytes stub = ReadAll(Fixture("stub_archive.exe"));
  ASSERT_FALSE(stub.empty());
  // Entry 4 of the data directory is the certificate table. The directory starts 96 bytes into a
  // 32-bit optional header and each entry takes 8, so this is 152 bytes past the PE header.
  std::size_t security = Get32(stub, 60) + 24 + 96 + 8 * 4;
  // Unlike the other entries this one holds a file offset, not an address in memory. It has to be
  // set before the resize below, while size() is still the place where the signature will start.
  Put32(stub, security, static_cast<std::uint32_t>(stub.size()));
  Put32(stub, security + 4, 24);
  stub.resize(stub.size() + 24, 0xAB);
  Bytes out;
  RewriteInfo info;
  ASSERT_EQ(EmbedArchive(stub, TestArchive(), out, &info), "");
  EXPECT_TRUE(info.removed_signature);
  EXPECT_FALSE(info.moved_section);
  EXPECT_EQ(Get32(out, security), 0u);
  EXPECT_EQ(Get32(out, security + 4), 0u);
  Bytes unsigned_out;
  ASSERT_EQ(EmbedArchive(ReadAll(Fixture("stub_archive.exe")), TestArchive(), unsigned_out), "");
  // Byte equality with the unsigned result shows that the appended bytes are gone and that nothing
  // else, the checksum included, depends on the signature having been there.
  EXPECT_EQ(out, unsigned_out);
}

// Offsets of the headers of a stub, found the way a reader would.
struct StubOffsets {
  std::size_t pe, optional, section_table, rsrc_header;
};

// Reads without bounds checks, so it is meant for intact stubs only. The section table follows the
// optional header, whose size is at pe + 20; the section count is at pe + 6 and each header takes
// 40 bytes. `rsrc_header` is 0 when there is no .rsrc, which callers that need it must check.
StubOffsets Locate(const Bytes& b) {
  StubOffsets o;
  o.pe = Get32(b, 60);
  o.optional = o.pe + 24;
  o.section_table = o.optional + ESLReadLE16(&b[o.pe + 20]);
  std::size_t count = ESLReadLE16(&b[o.pe + 6]);
  o.rsrc_header = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (std::memcmp(&b[o.section_table + 40 * i], ".rsrc\0\0", 8) == 0)
      o.rsrc_header = o.section_table + 40 * i;
  return o;
}

TEST(EmbedArchive, RefusesCorruptStubsWithAClearError) {
  REQUIRE_FIXTURES();
  const Bytes good = ReadAll(Fixture("stub_archive.exe"));
  ASSERT_FALSE(good.empty());
  const StubOffsets o = Locate(good);
  ASSERT_NE(o.rsrc_header, 0u);
  // The field 20 bytes into a section header is the file offset of its data, so this is where the
  // root resource directory starts.
  const std::size_t rsrc_data = Get32(good, o.rsrc_header + 20);
  // `corrupt` edits a copy of the good stub in place, and `error` is a fragment of the message
  // that the check meant to catch it gives.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> corrupt;
    const char* error;
  };
  const Case cases[] = {
      {"PE header offset past the end", [&](Bytes& b) { Put32(b, 60, 0xFFFFFFF0); },
       "PE header lies past"},
      {"no PE signature", [&](Bytes& b) { b[o.pe] = 'X'; }, "no PE signature"},
      {"optional header past the end", [&](Bytes& b) { b[o.pe + 20] = b[o.pe + 21] = 0xFF; },
       "optional header"},
      {"section count past the end", [&](Bytes& b) { b[o.pe + 6] = b[o.pe + 7] = 0xFF; },
       "section table"},
      {"file alignment not a power of two", [&](Bytes& b) { Put32(b, o.optional + 36, 0x300); },
       "alignment"},
      {"file alignment of 2 GiB",
       [&](Bytes& b) {
         // 0x80000000 is a power of two, so the test for that alone would let it through; the case
         // needs a limit on the size. Both alignments are raised so that the file alignment does
         // not exceed the section alignment.
         Put32(b, o.optional + 32, 0x80000000);
         Put32(b, o.optional + 36, 0x80000000);
       },
       "alignment"},
      {"resource entry off the section",
       [&](Bytes& b) { Put32(b, o.optional + 96 + 16, Get32(b, o.optional + 96 + 16) + 16); },
       "does not point at the start"},
      {"section data past the end", [&](Bytes& b) { Put32(b, o.rsrc_header + 20, 0x7FFFFF00); },
       "runs past the end"},
      {"root directory count", [&](Bytes& b) { b[rsrc_data + 14] = b[rsrc_data + 15] = 0xFF; },
       "in the .rsrc section"},
      {"subdirectory loops to the root", [&](Bytes& b) { Put32(b, rsrc_data + 20, 0x80000000); },
       "reached twice"},
      {"signature inside the image",
       [&](Bytes& b) {
         // Here the certificate entry points at 8 bytes at 0x400, among the image's own data
         // instead of after it, so it cannot be dropped by cutting off the end of the file.
         Put32(b, o.optional + 96 + 32, 0x400);
         Put32(b, o.optional + 96 + 36, 8);
       },
       "signature"},
  };
  for (const Case& c : cases) {
    Bytes stub = good;
    c.corrupt(stub);
    Bytes out;
    // Matching the fragment shows that the intended check refused the stub and not a later one by
    // chance. The output must stay empty, so a caller cannot write out a half-built image.
    std::string error = EmbedArchive(stub, TestArchive(), out);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(out.empty()) << c.what;
  }

  // Cut anywhere in the headers or the resources, the stub is refused.
  for (std::size_t size = 0; size < good.size();
       size += (size < 0x400 || size >= rsrc_data) ? 7 : 0x400) {
    // Steps of 7 bytes cover the headers and the resources, cutting fields in the middle as well
    // as between them. The stretch between is crossed in steps of 0x400 to save time: 1022 is
    // followed by 1029, then 2053.
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    Bytes out;
    EXPECT_NE(EmbedArchive(cut, TestArchive(), out), "") << size;
  }
}

TEST(EmbedArchive, RefusesToMoveResourcesWithoutRoomForASectionHeader) {
  REQUIRE_FIXTURES();
  Bytes stub = ReadAll(Fixture("stub_reloc.exe"));
  ASSERT_FALSE(stub.empty());
  StubOffsets o = Locate(stub);
  // A new section header would go right after the last of `count` headers of 40 bytes. One nonzero
  // byte there is enough to make the space count as taken. stub_reloc.exe is used because its
  // resources have to move.
  std::size_t count = ESLReadLE16(&stub[o.pe + 6]);
  // Something other than zeros where the new header would go.
  stub[o.section_table + 40 * count + 3] = 1;
  Bytes out;
  std::string error = EmbedArchive(stub, TestArchive(), out);
  EXPECT_NE(error.find("no room"), std::string::npos) << error;
  // The message must also name the linker option that leaves out .reloc, since without that
  // section .rsrc can be last and needs no new header.
  EXPECT_NE(error.find("--disable-reloc-section"), std::string::npos) << error;
}

}  // namespace

namespace {

#ifdef PATCHBUILD_REAL_PATCHER
// The patcher as the project links it: .rsrc must be its last section so that the archive
// replaces it in place, and its dialogs, icon, strings, version and manifest survive.
TEST(EmbedArchive, RewritesTheRealPatcherInPlace) {
  const Bytes stub = ReadAll(PATCHBUILD_REAL_PATCHER);
  ASSERT_FALSE(stub.empty()) << PATCHBUILD_REAL_PATCHER;
  Bytes out;
  RewriteInfo info;
  ASSERT_EQ(EmbedArchive(stub, TestArchive(), out, &info), "");
  EXPECT_FALSE(info.moved_section);

  ResourceTree before, after;
  ASSERT_EQ(ReadImageResources(stub, before), "");
  ASSERT_EQ(ReadImageResources(out, after), "");
  const ResourceLanguage* archive = after.Find(ArchiveResourceType(), ArchiveResourceName());
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->data, TestArchive());
  std::size_t kept = 0;
  for (const ResourceType& t : before.types) {
    for (const ResourceName& n : t.names) {
      if (IsArchive(t, n)) continue;
      // Looks up by type and name and compares the first language of each, so this check is
      // coarser than the one on the fixtures, and `kept` counts names, not languages.
      const ResourceLanguage* same = after.Find(t.id, n.id);
      ASSERT_NE(same, nullptr);
      EXPECT_EQ(same->data, n.languages.front().data);
      ++kept;
    }
  }
  // Dialogs 100 and 102, icon and icon group, strings, version, manifest at least.
  EXPECT_GE(kept, 7u);
}
#endif

}  // namespace

namespace {

#if defined(PATCHBUILD_CMAKE_PATCHER) && !defined(_WIN32)
// erisa_add_patcher ran `erisa patch build --from` at build time: the stub got an archive
// of the folder's contents, which the tool itself reads back.
TEST(EmbedArchive, BuildTimePatcherHoldsTheFolder) {
  // Nothing is rewritten here: the executable already holds its archive, which is taken out to a
  // file so that the command-line tool can open it by itself.
  ResourceTree tree;
  ASSERT_EQ(ReadImageResources(ReadAll(PATCHBUILD_CMAKE_PATCHER), tree), "");
  const ResourceLanguage* archive = tree.Find(ArchiveResourceType(), ArchiveResourceName());
  ASSERT_NE(archive, nullptr);
  std::string path = TempPath("archive.bin");
  WriteAll(path, archive->data);
  // Leak reports of the tool (it keeps the library's global heap at exit) are not this
  // test's subject.
  const std::string erisa = PATCHBUILD_ERISA;
  std::string listing;
  ASSERT_EQ(RunCommand(erisa + " list '" + path + "'", &listing), 0) << listing;
  EXPECT_NE(listing.find("erisa_code"), std::string::npos) << listing;
  // The space before each name ties it to the start of the listed path, so an entry stored under a
  // parent folder would not match.
  EXPECT_NE(listing.find(" readme.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" data/table.dat"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("patch_files"), std::string::npos) << "the folder itself is not stored";
  std::string verify;
  EXPECT_EQ(RunCommand(erisa + " verify '" + path + "'", &verify), 0) << verify;
}
#endif

}  // namespace
