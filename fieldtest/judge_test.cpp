// The verdicts that only Windows calls for: refusals that its policies make,
// foretold or not, and programs that it will not run where they lie. Wine
// refuses nothing of the kind, so the runner's judgement is tried here on
// outcomes made up to match what Windows does.
#include <gtest/gtest.h>
#include <algorithm>
#include "console.h"
#include "judge.h"
#include <shellapi.h>
#include "launcher.h"
#include "report.h"
#include "text.h"
#include <wintrust.h>

// A child of this program that finds this variable is given it as the
// temporary folder's path, before anything opens the folder.
static const char GIVEN_TEMP[] = "FIELDTEST_GIVEN_TEMP";
static const bool GIVEN_TEMP_READ = [] {
    static std::string given;
    wchar_t value[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(Wide(GIVEN_TEMP).c_str(), value, MAX_PATH);
    if (!n || n >= MAX_PATH)
        return false;
    given = Utf8(value);
    TempPathGiven = [](std::string &path) { path = given; };
    return true;
}();

// A child of this program that finds this variable is given its drive as
// Windows says it of a network share ("network") or a FAT drive ("fat").
static const char GIVEN_DRIVE[] = "FIELDTEST_GIVEN_DRIVE";
static const bool GIVEN_DRIVE_READ = [] {
    static std::string given;
    wchar_t value[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(Wide(GIVEN_DRIVE).c_str(), value, MAX_PATH);
    if (!n || n >= MAX_PATH)
        return false;
    given = Utf8(value);
    TreesDriveRead = [](bool &remote, bool &keepsPermissions) {
        remote = remote || given.find("network") != std::string::npos;
        keepsPermissions = keepsPermissions && given.find("fat") == std::string::npos;
    };
    return true;
}();

// Every tree of the tests lies in the user's temporary folder, as the
// runner's do.
static const bool TREES_FOLDER_FOUND = [] {
    std::string folder;
    return FindTreesFolder(folder) == 0;
}();

// What Windows was foretold to do with a program that asks for rights.
enum class Setting {
    CONSENT,        // an administrator, whom Windows asks for consent
    DENY,           // a standard user, whose requests Windows denies without asking
    SIGNATURES,     // the same administrator, where only trusted signatures are elevated
    LUA_OFF,        // User Account Control off: nothing is asked
    USER_LUA_OFF,   // a standard user, with EnableLUA 0, whose token is the same either way
    MARKED,         // the administrator, with the runner's files from the Internet zone
    SILENT,         // an administrator whom Windows elevates without asking (ConsentPromptBehaviorAdmin 0)
};

static Facts Foretelling(Setting s)
{
    Facts f;
    f.windowsMajor = 10;
    f.enableLua = s == Setting::LUA_OFF || s == Setting::USER_LUA_OFF ? "0" : "1";
    f.validateAdminCodeSignatures = s == Setting::SIGNATURES ? "1" : "0";
    f.markOfTheWeb = s == Setting::MARKED;
    f.administrator = s != Setting::DENY && s != Setting::USER_LUA_OFF;
    if (s == Setting::DENY || s == Setting::USER_LUA_OFF || s == Setting::LUA_OFF) {
        // With User Account Control off, an administrator's token is whole.
        f.elevationType = "default";
        f.consentUser = s == Setting::DENY ? "0" : "3";
    } else {
        f.elevationType = "limited";
        f.consentAdmin = s == Setting::SILENT ? "0" : "5";
    }
    return f;
}

// The child reported; the launcher waited for it, or not; or the shell
// started it elevated, by its full path, and the launcher waited.
enum Child { NONE, WAITED_FOR, OUTLIVED, ELEVATED };

// What a launcher does that starts its target as from the top folder; the
// runner's token is empty in these tests.
static Outcome Made(bool started, bool ended, DWORD code, Child child = NONE, const Tree *tree = nullptr)
{
    Outcome o;
    o.started = started;
    o.ended = ended;
    if (!started)
        o.startError = code;
    else if (ended)
        o.exitCode = code;
    if (child != NONE) {
        o.child = true;
        o.endedBeforeChild = child == OUTLIVED;
        o.report = {{"command_line", "\"" + std::string(tree->launcher.target) + "\""},
                    {"current_directory", tree->top}, {"startup_flags", "1"}, {"show_window", "5"},
                    {"inherited_handles", "0"}, {"elevated", "0"}};
        if (child == ELEVATED)
            o.report["elevated"] = "1", o.report["command_line"] = "\"" + tree->target + "\"";
    }
    return o;
}

struct ElevatedCase {
    const char *name;
    Setting setting;
    bool started, ended;
    DWORD code;                     // the runner's start's error, or the launcher's exit code
    Child child;
    const char *line;               // how the report's line starts
    const char *mentions;
    int status;                     // how a run of this case alone ends
};

const ElevatedCase ELEVATED_CASES[] = {
    {"declined", Setting::CONSENT, false, false, ERROR_CANCELLED, NONE, "PASS: c: declined", "error 1223 (", 0},
    {"refused_as_foretold", Setting::DENY, false, false, ERROR_ACCESS_DENIED, NONE, "PASS: c: refused, as foretold",
     "error 5 (", 0},
    {"refused_unforetold", Setting::CONSENT, false, false, ERROR_ACCESS_DENIED, NONE, "FAIL: c:", "error 5 (", 1},
    {"launcher_declined", Setting::CONSENT, true, true, ERROR_CANCELLED, NONE, "PASS: c: declined", "ended with 1223 (", 0},
    {"launcher_refused_as_foretold", Setting::DENY, true, true, ERROR_ACCESS_DENIED, NONE,
     "PASS: c: refused, as foretold", "ended with 5 (", 0},
    {"launcher_refused_unforetold", Setting::CONSENT, true, true, ERROR_ACCESS_DENIED, NONE, "FAIL: c:", "ended with 5 (", 1},
    {"launcher_never_ended", Setting::DENY, true, false, 0, NONE, "FAIL: c: no answer", "the launcher had not ended", 1},
    // Where a refusal is foretold, anything else is still a fault: a launcher
    // that never takes the shell's way, one that looks in the wrong folder,
    // and the runner's own start of startsetup failing.
    {"foretold_launcher_740", Setting::DENY, true, true, ERROR_ELEVATION_REQUIRED, NONE, "FAIL: c:", "ended with 740", 1},
    {"foretold_launcher_3", Setting::DENY, true, true, ERROR_PATH_NOT_FOUND, NONE, "FAIL: c:", "ended with 3 (", 1},
    {"foretold_start_2", Setting::DENY, false, false, ERROR_FILE_NOT_FOUND, NONE, "FAIL: c:", "error 2 (", 1},
    // Windows asks nothing and starts the target with the user's rights.
    {"lua_off_waited", Setting::LUA_OFF, true, true, 0, WAITED_FOR, "PASS: c:", "ended with 0 after its child", 0},
    {"lua_off_outlived", Setting::LUA_OFF, true, true, 0, OUTLIVED, "FAIL: c:", "ended before its child", 1},
    {"lua_off_740", Setting::LUA_OFF, true, true, ERROR_ELEVATION_REQUIRED, NONE, "FAIL: c: no child", "exit code 740", 1},
    {"lua_off_1223", Setting::LUA_OFF, true, true, ERROR_CANCELLED, NONE, "FAIL: c: no child", "1223 (", 1},
    // A signature that does not chain to a trusted root is refused by
    // Windows, whatever the file's certificate table says.
    {"untrusted_signature", Setting::SIGNATURES, true, true, 8235, NONE, "NOT APPLICABLE: c: Windows elevates only",
     "ended with 8235", 2},
    {"untrusted_signature_shell", Setting::SIGNATURES, false, false, 8235, NONE,
     "NOT APPLICABLE: c: Windows elevates only", "error 8235", 2},
    {"8235_without_the_policy", Setting::CONSENT, true, true, 8235, NONE, "FAIL: c:", "ended with 8235", 1},
    // EnableLUA 0 waits for a restart: until then Windows asks, and a
    // standard user's token cannot tell.
    {"user_lua_off_declined", Setting::USER_LUA_OFF, true, true, ERROR_CANCELLED, NONE, "PASS: c: declined",
     "ended with 1223 (", 0},
    {"user_lua_off_elevated", Setting::USER_LUA_OFF, true, true, 0, ELEVATED, "PASS: c: the child ran elevated",
     "ended with 0 after its child", 0},
    {"user_lua_off_not_asked", Setting::USER_LUA_OFF, true, true, 0, WAITED_FOR, "PASS: c: the launcher ended",
     "with 0 after its child", 0},
    // A guard's refusal met on the shell's way only: the mark of the web on
    // the runner's files, or, without it, the file itself.
    {"refused_marked", Setting::MARKED, true, true, 786, NONE, "NOT APPLICABLE: c: Windows refused probe-admin.exe "
     "on the shell's way", "Unblock", 2},
    {"refused_unmarked", Setting::CONSENT, true, true, 4551, NONE, "NOT APPLICABLE: c: Windows refused the file "
     "probe-admin.exe itself on the shell's way", "\"Signing\"", 3},
    // Where Windows elevates without asking, nobody can decline: a cancelled
    // start is Windows' own and proves nothing; only an elevated child passes.
    {"silent_cancelled", Setting::SILENT, false, false, ERROR_CANCELLED, NONE,
     "NOT APPLICABLE: c: nobody was to be asked (an administrator in admin-approval mode, ConsentPromptBehaviorAdmin 0)"
     ", and Windows cancelled the start itself", "error 1223 (", 2},
    {"silent_launcher_cancelled", Setting::SILENT, true, true, ERROR_CANCELLED, NONE,
     "NOT APPLICABLE: c: nobody was to be asked", "ended with 1223 (", 2},
    {"silent_elevated", Setting::SILENT, true, true, 0, ELEVATED, "PASS: c: the child ran elevated",
     "ended with 0 after its child", 0},
    {"silent_refused", Setting::SILENT, false, false, ERROR_ACCESS_DENIED, NONE, "FAIL: c:", "error 5 (", 1},
    {"silent_launcher_740", Setting::SILENT, true, true, ERROR_ELEVATION_REQUIRED, NONE, "FAIL: c:", "ended with 740",
     1},
};

static void PrintTo(const ElevatedCase &c, std::ostream *out)
{
    *out << c.name;
}

class ElevatedStart : public testing::TestWithParam<ElevatedCase> {};

TEST_P(ElevatedStart, IsJudgedAgainstWhatWasForetold)
{
    const ElevatedCase &e = GetParam();
    Runner r;
    r.facts = Foretelling(e.setting);
    Tree tree(DELIVERABLES[0]);
    ASSERT_EQ(tree.fault, "");
    JudgeElevatedStart(r, "c", Made(e.started, e.ended, e.code, e.child, &tree), tree, "the target",
                       "probe-admin.exe", false);
    size_t note = r.out.file.rfind("NOTE: ", 0) == 0 ? r.out.file.find('\n') + 1 : 0;
    EXPECT_EQ(r.out.file.find(e.line), note) << r.out.file;
    EXPECT_EQ(ExitStatus(r.out), e.status) << r.out.file;
    EXPECT_NE(r.out.file.find(e.mentions), std::string::npos) << r.out.file;
    EXPECT_EQ(r.out.file.find(std::to_string(STILL_ACTIVE)), std::string::npos) << r.out.file;
}

INSTANTIATE_TEST_SUITE_P(Cases, ElevatedStart, testing::ValuesIn(ELEVATED_CASES),
                         [](const testing::TestParamInfo<ElevatedCase> &info) { return info.param.name; });

// A prompt that nobody answers holds the shell's call; the runner gives up
// on it after its limit.
TEST(ElevatedStart, UnansweredPromptFails)
{
    Runner r;
    r.facts = Foretelling(Setting::CONSENT);
    Tree tree(DELIVERABLES[1]);
    Outcome o = Made(false, false, ERROR_TIMEOUT);
    o.throughShell = o.noAnswer = true;
    EXPECT_FALSE(Inapplicable(r, o, tree, "c"));
    JudgeElevatedStart(r, "c", o, tree, "startsetup", "startsetup.exe", true);
    EXPECT_EQ(r.out.file.rfind("FAIL: c: no answer", 0), 0u) << r.out.file;
    EXPECT_NE(r.out.file.find("Decline the prompt"), std::string::npos) << r.out.file;
}

// Before Vista nothing elevates: both elevated cases say so.
TEST(ElevatedStart, NeedsUserAccountControl)
{
    for (unsigned major : {5u, 6u, 0u}) {
        Runner r;
        r.facts = Foretelling(Setting::CONSENT);
        r.facts.windowsMajor = major;
        EXPECT_EQ(WithoutUac(r, "c"), major == 5) << major;
        EXPECT_EQ(r.out.file.empty(), major != 5) << r.out.file;
        EXPECT_EQ(r.out.file.find("NOT APPLICABLE: c: Windows before Vista has no User Account Control"),
                  major == 5 ? 0 : std::string::npos);
    }
}

struct PredictionCase {
    const char *name;
    unsigned major;
    const char *enableLua, *elevationType;
    bool administrator;
    const char *consentAdmin, *consentUser;
    Elevation expected;
    const char *mentions;
    const char *adminApprovalMode = "unknown";
};

// What each setting makes Windows do; one that cannot be read is taken as
// Windows' default, and never foretells a refusal.
const PredictionCase PREDICTION_CASES[] = {
    {"windows_xp", 5, "unknown", "unknown", true, "unknown", "unknown", Elevation::NO_UAC, "before Vista"},
    {"lua_off", 10, "0", "default", false, "5", "0", Elevation::OWN_RIGHTS, "EnableLUA 0"},
    {"consent", 10, "1", "limited", true, "5", "3", Elevation::CONSENT, "ConsentPromptBehaviorAdmin 5"},
    {"elevate_without_prompting", 10, "1", "limited", true, "0", "3", Elevation::SILENT, "ConsentPromptBehaviorAdmin 0"},
    {"admin_credentials", 10, "1", "limited", true, "1", "3", Elevation::CREDENTIALS, "ConsentPromptBehaviorAdmin 1"},
    {"admin_unknown", 10, "1", "limited", true, "unknown", "0", Elevation::CONSENT, "unknown, taken as Windows' default 5"},
    {"user_denied", 10, "1", "default", false, "5", "0", Elevation::REFUSED, "ConsentPromptBehaviorUser 0"},
    {"user_unknown", 10, "1", "default", false, "0", "unknown", Elevation::CREDENTIALS,
     "unknown, taken as Windows' default 3"},
    {"lua_unknown", 0, "unknown", "default", false, "5", "0", Elevation::REFUSED,
     "EnableLUA unknown, taken as Windows' default 1"},
    // A split token exists only while User Account Control runs: EnableLUA 0
    // waits for a restart.
    {"lua_off_restart_pending", 10, "0", "limited", true, "5", "3", Elevation::CONSENT, "a restart is pending"},
    {"lua_off_restart_pending_silent", 10, "0", "limited", true, "0", "3", Elevation::SILENT, "a restart is pending"},
    {"administrator_protection", 10, "1", "limited", true, "5", "3", Elevation::PROTECTION,
     "TypeOfAdminApprovalMode 2", "2"},
    {"protection_spares_standard_users", 10, "1", "default", false, "5", "3", Elevation::CREDENTIALS,
     "ConsentPromptBehaviorUser 3", "2"},
};

static void PrintTo(const PredictionCase &c, std::ostream *out)
{
    *out << c.name;
}

class Prediction : public testing::TestWithParam<PredictionCase> {};

TEST_P(Prediction, FollowsTheSettings)
{
    const PredictionCase &p = GetParam();
    Facts f;
    f.windowsMajor = p.major;
    f.enableLua = p.enableLua;
    f.elevationType = p.elevationType;
    f.administrator = p.administrator;
    f.consentAdmin = p.consentAdmin;
    f.consentUser = p.consentUser;
    f.adminApprovalMode = p.adminApprovalMode;
    std::string why;
    EXPECT_EQ((int)Predict(f, why), (int)p.expected) << why;
    EXPECT_NE(why.find(p.mentions), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(Cases, Prediction, testing::ValuesIn(PREDICTION_CASES),
                         [](const testing::TestParamInfo<PredictionCase> &info) { return info.param.name; });

struct RefusalCase {
    const char *name;
    int launcher;                   // in DELIVERABLES
    bool started;
    DWORD code;
    bool throughShell;
    const char *line;               // how the report's line starts; empty for none
    bool folderRuns = false;        // the runner's own start of the stand-in worked there
    bool mark = false;              // the runner's files carry the mark of the web
};

// A launcher that fails to start its stand-in with such a code is believed
// only when the runner's own start of it fails too: in these trees there is
// no stand-in, so its start fails with error 3, which forbids nothing.
const RefusalCase REFUSAL_CASES[] = {
    {"policy", 0, false, ERROR_ACCESS_DISABLED_BY_POLICY, false, "NOT APPLICABLE: c: Windows will not run startproduct"},
    {"app_control", 1, false, 4551, false, "NOT APPLICABLE: c: Windows will not run startsetup"},
    {"antivirus", 0, false, 225, false, "NOT APPLICABLE: c: Windows will not run startproduct"},
    {"no_reputation_service", 0, false, 4559, false, "NOT APPLICABLE: c: Windows will not run startproduct"},
    {"denied_by_name", 1, false, 4582, false, "NOT APPLICABLE: c: Windows will not run startsetup"},
    {"whql_only", 0, false, 4583, false, "NOT APPLICABLE: c: Windows will not run startproduct"},
    {"code_integrity", 1, false, 577, false, "NOT APPLICABLE: c: Windows will not run startsetup"},
    {"access_denied", 0, false, ERROR_ACCESS_DENIED, false, "NOT APPLICABLE: c: Windows will not run startproduct"},
    // Through the shell, 5 is how Windows refuses an elevation.
    {"access_denied_by_shell", 1, false, ERROR_ACCESS_DENIED, true, ""},
    {"missing", 0, false, ERROR_FILE_NOT_FOUND, false, ""},
    {"installer", 1, false, ERROR_ELEVATION_REQUIRED, false,
     "NOT APPLICABLE: c: Windows takes this launcher for an installer"},
    {"product_as_installer", 0, false, ERROR_ELEVATION_REQUIRED, false, ""},
    {"launcher_blames_policy", 0, true, ERROR_ACCESS_DISABLED_BY_POLICY, false, ""},
    {"launcher_access_denied", 0, true, ERROR_ACCESS_DENIED, false, ""},
    // Where the stand-in runs in the same folder, a refusal of a launcher is
    // about its file; on the shell's way, about the mark of the web where
    // the files carry it.
    {"file_refused", 0, false, 4551, false, "NOT APPLICABLE: c: Windows refused the file startproduct.exe itself", true},
    {"file_access_denied", 1, false, ERROR_ACCESS_DENIED, false,
     "NOT APPLICABLE: c: Windows refused the file startsetup.exe itself", true},
    {"shell_refused_marked", 1, false, 786, true, "NOT APPLICABLE: c: Windows refused startsetup.exe on the shell's way",
     true, true},
    {"shell_refused_unmarked", 1, false, 786, true, "NOT APPLICABLE: c: Windows refused the file startsetup.exe itself",
     true},
    {"installer_where_the_folder_runs", 1, false, ERROR_ELEVATION_REQUIRED, false,
     "NOT APPLICABLE: c: Windows takes this launcher for an installer", true},
    {"missing_where_the_folder_runs", 0, false, ERROR_FILE_NOT_FOUND, false, "", true, true},
};

static void PrintTo(const RefusalCase &c, std::ostream *out)
{
    *out << c.name;
}

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, IsWindowsOnlyWhenWindowsRefuses)
{
    const RefusalCase &e = GetParam();
    Runner r;
    Tree tree(DELIVERABLES[e.launcher]);
    ASSERT_EQ(tree.fault, "");
    r.folderRuns = e.folderRuns;
    r.facts.markOfTheWeb = e.mark;
    Outcome o = Made(e.started, true, e.code);
    o.throughShell = e.throughShell;
    bool inapplicable = Inapplicable(r, o, tree, "c");
    EXPECT_EQ(inapplicable, *e.line != 0);
    EXPECT_EQ(r.out.file.rfind(e.line, 0), 0u) << r.out.file;
    if (*e.line && e.code != ERROR_ELEVATION_REQUIRED)
        EXPECT_NE(r.out.file.find("error " + std::to_string(e.code)), std::string::npos) << r.out.file;
    if (strstr(e.line, "will not run"))
        EXPECT_NE(r.out.file.find("TMP and TEMP"), std::string::npos) << r.out.file;
    bool itself = strstr(e.line, "refused the file") != nullptr;
    EXPECT_EQ(r.out.refused.size(), itself ? 1u : 0u) << r.out.file;
    EXPECT_EQ(ExitStatus(r.out), itself ? 3 : 2) << r.out.file;
    EXPECT_EQ(r.out.failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusal, testing::ValuesIn(REFUSAL_CASES),
                         [](const testing::TestParamInfo<RefusalCase> &info) { return info.param.name; });

// "Ended from outside" without a child: the launcher's failure to start its
// stand-in is cross-checked as in every other case.
TEST(Refusal, WhenTheStandInIsBlockedWhileEndingTheLauncher)
{
    Runner r;
    Tree tree(DELIVERABLES[0]);
    tree.PlaceTarget("no-such-program.exe");
    tree.fault.clear();
    Outcome o = TryEndingTheLauncher(tree);
    EXPECT_TRUE(o.ended);
    EXPECT_FALSE(o.child);
    EXPECT_EQ(o.exitCode, (DWORD)ERROR_FILE_NOT_FOUND);
}

// A tree that could not be made is never put down to the launcher: a guard
// of Windows took a copy away, or it is the test's own failure.
TEST(Refusal, OfTheTreeItself)
{
    for (DWORD error : {(DWORD)225, (DWORD)4551, (DWORD)ERROR_DISK_FULL}) {
        Runner r;
        Tree tree(DELIVERABLES[0]);
        tree.fault = "copying probe.exe failed";
        tree.error = error;
        EXPECT_TRUE(Inapplicable(r, Made(false, false, ERROR_FILE_NOT_FOUND), tree, "c"));
        const char *line = error == ERROR_DISK_FULL ? "FAIL: c: the test's tree could not be made: copying probe.exe"
                                                    : "NOT APPLICABLE: c: copying probe.exe failed";
        EXPECT_EQ(r.out.file.rfind(line, 0), 0u) << r.out.file;
        EXPECT_NE(r.out.file.find("error " + std::to_string(error)), std::string::npos) << r.out.file;
    }
}

// Where Windows elevates only signed programs, an unsigned one cannot be
// tried; this test program is unsigned.
TEST(Unelevatable, OnlyWhereSignaturesAreRequired)
{
    for (const char *setting : {"0", "unknown", "1"}) {
        Runner r;
        r.facts.validateAdminCodeSignatures = setting;
        bool unelevatable = Unelevatable(r, "c", "fieldtest_judge_tests.exe");
        EXPECT_EQ(unelevatable, setting == std::string("1")) << setting;
        EXPECT_EQ(!r.out.file.empty(), unelevatable) << r.out.file;
    }
}

// A console made for the test alone, as a double-click makes one for the
// runner: told by the list of its processes, and, where Windows 2000 lacks
// that, by the cursor, which writing moves. A person can answer only where
// input comes from it.
TEST(OwnConsole, IsToldWithAndWithoutTheListOfItsProcesses)
{
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_EXISTING, 0, NULL);
    auto list = (ConsoleProcessList)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetConsoleProcessList");
    EXPECT_TRUE(OwnConsole(list, out));
    EXPECT_TRUE(OwnConsole(nullptr, out));
    DWORD n;
    WriteConsoleA(out, "x\n", 2, &n, NULL);
    EXPECT_FALSE(OwnConsole(nullptr, out));
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_EXISTING, 0, NULL);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_FALSE(PersonCanAnswer(true, nul));
    EXPECT_FALSE(PersonCanAnswer(true, NULL));
    EXPECT_FALSE(PersonCanAnswer(false, in));
    printf("a person can answer at the test's own console, under this Windows: %d\n", PersonCanAnswer(true, in));
    CloseHandle(nul);
    CloseHandle(in);
    CloseHandle(out);
    FreeConsole();
}

// The small things a support person reads.
TEST(Texts, NameNoInsertAndTheRootOfADisc)
{
    EXPECT_EQ(CodeText(ERROR_BAD_EXE_FORMAT).find('%'), std::string::npos) << CodeText(ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(CodeText(786).find('%'), std::string::npos) << CodeText(786);
    const char *const roots[][2] = {{"D:", "D:\\"}, {"D:\\fieldtest", "D:\\"}, {"\\\\server\\share", ""}};
    for (auto &root : roots)
        EXPECT_EQ(DriveRoot(root[0]), root[1]) << root[0];
}

// A run in which nothing ran never passes; a file that Windows refused for
// itself is told from a fault and from a Windows that gives no chance.
TEST(ExitStatus, SaysWhatTheRunCameTo)
{
    const struct {
        int failures, tried;
        bool refused, internalError;
        int status;
    } runs[] = {{0, 12, false, false, 0}, {1, 12, false, false, 1}, {1, 12, true, false, 1},
                {0, 12, true, false, 3}, {0, 0, true, false, 3}, {0, 0, false, false, 2},
                {0, 12, false, true, 4}, {1, 12, true, true, 4}, {0, 0, false, true, 4}};
    for (const auto &run : runs) {
        Output out;
        out.failures = run.failures;
        out.tried = run.tried;
        out.internalError = run.internalError;
        if (run.refused)
            out.refused.push_back("startproduct.exe");
        EXPECT_EQ(ExitStatus(out), run.status) << run.failures << " " << run.tried << " " << run.refused;
    }
}

// An exception of the runner's own ends the run with a code of its own and
// a line that names it, never with abort's 3; nothing leaves the guard.
TEST(ExitStatus, OfAnInternalError)
{
    Output out;
    out.Pass("c");
    EXPECT_TRUE(Guarded(out, [] {}));
    EXPECT_EQ(ExitStatus(out), 0);
    EXPECT_FALSE(Guarded(out, [] { (void)std::stoul("99999999999999999999"); }));
    EXPECT_FALSE(Guarded(out, [] { throw 3; }));
    EXPECT_EQ(ExitStatus(out), INTERNAL_ERROR);
    size_t first = out.file.find("\r\nINTERNAL ERROR: the runner failed (stoul)");
    EXPECT_NE(first, std::string::npos) << out.file;
    EXPECT_NE(out.file.find("INTERNAL ERROR: the runner failed (an exception of no known kind)", first + 1),
              std::string::npos) << out.file;
    EXPECT_EQ(ExitLine(INTERNAL_ERROR).rfind("Exit code 4: an error of the runner's own", 0), 0u);
    EXPECT_EQ(ExitLine(STATUS_CONTROL_C_EXIT).rfind("Exit code 3221225786 (0xC000013A): the run was cut short", 0), 0u);
}

// A launcher's start that Windows refused, judged as the runner judges it.
static void RefusedStart(Runner &r, int launcher, DWORD code, bool throughShell)
{
    Tree tree(DELIVERABLES[launcher]);
    ASSERT_EQ(tree.fault, "");
    Outcome o = Made(false, true, code);
    o.throughShell = throughShell;
    EXPECT_TRUE(Inapplicable(r, o, tree, "c"));
}

struct ClosingCase {
    const char *name;
    void (*judge)(Runner &r);
    const char *next;               // what the exit line asks of the person at the machine
    const char *distributor;        // what the line for the distributor holds; none where empty
    int status;
};

// The run's last lines say what it came to and what to do next; and, only
// where a case could not be tried for a reason that a distributor's tree
// would meet on this Windows too, one line for the distributor.
const ClosingCase CLOSING_CASES[] = {
    {"passed", [](Runner &r) { r.out.Pass("c"); }, "Send the report if you were asked to", "", 0},
    {"failed", [](Runner &r) { r.out.Fail("c", "x"); }, "Send the report to whoever gave you", "", 1},
    {"nothing_tried", [](Runner &) {}, "start fieldtest.exe again", "", 2},
    {"internal_error", [](Runner &r) { InternalError(r.out, "x"); }, "start fieldtest.exe once more", "", 4},
    {"temporary_folder_refused", [](Runner &r) { RefusedStart(r, 0, 4551, false); }, "again", "", 2},
    {"marked_on_the_shells_way", [](Runner &r) {
         r.folderRuns = r.facts.markOfTheWeb = true;
         RefusedStart(r, 1, 786, true);
     }, "again", "", 2},
    {"launcher_refused", [](Runner &r) {
         r.folderRuns = true;
         RefusedStart(r, 0, 4551, false);
         RefusedStart(r, 0, 786, false);
     }, "Send the report to whoever gave you", "Windows refused a file for itself (startproduct.exe), and would refuse", 3},
    {"unsigned_elevation", [](Runner &r) {
         r.facts.validateAdminCodeSignatures = "1";
         EXPECT_TRUE(Unelevatable(r, "c", "fieldtest_judge_tests.exe"));
     }, "again", "(ValidateAdminCodeSignatures 1), so a tree's startsetup.exe", 2},
    {"untrusted_signature", [](Runner &r) {
         r.facts = Foretelling(Setting::SIGNATURES);
         Tree tree(DELIVERABLES[0]);
         JudgeElevatedStart(r, "c", Made(true, true, 8235), tree, "the target", "probe-admin.exe", false);
     }, "again", "(ValidateAdminCodeSignatures 1), so a tree's startsetup.exe", 2},
    {"both_and_a_failure", [](Runner &r) {
         r.folderRuns = true;
         RefusedStart(r, 1, 4551, false);
         r.facts.validateAdminCodeSignatures = "1";
         EXPECT_TRUE(Unelevatable(r, "c", "fieldtest_judge_tests.exe"));
         r.out.Fail("c", "x");
     }, "Send the report to whoever gave you", "(startsetup.exe), and would refuse such files of a tree "
        "too unless they carry a signature it accepts; Windows elevates only", 1},
};

static void PrintTo(const ClosingCase &c, std::ostream *out)
{
    *out << c.name;
}

class Closing : public testing::TestWithParam<ClosingCase> {};

TEST_P(Closing, SaysWhatToDoAndWhatTheDistributorMustHear)
{
    const ClosingCase &e = GetParam();
    Runner r;
    e.judge(r);
    ASSERT_EQ(ExitStatus(r.out), e.status) << r.out.file;
    std::vector<std::string> lines = ClosingLines(r.out, e.status);
    ASSERT_EQ(lines.size(), *e.distributor ? 2u : 1u) << r.out.file;
    EXPECT_EQ(lines.back(), ExitLine(e.status));
    EXPECT_NE(lines.back().find(e.next), std::string::npos) << lines.back();
    if (*e.distributor) {
        EXPECT_EQ(lines[0].rfind("FOR THE DISTRIBUTOR: on this Windows, ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(e.distributor), std::string::npos) << lines[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Closing, testing::ValuesIn(CLOSING_CASES),
                         [](const testing::TestParamInfo<ClosingCase> &info) { return info.param.name; });

struct StandInCase {
    const char *name;
    const char *key, *value;
    const char *line;               // what the report's line holds
};

// What the stand-in reports is read from a file anyone could have written
// to: a value that it cannot have written fails its case, and names it.
const StandInCase STAND_IN_CASES[] = {
    {"pid_beyond_32_bits", "pid", "99999999999", "FAIL: c: the stand-in's pid \"99999999999\" is not a process id"},
    {"pid_zero", "pid", "0", "FAIL: c: the stand-in's pid \"0\" is not a process id"},
    {"pid_negative", "pid", "-1", "FAIL: c: the stand-in's pid \"-1\" is not a process id"},
    {"pid_empty", "pid", "", "FAIL: c: the stand-in's pid \"\" is not a process id"},
    {"show_state_not_a_number", "show_window", "5x", "FAIL: c: the stand-in's show_window \"5x\" is not a show state"},
    {"show_state_beyond_16_bits", "show_window", "65541", "is not a show state"},
    {"flags_beyond_32_bits", "startup_flags", "4294967297", "is not a set of start-up flags"},
    {"handles_spaced", "inherited_handles", " 0", "the stand-in's inherited_handles \" 0\" is not a count"},
    {"elevated_other", "elevated", "2", "the stand-in's elevated \"2\" is not 0, 1 or unknown"},
    {"late_window", "late_window_visible", "99999999999999999999999", "is not 0 or 1"},
    {"late_window_two", "late_window_visible", "2", "the stand-in's late_window_visible \"2\" is not 0 or 1"},
    // A line of the stand-in's choosing stays inside the runner's own.
    {"pid_with_a_line", "pid", "1\r\nPASS: forged", "pid \"1\\u000D\\u000APASS: forged\" is not a process id"},
    {"command_line_with_a_line", "command_line", "x\rPASS: forged", "FAIL: c: command line x\\u000DPASS: forged, expected"},
    {"well_formed", "pid", "4294967295", "PASS: c: the launcher ended with 0 after its child"},
};

static void PrintTo(const StandInCase &c, std::ostream *out)
{
    *out << c.name;
}

class StandInReport : public testing::TestWithParam<StandInCase> {};

// Judged as a start from the tree's top folder is.
TEST_P(StandInReport, IsReadWithoutTrust)
{
    const StandInCase &e = GetParam();
    Runner r;
    Tree tree(DELIVERABLES[0]);
    ASSERT_EQ(tree.fault, "");
    Outcome o = Made(true, true, 0, WAITED_FOR, &tree);
    o.report["pid"] = "1234";
    o.report[e.key] = e.value;
    EXPECT_NO_THROW({
        if (!Inapplicable(r, o, tree, "c"))
            r.out.Judge("c", Unlike(r, o, tree), Seen(o));
    });
    EXPECT_NE(r.out.file.find(e.line), std::string::npos) << r.out.file;
    EXPECT_EQ(r.out.file.find('\r'), r.out.file.size() - 2) << r.out.file;
    EXPECT_EQ(r.out.file.find("\nPASS: forged"), std::string::npos) << r.out.file;
}

INSTANTIATE_TEST_SUITE_P(Cases, StandInReport, testing::ValuesIn(STAND_IN_CASES),
                         [](const testing::TestParamInfo<StandInCase> &info) { return info.param.name; });

// The report's words for a signature: valid, absent, or present and either
// not valid or not verified where WinVerifyTrust could not be asked.
TEST(Signature, SaysWhetherItIsValid)
{
    const struct {
        bool table, asked;
        LONG result;
        const char *text;
    } files[] = {
        {true, true, ERROR_SUCCESS, "valid signature"},
        {false, true, TRUST_E_NOSIGNATURE, "no signature"},
        {false, true, TRUST_E_SUBJECT_FORM_UNKNOWN, "no signature"},
        {false, false, 0, "no signature"},
        {true, true, CERT_E_UNTRUSTEDROOT, "signature present, not valid (0x800B0109"},
        {true, true, TRUST_E_NOSIGNATURE, "signature present, not valid (0x800B0100"},
        {true, true, TRUST_E_BAD_DIGEST, "signature present, not valid (0x80096010"},
        {true, false, 0, "signature present, not verified"},
    };
    for (const auto &f : files)
        EXPECT_EQ(SignatureText(f.table, f.asked, f.result).rfind(f.text, 0), 0u)
            << SignatureText(f.table, f.asked, f.result);
}

// WinVerifyTrust itself, on this unsigned program, and on a copy that
// carries a certificate table of nonsense; and on the file that the handle
// given holds, whatever the path names.
TEST(Signature, IsAskedOfWindows)
{
    std::string self = ModuleDir() + "\\fieldtest_judge_tests.exe", file = ReadFileBytes(self);
    ASSERT_FALSE(file.empty());
    HeldHandle unsigned_;
    ASSERT_EQ(OpenForReading(self, unsigned_), 0u);
    EXPECT_EQ(Signature(self, unsigned_.Get(), file), "no signature");
    DWORD header = *(const DWORD *)&file[0x3C];
    bool plus = *(const WORD *)&file[header + 24] == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    size_t entry = header + 24 + (plus ? 112 : 96) + IMAGE_DIRECTORY_ENTRY_SECURITY * 8;
    file.resize((file.size() + 7) & ~(size_t)7);
    DWORD table[2] = {(DWORD)file.size(), 16};
    memcpy(&file[entry], table, sizeof(table));
    file += std::string("\x10\0\0\0\0\x02\x02\0", 8) + "nonsense";
    TempDir dir;
    std::string copy = dir.path + "\\signed.exe";
    ASSERT_TRUE(WriteFileBytes(copy, file));
    HeldHandle held;   // closed before the folder goes
    ASSERT_EQ(OpenForReading(copy, held), 0u);
    std::string text = Signature(copy, held.Get(), file);
    printf("a certificate table of nonsense, under this Windows: %s\n", text.c_str());
    EXPECT_EQ(text.rfind("signature present, not valid (0x", 0), 0u) << text;
    EXPECT_EQ(text.find("0x800B0100"), std::string::npos) << text;
    text = Signature(copy, unsigned_.Get(), file);
    EXPECT_EQ(text.rfind("signature present, not valid (0x800B0100", 0), 0u) << "TRUST_E_NOSIGNATURE: " << text;
}

// wintrust.dll imports crypt32.dll, which Windows' usual search, and
// Wine's, look for in the program's folder first: loaded by its full path
// alone, a crypt32.dll planted beside a copy of this program came with it
// under Wine. Loaded as the runner loads it, by either way, its imports come
// from the system folder. The copy, in a folder of its own with the
// planted library, runs this test given the way in a variable, without
// RestrictLibrarySearch.
static const char WINTRUST_WAY[] = "FIELDTEST_WINTRUST_WAY";

static void LoadWintrustAndExit(const std::string &way)
{
    bool before = GetModuleHandleW(L"crypt32.dll") != NULL;
    HMODULE wintrust = SystemLibrary(L"wintrust.dll", way == "flags");
    HMODULE crypt32 = GetModuleHandleW(L"crypt32.dll");
    wchar_t path[MAX_PATH] = L"", system[MAX_PATH] = L"";
    if (crypt32)
        GetModuleFileNameW(crypt32, path, MAX_PATH);
    GetSystemDirectoryW(system, MAX_PATH);
    std::string folder = Utf8(path);
    folder = folder.substr(0, folder.find_last_of('\\'));
    bool fromSystem = Lower(folder) == Lower(Utf8(system));
    WriteFileBytes("said-" + way + ".txt", "crypt32 loaded before: " + std::to_string(before) + ", wintrust " +
                                               (wintrust ? "loaded" : "not loaded") + ", crypt32 from " + Utf8(path));
    exit(!before && wintrust && fromSystem ? 0 : 1);
}

TEST(Signature, WintrustsImportsComeFromTheSystemFolder)
{
    wchar_t given[16];
    DWORD n = GetEnvironmentVariableW(Wide(WINTRUST_WAY).c_str(), given, 16);
    if (n && n < 16)
        LoadWintrustAndExit(Utf8(given));
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // By path, as the other judge tests act on their own folders: a test of
    // the developer's machine, not the runner on another's.
    std::string copy = dir.path + "\\copy.exe";
    ASSERT_TRUE(CopyFileW(Wide(ModuleDir() + "\\fieldtest_judge_tests.exe").c_str(), Wide(copy).c_str(), TRUE));
    ASSERT_TRUE(CopyFileW(Wide(ModuleDir() + "\\tree_library.dll").c_str(), Wide(dir.path + "\\crypt32.dll").c_str(),
                          TRUE));
    for (const std::string way : {"flags", "path"}) {
        ScopedEnv env;
        env.Set(WINTRUST_WAY, way);
        Process p;
        ASSERT_TRUE(p.Start(copy, "\"" + copy + "\" --gtest_filter=Signature.WintrustsImportsComeFromTheSystemFolder",
                            dir.path, -1, NULL, false, DETACHED_PROCESS));
        ASSERT_TRUE(p.Wait());
        EXPECT_EQ(p.ExitCode(), 0u) << way << ": " << ReadFileBytes(dir.path + "\\said-" + way + ".txt");
    }
    // Wine lets go of a program's file a moment after it has ended.
    for (int tries = 0; tries < 50 && !DeleteFileW(Wide(copy).c_str()); tries++)
        Sleep(100);
}

// A ShellExecuteEx that fails without an error leaves its reason in
// hInstApp, in codes of its own.
TEST(ShellError, TakesTheReasonFromInstApp)
{
    const struct {
        DWORD lastError;
        INT_PTR instApp;
        DWORD error;
    } calls[] = {{ERROR_CANCELLED, SE_ERR_NOASSOC, ERROR_CANCELLED},
                 {0, SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
                 {0, SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED},
                 {0, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
                 {0, SE_ERR_ASSOCINCOMPLETE, ERROR_NO_ASSOCIATION},
                 {0, SE_ERR_DDEBUSY, ERROR_DDE_FAIL},
                 {0, SE_ERR_SHARE, ERROR_SHARING_VIOLATION},
                 {0, SE_ERR_DLLNOTFOUND, ERROR_DLL_NOT_FOUND},
                 {0, ERROR_BAD_FORMAT, ERROR_BAD_FORMAT},
                 {0, 0, ERROR_OUTOFMEMORY},
                 {0, 42, ERROR_UNIDENTIFIED_ERROR}};
    for (const auto &call : calls)
        EXPECT_EQ(ShellError(call.lastError, call.instApp), call.error) << call.lastError << " " << call.instApp;
}

// Windows Terminal shows a console in its own window; the console's own is
// a pseudo-console window, never shown.
TEST(OwnConsole, APseudoConsoleIsShownByItsTerminal)
{
    WNDCLASSW pseudo = {};
    pseudo.lpfnWndProc = DefWindowProcW;
    pseudo.hInstance = GetModuleHandleW(NULL);
    pseudo.lpszClassName = L"PseudoConsoleWindow";
    RegisterClassW(&pseudo);
    HWND hidden = CreateWindowExW(0, L"PseudoConsoleWindow", L"", WS_OVERLAPPED, 0, 0, 10, 10, NULL, NULL,
                                  pseudo.hInstance, NULL);
    HWND plain = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    ASSERT_TRUE(hidden && plain);
    EXPECT_TRUE(ShownToAPerson(hidden));
    EXPECT_FALSE(ShownToAPerson(plain));
    ShowWindow(plain, SW_SHOWNOACTIVATE);
    EXPECT_TRUE(ShownToAPerson(plain));
    EXPECT_FALSE(ShownToAPerson(NULL));
    DestroyWindow(hidden);
    DestroyWindow(plain);
}

Removal RemoveAt(const std::string &path, const FolderId &id);   // trees_test.cpp

// A prompt that outlived its time could still start a program from its
// tree: the tree stays until the prompt's owner is done, or the run ends,
// and the report names it.
TEST(Trees, OfAPendingPromptAreKept)
{
    HANDLE answered = CreateEventW(NULL, TRUE, FALSE, NULL), never = CreateEventW(NULL, TRUE, FALSE, NULL);
    std::string first, second;
    FolderId secondId;
    {
        Tree tree(DELIVERABLES[1]);
        ASSERT_EQ(tree.fault, "");
        first = tree.root;
        tree.pending = answered;
    }
    EXPECT_TRUE(Exists(first));
    SetEvent(answered);
    {
        Tree next(DELIVERABLES[0]);
    }
    EXPECT_FALSE(Exists(first));
    {
        Tree tree(DELIVERABLES[1]);
        second = tree.root;
        secondId = tree.id;
        tree.pending = never;
    }
    bool named = false;
    for (const std::string &left : TreesLeft())
        named = named || (left.rfind(second, 0) == 0 && left.find("decline it") != std::string::npos);
    EXPECT_TRUE(named);
    EXPECT_TRUE(Exists(second));
    EXPECT_EQ(RemoveAt(second, secondId), Removal::GONE);
    CloseHandle(never);
}

// Cut short, the run releases its stand-ins and removes its trees at once,
// and makes none after. In a process of its own, since it stays so.
TEST(Trees, GoWhenTheRunIsCutShort)
{
    EXPECT_EXIT(
        {
            Tree tree(DELIVERABLES[0]);
            tree.PlaceTarget("probe.exe");
            Process probe;
            bool started = tree.fault.empty() && probe.Start(tree.target, "\"" + tree.target + "\"", tree.top);
            bool held = started && WaitForFile(tree.report) && !probe.Wait(500);
            ReleaseAndRemoveTrees(3000);
            bool released = probe.Wait();
            Tree after(DELIVERABLES[0]);
            bool gone = !Exists(tree.root);
            fprintf(stderr, "held %d released %d gone %d after: %s\n", held, released, gone, after.fault.c_str());
            exit(held && released && gone && after.fault == "the run was cut short" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "held 1 released 1 gone 1");
}

// Where Windows reads a copy's path otherwise than the handles that made it
// (a folder's trailing dot dropped), the path leads to a file of the same
// bytes that another program put there, here the one beside the tests:
// nothing is started from the tree.
TEST(Trees, StartNothingWhereAPathLeadsElsewhere)
{
    static std::string copy, elsewhere;
    for (const char *file : {"startproduct.exe", "probe.exe"}) {
        Tree tree(DELIVERABLES[0]);
        ASSERT_TRUE(tree.PlaceTarget("probe.exe")) << tree.fault;
        copy = file == std::string("probe.exe") ? tree.target : tree.exe;
        elsewhere = ModuleDir() + "\\" + file;
        StartPathRead = [](std::string &path) { path = path == copy ? elsewhere : path; };
        Outcome o = Try(tree);
        StartPathRead = nullptr;
        EXPECT_FALSE(o.started) << file;
        EXPECT_EQ(o.startError, (DWORD)ERROR_FILE_INVALID) << file;
        EXPECT_EQ(tree.fault, "the path " + copy + " does not lead to the file written there");
    }
}

// Ctrl+C at the runner's console is the runner's alone: the launcher and
// its stand-in, GUI programs, stay until the clean-up releases them. Under
// Wine, which attaches any child to its parent's console, the event ended
// the stand-in while it was held. In a process of its own, for its console.
TEST(Trees, HearNoCtrlCAtTheRunnersConsole)
{
    EXPECT_EXIT(
        {
            FreeConsole();
            bool console = AllocConsole();
            bool held = false;
            DWORD sent = 0;
            {
                Tree tree(DELIVERABLES[0]);
                tree.PlaceTarget("probe.exe");
                HANDLE pressed = CreateThread(
                    NULL, 0,
                    [](void *t) -> DWORD {
                        for (DWORD waited = 0; waited < WAIT_LIMIT_MS && !static_cast<Tree *>(t)->HasReport();
                             waited += 50)
                            Sleep(50);
                        SetConsoleCtrlHandler(NULL, TRUE);
                        return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
                    },
                    &tree, 0, NULL);
                Outcome o = Try(tree);
                WaitForSingleObject(pressed, WAIT_LIMIT_MS);
                GetExitCodeThread(pressed, &sent);
                held = o.child && !o.endedBeforeChild;
            }   // the tree goes before the process does
            fprintf(stderr, "console %d, Ctrl+C %lu, the child held %d\n", console, sent, held);
            exit(console && sent && held ? 0 : 1);
        },
        testing::ExitedWithCode(0), "the child held 1");
}

// A library planted beside the program is found by Windows' usual search,
// and no longer once the search keeps to the system folder.
TEST(LibrarySearch, LeavesOutTheProgramsFolder)
{
    ASSERT_TRUE(Exists(ModuleDir() + "\\tree_library.dll"));
    EXPECT_EXIT(
        {
            HMODULE planted = LoadLibraryW(L"tree_library.dll");
            bool found = planted && FreeLibrary(planted);
            std::string search = RestrictLibrarySearch();
            bool foundAfter = LoadLibraryW(L"tree_library.dll") != NULL;
            fprintf(stderr, "found %d, then %d: %s\n", found, foundAfter, search.c_str());
            exit(found && !foundAfter ? 0 : 1);
        },
        testing::ExitedWithCode(0), "the system folder only");
}

// A tree's copy is written from the bytes of the runner's file, without
// the mark of the web that a download gives that file: a stream, which
// Wine keeps as a file of that name, if it keeps it at all.
TEST(Trees, HoldNoMarkOfTheWeb)
{
    std::string file = ModuleDir() + "\\startsetup.exe", mark = file + ":Zone.Identifier";
    if (!WriteFileBytes(mark, "[ZoneTransfer]\r\nZoneId=3\r\n"))
        GTEST_SKIP() << "this Windows keeps no stream: " << ErrorText(GetLastError());
    {
        Tree tree(DELIVERABLES[1]);
        ASSERT_EQ(tree.fault, "");
        EXPECT_FALSE(Exists(tree.exe + ":Zone.Identifier"));
        EXPECT_EQ(ReadFileBytes(tree.exe), ReadFileBytes(file));
    }
    // The mark is the test's own, beside the test program, outside the
    // temporary folder.
    DeleteFileW(Wide(mark).c_str());   // ignore errors: the next run plants it again
}

static std::vector<std::string> TempEntries()
{
    std::string temp;
    std::vector<std::string> entries;
    if (FindTreesFolder(temp))
        return entries;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(Wide(temp + "*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return entries;
    do
        entries.push_back(Utf8(fd.cFileName));
    while (FindNextFileW(find, &fd));
    FindClose(find);
    return entries;
}

// Files of a test, gone however it ends: one left behind would be found by
// the next run. They lie in the tests' own folder, not in the temporary
// folder, so a path can only name what the test made there.
struct RemovedAtEnd {
    std::vector<std::string> paths;
    ~RemovedAtEnd()
    {
        for (const std::string &path : paths)
            DeleteFileW(Wide(path).c_str());   // ignore errors: one never made is not there
    }
};

// A tree made since the given entries whose stand-in has reported, and is
// held: the runner is then waiting, not starting a program.
static bool StandInHeld(const std::vector<std::string> &before)
{
    std::string temp;
    if (FindTreesFolder(temp))
        return false;
    for (const std::string &entry : TempEntries())
        if (std::find(before.begin(), before.end(), entry) == before.end() &&
            Exists(temp + entry + "\\report.txt"))
            return true;
    return false;
}

// The real runner, stopped by Ctrl+C in the middle of its cases, as a closed
// window stops it (no program can send that event): it releases its
// stand-ins, removes its trees and says so in its report, and its cases stop
// there, neither failing for want of their trees nor concluded. Wine sends
// the event only to the whole console, the test's own process too, which
// ignores it. The event comes while a case's stand-in is held: under Wine,
// one that came while the runner was starting a launcher left that
// launcher never running (its one thread never began), so that its tree
// could not be removed, about one run in twenty. In the middle of its
// cases, an earlier run's report that said all was well no longer does:
// the run might die there.
TEST(CutShort, TheRunnerRemovesItsTreesAndSaysSo)
{
    std::string folder = ModuleDir() + "\\..\\fieldtest", report = folder + "\\fieldtest-report.txt",
                console = ModuleDir() + "\\cut-short-" + std::to_string(GetCurrentProcessId()) + ".txt";
    RemovedAtEnd removed{{report, console}};
    ASSERT_TRUE(Exists(folder + "\\fieldtest.exe"));
    ASSERT_TRUE(WriteFileBytes(report, "PASS: every case\r\nNo case failed\r\nExit code 0\r\n"));
    std::vector<std::string> before = TempEntries();
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), NULL, TRUE};
    HANDLE out = CreateFileW(Wide(console).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0,
                             NULL);
    ASSERT_NE(out, INVALID_HANDLE_VALUE) << ErrorText(GetLastError());
    STARTUPINFOW si = {sizeof(si)};
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = out;
    PROCESS_INFORMATION pi = {};
    std::wstring line = L"fieldtest.exe";
    ASSERT_TRUE(CreateProcessW(Wide(folder + "\\fieldtest.exe").c_str(), &line[0], NULL, NULL, TRUE, 0, NULL,
                               Wide(folder).c_str(), &si, &pi));
    CloseHandle(out);
    bool midway = false;
    std::vector<std::string> atFirstCase;
    for (DWORD waited = 0; waited < 60000 && !midway; waited += 50) {
        Sleep(50);
        if (atFirstCase.empty() && ReadFileBytes(console).find("PASS: ") != std::string::npos)
            atFirstCase = TempEntries();
        midway = !atFirstCase.empty() && StandInHeld(atFirstCase);
    }
    EXPECT_TRUE(midway) << ReadFileBytes(console);
    std::string earlier = ReadFileBytes(report);
    EXPECT_NE(earlier.find("has not finished here"), std::string::npos) << earlier;
    EXPECT_EQ(earlier.find("No case failed"), std::string::npos) << earlier;
    SetConsoleCtrlHandler(NULL, TRUE);
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, WAIT_LIMIT_MS), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, (DWORD)STATUS_CONTROL_C_EXIT) << ReadFileBytes(console);
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    FreeConsole();
    SetConsoleCtrlHandler(NULL, FALSE);
    std::string text = ReadFileBytes(report), shown = ReadFileBytes(console);
    EXPECT_NE(text.find("The run was cut short: Ctrl+C or Ctrl+Break was pressed. Trees left in the temporary "
                        "folder: none\r\nExit code 3221225786 (0xC000013A): the run was cut short"),
              std::string::npos)
        << "the report ends:\n" << text.substr(text.size() > 800 ? text.size() - 800 : 0);
    for (const char *after : {"the run was cut short (error", "\nTrees left in the temporary folder", "No case failed",
                              "case(s) failed"}) {
        EXPECT_EQ(text.find(after), std::string::npos) << after << " in the report:\n" << text;
        EXPECT_EQ(shown.find(after), std::string::npos) << after << " on the console:\n" << shown;
    }
    EXPECT_EQ(TempEntries(), before) << shown;
}

// Once the run is cut short its lines are closed: a case that the main
// thread goes on to fail, for want of its tree, is not told, and the
// thread stops there instead of concluding the run. (The runner's own test
// above cannot choose the moment of its Ctrl+C, and so cannot show this
// every time.)
TEST(CutShort, ClosedLinesTakeNoMoreAndStopTheirWriter)
{
    Output out;
    out.Line("PASS: a case before");
    out.Close();
    HANDLE writer = CreateThread(
        NULL, 0, [](void *o) -> DWORD {
            static_cast<Output *>(o)->Fail("a case after", "the run was cut short");
            return 0;
        },
        &out, 0, NULL);
    ASSERT_NE(writer, (HANDLE)NULL);
    EXPECT_EQ(WaitForSingleObject(writer, 1000), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(out.Text(), "PASS: a case before\r\n");
    // It waits outside the lock, holding nothing.
    TerminateThread(writer, 0);
    CloseHandle(writer);
}

// A temporary folder on a network drive is refused, and one on a drive
// that keeps no permissions where the runner is elevated: no tree is made
// there, one line says why and what to do, and the report still goes
// there. In a process of its own for each drive, as Windows says it of a
// share or a FAT drive, which Wine shows neither of. (Wine runs the tests
// elevated: an unelevated runner's FAT drive is tried only on Windows.)
TEST(TemporaryFolder, OnANetworkDriveOrWithoutPermissionsIsRefused)
{
    bool elevated = Elevated() == "1";
    const struct {
        const char *drive;
        DWORD error;
        const char *line;
    } cases[] = {
        {"local", 0, "line: <end>"},
        {"network", ON_A_NETWORK_DRIVE, "line: The temporary folder .* lies on a network drive, .* Set TMP and TEMP "
                                        "to a folder on a local drive .* No case was tried\\.<end>"},
        {"network on fat", ON_A_NETWORK_DRIVE, "lies on a network drive"},
        {"fat", elevated ? WITHOUT_PERMISSIONS : 0,
         elevated ? "line: The temporary folder .* lies on a drive that keeps no permissions .* Set TMP and TEMP "
                    "to a folder on an NTFS drive .* or start it without elevation\\. No case was tried\\.<end>"
                  : "line: <end>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.drive);
        SetEnvironmentVariableW(Wide(GIVEN_DRIVE).c_str(), Wide(c.drive).c_str());
        EXPECT_EXIT(
            {
                std::string folder;
                DWORD error = FindTreesFolder(folder);
                std::string line = DriveRefusalLine(error, folder);
                std::string report = WriteInTemporaryFolder("the report");
                Tree tree(DELIVERABLES[0]);
                bool placed = tree.PlaceTarget("probe.exe");
                fprintf(stderr, "error %lu, tree %lu, report %d, line: %s<end>\n", error, tree.error, !report.empty(),
                        line.c_str());
                DeleteFileW(Wide(report).c_str());   // ignore errors: a name of this run's own
                exit(error == c.error && tree.error == c.error && placed == !c.error && !report.empty() ? 0 : 1);
            },
            testing::ExitedWithCode(0), c.line);
    }
    SetEnvironmentVariableW(Wide(GIVEN_DRIVE).c_str(), NULL);
}

// Another program that made the event first under a stand-in's name could
// set or reset it: the tree is refused, and nothing is started from it.
TEST(HoldEvent, MadeFirstByAnotherIsRefused)
{
    static HANDLE taken;
    HoldNameGap = [](const std::string &name) { taken = CreateEventW(NULL, TRUE, FALSE, Wide(name).c_str()); };
    Tree tree(DELIVERABLES[0]);
    tree.PlaceTarget("probe.exe");
    HoldNameGap = nullptr;
    ASSERT_NE(taken, (HANDLE)NULL);
    EXPECT_EQ(tree.error, (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_EQ(tree.fault, "no event of the run's own could be made to hold the stand-in");
    EXPECT_EQ(tree.hold, (HANDLE)NULL);
    Outcome o = Try(tree);
    EXPECT_FALSE(o.started);
    CloseHandle(taken);
}

// A hard link that another program put at the name of the report in the
// temporary folder, once the name was found free, is replaced as a name:
// the file it leads to keeps its bytes. (The report beside the runner is
// tried on the real runner, by swapped.)
TEST(Report, InTheTemporaryFolderReplacesALinkAsAName)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    static std::string outside;
    static bool planted;
    outside = dir.path + "\\outside.txt";
    ASSERT_TRUE(WriteFileBytes(outside, "another program's"));
    ReportNameGap = [](const std::string &folder, const std::string &name) {
        planted = CreateHardLinkW(Wide(folder + name).c_str(), Wide(outside).c_str(), NULL);
    };
    std::string report = WriteInTemporaryFolder("the report");
    ReportNameGap = nullptr;
    ASSERT_TRUE(planted);
    ASSERT_NE(report, "");
    EXPECT_EQ(ReadFileBytes(outside), "another program's");
    EXPECT_EQ(ReadFileBytes(report), "the report");
    // By path, as the person who finds the report would: a name that
    // another program changed meanwhile can only fail this test.
    DeleteFileW(Wide(report).c_str());   // ignore errors: a name of this run's own
}

// Windows keeps a trailing dot that TMP gives as "\\?\...", and the
// handle's final path keeps it, but a program starts from the path without
// it; Wine drops the dot before the runner sees it. In a process of its
// own, given such a path, the temporary folder is refused before it is
// opened, and the name is said.
TEST(TemporaryFolder, WithANameEndingInADotIsRefused)
{
    SetEnvironmentVariableW(Wide(GIVEN_TEMP).c_str(), L"\\\\?\\C:\\users\\Temp.\\lt1\\");
    EXPECT_EXIT(
        {
            std::string folder;
            DWORD error = FindTreesFolder(folder);
            fprintf(stderr, "error %lu, name \"%s\"\n", error, DotOrSpaceEnd(folder).c_str());
            exit(error == ERROR_INVALID_NAME ? 0 : 1);
        },
        testing::ExitedWithCode(0), "error 123, name \"Temp.\"");
    SetEnvironmentVariableW(Wide(GIVEN_TEMP).c_str(), NULL);
}
