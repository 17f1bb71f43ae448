// Linux has no fault filter installed, so these serve only callers that ask directly.
#include "platform/crash_ui.h"

#include <stdio.h>

#include "platform/text.h"

namespace platform {

FaultAnswer AskAboutFault(const char* text, const char* caption, FaultButtons buttons) {
  fprintf(stderr, "%s\n%s\n", AnsiToUtf8(caption).c_str(), AnsiToUtf8(text).c_str());
  return buttons == FaultButtons::YesNo ? FaultAnswer::No : FaultAnswer::Cancel;
}

bool ChooseLogPath(const char*, std::string&) { return false; }

}  // namespace platform
