/*
 * Builds the stub's possible paths from the running program's own path and returns the first that
 * is a regular file.
 */
#include "tools/erisa/engine/default_stub.h"

#include <filesystem>
#include <system_error>

#include "platform/module.h"
#include "platform/text.h"

namespace erisa {

namespace fs = std::filesystem;

std::vector<std::string> DefaultStubCandidates(const std::string& program_path) {
  if (program_path.empty()) return {};
  fs::path dir = fs::u8path(program_path).parent_path();
  std::vector<std::string> out;
  // Normalizing folds the ".." away by text alone: /usr/bin/erisa gives /usr/share/erisa/patch.exe
  // first, then /usr/bin/patch.exe.
  for (const fs::path& p : {dir / ".." / "share" / "erisa" / "patch.exe", dir / "patch.exe"}) {
    out.push_back(p.lexically_normal().u8string());
  }
  return out;
}

std::string FindDefaultStub(std::vector<std::string>* looked) {
  std::vector<std::string> candidates =
      DefaultStubCandidates(platform::AnsiToUtf8(platform::ModulePath()));
  if (looked) *looked = candidates;
  for (const std::string& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(fs::u8path(c), ec)) return c;
  }
  return {};
}

}  // namespace erisa
