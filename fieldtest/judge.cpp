#include "judge.h"
#include <algorithm>
#include "companions.h"
#include "form.h"
#include "harness.h"
#include "launcher.h"
#include "runner_files.h"
#include "text.h"

// Whatever a line holds, it stays one line, which shows what it holds.
void Show(const std::string &text)
{
    std::wstring wide = Wide(text + "\n");
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode, n;
    if (GetConsoleMode(out, &mode))
        WriteConsoleW(out, wide.data(), (DWORD)wide.size(), &n, NULL);
    else
        WriteFile(out, text.data(), (DWORD)text.size(), &n, NULL), WriteFile(out, "\r\n", 2, &n, NULL);
}

void Output::Line(const std::string &raw)
{
    std::string text = Clean(raw);
    bool taken;
    {
        Locked locked;
        taken = !closed;
        if (taken) {
            file += text + "\r\n";
            lastLine = GetTickCount();
        }
    }
    // The thread that closed it ends the process; a console that another
    // program no longer reads must not keep it waiting under the lock.
    while (!taken)
        Sleep(INFINITE);
    Show(text);
}

void Output::Close()
{
    InterlockedExchange(&closed, 1);
}

std::string Output::Text() const
{
    Locked locked;
    return file;
}

std::string CodeText(DWORD code)
{
    std::string message = code ? MessageText(code) : "";
    return std::to_string(code) + (message.empty() ? "" : " (" + message + ")");
}

std::string ErrorText(DWORD code)
{
    return "error " + CodeText(code);
}

// The launcher's exit code, where it has one: a launcher that has not ended
// has none, whatever GetExitCodeProcess says (259).
static std::string ExitText(const Outcome &o)
{
    return o.ended ? "the launcher's exit code " + CodeText(o.exitCode) : "the launcher did not end";
}

std::string Field(const Outcome &o, const char *key)
{
    auto value = o.report.find(key);
    return value == o.report.end() ? "" : value->second;
}

// What every start of the target by CreateProcessA gives it.
static void ExpectStartOfTarget(Faults &f, const Outcome &o, const Tree &tree)
{
    f.Expect("command line", Field(o, "command_line"), "\"" + std::string(tree.launcher.target) + "\"");
    f.Expect("current directory", Lower(Field(o, "current_directory")), Lower(tree.top));
    f.Expect("start-up flags", Field(o, "startup_flags"), std::to_string(STARTF_USESHOWWINDOW));
    f.Expect("show state", Field(o, "show_window"), std::to_string(SW_SHOW));
    f.Expect("handles inherited from the launcher", Field(o, "inherited_handles"), "0");
}

// The launcher waits for its child's process, however long it runs, and
// then ends with 0.
static void ExpectWaited(Faults &f, const Outcome &o)
{
    if (o.endedBeforeChild)
        f.Add("the launcher ended before its child");
    if (!o.ended)
        f.Add("the launcher did not end after its child");
    else
        f.Expect("exit code", CodeText(o.exitCode), "0");
}

// What the README promises of a start from the tree's top folder.
std::string Unlike(const Runner &r, const Outcome &o, const Tree &tree)
{
    if (!o.started)
        return "the launcher did not start (" + ErrorText(o.startError) + ")";
    if (!o.child)
        return "no child started; " + ExitText(o);
    Faults f;
    ExpectStartOfTarget(f, o, tree);
    f.Expect(std::string("the child's ") + TOKEN_VARIABLE, Field(o, "token"), r.token);
    ExpectWaited(f, o);
    return f.text;
}

std::string Seen(const Outcome &o)
{
    return "the launcher ended with " + CodeText(o.exitCode) + " after its child";
}

bool TakenForInstaller(const Outcome &o)
{
    return !o.started && o.startError == ERROR_ELEVATION_REQUIRED;
}


// Access denied (5) is a refusal only where the runner's own start of the
// file met it: through the shell, it is also how Windows refuses an
// elevation by policy.
static bool Forbidden(DWORD code, bool ownStart)
{
    return RefusedByWindows(code) || (ownStart && code == ERROR_ACCESS_DENIED);
}

static const char TRY_ELSEWHERE[] = "Try again from a command prompt with TMP and TEMP set to a folder where "
                                    "programs may run";

