// Drives a program's dialogs as a user would, for the end-to-end suite under Wine: starts
// the program, waits for its windows, presses buttons and keys, reads texts, checks the
// exit code. Steps run in order; the first that fails ends the run with exit code 1.
//
//   driver PROGRAM [ARG...] -- STEP...
//   driver --attach PROGRAM READY -- STEP...
//
// With --attach the driver does not start the program: it creates the file READY and waits
// for a process of PROGRAM (a full path) that a native parent starts, and drives that one.
// Under Wine a process killed by a signal ends with exit code 0 as a Windows parent sees it;
// only its native parent learns of the signal (tests/e2e/drive.sh starts it so).
//
// Steps (texts are UTF-8 on the command line and on stdout):
//   dialog=CAPTION      wait for a visible dialog of the program with that caption; it
//                       becomes the current window
//   box=TEXT            wait for a message box; its caption must be the --caption value
//                       (when given) and its text TEXT ("*" takes any); it becomes current
//   caption=TEXT        the caption every later message box must have
//   gone=CAPTION        wait until the program shows no dialog with that caption
//   has=TEXT            some control of the current window shows exactly TEXT
//   press=ID            press button ID of the current window (1 OK, 2 Cancel, 6 Yes, 7 No)
//   key=esc|enter       the key, sent to the control that has the focus
//   close               the caption's close button of the current window
//   syscommand=N[:L]    choose system-menu command N (decimal or 0x hex), with lParam L
//                       (0xF100:32 opens the system menu, as Alt+Space does)
//   string=ID:TEXT      string resource ID of the program file is TEXT
//   save-as=PATH        current window is a save-file dialog: type PATH and press Save
//   no-window=MS        for MS milliseconds the program shows no message box
//   signal=PATH         create the file PATH (for a script running beside the driver)
//   await=PATH          wait until the file PATH exists
//   exit=CODE           wait for the program to end with CODE (decimal or 0x hex)
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

DWORD g_pid = 0;
std::wstring g_program;
HANDLE g_process = nullptr;
HWND g_current = nullptr;
std::wstring g_boxCaption;
bool g_checkCaption = false;
// Every wait; E2E_TIMEOUT_MS lengthens it (bench/patch_build_limit.sh's patchers of gigabytes).
const DWORD kTimeoutMs = [] {
  wchar_t value[16];
  DWORD n = GetEnvironmentVariableW(L"E2E_TIMEOUT_MS", value, 16);
  return n && n < 16 ? static_cast<DWORD>(wcstoul(value, nullptr, 10)) : DWORD{15000};
}();

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

void Print(const std::string& s) {
  std::string line = s + "\n";
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
}

[[noreturn]] void Fail(const std::string& why) {
  Print("driver: FAIL: " + why);
  if (g_process) {
    DWORD code;
    if (GetExitCodeProcess(g_process, &code) && code == STILL_ACTIVE)
      TerminateProcess(g_process, 3);
  }
  ExitProcess(1);
}

// Un-escapes \n in step texts, so that multi-line texts fit on one command line.
std::wstring Unescape(const std::wstring& s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'\\' && i + 1 < s.size() && s[i + 1] == L'n') {
      out += L'\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::wstring WindowText(HWND w) {
  int n = GetWindowTextLengthW(w);
  std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
  n = GetWindowTextW(w, s.data(), n + 1);
  s.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
  return s;
}

std::wstring ClassOf(HWND w) {
  wchar_t name[64] = {};
  GetClassNameW(w, name, 64);
  return name;
}

BOOL CALLBACK CollectDialog(HWND w, LPARAM p) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == g_pid && IsWindowVisible(w) && ClassOf(w) == L"#32770") {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
  }
  return TRUE;
}

std::vector<HWND> ProgramDialogs() {
  std::vector<HWND> found;
  EnumWindows(&CollectDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Dialogs found by caption; a message box is any other one with the text control 0xFFFF
// (the About box's static controls carry that id too).
std::vector<HWND> g_named;

bool IsMessageBox(HWND w) {
  for (HWND n : g_named) {
    if (n == w) return false;
  }
  return GetDlgItem(w, 0xFFFF) != nullptr;
}

template <typename Pred>
HWND WaitFor(const std::string& what, Pred pred) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < kTimeoutMs) {
    for (HWND w : ProgramDialogs()) {
      if (pred(w)) return w;
    }
    DWORD code;
    if (GetExitCodeProcess(g_process, &code) && code != STILL_ACTIVE) {
      char buf[64];
      std::snprintf(buf, sizeof buf, " (program ended with 0x%08lX)", code);
      Fail("waiting for " + what + buf);
    }
    Sleep(20);
  }
  Fail("timed out waiting for " + what);
}

BOOL CALLBACK CollectChild(HWND w, LPARAM p) {
  reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
  return TRUE;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(parent, &CollectChild, reinterpret_cast<LPARAM>(&found));
  return found;
}

