/*
 * Shows the fault question and the save dialog for a log file through the wide Windows calls,
 * turning code page 932 text into UTF-16 on the way in and the chosen path back on the way out.
 * Both calls block until the dialog closes.
 */
#include "platform/crash_ui.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include "platform/text.h"

namespace platform {
namespace {

// The measuring call counts the terminator, so "AB" gives n = 3 and the last unit is dropped
// again. Text that converts to nothing gives an empty string.
std::wstring Wide(const char* ansi) {
  int n = AnsiToWide(ansi, -1, nullptr, 0);
  if (n <= 0) return {};
  std::u16string w(static_cast<std::size_t>(n), u'\0');
  AnsiToWide(ansi, -1, w.data(), n);
  w.pop_back();
  return std::wstring(w.begin(), w.end());
}

}  // namespace

FaultAnswer AskAboutFault(const char* text, const char* caption, FaultButtons buttons) {
  UINT type = (buttons == FaultButtons::YesNo ? MB_YESNO : MB_YESNOCANCEL) | MB_SETFOREGROUND;
  int r = MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(), type);
  if (r == IDYES) return FaultAnswer::Yes;
  if (r == IDNO) return FaultAnswer::No;
  // Escape on a Yes/No box, or a box that could not be shown.
  return buttons == FaultButtons::YesNo ? FaultAnswer::No : FaultAnswer::Cancel;
}

bool ChooseLogPath(const char* title, std::string& path) {
  InitCommonControls();
  static wchar_t file[1024];
  // The dialog reads this buffer as its proposed name, so the name of an earlier call must be
  // cleared.
  file[0] = 0;
  std::wstring wtitle = Wide(title);
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = nullptr;
  // The list must end with two zeros: the written one and the literal's own.
  ofn.lpstrFilter = L"error log file (*.log)\0*.log\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = 1024;
  ofn.lpstrTitle = wtitle.c_str();
  ofn.lpstrDefExt = L"log";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
  if (!GetSaveFileNameW(&ofn)) return false;
  const auto* w = reinterpret_cast<const char16_t*>(file);
  int n = WideToAnsi(w, -1, nullptr, 0);
  // A count of 1 is the terminator alone. `path` is still untouched on this return.
  if (n <= 1) return false;
  path.assign(static_cast<std::size_t>(n), '\0');
  WideToAnsi(w, -1, path.data(), n);
  path.pop_back();
  return true;
}

}  // namespace platform
