#include "app/patch_dlg.h"

#include "app/about_dlg.h"
#include "app/toolkit/application.h"
#include "resources/resource.h"

CPatchDlg::CPatchDlg()
    : toolkit::Dialog(IDD_PATCH_DIALOG), m_icon(toolkit::LoadProgramIcon(IDR_MAINFRAME)) {}

CPatchDlg::~CPatchDlg() = default;

bool CPatchDlg::OnInitDialog() {
  if (toolkit::SystemMenu menu = GetSystemMenu()) {
    std::u16string about = toolkit::LoadProgramString(IDS_ABOUTBOX);
    if (!about.empty()) {
      menu.AppendSeparator();
      menu.AppendItem(IDM_ABOUTBOX, about);
    }
  }
  Send(toolkit::kMsgSetIcon, 1, reinterpret_cast<std::intptr_t>(m_icon));  // big
  Send(toolkit::kMsgSetIcon, 0, reinterpret_cast<std::intptr_t>(m_icon));  // small
  return true;  // the focus goes to the first control, Start
}

// Start (also Enter): the patch procedure, then its one message. Only "not installed"
// leaves the dialog open, so that Start can be pressed again.
void CPatchDlg::OnOK() {
  PatchResult result = m_patch.Run();
  toolkit::Application::Current()->ShowMessage(result.message, result.messageType);
  if (result.outcome == EPatchOutcome::NotInstalled) return;
  m_final = result.outcome;
  toolkit::Dialog::OnOK();
}

int CPatchDlg::ExitCode() const {
  if (!m_final) return 3;
  switch (*m_final) {
    case EPatchOutcome::Applied: return 0;
    case EPatchOutcome::CopyFailed: return 1;
    case EPatchOutcome::NoPatchData: return 2;
    case EPatchOutcome::NotInstalled: break;  // never ends the dialog
  }
  return 3;
}

bool CPatchDlg::OnMessage(const toolkit::Message& message, std::intptr_t& result) {
  switch (message.id) {
    case toolkit::kMsgSysCommand:
      if ((message.wParam & 0xFFF0) == IDM_ABOUTBOX) {
        OnSysCommand(static_cast<unsigned>(message.wParam));
        return true;
      }
      return false;  // the system's own commands
    case toolkit::kMsgPaint:
      if (!IsIconic()) return false;
      OnPaint();
      return true;
    case toolkit::kMsgQueryDragIcon: result = reinterpret_cast<std::intptr_t>(m_icon); return true;
    default: return false;
  }
}

void CPatchDlg::OnSysCommand(unsigned) {
  CAboutDlg about;
  about.DoModal();
}

// Minimised: the icon centred in the client area.
void CPatchDlg::OnPaint() {
  toolkit::PaintContext paint(*this);
  Send(toolkit::kMsgIconEraseBackground, paint.DeviceContext(), 0);
  int cxIcon = toolkit::GetSystemMetric(toolkit::SystemMetric::IconWidth);
  int cyIcon = toolkit::GetSystemMetric(toolkit::SystemMetric::IconHeight);
  toolkit::Rect rect = GetClientRect();
  int x = (rect.Width() - cxIcon + 1) / 2;
  int y = (rect.Height() - cyIcon + 1) / 2;
  paint.DrawIcon(x, y, m_icon);
}
