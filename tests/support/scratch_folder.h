// A throwaway folder for the tool tests, removed with everything in it, and its files read
// and written by relative path.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix) {
    static std::mt19937_64 rng(std::random_device{}());
    root_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(rng()));
    std::filesystem::create_directories(root_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string operator()(const std::string& rel) const { return (root_ / rel).string(); }
  void Write(const std::string& rel, const std::string& data) const {
    std::filesystem::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << data;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every file (its bytes) and folder ("/") below `rel`, by relative path.
  std::map<std::string, std::string> Tree(const std::string& rel) const {
    std::map<std::string, std::string> out;
    const std::filesystem::path base = root_ / rel;
    for (auto it = std::filesystem::recursive_directory_iterator(base);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      out[std::filesystem::relative(it->path(), base).generic_string()] =
          it->is_directory() ? "/" : Read(std::filesystem::relative(it->path(), root_).string());
    }
    return out;
  }

 private:
  std::filesystem::path root_;
};
