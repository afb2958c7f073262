// The field test: tries both launchers on the Windows it runs on, in trees
// of its own under the user's temporary folder, and says for each case
// whether they did what the README promises. It prints a line per case and
// writes the same lines to fieldtest-report.txt beside itself; it ends with
// 0 when no case failed and some were tried, 1 when a case failed, 3 when
// Windows refused one of its files for itself, 2 when it could not try any,
// 4 when an error of its own ended the run early, and STATUS_CONTROL_C_EXIT
// when the run was cut short. Its last lines say which. See README.md here.
#include <windows.h>
#include <stdio.h>
#include <string>
#include <vector>
#include "companions.h"
#include "console.h"
#include "facts.h"
#include "form.h"
#include "judge.h"
#include "launcher.h"
#include "report.h"
#include "runner_files.h"
#include "trial.h"
#include "watchdog.h"
#include "win2000.h"

static const char PROBE[] = "probe.exe";
static const char ADMIN_PROBE[] = "probe-admin.exe";   // asks for administrator rights
static volatile LONG concluded = -1;    // the run's exit status, once its report is written

// Cyrillic, CJK and Thai, which no ANSI code page holds together but UTF-8,
// the choice of Windows 10's "beta" setting.
static const char NON_ANSI_FOLDER[] = "\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBA\xD0\xB0 "
                                      "\xE6\xB8\xAC\xE8\xA9\xA6 "
                                      "\xE0\xB8\x97\xE0\xB8\x94\xE0\xB8\xAA\xE0\xB8\xAD\xE0\xB8\x9A";

static bool AnsiHolds(const std::string &name)
{
    if (GetACP() == CP_UTF8)
        return true;
    std::wstring wide = Wide(name);
    BOOL lost = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), (int)wide.size(), NULL, 0, NULL, &lost);
    return !lost;
}

// Each of these must come out as a start from the top folder does. The
// probe's exit code is not one that Windows has a text for.
struct AsFromTheTop {
    const char *what;
    const char *folder;             // the tree's top folder below the temporary one
    int show;                       // the launcher's show state, -1 for none
    const char *arguments;
    ProbeSettings probe;
    DWORD holdMs;
};

static const AsFromTheTop AS_FROM_THE_TOP[] = {
    {"from the tree's top folder", "", -1, "", {}, HOLD_MS},
    {"started minimised and with arguments", "", SW_SHOWMINNOACTIVE, " /quiet \"an argument\"", {}, HOLD_MS},
    {"in a folder whose name the ANSI code page cannot hold", NON_ANSI_FOLDER, -1, "", {}, HOLD_MS},
    {"its program ends with exit code 42", "", -1, "", {42, false}, HOLD_MS},
    {"its program's first thread ends before the program", "", -1, "", {0, true}, HOLD_MS},
    {"its program runs for 8 seconds", "", -1, "", {}, 8000},
};

static void FromTheTop(Runner &r, const Deliverable &l, const AsFromTheTop &a, const std::string &c)
{
    if (Unlent(r, l, false, c))
        return;
    if (*a.folder && AnsiHolds(a.folder))
        r.out.Line("NOTE: this Windows' ANSI code page holds the folder's name " + std::string(a.folder) +
                   ", so the case shows less");
    Tree tree(l, a.folder);
    tree.PlaceTarget(PROBE, a.probe);
    Way way;
    way.show = a.show;
    way.arguments = a.arguments;
    way.holdMs = a.holdMs;
    Outcome o = Try(tree, way);
    if (!Inapplicable(r, o, tree, c))
        r.out.Judge(c, Unlike(r, o, tree), Seen(o));
}

