// Starts the target, raises its first window once, waits for it to end.
#include "launcher.h"

BOOL CALLBACK RaiseThreadWindowProc(HWND window, LPARAM value)
{
    DWORD dwWndProcessId;
    if (GetWindowThreadProcessId(window, &dwWndProcessId) != (DWORD)value)
        return TRUE;
    SetForegroundWindow(window);
    ShowWindow(window, SW_SHOW);
    return FALSE;
}

void RaiseThreadWindow(DWORD threadId)
{
    EnumWindows(RaiseThreadWindowProc, (LPARAM)threadId);
}

// False when the quoted path does not fit.
static bool QuotePath(char *out, int size, const char *path)
{
    int n = 0;
    out[n++] = '"';
    while (*path && n < size - 2)
        out[n++] = *path++;
    if (*path)
        return false;
    out[n++] = '"';
    out[n] = 0;
    return true;
}

static int StartFailure()
{
    DWORD error = GetLastError();
    return error ? (int)error : 1;
}

int LaunchTargetAndWait(const char *path)
{
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION pi = {};
    char commandLine[MAX_PATH + 3];

    if (!QuotePath(commandLine, sizeof(commandLine), path))
        return ERROR_FILENAME_EXCED_RANGE;
    // Given no command line, Windows hands the child its path unquoted, and
    // a path with spaces then reads as several arguments. Wine quotes it on
    // its own, so a test under Wine pins the text but cannot show the fault.
    if (!CreateProcessA(path, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return StartFailure();
    RaiseThreadWindow(pi.dwThreadId);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return 0;
}
