// CPatchDlg: the main dialog. Start runs the patch procedure; the system menu leads to the
// About box. It owns, for its whole life, the objects the procedure reads the archive with.
#pragma once
#include <cstdint>
#include <optional>

#include "app/toolkit/dialog.h"
#include "patch/patch_procedure.h"

class CPatchDlg : public toolkit::Dialog {
 public:
  CPatchDlg();
  ~CPatchDlg() override;

  // The program's exit code once the dialog has ended: 0 applied, 1 the copy failed, 2 no
  // patch data, 3 left (Exit, Esc or the close button) without a patch applied.
  int ExitCode() const;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnMessage(const toolkit::Message& message, std::intptr_t& result) override;

 private:
  void OnSysCommand(unsigned command);
  void OnPaint();

  // The image file, the image view and the archive, open from the first Start until the
  // dialog is destroyed, which closes them in that order.
  CPatchProcedure m_patch;
  toolkit::IconHandle m_icon;
  // The outcome that ended the dialog; none while it runs or when it was left.
  std::optional<EPatchOutcome> m_final;
};
