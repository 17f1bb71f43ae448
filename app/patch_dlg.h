// CPatchDlg: the main dialog. Start runs the patch procedure; the system menu leads to the
// About box. It owns, for its whole life, the objects the procedure reads the archive with.
#pragma once
#include <cstdint>

#include "app/toolkit/dialog.h"

class CPatchDlg : public toolkit::Dialog {
 public:
  CPatchDlg();
  ~CPatchDlg() override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnMessage(const toolkit::Message& message, std::intptr_t& result) override;

 private:
  void OnSysCommand(unsigned command);
  void OnPaint();

  toolkit::IconHandle m_icon;
};
