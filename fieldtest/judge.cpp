#include "judge.h"
#include "form.h"
#include "harness.h"
#include "launcher.h"

std::string CodeText(DWORD code)
{
    wchar_t *text = NULL;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             NULL, code, 0, (LPWSTR)&text, 0, NULL);
    std::wstring message = n ? std::wstring(text, n) : L"";
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return std::to_string(code) + (code && !message.empty() ? " (" + Utf8(message) + ")" : "");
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

// Windows compares file names without regard to case.
static std::string Lower(const std::string &s)
{
    std::wstring wide = Wide(s);
    CharLowerBuffW(&wide[0], (DWORD)wide.size());
    return Utf8(wide);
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


// The codes with which Windows, or a program that watches it, refuses to
// run a program where it lies, whoever starts it: an antivirus program
// (225, 226), software restriction policies or AppLocker (786, 1260), App
// Control and Smart App Control (4551, 4556, 4557, 4580, 4581).
static bool Forbidden(DWORD code)
{
    for (DWORD forbidden : {225u, 226u, 786u, 1260u, 4551u, 4556u, 4557u, 4580u, 4581u})
        if (code == forbidden)
            return true;
    return false;
}

// The case cannot be tried here: Windows takes startsetup for an installer
// (startproduct must never fail so), or will not run the launcher or the
// stand-in in the temporary folder. For the stand-in, the runner starts it
// itself, so that a launcher's own failure is not taken for Windows'.
bool Inapplicable(Runner &r, const Outcome &o, Tree &tree, const std::string &c)
{
    if (TakenForInstaller(o) && tree.launcher.name == std::string("startsetup")) {
        r.out.NotApplicable(c, "Windows takes this launcher for an installer and starts it only elevated (" +
                                   ErrorText(ERROR_ELEVATION_REQUIRED) + "); see the installer case");
        return true;
    }
    std::string what = tree.launcher.name;
    DWORD refusal = o.started ? 0 : o.startError;
    if (o.started && !o.child && o.ended && o.exitCode) {
        refusal = tree.StartTarget();
        what = "the stand-in";
    }
    if (!Forbidden(refusal))
        return false;
    r.out.NotApplicable(c, "Windows will not run " + what + " in the temporary folder (" + ErrorText(refusal) +
                               "): a policy or a guard of this Windows, not the launcher. Try again from a command "
                               "prompt with TMP and TEMP set to a folder where programs may run");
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

// How an elevated start came out, against what the person running the test
// was told. Where Windows was foretold to refuse, any refusal passes.
void JudgeElevatedStart(Runner &r, const std::string &c, const Outcome &o, const Tree &tree,
                               const char *how, bool byCreateProcess)
{
    std::string why;
    bool refusal = Predict(r.facts, why) == Elevation::REFUSED;
    const char *declined = refusal ? "refused, as foretold" : "declined or refused";
    if (!o.started) {
        if (o.startError == ERROR_CANCELLED || refusal)
            return r.out.Pass(c, std::string(declined) + "; " + how + " did not run (" + ErrorText(o.startError) + ")");
        return r.out.Fail(c, "the start failed with " + ErrorText(o.startError));
    }
    if (!o.child) {
        if (o.ended && (o.exitCode == ERROR_CANCELLED || (refusal && o.exitCode)))
            return r.out.Pass(c, std::string(declined) + "; the launcher started nothing and ended with " +
                                     CodeText(o.exitCode));
        return r.out.Fail(c, "no child; " + ExitText(o) + ", expected 1223 when declined");
    }
    r.out.Judge(c, ElevatedUnlike(o, tree, byCreateProcess), SeenElevated(o));
}

// Windows elevates only signed programs where this policy is set; the
// stand-in is signed only where the build signs.
bool Unelevatable(Runner &r, const std::string &c, const char *file)
{
    if (r.facts.validateAdminCodeSignatures != "1" || CarriesSignature(ReadFileBytes(ModuleDir() + "\\" + file)))
        return false;
    r.out.NotApplicable(c, std::string("Windows elevates only signed programs here (ValidateAdminCodeSignatures 1), "
                                       "and ") + file + " is unsigned");
    return true;
}
