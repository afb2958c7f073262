// The launch's steps at their cheapest, as the platform asks them of any
// program; the floors are made of them, so that a launcher's cost beyond
// a floor of the same steps is the cost of our own code.
#pragma once
#include <windows.h>
#include "deliverables.h"

static BOOL CALLBACK NextWindow(HWND, LPARAM)
{
    return TRUE;
}

// Under Wine a process's first pass sets up its desktop connection, which
// costs more than the pass.
inline bool PassOverWindows()
{
    return EnumWindows(NextWindow, 0) != 0;
}

// startproduct's target, from the tree's top folder, quoted as the
// launchers quote it.
inline bool StartTarget(PROCESS_INFORMATION &pi)
{
    const char *target = DELIVERABLES[0].target;
    char commandLine[MAX_PATH + 3];
    wsprintfA(commandLine, "\"%s\"", target);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    return CreateProcessA(target, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi) != 0;
}

// As a launcher's, so that the bench tells the platform's failed starts
// from ours.
inline int StartFailure()
{
    DWORD error = GetLastError();
    return error ? (int)error : 1;
}

inline int WaitAndClose(PROCESS_INFORMATION &pi)
{
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return 0;
}
