#include "tools/erisa/support/reasons.h"

#include "platform/system_error.h"
#include "platform/text.h"
#include "tools/erisa/support/entry_names.h"

namespace erisa {

std::string libraryReason(const EMCFile& file) { return libraryReason(file.GetErrorText()); }

std::string libraryReason(const char* text) {
  if (!text) return std::string();
  std::string t = platform::AnsiToUtf8(text);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t.empty() ? std::string() : " (library: " + printable(t) + ")";
}

std::string systemReason(int code) {
  return code ? ": " + platform::SystemErrorText(code) : std::string();
}

}  // namespace erisa
