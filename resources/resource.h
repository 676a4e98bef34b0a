// Identifiers of the plug-in's resources, all in Japanese (language 1041).
#pragma once

#define IDC_PROGRESS_BAR 21000
#define IDC_SPLIT_LARGER 21001

#define IDI_COMMAND_SMALL 21000
#define IDI_COMMAND_LARGE 21002

#define IDD_PROGRESS 21004
#define IDD_SPLIT_METHOD 21005
