// Linux has no fault filter installed, so these serve only callers that ask directly.
#include "platform/crash_ui.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/text.h"

namespace platform {

FaultAnswer AskAboutFault(const char* text, const char* caption, FaultButtons buttons) {
  fprintf(stderr, "%s\n%s\n", AnsiToUtf8(caption).c_str(), AnsiToUtf8(text).c_str());
  return buttons == FaultButtons::YesNo ? FaultAnswer::No : FaultAnswer::Cancel;
}

bool ChooseLogPath(const char*, std::string&) { return false; }

struct LogFile {
  int fd;
};

LogFile* CreateLogFile(const char* path) {
  std::string p = AnsiToUtf8(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return new LogFile{fd};
}

std::size_t WriteLogFile(LogFile* file, const void* data, std::size_t size) {
  if (!file) return 0;
  ssize_t n = write(file->fd, data, size);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void CloseLogFile(LogFile* file) {
  if (!file) return;
  close(file->fd);
  delete file;
}

}  // namespace platform
