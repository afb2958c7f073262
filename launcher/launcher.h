// Launch sequence shared by startproduct and startsetup.
#pragma once
#include <windows.h>

int LaunchTargetAndWait(const char *path);
void RaiseThreadWindow(DWORD threadId);
BOOL CALLBACK RaiseThreadWindowProc(HWND window, LPARAM value);

// For a deliverable's TARGET_PATH: in the code section, a read-only data
// section of its own would cost a section header and 512 bytes of file
// alignment for one string.
#define IN_CODE_SECTION __attribute__((section(".text$target")))
