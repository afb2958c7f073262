#include "trial.h"
#include "launcher.h"

// Long enough for a launcher that does not wait to have ended, even in an
// emulated machine.
static const DWORD HOLD_MS = 2000;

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

Tree::Tree(const Deliverable &launcher, const std::string &folderName) : launcher(launcher)
{
    top = folderName.empty() ? temp.path : temp.path + "\\" + folderName;
    MakeDirs(top);
    exe = top + "\\" + launcher.name + ".exe";
    report = top + "\\report.txt";
    CopyFileW(Wide(ModuleDir() + "\\" + launcher.name + ".exe").c_str(), Wide(exe).c_str(), FALSE);
}

// A probe still running would keep its file, and the tree with it.
Tree::~Tree()
{
    if (!hold)
        return;
    SetEvent(hold);
    CloseHandle(hold);
    HANDLE probe = OpenProcess(SYNCHRONIZE, FALSE, std::stoul("0" + ReadReport(report)["pid"]));
    if (probe) {
        WaitForSingleObject(probe, WAIT_LIMIT_MS);
        CloseHandle(probe);
    }
}

// UTF-16 with its byte-order mark, which the profile functions read as
// such, so that a folder of any name comes through.
bool Tree::PlaceTarget(const char *program)
{
    std::string target = top + "\\" + launcher.target;
    MakeDirs(target.substr(0, target.find_last_of('\\')));
    if (!CopyFileW(Wide(ModuleDir() + "\\" + program).c_str(), Wide(target).c_str(), FALSE))
        return false;
    static int trees;
    std::string name = "fieldtest-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++trees);
    hold = OpenToAll(name);
    std::wstring settings = L"\xFEFF[environment]\r\nPROBE_REPORT=" + Wide(report) + L"\r\nPROBE_HOLD=" +
                            Wide(name) + L"\r\n";
    WriteFileBytes(target.substr(0, target.find_last_of('.')) + ".ini",
                   std::string((const char *)settings.data(), settings.size() * sizeof(wchar_t)));
    return hold != NULL;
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

static bool StartLauncher(Tree &tree, Start how, Process &p, int show, const std::string &arguments)
{
    if (how == Start::SHELL)
        return StartThroughShell(tree, p);
    return p.Start(tree.exe, "\"" + tree.exe + "\"" + arguments, tree.top, show);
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

Outcome Try(Tree &tree, Start how, int show, const std::string &arguments, DWORD childLimit)
{
    Outcome o;
    Process p;
    if (!StartLauncher(tree, how, p, show, arguments)) {
        o.startError = GetLastError();
        return o;
    }
    o.started = true;
    // A launcher that ends without a child needs no more waiting for one.
    for (DWORD waited = 0; waited < childLimit && !o.child && !p.Wait(0); waited += 100) {
        o.child = WaitForFile(tree.report, 100);
    }
    // A launcher that does not wait may end before its child has reported;
    // one that fails must be seen to start nothing.
    o.child = o.child || WaitForFile(tree.report, HOLD_MS);
    if (o.child) {
        o.report = ReadProbeReport(tree.report);
        o.endedBeforeChild = p.Wait(HOLD_MS);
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
    o.started = StartLauncher(tree, Start::PROCESS, p, -1, "");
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
