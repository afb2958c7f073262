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

// Loaded by name, so that the launchers import nothing beyond kernel32 and
// user32, and only a start that needs it pays for it. Both libraries used so
// are known DLLs, which Windows never takes from the launcher's folder.
static void *LibraryFunction(const char *library, const char *name)
{
    HMODULE module = LoadLibraryA(library);
    return module ? (void *)GetProcAddress(module, name) : NULL;
}

// CreateProcessA cannot start a program whose manifest asks for
// administrator rights; the shell can, once the user has consented. It is
// given the full path, which it cannot search for elsewhere, and the current
// directory, which an elevated process might not get otherwise. No thread
// identifier comes back, so no window is raised.
static int StartThroughShellAndWait(const char *path)
{
    char file[MAX_PATH], directory[MAX_PATH];
    DWORD length = GetFullPathNameA(path, sizeof(file), file, NULL);
    if (!length || length >= sizeof(file))
        return ERROR_FILENAME_EXCED_RANGE;
    GetCurrentDirectoryA(sizeof(directory), directory);

    // The shell may hand the start to extensions that need COM; ignore
    // errors, since a plain program starts without it.
    auto coInitializeEx = (decltype(&CoInitializeEx))LibraryFunction("ole32.dll", "CoInitializeEx");
    if (coInitializeEx)
        coInitializeEx(NULL, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    auto shellExecuteEx = (decltype(&ShellExecuteExA))LibraryFunction("shell32.dll", "ShellExecuteExA");
    SHELLEXECUTEINFOA info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpFile = file;
    info.lpDirectory = directory;
    info.nShow = SW_SHOW;
    if (!shellExecuteEx || !shellExecuteEx(&info))
        return StartFailure();
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    return 0;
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
    if (!CreateProcessA(path, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        if (GetLastError() == ERROR_ELEVATION_REQUIRED)
            return StartThroughShellAndWait(path);
        return StartFailure();
    }
    RaiseThreadWindow(pi.dwThreadId);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return 0;
}
