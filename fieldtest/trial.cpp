#include "trial.h"
#include "launcher.h"

static CRITICAL_SECTION &RunLock()
{
    static CRITICAL_SECTION lock;
    static bool made = (InitializeCriticalSection(&lock), true);
    (void)made;
    return lock;
}

Locked::Locked()
{
    EnterCriticalSection(&RunLock());
}

Locked::~Locked()
{
    LeaveCriticalSection(&RunLock());
}

static std::vector<std::string> &Left()
{
    static std::vector<std::string> left;
    return left;
}

static void AddLeft(const std::string &tree)
{
    Locked locked;
    Left().push_back(tree);
}

static std::vector<Tree *> &Living()
{
    static std::vector<Tree *> living;
    return living;
}

static bool cutShort = false;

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

// The probe may run elevated, and as another account after an
// administrator's credentials: the event is open to all.
static HANDLE OpenToAll(const std::string &name)
{
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, NULL, FALSE);
    SECURITY_ATTRIBUTES sa = {sizeof(sa), &sd, FALSE};
    return CreateEventW(&sa, TRUE, FALSE, Wide(name).c_str());
}

static std::string &TreesFolder()
{
    static std::string folder;
    return folder;
}

DWORD FindTreesFolder(std::string &folder)
{
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (!n)
        return GetLastError();
    if (n > MAX_PATH)
        return ERROR_FILENAME_EXCED_RANGE;
    folder = TreesFolder() = Utf8(temp);
    return 0;
}

// The folders of the trees that this run made, in Windows' letter case.
static std::vector<std::string> &Ours()
{
    static std::vector<std::string> ours;
    return ours;
}

std::string Lower(const std::string &s)
{
    std::wstring wide = Wide(s);
    CharLowerBuffW(&wide[0], (DWORD)wide.size());
    return Utf8(wide);
}

// A folder of its own directly under the temporary folder.
static DWORD MakeTreeFolder(std::string &path, FolderId &id)
{
    if (TreesFolder().empty())
        return ERROR_PATH_NOT_FOUND;
    DWORD error = MakeTempFolder(TreesFolder(), path, id);
    Locked locked;
    if (!error)
        Ours().push_back(Lower(path));
    return error;
}

// Only a tree that this run made, directly under the temporary folder, is
// ever removed: a path that went wrong must not take anything else with it.
static bool IsOurs(const std::string &path)
{
    std::string lower = Lower(path), folder = Lower(TreesFolder());
    Locked locked;
    bool listed = false;
    for (const std::string &ours : Ours())
        listed = listed || ours == lower;
    return listed && !folder.empty() && lower.size() > folder.size() && lower.compare(0, folder.size(), folder) == 0 &&
           lower.find('\\', folder.size()) == std::string::npos;
}

// Removes a tree this run made; Windows may hold a file of a process that
// has just ended for a moment longer, so it tries again within limitMs. A
// root that is no longer the folder made for the tree, a link put in its
// place say, is left at once: no retry would make it ours again.
static void Remove(const std::string &root, const FolderId &id, DWORD limitMs)
{
    if (!IsOurs(root))
        return;
    DWORD start = GetTickCount();
    bool gone = RemoveTree(root, id);
    while (!gone && GetTickCount() - start < limitMs && IsFolder(root, id)) {
        Sleep(200);
        gone = RemoveTree(root, id);
    }
    if (!gone)
        AddLeft(IsFolder(root, id) ? root : root + " (no longer the folder this run made: left as it is)");
}

// A tree whose prompt is still pending, with what tells that it no longer is.
struct Kept {
    std::string root;
    FolderId id;
    HANDLE pending;
};

static std::vector<Kept> &KeptForPrompts()
{
    static std::vector<Kept> kept;
    return kept;
}

static const char KEPT[] = " (kept: a prompt of Windows' for it may still be on screen; decline it)";