DWORD ParseNumber(const std::wstring& s) {
  return static_cast<DWORD>(std::wcstoul(s.c_str(), nullptr, 0));
}

void Press(HWND window, int id) {
  HWND button = GetDlgItem(window, id);
  // Posted, so that a handler that opens a modal box does not block the driver.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

void Step(const std::wstring& step) {
  static const std::wstring kNeedCurrent[] = {L"has",   L"press",      L"key",
                                              L"close", L"syscommand", L"save-as"};
  std::size_t eq = step.find(L'=');
  std::wstring name = step.substr(0, eq);
  std::wstring arg = eq == std::wstring::npos ? L"" : Unescape(step.substr(eq + 1));
  Print("driver: " + Utf8(step));
  for (const auto& n : kNeedCurrent) {
    if (name == n && !g_current) Fail("no current window: name one with dialog= or box=");
  }

  if (name == L"dialog") {
    g_current = WaitFor("dialog " + Utf8(arg), [&](HWND w) { return WindowText(w) == arg; });
    g_named.push_back(g_current);
  } else if (name == L"gone") {
    if (g_current && WindowText(g_current) == arg) g_current = nullptr;  // name another first
    for (DWORD start = GetTickCount();; Sleep(10)) {
      bool shown = false;
      for (HWND w : ProgramDialogs()) shown = shown || WindowText(w) == arg;
      if (!shown) break;
      if (GetTickCount() - start > kTimeoutMs) Fail("dialog " + Utf8(arg) + " stays");
    }
  } else if (name == L"caption") {
    g_boxCaption = arg;
    g_checkCaption = true;
  } else if (name == L"box") {
    g_current = WaitFor("a message box", [](HWND w) { return IsMessageBox(w); });
    std::wstring caption = WindowText(g_current);
    std::wstring text = WindowText(GetDlgItem(g_current, 0xFFFF));
    Print("box caption: " + Utf8(caption));
    Print("box text: " + Utf8(text));
    if (g_checkCaption && caption != g_boxCaption)
      Fail("caption is " + Utf8(caption) + ", not " + Utf8(g_boxCaption));
    if (arg != L"*" && text != arg) Fail("text is " + Utf8(text) + ", not " + Utf8(arg));
  } else if (name == L"has") {
    for (HWND c : Children(g_current)) {
      if (WindowText(c) == arg) return;
    }
    Fail("no control shows " + Utf8(arg));
  } else if (name == L"press") {
    int id = static_cast<int>(ParseNumber(arg));
    if (!GetDlgItem(g_current, id)) Fail("no button " + Utf8(arg));
    Press(g_current, id);
    if (IsMessageBox(g_current)) {
      // A box is gone once answered; wait for that so that later steps do not see it.
      for (DWORD start = GetTickCount(); IsWindow(g_current) && IsWindowVisible(g_current);
           Sleep(10)) {
        if (GetTickCount() - start > kTimeoutMs) Fail("the message box stays");
      }
    }
  } else if (name == L"key") {
    WPARAM vk = arg == L"esc" ? VK_ESCAPE : arg == L"enter" ? VK_RETURN : 0;
    if (!vk) Fail("unknown key");
    // Right after a message box closes, its owner is enabled and given the focus a moment
    // later; a key posted before that goes to the dying box and is lost.
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    DWORD thread = GetWindowThreadProcessId(g_current, nullptr);
    HWND target = nullptr;
    for (DWORD start = GetTickCount(); !target; Sleep(10)) {
      HWND focus = GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
      if (IsWindowEnabled(g_current) && (focus == g_current || IsChild(g_current, focus)))
        target = focus;
      if (!target && GetTickCount() - start > kTimeoutMs) target = focus ? focus : g_current;
    }
    PostMessageW(target, WM_KEYDOWN, vk, 1);
    PostMessageW(target, WM_KEYUP, vk, 1 | (1u << 30) | (1u << 31));
  } else if (name == L"close") {
    PostMessageW(g_current, WM_SYSCOMMAND, SC_CLOSE, 0);
  } else if (name == L"syscommand") {
    std::size_t colon = arg.find(L':');
    LPARAM l =
        colon == std::wstring::npos ? 0 : static_cast<LPARAM>(ParseNumber(arg.substr(colon + 1)));
    PostMessageW(g_current, WM_SYSCOMMAND, ParseNumber(arg.substr(0, colon)), l);
  } else if (name == L"string") {
    std::size_t colon = arg.find(L':');
    HMODULE m = LoadLibraryExW(g_program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!m) Fail("cannot load the program's resources");
    const wchar_t* text = nullptr;
    int n = LoadStringW(m, ParseNumber(arg.substr(0, colon)), reinterpret_cast<LPWSTR>(&text), 0);
    std::wstring got = n > 0 ? std::wstring(text, static_cast<std::size_t>(n)) : L"";
    FreeLibrary(m);
    Print("string: " + Utf8(got));
    if (colon == std::wstring::npos || got != arg.substr(colon + 1))
      Fail("string resource differs");
  } else if (name == L"save-as") {
    HWND edit = nullptr;
    for (HWND c : Children(g_current)) {
      int id = GetDlgCtrlID(c);
      if (ClassOf(c) == L"Edit" && (id == 0x480 || id == 0x47C || !edit)) edit = c;
    }
    if (!edit) Fail("no file name field");
    SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(arg.c_str()));
    Press(g_current, IDOK);
  } else if (name == L"no-window") {
    DWORD ms = ParseNumber(arg), start = GetTickCount();
    while (GetTickCount() - start < ms) {
      for (HWND w : ProgramDialogs()) {
        if (IsMessageBox(w))
          Fail("unexpected message box " + Utf8(WindowText(GetDlgItem(w, 0xFFFF))));
      }
      Sleep(20);
    }
  } else if (name == L"signal") {
    HANDLE f = CreateFileW(arg.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) Fail("cannot create " + Utf8(arg));
    CloseHandle(f);
  } else if (name == L"await") {
    for (DWORD start = GetTickCount(); GetFileAttributesW(arg.c_str()) == INVALID_FILE_ATTRIBUTES;
         Sleep(20)) {
      if (GetTickCount() - start > 4 * kTimeoutMs) Fail("no " + Utf8(arg));
    }
  } else if (name == L"exit") {
    DWORD expected = ParseNumber(arg);
    if (WaitForSingleObject(g_process, kTimeoutMs) != WAIT_OBJECT_0) Fail("program still running");
    DWORD code = 0;
    GetExitCodeProcess(g_process, &code);
    char buf[64];
    std::snprintf(buf, sizeof buf, "exit code 0x%08lX", code);
    Print(std::string("driver: ") + buf);
    if (code != expected) Fail(std::string("unexpected ") + buf);
  } else {
    Fail("unknown step " + Utf8(step));
  }
}

