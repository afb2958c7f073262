#include "measure.h"
#include <psapi.h>
#include <tlhelp32.h>
#include <algorithm>
#include <cmath>
#include "harness.h"

ChildCount::ChildCount()
{
    std::string name = "bench-children-" + std::to_string(GetCurrentProcessId());
    semaphore = CreateSemaphoreA(NULL, 0, 0x7fffffff, name.c_str());
    SetEnvironmentVariableA("BENCH_RAN", name.c_str());
}

ChildCount::~ChildCount()
{
    SetEnvironmentVariableA("BENCH_RAN", NULL);
    CloseHandle(semaphore);
}

// A child left over from a launch that failed must not pass for the next one's.
void ChildCount::Clear()
{
    while (TakeOne())
        ;
}

bool ChildCount::TakeOne()
{
    return WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0;
}

static double Now()
{
    static LARGE_INTEGER frequency;
    if (!frequency.QuadPart)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart * 1000.0 / frequency.QuadPart;
}

// What Wine's CreateProcess fails with when the new process dies in its own
// start-up ("failed to map the shared user data"), on a busy machine about
// one start in a few thousand, whoever starts it; a launcher passes it on as
// its exit code.
static bool PlatformCouldNotStart(DWORD error)
{
    return error == ERROR_INTERNAL_ERROR;
}

Launch TimedLaunch(const Candidate &c, const std::string &cwd, ChildCount &children)
{
    children.Clear();
    Launch launch;
    Process p;
    double start = Now();
    bool started = p.Start(c.exe, c.commandLine, cwd);
    DWORD startError = started ? 0 : GetLastError();
    bool ended = started && p.Wait(WAIT_LIMIT_MS);
    launch.ms = Now() - start;
    bool childRan = !c.startsChild || children.TakeOne();
    if (!started)
        launch.failure = "did not start, error " + std::to_string(startError);
    else if (!ended)
        launch.failure = "did not end in time";
    else if (p.ExitCode() != 0)
        launch.failure = "ended with exit code " + std::to_string(p.ExitCode());
    else if (!childRan)
        launch.failure = "its child never ran";
    launch.ok = launch.failure.empty();
    launch.platformStart = PlatformCouldNotStart(started ? p.ExitCode() : startError);
    return launch;
}

static double Ms(const FILETIME &t)
{
    return (((ULONGLONG)t.dwHighDateTime << 32) | t.dwLowDateTime) / 10000.0;
}

// The sum over its threads, since Wine's GetProcessTimes gives the caller's
// own times whatever process it is asked about.
static double ProcessCpuMs(DWORD pid)
{
    double ms = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 te = {sizeof(te)};
    for (BOOL more = Thread32First(snapshot, &te); more; more = Thread32Next(snapshot, &te)) {
        if (te.th32OwnerProcessID != pid)
            continue;
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, te.th32ThreadID);
        FILETIME created, exited, kernel, user;
        if (thread && GetThreadTimes(thread, &created, &exited, &kernel, &user))
            ms += Ms(kernel) + Ms(user);
        if (thread)
            CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return ms;
}

static double PeakWorkingSet(HANDLE process)
{
    PROCESS_MEMORY_COUNTERS counters = {sizeof(counters)};
    if (!K32GetProcessMemoryInfo(process, &counters, sizeof(counters)))
        return NAN;
    return (double)counters.PeakWorkingSetSize;
}

// Windows keeps an ended process's counters while a handle is open, but
// Wine drops them with the Unix process. So the bench, as the candidate's
// debugger, holds it at its call to ExitProcess: its work is done, and it
// can still be read on either.
class Debuggee {
public:
    bool Start(const Candidate &c, const std::string &cwd)
    {
        STARTUPINFOA si = {sizeof(si)};
        std::string line = c.commandLine;
        return CreateProcessA(c.exe.c_str(), &line[0], NULL, NULL, FALSE, DEBUG_ONLY_THIS_PROCESS,
                              NULL, cwd.c_str(), &si, &pi) != 0;
    }

