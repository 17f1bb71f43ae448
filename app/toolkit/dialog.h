// Modal dialogs built from dialog templates in the program's resources, with a handler
// for window messages and virtual OK and Cancel. Handles are opaque to callers.
#pragma once
#include <cstdint>
#include <string>

namespace toolkit {

// Window messages a dialog may handle, the system's values.
enum : unsigned {
  kMsgPaint = 0x000F,
  kMsgIconEraseBackground = 0x0027,
  kMsgQueryDragIcon = 0x0037,
  kMsgSetIcon = 0x0080,
  kMsgSysCommand = 0x0112,
};

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

using IconHandle = void*;

struct Message {
  unsigned id;
  std::uintptr_t wParam;
  std::intptr_t lParam;
};

// Loaded from the program's resources; null when absent.
IconHandle LoadProgramIcon(unsigned id);
std::u16string LoadProgramString(unsigned id);

enum class SystemMetric { IconWidth, IconHeight };
int GetSystemMetric(SystemMetric metric);

struct Rect {
  int left, top, right, bottom;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

class Dialog;

// A window's system menu; empty when the window has none.
class SystemMenu {
 public:
  explicit SystemMenu(void* menu) : m_menu(menu) {}
  explicit operator bool() const { return m_menu != nullptr; }
  void AppendSeparator();
  void AppendItem(unsigned command, const std::u16string& text);

 private:
  void* m_menu;
};

// Painting of one WM_PAINT: begun on construction, ended on destruction.
class PaintContext {
 public:
  explicit PaintContext(Dialog& dialog);
  ~PaintContext();
  PaintContext(const PaintContext&) = delete;
  PaintContext& operator=(const PaintContext&) = delete;
  std::uintptr_t DeviceContext() const;
  void DrawIcon(int x, int y, IconHandle icon);

 private:
  Dialog& m_dialog;
  void* m_state;
};

class Dialog {
 public:
  // `parent` null: owned by the application's main window when there is one (and it is
  // not this dialog).
  explicit Dialog(unsigned templateId, Dialog* parent = nullptr);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Runs the dialog until EndDialog; the result given there, or -1 when it could not be made.
  std::intptr_t DoModal();
  void EndDialog(int result);

  void* Handle() const { return m_window; }
  SystemMenu GetSystemMenu();
  bool IsIconic() const;
  Rect GetClientRect() const;
  std::intptr_t Send(unsigned id, std::uintptr_t wParam, std::intptr_t lParam);

 protected:
  // The layer's own initialisation has run when this is called; true puts the focus on
  // the first control.
  virtual bool OnInitDialog() { return true; }
  virtual void OnOK() { EndDialog(kIdOk); }
  virtual void OnCancel() { EndDialog(kIdCancel); }
  // Other messages: true when handled, with `result` the message's result; false lets
  // the system's default dialog processing run.
  virtual bool OnMessage(const Message& message, std::intptr_t& result) { return false; }

 private:
  friend struct DialogProcedure;
  std::intptr_t Dispatch(unsigned id, std::uintptr_t wParam, std::intptr_t lParam, bool& handled);

  unsigned m_templateId;
  Dialog* m_parent;
  void* m_window = nullptr;
};

}  // namespace toolkit