// From a tree that lacks the target's first folder, and from one that holds
// the target's folder but not the target. A target in the top folder has no
// folder to lack: its tree lacks the target alone.
static void WithoutTarget(Runner &r, const Deliverable &l, const std::string &c)
{
    if (Unlent(r, l, false, c))
        return;
    Faults f;
    std::string seen, relative = l.target;
    size_t last = relative.find_last_of('\\');
    std::string folder = last == std::string::npos ? "" : relative.substr(0, last),
                first = relative.substr(0, relative.find('\\'));
    for (bool folders : {false, true}) {
        if (folders && folder.empty())
            break;
        Tree tree(l);
        DWORD error = tree.fault.empty() && folders ? tree.MakeFolder(folder) : 0;
        if (error)
            return r.out.Fail(c, "the test's tree could not be made: the folder " + tree.top + "\\" + folder + " (" +
                                     ErrorText(error) + ")");
        Outcome o = Try(tree);
        if (Inapplicable(r, o, tree, c))
            return;
        std::string expected = CodeText(folders || folder.empty() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        std::string where = folders ? "target's folder present"
                            : folder.empty() ? "target missing from the top folder"
                                             : "no " + first + " folder";
        if (!o.started)
            f.Add(where + ": the launcher did not start (" + ErrorText(o.startError) + ")");
        else if (o.child)
            f.Add(where + ": a child started");
        else if (!o.ended)
            f.Add(where + ": the launcher did not end");
        else
            f.Expect(where + ": exit code", CodeText(o.exitCode), expected);
        seen += (seen.empty() ? "" : "; ") + where + ": exit code " + CodeText(o.exitCode) + ", no child";
    }
    r.out.Judge(c, f.text, seen);
}

static void EndedFromOutside(Runner &r, const Deliverable &l, const std::string &c)
{
    if (Unlent(r, l, false, c))
        return;
    Tree tree(l);
    tree.PlaceTarget(PROBE);
    Outcome o = TryEndingTheLauncher(tree);
    if (Inapplicable(r, o, tree, c))
        return;
    if (!o.child)
        return r.out.Fail(c, Unlike(r, o, tree));
    r.out.Judge(c, o.childRanOn ? "" : "the child ended with the launcher, expected it to run on",
                "the child ran on");
}

static void Headers(Runner &r, const std::string &c)
{
    Faults f;
    for (const LauncherForm &form : LAUNCHER_FORMS) {
        const std::string *file = RunnerFile(std::string(form.name) + ".exe");
        for (const std::string &fault : FormFaults(file ? *file : "", form, LAUNCHER_MACHINE))
            f.Add(std::string(form.name) + ".exe " + fault);
    }
    r.out.Judge(c, f.text, "");
}

static void Warn(Runner &r, const char *what)
{
    std::string why;
    Elevation e = Predict(r.facts, why);
    r.out.Line(std::string("NOTE: ") + what + ". Windows should now " + Describe(e) + " (" + why +
               "). Accept or decline: either passes. If no prompt comes to the front, look for it "
               "flashing in the taskbar. The test waits " +
               std::to_string(CONSENT_LIMIT_MS / 60000) + " minutes at most.");
}

// startproduct asks for no rights, so that CreateProcessA fails with 740
// for the target that does, and the launcher has the shell start it.
static void Consent(Runner &r, const std::string &c)
{
    if (WithoutUac(r, c) || Unlent(r, DELIVERABLES[0], true, c))
        return;
    Tree tree(DELIVERABLES[0]);
    tree.PlaceTarget(ADMIN_PROBE);
    if (Unmade(r, tree, c))
        return;
    if (r.facts.elevated == "1") {
        Outcome o = Try(tree);
        if (Inapplicable(r, o, tree, c))
            return;
        Faults f;
        f.text = Unlike(r, o, tree);
        if (o.child)
            f.Expect("child elevated", Field(o, "elevated"), "1");
        if (!f.text.empty())
            return r.out.Fail(c, "started by an elevated runner: " + f.text);
        return r.out.NotApplicable(c, "the runner is elevated, so that nothing asks for consent; the target "
                                      "started without it, elevated, as from the top folder, and " + Seen(o));
    }
    std::string why;
    bool ownRights = Predict(r.facts, why) == Elevation::OWN_RIGHTS;
    if (!ownRights && Unelevatable(r, c, ADMIN_PROBE))
        return;
    Warn(r, "startproduct will start a program that asks for administrator rights");
    Way way;
    way.childLimit = CONSENT_LIMIT_MS;
    way.prompts = true;
    Outcome o = Try(tree, way);
    if (Inapplicable(r, o, tree, c))
        return;
    if (!ownRights && o.child && Field(o, "elevated") != "1")
        return r.out.NotApplicable(c, "Windows started the target unelevated, without asking, as if its manifest "
                                      "asked for no rights" + std::string(r.facts.wine.empty() ? "" : " (Wine does)"));
    if (!ownRights && o.child && Field(o, "command_line") == "\"" + std::string(tree.launcher.target) + "\"")
        r.out.Line("NOTE: Windows elevated the target without asking, on the launcher's own start of it");
    JudgeElevatedStart(r, c, o, tree, "the target", ADMIN_PROBE, false);
}

static void Installer(Runner &r, const std::string &c)
{
    if (Unlent(r, DELIVERABLES[1], true, c))
        return;
    Tree tree(DELIVERABLES[1]);
    tree.PlaceTarget(PROBE);
    if (Unmade(r, tree, c))
        return;
    Outcome o = Try(tree);
    if (!TakenForInstaller(o)) {
        if (Inapplicable(r, o, tree, c))
            return;
        std::string faults = Unlike(r, o, tree), why;
        if (!faults.empty())
            return r.out.Fail(c, (o.started ? "started as any program: " : "") + faults);
        Elevation e = Predict(r.facts, why);
        std::string reason = e == Elevation::NO_UAC || e == Elevation::OWN_RIGHTS
                                 ? why
                                 : "Windows does not take startsetup for an installer here" +
                                       std::string(r.facts.elevated == "1" ? " or the runner is elevated" : "");
        return r.out.NotApplicable(c, reason + "; it started as any program and did as from the top folder (child "
                                               "elevated: " + Field(o, "elevated") + "); " + Seen(o));
    }
    r.out.Line("NOTE: Windows takes startsetup for an installer: without elevation, " +
               ErrorText(ERROR_ELEVATION_REQUIRED) + ".");
    if (Unelevatable(r, c, "startsetup.exe"))
        return;
    Warn(r, "startsetup will be started as a double-click starts it");
    Tree shellTree(DELIVERABLES[1]);
    shellTree.PlaceTarget(PROBE);
    Way way;
    way.how = Start::SHELL;
    way.childLimit = CONSENT_LIMIT_MS;
    way.prompts = true;
    Outcome elevated = Try(shellTree, way);
    if (!Inapplicable(r, elevated, shellTree, c))
        JudgeElevatedStart(r, c, elevated, shellTree, "startsetup", "startsetup.exe", true);
}

// A report of an earlier run, "No case failed" say, must not outlive the
// start of this one: a run that dies before its end would leave it to
// speak for itself. Where the folder takes no file, there is none to fear.
static void ReplaceEarlierReport()
{
    std::string why;
    ReplaceBesideTheRunner("Field test of startproduct.exe and startsetup.exe\r\nA run started at " + Now() +
                           " and has not finished here: it is still running, it ended before its end, or it wrote "
                           "its report elsewhere and its last line said where.\r\n", why);
}

// Beside the runner, unless it runs from a disc or another place it cannot
// write to, or its folder is not found to be the one it runs from; then in
// the user's temporary folder, where the trees were, and why says why.
// Empty where it could be written nowhere.
static std::string WriteReport(const Output &out, std::string &why)
{
    return ReplaceBesideTheRunner(out.file, why) ? BesideTheRunner() : WriteInTemporaryFolder(out.file);
}

// The report's path is the last line, always: the workflow reads it there.
static void SayWhere(Output &out, const std::string &path, const std::string &why)
{
    if (!why.empty())
        out.Line("The report is not beside the runner: " + why + ".");
    out.Line(path.empty() ? "The report could not be written, neither beside the runner nor in the temporary folder."
                          : "Report: " + path);
}

// A console of the runner's own, where a person can answer (see console.h),
// stays open until a key is pressed, for ten minutes at most. A double-click
// shows no exit code: the lines say it, and what to do next.
static void StopWatchingSession();

static int Finish(Output &out, bool ownConsole, int status)
{
    StopWatchingSession();
    for (const std::string &line : ClosingLines(out, status))
        out.Line(line);
    std::string why, path = WriteReport(out, why);
    concluded = status;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    bool wait = PersonCanAnswer(ownConsole, in);
    if (wait)
        out.Line("Press a key to close this window; it closes by itself in ten minutes.");
    SayWhere(out, path, why);
    if (!wait)
        return status;
    FlushConsoleInputBuffer(in);
    DWORD start = GetTickCount(), limit = 600000, n;
    for (DWORD waited = 0; waited < limit && WaitForSingleObject(in, limit - waited) == WAIT_OBJECT_0;
         waited = GetTickCount() - start) {
        INPUT_RECORD record;
        if (ReadConsoleInputW(in, &record, 1, &n) && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            break;
    }
    return status;
}

// The folder's files, each of which the runner needs: one started from a
// zip, or copied alone, finds none of the others.
static std::vector<std::string> FolderFiles()
{
    std::vector<std::string> files;
    for (const Deliverable &l : DELIVERABLES)
        files.push_back(std::string(l.name) + ".exe");
    files.push_back(PROBE);
    files.push_back(ADMIN_PROBE);
    return files;
}

static bool Complete(Output &out)
{
    HANDLE folder = RunnerFolder();
    DWORD error = GetLastError();
    if (!folder) {
        out.Line("The runner's folder " + RunnerFolderPath() + " could not be opened (" + ErrorText(error) +
                 "). No case was tried.");
        return false;
    }
    std::string missing;
    for (const std::string &file : FolderFiles())
        if (!RunnerHas(file))
            missing += (missing.empty() ? "" : ", ") + file;
    if (missing.empty())
        return true;
    out.Line("Missing beside the runner, in " + RunnerFolderPath() + ": " + missing + ". Copy or extract the whole "
             "field-test folder, and start fieldtest.exe in it. No case was tried.");
    return false;
}

static std::string DigestText(const std::string &digest)
{
    return digest.empty() ? "none (no Windows program)" : digest;
}

// The stand-ins are the instruments that every verdict reads, and one of
// them runs elevated: one that is not what the build made voids the run.
// A launcher that is not may be a distributor's own, its icon changed by
// hand: it is tried where nothing lends it elevation (Unlent).
static bool AsBuilt(Output &out)
{
    bool standIns = true;
    for (const std::string &file : FolderFiles()) {
        if (IsBuilt(file))
            continue;
        std::string which = file + " is not the one this runner was built with: its image digest is " +
                            DigestText(FolderDigest(file)) + ", the build's " + BuiltDigest(file);
        if (IsLauncher(file)) {
            out.Line("NOTE: " + which + ". A distributor may have changed it (its icon, say): it is tried only in the "
                     "cases that lend it no elevation.");
            continue;
        }
        out.Line(which + ".");
        standIns = false;
    }
    if (!standIns)
        out.Line("Another program may have replaced a file of the folder " + RunnerFolderPath() + ". Copy or "
                 "extract the whole field-test folder again, and start fieldtest.exe in it. No case was tried.");
    return standIns;
}

static void TryEveryCase(Runner &r)
{
    for (const Deliverable &l : DELIVERABLES) {
        std::string name = l.name;
        for (const AsFromTheTop &a : AS_FROM_THE_TOP)
            FromTheTop(r, l, a, name + ", " + a.what);
        WithoutTarget(r, l, name + ", from a folder that lacks its target");
        EndedFromOutside(r, l, name + ", ended from outside while it waits");
    }
    Consent(r, "startproduct, a target that asks for administrator rights");
    Installer(r, "startsetup, where Windows takes it for an installer");
    Headers(r, "the launchers' headers");
}

static std::string Left()
{
    std::string left;
    for (const std::string &tree : TreesLeft())
        left += (left.empty() ? "" : ", ") + tree;
    return left.empty() ? "none" : left;
}

// The temporary folder must hold the deepest tree of the run, stand-in and
// all, and let a program run there, before any tree is made for a case:
// missing, read-only, full, too deep, or barred to programs by a policy or
// a guard, it would fail every case for a reason of its own.
static bool TempFolderHoldsTrees(Runner &r)
{
    const Deliverable *deepest = &DELIVERABLES[0];
    for (const Deliverable &l : DELIVERABLES)
        deepest = strlen(l.target) > strlen(deepest->target) ? &l : deepest;
    std::string folder, fault = "Windows gives no usable path for it";
    for (const AsFromTheTop &a : AS_FROM_THE_TOP)
        folder = strlen(a.folder) > folder.size() ? a.folder : folder;
    std::string temp;
    DWORD error = FindTreesFolder(temp), refusal = 0;
    if (!error) {
        Tree tree(*deepest, folder);
        tree.PlaceTarget(PROBE);
        error = tree.error;
        fault = tree.fault;
        refusal = error ? 0 : StartTarget(tree);
    }
    r.folderRuns = !error && !refusal;
    if (r.folderRuns)
        return true;
    std::string named = "The temporary folder " + (temp.empty() ? std::string("(none)") : temp),
                end = error == ERROR_INVALID_NAME ? DotOrSpaceEnd(temp) : "", drive = DriveRefusalLine(error, temp);
    if (!drive.empty())
        r.out.Line(drive);
    else if (!end.empty())
        r.out.Line(named + " has a folder on its path whose name ends in a dot or a space: \"" + end + "\". Windows "
                   "would start the test's programs by a path without that end, from another folder. Set TMP and "
                   "TEMP to a folder without such a name on its path (see exit code 2 in README.txt), and start "
                   "fieldtest.exe again. No case was tried.");
    else if (refusal)
        r.out.Line(named + " lets no program run: Windows refused to start the test's stand-in there (" +
                   ErrorText(refusal) + "), as a policy or a guard of this Windows does (software restriction "
                   "policies, AppLocker, App Control, an antivirus program). Set TMP and TEMP to a folder where "
                   "programs may run, and start fieldtest.exe again. No case was tried.");
    else
        r.out.Line(named + " cannot hold the test's trees: " + fault + " (" + ErrorText(error) + "). Set TMP and "
                   "TEMP to a folder where you may write and programs may run, and start fieldtest.exe again. No "
                   "case was tried.");
    return false;
}

static void Conclude(Runner &r)
{
    r.out.Line("Trees left in the temporary folder: " + Left());
    if (!r.out.tried)
        r.out.Line("No case could be tried on this Windows; each line above says why.");
    r.out.Line(r.out.failures ? std::to_string(r.out.failures) + " case(s) failed" : "No case failed");
}

// The run cut short, by its console's closing, Ctrl+C, or the end of the
// session: Windows gives seconds. The stand-ins are released and the trees
// removed, and the report says so; the runner ends as Ctrl+C ends a program.
// From then on the run is this thread's alone: the main thread, whose cases
// would fail for want of their trees, stops at its next line, neither
// concluding nor ending the process with a code of its own.
static Runner *running;

// Windows ends a program five seconds after its console was closed, and
// soon after the session's end; after Ctrl+C it waits. A launcher started
// from a tree just before then ends only once its stand-in has, which on
// a busy machine takes seconds.
static const DWORD BEFORE_WINDOWS_ENDS_IT_MS = 3000, AFTER_CTRL_C_MS = 15000;

static void CutShort(const char *why, DWORD removalMs = BEFORE_WINDOWS_ENDS_IT_MS)
{
    static LONG once;
    // A second event, which Windows would end the process after, waits for
    // the first one's clean-up to end it.
    while (InterlockedExchange(&once, 1))
        Sleep(INFINITE);
    // Ctrl+C at the closing key wait is the key.
    if (concluded >= 0)
        ExitProcess(concluded);
    running->out.Close();
    // Nothing may leave this thread, which Windows started; a fault of the
    // clean-up is told after the run's lines.
    Output report;
    Guarded(report, [&] { ReleaseAndRemoveTrees(removalMs); });
    Guarded(report, [&] {
        report.file = running->out.Text() + report.file;
        report.Line("The run was cut short: " + std::string(why) + ". Trees left in the temporary folder: " + Left());
    });
    Guarded(report, [&] {
        report.Line(ExitLine(report.internalError ? INTERNAL_ERROR : STATUS_CONTROL_C_EXIT));
        std::string why, path = WriteReport(report, why);
        SayWhere(report, path, why);
    });
    StopWatchingSession();
    ExitProcess(report.internalError ? INTERNAL_ERROR : STATUS_CONTROL_C_EXIT);
}

static BOOL WINAPI OnConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_CLOSE_EVENT: CutShort("its window was closed"); break;
    case CTRL_LOGOFF_EVENT: CutShort("the user logged off"); break;
    case CTRL_SHUTDOWN_EVENT: CutShort("Windows shut down"); break;
    default: CutShort("Ctrl+C or Ctrl+Break was pressed", AFTER_CTRL_C_MS); break;
    }
    return TRUE;
}