// Trees whose prompt has been answered since go now; at the end, the others
// are named.
static void Settle(bool end)
{
    std::vector<Kept> done;
    {
        Locked locked;
        std::vector<Kept> still;
        for (const Kept &k : KeptForPrompts()) {
            bool pending = WaitForSingleObject(k.pending, 0) == WAIT_TIMEOUT;
            if (pending && end)
                Left().push_back(k.root + KEPT);
            (pending ? still : done).push_back(k);
        }
        KeptForPrompts() = end ? std::vector<Kept>() : still;
    }
    for (const Kept &k : done) {
        CloseHandle(k.pending);
        Remove(k.root, k.id, 5000);
    }
}

const std::vector<std::string> &TreesLeft()
{
    Settle(true);
    return Left();
}

void ReleaseAndRemoveTrees()
{
    std::vector<std::pair<std::string, FolderId>> roots;
    {
        Locked locked;
        cutShort = true;
        for (Tree *tree : Living()) {
            if (tree->hold)
                SetEvent(tree->hold);
            bool prompt = tree->pending && WaitForSingleObject(tree->pending, 0) == WAIT_TIMEOUT;
            if (prompt)
                Left().push_back(tree->root + KEPT);
            else if (!tree->root.empty())
                roots.push_back({tree->root, tree->id});
        }
    }
    // Windows gives a closed console five seconds.
    for (const auto &root : roots)
        Remove(root.first, root.second, 3000 / roots.size());
}

bool Tree::Made(DWORD failed, const std::string &what)
{
    if (failed && fault.empty()) {
        error = failed;
        fault = what;
    }
    return fault.empty();
}

// A copy keeps the read-only attribute of a file on a disc, and a tree of
// such copies could not be removed. It keeps the mark of the web too, a
// stream of a downloaded file, for which the shell asks the person before
// it elevates: a refusal there would be put down to the launcher.
bool Tree::Copy(const std::string &from, const std::string &to)
{
    if (!CopyFileW(Wide(from).c_str(), Wide(to).c_str(), FALSE))
        return Made(GetLastError(), "copying " + from + " to " + to + " failed");
    Unmark(to);
    return Made(SetFileAttributesW(Wide(to).c_str(), FILE_ATTRIBUTE_NORMAL) ? 0 : GetLastError(),
                "making " + to + " writable failed");
}

void Unmark(const std::string &file)
{
    DeleteFileW(Wide(file + ":Zone.Identifier").c_str());   // ignore errors: most files carry none
}

// Makes the folders of a tree, parents too, unless the run was cut short:
// they would outlive it.
static DWORD MadeDirs(const std::string &path)
{
    Locked locked;
    if (cutShort)
        return ERROR_OPERATION_ABORTED;
    return MakeDirs(path) ? 0 : GetLastError();
}

DWORD Tree::MakeFolder(const std::string &path)
{
    return MadeDirs(path);
}

Tree::Tree(const Deliverable &launcher, const std::string &folderName) : launcher(launcher)
{
    Settle(false);
    {
        Locked locked;
        if (!Made(cutShort ? ERROR_OPERATION_ABORTED : 0, "the run was cut short"))
            return;
        Living().push_back(this);
        if (!Made(MakeTreeFolder(root, id), "no folder could be made in the temporary folder " + TreesFolder()))
            return;
    }
    top = folderName.empty() ? root : root + "\\" + folderName;
    exe = top + "\\" + launcher.name + ".exe";
    report = top + "\\report.txt";
    target = top + "\\" + launcher.target;
    if (Made(MadeDirs(top), "the folder " + top + " could not be made"))
        Copy(ModuleDir() + "\\" + launcher.name + ".exe", exe);
}

static void WaitForProbe(const std::string &report)
{
    HANDLE probe = OpenProcess(SYNCHRONIZE, FALSE, std::stoul("0" + ReadReport(report)["pid"]));
    if (probe) {
        WaitForSingleObject(probe, WAIT_LIMIT_MS);
        CloseHandle(probe);
    }
}

