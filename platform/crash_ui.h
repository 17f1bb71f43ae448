// The crash report's dialogs and its log file: message boxes with no owner, the save-file
// dialog, and a file created (or truncated) for writing.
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

// A file opened for writing at `path` (created, or truncated); null when it cannot be.
struct LogFile;
LogFile* CreateLogFile(const char* path);
std::size_t WriteLogFile(LogFile* file, const void* data, std::size_t size);
void CloseLogFile(LogFile* file);

}  // namespace platform
