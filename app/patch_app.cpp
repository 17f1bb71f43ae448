#include "app/patch_app.h"

#include "app/patch_dlg.h"
#include "core/lifecycle.h"

// The one application object, constructed before the program's entry.
CPatchApp theApp;

bool CPatchApp::InitInstance() {
  glsInitializeLibrary();  // its result (the timer call's) does not matter here
  {
    CPatchDlg dialog;
    SetMainWindow(&dialog);
    dialog.DoModal();
    SetMainWindow(nullptr);
    // Installers and scripts that run the patcher learn from the exit code what happened.
    SetExitCode(dialog.ExitCode());
  }
  glsCloseLibrary();
  // The program ends here: no message loop of its own.
  return false;
}
