// A scratch folder for the tool's tests, unique across the test processes that ctest runs
// side by side (under Wine addresses and seeds repeat from one process to the next).
#pragma once
#include <filesystem>
#include <random>
#include <string>

namespace tools_test {

class ScratchFolder {
 public:
  ScratchFolder() {
    static std::mt19937_64 rng(std::random_device{}());
    m_path = std::filesystem::temp_directory_path() / ("erisa-apply-" + std::to_string(rng()));
    std::filesystem::create_directories(m_path);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace tools_test
