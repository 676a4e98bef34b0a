// Resource ids of the toolkit tests' dialog templates.
#pragma once

#define IDD_BASIC 100
#define IDD_VISIBLE 101
#define IDD_SHARED 200
#define IDC_CHECK 1001
#define IDC_EXTRA 1002
#define IDC_BAR 1003
