#include "measure.h"
#include <psapi.h>
#include <tlhelp32.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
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

// Error 1359 is what Wine's CreateProcess fails with when the new process
// dies in its own start-up ("failed to map the shared user data"), on a busy
// machine about one start in a few thousand, whoever starts it. A launcher
// passes the error of its child's start on as its exit code; cmd hides it
// behind its 9009, which Wine's cmd also ends with now and then when its
// start of start.exe fails ("File not found.").
static Blame BlameFor(const Candidate &c, DWORD code)
{
    if (code == ERROR_INTERNAL_ERROR || (c.shell && code == SHELL_COULD_NOT_START))
        return Blame::PLATFORM_START;
    return RefusedByWindows(code) ? Blame::REFUSED : Blame::OURS;
}

// An exit code as people look it up: small ones in decimal, NTSTATUS-like
// ones in hex.
static std::string CodeText(DWORD code)
{
    char text[16];
    snprintf(text, sizeof(text), code < 0x10000 ? "%lu" : "0x%08lX", code);
    return text;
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
        launch.failure = "ended with exit code " + CodeText(p.ExitCode());
    else if (!childRan)
        launch.failure = "its child never ran";
    launch.ok = launch.failure.empty();
    launch.blame = BlameFor(c, started ? p.ExitCode() : startError);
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

// A module of the bench's, by its file name and where in it an address lies.
struct Place {
    std::string module;
    ULONG_PTR offset;
};

// ExitProcess may be forwarded out of kernel32; what counts is the module
// that holds its code.
static Place ExitProcessPlace()
{
    void *exitProcess = (void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "ExitProcess");
    HMODULE module = NULL;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCSTR)exitProcess, &module);
    char name[MAX_PATH] = "";
    K32GetModuleBaseNameA(GetCurrentProcess(), module, name, sizeof(name));
    return {name, (ULONG_PTR)exitProcess - (ULONG_PTR)module};
}

// Where another process has a module loaded, or null.
static BYTE *ModuleBase(HANDLE process, const std::string &name)
{
    HMODULE modules[256];
    DWORD bytes = 0;
    if (!K32EnumProcessModules(process, modules, sizeof(modules), &bytes))
        return NULL;
    DWORD count = std::min<DWORD>(bytes / sizeof(HMODULE), 256);
    for (DWORD i = 0; i < count; i++) {
        char found[MAX_PATH];
        if (K32GetModuleBaseNameA(process, modules[i], found, sizeof(found)) &&
            !lstrcmpiA(found, name.c_str()))
            return (BYTE *)modules[i];
    }
    return NULL;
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
        if (ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && ev.u.CreateProcessInfo.hFile)
            CloseHandle(ev.u.CreateProcessInfo.hFile);
        if (ev.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && ev.u.LoadDll.hFile)
            CloseHandle(ev.u.LoadDll.hFile);
        // When Wine fails a start under load, CreateProcess returns an
        // error, yet the process it began was this thread's debuggee, and
        // its exit comes here later, in a launch of its own. Taken for that
        // launch's end, it would cut the launch short and leave its events
        // to cut the next one short, and so on to the end of the run.
        if (ev.dwProcessId != pi.dwProcessId) {
            ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId,
                               ev.dwDebugEventCode == EXCEPTION_DEBUG_EVENT
                                   ? DBG_EXCEPTION_NOT_HANDLED
                                   : DBG_CONTINUE);
            return;
        }
        DWORD how = DBG_CONTINUE;
        if (ev.dwDebugEventCode == EXCEPTION_DEBUG_EVENT)
            how = OnException(ev);
        if (ev.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            ended = true;
            endCode = ev.u.ExitProcess.dwExitCode;
        }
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
        if (!ended)
            TerminateProcess(pi.hProcess, atExit ? exitCode : 1);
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
    bool atExit = false, exitCodeRead = false;
    DWORD exitCode = 0;             // ExitProcess's argument, once atExit
    bool ended = false;
    DWORD endCode = 0;              // once ended
    void *trap = NULL;              // once set
    std::string trapProblem = "no breakpoint came from its loader";

