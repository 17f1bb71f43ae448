// Identifiers of the patcher's resources, shared by the .rc script and the program.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_PATCH_DIALOG 102
#define IDR_MAINFRAME 128

// The About item's command in the system menu (low four bits clear, as system commands are).
#define IDM_ABOUTBOX 0x0010

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
