// The one throwaway folder of the tests: made under the system's temporary folder with a
// random name, removed with everything in it (read-only files too), and its files read and
// written by relative path. Every test that writes files writes them in one of these.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

class ScratchFolder {
 public:
  // Random, not derived from seeds, times or addresses: under Wine those repeat from one
  // test process to the next, and ctest runs them side by side (and several builds at once).
  explicit ScratchFolder(const std::string& prefix = "esl_test_") {
    static std::mt19937_64 rng(std::random_device{}());
    root_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(rng()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    // Read-only files and folders left by a test must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(root_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return root_; }
  // A path below the folder as the tools name it (UTF-8).
  std::string operator()(const std::string& rel) const {
    return (rel.empty() ? root_ : root_ / std::filesystem::u8path(rel)).u8string();
  }
  // The library's form of a path below the folder (code page 932; the folder's own name is
  // ASCII, so `relative` must be too).
  std::string LibraryPath(const std::filesystem::path& relative = {}) const {
    std::filesystem::path p = relative.empty() ? root_ : root_ / relative;
    return p.make_preferred().string();
  }

  void Write(const std::string& rel, const std::string& data) const {
    const std::filesystem::path p = root_ / std::filesystem::u8path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(root_ / std::filesystem::u8path(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every file (its bytes) and folder ("/") below `rel`, by relative path; empty when `rel`
  // does not exist.
  std::map<std::string, std::string> Tree(const std::string& rel) const {
    std::map<std::string, std::string> out;
    const std::filesystem::path base = root_ / std::filesystem::u8path(rel);
    std::error_code ec;
    if (!std::filesystem::exists(base, ec)) return out;
    for (auto it = std::filesystem::recursive_directory_iterator(base);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      out[std::filesystem::relative(it->path(), base).generic_u8string()] =
          it->is_directory() ? "/" : Read(std::filesystem::relative(it->path(), root_).u8string());
    }
    return out;
  }

 private:
  std::filesystem::path root_;
};
