/*
 * Starts the process and shows its message boxes. WinMain fetches the object that the Application
 * constructor registered, so that object must exist before entry, as a global does. Run then sets
 * the caption name and the common controls before it calls InitInstance, whose false result skips
 * the message loop and returns m_exitCode.
 */
#include "app/toolkit/application.h"

#include <windows.h>
#include <commctrl.h>

#include "app/toolkit/dialog.h"
#include "platform/text.h"

namespace toolkit {
namespace {

Application* g_application = nullptr;

// Cuts at the last dot only: "C:\a\tool.v2.exe" gives "tool.v2". A name whose only dot comes first
// is kept whole, so the caption is not emptied.
std::u16string ProgramName() {
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  std::u16string p(reinterpret_cast<const char16_t*>(path), n);
  std::size_t slash = p.find_last_of(u"\\/");
  if (slash != std::u16string::npos) p.erase(0, slash + 1);
  std::size_t dot = p.rfind(u'.');
  if (dot != std::u16string::npos && dot != 0) p.erase(dot);
  return p;
}

}  // namespace

// The first call only measures. Its count includes the terminating zero, which pop_back removes:
// "ab" gives n = 3 and a string of length 2.
std::u16string Widen(const char* ansi) {
  if (!ansi) return {};
  int n = platform::AnsiToWide(ansi, -1, nullptr, 0);
  if (n <= 0) return {};
  std::u16string w(static_cast<std::size_t>(n), u'\0');
  platform::AnsiToWide(ansi, -1, w.data(), n);
  w.pop_back();
  return w;
}

Application::Application() { g_application = this; }

Application::~Application() {
  if (g_application == this) g_application = nullptr;
}

Application* Application::Current() { return g_application; }

bool Application::OnCommand(unsigned id) {
  if (id == kHelpCommand) {
    OnHelp();
    return true;
  }
  return false;
}

int Application::ShowMessage(const char* text, unsigned type) {
  HWND owner = m_mainWindow ? static_cast<HWND>(m_mainWindow->Handle()) : nullptr;
  std::u16string wtext = Widen(text);
  return MessageBoxW(owner, reinterpret_cast<LPCWSTR>(wtext.c_str()),
                     reinterpret_cast<LPCWSTR>(m_name.c_str()), type);
}

int Application::Run() {
  m_name = ProgramName();
  // The templates' controls take the look of the common controls named in the manifest.
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  if (!InitInstance()) return m_exitCode;
  // A start-up that keeps the program running would pump messages here; this program's
  // start-up always ends it.
  MSG msg;
  // GetMessageW returns 0 for WM_QUIT and -1 on an error; testing for > 0 ends the loop on both.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

}  // namespace toolkit

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  toolkit::Application* app = toolkit::Application::Current();
  return app ? app->Run() : 1;
}
