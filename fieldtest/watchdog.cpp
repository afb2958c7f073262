#include "watchdog.h"
#include <algorithm>
#include "win2000.h"

namespace {
struct Watch {
    Output *out;
    const volatile LONG *concluded;
    void (*cutShort)(const char *why);
    WatchLimits limits;
    HANDLE steps;                   // the thread that runs them
    std::string why;
};
}

static std::string Duration(DWORD ms)
{
    return ms % 60000 == 0 ? std::to_string(ms / 60000) + " minutes" : std::to_string(ms / 1000) + " seconds";
}

// CancelSynchronousIo came with Vista: an open or a rename that waits for
// an oplock's holder returns STATUS_CANCELLED (Microsoft's documentation:
// "marks pending synchronous I/O operations that are issued by the
// specified thread as canceled"). Windows 2000 and XP have none; there the
// clean-up may wait in vain, and the watch ends the run after its time.
static void CancelStalledCall(HANDLE thread)
{
    typedef BOOL(WINAPI * CancelSynchronousIo)(HANDLE);
    static const auto cancel = (CancelSynchronousIo)SystemFunction("kernel32.dll", "CancelSynchronousIo");
    if (cancel && thread)
        cancel(thread);   // ignore errors: a thread that waits for no call has none to cancel
}

static DWORD WINAPI CutShortApart(void *watch)
{
    auto w = (Watch *)watch;
    try {
        w->cutShort(w->why.c_str());
    } catch (...) {
        // ignore errors: the watch ends the run all the same
    }
    return 0;
}

// The steps' call is cancelled again and again, so that one that stalls
// after it, holding the lock that the clean-up takes, is cancelled too.
// Once the clean-up has had half its time, its own stalled call is taken
// to be the step's again (the report's rename over the same name, say), and
// cancelled, so that the report goes to the temporary folder.
static void CleanUp(Watch &w)
{
    HANDLE cleanUp = CreateThread(NULL, 0, CutShortApart, &w, 0, NULL);
    DWORD start = GetTickCount();
    for (DWORD waited = 0; cleanUp && waited < w.limits.cleanUpMs; waited = GetTickCount() - start) {
        CancelStalledCall(w.steps);
        if (waited >= w.limits.cleanUpMs / 2)
            CancelStalledCall(cleanUp);
        if (WaitForSingleObject(cleanUp, 50) == WAIT_OBJECT_0)
            break;
    }
}

static DWORD WINAPI ShowApart(void *line)
{
    try {
        Show(*(const std::string *)line);
    } catch (...) {
        // ignore errors: the exit code says it
    }
    return 0;
}

// A console's write waits while a person selects text in its window, for
// as long as the selection lasts: the line is said on a thread of its own,
// which the run's end does not wait for.
static void ShowBounded(const std::string &line, DWORD limitMs)
{
    static std::string text;   // outlives a thread that is still writing it
    text = line;
    HANDLE shown = CreateThread(NULL, 0, ShowApart, &text, 0, NULL);
    if (shown) {
        WaitForSingleObject(shown, limitMs);
        CloseHandle(shown);
    }
}

// Lines close first: the steps' call, once cancelled, must not go on to
// say what its failure would make of a case.
static DWORD WINAPI Watching(void *watch)
{
    Watch &w = *(Watch *)watch;
    while (*w.concluded < 0 && GetTickCount() - w.out->lastLine < w.limits.stepMs)
        Sleep(std::min<DWORD>(w.limits.stepMs / 10, 1000));
    if (*w.concluded >= 0)
        return 0;
    w.out->Close();
    CleanUp(w);
    try {
        ShowBounded("The run was cut short: " + w.why + ". " + ExitLine(STATUS_CONTROL_C_EXIT), w.limits.lastLineMs);
    } catch (...) {
        // ignore errors: the exit code says it
    }
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool WatchTheSteps(Output &out, const volatile LONG &concluded, void (*cutShort)(const char *why),
                   const WatchLimits &limits)
{
    HANDLE steps;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &steps, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return false;
    // It lives as long as the process.
    auto w = new Watch{&out, &concluded, cutShort, limits, steps,
                       "a step of the run took longer than " + Duration(limits.stepMs) +
                           ", its limit (another program may hold a file or folder that the runner opens)"};
    HANDLE watcher = CreateThread(NULL, 0, Watching, w, 0, NULL);
    if (!watcher) {
        CloseHandle(steps);
        delete w;
        return false;
    }
    CloseHandle(watcher);
    return true;
}
