// The field test: tries both launchers on the Windows it runs on, in trees
// of its own under the user's temporary folder, and says for each case
// whether they did what the README promises. It prints a line per case and
// writes the same lines to fieldtest-report.txt beside itself; it ends with
// 1 when a case failed. See README.md here.
#include <windows.h>
#include <stdio.h>
#include <string>
#include <vector>
#include "facts.h"
#include "form.h"
#include "launcher.h"
#include "trial.h"
#include "win2000.h"

static const char PROBE[] = "probe.exe";
static const char ADMIN_PROBE[] = "probe-admin.exe";   // asks for administrator rights

// Report lines go to the console as text of any script, and to the file in
// UTF-8.
struct Output {
    std::string file;
    int failures = 0;

    void Line(const std::string &text)
    {
        std::wstring wide = Wide(text + "\n");
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode, n;
        if (GetConsoleMode(out, &mode))
            WriteConsoleW(out, wide.data(), (DWORD)wide.size(), &n, NULL);
        else
            WriteFile(out, text.data(), (DWORD)text.size(), &n, NULL), WriteFile(out, "\r\n", 2, &n, NULL);
        file += text + "\r\n";
    }
    void Pass(const std::string &c) { Line("PASS: " + c); }
    void Fail(const std::string &c, const std::string &what)
    {
        failures++;
        Line("FAIL: " + c + ": " + what);
    }
    void NotApplicable(const std::string &c, const std::string &why) { Line("NOT APPLICABLE: " + c + ": " + why); }
    void Judge(const std::string &c, const std::string &faults)
    {
        faults.empty() ? Pass(c) : Fail(c, faults);
    }
};

// "what: saw X, expected Y" for each difference, joined.
struct Faults {
    std::string text;
    void Expect(const std::string &what, const std::string &seen, const std::string &expected)
    {
        if (seen != expected)
            Add(what + " " + (seen.empty() ? "(none)" : seen) + ", expected " + expected);
    }
    void Add(const std::string &fault) { text += (text.empty() ? "" : "; ") + fault; }
};

// Empty for what the probe did not report.
static std::string Field(const Outcome &o, const char *key)
{
    auto value = o.report.find(key);
    return value == o.report.end() ? "" : value->second;
}

// Windows compares file names without regard to case.
static std::string Lower(const std::string &s)
{
    std::wstring wide = Wide(s);
    CharLowerBuffW(&wide[0], (DWORD)wide.size());
    return Utf8(wide);
}

// What the README promises of a start from the tree's top folder.
static std::string Unlike(const Outcome &o, const Tree &tree)
{
    Faults f;
    if (!o.started)
        return "the launcher did not start (error " + std::to_string(o.startError) + ")";
    if (!o.child)
        return "no child started; the launcher's exit code " + std::to_string(o.exitCode);
    f.Expect("command line", Field(o, "command_line"), "\"" + std::string(tree.launcher.target) + "\"");
    f.Expect("current directory", Lower(Field(o, "current_directory")), Lower(tree.top));
    f.Expect("start-up flags", Field(o, "startup_flags"), std::to_string(STARTF_USESHOWWINDOW));
    f.Expect("show state", Field(o, "show_window"), std::to_string(SW_SHOW));
    if (o.endedBeforeChild)
        f.Add("the launcher ended before its child");
    if (!o.ended)
        f.Add("the launcher did not end after its child");
    else
        f.Expect("exit code", std::to_string(o.exitCode), "0");
    return f.text;
}

// Windows takes startsetup for an installer where installer detection is
// on: the runner, unelevated, cannot start it without consent.
static bool TakenForInstaller(const Outcome &o)
{
    return !o.started && o.startError == ERROR_ELEVATION_REQUIRED;
}

static const char INSTALLER[] =
    "Windows takes this launcher for an installer and starts it only elevated (error 740); see the installer case";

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

// The runner's start failed as Windows makes it fail for an installer: the
// case cannot be tried on startsetup here, and startproduct must never fail
// so.
static bool Inapplicable(Output &out, const Deliverable &l, const Outcome &o, const std::string &c)
{
    if (!TakenForInstaller(o) || l.name != std::string("startsetup"))
        return false;
    out.NotApplicable(c, INSTALLER);
    return true;
}

// Each of these must come out as a start from the top folder does.
struct AsFromTheTop {
    const char *what;
    const char *folder;             // the tree's top folder below the temporary one
    int show;                       // the launcher's show state, -1 for none
    const char *arguments;
};

static const AsFromTheTop AS_FROM_THE_TOP[] = {
    {"from the tree's top folder", "", -1, ""},
    {"started minimised and with arguments", "", SW_SHOWMINNOACTIVE, " /quiet \"an argument\""},
    {"in a folder whose name the ANSI code page cannot hold", NON_ANSI_FOLDER, -1, ""},
};

