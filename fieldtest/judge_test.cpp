// The verdicts that only Windows calls for: refusals that its policies make,
// foretold or not, and programs that it will not run where they lie. Wine
// refuses nothing of the kind, so the runner's judgement is tried here on
// outcomes made up to match what Windows does.
#include <gtest/gtest.h>
#include "console.h"
#include "judge.h"
#include "launcher.h"

static Facts Foretelling(bool refusal)
{
    Facts f;
    f.enableLua = "1";
    if (refusal) {   // a standard user, whose requests Windows denies without asking
        f.elevationType = "default";
        f.consentUser = "0";
    } else {         // an administrator, whom Windows asks for consent
        f.elevationType = "limited";
        f.consentAdmin = "5";
    }
    return f;
}

static Outcome Made(bool started, bool ended, DWORD code)
{
    Outcome o;
    o.started = started;
    o.ended = ended;
    if (!started)
        o.startError = code;
    else if (ended)
        o.exitCode = code;
    return o;
}

struct ElevatedCase {
    const char *name;
    bool foretoldRefusal;
    bool started, ended;
    DWORD code;                     // the runner's start's error, or the launcher's exit code
    const char *line;               // how the report's line starts
    const char *mentions;
};

const ElevatedCase ELEVATED_CASES[] = {
    {"declined", false, false, false, ERROR_CANCELLED, "PASS: c: declined", "error 1223 ("},
    {"refused_as_foretold", true, false, false, ERROR_ACCESS_DENIED, "PASS: c: refused, as foretold", "error 5 ("},
    {"refused_unforetold", false, false, false, ERROR_ACCESS_DENIED, "FAIL: c:", "error 5 ("},
    {"launcher_declined", false, true, true, ERROR_CANCELLED, "PASS: c: declined", "ended with 1223 ("},
    {"launcher_refused_as_foretold", true, true, true, ERROR_ACCESS_DENIED, "PASS: c: refused, as foretold",
     "ended with 5 ("},
    {"launcher_refused_unforetold", false, true, true, ERROR_ACCESS_DENIED, "FAIL: c:", "exit code 5 ("},
    {"launcher_never_ended", true, true, false, 0, "FAIL: c:", "the launcher did not end"},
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
    r.facts = Foretelling(e.foretoldRefusal);
    Tree tree(DELIVERABLES[0]);
    JudgeElevatedStart(r, "c", Made(e.started, e.ended, e.code), tree, "the target", false);
    EXPECT_EQ(r.out.file.rfind(e.line, 0), 0u) << r.out.file;
    EXPECT_NE(r.out.file.find(e.mentions), std::string::npos) << r.out.file;
    EXPECT_EQ(r.out.file.find(std::to_string(STILL_ACTIVE)), std::string::npos) << r.out.file;
}

INSTANTIATE_TEST_SUITE_P(Cases, ElevatedStart, testing::ValuesIn(ELEVATED_CASES),
                         [](const testing::TestParamInfo<ElevatedCase> &info) { return info.param.name; });

struct RefusalCase {
    const char *name;
    int launcher;                   // in DELIVERABLES
    bool started;
    DWORD code;
    const char *line;               // how the report's line starts; empty for none
};

// A launcher that fails to start its stand-in with such a code is believed
// only when the runner's own start of it fails too: in these trees there is
// no stand-in, so its start fails with error 3, which forbids nothing.
const RefusalCase REFUSAL_CASES[] = {
    {"policy", 0, false, ERROR_ACCESS_DISABLED_BY_POLICY, "NOT APPLICABLE: c: Windows will not run startproduct"},
    {"app_control", 1, false, 4551, "NOT APPLICABLE: c: Windows will not run startsetup"},
    {"antivirus", 0, false, 225, "NOT APPLICABLE: c: Windows will not run startproduct"},
    {"missing", 0, false, ERROR_FILE_NOT_FOUND, ""},
    {"installer", 1, false, ERROR_ELEVATION_REQUIRED, "NOT APPLICABLE: c: Windows takes this launcher for an installer"},
    {"product_as_installer", 0, false, ERROR_ELEVATION_REQUIRED, ""},
    {"launcher_blames_policy", 0, true, ERROR_ACCESS_DISABLED_BY_POLICY, ""},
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
    bool inapplicable = Inapplicable(r, Made(e.started, true, e.code), tree, "c");
    EXPECT_EQ(inapplicable, *e.line != 0);
    EXPECT_EQ(r.out.file.rfind(e.line, 0), 0u) << r.out.file;
    if (*e.line && e.code != ERROR_ELEVATION_REQUIRED) {
        EXPECT_NE(r.out.file.find("error " + std::to_string(e.code)), std::string::npos) << r.out.file;
        EXPECT_NE(r.out.file.find("TMP and TEMP"), std::string::npos) << r.out.file;
    }
    EXPECT_EQ(r.out.failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusal, testing::ValuesIn(REFUSAL_CASES),
                         [](const testing::TestParamInfo<RefusalCase> &info) { return info.param.name; });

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
// that, by the cursor, which writing moves.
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
    CloseHandle(out);
    FreeConsole();
}
