// Writing and reading whole archive trees for the encoded-entry tests, the benchmark-free
// round trips and the fixed archive whose bytes must be the same on every target.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "archive/erisa_archive.h"
#include "archive/test_support.h"

namespace encoded_test {

using archive_test::Bytes;

struct FileSpec {
  std::string name;
  std::uint32_t encodeType = ERISA_ENCODE_RAW;
  Bytes data;
};

struct DirSpec {
  std::string name;
  std::vector<FileSpec> files;
  std::vector<DirSpec> dirs;
};

inline ERISAArchive::EFileInfo InfoFor(const std::string& name, std::uint32_t type,
                                       std::uint32_t attribute) {
  ERISAArchive::EFileInfo info;
  info.SetName(name.c_str());
  info.dwEncodeType = type;
  info.dwAttribute = attribute;
  info.ftFileTime = {0x35, 0x36, 0x14, 0x01, 0x09, 0x0B, 0x07D9};
  return info;
}

inline void FillList(const DirSpec& dir, ERISAArchive::EDirectory& list) {
  for (const FileSpec& f : dir.files) list.AddEntry(InfoFor(f.name, f.encodeType, 0));
  for (const DirSpec& d : dir.dirs) list.AddEntry(InfoFor(d.name, 0, ERISA_ATTRIBUTE_DIRECTORY));
}

// Stores the files in the order given, each in pieces of `piece` bytes, then the folders.
inline bool WriteTree(ERISAArchive& archive, const DirSpec& dir, const char* password,
                      std::size_t piece) {
  for (const FileSpec& f : dir.files) {
    if (archive.DescendFile(f.name.c_str(), password) != 0) return false;
    for (std::size_t at = 0; at < f.data.size(); at += piece) {
      std::uint32_t n = static_cast<std::uint32_t>(std::min(piece, f.data.size() - at));
      if (archive.Write(f.data.data() + at, n) != n) return false;
    }
    if (archive.GetLargeLength() != f.data.size()) return false;
    if (archive.AscendFile() != 0) return false;
  }
  for (const DirSpec& d : dir.dirs) {
    ERISAArchive::EDirectory list;
    FillList(d, list);
    if (archive.DescendDirectory(d.name.c_str(), &list) != 0) return false;
    if (!WriteTree(archive, d, password, piece)) return false;
    if (archive.AscendDirectory() != 0) return false;
  }
  return true;
}

inline Bytes WriteArchive(const DirSpec& root, const char* password = nullptr,
                          std::size_t piece = 0x10000) {
  archive_test::VectorFile file(ESLFileObject::modeCreate | ESLFileObject::modeRead |
                                ESLFileObject::modeWrite);
  ERISAArchive archive;
  ERISAArchive::EDirectory list;
  FillList(root, list);
  if (archive.Open(&file, &list) != 0) return {};
  if (!WriteTree(archive, root, password, piece)) return {};
  archive.Close();
  return file.bytes();
}

// Reads the open entry to its end in pieces of `piece` bytes.
inline Bytes ReadOpenEntry(ERISAArchive& archive, std::uint32_t piece = 0x10000) {
  Bytes out;
  Bytes block(piece);
  for (;;) {
    std::uint32_t got = archive.Read(block.data(), piece);
    out.insert(out.end(), block.begin(), block.begin() + got);
    if (got < piece) break;
  }
  return out;
}

// Every file of the tree read back and compared; `failures` says which and why.
inline void CheckTree(ERISAArchive& archive, const DirSpec& dir, const char* password,
                      int streaming, std::vector<std::string>& failures,
                      const std::string& path = "") {
  for (const FileSpec& f : dir.files) {
    const std::string where = path + f.name;
    if (archive.DescendFile(f.name.c_str(), password, streaming) != 0) {
      failures.push_back(where + ": open");
      continue;
    }
    if (archive.GetLargeLength() != f.data.size()) failures.push_back(where + ": length");
    if (ReadOpenEntry(archive, 4000) != f.data) failures.push_back(where + ": bytes");
    if (archive.AscendFile() != 0) failures.push_back(where + ": close");
  }
  for (const DirSpec& d : dir.dirs) {
    if (archive.DescendDirectory(d.name.c_str()) != 0) {
      failures.push_back(path + d.name + ": descend");
      continue;
    }
    CheckTree(archive, d, password, streaming, failures, path + d.name + "/");
    archive.AscendDirectory();
  }
}

// 64-bit FNV-1a: a fingerprint of archive bytes to compare between targets.
inline std::uint64_t Fingerprint(const Bytes& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Text-like bytes that the coder compresses, from a fixed seed.
inline Bytes Prose(std::size_t n, std::uint32_t seed = 1) {
  static const char* const kWords[] = {"patch ", "archive ", "entry ", "folder ", "the ",
                                       "of ",    "data\n",   "file ",  "and ",    "ERISA "};
  Bytes out;
  std::uint32_t x = seed;
  while (out.size() < n) {
    x = x * 1103515245u + 12345;
    const char* w = kWords[(x >> 16) % 10];
    while (*w && out.size() < n) out.push_back(static_cast<std::uint8_t>(*w++));
  }
  return out;
}

// The XOR of the bytes as little-endian 32-bit words, the last one padded with zeros.
inline Bytes Checksum(const Bytes& data) {
  Bytes sum(4, 0);
  for (std::size_t i = 0; i < data.size(); ++i) sum[i % 4] ^= data[i];
  return sum;
}

}  // namespace encoded_test
