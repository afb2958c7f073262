#include "trial.h"
#include <vector>
#include "companions.h"
#include "launcher.h"
#include "text.h"

std::string ActAsParent()
{
    static HANDLE inheritable;
    std::string token = "fieldtest-" + std::to_string(GetCurrentProcessId());
    SetEnvironmentVariableW(Wide(TOKEN_VARIABLE).c_str(), Wide(token).c_str());
    SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
    if (!inheritable)
        inheritable = CreateEventW(&sa, TRUE, FALSE, NULL);
    return token;
}

// Each "name=value" of the runner's environment; a name may begin with "="
// (a drive's current directory, Windows' own).
static std::vector<std::wstring> Variables()
{
    std::vector<std::wstring> variables;
    wchar_t *block = GetEnvironmentStringsW();
    if (!block)
        return variables;
    for (const wchar_t *at = block; *at; at += variables.back().size() + 1)
        variables.push_back(at);
    FreeEnvironmentStringsW(block);
    return variables;
}

static std::string NameOf(const std::wstring &variable)
{
    return Utf8(variable.substr(0, variable.find(L'=', 1)));
}

// Windows compares variables' names without regard to case.
static bool StandInName(const std::string &name)
{
    return Lower(name).rfind("probe_", 0) == 0;
}

void ForgetStandInSettings()
{
    for (const std::wstring &variable : Variables())
        if (StandInName(NameOf(variable)))
            SetEnvironmentVariableW(Wide(NameOf(variable)).c_str(), NULL);
}

std::wstring StartEnvironment()
{
    std::wstring block;
    for (const std::wstring &variable : Variables())
        if (!StandInName(NameOf(variable)) || Lower(NameOf(variable)) == Lower(TOKEN_VARIABLE))
            block += variable + L'\0';
    return block + L'\0';
}

// Windows attaches no GUI program to its parent's console (CreateProcess's
// console flags are "for console processes"), so that Ctrl+C at the
// runner's console reaches the runner alone, and its clean-up releases the
// stand-ins it started. Wine attaches every child that is not detached:
// the event reached the launcher and its stand-in too, and a launcher that
// it ended in the middle of its own start left a stand-in that never ran
// and never ended, and its tree with it. The launcher and the stand-in are
// GUI programs, for which the flag changes nothing on Windows.
static const DWORD AS_WINDOWS_STARTS_A_GUI_PROGRAM = DETACHED_PROCESS;

// What the token of the runner lends every program it starts.
static bool RunnerElevated()
{
    static const bool elevated = Elevated() == "1";
    return elevated;
}

// Only the programs the build made start where elevation may be lent: a
// stand-in that differs nowhere, a launcher that differs only where the
// start lends it none (launcher: the start is the launcher's). A copy holds
// the bytes read beside the runner, as MakeFileIn checked through the
// handle that holds it, so that their digest is the copy's.
static bool Unbuilt(Tree &tree, bool launcher, bool elevates)
{
    std::string file = std::string(tree.launcher.name) + ".exe", fault;
    if (launcher && !ClearedToStart(file, elevates))
        fault = file + " is not the one this runner was built with, and the start may elevate it";
    else if (!tree.program.empty() && !IsBuilt(tree.program))
        fault = tree.program + " is not the one this runner was built with";
    if (fault.empty())
        return false;
    if (tree.fault.empty()) {
        tree.error = ERROR_INVALID_DATA;
        tree.fault = fault;
    }
    return true;
}

DWORD StartTarget(Tree &tree)
{
    if (!tree.Ready() || Unbuilt(tree, false, RunnerElevated()))
        return tree.error;
    Process p;
    SetEvent(tree.hold);
    std::wstring environment = StartEnvironment();
    if (!p.Start(tree.target, "\"" + tree.target + "\"", tree.top, -1, NULL, false, AS_WINDOWS_STARTS_A_GUI_PROGRAM,
                 &environment))
        return GetLastError();
    p.Wait();
    return 0;
}


// One call of the shell, shared by the runner and the thread that makes it;
// whichever lets go of it last frees it, so that the runner may give up on
// a call that never returns.
struct ShellCall {
    std::wstring file, directory;
    HANDLE process = NULL;
    DWORD error = 0;
    LONG holders = 2;
};

static void LetGo(ShellCall *call)
{
    if (InterlockedDecrement(&call->holders) == 0) {
        if (call->process)
            CloseHandle(call->process);
        delete call;
    }
}

// hInstApp's codes below 33 are Windows' own where they are not SE_ERR_*.
DWORD ShellError(DWORD lastError, INT_PTR instApp)
{
    if (lastError)
        return lastError;
    switch (instApp) {
    case 0: return ERROR_OUTOFMEMORY;
    case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC: return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
    }
    return instApp > 0 && instApp <= 32 ? (DWORD)instApp : ERROR_UNIDENTIFIED_ERROR;
}

// ShellExecuteEx may hand the start to COM objects of the shell, which want
// an apartment of their own on the calling thread.
static DWORD WINAPI CallShell(void *parameter)
{
    auto call = (ShellCall *)parameter;
    HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = call->file.c_str();
    info.lpDirectory = call->directory.c_str();
    info.nShow = SW_SHOW;
    if (ShellExecuteExW(&info))
        call->process = info.hProcess;
    else
        call->error = ShellError(GetLastError(), (INT_PTR)info.hInstApp);
    if (SUCCEEDED(com))
        CoUninitialize();
    LetGo(call);
    return 0;
}