// A tree that could not be made, whole, gives no case: a guard of Windows
// may have taken a copy away, or the disc filled up.
bool Unmade(Runner &r, const Tree &tree, const std::string &c)
{
    if (tree.fault.empty())
        return false;
    std::string what = tree.fault + " (" + ErrorText(tree.error) + ")";
    if (Forbidden(tree.error, false)) {
        r.out.NotApplicable(c, what + ": a policy or a guard of this Windows, not the launcher. " + TRY_ELSEWHERE);
        return true;
    }
    r.out.Fail(c, "the test's tree could not be made: " + what);
    return true;
}

// Once the stand-in is known to run in the temporary folder, a refusal of a
// launcher's file by a policy or a guard is about that file: its signature,
// its hash, its reputation.
static void RefusedFile(Runner &r, const std::string &c, const std::string &file, DWORD code,
                        const std::string &where)
{
    r.out.refused.push_back(file);
    r.out.NotApplicable(c, "Windows refused the file " + file + " itself" + where + " (" + ErrorText(code) +
                               "): a policy or a guard of this Windows judged the file, since the stand-in runs "
                               "in the same folder; it needs a signature that this Windows accepts (see \"Signing\" "
                               "in the README)");
}

// The attachment manager and SmartScreen check a file of the Internet zone
// only where the shell starts it; the runner's own files carry that mark.
static void MarkedFile(Runner &r, const std::string &c, const std::string &file, DWORD code)
{
    r.out.NotApplicable(c, "Windows refused " + file + " on the shell's way (" + ErrorText(code) + "), and the "
                           "runner's files carry the mark of the web (a download's zone), which the shell checks. "
                           "Remove it (the file's Properties, \"Unblock\", or Unblock-File in PowerShell) from the "
                           "zip before extracting it, or from every file of the folder, and start the runner again");
}

// A guard's refusal of a file of the folder, once the stand-in is known to
// run there: on the shell's way, the mark of the web where the runner's
// files carry it, else the file itself.
static void RefusedByAGuard(Runner &r, const std::string &c, const std::string &file, DWORD code, bool shellsWay)
{
    if (shellsWay && r.facts.markOfTheWeb)
        MarkedFile(r, c, file, code);
    else
        RefusedFile(r, c, file, code, shellsWay ? " on the shell's way" : "");
}

// The numbers that the stand-in writes, as its own types hold them; another
// value is none that it wrote. Absent ones are judged where they are
// expected.
struct StandInNumber {
    const char *key;
    unsigned long long least, most;
    const char *what;
};

static const StandInNumber STAND_IN_NUMBERS[] = {
    {"pid", 1, 0xFFFFFFFF, "a process id"},
    {"startup_flags", 0, 0xFFFFFFFF, "a set of start-up flags"},
    {"show_window", 0, 0xFFFF, "a show state"},
    {"inherited_handles", 0, 0x7FFFFFFF, "a count of handles"},
    {"late_window_visible", 0, 1, "0 or 1"},
};

static bool Within(const std::string &text, const StandInNumber &n)
{
    unsigned long long value;
    return ParseUnsigned(text, n.most, value) && value >= n.least;
}

// Each value of the stand-in's report that it cannot have written, named.
static std::string UnlikeTheStandIn(const Outcome &o)
{
    Faults f;
    for (const StandInNumber &n : STAND_IN_NUMBERS) {
        auto value = o.report.find(n.key);
        if (value != o.report.end() && !Within(value->second, n))
            f.Add("the stand-in's " + std::string(n.key) + " \"" + value->second + "\" is not " + n.what);
    }
    std::string elevated = Field(o, "elevated");
    if (!elevated.empty() && elevated != "0" && elevated != "1" && elevated != "unknown")
        f.Add("the stand-in's elevated \"" + elevated + "\" is not 0, 1 or unknown");
    return f.text;
}

