// Resource, control, command and timer ids of the program.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_CONFIG_DIALOG 134
#define IDM_ABOUTBOX 0x0010
#define VS_VERSION_INFO 1

#define IDC_INTR_ENABLE 1001
#define IDC_OUTPUT_WRITE 1002
#define IDC_INTR_MASK_WRITE 1003
#define IDC_OUTPUT_VALUE 1004
#define IDC_INPUT_VALUE 1005
#define IDC_WAIT_INTR 1007
#define IDC_INTR_MASK 1008
#define IDC_INPUT_READ 1048
#define IDC_BOARD_INFO 1049
#define IDC_AUTORUN 1051
#define IDC_BOARD_ID0 1066  // 1066 + k: ID field of board k
#define IDC_BOARD0 1074     // 1074 + k: radio button of board k
#define IDC_OUT_BIT0 1100   // 1100 + n: output box of line n
#define IDC_IN_BIT0 1200    // 1200 + n: input indicator of line n

#define TIMER_AUTORUN 0
#define TIMER_OUTPUT 1
#define TIMER_INPUT 2
