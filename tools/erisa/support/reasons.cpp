/*
 * Builds the optional tail of a failure message, empty when there is no reason, so callers can
 * append it without a test.
 */
#include "tools/erisa/support/reasons.h"

#include "platform/system_error.h"
#include "platform/text.h"
#include "tools/erisa/support/entry_names.h"

namespace erisa {

std::string LibraryReason(const EMCFile& file) { return LibraryReason(file.GetErrorText()); }

std::string LibraryReason(const char* text) {
  if (!text) return std::string();
  std::string t = platform::AnsiToUtf8(text);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  // Line ends are gone by now, so Printable does not show them as \x0A.
  return t.empty() ? std::string() : " (library: " + Printable(t) + ")";
}

std::string SystemReason(int code) {
  return code ? ": " + platform::SystemErrorText(code) : std::string();
}

}  // namespace erisa