// The case cannot be tried here: its tree could not be made, Windows takes
// startsetup for an installer (startproduct must never fail so), or will
// not run the launcher or the stand-in in the temporary folder. For the
// stand-in, the runner starts it itself, so that a launcher's own failure
// is not taken for Windows'.
bool Inapplicable(Runner &r, const Outcome &o, Tree &tree, const std::string &c)
{
    if (Unmade(r, tree, c))
        return true;
    std::string unlike = UnlikeTheStandIn(o);
    if (!unlike.empty()) {
        r.out.Fail(c, unlike);
        return true;
    }
    if (TakenForInstaller(o) && tree.launcher.name == std::string("startsetup")) {
        r.out.NotApplicable(c, "Windows takes this launcher for an installer and starts it only elevated (" +
                                   ErrorText(ERROR_ELEVATION_REQUIRED) + "); see the installer case");
        return true;
    }
    std::string what = tree.launcher.name;
    DWORD refusal = o.started ? 0 : o.startError;
    bool ownStart = !o.throughShell, launcher = true;
    if (o.started && !o.child && o.ended && o.exitCode) {
        refusal = StartTarget(tree);
        what = "the stand-in";
        ownStart = true;
        launcher = false;
    }
    if (!Forbidden(refusal, ownStart))
        return false;
    if (launcher && (r.folderRuns || (o.throughShell && r.facts.markOfTheWeb)))
        RefusedByAGuard(r, c, what + ".exe", refusal, o.throughShell);
    else
        r.out.NotApplicable(c, "Windows will not run " + what + " in the temporary folder (" + ErrorText(refusal) +
                                   "): a policy or a guard of this Windows, not the launcher. " + TRY_ELSEWHERE);
    return true;
}

bool WithoutUac(Runner &r, const std::string &c)
{
    std::string why;
    if (Predict(r.facts, why) != Elevation::NO_UAC)
        return false;
    r.out.NotApplicable(c, why + ", so that nothing elevates a program and nothing asks");
    return true;
}

std::string DriveRefusalLine(DWORD error, const std::string &folder)
{
    std::string named = "The temporary folder " + folder;
    if (error == ON_A_NETWORK_DRIVE)
        return named + " lies on a network drive, whose server, not this Windows, says what a program starts from: "
                       "a case could start other bytes than the test wrote and checked there. Set TMP and TEMP to a "
                       "folder on a local drive (see exit code 2 in README.txt), and start fieldtest.exe again. No "
                       "case was tried.";
    if (error == WITHOUT_PERMISSIONS)
        return named + " lies on a drive that keeps no permissions (FAT, say), where any program of yours could "
                       "change what this elevated run starts with administrator rights. Set TMP and TEMP to a folder "
                       "on an NTFS drive (see exit code 2 in README.txt) and start fieldtest.exe again, or start it "
                       "without elevation. No case was tried.";
    return "";
}

bool Unlent(Runner &r, const Deliverable &launcher, bool elevates, const std::string &c)
{
    std::string file = std::string(launcher.name) + ".exe";
    bool elevated = r.facts.elevated == "1";
    if (IsBuilt(file) || !(elevates || elevated))
        return false;
    r.out.NotApplicable(c, file + " is not the one this runner was built with (see the note above), and " +
                               (elevated ? std::string("the runner is elevated, so that it would run elevated")
                                         : "the case may have Windows elevate it or what it starts") +
                               ": only what the build made is tried where elevation may be lent");
    return true;
}

// What the README promises of a target that asks for administrator rights
// once it has started: it runs elevated, and the launcher waits for it.
// Started by the shell, it gets the shell's command line and show state and
// the elevated account's environment; by startsetup once elevated, it
// starts as from the top folder.
static std::string ElevatedUnlike(const Outcome &o, const Tree &tree, bool byCreateProcess)
{
    Faults f;
    f.Expect("child elevated", Field(o, "elevated"), "1");
    if (byCreateProcess)
        ExpectStartOfTarget(f, o, tree);
    else
        f.Expect("child's current directory", Lower(Field(o, "current_directory")), Lower(tree.top));
    ExpectWaited(f, o);
    return f.text;
}

static std::string SeenElevated(const Outcome &o)
{
    return "the child ran elevated in the top folder, with the command line " + Field(o, "command_line") +
           ", show state " + Field(o, "show_window") + " and start-up flags " + Field(o, "startup_flags") +
           "; " + Seen(o);
}

// A prompt that nobody answered may still be on screen, and a late "Yes"
// would still start what it asked for.
static const char DECLINE_LATE[] = "Decline the prompt of Windows' if it is still on screen; the case's tree is "
                                   "kept until the shell returns or the run ends, and the report names it";