std::vector<DWORD> ProcessIds() {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    ids.push_back(entry.th32ProcessID);
  CloseHandle(snapshot);
  return ids;
}

// Waits for a process of PROGRAM that was not running when the driver started (so that one
// left over from an earlier run is never taken). The program takes far longer to load its
// libraries than a snapshot takes, so a tight loop cannot miss it.
void Attach(const std::wstring& program, const std::wstring& ready) {
  const std::vector<DWORD> before = ProcessIds();
  HANDLE f = CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) Fail("cannot create " + Utf8(ready));
  CloseHandle(f);
  for (DWORD start = GetTickCount(); GetTickCount() - start < kTimeoutMs; Sleep(0)) {
    for (DWORD id : ProcessIds()) {
      bool old = false;
      for (DWORD b : before) old = old || b == id;
      if (old) continue;
      HANDLE process = OpenProcess(
          PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
      if (!process) continue;
      wchar_t image[MAX_PATH * 2];
      DWORD size = MAX_PATH * 2;
      if (QueryFullProcessImageNameW(process, 0, image, &size) &&
          CompareStringOrdinal(image, static_cast<int>(size), program.c_str(),
                               static_cast<int>(program.size()), TRUE) == CSTR_EQUAL) {
        g_pid = id;
        g_process = process;
        return;
      }
      CloseHandle(process);
    }
  }
  Fail("no process of " + Utf8(program) + " started");
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  int sep = 1;
  while (sep < argc && std::wstring(argv[sep]) != L"--") ++sep;
  const bool attach = argc > 1 && std::wstring(argv[1]) == L"--attach";
  if (argc < 3 || sep == 1 || sep == argc || (attach && sep != 4)) {
    Print(
        "usage: driver PROGRAM [ARG...] -- STEP...\n"
        "       driver --attach PROGRAM READY -- STEP...");
    return 2;
  }
  Print("driver: ANSI code page " + std::to_string(GetACP()));
  if (attach) {
    g_program = argv[2];
    Attach(argv[2], argv[3]);
  } else {
    std::wstring cmd;
    for (int i = 1; i < sep; ++i) {
      if (i > 1) cmd += L' ';
      cmd += L'"';
      cmd += argv[i];
      cmd += L'"';
    }
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
      Fail("cannot start " + Utf8(argv[1]));
    }
    g_pid = pi.dwProcessId;
    g_program = argv[1];
    g_process = pi.hProcess;
  }
  for (int i = sep + 1; i < argc; ++i) Step(argv[i]);
  DWORD code;
  if (GetExitCodeProcess(g_process, &code) && code == STILL_ACTIVE) Fail("program left running");
  Print("driver: passed");
  return 0;
}
