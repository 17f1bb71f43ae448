// The crash report's dialogs: message boxes with no owner and the save-file dialog.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class FaultButtons { YesNo, YesNoCancel };
enum class FaultAnswer { Yes, No, Cancel };

// A message box with no owner window, brought to the foreground; texts in code page 932.
// Linux writes the text to stderr and answers with the last button.
FaultAnswer AskAboutFault(const char* text, const char* caption, FaultButtons buttons);

// The save-file dialog for a log (filter "*.log", default extension "log", overwrite
// prompt, path must exist). The chosen path in code page 932, or false when cancelled.
bool ChooseLogPath(const char* title, std::string& path);

}  // namespace platform