// Where Windows elevates only programs whose signature it trusts, it refuses
// one whose certificate does not chain to a trusted root, or has expired,
// with this code ("A referral was returned from the server").
const DWORD UNTRUSTED_SIGNATURE = 8235;

// There, an elevation cannot be tried with a file that lacks such a
// signature, and a distributor's tree whose files lack one fails too.
static void SignedOnly(Runner &r, const std::string &c, const std::string &why)
{
    r.out.signedOnly = true;
    r.out.NotApplicable(c, "Windows elevates only programs whose signature it trusts here "
                           "(ValidateAdminCodeSignatures 1), and " + why);
}

// Where Windows was to elevate without asking, nobody could say no: a
// cancelled start is Windows' own, and tells nothing of the launcher, which
// only a child that ran elevated would.
static void CancelledUnasked(Runner &r, const std::string &c, const std::string &why, const std::string &seen)
{
    r.out.NotApplicable(c, "nobody was to be asked (" + why + "), and Windows cancelled the start itself: " + seen +
                               ". Only a child that runs elevated shows what the launcher does");
}

// An elevated start that ended with code and no child: declined, refused as
// foretold, cancelled by Windows where nobody was asked, refused for its
// signature, or a fault. seen says where the code came from; file is what
// the shell was to start; why, what foretold e.
static void JudgeNoChild(Runner &r, const std::string &c, Elevation e, const std::string &why, DWORD code,
                         const std::string &seen, const char *file)
{
    bool foretold = e == Elevation::REFUSED;
    if (code == ERROR_CANCELLED && e == Elevation::SILENT)
        return CancelledUnasked(r, c, why, seen);
    if (code == ERROR_CANCELLED)
        return r.out.Pass(c, std::string(foretold ? "refused, as foretold" : "declined") + "; " + seen);
    if (foretold && code == ERROR_ACCESS_DENIED)
        return r.out.Pass(c, "refused, as foretold; " + seen);
    if (code == UNTRUSTED_SIGNATURE && r.facts.validateAdminCodeSignatures == "1")
        return SignedOnly(r, c, "refused: " + seen + ", as for a certificate that does not chain to a root that "
                                "it trusts");
    if (Forbidden(code, false))
        return RefusedByAGuard(r, c, file, code, true);
    r.out.Fail(c, seen + "; expected 1223 when declined" + (foretold ? " or 5 when refused" : ""));
}

// User Account Control off, by EnableLUA 0, was foretold for a standard
// user, whose token is the same either way; but Windows asked, or elevated:
// the setting waits for a restart.
static bool UacStillRuns(const Facts &f, const Outcome &o)
{
    bool standardUser = f.elevationType == "default" && !f.administrator;
    bool declined = (!o.started && o.startError == ERROR_CANCELLED) ||
                    (o.ended && !o.child && o.exitCode == ERROR_CANCELLED);
    return standardUser && f.enableLua == "0" && (declined || Field(o, "elevated") == "1");
}

// How an elevated start came out, against what the person running the test
// was told. Only a refusal passes where one was foretold, and only a start
// that waits for its program where User Account Control is off.
void JudgeElevatedStart(Runner &r, const std::string &c, const Outcome &o, const Tree &tree,
                        const char *how, const char *file, bool byCreateProcess)
{
    std::string why;
    Facts facts = r.facts;
    if (UacStillRuns(facts, o)) {
        facts.enableLua = "1";
        r.out.Line("NOTE: Windows asked, or elevated, although EnableLUA is 0: User Account Control runs until "
                   "Windows restarts, so the case is judged as an elevation");
    }
    Elevation e = Predict(facts, why);
    if (e == Elevation::OWN_RIGHTS)
        return r.out.Judge(c, Unlike(r, o, tree), Seen(o));
    std::string minutes = std::to_string(CONSENT_LIMIT_MS / 60000) + " minutes";
    if (o.noAnswer)
        return r.out.Fail(c, "no answer: the shell had not returned after " + minutes + ". " + DECLINE_LATE);
    if (!o.started)
        return JudgeNoChild(r, c, e, why, o.startError,
                            std::string(how) + " did not run (" + ErrorText(o.startError) + ")", file);
    if (!o.child && !o.ended)
        return r.out.Fail(c, "no answer: no child, and the launcher had not ended after " + minutes + ". " +
                                 DECLINE_LATE);
    if (!o.child)
        return JudgeNoChild(r, c, e, why, o.exitCode,
                            "the launcher started nothing and ended with " + CodeText(o.exitCode), file);
    r.out.Judge(c, ElevatedUnlike(o, tree, byCreateProcess), SeenElevated(o));
}