// The shell's start of the launcher, as a double-click makes it: Windows
// asks here for consent when it takes the launcher for an installer, and
// the call returns only once the prompt has been answered. It is made on a
// thread of its own, so that an unanswered prompt cannot hold the runner
// for longer than a person is given.
static bool StartThroughShell(Tree &tree, Process &p, Outcome &o)
{
    auto call = new ShellCall;
    call->file = Wide(tree.exe);
    call->directory = Wide(tree.top);
    DWORD id;
    HANDLE thread = CreateThread(NULL, 0, CallShell, call, 0, &id);
    if (!thread) {
        o.startError = GetLastError();
        delete call;
        return false;
    }
    o.noAnswer = WaitForSingleObject(thread, CONSENT_LIMIT_MS) != WAIT_OBJECT_0;
    if (o.noAnswer)
        tree.pending = thread;
    else
        CloseHandle(thread);
    o.startError = o.noAnswer ? ERROR_TIMEOUT : call->error;
    if (!o.noAnswer) {
        p.pi.hProcess = call->process;
        call->process = NULL;
        if (!p.pi.hProcess && !o.startError)
            o.startError = ERROR_INVALID_HANDLE;   // the shell handed the start on and kept the process
    }
    LetGo(call);
    return p.pi.hProcess != NULL;
}

static bool StartLauncher(Tree &tree, const Way &way, Process &p, Outcome &o)
{
    o.throughShell = way.how == Start::SHELL;
    if (o.throughShell)
        return StartThroughShell(tree, p, o);
    std::wstring environment = StartEnvironment();
    if (p.Start(tree.exe, "\"" + tree.exe + "\"" + way.arguments, tree.top, way.show, NULL, true,
                AS_WINDOWS_STARTS_A_GUI_PROGRAM, &environment))
        return true;
    o.startError = GetLastError();
    return false;
}

// Whole once it names the probe's process: a report that Windows shows
// before the probe has let go of it reads as empty for a moment.
static Report WholeReport(Tree &tree)
{
    Report report = tree.ReadProbeReport();
    for (int tries = 0; tries < 20 && report["pid"].empty(); tries++) {
        Sleep(50);
        report = tree.ReadProbeReport();
    }
    return report;
}

static bool WaitForReport(Tree &tree, DWORD ms)
{
    for (DWORD waited = 0; waited < ms; waited += 50) {
        if (tree.HasReport())
            return true;
        Sleep(50);
    }
    return false;
}

// Starts the launcher and waits for its child's report, as long as the
// launcher runs and for childLimit at most; a launcher that ends without a
// child needs no more waiting for one.
static void StartAndWaitForChild(Tree &tree, const Way &way, Process &p, Outcome &o)
{
    o.started = StartLauncher(tree, way, p, o);
    if (!o.started)
        return;
    for (DWORD waited = 0; waited < way.childLimit && !o.child && !p.Wait(0); waited += 100)
        o.child = WaitForReport(tree, 100);
    // A launcher that does not wait may end before its child has reported;
    // one that fails must be seen to start nothing.
    o.child = o.child || WaitForReport(tree, HOLD_MS);
    if (o.child)
        o.report = WholeReport(tree);
}

// Nothing is started from a tree that was not made whole, or whose paths
// lead elsewhere: what is there may not be what the runner wrote; nor a
// program that the build did not make, where elevation may be lent.
static bool Unready(Tree &tree, bool elevates, Outcome &o)
{
    if (tree.Ready() && !Unbuilt(tree, true, elevates || RunnerElevated()))
        return false;
    o.startError = tree.error;
    return true;
}

static void SeeItEnd(Process &p, Outcome &o, DWORD limit)
{
    o.ended = p.Wait(limit);
    o.exitCode = p.ExitCode();
    DWORD pid = ProbePid(o.report);
    o.childRanOn = o.child && pid && IsRunning(pid);
}

// A launcher that started nothing and still waits, where Windows may ask,
// waits for the prompt's answer: it is left to it, and its tree kept.
static void LeaveToPrompt(Tree &tree, Process &p)
{
    tree.pending = p.pi.hProcess;
    CloseHandle(p.pi.hThread);
    p.pi = {};
}

Outcome Try(Tree &tree, const Way &way)
{
    Outcome o;
    Process p;
    if (Unready(tree, way.prompts, o))
        return o;
    StartAndWaitForChild(tree, way, p, o);
    if (!o.started)
        return o;
    if (!o.child && way.prompts && !p.Wait(0)) {
        LeaveToPrompt(tree, p);
        return o;
    }
    if (o.child) {
        o.endedBeforeChild = p.Wait(way.holdMs);
        SetEvent(tree.hold);
    }
    SeeItEnd(p, o, o.child ? WAIT_LIMIT_MS : 5000);
    return o;
}

// Without a child, what came of the launcher is kept, so that a stand-in
// that Windows would not run is told from a launcher that failed.
Outcome TryEndingTheLauncher(Tree &tree)
{
    Outcome o;
    Process p;
    if (Unready(tree, false, o))
        return o;
    StartAndWaitForChild(tree, {}, p, o);
    if (!o.started)
        return o;
    if (o.child)
        TerminateProcess(p.pi.hProcess, 1);
    SeeItEnd(p, o, o.child ? WAIT_LIMIT_MS : 5000);
    return o;
}
