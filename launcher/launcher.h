// Launch sequence shared by startproduct and startsetup.
#pragma once
#include <windows.h>

// Windows Vista's, missing from the mingw-w64 headers.
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740
#endif
#ifndef SEE_MASK_NOASYNC
#define SEE_MASK_NOASYNC 0x100
#endif

int LaunchTargetAndWait(const char *path);
void RaiseThreadWindow(DWORD threadId);
BOOL CALLBACK RaiseThreadWindowProc(HWND window, LPARAM value);
