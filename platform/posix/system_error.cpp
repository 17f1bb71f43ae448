#include "platform/system_error.h"

#include <errno.h>
#include <string.h>

namespace platform {

int LastSystemError() { return errno; }

std::string SystemErrorText(int code) {
  if (code == kNotARegularFile) return "not a regular file (a pipe, a device or a socket)";
  // The untranslated text: tools print UTF-8 whatever the locale says.
  const char* text = ::strerrordesc_np(code);
  if (!text) return "error " + std::to_string(code);
  return text;
}

}  // namespace platform