static void FromTheTop(Output &out, const Deliverable &l, const AsFromTheTop &a, const std::string &c)
{
    if (*a.folder && AnsiHolds(a.folder))
        out.Line("NOTE: this Windows' ANSI code page holds the folder's name " + std::string(a.folder) +
                 ", so the case shows less");
    Tree tree(l, a.folder);
    tree.PlaceTarget(PROBE);
    Outcome o = Try(tree, Start::PROCESS, a.show, a.arguments);
    if (!Inapplicable(out, l, o, c))
        out.Judge(c, Unlike(o, tree));
}

// From a folder without files\, and from one whose files\ lacks the target.
static void WithoutTarget(Output &out, const Deliverable &l, const std::string &c)
{
    Faults f;
    for (bool folders : {false, true}) {
        Tree tree(l);
        if (folders)
            MakeDirs(tree.top + "\\" + std::string(l.target).substr(0, std::string(l.target).find_last_of('\\')));
        Outcome o = Try(tree, Start::PROCESS);
        if (Inapplicable(out, l, o, c))
            return;
        std::string expected = std::to_string(folders ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        std::string where = folders ? "target's folder present" : "no files folder";
        if (!o.started || o.child)
            f.Add(where + ": " + (o.child ? "a child started" : "the launcher did not start"));
        else if (!o.ended)
            f.Add(where + ": the launcher did not end");
        else
            f.Expect(where + ": exit code", std::to_string(o.exitCode), expected);
    }
    out.Judge(c, f.text);
}

static void EndedFromOutside(Output &out, const Deliverable &l, const std::string &c)
{
    Tree tree(l);
    tree.PlaceTarget(PROBE);
    Outcome o = TryEndingTheLauncher(tree);
    if (Inapplicable(out, l, o, c))
        return;
    if (!o.child)
        return out.Fail(c, o.started ? "no child started" : "the launcher did not start");
    out.Judge(c, o.childRanOn ? "" : "the child ended with the launcher, expected it to run on");
}

static void Headers(Output &out, const std::string &c)
{
    Faults f;
    for (const LauncherForm &form : LAUNCHER_FORMS) {
        std::string file = ReadFileBytes(ModuleDir() + "\\" + form.name + ".exe");
        for (const std::string &fault : FormFaults(file, form, LAUNCHER_MACHINE))
            f.Add(std::string(form.name) + ".exe " + fault);
    }
    out.Judge(c, f.text);
}

// What the README promises of a target that asks for administrator rights
// once it has started: it runs elevated in the top folder, and the launcher
// waits for it.
static std::string ElevatedUnlike(const Outcome &o, const Tree &tree)
{
    Faults f;
    f.Expect("child elevated", Field(o, "elevated"), "1");
    f.Expect("child's current directory", Lower(Field(o, "current_directory")), Lower(tree.top));
    if (o.endedBeforeChild)
        f.Add("the launcher ended before its child");
    f.Expect("exit code", o.ended ? std::to_string(o.exitCode) : "none", "0");
    return f.text;
}

// How an elevated start came out, against what the person running the test
// was told.
static void JudgeElevatedStart(Output &out, const std::string &c, const Outcome &o, const Tree &tree,
                               const char *how)
{
    if (!o.started && o.startError == ERROR_CANCELLED)
        return out.Pass(c + std::string(": declined or refused; ") + how + " did not run");
    if (!o.started)
        return out.Fail(c, "the start failed with error " + std::to_string(o.startError));
    if (!o.child) {
        if (o.ended && o.exitCode == ERROR_CANCELLED)
            return out.Pass(c + ": declined or refused; the launcher ended with 1223 and started nothing");
        return out.Fail(c, "no child; the launcher's exit code " + std::to_string(o.exitCode) +
                                ", expected 1223 when declined");
    }
    std::string faults = ElevatedUnlike(o, tree);
    if (!faults.empty())
        return out.Fail(c, faults);
    out.Pass(c + ": the child ran elevated in the top folder, and the launcher ended with 0 after it");
}

static std::string Warn(Output &out, const Facts &facts, const char *what)
{
    std::string why;
    Elevation e = Predict(facts, why);
    out.Line(std::string("NOTE: ") + what + ". Windows should now " + Describe(e) + " (" + why +
             "). Accept or decline: either passes. The test waits " +
             std::to_string(CONSENT_LIMIT_MS / 60000) + " minutes at most.");
    return why;
}

// startproduct asks for no rights, so that CreateProcessA fails with 740
// for the target that does, and the launcher has the shell start it.
static void Consent(Output &out, const Facts &facts, const std::string &c)
{
    Tree tree(DELIVERABLES[0]);
    tree.PlaceTarget(ADMIN_PROBE);
    if (facts.elevated == "1") {
        Outcome o = Try(tree, Start::PROCESS);
        std::string faults = o.child ? ElevatedUnlike(o, tree) : "no child started";
        if (!faults.empty())
            return out.Fail(c, "started by an elevated runner: " + faults);
        return out.NotApplicable(c, "the runner is elevated, so that nothing asks for consent; the target "
                                    "started without it, elevated, in the top folder, and the launcher "
                                    "ended with 0 after it");
    }
    Warn(out, facts, "startproduct will start a program that asks for administrator rights");
    Outcome o = Try(tree, Start::PROCESS, -1, "", CONSENT_LIMIT_MS);
    if (o.child && Field(o, "elevated") != "1")
        return out.NotApplicable(c, "Windows started the target unelevated, without asking, as if its manifest "
                                    "asked for no rights" + std::string(facts.wine.empty() ? "" : " (Wine does)"));
    if (o.child && Field(o, "command_line") == "\"" + std::string(tree.launcher.target) + "\"")
        out.Line("NOTE: Windows elevated the target without asking, on the launcher's own start of it");
    JudgeElevatedStart(out, c, o, tree, "the target");
}

static void Installer(Output &out, const Facts &facts, const std::string &c)
{
    Tree tree(DELIVERABLES[1]);
    tree.PlaceTarget(PROBE);
    Outcome o = Try(tree, Start::PROCESS);
    if (o.started) {
        std::string faults = Unlike(o, tree);
        if (!faults.empty())
            return out.Fail(c, "started as any program: " + faults);
        return out.NotApplicable(c, "Windows does not take startsetup for an installer here" +
                                        std::string(facts.elevated == "1" ? " or the runner is elevated" : "") +
                                        ": it started as any program and did as from the top folder (child elevated: " +
                                        Field(o, "elevated") + ")");
    }
    if (!TakenForInstaller(o))
        return out.Fail(c, "the launcher did not start (error " + std::to_string(o.startError) + ")");
    out.Line("NOTE: Windows takes startsetup for an installer (error 740 without elevation).");
    Warn(out, facts, "startsetup will be started as a double-click starts it");
    Tree shellTree(DELIVERABLES[1]);
    shellTree.PlaceTarget(PROBE);
    JudgeElevatedStart(out, c, Try(shellTree, Start::SHELL, -1, "", CONSENT_LIMIT_MS), shellTree, "startsetup");
}

// Beside the runner, unless it runs from a disc or another place it cannot
// write to; then in the user's temporary folder, where the trees were.
static void WriteReport(Output &out)
{
    std::string path = ModuleDir() + "\\fieldtest-report.txt";
    WriteFileBytes(path, out.file);
    if (ReadFileBytes(path) == out.file)
        return;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path = Utf8(temp) + "fieldtest-report.txt";
    WriteFileBytes(path, out.file);
    out.Line("The report could not be written beside the runner; it is in " + path);
}

// Started by a double-click, the runner has a console of its own, which
// would close with it before anybody had read it.
static void KeepOwnConsoleOpen(Output &out)
{
    auto getConsoleProcessList =
        (DWORD(WINAPI *)(DWORD *, DWORD))SystemFunction("kernel32.dll", "GetConsoleProcessList");
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD ids[2], mode, n;
    if (!getConsoleProcessList || getConsoleProcessList(ids, 2) != 1 || !GetConsoleMode(in, &mode))
        return;
    out.Line("Press a key to close this window; it closes by itself in ten minutes.");
    FlushConsoleInputBuffer(in);
    DWORD start = GetTickCount(), limit = 600000;
    for (DWORD waited = 0; waited < limit && WaitForSingleObject(in, limit - waited) == WAIT_OBJECT_0;
         waited = GetTickCount() - start) {
        INPUT_RECORD record;
        if (ReadConsoleInputW(in, &record, 1, &n) && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            return;
    }
}

int main()
{
    Output out;
    out.Line("Field test of startproduct.exe and startsetup.exe");
    Facts facts = ReadFacts();
    for (const std::string &line : facts.lines)
        out.Line(line);
    out.Line("");
    for (const Deliverable &l : DELIVERABLES) {
        std::string name = l.name;
        for (const AsFromTheTop &a : AS_FROM_THE_TOP)
            FromTheTop(out, l, a, name + ", " + a.what);
        WithoutTarget(out, l, name + ", from a folder that lacks its target");
        EndedFromOutside(out, l, name + ", ended from outside while it waits");
    }
    Consent(out, facts, "startproduct, a target that asks for administrator rights");
    Installer(out, facts, "startsetup, where Windows takes it for an installer");
    Headers(out, "the launchers' headers");
    out.Line(out.failures ? std::to_string(out.failures) + " case(s) failed" : "No case failed");
    WriteReport(out);
    KeepOwnConsoleOpen(out);
    return out.failures ? 1 : 0;
}
