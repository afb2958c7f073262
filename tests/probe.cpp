// Stand-in for a launcher's target: reports what it was given, then does
// what the PROBE_* variables of its environment ask.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

static const char *Env(const char *name)
{
    const char *value = getenv(name);
    return value ? value : "";
}

static void WriteReport(const char *path)
{
    STARTUPINFOA si;
    GetStartupInfoA(&si);
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof(cwd), cwd);
    // Written aside and then renamed, so that a reader never sees half of it.
    char partial[MAX_PATH + 8];
    snprintf(partial, sizeof(partial), "%s.part", path);
    FILE *f = fopen(partial, "w");
    if (!f)
        return;
    fprintf(f, "command_line=%s\n", GetCommandLineA());
    fprintf(f, "current_directory=%s\n", cwd);
    fprintf(f, "startup_flags=%lu\n", si.dwFlags);
    fprintf(f, "show_window=%u\n", si.wShowWindow);
    fprintf(f, "token=%s\n", Env("PROBE_TOKEN"));
    fprintf(f, "pid=%lu\n", GetCurrentProcessId());
    fclose(f);
    MoveFileA(partial, path);
}

// The window appears well after the launcher's one raising pass; it is
// created hidden, so it stays hidden unless somebody shows it later.
static void LateWindow(const char *path)
{
    Sleep(1000);
    HWND window = CreateWindowExA(0, "STATIC", "probe", WS_OVERLAPPEDWINDOW,
                                  0, 0, 100, 100, NULL, NULL, NULL, NULL);
    Sleep(1000);
    FILE *f = fopen(path, "a");
    if (f) {
        fprintf(f, "late_window_visible=%d\n", IsWindowVisible(window) ? 1 : 0);
        fclose(f);
    }
}

// Starts this program again with the spawned environment, and leaves it.
static void Spawn()
{
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, sizeof(self));
    SetEnvironmentVariableA("PROBE_REPORT", Env("PROBE_SPAWN_REPORT"));
    SetEnvironmentVariableA("PROBE_HOLD", Env("PROBE_SPAWN_HOLD"));
    SetEnvironmentVariableA("PROBE_SPAWN_REPORT", NULL);
    STARTUPINFOA si = {sizeof(si)};
    PROCESS_INFORMATION pi;
    if (CreateProcessA(self, NULL, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}

// Waits for the PROBE_HOLD event, if one is named; bounded, so that a failed
// test leaves nothing running for long.
static void Hold()
{
    if (!*Env("PROBE_HOLD"))
        return;
    HANDLE hold = OpenEventA(SYNCHRONIZE, FALSE, Env("PROBE_HOLD"));
    if (hold)
        WaitForSingleObject(hold, 60000);
}

// The process outlives its first thread: this one notes that the first has
// ended, then holds. The process ends with the last of its threads.
static DWORD WINAPI HoldAfterFirstThread(LPVOID firstThreadId)
{
    HANDLE first = OpenThread(SYNCHRONIZE, FALSE, (DWORD)(ULONG_PTR)firstThreadId);
    if (first && WaitForSingleObject(first, 60000) == WAIT_OBJECT_0) {
        FILE *f = fopen(Env("PROBE_REPORT"), "a");
        if (f) {
            fprintf(f, "first_thread_ended=1\n");
            fclose(f);
        }
    }
    Hold();
    return atoi(Env("PROBE_EXIT"));
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const char *report = Env("PROBE_REPORT");
    if (*report)
        WriteReport(report);
    if (*Env("PROBE_SPAWN_REPORT"))
        Spawn();
    if (*Env("PROBE_LATE_WINDOW"))
        LateWindow(report);
    if (*Env("PROBE_HOLD_IN_THREAD")) {
        CreateThread(NULL, 0, HoldAfterFirstThread, (LPVOID)(ULONG_PTR)GetCurrentThreadId(), 0, NULL);
        ExitThread(0);
    }
    Hold();
    return atoi(Env("PROBE_EXIT"));
}
