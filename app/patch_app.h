// CPatchApp: the application object. Starts the library, runs the main dialog, closes the
// library and ends the program.
#pragma once
#include "app/toolkit/application.h"

class CPatchApp : public toolkit::Application {
 public:
  CPatchApp() = default;
  bool InitInstance() override;
};
