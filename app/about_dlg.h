// CAboutDlg: the About box, opened from the main dialog's system menu.
#pragma once
#include "app/toolkit/dialog.h"
#include "resources/resource.h"

class CAboutDlg : public toolkit::Dialog {
 public:
  CAboutDlg() : toolkit::Dialog(IDD_ABOUTBOX) {}
};
