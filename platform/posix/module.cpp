/*
 * Follows the /proc/self/exe link, giving an empty string if reading or exact conversion fails.
 */
#include "platform/module.h"

#include <unistd.h>

#include <vector>

#include "platform/text.h"

namespace platform {

std::string ModulePath() {
  std::vector<char> buffer(1024);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink truncates silently, so a count filling all 1024 bytes may be cut; retry with 2048.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return Utf8ToAnsi(std::string(buffer.data(), static_cast<std::size_t>(n)),
                        Utf8Policy::kRefuse)
          .value_or(std::string());
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