int ExitStatus(const Output &out)
{
    if (out.internalError)
        return INTERNAL_ERROR;
    if (out.failures)
        return 1;
    if (!out.refused.empty())
        return 3;
    return out.tried ? 0 : 2;
}

// Windows elevates only signed programs where this policy is set; the
// stand-in is signed only where the build signs.
bool Unelevatable(Runner &r, const std::string &c, const char *file)
{
    const std::string *bytes = RunnerFile(file);
    if (r.facts.validateAdminCodeSignatures != "1" || (bytes && CarriesSignature(*bytes)))
        return false;
    SignedOnly(r, c, std::string(file) + " is unsigned");
    return true;
}

void InternalError(Output &out, const char *what) noexcept
{
    out.internalError = true;
    try {
        out.Line(std::string("INTERNAL ERROR: the runner failed (") + what + ") and stopped here; what the lines "
                 "above say stands, and the cases that are not there were not tried. Please send this report to "
                 "whoever gave you the field test.");
    } catch (...) {
        // The report and the exit code still say it.
    }
}

std::string ExitLine(DWORD status)
{
    const char *meaning;
    switch (status) {
    case 0: meaning = "no case failed, and cases were tried. Send the report if you were asked to"; break;
    case 1: meaning = "a case failed; see the FAIL lines above. Send the report to whoever gave you the field test"; break;
    case 2: meaning = "no case could be tried; the lines above say why. Mend that (README.txt, section 6) and start "
                      "fieldtest.exe again"; break;
    case 3: meaning = "Windows refused a file of the folder for itself, and no case failed. Send the report to whoever "
                      "gave you the field test"; break;
    case INTERNAL_ERROR: meaning = "an error of the runner's own ended the run early; see INTERNAL ERROR above. Send the "
                                   "report; a copy of it kept, you may start fieldtest.exe once more, which replaces "
                                   "it"; break;
    case STATUS_CONTROL_C_EXIT: meaning = "the run was cut short before its end. Start fieldtest.exe again, and let it "
                                          "end"; break;
    default: meaning = "not one of the field test's codes"; break;
    }
    char code[32];
    snprintf(code, sizeof(code), status > 0xFFFF ? "%lu (0x%08lX)" : "%lu", (unsigned long)status, (unsigned long)status);
    return "Exit code " + std::string(code) + ": " + meaning + ".";
}

static std::string Distinct(const std::vector<std::string> &names)
{
    std::string list;
    for (size_t i = 0; i < names.size(); i++)
        if (std::find(names.begin(), names.begin() + i, names[i]) == names.begin() + i)
            list += (list.empty() ? "" : ", ") + names[i];
    return list;
}

// The runner's files stand for a distributor's: where Windows refused one
// of them, or would elevate it only signed, a tree's files that are not
// signed as this Windows asks fail here too.
static std::string ForTheDistributor(const Output &out)
{
    std::string what;
    if (!out.refused.empty())
        what = "Windows refused a file for itself (" + Distinct(out.refused) + "), and would refuse such files of a "
               "tree too unless they carry a signature it accepts";
    if (out.signedOnly)
        what += (what.empty() ? "" : "; ") + std::string("Windows elevates only programs whose signature it trusts "
                "(ValidateAdminCodeSignatures 1), so a tree's startsetup.exe, and a setup program that asks for "
                "administrator rights, cannot start unless signed with a certificate that chains to a root it "
                "trusts");
    return what.empty() ? "" : "FOR THE DISTRIBUTOR: on this Windows, " + what + ". Tell whoever ships the "
                               "launchers, and send them the report (see \"Signing\" in the README).";
}

std::vector<std::string> ClosingLines(const Output &out, DWORD status)
{
    std::vector<std::string> lines;
    std::string distributor = ForTheDistributor(out);
    if (!distributor.empty())
        lines.push_back(distributor);
    lines.push_back(ExitLine(status));
    return lines;
}
