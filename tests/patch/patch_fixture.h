// Test helpers for the patch procedure: archives made by the library's own writer, put
// into a real PE image (compiled by the resource compiler and linker) by the patch
// builder, and scratch folders on disk.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "archive/erisa_archive.h"
#include "io/memory_file.h"
#include "support/scratch_folder.h"
#include "tools/patchbuild/pe_image.h"

namespace patch_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A tree to store: folders hold children, files hold bytes.
struct Node {
  std::string name;
  bool folder = false;
  Bytes data;
  std::vector<Node> children;
  std::uint32_t encodeType = ERISA_ENCODE_RAW;
};

inline Node File(std::string name, Bytes data) {
  return Node{std::move(name), false, std::move(data), {}};
}
inline Node File(std::string name, const std::string& text) {
  return File(std::move(name), Bytes(text.begin(), text.end()));
}
inline Node Folder(std::string name, std::vector<Node> children) {
  return Node{std::move(name), true, {}, std::move(children)};
}

inline Bytes Pattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<std::uint8_t>(seed >> 16);
  }
  return b;
}

inline void FillList(const std::vector<Node>& children, ERISAArchive::EDirectory& list) {
  for (const Node& c : children) {
    ERISAArchive::EFileInfo info;
    info.SetName(c.name.c_str());
    info.dwAttribute = c.folder ? ERISA_ATTRIBUTE_DIRECTORY : 0u;
    info.dwEncodeType = c.encodeType;
    list.AddEntry(info);
  }
}

inline void Store(ERISAArchive& archive, const std::vector<Node>& children) {
  for (const Node& c : children) {
    if (c.folder) {
      ERISAArchive::EDirectory list;
      FillList(c.children, list);
      ASSERT_EQ(archive.DescendDirectory(c.name.c_str(), &list), 0) << c.name;
      Store(archive, c.children);
      ASSERT_EQ(archive.AscendDirectory(), 0);
    } else {
      ASSERT_EQ(archive.DescendFile(c.name.c_str()), 0) << c.name;
      for (std::size_t at = 0; at < c.data.size(); at += 65536) {
        std::uint32_t n =
            static_cast<std::uint32_t>(std::min<std::size_t>(65536, c.data.size() - at));
        ASSERT_EQ(archive.Write(c.data.data() + at, n), n);
      }
      ASSERT_EQ(archive.AscendFile(), 0);
    }
  }
}

// The archive bytes of a root directory holding `root`.
inline Bytes BuildArchive(const std::vector<Node>& root) {
  EMemoryFile file;
  file.Create(4096);
  {
    ERISAArchive::EDirectory list;
    FillList(root, list);
    ERISAArchive archive;
    EXPECT_EQ(archive.Open(&file, &list), 0);
    Store(archive, root);
    archive.Close();
  }
  const auto* p = static_cast<const std::uint8_t*>(file.GetBuffer());
  return Bytes(p, p + file.GetLength());
}

inline Bytes ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteHostFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void WriteHostFile(const fs::path& path, const std::string& text) {
  WriteHostFile(path, Bytes(text.begin(), text.end()));
}

// A patcher image: the compiled test image with `archive` as its RT_RCDATA/IDR_ARCHIVE.
inline Bytes PatcherImage(const Bytes& archive) {
  Bytes stub = ReadHostFile(fs::path(ESL_PE_FIXTURE_DIR) / "resources32.exe");
  EXPECT_FALSE(stub.empty()) << "the compiled test image is missing";
  Bytes out;
  std::string error = patchbuild::EmbedArchive(stub, archive, out);
  EXPECT_EQ(error, "");
  return out;
}

// Every file below `root` with its contents, by path relative to it ("a/b.txt").
inline std::vector<std::pair<std::string, Bytes>> Snapshot(const fs::path& root) {
  std::vector<std::pair<std::string, Bytes>> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    files.push_back(
        {rel + (e.is_directory() ? "/" : ""), e.is_directory() ? Bytes() : ReadHostFile(e.path())});
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The tests' one scratch folder (tests/support/scratch_folder.h).
using ::ScratchFolder;

}  // namespace patch_test
