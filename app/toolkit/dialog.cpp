/*
 * Wraps modal Win32 dialogs and the resource, menu and painting calls they use. DoModal passes the
 * Dialog's address to the window, and DialogProcedure keeps it in the window's user data from
 * WM_INITDIALOG on, so later messages find their object. Dispatch then turns clicks into OnOK,
 * OnCancel or an application command and offers the rest to OnMessage. The window holds a bare
 * pointer, so the object must outlive DoModal.
 */
#include "app/toolkit/dialog.h"

#include <windows.h>

#include "app/toolkit/application.h"

namespace toolkit {

// LoadIconW returns a shared icon, so holders of the handle must not destroy it.
IconHandle LoadProgramIcon(unsigned id) {
  return LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id));
}

std::u16string LoadProgramString(unsigned id) {
  const wchar_t* text = nullptr;
  // A length of 0 asks for a read-only pointer into the resource itself.
  int n = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (n <= 0 || !text) return {};
  // String resources are not zero-terminated, so the text must be built from the returned length.
  return std::u16string(reinterpret_cast<const char16_t*>(text), static_cast<std::size_t>(n));
}

int GetSystemMetric(SystemMetric metric) {
  return GetSystemMetrics(metric == SystemMetric::IconWidth ? SM_CXICON : SM_CYICON);
}

void SystemMenu::AppendSeparator() {
  AppendMenuW(static_cast<HMENU>(m_menu), MF_SEPARATOR, 0, nullptr);
}

void SystemMenu::AppendItem(unsigned command, const std::u16string& text) {
  AppendMenuW(static_cast<HMENU>(m_menu), MF_STRING, command,
              reinterpret_cast<LPCWSTR>(text.c_str()));
}

// The PAINTSTRUCT sits behind a void pointer so that the header needs no Windows types. BeginPaint
// also validates the update region; without it WM_PAINT would keep arriving.
PaintContext::PaintContext(Dialog& dialog) : m_dialog(dialog), m_state(new PAINTSTRUCT{}) {
  BeginPaint(static_cast<HWND>(m_dialog.Handle()), static_cast<PAINTSTRUCT*>(m_state));
}

PaintContext::~PaintContext() {
  EndPaint(static_cast<HWND>(m_dialog.Handle()), static_cast<PAINTSTRUCT*>(m_state));
  delete static_cast<PAINTSTRUCT*>(m_state);
}

std::uintptr_t PaintContext::DeviceContext() const {
  return reinterpret_cast<std::uintptr_t>(static_cast<PAINTSTRUCT*>(m_state)->hdc);
}

void PaintContext::DrawIcon(int x, int y, IconHandle icon) {
  ::DrawIcon(static_cast<PAINTSTRUCT*>(m_state)->hdc, x, y, static_cast<HICON>(icon));
}

struct DialogProcedure {
  static INT_PTR CALLBACK Run(HWND window, UINT id, WPARAM wParam, LPARAM lParam) {
    Dialog* dialog;
    if (id == WM_INITDIALOG) {
      dialog = reinterpret_cast<Dialog*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
      // Set before Dispatch, because OnInitDialog already reaches the window through this handle.
      dialog->m_window = window;
    } else {
      dialog = reinterpret_cast<Dialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    // Some messages, WM_SETFONT among them, arrive before WM_INITDIALOG, while the user data is
    // still zero; FALSE leaves them to the system.
    if (!dialog) return FALSE;
    bool handled = false;
    std::intptr_t result = dialog->Dispatch(id, wParam, lParam, handled);
    if (!handled) return FALSE;
    switch (id) {
      // These return their result directly; every other one through DWLP_MSGRESULT.
      case WM_INITDIALOG:
      case WM_QUERYDRAGICON:
      case WM_CTLCOLORMSGBOX:
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORLISTBOX:
      case WM_CTLCOLORBTN:
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORSCROLLBAR:
      case WM_CTLCOLORSTATIC:
      case WM_COMPAREITEM:
      case WM_VKEYTOITEM:
      case WM_CHARTOITEM: return static_cast<INT_PTR>(result);
      // Stored after Dispatch has returned, since messages sent by a handler pass through here too
      // and would overwrite an earlier value.
      default: SetWindowLongPtrW(window, DWLP_MSGRESULT, result); return TRUE;
    }
  }
};

Dialog::Dialog(unsigned templateId, Dialog* parent) : m_templateId(templateId), m_parent(parent) {}

Dialog::~Dialog() = default;

std::intptr_t Dialog::DoModal() {
  HWND owner = nullptr;
  if (m_parent) {
    owner = static_cast<HWND>(m_parent->Handle());
  } else if (Application* app = Application::Current()) {
    Dialog* main = app->MainWindow();
    // A dialog registered as the main window cannot own itself, so it runs without an owner.
    if (main && main != this) owner = static_cast<HWND>(main->Handle());
  }
  INT_PTR r = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(m_templateId), owner,
                              &DialogProcedure::Run, reinterpret_cast<LPARAM>(this));
  // The window is gone by now; clearing the handle keeps a later ShowMessage from naming a dead
  // owner.
  m_window = nullptr;
  return r;
}

// The system only marks the dialog as ended here; the window goes once the running handler has
// returned.
void Dialog::EndDialog(int result) { ::EndDialog(static_cast<HWND>(m_window), result); }

SystemMenu Dialog::GetSystemMenu() {
  // FALSE asks for this window's own copy of the menu, which may be changed; TRUE would restore
  // the default menu.
  return SystemMenu(::GetSystemMenu(static_cast<HWND>(m_window), FALSE));
}

bool Dialog::IsIconic() const { return ::IsIconic(static_cast<HWND>(m_window)) != 0; }

Rect Dialog::GetClientRect() const {
  RECT r = {};
  ::GetClientRect(static_cast<HWND>(m_window), &r);
  return {r.left, r.top, r.right, r.bottom};
}

std::intptr_t Dialog::Send(unsigned id, std::uintptr_t wParam, std::intptr_t lParam) {
  return SendMessageW(static_cast<HWND>(m_window), id, wParam, lParam);
}

std::intptr_t Dialog::Dispatch(unsigned id, std::uintptr_t wParam, std::intptr_t lParam,
                               bool& handled) {
  handled = true;
  switch (id) {
    case WM_INITDIALOG: return OnInitDialog() ? TRUE : FALSE;
    case WM_COMMAND:
      // Buttons, Enter (IDOK), Esc and the close button (IDCANCEL) all arrive here.
      if (HIWORD(wParam) == BN_CLICKED || (HIWORD(wParam) == 1 && lParam == 0)) {
        // BN_CLICKED is 0 and an accelerator has code 1 with no control handle. Enter gives wParam
        // 1, so HIWORD is 0 and LOWORD is IDOK, while an edit control's change notice fails the
        // test.
        switch (LOWORD(wParam)) {
          case IDOK: OnOK(); return 0;
          case IDCANCEL: OnCancel(); return 0;
          default:
            if (Application* app = Application::Current(); app && app->OnCommand(LOWORD(wParam)))
              return 0;
        }
      }
      break;
    default: break;
  }
  std::intptr_t result = 0;
  // Replaces the true set at the top, so commands that nobody claimed also get their answer from
  // OnMessage.
  handled = OnMessage({id, wParam, lParam}, result);
  return result;
}

}  // namespace toolkit
