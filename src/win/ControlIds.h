#pragma once

// The main window's class and the IDs of its controls, shared with the programs that drive the window in tests.
#define KARUVO_MAIN_CLASS L"Karuvo.FrmMain"

#define IDC_LBL_SITE 1001
#define IDC_CMB_SITE 1002
#define IDC_LBL_KEN 1003
#define IDC_CMB_KEN 1004
#define IDC_CHECK_SAVE_IMG 1005
#define IDC_LBL_DIR_PATH 1006
#define IDC_TXT_DIR_PATH 1007
#define IDC_BTN_DIR_PATH 1008
#define IDC_CHECK_APPEND 1009
#define IDC_CHECK_ALL_PAGES 1010
#define IDC_BTN_ACTION 1011
#define IDC_BTN_CANCEL 1012
#define IDC_LBL_STATUS 1013
#define IDC_PRG_BAR 1014

// The context menu's library upkeep.
#define IDM_REMOVE_UNSEEN 2001
#define IDM_EMPTY_LIBRARY 2002

// The resources.
#define IDI_KARUVO 1