// A program that has loaded user32 gets no console event at log-off or
// shut-down; a top-level window, never shown, hears of them instead.
static LRESULT CALLBACK SessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_ENDSESSION && wParam)
        CutShort(lParam & ENDSESSION_LOGOFF ? "the user logged off" : "Windows shut down");
    return DefWindowProcW(window, message, wParam, lParam);
}

static void WatchSessionEnd()
{
    WNDCLASSW session = {};
    session.lpfnWndProc = SessionWindowProc;
    session.hInstance = GetModuleHandleW(NULL);
    session.lpszClassName = L"fieldtest-session";
    if (!RegisterClassW(&session) ||
        !CreateWindowExW(0, session.lpszClassName, L"", 0, 0, 0, 0, 0, NULL, NULL, session.hInstance, NULL))
        return;
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0)
        DispatchMessageW(&message);
}

// An exception that left the thread would end the runner without its
// report; the run goes on without the watch instead.
static DWORD WINAPI WatchSession(void *)
{
    try {
        WatchSessionEnd();
    } catch (...) {
    }
    return 0;
}

static HANDLE watcher;
static DWORD watcherId;

static void CleanUpWhenCutShort(Runner &r)
{
    running = &r;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    watcher = CreateThread(NULL, 0, WatchSession, NULL, 0, &watcherId);
}

