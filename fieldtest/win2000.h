// Functions newer than Windows 2000, found at run time.
#pragma once
#include <windows.h>

// Null where the library is not loaded or lacks the function. Each is to be
// called with the convention that Windows declares for it, WINAPI for
// most: a wrong one unbalances the stack of a 32-bit run only.
FARPROC SystemFunction(const char *library, const char *name);
