// The launchers' own start-up hands WinMain the arguments that the
// platform's run-time would.
#include <gtest/gtest.h>
#include "harness.h"

static Report RunStartupProbe(const std::string &commandLine, int showState)
{
    SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
    HANDLE read, write;
    CreatePipe(&read, &write, &sa, 0);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    Process p;
    bool started = p.Start(ModuleDir() + "\\dist\\startup_probe.exe", commandLine, ModuleDir(),
                           showState, write);
    CloseHandle(write);
    std::string out;
    char buffer[1024];
    DWORD n;
    while (started && ReadFile(read, buffer, sizeof(buffer), &n, NULL) && n)
        out.append(buffer, n);
    CloseHandle(read);
    EXPECT_TRUE(started && p.Wait());
    EXPECT_EQ(p.ExitCode(), 42u) << "WinMain's result is the exit code";
    std::string path = ModuleDir() + "\\startup_probe.txt";
    WriteFileBytes(path, out);
    Report r = ReadReport(path);
    DeleteFileA(path.c_str());
    return r;
}

TEST(Startup, PassesArgumentsPastTheProgramName)
{
    struct Case {
        const char *commandLine, *expected;
    };
    const Case cases[] = {
        {"startup_probe.exe", ""},
        {"startup_probe.exe a b", "a b"},
        {"startup_probe.exe \t  a  b ", "a  b "},
        {"\"C:\\with space\\startup_probe.exe\" x \"y z\"", "x \"y z\""},
        {"\"C:\\with space\\startup_probe.exe\"x y", "x y"},
        {"\"startup_probe.exe", ""},
        {"\"\" a", "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.commandLine);
        Report r = RunStartupProbe(c.commandLine, -1);
        EXPECT_EQ(r["command_line"], std::string("[") + c.expected + "]");
        EXPECT_EQ(r["instance_is_module"], "1");
        EXPECT_EQ(r["previous"], "0");
    }
}

TEST(Startup, PassesTheShowStateOrTheDefault)
{
    EXPECT_EQ(RunStartupProbe("startup_probe.exe", -1)["show"], std::to_string(SW_SHOWDEFAULT));
    EXPECT_EQ(RunStartupProbe("startup_probe.exe", SW_SHOWMINNOACTIVE)["show"],
              std::to_string(SW_SHOWMINNOACTIVE));
}
