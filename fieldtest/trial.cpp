#include "trial.h"
#include "launcher.h"

static std::vector<std::string> &Left()
{
    static std::vector<std::string> left;
    return left;
}

const std::vector<std::string> &TreesLeft()
{
    return Left();
}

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

// A copy keeps the read-only attribute of a file on a disc, and a tree of
// such copies could not be removed.
static bool CopyWritable(const std::string &from, const std::string &to)
{
    return CopyFileW(Wide(from).c_str(), Wide(to).c_str(), FALSE) &&
           SetFileAttributesW(Wide(to).c_str(), FILE_ATTRIBUTE_NORMAL);
}

Tree::Tree(const Deliverable &launcher, const std::string &folderName) : launcher(launcher)
{
    top = folderName.empty() ? temp.path : temp.path + "\\" + folderName;
    MakeDirs(top);
    exe = top + "\\" + launcher.name + ".exe";
    report = top + "\\report.txt";
    target = top + "\\" + launcher.target;
    CopyWritable(ModuleDir() + "\\" + launcher.name + ".exe", exe);
}

static void WaitForProbe(const std::string &report)
{
    HANDLE probe = OpenProcess(SYNCHRONIZE, FALSE, std::stoul("0" + ReadReport(report)["pid"]));
    if (probe) {
        WaitForSingleObject(probe, WAIT_LIMIT_MS);
        CloseHandle(probe);
    }
}

// A probe still running would keep its file, and the tree with it; Windows
// may hold a file of a process that has just ended for a moment longer.
Tree::~Tree()
{
    if (hold) {
        SetEvent(hold);
        CloseHandle(hold);
        WaitForProbe(report);
    }
    for (int tries = 0; tries < 25 && Exists(temp.path); tries++) {
        if (tries)
            Sleep(200);
        RemoveTree(temp.path);
    }
    if (Exists(temp.path))
        Left().push_back(temp.path);
}

// UTF-16 with its byte-order mark, which the profile functions read as
// such, so that a folder of any name comes through.
bool Tree::PlaceTarget(const char *program, const ProbeSettings &probe)
{
    MakeDirs(target.substr(0, target.find_last_of('\\')));
    if (!CopyWritable(ModuleDir() + "\\" + program, target))
        return false;
    static int trees;
    std::string name = "fieldtest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++trees);
    hold = OpenToAll(name);
    std::wstring settings = L"\xFEFF[environment]\r\nPROBE_REPORT=" + Wide(report) + L"\r\nPROBE_HOLD=" +
                            Wide(name) + L"\r\nPROBE_EXIT=" + std::to_wstring(probe.exitCode) + L"\r\n";
    if (probe.holdInThread)
        settings += L"PROBE_HOLD_IN_THREAD=1\r\n";
    WriteFileBytes(target.substr(0, target.find_last_of('.')) + ".ini",
                   std::string((const char *)settings.data(), settings.size() * sizeof(wchar_t)));
    return hold != NULL;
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

// The shell's start of the launcher, as a double-click makes it: Windows
// asks here for consent when it takes the launcher for an installer.
static bool StartThroughShell(Tree &tree, Process &p)
{
    std::wstring file = Wide(tree.exe), directory = Wide(tree.top);
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = file.c_str();
    info.lpDirectory = directory.c_str();
    info.nShow = SW_SHOW;
    if (!ShellExecuteExW(&info))
        return false;
    p.pi.hProcess = info.hProcess;
    return info.hProcess != NULL;
}

static bool StartLauncher(Tree &tree, const Way &way, Process &p)
{
    if (way.how == Start::SHELL)
        return StartThroughShell(tree, p);
    return p.Start(tree.exe, "\"" + tree.exe + "\"" + way.arguments, tree.top, way.show, NULL, true);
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

Outcome Try(Tree &tree, const Way &way)
{
    Outcome o;
    Process p;
    if (!StartLauncher(tree, way, p)) {
        o.startError = GetLastError();
        return o;
    }
    o.started = true;
    // A launcher that ends without a child needs no more waiting for one.
    for (DWORD waited = 0; waited < way.childLimit && !o.child && !p.Wait(0); waited += 100) {
        o.child = WaitForFile(tree.report, 100);
    }
    // A launcher that does not wait may end before its child has reported;
    // one that fails must be seen to start nothing.
    o.child = o.child || WaitForFile(tree.report, HOLD_MS);
    if (o.child) {
        o.report = ReadProbeReport(tree.report);
        o.endedBeforeChild = p.Wait(way.holdMs);
        SetEvent(tree.hold);
    }
    o.ended = p.Wait(o.child ? WAIT_LIMIT_MS : 5000);
    o.exitCode = p.ExitCode();
    o.childRanOn = o.child && IsRunning(std::stoul("0" + o.report["pid"]));
    return o;
}

Outcome TryEndingTheLauncher(Tree &tree)
{
    Outcome o;
    Process p;
    o.started = StartLauncher(tree, {}, p);
    o.startError = o.started ? 0 : GetLastError();
    o.child = o.started && WaitForFile(tree.report);
    if (!o.child)
        return o;
    o.report = ReadProbeReport(tree.report);
    TerminateProcess(p.pi.hProcess, 1);
    o.ended = p.Wait();
    o.exitCode = p.ExitCode();
    o.childRanOn = IsRunning(std::stoul("0" + o.report["pid"]));
    return o;
}
