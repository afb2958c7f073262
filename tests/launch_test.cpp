// End to end: a launcher started in a temporary tree whose target is the
// probe. In the x86 build the launchers are the shipped files themselves.
#include <gtest/gtest.h>
#include "deliverables.h"
#include "harness.h"

class LaunchTest : public testing::TestWithParam<Deliverable> {
protected:
    void SetUp() override
    {
        launcher = WindowsPath(LAUNCHERS_DIR) + "\\" + GetParam().name + ".exe";
        target = tree.path + "\\" + GetParam().target;
        report = tree.path + "\\report.txt";
        env.Set("PROBE_REPORT", report);
        // A top-level window that is not the child's, so that the raising
        // pass's callback runs and returns at least once in every launch.
        other = CreateWindowExA(0, "STATIC", "not the child's", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                NULL, NULL, NULL, NULL);
        ASSERT_TRUE(other);
    }

    void TearDown() override
    {
        DestroyWindow(other);
    }

    // Starts the launcher in the tree and waits for the probe's report.
    void StartInTree(Process &p, int showState = -1, bool inheritHandles = false)
    {
        ASSERT_TRUE(PlaceProbe(target));
        ASSERT_TRUE(p.Start(launcher, "\"" + launcher + "\"", tree.path, showState, NULL,
                            inheritHandles));
        ASSERT_TRUE(WaitForFile(report)) << "the probe never started";
    }

    TempDir tree;
    ScopedEnv env;
    std::string launcher, target, report;
    HWND other = NULL;
};

TEST_P(LaunchTest, ChildGetsQuotedPathTopFolderAndEnvironment)
{
    env.Set("PROBE_TOKEN", "from the launcher's environment");
    ASSERT_TRUE(PlaceProbe(target));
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

// The child is held for seconds, by its first thread or, once that has
// ended, by another: the launcher waits for the process, without a limit.
TEST_P(LaunchTest, EndsRightAfterTheChildWithZeroWhateverItReturns)
{
    for (bool inThread : {false, true}) {
        SCOPED_TRACE(inThread ? "held by a later thread" : "held by its first thread");
        DeleteFileA(report.c_str());
        HANDLE hold = HoldProbes(env);
        env.Set("PROBE_EXIT", "7");
        env.Set("PROBE_HOLD_IN_THREAD", inThread ? "1" : "");
        Process p;
        StartInTree(p);
        EXPECT_FALSE(p.Wait(3000)) << "ended before its child";
        if (inThread)
            EXPECT_EQ(ReadReport(report)["first_thread_ended"], "1");
        SetEvent(hold);
        ASSERT_TRUE(p.Wait());
        EXPECT_EQ(p.ExitCode(), 0u);
        EXPECT_FALSE(IsRunning(std::stoul(ReadReport(report)["pid"])));
        CloseHandle(hold);
    }
}

TEST_P(LaunchTest, LateWindowIsNotRaised)
{
    env.Set("PROBE_LATE_WINDOW", "1");
    Process p;
    StartInTree(p);
    ASSERT_TRUE(p.Wait());
    EXPECT_EQ(ReadReport(report)["late_window_visible"], "0");
}

// The launcher inherits a handle, the write end of a pipe, that is not one of
// its standard handles (which Wine hands on to a child regardless). Once the
// launcher is gone, the pipe is broken unless the child inherited it too.
TEST_P(LaunchTest, ChildRunsOnWithNoHandleOfTheLaunchersWhenItIsEndedFromOutside)
{
    HANDLE hold = HoldProbes(env);
    SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
    HANDLE read, write;
    ASSERT_TRUE(CreatePipe(&read, &write, &sa, 0));
    Process p;
    StartInTree(p, -1, true);
    CloseHandle(write);
    TerminateProcess(p.pi.hProcess, 1);
    ASSERT_TRUE(p.Wait());
    DWORD child = std::stoul(ReadReport(report)["pid"]);
    EXPECT_TRUE(IsRunning(child));
    EXPECT_FALSE(PeekNamedPipe(read, NULL, 0, NULL, NULL, NULL)) << "the child holds the pipe";
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BROKEN_PIPE);
    CloseHandle(read);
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
    HANDLE hold = HoldProbes(env);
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

// The launcher fails silently but says why in its exit code, and starts
// nothing. It is deployed inside the tree, so that a launcher that looked in
// its own folder would start the probe from the target's first folder. A
// target in the top folder has no folder to miss, and is started from a
// folder made beside it.
TEST_P(LaunchTest, FailsAtOnceWithTheStartsErrorWhenTheTargetCannotBeStarted)
{
    const std::string relative = GetParam().target;
    const bool inTop = relative.find('\\') == std::string::npos;
    const std::string below = inTop ? "elsewhere" : relative.substr(0, relative.find('\\'));
    // Windows runs any file named .com without a PE header as a DOS program
    // where it has a DOS layer (32-bit Windows), and refuses it with
    // ERROR_BAD_EXE_FORMAT where it has none; Wine takes it to its own.
    const bool com = relative.size() > 4 && !_stricmp(relative.c_str() + relative.size() - 4, ".com");
    struct Case {
        const char *what;
        bool fromBelow;             // started from the folder `below`, not the top one
        bool needsFolder;           // the case is about the target's folder
        void (*prepare)(const std::string &target);
        DWORD exitCode;             // 0: any error but 0
    };
    const DWORD ANY_CODE = (DWORD)-1;
    const Case cases[] = {
        {"target's folder missing", false, true, [](const std::string &) {},
         ERROR_PATH_NOT_FOUND},
        {"target missing", false, false, [](const std::string &t) {
             MakeDirs(t.substr(0, t.find_last_of('\\')));
         }, ERROR_FILE_NOT_FOUND},
        // Windows says ERROR_ACCESS_DENIED, Wine ERROR_INVALID_HANDLE.
        {"target is a folder", false, false, [](const std::string &t) { MakeDirs(t); }, 0},
        {"target is not a program", false, false, [](const std::string &t) {
             MakeDirs(t.substr(0, t.find_last_of('\\')));
             WriteFileBytes(t, "this is not a program\r\n");
         }, com ? ANY_CODE : ERROR_BAD_EXE_FORMAT},
        // From the target's first folder, the path's folders are missing;
        // from one beside a target in the top folder, the file alone.
        {"started from a folder of a complete tree", true, false,
         [](const std::string &t) { PlaceProbe(t); }, inTop ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND},
    };
    for (const Case &c : cases) {
        if (c.needsFolder && inTop)
            continue;
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string deployed = dir.path + "\\" + GetParam().name + ".exe";
        ASSERT_TRUE(CopyFileA(launcher.c_str(), deployed.c_str(), FALSE));
        c.prepare(dir.path + "\\" + relative);
        std::string cwd = c.fromBelow ? dir.path + "\\" + below : dir.path;
        ASSERT_TRUE(MakeDirs(cwd));
        DeleteFileA(report.c_str());
        Process p;
        ASSERT_TRUE(p.Start(deployed, "\"" + deployed + "\"", cwd));
        ASSERT_TRUE(p.Wait());
        if (!c.exitCode)
            EXPECT_NE(p.ExitCode(), 0u);
        else if (c.exitCode != ANY_CODE)
            EXPECT_EQ(p.ExitCode(), c.exitCode);
        EXPECT_FALSE(WaitForFile(report, 500)) << "a child was started";
    }
}

INSTANTIATE_TEST_SUITE_P(Launchers, LaunchTest, testing::ValuesIn(DELIVERABLES),
                         [](const testing::TestParamInfo<Deliverable> &i) { return std::string(i.param.name); });