// A probe still running would keep its file, and the tree with it. A tree
// whose prompt is still pending is kept until it has been answered. The
// tree stays listed as living until it is gone, so that a run cut short
// meanwhile finishes its removal.
Tree::~Tree()
{
    if (hold) {
        SetEvent(hold);
        WaitForProbe(report);
    }
    if (pending && WaitForSingleObject(pending, 0) == WAIT_TIMEOUT && IsOurs(root)) {
        Locked locked;
        KeptForPrompts().push_back({root, id, pending});
        pending = NULL;
    } else {
        if (pending)
            CloseHandle(pending);
        pending = NULL;
        Remove(root, id, 5000);
    }
    Locked locked;
    for (size_t i = 0; i < Living().size(); i++)
        if (Living()[i] == this)
            Living().erase(Living().begin() + i);
    if (hold)
        CloseHandle(hold);
}

// UTF-16 with its byte-order mark, which the profile functions read as
// such, so that a folder of any name comes through.
bool Tree::PlaceTarget(const char *program, const ProbeSettings &probe)
{
    // The launchers name their targets by paths that Windows completes to
    // MAX_PATH characters at most; Wine, and a Windows that allows long
    // paths, would make a deeper tree that the launcher cannot start from.
    if (fault.empty() && Wide(target).size() >= MAX_PATH)
        Made(ERROR_FILENAME_EXCED_RANGE, "the path " + target + " would be longer than Windows allows a program's");
    std::string folder = target.substr(0, target.find_last_of('\\'));
    if (!fault.empty() || !Made(MadeDirs(folder), "the folder " + folder + " could not be made") ||
        !Copy(ModuleDir() + "\\" + program, target))
        return false;
    static int trees;
    std::string name = "fieldtest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++trees);
    hold = OpenToAll(name);
    std::wstring settings = L"\xFEFF[environment]\r\nPROBE_REPORT=" + Wide(report) + L"\r\nPROBE_HOLD=" +
                            Wide(name) + L"\r\nPROBE_EXIT=" + std::to_wstring(probe.exitCode) + L"\r\n";
    if (probe.holdInThread)
        settings += L"PROBE_HOLD_IN_THREAD=1\r\n";
    std::string ini = target.substr(0, target.find_last_of('.')) + ".ini";
    if (!WriteFileBytes(ini, std::string((const char *)settings.data(), settings.size() * sizeof(wchar_t))))
        return Made(GetLastError(), "writing " + ini + " failed");
    return Made(hold ? 0 : GetLastError(), "no event could be made to hold the stand-in");
}

DWORD Tree::StartTarget()
{
    Process p;
    SetEvent(hold);
    if (!p.Start(target, "\"" + target + "\"", top))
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
    if (p.Start(tree.exe, "\"" + tree.exe + "\"" + way.arguments, tree.top, way.show, NULL, true))
        return true;
    o.startError = GetLastError();
    return false;
}

// Whole once it names the probe's process: a report that Windows shows
// before the probe has let go of it reads as empty for a moment.
static Report ReadProbeReport(const std::string &path)
{
    Report report = ReadReport(path);
    for (int tries = 0; tries < 20 && report["pid"].empty(); tries++) {
        Sleep(50);
        report = ReadReport(path);
    }
    return report;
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
        o.child = WaitForFile(tree.report, 100);
    // A launcher that does not wait may end before its child has reported;
    // one that fails must be seen to start nothing.
    o.child = o.child || WaitForFile(tree.report, HOLD_MS);
    if (o.child)
        o.report = ReadProbeReport(tree.report);
}

static void SeeItEnd(Process &p, Outcome &o, DWORD limit)
{
    o.ended = p.Wait(limit);
    o.exitCode = p.ExitCode();
    o.childRanOn = o.child && IsRunning(std::stoul("0" + o.report["pid"]));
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
    StartAndWaitForChild(tree, {}, p, o);
    if (!o.started)
        return o;
    if (o.child)
        TerminateProcess(p.pi.hProcess, 1);
    SeeItEnd(p, o, o.child ? WAIT_LIMIT_MS : 5000);
    return o;
}
