// Stand-in for a launcher's target: reports what it was given, then does
// what its PROBE_* settings ask. It reads and writes through the
// wide-character functions and reports in UTF-8, so that any folder name
// comes through.
//
// A program that the shell starts after consent gets an environment that
// Windows makes for the elevated account, not its starter's, from
// HKCU\Environment among others, which any program of the user may write:
// where the file beside the probe named like it with ".ini" (section
// [environment], UTF-16 for any folder name) exists, the settings come from
// it alone, and the environment serves only where there is none (the
// tests'). The token, which a launcher is to pass on, is the environment's
// always.
#include <windows.h>
#include <string>
#include "harness.h"

static std::wstring Settings()
{
    wchar_t module[MAX_PATH];
    GetModuleFileNameW(NULL, module, MAX_PATH);
    std::wstring path = module;
    return path.substr(0, path.find_last_of(L'.')) + L".ini";
}

static std::wstring Inherited(const wchar_t *name)
{
    wchar_t value[MAX_PATH * 2];
    DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    return n && n < MAX_PATH * 2 ? value : L"";
}

static std::wstring Env(const wchar_t *name)
{
    static const std::wstring settings = Settings();
    // By path, and safe so: in a tree the runner made the settings file and
    // holds it, and the folder above it, without write or delete sharing,
    // under the trees' DACL, so that the name leads to its file alone; only
    // the tests' probe, which lies in no tree, has none.
    static const bool given = GetFileAttributesW(settings.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!given)
        return Inherited(name);
    wchar_t value[MAX_PATH * 2];
    DWORD n = GetPrivateProfileStringW(L"environment", name, L"", value, MAX_PATH * 2, settings.c_str());
    return n && n < MAX_PATH * 2 - 1 ? value : L"";
}

// Handles that this process could pass on in turn: those that it inherited,
// since it has made none so yet. The standard handles do not count: Windows,
// and Wine, hand them to a program on their own.
static int InheritedHandles()
{
    HANDLE standard[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                         GetStdHandle(STD_ERROR_HANDLE)};
    int count = 0;
    for (ULONG_PTR value = 4; value < 0x4000; value += 4) {
        HANDLE handle = (HANDLE)value;
        DWORD flags;
        if (GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) &&
            handle != standard[0] && handle != standard[1] && handle != standard[2])
            count++;
    }
    return count;
}

// Each addition writes the report whole under a new name in its folder,
// renamed into place through the folder's handle: a reader never sees half
// of it, and a link that another program put at its name is replaced as a
// name, never written through.
static void Note(const std::wstring &path, const std::string &lines)
{
    static std::string reported;
    reported += lines;
    size_t slash = path.find_last_of(L'\\');
    HeldHandle folder;
    // ignore errors: a missing report says it
    if (slash != std::wstring::npos && !OpenFolder(Utf8(path.substr(0, slash)), folder))
        ReplaceFileIn(folder.Get(), Utf8(path.substr(slash + 1)), reported);
}

static std::string Line(const char *key, const std::string &value)
{
    return std::string(key) + "=" + value + "\n";
}

static void WriteReport(const std::wstring &path, int inherited)
{
    STARTUPINFOW si;
    GetStartupInfoW(&si);
    wchar_t cwd[MAX_PATH], module[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    GetModuleFileNameW(NULL, module, MAX_PATH);
    Note(path, Line("command_line", Utf8(GetCommandLineW())) + Line("current_directory", Utf8(cwd)) +
                   Line("module", Utf8(module)) + Line("startup_flags", std::to_string(si.dwFlags)) +
                   Line("show_window", std::to_string(si.wShowWindow)) + Line("token", Utf8(Inherited(L"PROBE_TOKEN"))) +
                   Line("pid", std::to_string(GetCurrentProcessId())) + Line("elevated", Elevated()) +
                   Line("inherited_handles", std::to_string(inherited)));
}

// The window appears well after the launcher's one raising pass; it is
// created hidden, so it stays hidden unless somebody shows it later.
static void LateWindow(const std::wstring &path)
{
    Sleep(1000);
    HWND window = CreateWindowExA(0, "STATIC", "probe", WS_OVERLAPPEDWINDOW,
                                  0, 0, 100, 100, NULL, NULL, NULL, NULL);
    Sleep(1000);
    Note(path, Line("late_window_visible", IsWindowVisible(window) ? "1" : "0"));
}

// Starts this program again with the spawned environment, and leaves it.
// The child inherits the variables as they are at the start, so they are
// changed for it and then put back.
static void Spawn()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::wstring report = Env(L"PROBE_REPORT"), hold = Env(L"PROBE_HOLD"),
                 spawnReport = Env(L"PROBE_SPAWN_REPORT");
    SetEnvironmentVariableW(L"PROBE_REPORT", spawnReport.c_str());
    SetEnvironmentVariableW(L"PROBE_HOLD", Env(L"PROBE_SPAWN_HOLD").c_str());
    SetEnvironmentVariableW(L"PROBE_SPAWN_REPORT", NULL);
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi;
    if (CreateProcessW(self, NULL, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    SetEnvironmentVariableW(L"PROBE_REPORT", report.c_str());
    SetEnvironmentVariableW(L"PROBE_HOLD", hold.c_str());
    SetEnvironmentVariableW(L"PROBE_SPAWN_REPORT", spawnReport.c_str());
}

// Waits for the PROBE_HOLD event, if one is named; bounded, so that a failed
// test leaves nothing running for long.
static void Hold()
{
    std::wstring name = Env(L"PROBE_HOLD");
    if (name.empty())
        return;
    HANDLE hold = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    if (hold)
        WaitForSingleObject(hold, 60000);
}

static int ExitCode()
{
    return _wtoi(Env(L"PROBE_EXIT").c_str());
}

// The process outlives its first thread: this one notes that the first has
// ended, then holds. The process ends with the last of its threads.
static DWORD WINAPI HoldAfterFirstThread(LPVOID firstThreadId)
{
    HANDLE first = OpenThread(SYNCHRONIZE, FALSE, (DWORD)(ULONG_PTR)firstThreadId);
    if (first && WaitForSingleObject(first, 60000) == WAIT_OBJECT_0)
        Note(Env(L"PROBE_REPORT"), Line("first_thread_ended", "1"));
    Hold();
    return ExitCode();
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    int inherited = InheritedHandles();
    RestrictLibrarySearch();
    std::wstring report = Env(L"PROBE_REPORT");
    if (!report.empty())
        WriteReport(report, inherited);
    if (!Env(L"PROBE_SPAWN_REPORT").empty())
        Spawn();
    if (!Env(L"PROBE_LATE_WINDOW").empty())
        LateWindow(report);
    if (!Env(L"PROBE_HOLD_IN_THREAD").empty()) {
        CreateThread(NULL, 0, HoldAfterFirstThread, (LPVOID)(ULONG_PTR)GetCurrentThreadId(), 0, NULL);
        ExitThread(0);
    }
    Hold();
    return ExitCode();
}
