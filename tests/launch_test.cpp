// End to end: a launcher started in a temporary tree whose target is the probe.
#include <gtest/gtest.h>
#include "deliverables.h"
#include "harness.h"

class LaunchTest : public testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override
    {
        launcher = ModuleDir() + "\\dist\\" + GetParam().name + ".exe";
        target = tree.path + "\\" + GetParam().target;
        report = tree.path + "\\report.txt";
        env.Set("PROBE_REPORT", report);
    }

    void PlaceProbe()
    {
        MakeDirs(target.substr(0, target.find_last_of('\\')));
        ASSERT_TRUE(CopyFileA((ModuleDir() + "\\probe.exe").c_str(), target.c_str(), FALSE));
    }

    // Starts the launcher in the tree and waits for the probe's report.
    void StartInTree(Process &p, int showState = -1)
    {
        PlaceProbe();
        ASSERT_TRUE(p.Start(launcher, "\"" + launcher + "\"", tree.path, showState));
        ASSERT_TRUE(WaitForFile(report)) << "the probe never started";
    }

    // A named event that holds the probe until the test sets it.
    HANDLE Hold()
    {
        std::string name = "probe-hold-" + std::to_string(GetCurrentProcessId());
        HANDLE event = CreateEventA(NULL, TRUE, FALSE, name.c_str());
        env.Set("PROBE_HOLD", name);
        return event;
    }

    TempDir tree;
    ScopedEnv env;
    std::string launcher, target, report;
};

TEST_P(LaunchTest, ChildGetsQuotedPathTopFolderAndEnvironment)
{
    env.Set("PROBE_TOKEN", "from the launcher's environment");
    PlaceProbe();
    Process p;
    ASSERT_TRUE(p.Start(launcher, "\"" + launcher + "\" /ignored \"and this\" too", tree.path));
    ASSERT_TRUE(p.Wait());
    EXPECT_EQ(p.ExitCode(), 0u);
    Report r = ReadReport(report);
    EXPECT_EQ(r["command_line"], std::string("\"") + GetParam().target + "\"");
    EXPECT_STRCASEEQ(r["current_directory"].c_str(), tree.path.c_str());
    EXPECT_EQ(r["token"], "from the launcher's environment");
}

TEST_P(LaunchTest, ChildIsShownWhateverTheLauncherWasStartedWith)
{
    for (int show : {-1, SW_HIDE, SW_SHOWMINNOACTIVE, SW_MAXIMIZE}) {
        SCOPED_TRACE(show);
        DeleteFileA(report.c_str());
        Process p;
        StartInTree(p, show);
        ASSERT_TRUE(p.Wait());
        Report r = ReadReport(report);
        EXPECT_EQ(r["startup_flags"], std::to_string(STARTF_USESHOWWINDOW));
        EXPECT_EQ(r["show_window"], std::to_string(SW_SHOW));
    }
}

TEST_P(LaunchTest, EndsRightAfterTheChildWithZeroWhateverItReturns)
{
    HANDLE hold = Hold();
    env.Set("PROBE_EXIT", "7");
    Process p;
    StartInTree(p);
    EXPECT_FALSE(p.Wait(500)) << "ended before its child";
    SetEvent(hold);
    ASSERT_TRUE(p.Wait());
    EXPECT_EQ(p.ExitCode(), 0u);
    EXPECT_FALSE(IsRunning(std::stoul(ReadReport(report)["pid"])));
    CloseHandle(hold);
}

TEST_P(LaunchTest, LateWindowIsNotRaised)
{
    env.Set("PROBE_LATE_WINDOW", "1");
    Process p;
    StartInTree(p);
    ASSERT_TRUE(p.Wait());
    EXPECT_EQ(ReadReport(report)["late_window_visible"], "0");
}

TEST_P(LaunchTest, ChildRunsOnWhenTheLauncherIsEndedFromOutside)
{
    HANDLE hold = Hold();
    Process p;
    StartInTree(p);
    TerminateProcess(p.pi.hProcess, 1);
    ASSERT_TRUE(p.Wait());
    DWORD child = std::stoul(ReadReport(report)["pid"]);
    EXPECT_TRUE(IsRunning(child));
    SetEvent(hold);
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, child);
    if (h) {
        WaitForSingleObject(h, WAIT_LIMIT_MS);
        CloseHandle(h);
    }
    CloseHandle(hold);
}

TEST_P(LaunchTest, EndsWithTheChildEvenIfItLeftAnotherProcessRunning)
{
    HANDLE hold = Hold();
    std::string spawnReport = tree.path + "\\spawned.txt";
    env.Set("PROBE_SPAWN_REPORT", spawnReport);
    env.Set("PROBE_SPAWN_HOLD", "probe-hold-" + std::to_string(GetCurrentProcessId()));
    env.Set("PROBE_HOLD", "");
    Process p;
    StartInTree(p);
    ASSERT_TRUE(WaitForFile(spawnReport));
    ASSERT_TRUE(p.Wait()) << "waited for the process that its child started";
    EXPECT_EQ(p.ExitCode(), 0u);
    EXPECT_TRUE(IsRunning(std::stoul(ReadReport(spawnReport)["pid"])));
    SetEvent(hold);
    CloseHandle(hold);
}

// The launcher fails silently but says why in its exit code, and starts nothing.
TEST_P(LaunchTest, FailsAtOnceWhenTheTargetCannotBeStarted)
{
    struct Case {
        const char *what;
        void (*prepare)(const std::string &target);
    };
    const Case cases[] = {
        {"target missing", [](const std::string &) {}},
        {"target is a folder", [](const std::string &t) { MakeDirs(t); }},
        {"target is not a program", [](const std::string &t) {
             MakeDirs(t.substr(0, t.find_last_of('\\')));
             WriteFileBytes(t, "this is not a program\r\n");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string t = dir.path + "\\" + GetParam().target;
        c.prepare(t);
        Process p;
        ASSERT_TRUE(p.Start(launcher, "\"" + launcher + "\"", dir.path));
        ASSERT_TRUE(p.Wait());
        EXPECT_NE(p.ExitCode(), 0u);
        EXPECT_NE(p.ExitCode(), STILL_ACTIVE);
    }
    // Started from a folder other than the tree's top, with the tree intact.
    PlaceProbe();
    Process p;
    ASSERT_TRUE(p.Start(launcher, "\"" + launcher + "\"", tree.path + "\\files"));
    ASSERT_TRUE(p.Wait());
    EXPECT_NE(p.ExitCode(), 0u);
    EXPECT_FALSE(WaitForFile(report, 500)) << "a child was started";
}

INSTANTIATE_TEST_SUITE_P(Launchers, LaunchTest, testing::ValuesIn(DELIVERABLES),
                         [](const testing::TestParamInfo<Deliverable> &i) { return std::string(i.param.name); });
