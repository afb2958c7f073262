// The stand-ins do what their file says, whatever another program of the
// user put in the runner's environment (HKCU\Environment, from which
// Windows makes an elevated runner's), and the runner hands none of it on.
#include <gtest/gtest.h>
#include "trial.h"

static std::string Variable(const char *name)
{
    wchar_t value[256];
    DWORD n = GetEnvironmentVariableW(Wide(name).c_str(), value, 256);
    return n && n < 256 ? Utf8(value) : "(none)";
}

// Started as the runner never starts it, with the planted variables, the
// stand-in reports in its tree and ends with its file's code; the token,
// which a launcher is to pass on, it takes from the environment.
TEST(StandInSettings, ComeFromTheirFileAlone)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string outside = dir.path + "\\planted.txt", spawned = dir.path + "\\spawned.txt";
    ScopedEnv env;
    env.Set("PROBE_REPORT", outside);
    env.Set("PROBE_SPAWN_REPORT", spawned);
    env.Set("PROBE_EXIT", "0");
    env.Set("probe_hold", "");
    env.Set("PROBE_TOKEN", "planted");
    Tree tree(DELIVERABLES[0]);
    ASSERT_TRUE(tree.PlaceTarget("probe.exe", {42, false})) << tree.fault;
    Process probe;
    ASSERT_TRUE(probe.Start(tree.target, "\"" + tree.target + "\"", tree.top));
    for (DWORD waited = 0; waited < WAIT_LIMIT_MS && !tree.HasReport(); waited += 50)
        Sleep(50);
    EXPECT_FALSE(probe.Wait(0)) << "not held by its file's event";
    SetEvent(tree.hold);
    ASSERT_TRUE(probe.Wait());
    EXPECT_EQ(probe.ExitCode(), 42u);
    EXPECT_EQ(tree.ReadProbeReport()["token"], "planted");
    Sleep(500);
    EXPECT_FALSE(Exists(outside));
    EXPECT_FALSE(Exists(spawned));
}

// At its start the runner forgets every PROBE_* name, whatever its case,
// and later hands none on but its own token.
TEST(StandInSettings, AreNotHandedOnByTheRunner)
{
    const struct {
        const char *name;
        bool kept;
    } planted[] = {{"PROBE_EXIT", false},  {"probe_report", false}, {"Probe_Hold_In_Thread", false},
                   {"PROBE_TOKEN", false}, {"PROBE", true},         {"PROBEX_EXIT", true}};
    ScopedEnv env;
    for (const auto &p : planted)
        env.Set(p.name, "planted");
    ForgetStandInSettings();
    for (const auto &p : planted)
        EXPECT_EQ(Variable(p.name), p.kept ? "planted" : "(none)") << p.name;
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string report = dir.path + "\\planted.txt";
    env.Set("PROBE_REPORT", report);
    env.Set(TOKEN_VARIABLE, "the runner's");
    std::wstring block = StartEnvironment(), variables = L'\0' + block;
    auto holds = [&](const std::wstring &variable) {
        return variables.find(L'\0' + variable + L'\0') != std::wstring::npos;
    };
    EXPECT_EQ(block.find(L"PROBE_REPORT="), std::wstring::npos);
    EXPECT_TRUE(holds(L"PROBE_TOKEN=the runner's"));
    EXPECT_TRUE(holds(L"PROBEX_EXIT=planted"));
    // The tests' probe beside them has no file of settings: it reads them
    // from its environment, and is given none.
    std::string probe = ModuleDir() + "\\probe.exe";
    ASSERT_FALSE(Exists(ModuleDir() + "\\probe.ini"));
    for (bool given : {true, false}) {
        Process p;
        ASSERT_TRUE(p.Start(probe, "\"" + probe + "\"", dir.path, -1, NULL, false, 0, given ? &block : nullptr));
        EXPECT_TRUE(p.Wait());
        EXPECT_EQ(Exists(report), !given) << (given ? "given the runner's block" : "given this environment");
    }
}
