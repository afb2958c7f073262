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

// The start through the shell needs functions that Windows 95 lacks, and
// libraries beyond kernel32 and user32: they are found at run time, so that
// the launchers import nothing more, and only a start that needs them pays
// for them.
static void *LibraryFunction(HMODULE library, const char *name)
{
    return library ? (void *)GetProcAddress(library, name) : NULL;
}

static void *KernelFunction(const char *name)
{
    return LibraryFunction(GetModuleHandleA("kernel32.dll"), name);
}

// By its full path, which no search order can turn to another folder. The
// system folder's name fits the ANSI code page; the room left fits the
// library's name.
static HMODULE SystemLibrary(const char *name)
{
    char path[MAX_PATH];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (!length || length >= MAX_PATH - 16)
        return NULL;
    char *end = path + length;
    *end++ = '\\';
    while ((*end++ = *name++))
        ;
    return LoadLibraryA(path);
}

// The target's full path and the current directory, in wide characters: the
// tree may lie in a folder whose name the ANSI code page cannot spell.
static bool FullPathAndDirectory(const char *path, WCHAR *file, WCHAR *directory)
{
    auto getFullPathName = (decltype(&GetFullPathNameW))KernelFunction("GetFullPathNameW");
    auto getCurrentDirectory = (decltype(&GetCurrentDirectoryW))KernelFunction("GetCurrentDirectoryW");
    WCHAR relative[MAX_PATH];
    if (!getFullPathName || !getCurrentDirectory ||
        !MultiByteToWideChar(CP_ACP, 0, path, -1, relative, MAX_PATH))
        return false;
    DWORD length = getFullPathName(relative, MAX_PATH, file, NULL);
    if (!length || length >= MAX_PATH)
        return false;
    length = getCurrentDirectory(MAX_PATH, directory);
    return length && length < MAX_PATH;
}

// The shell, and the extensions it may hand the start to, load libraries by
// name. Windows' usual search looks first in the launcher's own folder: the
// tree, which whoever made the copy may have filled. It looks in the current
// directory, the tree again, for any name that the system folders lack (and
// before them, where safe DLL search mode is off, as it was before Windows
// XP SP2). SetDllDirectory would change the search of the started program
// too. Windows without SetDefaultDllDirectories keeps its usual search:
// ignore errors.
static void SearchSystemFolderOnly()
{
    auto setDefaultDllDirectories =
        (decltype(&SetDefaultDllDirectories))KernelFunction("SetDefaultDllDirectories");
    if (setDefaultDllDirectories)
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The shell may hand the start to extensions that need COM; ignore errors,
// since a plain program starts without it. The apartment is left as soon as
// the shell returns: an apartment-threaded thread owns a hidden COM window,
// and a program that broadcasts with a plain SendMessage (a setup program's
// DDE with the shell, or WM_SETTINGCHANGE) would wait forever for a
// launcher that waits without handling messages. For the same reason the
// shell must finish the start before it returns (SEE_MASK_NOASYNC): this
// thread runs no message loop in which it could finish it later.
static int StartThroughShell(const WCHAR *file, const WCHAR *directory, HANDLE *process)
{
    HMODULE ole32 = SystemLibrary("ole32.dll");
    auto coInitializeEx = (decltype(&CoInitializeEx))LibraryFunction(ole32, "CoInitializeEx");
    auto coUninitialize = (decltype(&CoUninitialize))LibraryFunction(ole32, "CoUninitialize");
    bool com = coInitializeEx && coUninitialize &&
               SUCCEEDED(coInitializeEx(NULL, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));

    auto shellExecuteEx =
        (decltype(&ShellExecuteExW))LibraryFunction(SystemLibrary("shell32.dll"), "ShellExecuteExW");
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpFile = file;
    info.lpDirectory = directory;
    info.nShow = SW_SHOW;
    int result = shellExecuteEx && shellExecuteEx(&info) ? 0 : StartFailure();

    if (com)
        coUninitialize();
    *process = info.hProcess;
    return result;
}

// CreateProcessA cannot start a program whose manifest asks for
// administrator rights; the shell can, once the user has consented. It is
// given the full path, which it cannot search for elsewhere, and the current
// directory, which an elevated process might not get otherwise. No thread
// identifier comes back, so no window is raised. A start that the shell
// hands on (through DDE, to a delegate, to an app's activation) leaves no
// process to wait for.
static int StartThroughShellAndWait(const char *path)
{
    WCHAR file[MAX_PATH], directory[MAX_PATH];
    if (!FullPathAndDirectory(path, file, directory))
        return ERROR_FILENAME_EXCED_RANGE;
    SearchSystemFolderOnly();
    HANDLE process = NULL;
    int result = StartThroughShell(file, directory, &process);
    if (result || !process)
        return result;
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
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
