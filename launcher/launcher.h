// Launch sequence shared by startproduct and startsetup.
#pragma once
#include <windows.h>

int LaunchTargetAndWait(const char *path);
void RaiseThreadWindow(DWORD threadId);
BOOL CALLBACK RaiseThreadWindowProc(HWND window, LPARAM value);