private:
    DWORD OnException(const DEBUG_EVENT &ev)
    {
        const EXCEPTION_RECORD &er = ev.u.Exception.ExceptionRecord;
        if (er.ExceptionCode != EXCEPTION_BREAKPOINT)
            return DBG_EXCEPTION_NOT_HANDLED;
        if (!trap) {
            SetTrap();
        } else if (er.ExceptionAddress == trap) {
            exitCodeRead = ReadExitCode(ev.dwThreadId);
            atExit = true;
        }
        return DBG_CONTINUE;
    }

    // Set at the loader's breakpoint, when kernel32 is in place. The
    // candidate is of the bench's build and loads the same system files,
    // so ExitProcess lies as far into its module as into the bench's; but
    // where that module lies is the candidate's own.
    void SetTrap()
    {
        static const Place exitProcess = ExitProcessPlace();
        BYTE *base = ModuleBase(pi.hProcess, exitProcess.module);
        if (!base) {
            trapProblem = exitProcess.module + " is not among its modules";
            return;
        }
        BYTE *at = base + exitProcess.offset, int3 = 0xCC;
        SIZE_T n;
        if (!WriteProcessMemory(pi.hProcess, at, &int3, 1, &n) ||
            !FlushInstructionCache(pi.hProcess, at, 1)) {
            trapProblem = "writing it failed with error " + std::to_string(GetLastError());
            return;
        }
        trap = at;
    }

    // ExitProcess's argument, the trap having stopped it before its first
    // instruction: x86-64 passes it in rcx, x86 on the stack above the
    // return address.
    bool ReadExitCode(DWORD threadId)
    {
        HANDLE thread = OpenThread(THREAD_GET_CONTEXT, FALSE, threadId);
        if (!thread)
            return false;
        CONTEXT context = {};
#ifdef _WIN64
        context.ContextFlags = CONTEXT_INTEGER;
        bool read = GetThreadContext(thread, &context);
        exitCode = (DWORD)context.Rcx;
#else
        context.ContextFlags = CONTEXT_CONTROL;
        SIZE_T n = 0;
        bool read = GetThreadContext(thread, &context) &&
                    ReadProcessMemory(pi.hProcess, (void *)(ULONG_PTR)(context.Esp + 4),
                                      &exitCode, sizeof(exitCode), &n) &&
                    n == sizeof(exitCode);
#endif
        CloseHandle(thread);
        return read;
    }

    DEBUG_EVENT pending = {};
};

// Why a held launch did not stop at ExitProcess.
static std::string NotAtExit(const Debuggee &d)
{
    std::string trap = d.trap ? "" : "the trap at ExitProcess was not set: " + d.trapProblem;
    if (!d.ended)
        return "did not reach ExitProcess within " + std::to_string(WAIT_LIMIT_MS) + " ms" +
               (d.trap ? "" : " (" + trap + ")");
    return "ended with exit code " + CodeText(d.endCode) + " without reaching ExitProcess" +
           (d.trap ? "" : "; " + trap);
}

Held HeldLaunch(const Candidate &c, const std::string &cwd, ChildCount &children)
{
    Held held;
    children.Clear();
    Debuggee d;
    double start = Now();
    if (!d.Start(c, cwd)) {
        DWORD error = GetLastError();
        held.failure = "did not start, error " + std::to_string(error);
        held.blame = BlameFor(c, error);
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
        held.failure = NotAtExit(d);
        if (d.ended)
            held.blame = BlameFor(c, d.endCode);
        return held;
    }
    if (!d.exitCodeRead) {
        held.failure = "stopped at ExitProcess, but its argument could not be read";
        return held;
    }
    // A child that started and ended between two looks.
    lookForChild();
    held.ms = Now() - start;
    held.wholeCpuMs = ProcessCpuMs(d.pi.dwProcessId);
    held.cpuMs = held.wholeCpuMs - startCpu;
    held.peakWorkingSet = PeakWorkingSet(d.pi.hProcess);
    if (d.exitCode != 0)
        held.failure = "ended with exit code " + CodeText(d.exitCode);
    else if (!childRan && c.startsChild)
        held.failure = "its child never ran";
    held.ok = held.failure.empty();
    held.blame = BlameFor(c, d.exitCode);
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

static void DropNonNumbers(std::vector<double> &samples)
{
    samples.erase(std::remove_if(samples.begin(), samples.end(),
                                 [](double s) { return !std::isfinite(s); }),
                  samples.end());
}

Summary Summarise(std::vector<double> samples)
{
    DropNonNumbers(samples);
    if (samples.empty())
        return {NAN, NAN, NAN, NAN};
    std::sort(samples.begin(), samples.end());
    return {Percentile(samples, 0.5), Percentile(samples, 0.1), Percentile(samples, 0.9),
            samples.back()};
}

// The chance that at most k of n samples fall below the true median.
static double AtMostBelowMedian(int k, int n)
{
    double p = 0;
    for (int i = 0; i <= k; i++)
        p += std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) -
                      n * std::log(2.0));
    return p;
}

Estimate MedianWithInterval(std::vector<double> samples)
{
    DropNonNumbers(samples);
    int n = (int)samples.size();
    if (!n)
        return {NAN, NAN, NAN, 0, 0};
    std::sort(samples.begin(), samples.end());
    // The true median lies between the k-th smallest and the k-th largest
    // but when k or fewer samples fall on one side of it.
    int k = 0;
    while (2 * (k + 1) < n && 1 - 2 * AtMostBelowMedian(k + 1, n) >= 0.9)
        k++;
    return {Percentile(samples, 0.5), samples[k], samples[n - 1 - k],
            1 - 2 * AtMostBelowMedian(k, n), n};
}