    // Handles the next debug event, if one comes within a few milliseconds;
    // the one at ExitProcess is left pending, the process stopped there.
    void Step()
    {
        DEBUG_EVENT ev;
        if (!WaitForDebugEvent(&ev, 5))
            return;
        DWORD how = DBG_CONTINUE;
        if (ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && ev.u.CreateProcessInfo.hFile)
            CloseHandle(ev.u.CreateProcessInfo.hFile);
        if (ev.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && ev.u.LoadDll.hFile)
            CloseHandle(ev.u.LoadDll.hFile);
        if (ev.dwDebugEventCode == EXCEPTION_DEBUG_EVENT)
            how = OnException(ev);
        if (ev.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT)
            ended = true;
        if (atExit)
            pending = ev;
        else
            ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, how);
    }

    // Ends the process with the code it was ending with, and lets it go.
    ~Debuggee()
    {
        if (!pi.hProcess)
            return;
        TerminateProcess(pi.hProcess, exitCode);
        if (atExit)
            ContinueDebugEvent(pending.dwProcessId, pending.dwThreadId, DBG_CONTINUE);
        atExit = false;
        for (ULONGLONG deadline = GetTickCount64() + WAIT_LIMIT_MS;
             !ended && GetTickCount64() < deadline;)
            Step();
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }

    PROCESS_INFORMATION pi = {};
    bool atExit = false, ended = false;
    DWORD exitCode = STILL_ACTIVE;

private:
    DWORD OnException(const DEBUG_EVENT &ev)
    {
        const EXCEPTION_RECORD &er = ev.u.Exception.ExceptionRecord;
        if (er.ExceptionCode != EXCEPTION_BREAKPOINT)
            return DBG_EXCEPTION_NOT_HANDLED;
        if (!trapSet)
            SetTrap();
        else if (er.ExceptionAddress == exitProcess) {
            ReadExitCode(ev.dwThreadId);
            atExit = true;
        }
        return DBG_CONTINUE;
    }

    // Set at the loader's breakpoint, when kernel32 is in place; system
    // modules lie at the same address in every process.
    void SetTrap()
    {
        BYTE int3 = 0xCC;
        SIZE_T n;
        trapSet = WriteProcessMemory(pi.hProcess, exitProcess, &int3, 1, &n) &&
                  FlushInstructionCache(pi.hProcess, exitProcess, 1);
    }

    // ExitProcess's argument, which x86-64 passes in rcx.
    void ReadExitCode(DWORD threadId)
    {
        HANDLE thread = OpenThread(THREAD_GET_CONTEXT, FALSE, threadId);
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_INTEGER;
        if (thread && GetThreadContext(thread, &context))
            exitCode = (DWORD)context.Rcx;
        if (thread)
            CloseHandle(thread);
    }

    void *exitProcess = (void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "ExitProcess");
    bool trapSet = false;
    DEBUG_EVENT pending = {};
};

Held HeldLaunch(const Candidate &c, const std::string &cwd, ChildCount &children)
{
    Held held;
    children.Clear();
    Debuggee d;
    if (!d.Start(c, cwd)) {
        DWORD error = GetLastError();
        held.failure = "did not start, error " + std::to_string(error);
        held.platformStart = PlatformCouldNotStart(error);
        return held;
    }
    bool childRan = false;
    double startCpu = 0;
    auto lookForChild = [&] {
        if (c.startsChild && !childRan && children.TakeOne()) {
            childRan = true;
            startCpu = ProcessCpuMs(d.pi.dwProcessId);
        }
    };
    for (ULONGLONG deadline = GetTickCount64() + WAIT_LIMIT_MS;
         !d.atExit && !d.ended && GetTickCount64() < deadline;) {
        lookForChild();
        d.Step();
    }
    if (!d.atExit) {
        held.failure = "did not reach ExitProcess in time";
        return held;
    }
    // A child that started and ended between two looks.
    lookForChild();
    held.cpuMs = ProcessCpuMs(d.pi.dwProcessId) - startCpu;
    held.peakWorkingSet = PeakWorkingSet(d.pi.hProcess);
    if (d.exitCode != 0)
        held.failure = "ended with exit code " + std::to_string(d.exitCode);
    else if (!childRan && c.startsChild)
        held.failure = "its child never ran";
    held.ok = held.failure.empty();
    held.platformStart = PlatformCouldNotStart(d.exitCode);
    return held;
}

static double Percentile(const std::vector<double> &sorted, double q)
{
    double at = q * (sorted.size() - 1);
    size_t below = (size_t)at;
    if (below + 1 >= sorted.size())
        return sorted.back();
    return sorted[below] + (at - below) * (sorted[below + 1] - sorted[below]);
}

Summary Summarise(std::vector<double> samples)
{
    if (samples.empty())
        return {NAN, NAN, NAN, NAN};
    std::sort(samples.begin(), samples.end());
    return {Percentile(samples, 0.5), Percentile(samples, 0.1), Percentile(samples, 0.9),
            samples.back()};
}
