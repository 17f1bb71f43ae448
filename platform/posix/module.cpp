#include "platform/module.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/file.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform {

std::string ModulePath() {
  std::vector<char> buffer(1024);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return Utf8ToAnsi(std::string(buffer.data(), static_cast<std::size_t>(n)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool UseWinePrefix(const char* hostFolder) {
  struct stat st;
  if (!hostFolder || !*hostFolder || ::stat(hostFolder, &st) != 0 || !S_ISDIR(st.st_mode)) {
    return false;
  }
  std::string prefix = hostFolder;
  SetRegistryWinePrefix(prefix.c_str());
  bool mapped = false;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    std::string link = prefix + "/dosdevices/" + letter + ":";
    char resolved[PATH_MAX];
    if (::realpath(link.c_str(), resolved) && ::stat(resolved, &st) == 0 && S_ISDIR(st.st_mode)) {
      SetDriveMapping(letter, resolved);
      mapped = true;
    } else {
      SetDriveMapping(letter, nullptr);
    }
  }
  // A prefix Wine has not set up yet may lack dosdevices; its C: is drive_c all the same.
  if (!mapped && ::stat((prefix + "/drive_c").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetDriveMapping('c', (prefix + "/drive_c").c_str());
  }
  return true;
}

}  // namespace platform
