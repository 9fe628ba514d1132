#pragma once

// The main window's class and the IDs of its controls, shared with the programs that drive the window in tests.
#define KARUVO_MAIN_CLASS L"Karuvo.FrmMain"
#define KARUVO_POSTINGS_CLASS L"Karuvo.FrmPostings"
#define KARUVO_LARGE_QR_CLASS L"Karuvo.FrmLargeQr"
#define KARUVO_QR_CLASS L"Karuvo.QrCode"
// Sent to the main window by a second start with --list: open the window of postings.
#define KARUVO_OPEN_LIST_MESSAGE (WM_APP + 10)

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
#define IDC_BTN_POSTINGS 1015

// The window of postings, in the keyboard's order.
#define IDC_LBL_BOARD 1101
#define IDC_CMB_BOARD 1102
#define IDC_LBL_SEX 1103
#define IDC_CMB_SEX 1104
#define IDC_LBL_AGE 1105
#define IDC_CMB_AGE 1106
#define IDC_LBL_REGION 1107
#define IDC_TXT_REGION 1108
#define IDC_LBL_SEARCH 1109
#define IDC_TXT_SEARCH 1110
#define IDC_CHECK_NEW_ONLY 1111
#define IDC_CHECK_HIDE_ADDED 1112
#define IDC_BTN_CLEAR_FILTERS 1113
#define IDC_TBL_POSTINGS 1114
#define IDC_QR 1115
#define IDC_LBL_QR_ADDRESS 1116
#define IDC_BTN_QR_LARGE 1117
#define IDC_BTN_COPY_ID 1118
#define IDC_BTN_MARK_ADDED 1119
#define IDC_BTN_OPEN_ICON 1120
#define IDC_LBL_COUNT 1121
#define IDC_BTN_EXPORT 1122
// The large QR code's window.
#define IDC_LARGE_QR 1201
#define IDC_LBL_LARGE_QR_ADDRESS 1202
#define IDC_BTN_LARGE_QR_CLOSE 1203

// The context menu's library upkeep.
#define IDM_REMOVE_UNSEEN 2001
#define IDM_EMPTY_LIBRARY 2002
// The list's context menu.
#define IDM_COPY_ID 2101
#define IDM_MARK_ADDED 2102
#define IDM_QR_LARGE 2103
#define IDM_OPEN_ICON 2104

// The resources.
#define IDI_KARUVO 1
