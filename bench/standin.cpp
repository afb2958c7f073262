// Stand-in for a launcher's target: tells the bench that it ran, stays for
// BENCH_SLEEP_MS if that is set, and ends. Only kernel32, so that it adds
// as little as it can to every candidate that starts it.
#include <windows.h>

static DWORD EnvNumber(const char *name)
{
    char text[16];
    DWORD n = GetEnvironmentVariableA(name, text, sizeof(text));
    if (n >= sizeof(text))
        return 0;
    DWORD value = 0;
    for (DWORD i = 0; i < n && text[i] >= '0' && text[i] <= '9'; i++)
        value = value * 10 + (text[i] - '0');
    return value;
}

// The bench counts launches on a semaphore, so that a launch whose child
// never ran is seen as failed.
static void TellRan()
{
    char name[64];
    DWORD n = GetEnvironmentVariableA("BENCH_RAN", name, sizeof(name));
    if (!n || n >= sizeof(name))
        return;
    HANDLE ran = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, name);
    if (!ran)
        return;
    ReleaseSemaphore(ran, 1, NULL);
    CloseHandle(ran);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    TellRan();
    DWORD sleepMs = EnvNumber("BENCH_SLEEP_MS");
    if (sleepMs)
        Sleep(sleepMs);
    return 0;
}
