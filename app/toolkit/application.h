// Our small dialog-application layer: the one application object, its start-up operation
// and the application message box. It speaks Win32; its callers see no system header.
#pragma once
#include <cstdint>
#include <string>

namespace toolkit {

class Dialog;

// Message-box types, the system's values.
enum : unsigned {
  kMessageOk = 0x00,
  kMessageIconStop = 0x10,
  kMessageIconInformation = 0x40,
};

// Command of the application's Help routing.
constexpr unsigned kHelpCommand = 0xE146;

class Application {
 public:
  // There is exactly one, a global object constructed before the program's entry.
  Application();
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  static Application* Current();

  // The program's start-up; false ends the program at once, with no message loop.
  virtual bool InitInstance() = 0;

  // Commands that no window handled. Help goes to the default help handler.
  virtual bool OnCommand(unsigned id);

  // The program file's name without its extension: the caption of every message box.
  const std::u16string& Name() const { return m_name; }

  Dialog* MainWindow() const { return m_mainWindow; }
  void SetMainWindow(Dialog* dialog) { m_mainWindow = dialog; }

  // Modal over the main window; `text` in code page 932. Returns the button pressed.
  int ShowMessage(const char* text, unsigned type);

  // Run by the program's entry point. Returns the process's exit code: after a start-up
  // that ends the program, the one set with SetExitCode (0 unless set).
  int Run();

  void SetExitCode(int code) { m_exitCode = code; }

 protected:
  // There is no help file; asking for help shows nothing.
  virtual void OnHelp() {}

 private:
  std::u16string m_name;
  Dialog* m_mainWindow = nullptr;
  int m_exitCode = 0;
};

// Code page 932 text as UTF-16, as the wide system functions take it.
std::u16string Widen(const char* ansi);

}  // namespace toolkit