// Once the trees are gone, the window goes, before the runner ends: Wine's
// desktop program, started for the desktop that the window is on, can
// outlive a program that ends while its window still exists.
static void StopWatchingSession()
{
    if (!watcher || GetCurrentThreadId() == watcherId)
        return;
    // The thread may not have its message queue yet.
    for (int tries = 0; tries < 20 && WaitForSingleObject(watcher, 0) == WAIT_TIMEOUT; tries++)
        if (!PostThreadMessageW(watcherId, WM_QUIT, 0, 0) || WaitForSingleObject(watcher, 50) == WAIT_TIMEOUT)
            Sleep(50);
    CloseHandle(watcher);
    watcher = NULL;
}

// A step that overran cuts the run short as a closed window does. The
// trees have their time before the watch takes the clean-up's own call
// for stalled.
static_assert(BEFORE_WINDOWS_ENDS_IT_MS < WatchLimits{}.cleanUpMs / 2, "the trees' removal is not cut short");

static void CutShortForOverrun(const char *why)
{
    CutShort(why);
}

// The cases, from a folder and a temporary folder that can hold them.
static void TryTheFolder(Runner &r, const std::string &librarySearch)
{
    r.out.Line("Field test of startproduct.exe and startsetup.exe");
    if (!Complete(r.out) || !AsBuilt(r.out) || !TempFolderHoldsTrees(r))
        return;
    r.token = ActAsParent();
    r.facts = ReadFacts(FolderFiles(), librarySearch);
    for (const std::string &line : r.facts.lines)
        r.out.Line(line);
    r.out.Line("");
    r.out.StartTiming();
    TryEveryCase(r);
    Conclude(r);
}

// The runner for the thread that Windows starts when the run is cut
// short, alive until the process ends.
static Runner &TheRunner()
{
    static Runner r;
    return r;
}

// The watch starts before the first step, the report's first write.
static int Run()
{
    ForgetStandInSettings();
    std::string librarySearch = RestrictLibrarySearch();
    Runner &r = TheRunner();
    CleanUpWhenCutShort(r);
    WatchTheSteps(r.out, concluded, CutShortForOverrun);   // ignore errors: without a thread, the run goes unwatched
    ReplaceEarlierReport();
    bool ownConsole = OwnConsole((ConsoleProcessList)SystemFunction("kernel32.dll", "GetConsoleProcessList"),
                                 GetStdHandle(STD_OUTPUT_HANDLE));
    if (!Guarded(r.out, [&] { TryTheFolder(r, librarySearch); }))
        Guarded(r.out, [&] { r.out.Line("Trees left in the temporary folder: " + Left()); });
    return Finish(r.out, ownConsole, ExitStatus(r.out));
}

// Run says an internal error itself, wherever it can; one that escapes it
// still ends the run with its code, not abort's.
int main()
{
    try {
        return Run();
    } catch (...) {
        return INTERNAL_ERROR;
    }
}
